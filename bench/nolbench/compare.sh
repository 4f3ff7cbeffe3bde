#!/usr/bin/env bash
# The end-to-end encode benchmark: the main job's natural clip encoded through the server by
# nolbench at 720x480, GOP 15, two B pictures, CBR 6 Mbit/s, beside ffmpeg's mpeg2video on the
# same frames (one thread each), then with two video workers and with each kernel set. Prints the
# figures; the streams of every run must be byte-identical. The clip's pictures are progressive:
# the server is told so (raw frames carry no scan type) and ffmpeg codes the same scan.
#   compare.sh [BUILD FOLDER] [FRAMES]
set -euo pipefail
build=${1:-build/release}
frames=${2:-300}
here=$(cd "$(dirname "$0")" && pwd)
export NOL_REGISTRY_DIR="$PWD/$build/registry"
out="$PWD/$build/bench-nolbench"
mkdir -p "$out"
trap 'rm -rf "$out/clip"' EXIT
bash "$here/make-clip.sh" "$out/clip" "$frames"
encode() {  # encode <name> <options...>
  local name=$1
  shift
  "$build/bin/nolbench" "$out/clip/clip0001.uyvy" -o "$out/$name.m2v" --bitrate 6000 \
    --gop 15 --bframes 2 --param pic0.progressive_frame=1 "$@" 2>/dev/null | tee "$out/$name.txt"
}
fps() { sed -n 's/^encoded .*: \([0-9.]*\) fps.*/\1/p' "$out/$1.txt"; }
encode one --workers 1 --compare-ffmpeg
encode two --workers 2
encode portable --workers 1 --kernels portable
encode sse2 --workers 1 --kernels sse2
echo
awk -v one="$(fps one)" -v two="$(fps two)" -v p="$(fps portable)" -v s="$(fps sse2)" 'BEGIN {
  printf "one worker %.1f fps, two workers %.1f fps (%.2fx)\n", one, two, two / one
  printf "kernels: portable %.1f fps, sse2 %.1f fps, best %.1f fps\n", p, s, one
}'
for name in two portable sse2; do
  if cmp -s "$out/one.m2v" "$out/$name.m2v"; then
    echo "$name.m2v: byte-identical to one.m2v"
  else
    echo "$name.m2v: DIFFERS from one.m2v" >&2
  fi
done
