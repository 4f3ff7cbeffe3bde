# Sourced by the fuzzer scripts (which define $build, run_one and fuzz_options and run from
# $build).
#
# Kept findings: the inputs a fuzzer once failed on live in the repository beside its sources,
# in fuzz/findings/NAME/ (NAME as in fuzz_NAME). findings_of FUZZER prints that folder (nothing
# when there is none). replay_findings FUZZER... runs every kept finding once through its fuzzer
# (`./fuzz_FUZZER FILE...` runs each input once, with the options `fuzz_options FUZZER` prints),
# before any timed run: the same inputs every run, so what was found once is checked every time.
# It returns 1 when any finding fails.
#
# run_side_by_side PARALLEL FUZZER... runs `run_one FUZZER` (which writes 0 or 1 to
# "$build/fuzz_FUZZER.status") for each fuzzer, PARALLEL at once, then reports each one's
# outcome; returns 1 when any failed.
fuzz_tests_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

findings_of() {
  find "$fuzz_tests_root" -type d -path "*/fuzz/findings/$1" -print -quit
}

replay_findings() {
  local f status=0 dir
  for f in "$@"; do
    dir="$(findings_of "$f")"
    [ -n "$dir" ] || continue
    local files=()
    mapfile -t files < <(find "$dir" -maxdepth 1 -type f | sort)
    [ "${#files[@]}" -gt 0 ] || continue
    local fuzz_opts
    read -r -a fuzz_opts <<<"$(fuzz_options "$f")"
    if ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
         UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
         "./fuzz_$f" "${fuzz_opts[@]}" "${files[@]}" >"$build/replay_$f.log" 2>&1; then
      echo "== fuzz_$f: ${#files[@]} kept finding(s) replayed"
    else
      echo "fuzz_$f FAILED on a kept finding (see $build/replay_$f.log)"
      tail -40 "$build/replay_$f.log"
      status=1
    fi
  done
  return $status
}

run_side_by_side() {
  local parallel="$1"
  shift
  local f
  for f in "$@"; do
    while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n || true; done
    rm -f "$build/fuzz_$f.status"
    run_one "$f" &
  done
  wait
  local status=0
  for f in "$@"; do
    if [ "$(cat "$build/fuzz_$f.status" 2>/dev/null)" != 0 ]; then
      echo "fuzz_$f FAILED (see $build/fuzz_$f.log)"
      tail -40 "$build/fuzz_$f.log"
      status=1
    else
      echo "== fuzz_$f: $(grep -E "stat::number_of_executed_units" "$build/fuzz_$f.log" | tail -1)"
    fi
  done
  return $status
}
