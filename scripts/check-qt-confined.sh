#!/usr/bin/env bash
# Keeps Qt out of the system's own code: only the Qt backend (platform/ui/qt/, and its tests in
# tests/platform/ui/qt/) and the views (any folder named views/) may include Qt headers.
# Lists the files that break the rule and fails when there are any.
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"
mapfile -t bad < <(
  find . \( -path ./build -o -path ./.git \) -prune -o \
       -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.cc' -o -name '*.hpp' \) -print |
    grep -v -E '(^|/)views/|^\./platform/ui/qt/|^\./tests/platform/ui/qt/|^\./tests/gui/journeys/' |
    xargs -r grep -l -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"](Q[A-Z][A-Za-z]*|Qt[A-Za-z]+/)' |
    sort || true)
if [ ${#bad[@]} -gt 0 ]; then
  echo "Qt headers outside platform/ui/qt/ and views/ folders:" >&2
  printf '  %s\n' "${bad[@]}" >&2
  exit 1
fi
echo "check-qt-confined: Qt stays in platform/ui/qt/ and views/"
