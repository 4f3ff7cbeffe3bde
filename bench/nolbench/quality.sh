#!/usr/bin/env bash
# The picture-quality table: the photograph clip with camera grain and its softened variant
# (make-clip.sh grain and soft), each coded through the server by nolbench in CBR at 3, 4.5, 6
# and 8 Mbit/s (GOP 15, two B pictures, one worker) beside ffmpeg's mpeg2video on the same frames
# with its defaults and with its slow decisions (-trellis 2 -mbd rd -cmp 2 -subcmp 2), then in
# multipass VBR at 4.5 Mbit/s average beside ffmpeg's two passes: multipass1 is the analysis
# pass and one encode pass (the default, two passes like ffmpeg's), multipass2 the analysis pass
# and two encode passes. Every figure is the plain PSNR-Y
# of the decoded 8-bit luma against the source's, picture by picture, and the video's size; each
# run's text (with what each encoder was given) stays in the output folder.
# The clips are progressive: nolbench tells the server so (--param pic0.progressive_frame=1; raw
# frames carry no scan type) and gives ffmpeg the same scan.
#   quality.sh [BUILD FOLDER] [FRAMES] [-- NOLBENCH OPTIONS...]
#   (for example: quality.sh build/release 300 -- --param NAME=VALUE)
set -euo pipefail
build=${1:-build/release}
frames=${2:-300}
shift $(($# > 2 ? 2 : $#))
[ "${1:-}" = "--" ] && shift
extra=(--param pic0.progressive_frame=1 "$@")
here=$(cd "$(dirname "$0")" && pwd)
export NOL_REGISTRY_DIR="$PWD/$build/registry"
out="$PWD/$build/bench-quality"
mkdir -p "$out"
trap 'rm -rf "$out/grain" "$out/soft"' EXIT
slow="-trellis 2 -mbd rd -cmp 2 -subcmp 2"
# field <file> <who>: "PSNR size" of one encoder in a run's text
field() {
  local psnr bytes
  psnr=$(sed -n "s/^  $2 *PSNR-Y *\([0-9.]*\) dB.*/\1/p" "$1")
  bytes=$(sed -n "s/^  $2 *[0-9.]* fps *\([0-9]*\) bytes.*/\1/p" "$1")
  echo "$psnr $bytes"
}
rows=()
for clip in grain soft; do
  bash "$here/make-clip.sh" "$out/$clip" "$frames" "$clip" >/dev/null
  for rate in 3000 4500 6000 8000 multipass1 multipass2; do
    if [[ $rate = multipass* ]]; then
      mode=(--mode multipass --bitrate 4500 --max-bitrate 9800 --passes "${rate#multipass}")
    else
      mode=(--bitrate "$rate")
    fi
    name=$clip-$rate
    run() {  # run <text file> [ffmpeg options]
      local text=$1
      shift
      "$build/bin/nolbench" "$out/$clip/clip0001.uyvy" -o "$out/$name.m2v" "${mode[@]}" \
        --gop 15 --bframes 2 --workers 1 "${extra[@]}" --compare-ffmpeg "$@" \
        >"$text" 2>/dev/null
    }
    run "$out/$name.txt"
    run "$out/$name-slow.txt" --ffmpeg-options "$slow"
    read -r p_ours b_ours <<<"$(field "$out/$name.txt" nolbench)"
    read -r p_ff b_ff <<<"$(field "$out/$name.txt" ffmpeg)"
    read -r p_slow b_slow <<<"$(field "$out/$name-slow.txt" ffmpeg)"
    rows+=("$(printf '%-6s %-10s %8s %10s   %8s %10s   %8s %10s   %+6.2f' "$clip" \
      "$rate" "$p_ours" "$b_ours" "$p_ff" "$b_ff" "$p_slow" "$b_slow" \
      "$(echo "$p_ours - $p_ff" | bc -l)")")
    echo "${rows[-1]}"
  done
done
echo
printf '%-6s %-10s %8s %10s   %8s %10s   %8s %10s   %6s\n' clip "rate" "ours dB" "bytes" \
  "ffmpeg" "bytes" "slow" "bytes" "ours-ff"
printf '%s\n' "${rows[@]}"
