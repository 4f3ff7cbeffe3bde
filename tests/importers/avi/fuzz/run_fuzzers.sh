#!/bin/bash
# Builds the movie importers' fuzzers (AVI/OpenDML parser, DV sound unpacker, MPEG probe) with clang (libFuzzer + ASan + UBSan) and runs each for a
# while. Usage: run_fuzzers.sh [seconds per fuzzer, default 20] [build folder]
# Every kept finding (tests/*/fuzz/findings/NAME/, see tests/support/fuzz_side_by_side.sh) is
# replayed first, once each. Exits non-zero when a kept finding fails or a fuzzer finds a crash,
# a leak or undefined behaviour (the reproducer is left in the build folder as crash-*/leak-*:
# keep it in the fuzzer's findings folder with its mend).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
seconds="${1:-20}"
build="${2:-$here/../../../../build-fuzz-movies}"

# Line tables are all a report's stack needs; lld, where installed, links faster.
linker=()
if command -v ld.lld >/dev/null; then linker=(-DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld); fi
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG=-g1 "${linker[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)"

# Seed corpora: small files of each kind made by ffmpeg.
seeds="$build/seeds"
rm -rf "$seeds"
mkdir -p "$seeds/avi" "$seeds/dv_audio" "$seeds/mpeg_probe"
if command -v ffmpeg >/dev/null; then
  q="ffmpeg -nostdin -loglevel error -y"
  $q -f lavfi -i testsrc=size=16x8:rate=25 -f lavfi -i sine=sample_rate=8000 -t 0.2 \
    -c:v rawvideo -pix_fmt yuyv422 -c:a pcm_s16le "$seeds/avi/raw.avi"
  $q -f lavfi -i testsrc=size=16x8:rate=25 -t 0.2 -c:v mjpeg "$seeds/avi/mjpeg.avi"
  # ffmpeg's DV muxer writes a frame only once it has the sound for it: a one-frame request
  # gives an empty file, so a few frames are made and the first one is kept.
  $q -f lavfi -i testsrc=size=720x480:rate=30000/1001 -f lavfi -i sine=sample_rate=48000 \
    -t 0.2 -c:v dvvideo -pix_fmt yuv411p -ac 2 -c:a pcm_s16le -f dv "$seeds/dv.dif"
  # A DV seed: the pack word the frame carries, a mode byte, then the frame.
  python3 - "$seeds/dv.dif" "$seeds/dv_audio/frame" <<'PY'
import sys
f = open(sys.argv[1], 'rb').read()[:120000]
if len(f) < 120000 or f[4323] != 0x50:
    sys.exit("the DV seed has no whole frame with a sound source pack")
open(sys.argv[2], 'wb').write(f[4324:4328] + b'\0' + f)
PY
  rm -f "$seeds/dv.dif"
  $q -f lavfi -i testsrc=size=32x16 -t 0.1 -c:v mpeg2video -f mpeg2video "$seeds/mpeg_probe/es.m2v"
  $q -f lavfi -i testsrc=size=32x16 -f lavfi -i sine -t 0.1 -c:v mpeg1video -c:a mp2 -f mpeg \
    "$seeds/mpeg_probe/system.mpg"
  $q -f lavfi -i testsrc=size=32x16 -f lavfi -i sine=sample_rate=48000 -t 0.1 -c:v mpeg2video \
    -c:a ac3 -f dvd "$seeds/mpeg_probe/dvd.vob"
fi

source "$here/../../../support/fuzz_side_by_side.sh"
cd "$build"
# The options of a fuzzer's every run.
fuzz_options() { echo "-max_len=200000 -rss_limit_mb=2048"; }
# Runs one fuzzer; its outcome is left in fuzz_NAME.status. Its kept findings seed it too.
run_one() {
  local f="$1"
  local corpus="$build/corpus-$f"
  mkdir -p "$corpus"
  local opts
  read -r -a opts <<<"$(fuzz_options "$f")"
  local kept=()
  if [ -n "$(findings_of "$f")" ]; then kept=("$(findings_of "$f")"); fi
  if ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
       UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
       "./fuzz_$f" -max_total_time="$seconds" "${opts[@]}" \
       -print_final_stats=1 "$corpus" "$seeds/$f" "${kept[@]}" >/dev/null 2>"$build/fuzz_$f.log"; then
    echo 0 >"$build/fuzz_$f.status"
  else
    echo 1 >"$build/fuzz_$f.status"
  fi
}

fuzzers=(avi dv_audio mpeg_probe)
# Every kept finding first, each input once: a failure ends the script before the timed runs.
echo "== the kept findings of ${#fuzzers[@]} fuzzers"
replay_findings "${fuzzers[@]}"
# The fuzzers run side by side (each runs one thread).
echo "== ${#fuzzers[@]} fuzzers for ${seconds}s each, side by side"
run_side_by_side "${#fuzzers[@]}" "${fuzzers[@]}"
