#!/usr/bin/env bash
# The multipass benchmark: the natural clip encoded by nolbench in multipass VBR at DVD rates
# (5 Mbit/s average, 9.8 Mbit/s at most; the analysis pass, then PASSES encode passes) beside
# ffmpeg's two-pass mpeg2video at the same average and maximum. Prints the size error from the
# requested average, the PSNR-Y and the speed (all passes counted) of both.
#   multipass.sh [BUILD FOLDER] [FRAMES] [PASSES]
set -euo pipefail
build=${1:-build/release}
frames=${2:-300}
passes=${3:-2}
here=$(cd "$(dirname "$0")" && pwd)
export NOL_REGISTRY_DIR="$PWD/$build/registry"
out="$PWD/$build/bench-multipass"
mkdir -p "$out"
trap 'rm -rf "$out/clip"' EXIT
bash "$here/make-clip.sh" "$out/clip" "$frames"
"$build/bin/nolbench" "$out/clip/clip0001.uyvy" -o "$out/multipass.m2v" --mode multipass \
  --passes "$passes" --bitrate 5000 --max-bitrate 9800 --gop 15 --bframes 2 --workers 1 \
  --compare-ffmpeg 2>/dev/null | tee "$out/multipass.txt"
