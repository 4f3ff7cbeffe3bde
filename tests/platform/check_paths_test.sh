#!/usr/bin/env bash
# scripts/check-paths.sh against a small source tree: each way of turning a name into a path by
# its letters, planted outside the path step, fails the check, named by its file and line; the
# path step itself, comments and the tests' own files pass.
set -uo pipefail
check=$1
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
failures=0

# Writes FILE in a fresh tree with LINE as its second line and runs the check there.
run() {
  rm -rf "${tree:?}"/*
  mkdir -p "$tree/$(dirname "$1")"
  printf '// a planted file\n%s\n' "$2" > "$tree/$1"
  out=$(bash "$check" "$tree" 2>&1)
  status=$?
}

expect_caught() {
  run "$1" "$2"
  if [ $status -ne 1 ] || ! grep -qF "$1:2:" <<<"$out"; then
    echo "not caught ($status): $1: $2"; echo "$out"; failures=$((failures + 1))
  fi
}

expect_passed() {
  run "$1" "$2"
  if [ $status -ne 0 ]; then
    echo "refused ($status): $1: $2"; echo "$out"; failures=$((failures + 1))
  fi
}

expect_caught app/core/planted.cpp 'std::string s = fs::absolute(p, ec).lexically_normal().string();'
expect_caught setup/src/planted.cpp 'const fs::path full = std::filesystem::absolute(p);'
expect_caught gui/model/planted.cpp 'if (a.lexically_relative(b).empty()) return;'
expect_caught importers/planted.cpp 'auto full = std::filesystem::weakly_canonical(p);'
expect_caught tools/planted.cpp 'auto full = fs::canonical (p);'
expect_caught gui/views/planted.cpp 'const auto cwd = std::filesystem::current_path(ec);'
expect_caught setup/programs/planted.cpp 'const std::string here = ::getcwd(cwd, sizeof cwd) ? cwd : ".";'
expect_caught app/planted.cpp 'char* here = get_current_dir_name();'
expect_caught platform/src/planted.cpp 'for (char& c : path) if (c == '"'\\\\'"') c = '"'/'"';'
expect_caught app/clips/planted.cpp 'for (char16_t& c : path) if (c == u'"'\\\\'"') c = u'"'/'"';'
expect_passed platform/src/paths.cpp 'if (::getcwd(buffer.data(), buffer.size())) return buffer.data();'
expect_passed app/core/planted.cpp '// never std::filesystem::absolute(p).lexically_normal()'
expect_passed app/core/planted.cpp 'const std::string full = nol::ResolvedPath(name);'
expect_passed tests/app/planted.cpp 'const auto cwd = std::filesystem::current_path();'
expect_passed setup/src/Install.cpp 'for (char& c : name) if (c == '"'\\\\'"') c = '"'/'"';'

if [ $failures -ne 0 ]; then
  echo "$failures case(s) failed"
  exit 1
fi
echo "check-paths: every planted case judged as it should be"
