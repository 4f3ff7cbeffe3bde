#!/usr/bin/env bash
# Prints what each failed test of a build tree's last ctest run wrote, so that a failure can be
# read at the end of a long log (where a CI system's excerpt of it is taken), not only where the
# test ended among thousands of others.
#   scripts/ctest-failures.sh BUILD_DIR
# First the last lines of each failed test's output, then, last of all, its failure lines: the
# assertion (file:line: Failure) with the lines after it, and a sanitizer's summary.
set -uo pipefail
log="${1:?usage: ctest-failures.sh BUILD_DIR}/Testing/Temporary/LastTest.log"
[ -f "$log" ] || { echo "ctest-failures: no $log"; exit 0; }

# One block a test: from "N/M Testing: NAME" to "Test Passed." / "Test Failed." (or another end).
awk -v tail_lines=60 '
function flush(   i, j, from) {
    if (name == "" || !failed) return
    print "==================== " name " (" status ") ===================="
    from = n > tail_lines ? n - tail_lines + 1 : 1
    if (from > 1) print "[... " from - 1 " earlier lines ...]"
    for (i = from; i <= n; ++i) print out[i]
    # An assertion with its message (up to the next line of the test framework), and the
    # one-line findings of the sanitizers.
    for (i = 1; i <= n; ++i) {
        if (out[i] ~ /: Failure$/) {
            for (j = i; j <= n && j < i + 12 && (j == i || out[j] !~ /^\[/); ++j)
                summary[++s] = name ": " out[j]
            i = j - 1
        } else if (out[i] ~ /^SUMMARY: |runtime error:|^==[0-9]+==ERROR: /) {
            summary[++s] = name ": " out[i]
        }
    }
}
/^[0-9]+\/[0-9]+ Testing: / { flush(); name = $0; sub(/^[0-9]+\/[0-9]+ Testing: /, "", name); n = 0; failed = 0; inout = 0; next }
/^Output:$/ { inout = 1; next }
/^<end of output>$/ { inout = 0; next }
/^Test Passed\.$/ { failed = 0; status = "passed"; next }
/^Test Failed\.$|^Test Not Run\.$/ { failed = 1; status = "failed"; next }
/^Test time = / { next }
inout && !/^-{50,}$/ { out[++n] = $0 }
/Test (Failed|Timeout|Exception|Subprocess aborted)|\*\*\*/ { if (!inout && name != "") { failed = 1; status = $0 } }
END {
    flush()
    if (s > 0) {
        print "==================== failure lines ===================="
        for (i = 1; i <= s; ++i) print summary[i]
    }
}' "$log"
