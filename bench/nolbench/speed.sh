#!/usr/bin/env bash
# The speed table: the photograph clip with camera grain and its softened variant (make-clip.sh
# grain and soft) coded through the server by nolbench with one and with two video workers, beside
# ffmpeg's mpeg2video with one and with two threads on the same frames and the same output (MPEG-2
# 4:2:0, CBR at 3, 4.5, 6 and 8 Mbit/s, then multipass VBR at 4.5 Mbit/s average and 9.8 at most
# beside ffmpeg's two passes, as the analysis pass and one encode pass (multipass1, the default)
# and as the analysis pass and two encode passes (multipass2); GOP 15, two B pictures, progressive). Each command is timed as a
# whole process (wall and processor seconds), the four in turn, ROUNDS times; the table gives the
# medians and the speed ratios. Every command is printed once. The streams of one and two workers
# must be byte-identical.
#   speed.sh [BUILD FOLDER] [FRAMES] [ROUNDS]
set -euo pipefail
build=${1:-build/release}
frames=${2:-300}
rounds=${3:-3}
here=$(cd "$(dirname "$0")" && pwd)
export NOL_REGISTRY_DIR="$PWD/$build/registry"
out="$PWD/$build/bench-speed"
mkdir -p "$out"
trap 'rm -rf "$out/grain" "$out/soft" "$out"/*.raw "$out"/passlog*' EXIT
TIMEFORMAT='%R %U %S'
# timed <log> <command...>: appends "wall cpu" of one run to log
timed() {
  local log=$1 t
  shift
  t=$( { time "$@" >/dev/null 2>&1; } 2>&1 ) || { echo "failed: $*" >&2; exit 1; }
  awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }' <<<"$t" >>"$log"
}
# median <log> <column>
median() { awk -v c="$2" '{ print $c }' "$1" | sort -g | awk '{ v[NR] = $1 } END {
  print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
rows=()
for clip in grain soft; do
  bash "$here/make-clip.sh" "$out/$clip" "$frames" "$clip" >/dev/null
  cat "$out/$clip"/clip*.uyvy >"$out/$clip.raw"
  for rate in 3000 4500 6000 8000 multipass1 multipass2; do
    name=$clip-$rate
    if [[ $rate = multipass* ]]; then
      ours_mode="--mode multipass --bitrate 4500 --max-bitrate 9800 --passes ${rate#multipass}"
      ff_rate="-b:v 4500000 -maxrate 9800000"
    else
      ours_mode="--bitrate $rate"
      ff_rate="-b:v ${rate}000 -minrate ${rate}000 -maxrate ${rate}000"
    fi
    ours() {  # ours <workers>
      echo "$build/bin/nolbench $out/$clip/clip0001.uyvy -o $out/$name-w$1.m2v $ours_mode" \
        "--gop 15 --bframes 2 --workers $1 --param pic0.progressive_frame=1"
    }
    ffmpeg_of() {  # ffmpeg_of <threads> [pass]
      local pass=${2:-} target="$out/$name-t$1.m2v"
      [ -n "$pass" ] && pass="-pass $pass -passlogfile $out/passlog-$name-t$1"
      [ "${2:-}" = 1 ] && target=/dev/null
      echo "ffmpeg -nostdin -hide_banner -v error -y -threads $1 -f rawvideo -pix_fmt uyvy422" \
        "-s 720x480 -r 30000/1001 -i $out/$clip.raw -frames:v $frames -pix_fmt yuv420p" \
        "-c:v mpeg2video -threads $1 -g 15 -bf 2 $ff_rate -bufsize 1835008 $pass -f mpeg2video $target"
    }
    commands=("$(ours 1)" "$(ours 2)")
    for t in 1 2; do
      if [[ $rate = multipass* ]]; then
        commands+=("$(ffmpeg_of "$t" 1) && $(ffmpeg_of "$t" 2)")
      else
        commands+=("$(ffmpeg_of "$t")")
      fi
    done
    if [ "$clip" = grain ] && { [ "$rate" = 6000 ] || [ "$rate" = multipass1 ]; }; then
      echo "commands at $rate (ours with one and two workers, ffmpeg with one and two threads):"
      printf '  %s\n' "${commands[@]}"
    fi
    for i in 0 1 2 3; do rm -f "$out/$name.$i.log"; done
    for ((r = 0; r < rounds; r++)); do
      for i in 0 1 2 3; do timed "$out/$name.$i.log" bash -c "${commands[$i]}"; done
    done
    cmp -s "$out/$name-w1.m2v" "$out/$name-w2.m2v" ||
      echo "$name: the streams of one and two workers DIFFER" >&2
    read -r w1 w2 f1 f2 <<<"$(for i in 0 1 2 3; do median "$out/$name.$i.log" 1; done | xargs)"
    read -r c1 c2 g1 g2 <<<"$(for i in 0 1 2 3; do median "$out/$name.$i.log" 2; done | xargs)"
    rows+=("$(awk -v n="$clip" -v r="$rate" -v w1="$w1" -v w2="$w2" -v f1="$f1" -v f2="$f2" \
      -v c1="$c1" -v c2="$c2" 'BEGIN { printf "%-6s %-10s %6.3f %6.3f %6.3f %6.3f   %5.2fx %5.2fx %5.2fx   %6.3f %6.3f\n",
      n, r, w1, w2, f1, f2, f1 / w1, w1 / w2, f2 / w2, c1, c2 }')")
    echo "${rows[-1]}"
  done
done
echo
echo "seconds: medians of $rounds rounds, whole process; ours = nolbench through the server"
printf '%-6s %-10s %6s %6s %6s %6s   %6s %6s %6s   %6s %6s\n' clip rate "ours1" "ours2" "ff1" \
  "ff2" "ff1/o1" "o1/o2" "ff2/o2" "cpu o1" "cpu o2"
printf '%s\n' "${rows[@]}"
