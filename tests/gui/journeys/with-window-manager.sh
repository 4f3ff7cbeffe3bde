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
  # (one that does not end within 10 s is killed)
  (sleep 10; kill -9 "${pids[@]}" 2>/dev/null) &
  local killer=$!
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  kill "$killer" 2>/dev/null
  rm -rf "$dir"
}
trap finish EXIT

# Xvfb picks a free display and writes its number. Each wait is bounded by a minute of time, not
# by a number of tries: on a busy machine each try (a new xprop) may itself take a while.
Xvfb -displayfd 3 -screen 0 "${NOL_WM_SCREEN:-1366x768}x24" -nolisten tcp 3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
xvfb=$!
pids+=($xvfb)
deadline=$((SECONDS + 60))
while [ ! -s "$dir/display" ] && [ $SECONDS -lt $deadline ] && kill -0 $xvfb 2>/dev/null; do
  sleep 0.05
done
number=$(head -n 1 "$dir/display")
if [ -z "$number" ]; then
  echo "Xvfb did not start within $((SECONDS))s:" >&2
  cat "$dir/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$number"
start_openbox() {
  openbox --sm-disable >"$dir/openbox.log" 2>&1 &
  wm=$!
  pids+=($wm)
}
start_openbox
# The window manager is up once it names its check window on the root window. One that ended
# before (its log says why) is started again.
up=
deadline=$((SECONDS + 60))
while [ $SECONDS -lt $deadline ]; do
  if timeout 10 xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; then
    up=1
    break
  fi
  if ! kill -0 $wm 2>/dev/null; then
    echo "with-window-manager: openbox ended before it was up; started again. Its log:" >&2
    cat "$dir/openbox.log" >&2
    start_openbox
  fi
  sleep 0.05
done
if [ -z "$up" ]; then
  echo "openbox did not start within 60s:" >&2
  cat "$dir/openbox.log" >&2
  exit 1
fi
# (said on stderr, which ctest shows only for a test that failed: how far the start got)
echo "with-window-manager: Xvfb on $DISPLAY, openbox up after ${SECONDS}s" >&2
NOL_UI_PLATFORM=xcb "$@"
status=$?
exit "$status"
