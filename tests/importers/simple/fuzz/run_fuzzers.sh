#!/bin/bash
# Builds the file-format fuzzers (simple importers, still images, registry text, pulldown file,
# video information file, parameter texts, encode lists, parameter files through the template
# setting dialog, chapter lists, picture list lines, preset files, the job list program's command
# line and hand-over messages, the installer's payload reader, the trimming dialog's position
# texts, the video player's WAVE header) with clang (libFuzzer + ASan +
# UBSan)
# and runs each for a while. Usage: run_fuzzers.sh [seconds per fuzzer, default 20] [build folder]
# Every kept finding (tests/*/fuzz/findings/NAME/, see tests/support/fuzz_side_by_side.sh) is
# replayed first, once each. Exits non-zero when a kept finding fails or a fuzzer finds a crash,
# a leak or undefined behaviour (the reproducer is left in the build folder as crash-*/leak-*:
# keep it in the fuzzer's findings folder with its mend).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
seconds="${1:-20}"
build="${2:-$here/../../../../build-fuzz-importers}"

# Line tables are all a report's stack needs; lld, where installed, links faster.
linker=()
if command -v ld.lld >/dev/null; then linker=(-DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld); fi
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG=-g1 "${linker[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)"

# Seed corpora: a few valid files of each kind.
seeds="$build/seeds"
rm -rf "$seeds"
mkdir -p "$seeds/wave" "$seeds/aiff" "$seeds/tga" "$seeds/bmp" "$seeds/still" "$seeds/registry" \
  "$seeds/i32" "$seeds/vaf" "$seeds/param_text" "$seeds/encode_list" "$seeds/chapter_list" \
  "$seeds/picture_line" "$seeds/preset_file" "$seeds/command_line" "$seeds/hand_over" \
  "$seeds/setting_dialog" "$seeds/cabinet"
mkdir -p "$seeds/pulldown_list" "$seeds/position_text" "$seeds/playback_wave"
if command -v sox >/dev/null; then
  sox -n -r 8000 -c 1 -b 16 "$seeds/wave/mono.wav" synth 0.01 sine 440
  sox -n -r 44100 -c 2 -b 16 "$seeds/wave/stereo.wav" synth 0.01 sine 440
  sox -n -r 48000 -c 6 -b 24 "$seeds/wave/six.wav" synth 0.01 sine 440
  sox -n -r 22050 -c 2 -b 16 "$seeds/aiff/stereo.aiff" synth 0.01 sine 440
  cp "$seeds/wave/mono.wav" "$seeds/wave/stereo.wav" "$seeds/playback_wave/"
  sox -n -r 8000 -c 1 -b 16 "$seeds/aiff/none.aifc" synth 0.01 sine 440
fi
if command -v ffmpeg >/dev/null; then
  for pf in bgr24 bgra rgb555le gray; do
    for rle in 0 1; do
      ffmpeg -loglevel error -y -f lavfi -i testsrc=size=13x7 -frames:v 1 -pix_fmt "$pf" \
        -rle "$rle" "$seeds/tga/$pf-$rle.tga"
    done
  done
  for pf in bgr24 bgra pal8 rgb565le rgb555le monob; do
    ffmpeg -loglevel error -y -f lavfi -i testsrc=size=13x7 -frames:v 1 -pix_fmt "$pf" \
      "$seeds/bmp/$pf.bmp"
  done
  for ext in png jpg tif bmp; do
    ffmpeg -loglevel error -y -f lavfi -i testsrc=size=13x7 -frames:v 1 "$seeds/still/s.$ext"
  done
  ffmpeg -loglevel error -y -f lavfi -i testsrc=size=13x7 -frames:v 1 -pix_fmt gray \
    "$seeds/still/grey.png"
  ffmpeg -loglevel error -y -f lavfi -i testsrc=size=13x7 -frames:v 1 -compression_algo lzw \
    "$seeds/still/lzw.tif"
fi
cat >"$seeds/registry/hive.reg" <<'HIVE'
; NOL registry hive, format 1
; HKEY_CURRENT_USER

[Software\Orvane\Veltrane Encoder]
@=sz:"default"
"still image duration"=dword:0000012c
"size"=qword:0000000100000000
"blob"=hex:00,ff,10
"other"=hex(7):61,00,00
"text"=sz:"tab\there \"quoted\" \x01"

[Software\Orvane\Veltrane Encoder\100%25 done]
HIVE

