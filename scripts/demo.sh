#!/usr/bin/env bash
# The main job: shows the suite's registered components.
set -euo pipefail
build=${1:-build/release}
export NOL_REGISTRY_DIR="$PWD/$build/registry"
echo "Registered components (registry in $NOL_REGISTRY_DIR):"
"$build/bin/regsvr" -l
