#!/usr/bin/env bash
# The main job: shows the suite's registered components, then encodes a generated moving test
# clip with the video coding core into intra-only MPEG-2 and MPEG-1 streams, which ffmpeg decodes.
set -euo pipefail
build=${1:-build/release}
export NOL_REGISTRY_DIR="$PWD/$build/registry"
out="$PWD/$build/demo"
mkdir -p "$out"
echo "Registered components (registry in $NOL_REGISTRY_DIR):"
"$build/bin/regsvr" -l
echo
"$build/bin/nolenc_intra" -size 720x480 -frames 60 -o "$out/sample.m2v"
"$build/bin/nolenc_intra" -mpeg1 -size 352x240 -frames 60 -o "$out/sample.m1v"
echo
echo "Output: $out/sample.m2v and $out/sample.m1v (play them with: ffplay $out/sample.m2v)"
