#!/usr/bin/env bash
# The multipass benchmark: the natural clip encoded by nolbench in multipass VBR at DVD rates
# (5 Mbit/s average, 9.8 Mbit/s at most; the analysis pass, then PASSES encode passes) beside
# ffmpeg's two-pass mpeg2video at the same average and maximum. Prints the nolbench command, the
# size error from the requested average, the PSNR-Y and the speed (all passes counted) of both,
# and ffmpeg's two commands. The clip is progressive: the server is told so (--param), and
# ffmpeg codes the same scan.
#   multipass.sh [--gop N] [--cbr] [BUILD FOLDER] [FRAMES] [PASSES]
#   --gop N   pictures per GOP (default 15; two B pictures between reference pictures)
#   --cbr     multipass CBR at 5 Mbit/s instead (ffmpeg: two passes at a constant 5 Mbit/s)
set -euo pipefail
gop=15
rate=(--mode multipass --bitrate 5000 --max-bitrate 9800)
name=multipass
while [ $# -gt 0 ]; do
  case $1 in
    --gop) gop=$2; shift 2 ;;
    --cbr) rate=(--mode multipass-cbr --bitrate 5000); name=multipass-cbr; shift ;;
    *) break ;;
  esac
done
build=${1:-build/release}
frames=${2:-300}
passes=${3:-2}
here=$(cd "$(dirname "$0")" && pwd)
export NOL_REGISTRY_DIR="$PWD/$build/registry"
out="$PWD/$build/bench-multipass"
mkdir -p "$out"
trap 'rm -rf "$out/clip"' EXIT
bash "$here/make-clip.sh" "$out/clip" "$frames"
command=("$build/bin/nolbench" "$out/clip/clip0001.uyvy" -o "$out/$name-gop$gop.m2v"
  "${rate[@]}" --passes "$passes" --gop "$gop" --bframes 2 --workers 1
  --param pic0.progressive_frame=1 --compare-ffmpeg)
echo "nolbench command: ${command[*]}"
"${command[@]}" 2>/dev/null | tee "$out/$name-gop$gop.txt"
