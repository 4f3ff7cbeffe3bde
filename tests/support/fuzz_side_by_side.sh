# Sourced by the fuzzer scripts. run_side_by_side PARALLEL FUZZER... runs `run_one FUZZER` (which
# the script defines, writing 0 or 1 to "$build/fuzz_FUZZER.status") for each fuzzer, PARALLEL at
# once, then reports each one's outcome; returns 1 when any failed.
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
