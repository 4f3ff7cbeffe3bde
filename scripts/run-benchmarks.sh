#!/usr/bin/env bash
# Runs every benchmark program of a build briefly (figures are printed, never judged here).
# Usage: run-benchmarks.sh [build folder] [minimum seconds per benchmark]
set -euo pipefail
build=${1:-build/release}
min_time=${2:-0.05}
found=0
for b in "$build"/bin/*bench*; do
  [ -x "$b" ] || continue
  # nolbench encodes a given source (make demo runs its comparison with ffmpeg).
  [ "$(basename "$b")" = nolbench ] && continue
  found=1
  echo "== $(basename "$b")"
  "$b" --benchmark_min_time="$min_time"
done
if [ "$found" = 0 ]; then
  echo "no benchmark programs in $build/bin" >&2
  exit 1
fi
