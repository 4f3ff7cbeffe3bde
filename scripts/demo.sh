#!/usr/bin/env bash
# The main job: makes a ten-second 720x480 29.97 frame/s clip of natural content (two photographs
# of a Debian wallpaper package, panned and zoomed by ffmpeg, with a cut between them), encodes it
# with nolbench through the encoder server into a DVD-compliant MPEG-2 stream at 6 Mbit/s CBR
# (GOP 15, two B pictures) beside ffmpeg's mpeg2video on the same frames, then encodes
# the clip with a soundtrack, as a movie file, through the job list program (nolw -batch, headless)
# into a DVD program stream that ffmpeg and dvdauthor accept.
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

# The clip as a user brings it: a movie file with its sound, made by ffmpeg from the frames and
# the tone (uncompressed 4:2:2 video becomes 24-bit RGB in the AVI).
movie="$out/sample.avi"
ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt uyvy422 -s 720x480 -r 30000/1001 \
  -i <(cat "$clip"/clip*.uyvy) -i "$out/tone.wav" -map 0:v -map 1:a -frames:v "$frames" \
  -c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le "$movie"
# A runtime folder of its own, so that the run is not handed to a nolw already open on the
# desktop, and a registry of its own, so that the user settings nolw keeps stay out of the build's.
runtime=$(mktemp -d)
registry=$(mktemp -d)
cp "$NOL_REGISTRY_DIR/HKLM.reg" "$NOL_REGISTRY_DIR/HKCR.reg" "$registry/"
trap 'rm -rf "$clip" "$movie" "$runtime" "$registry"' EXIT

# The job for nolw: an encode list written by hand naming the movie file, with the settings of a
# DVD program stream (MPEG-2 at 6 Mbit/s CBR, Layer II at 224 kbit/s).
cat >"$out/sample.ecl" <<LIST
; Veltrane Encoder Lumo -- Encoder Control List

[item]
title=sample
vid_file0=$out/sample.mpg
vid_file1=$out/sample.mpg
xe_exec_mode=1
ve_exec_mode=1
ve_CBR_brate_avg_idx=15000
ve_GOP_cnt=15
ve_B_cnt=2
ve_DVD=1
ve_ofs_lines=0
pic0.progressive_frame=1
ae_exec_mode=0
ae_mpg_brate_idx=11
ae_sample_freq=48000
xe_file_enable=1
ae_file_enable=0

[file]
vid.path=$movie
vid.guid={C4A71434-A6B2-4786-A440-C0702369916A}
vid.duration=$((frames * 1001))/30000
vid.frate=30000/1001
vid.width=720
vid.step=1440
vid.height=480
vid.origin=2
vid.format=2
vid.out_p=$((frames * 4004))
aud.samples_per_sec=48000
aud.channels=2
aud.length=$(soxi -s "$out/tone.wav")
aud.out_p=$((frames * 8008 / 5))
LIST

echo "Encoding the movie file with its sound into a DVD program stream through the job list"
echo "program, headless: nolw -batch -ecl $out/sample.ecl"
rm -f "$out/sample.mpg"
XDG_RUNTIME_DIR="$runtime" NOL_REGISTRY_DIR="$registry" QT_QPA_PLATFORM=offscreen \
  "$build/bin/nolw" -batch -ecl "$out/sample.ecl" >"$out/nolw.log" 2>&1 || {
  echo "nolw failed (see $out/nolw.log)" >&2
  exit 1
}
sed -n 's/^ Elapsed: *\([0-9.]*\) seconds.*/nolw encoded it in \1 seconds/p' "$out/nolw.log"
echo

if [ -n "$(ffmpeg -v error -i "$out/sample.mpg" -f null - 2>&1)" ]; then
  echo "ffmpeg reported errors on $out/sample.mpg" >&2
  exit 1
fi
ffprobe -v error -show_entries stream=codec_name,width,height,sample_rate,bit_rate \
  -of compact=p=0 "$out/sample.mpg"
# The list asks for MPEG-2 video at 6 Mbit/s CBR: read back what the stream says of itself. Its
# sequence header gives the rate, its packets the bytes the video really takes, and its picture
# headers carry a VBV delay (0xFFFF marks a variable-rate picture).
video="$out/sample.video.m2v"
ffmpeg -nostdin -v error -y -i "$out/sample.mpg" -map 0:v -c copy -f mpeg2video "$video"
header_rate=$(ffprobe -v error -select_streams v -show_entries stream=bit_rate -of default=nw=1:nk=1 "$video")
measured=$(ffprobe -v error -select_streams v -show_entries packet=size -of csv=p=0 "$out/sample.mpg" |
  awk -v fps=30000/1001 'BEGIN { split(fps, f, "/") } { s += $1; n++ }
    END { if (n) printf "%.3f", s * 8 * f[1] / (f[2] * n) / 1e6 }')
variable=0
pictures=0
for o in $(LC_ALL=C grep -obUaP '\x00\x00\x01\x00' "$video" | cut -d: -f1); do
  read -r b1 b2 b3 < <(od -An -tu1 -j $((o + 5)) -N 3 "$video")
  pictures=$((pictures + 1))
  [ $(((b1 & 7) << 13 | b2 << 5 | b3 >> 3)) -eq 65535 ] && variable=$((variable + 1))
done
rm -f "$video"
if [ "$header_rate" = 6000000 ] && [ "$variable" -eq 0 ] && [ "$pictures" -eq "$frames" ] &&
   awk -v m="$measured" 'BEGIN { exit !(m > 5.88 && m < 6.12) }'; then
  echo "The video is what the list asks for: MPEG-2 at 6 Mbit/s CBR (the sequence header says"
  echo "$header_rate bit/s, the $pictures pictures take $measured Mbit/s, each with a VBV delay)."
else
  echo "The video is not 6 Mbit/s CBR: the sequence header says $header_rate bit/s, the pictures" >&2
  echo "take $measured Mbit/s, $variable of $pictures pictures are marked variable-rate." >&2
  exit 1
fi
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
echo "        $out/sample.mpg (DVD program stream with Layer II audio, encoded by nolw;"
echo "        its log is $out/nolw.log)"
echo "The comparison with ffmpeg is in $out/comparison.txt; play with: ffplay $out/sample.mpg"
