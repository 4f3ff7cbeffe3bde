#!/usr/bin/env bash
# Keeps the one path step (platform/include/platform/paths.h) the only way the suite turns a name
# into a path: names are resolved as the system resolves them, a relative one in the folder of
# whoever gave it, and "\" is a character of a name except where a list written on Windows is
# read (nol::NameFromWindowsList).
#
# Fails, naming the file and line, when code outside the path step
#   cuts names by their letters (std::filesystem's lexically_normal, lexically_relative,
#   lexically_proximate, absolute, canonical, weakly_canonical),
#   asks for the current folder itself (getcwd, get_current_dir_name, std::filesystem's
#   current_path), which leads to a hand-made join of that folder and a name, or to "/" when the
#   folder is gone,
#   or takes "\" for "/" in a name (a loop that replaces one by the other).
# Tests (tests/) and the build trees are outside its scope. The cabinet reader of the installer
# takes "\" in the stored names of its own archive (setup/src/Install.cpp), which no user names.
# Usage: check-paths.sh [SOURCE_ROOT]
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

step=platform/src/paths.cpp
patterns=(
  'lexically_(normal|relative|proximate)'
  '(^|[^_[:alnum:]])(weakly_)?canonical[[:space:]]*\('
  '(^|[^_[:alnum:]])absolute[[:space:]]*\('
  '(^|[^_[:alnum:]])current_path[[:space:]]*\('
  '(^|[^_[:alnum:]])(getcwd|get_current_dir_name)[[:space:]]*\('
  "==[[:space:]]*u?'\\\\\\\\'\\)[[:space:]]*[_[:alnum:]]+[[:space:]]*=[[:space:]]*u?'/'"
)
allowed_backslash=setup/src/Install.cpp

mapfile -t files < <(
  find . \( -path ./build -o -path ./.git -o -path ./tests \) -prune -o \
       -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.cc' -o -name '*.hpp' \) -print |
    sed 's|^\./||' | grep -v -x -F "$step" | sort)
last=$((${#patterns[@]} - 1))
bad=()
for i in "${!patterns[@]}"; do
  while IFS= read -r hit; do
    [ "$i" -eq "$last" ] && [ "${hit%%:*}" = "$allowed_backslash" ] && continue
    bad+=("$hit")
  done < <(printf '%s\0' "${files[@]}" | xargs -0 -r grep -n -H -E -- "${patterns[$i]}" |
             grep -v -E '^[^:]+:[0-9]+:[[:space:]]*//' || true)
done
if [ ${#bad[@]} -gt 0 ]; then
  echo "names turned into paths outside the path step ($step):" >&2
  printf '  %s\n' "${bad[@]}" >&2
  exit 1
fi
echo "check-paths: every name goes through the path step"
