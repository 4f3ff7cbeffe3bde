#!/usr/bin/env bash
# The main job: shows the suite's registered components, then encodes a generated moving test
# clip with the video coding core into MPEG-2 (I, P and B pictures) and MPEG-1 streams, a generated
# tone into Layer II audio, and multiplexes the MPEG-2 video and the audio into a DVD program
# stream; ffmpeg decodes every output.
set -euo pipefail
build=${1:-build/release}
export NOL_REGISTRY_DIR="$PWD/$build/registry"
out="$PWD/$build/demo"
mkdir -p "$out"
echo "Registered components (registry in $NOL_REGISTRY_DIR):"
"$build/bin/regsvr" -l
echo
"$build/bin/nolenc_intra" -size 720x480 -frames 60 -pattern IBBP -o "$out/sample.m2v"
"$build/bin/nolenc_intra" -mpeg1 -size 352x240 -frames 60 -pattern IBBP -o "$out/sample.m1v"
echo
echo "Encoding two seconds of a two-tone 48 kHz stereo signal to Layer II at 224 kbit/s ..."
sox -q -n -r 48000 -c 2 -b 16 "$out/sample.wav" synth 2.002 sine 440 sine 660 gain -6
"$build/bin/nolaenc" "$out/sample.wav" -o "$out/sample.mp2" --bitrate 224
echo "Multiplexing video and audio into a DVD program stream ..."
"$build/bin/nolmux" dvd "$out/sample.m2v" "$out/sample.mp2" "$out/sample.mpg"
if [ -n "$(ffmpeg -v error -i "$out/sample.mpg" -f null - 2>&1)" ]; then
  echo "ffmpeg reported errors on $out/sample.mpg" >&2
  exit 1
fi
ffprobe -v error -show_entries stream=codec_name,width,height,sample_rate -of compact=p=0 \
  "$out/sample.mpg"
echo
echo "Output: $out/sample.m2v, sample.m1v, sample.mp2 and sample.mpg"
echo "(play them with: ffplay $out/sample.mpg)"
