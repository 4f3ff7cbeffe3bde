#!/usr/bin/env bash
# The main job: makes a ten-second 720x480 29.97 frame/s clip of natural content (two photographs
# of a Debian wallpaper package, panned and zoomed by ffmpeg, with a cut between them), encodes it
# with nolbench through the encoder server into a DVD-compliant MPEG-2 stream at 6 Mbit/s CBR
# (GOP 15, two B pictures) beside ffmpeg's mpeg2video on the same frames, then once more with two
# video workers and a Layer II soundtrack straight into a DVD program stream, multiplexed by the
# server, that ffmpeg and dvdauthor accept.
set -euo pipefail
build=${1:-build/release}
export NOL_REGISTRY_DIR="$PWD/$build/registry"
out="$PWD/$build/demo"
clip="$out/clip"
frames=300
mkdir -p "$out"
trap 'rm -rf "$clip"' EXIT

echo "Registered components (registry in $NOL_REGISTRY_DIR):"
"$build/bin/regsvr" -l | cut -f2 | sort | paste -sd ' ' | fold -s -w 100
echo

bash "$(dirname "$0")/../bench/nolbench/make-clip.sh" "$clip" "$frames"
sox -q -n -r 48000 -c 2 -b 16 "$out/tone.wav" synth 10.01 sine 440 sine 660 gain -6
echo

echo "Encoding with nolbench (one video worker) and with ffmpeg's mpeg2video (one thread):"
# The clip's pictures are progressive: the server is told so (raw frames carry no scan type), and
# the comparison gives ffmpeg the same scan.
"$build/bin/nolbench" "$clip/clip0001.uyvy" -o "$out/sample.m2v" --bitrate 6000 --mode cbr \
  --gop 15 --bframes 2 --workers 1 --param pic0.progressive_frame=1 --compare-ffmpeg | tee "$out/comparison.txt"
echo

echo "Encoding again with two video workers and a Layer II soundtrack (224 kbit/s) into a DVD"
echo "program stream, multiplexed by the server:"
"$build/bin/nolbench" "$clip/clip0001.uyvy" -o "$out/sample.mpg" --mux dvd --bitrate 6000 \
  --gop 15 --bframes 2 --workers 2 --param pic0.progressive_frame=1 --audio "$out/tone.wav" --audio-bitrate 224 |
  tee "$out/two-workers.txt"
one=$(sed -n 's/^encoded .*: \([0-9.]*\) fps.*/\1/p' "$out/comparison.txt")
two=$(sed -n 's/^encoded .*: \([0-9.]*\) fps.*/\1/p' "$out/two-workers.txt")
if [ -n "$one" ] && [ -n "$two" ]; then
  awk -v a="$one" -v b="$two" 'BEGIN { printf "two workers against one: %.2fx\n", b / a }'
fi
echo

if [ -n "$(ffmpeg -v error -i "$out/sample.mpg" -f null - 2>&1)" ]; then
  echo "ffmpeg reported errors on $out/sample.mpg" >&2
  exit 1
fi
ffprobe -v error -show_entries stream=codec_name,width,height,sample_rate,bit_rate \
  -of compact=p=0 "$out/sample.mpg"
rm -rf "$out/dvd"
if (cd "$out" && VIDEO_FORMAT=NTSC dvdauthor -o dvd -t sample.mpg >dvdauthor.log 2>&1 &&
    VIDEO_FORMAT=NTSC dvdauthor -o dvd -T >>dvdauthor.log 2>&1) &&
   ! grep -q "ERR:" "$out/dvdauthor.log"; then
  echo "dvdauthor made a DVD-Video folder of it: $out/dvd/VIDEO_TS"
else
  echo "dvdauthor refused $out/sample.mpg (see $out/dvdauthor.log)" >&2
  exit 1
fi
echo

echo "Output: $out/sample.m2v (the benchmark stream; ffmpeg's is sample.ffmpeg.m2v),"
echo "        $out/sample.mpg (DVD program stream with Layer II audio)"
echo "The comparison with ffmpeg is in $out/comparison.txt; play with: ffplay $out/sample.mpg"
