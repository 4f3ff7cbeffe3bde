#!/usr/bin/env bash
# Runs a test program on an X display of its own, as a person's desktop has it: Xvfb at 1366x768
# (NOL_WM_SCREEN gives another size, "1600x1000") with the openbox window manager, Qt on xcb
# (NOL_UI_PLATFORM). Listing the tests needs no display. Without Xvfb or openbox the program runs
# on the offscreen platform, where tests that need a window manager skip themselves.
set -u
for arg in "$@"; do
  case "$arg" in --gtest_list_tests) exec "$@" ;; esac
done
if ! command -v Xvfb >/dev/null || ! command -v openbox >/dev/null; then exec "$@"; fi

dir=$(mktemp -d "${TMPDIR:-/tmp}/nol-wm-XXXXXX")
pids=()
finish() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  rm -rf "$dir"
}
trap finish EXIT

# Xvfb picks a free display and writes its number. (Each wait is bounded by a minute: a busy
# machine may take its time.)
Xvfb -displayfd 3 -screen 0 "${NOL_WM_SCREEN:-1366x768}x24" -nolisten tcp 3>"$dir/display" 2>"$dir/xvfb.log" &
pids+=($!)
for _ in $(seq 1200); do
  [ -s "$dir/display" ] && break
  sleep 0.05
done
number=$(head -n 1 "$dir/display")
if [ -z "$number" ]; then
  echo "Xvfb did not start:" >&2
  cat "$dir/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$number"
openbox --sm-disable >"$dir/openbox.log" 2>&1 &
pids+=($!)
# The window manager is up once it names its check window on the root window.
up=
for _ in $(seq 1200); do
  if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; then up=1; break; fi
  sleep 0.05
done
if [ -z "$up" ]; then
  echo "openbox did not start:" >&2
  cat "$dir/openbox.log" >&2
  exit 1
fi
NOL_UI_PLATFORM=xcb "$@"
status=$?
exit "$status"