# A pulldown file: the header and a few frames of a 2:3 cadence (the records' shares and
# temporal differences at their places).
python3 - "$seeds/i32/cadence.i32" <<'PY'
import struct, sys
magic = b"NOL:Inverse 3:2 Information file:Ver2684\0"
out = bytearray(magic + b"\x1a" * (256 - len(magic)) + b"\0" * 768)
film = [k for k in range(24) for _ in range(2 if k % 2 == 0 else 3)]
for f in range(48):
    nxt = 1.0 if f + 1 < len(film) and film[f] == film[f + 1] else 0.0
    prv = 1.0 if f > 0 and film[f] == film[f - 1] else 0.0
    rep = 0.0 if f >= 2 and film[f] == film[f - 2] else 100.0
    n = f // 2
    rec = struct.pack("<i4B4f", f, n % 30, n // 30, 0, 1, prv, nxt, 0.0, 0.0)
    rec += struct.pack("<2f", 0.0, 0.0) + struct.pack("<3f", 100.0, 100.0, 100.0) + struct.pack("<f", rep)
    rec += struct.pack("<12f", *([100.0] * 12))
    out += rec + b"\xff\xff\xff" + b"\0" * (128 - len(rec) - 3)
open(sys.argv[1], "wb").write(out)
PY
# A video information file in fuzz_vaf's short form: flags, the header's first bytes (720 x 480,
# 29.97, P 4, B 2, GOP 15), then four picture records with one measurement each.
python3 - "$seeds/vaf/clip" <<'PY'
import struct, sys
head = bytearray(1024)
head[0] = 1
struct.pack_into('<12I', head, 512, 720, 480, 0, 2, 4, 0, 0, 0, 2, 4, 15, 1)
records = bytearray()
for i in range(4):
    r = bytearray(256)
    struct.pack_into('<4i4sHbBi8b', r, 0, i, i, 2 * i, 2 * i, bytes([i, 0, 0, 1]), i, -1, 0,
                     20000, 2, 1 if i == 0 else 3, 1 if i == 0 else 0, 1 if i == 0 else 0,
                     1 if i == 0 else 0, 0, 1, 0)
    struct.pack_into('<2f2Hf', r, 240, 6.0, 20000.0, 0, 0, 1.0)
    records += r
open(sys.argv[1], 'wb').write(bytes(head) + bytes(records))
PY

# The job model's golden files: parameter bodies (the first byte chooses the syntax: even for
# key=value, odd for key,value) and an encode list.
golden="$here/../../../app/core/model/golden"
{ printf '\0'; cat "$golden/default_body.txt"; } >"$seeds/param_text/default.txt"
{ printf '\1'; cat "$golden/default_body.csv"; } >"$seeds/param_text/default.csv"
cp "$golden/two_items.ecl" "$seeds/encode_list/"
# The template dialog's golden exports and an encode list, for its import (first byte as above).
settings_golden="$here/../../../app/settings/golden"
{ printf '\0'; cat "$settings_golden/template.txt"; } >"$seeds/setting_dialog/template.txt"
{ printf '\1'; cat "$settings_golden/template.csv"; } >"$seeds/setting_dialog/template.csv"
{ printf '\0'; cat "$golden/two_items.ecl"; } >"$seeds/setting_dialog/list.ecl"

# The analysis windows' files, written as the windows write them. A chapter list seed starts
# with the byte that chooses the item's frame rate.
printf '\x0b\xef\xbb\xbf%%Frame Rate\t4,1\r\n01:00:00:00\tOpening\r\n01:01:00:02\tScene 2\r\n' \
  >"$seeds/chapter_list/tab.txt"
printf '\x02%%Frame Rate,3,0\r\n1,0,0,0,Opening\r\n0,0,59,24,Late, with a comma\r\n' \
  >"$seeds/chapter_list/comma.csv"
printf '01:00:00:00 QCHAR=16 PROG=0 ALS=2 LBOX=0:30:30:0 LPF=1:32:100 HPF=0:20:25 VF=0:4 DITH=0:8:4 DCP=10 BLK=0 MONO=0 NO_MOVE=0 DSC=Scene' \
  >"$seeds/picture_line/blank"
printf '01,02,03,04,QCHAR=16,PROG=0,ALS=2,LBOX=1:12:30:2,LPF=1:33:100,HPF=1:47:200,VF=0:4,DITH=0:8:4,DCP=9,BLK=1,MONO=0,NO_MOVE=0,DSC=Scene 2, interior' \
  >"$seeds/picture_line/comma"
{
  printf '\xef\xbb\xbf name = Natural 3\r\n'
  for kv in q_char_f=16 progressive_frame=0 ALS=2 letter_box=0 fill_lines_top=30 \
      fill_lines_bottom=30 fill=0 fill_Y_val=16 fill_C_val=128 force_monochrome=0 force_black=0 \
      no_move=0 h_filter=1 h_filter_idx=8 h_filter_idx2=0 h_filter_strength=100 h_filter_hpf=0 \
      h_filter_hpf_idx=5 h_filter_hpf_idx2=0 h_filter_hpf_strength=25 v_filter=0 v_filter_val=4 \
      dither=0 dither_Y_max=8 dither_C_max=4 intra_dc_precision_10_max=113 \
      intra_dc_precision_9_max=113; do
    printf ' %s = %s\r\n' "${kv%%=*}" "${kv#*=}"
  done
} >"$seeds/preset_file/natural3.txt"

# Pulldown lists in both forms; the first byte chooses the frame rate (2: 29.97 non-drop).
printf '\x02\xef\xbb\xbf01:00:00:00.0 A1\t! field#=11\r\n01:00:00:05.1 B2\t! field#=1\r\n01:00:00:06.0 Video\t! field#=0\r\n' \
  >"$seeds/pulldown_list/text.txt"
printf '\x03\xef\xbb\xbf01,00,00,00,1,d2\r\n01,02,00,02,0,Prog\r\n23,59,59,29,1,Eof\r\n' \
  >"$seeds/pulldown_list/comma.csv"

# Position texts as UTF-16: a named position line, a timecode cell, a frame field.
python3 - "$seeds/position_text" <<'PY'
import sys
for name, text in (("named", "01:02:03:04  Opening scene\nnext"), ("cell", " 1:-2:3:4"),
                   ("field", "12,345")):
    open(sys.argv[1] + "/" + name, "wb").write(text.encode("utf-16-le"))
PY

# Command lines (arguments separated by NUL) and a hand-over message.
printf -- '-t\0PAL DVD\0a.avi\0-eclx.ecl\0-wait\00010\0-w\0in\0-batch' >"$seeds/command_line/all"
printf -- '/auto\0-Encode\0-h' >"$seeds/command_line/usage"
python3 - "$seeds/hand_over/two" <<'PY'
import struct, sys
strings = [b"/home/user", b"nolw", b"-t", b"PAL DVD", b"caf\xc3\xa9.avi"]
payload = struct.pack("<I", len(strings)) + b"".join(struct.pack("<I", len(s)) + s for s in strings)
open(sys.argv[1], "wb").write(b"NOLW" + struct.pack("<I", len(payload)) + payload)
PY

# Cabinets in each compression, written by the build's cabinet writer.
c++ -std=c++20 -O1 -o "$build/nolcab" "$here/../../../../setup/tools/nolcab.cpp" -lz -lcrypto
printf 'line one\nline two\n' >"$build/cab-text"
head -c 40000 /dev/urandom >"$build/cab-noise"
for m in none mszip lzx; do
  printf 'folder %s\nfile en\\license.txt\t%s\nfile b.bin\t%s\nfolder mszip\nfile c\t%s\n' \
    "$m" "$build/cab-text" "$build/cab-noise" "$build/cab-text" >"$build/cab-$m.manifest"
  "$build/nolcab" "$build/cab-$m.manifest" "$seeds/cabinet/$m.cab"
done

source "$here/../../../support/fuzz_side_by_side.sh"
cd "$build"
# The options of a fuzzer's every run. Lists and templates of at most 64 KB: memory beyond their
# bounds is a failure (the lists' item and clip bounds take under 1 GB, with room here for the
# sanitizers' own; no single allocation reaches 256 MB).
fuzz_options() {
  case "$1" in
    param_text | encode_list | setting_dialog)
      echo "-max_len=65536 -rss_limit_mb=1536 -malloc_limit_mb=256" ;;
    *) echo "-max_len=65536 -rss_limit_mb=2048" ;;
  esac
}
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
       -print_final_stats=1 "$corpus" "$seeds/$f" "${kept[@]}" >"$build/fuzz_$f.out" \
       2>"$build/fuzz_$f.log"; then
    echo 0 >"$build/fuzz_$f.status"
  else
    echo 1 >"$build/fuzz_$f.status"
  fi
}

fuzzers=(wave aiff tga bmp still registry i32 vaf param_text encode_list setting_dialog
  chapter_list picture_line preset_file command_line hand_over cabinet pulldown_list
  position_text playback_wave)
# Every kept finding first, each input once: a failure ends the script before the timed runs.
echo "== the kept findings of ${#fuzzers[@]} fuzzers"
replay_findings "${fuzzers[@]}"
# The fuzzers run side by side, as many at once as there are cores (each runs one thread).
parallel=$(nproc)
echo "== ${#fuzzers[@]} fuzzers for ${seconds}s each, $parallel at once"
run_side_by_side "$parallel" "${fuzzers[@]}"
