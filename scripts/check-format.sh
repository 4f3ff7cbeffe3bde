#!/usr/bin/env bash
# Checks every tracked C++ source against the repository's .clang-format.
# Lists the files that need formatting and fails when there are any; `clang-format -i FILE` fixes one.
set -euo pipefail
cd "$(dirname "$0")/.."
CLANG_FORMAT=${CLANG_FORMAT:-clang-format}
if ! command -v "$CLANG_FORMAT" >/dev/null; then
  echo "check-format: $CLANG_FORMAT not found (scripts/install-deps.sh installs it)" >&2
  exit 2
fi
count=$(git ls-files '*.cpp' '*.h' '*.cc' '*.hpp' | wc -l)
mapfile -t bad < <(git ls-files -z '*.cpp' '*.h' '*.cc' '*.hpp' |
  xargs -0 -P 4 -I{} sh -c '"$0" --dry-run --Werror "$1" >/dev/null 2>&1 || echo "$1"' \
    "$CLANG_FORMAT" {} | sort)
if [ ${#bad[@]} -gt 0 ]; then
  echo "These files need formatting with .clang-format (run: $CLANG_FORMAT -i FILE):" >&2
  printf '  %s\n' "${bad[@]}" >&2
  exit 1
fi
echo "check-format: $count files follow .clang-format"
