#!/usr/bin/env bash
# What the programs do to files, seen by the system: each door runs under strace -f on small
# clips, and every call that creates, truncates, renames, links, removes or changes the mode of a
# name must touch a name its run's claims made (NAME, NAME.part, NAME.N.part, NAME.earlier.N.part,
# and the folders a claim or a listed writer makes beside an output, with what they may hold), a
# listed writer's file (scripts/writers-allowed.txt, its "name:" lines) or the log the run
# appends to. The judge (behaviour_judge.py) resolves each name as the system does. Anything else
# is named with its call, and the test fails.
# The doors: nolw -batch (new and again, with an encode list, with a log, failing part-way,
# stopped by a signal over the earlier files, committing where no rename exchanges two files and
# no link can be made, as on FAT and exFAT), a hand-over to a running nolw, nolw -w, the window
# saving its list (File > Save As, then Save), the saves the windows offer (Save parameters, the
# chapter, picture and pulldown lists, the pulldown window's report on its information file, a
# preset, a template's export: nolw_guard_saves), nolbench
# in CBR (new and again, failing part-way), VBR and multipass modes, to a device, and with
# --compare-ffmpeg (CBR and multipass), nolaenc and nolmux (new, again over their earlier files,
# failing part-way), setup (whole, refused, stopped part-way, -detach new and over a file) and
# uinst (after each, keeping a changed file), regsvr (registering, unregistering, failing).
# The clips run five seconds (150 pictures of 64x48, ten groups of pictures and past the 60th
# picture), so that a writer that acts only later in a run is met too.
# Usage: behaviour_guard_test.sh BUILD_DIR SOURCE_DIR   (NOL_REGISTRY_DIR: the build's registry)
set -uo pipefail
build=$(cd "$1" && pwd) || exit 1
bin=$build/bin
source_dir=$(cd "$2" && pwd) || exit 1
list=$source_dir/scripts/writers-allowed.txt
judge_program=$source_dir/tests/tools/behaviour_judge.py
build_registry=${NOL_REGISTRY_DIR:?names the registry folder of the build}
command -v strace >/dev/null || { echo "strace is needed (scripts/install-deps.sh)"; exit 1; }
# The interpreter itself (not a wrapper that finds it each time: the judge runs once a door).
python=$(python3 -c 'import sys; print(sys.executable)') || { echo "python3 is needed"; exit 1; }

root=$(mktemp -d "${TMPDIR:-/tmp}/nol-guard-XXXXXX")
window=
loop=
cleanup() {
  if [ -n "$window" ]; then  # a window still running: it, its tracer and their subshell
    local tracer
    tracer=$(read -r c _ <"/proc/$window/task/$window/children" && echo "$c")
    [ -n "$tracer" ] && kill -KILL $(read -r c _ <"/proc/$tracer/task/$tracer/children" &&
                                     echo "$c") "$tracer" 2>/dev/null
    kill -KILL "$window" 2>/dev/null
  fi
  if [ -n "$loop" ]; then  # the exFAT card still mounted
    umount "$root/card" 2>/dev/null
    losetup -d "$loop" 2>/dev/null
  fi
  [ -n "${GUARD_KEEP:-}" ] && echo "kept $root" || rm -rf "$root"
}
trap cleanup EXIT
mkdir -p "$root"/{reg,run,home,tmp,work,watch,trace}
chmod 700 "$root/run"
cp "$build_registry"/HKLM.reg "$build_registry"/HKCR.reg "$root/reg/"
export NOL_REGISTRY_DIR=$root/reg XDG_RUNTIME_DIR=$root/run HOME=$root/home TMPDIR=$root/tmp
export QT_QPA_PLATFORM=offscreen NOL_APPLICATIONS_DIR=$root/home/apps
unset DISPLAY WAYLAND_DISPLAY
failures=0
# How long a program may take to show what is waited for, in tenths of a second (a loaded
# machine runs the traced programs slowly).
patience=1800

# Small clips: five seconds of 64x48 video with a stereo tone, and the tone alone; a longer one
# for the run stopped part-way.
w=$root/work
clip() {  # FILE SECONDS
  ffmpeg -nostdin -v error -y -f lavfi -i "testsrc=size=64x48:rate=30000/1001:duration=$2" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$2" -ac 2 \
    -c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le "$1"
}
clip "$w/s.avi" 5 || exit 1
clip "$w/long.avi" 120 || exit 1
ffmpeg -nostdin -v error -y -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=5" -ac 2 \
  -c:a pcm_s16le "$w/tone.wav" || exit 1
for n in h x e f t; do cp "$w/s.avi" "$w/$n.avi"; done
# Files of the user's beside the outputs, at names a stray writer would take.
for n in b p v d; do echo "the user's notes" >"$w/$n.log"; done

# The calls that make, cut, rename, link, remove or change the mode of a name (only those that
# succeeded), those that take a file's handle by its name (a file opened by its handle is named
# so), and those that change a process's folder or start a process (to resolve relative names as
# the system does).
calls=open,openat,openat2,creat,open_by_handle_at,name_to_handle_at,truncate,ftruncate,rename
calls=$calls,renameat,renameat2,link,linkat,symlink,symlinkat,unlink,unlinkat,mkdir,mkdirat,rmdir
calls=$calls,mknod,mknodat,chmod,fchmod,fchmodat,chdir,fchdir,clone,clone3,fork,vfork
# Blocks given to a file, extents cloned into it (ioctl FICLONE and FICLONERANGE), and io_uring,
# whose opens and writes no call shows (the judge names it). fchmodat2 where this strace knows
# it (an older one prints it as syscall_0x1c4 whatever it traces, and the judge names that).
calls=$calls,fallocate,ioctl,io_uring_setup,io_uring_enter,io_uring_register
strace -qq -e trace=fchmodat2 true 2>/dev/null && calls=$calls,fchmodat2
# strace's own options for the next door (faults injected): empty unless a door sets them.
inject=()
traced() {  # NAME CWD COMMAND...: runs the command in CWD under strace, into one file
  local name=$1 cwd=$2
  shift 2
  (cd "$cwd" && exec strace -f --seccomp-bpf -qq -y -e signal=none -e status=successful \
      -e trace=$calls "${inject[@]}" -o "$root/trace/$name" "$@")
}
# The words that run a command with writes past BYTES failing as on a full disk (EFBIG, the
# signal ignored): the limit is the traced program's own, strace writes its trace without it.
limited() {
  limit=(prlimit --fsize="$1" -- bash -c 'trap "" XFSZ; exec "$@"' limited)
}

# Judges the trace of door NAME started in CWD; the rest are the judge's options: its outputs
# (--output=FILE) and its log (--log=FILE).
judge() {
  local name=$1 cwd=$2
  shift 2
  local found
  if ! found=$("$python" "$judge_program" --list "$list" --place "REGISTRY=$root/reg" \
                 --place "RUNTIME=$root/run" --place "HOME=$root/home" \
                 --place "PREFIX=$root/prefix" --place "TEMP=$root/tmp" \
                 --place "APPS=$root/home/apps" --place "PLUGINS=$root/plugins" \
                 --place "CWD=$cwd" --cwd "$cwd" "$@" \
                 "$root/trace/$name"); then
    echo "$name: its trace could not be judged"
    failures=$((failures + 1))
  elif [ -n "$found" ]; then
    echo "$name: calls outside its claims and the listed writers:"
    printf '%s\n' "$found" | sed 's/^/  /'
    failures=$((failures + 1))
  fi
  [ -n "${GUARD_KEEP:-}" ] || rm -f "$root/trace/$name"
}
# Runs door NAME in CWD (COMMAND... after "--"), expecting exit status WANT (a number, or "fail"
# for any but 0), then judges it with the options before "--".
door() {
  local name=$1 cwd=$2 want=$3
  shift 3
  local options=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do options+=("$1"); shift; done
  shift
  traced "$name" "$cwd" "$@" >"$root/$name.out" 2>&1
  local status=$?
  if { [ "$want" != fail ] && [ $status -ne "$want" ]; } ||
     { [ "$want" = fail ] && [ $status -eq 0 ]; }; then
    echo "$name ended $status (wanted: $want):"; cat "$root/$name.out"; failures=$((failures + 1))
  fi
  judge "$name" "$cwd" "${options[@]}"
}
# The settings of the window programs: with LOG, its log is written there.
settings() {
  {
    printf '; NOL registry hive, format 1\n[Software]\n[Software\\Orvane]\n'
    printf '[Software\\Orvane\\Veltrane Encoder Lumo]\n'
    [ -n "${1:-}" ] && printf '"logname"=sz:"%s"\n"logout"=dword:00000001\n' "$1"
  } >"$root/reg/HKCU.reg"
}

# nolw -batch: the clip's stream and sound, made new and then again over the earlier files.
for run in batch again; do
  door $run "$w" 0 --output="$w/s.mpv" --output="$w/s.wav" -- "$bin/nolw" -batch s.avi
done

# The window saves its list (Save As, then Save over it); nolw -batch runs that list, writing
# its log; a run whose files cannot be written (as on a full disk) fails, over the earlier files.
door save "$w" 0 --output="$w/e.ecl" -- "$bin/nolw_save_list" "$w/e.ecl" e.avi
settings "$w/run.log"
door list "$w" 0 --output="$w/e.mpv" --output="$w/e.wav" --log="$w/run.log" -- \
  "$bin/nolw" -batch -ecl e.ecl
[ -s "$w/run.log" ] || { echo "the list's run wrote no log"; failures=$((failures + 1)); }
limited 4096
door batch-failed "$w" fail --output="$w/s.mpv" --output="$w/s.wav" --log="$w/run.log" -- \
  "${limit[@]}" "$bin/nolw" -batch s.avi
settings

# Where no rename exchanges two files and no link can be made (FAT, exFAT): those calls fail as
# they do there, and the run commits another way; new, then over its earlier files.
inject=(-e inject=renameat2:error=EINVAL -e inject=link:error=EPERM)
for run in fat fat-again; do
  door $run "$w" 0 --output="$w/t.mpv" --output="$w/t.wav" -- "$bin/nolw" -batch t.avi
done
inject=()
# The same on a real exFAT file system, where this machine lets the test mount one (FUSE).
card=$root/card
mkdir -p "$card"
if truncate -s 64M "$root/card.img" && mkfs.exfat "$root/card.img" >/dev/null 2>&1 &&
   loop=$(losetup -f --show "$root/card.img" 2>/dev/null) && [ -n "$loop" ] &&
   mount.exfat-fuse "$loop" "$card" >/dev/null 2>&1; then
  cp "$w/s.avi" "$card/u.avi"
  for run in exfat exfat-again; do
    door $run "$card" 0 --output="$card/u.mpv" --output="$card/u.wav" -- "$bin/nolw" -batch u.avi
  done
  umount "$card" && losetup -d "$loop" && loop=
else
  [ -n "$loop" ] && losetup -d "$loop"
  loop=
  echo "(no exFAT file system can be mounted here: its commit is met as injected above)"
fi
rm -f "$root/card.img"

# Waits up to $patience tenths of a second for FILE to hold TEXT.
shows() {
  for _ in $(seq $patience); do grep -qF -- "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  return 1
}
# The first child of process PID (empty when it has none).
child_of() {
  local c=
  read -r c _ <"/proc/$1/task/$1/children" 2>/dev/null
  echo "$c"
}
# Ends the window started in the background: SIGTERM to nolw itself (the traced process below
# strace, below the subshell), then waits for it.
end_window() {
  local tracer nolw_pid
  tracer=$(child_of "$window")
  nolw_pid=$([ -n "$tracer" ] && child_of "$tracer")
  [ -n "$nolw_pid" ] && kill -TERM "$nolw_pid"
  for _ in $(seq $patience); do kill -0 "$window" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$window" 2>/dev/null; then
    echo "nolw did not end at SIGTERM"; failures=$((failures + 1))
    for p in $nolw_pid $tracer $window; do kill -KILL "$p" 2>/dev/null; done
  fi
  wait "$window" 2>/dev/null
  window=
}

# nolw -batch stopped by SIGINT part-way over earlier files of the user's, once its stream's
# temporary file holds 64 KB: the earlier files stay as they were.
echo "the user's earlier stream" >"$w/long.mpv"
echo "the user's earlier sound" >"$w/long.wav"
traced stopped "$w" "$bin/nolw" -batch long.avi >"$root/stopped.out" 2>&1 &
window=$!
for _ in $(seq $patience); do
  [ "$(stat -c %s "$w/long.mpv.part" 2>/dev/null || echo 0)" -ge 65536 ] && break
  kill -0 "$window" 2>/dev/null || break
  sleep 0.1
done
tracer=$(child_of "$window")
nolw_pid=$([ -n "$tracer" ] && child_of "$tracer")
if [ -n "$nolw_pid" ] && [ -e "$w/long.mpv.part" ]; then
  kill -INT "$nolw_pid"
  wait "$window"
  status=$?
  window=
  [ $status -ne 0 ] ||
    { echo "the stopped run ended 0:"; cat "$root/stopped.out"; failures=$((failures + 1)); }
else
  echo "the run to be stopped did not write its stream:"; cat "$root/stopped.out"
  failures=$((failures + 1))
  end_window
fi
[ "$(cat "$w/long.mpv")" = "the user's earlier stream" ] &&
  [ "$(cat "$w/long.wav")" = "the user's earlier sound" ] ||
  { echo "the stopped run changed an earlier file"; failures=$((failures + 1)); }
judge stopped "$w" --output="$w/long.mpv" --output="$w/long.wav"
rm -f "$w/long.avi"

# A hand-over: a window runs (traced too), another nolw -batch hands it its clip.
traced window "$w" "$bin/nolw" >"$root/window.out" 2>&1 &
window=$!
for _ in $(seq $patience); do [ -S "$root/run/NOL-Lumo.socket" ] && break; sleep 0.1; done
if [ -S "$root/run/NOL-Lumo.socket" ]; then
  door sender "$w" 0 --output="$w/h.mpv" --output="$w/h.wav" -- "$bin/nolw" -batch h.avi
else
  echo "the window did not start:"; cat "$root/window.out"; failures=$((failures + 1))
fi
end_window
grep -qF -- "$w/h.mpv" "$root/window.out" ||
  { echo "the window did not encode the handed-over clip:"; cat "$root/window.out" "$root/sender.out"
    failures=$((failures + 1)); }
judge window "$w" --output="$w/h.mpv" --output="$w/h.wav"

# nolw -w: a clip arrives in the watched folder; the program is stopped once it has seen its own
# stream there.
traced watch "$w" "$bin/nolw" -verbose -w "$root/watch" -wait 0 >"$root/watch.out" 2>&1 &
window=$!
if shows "$root/watch.out" "entered watch thread..."; then
  cp "$w/x.avi" "$root/watch/.x.avi.tmp" && mv "$root/watch/.x.avi.tmp" "$root/watch/x.avi"
  shows "$root/watch.out" "not a source: x.mpv" ||
    { echo "nolw -w wrote no stream:"; cat "$root/watch.out"; failures=$((failures + 1)); }
else
  echo "nolw -w did not start watching:"; cat "$root/watch.out"; failures=$((failures + 1))
fi
end_window
judge watch "$w" --output="$root/watch/x.mpv" --output="$root/watch/x.wav"

# nolbench in each rate mode (CBR and multipass new and again over the earlier files, the
# multipass analysis file among them), to a device, failing part-way, and with the comparison.
bench=("$bin/nolbench" s.avi)
for run in bench bench-again; do
  door $run "$w" 0 --output="$w/b.m2v" -- "${bench[@]}" -o b.m2v --bitrate 400
done
for run in multipass multipass-again; do
  door $run "$w" 0 --output="$w/p.m2v" --output="$w/p.vaf" -- \
    "${bench[@]}" -o p.m2v --mode multipass --bitrate 400 --max-bitrate 800 --min-bitrate 100
done
door multipass-cbr "$w" 0 --output="$w/p.m2v" --output="$w/p.vaf" -- \
  "${bench[@]}" -o p.m2v --mode multipass-cbr --passes 2 --bitrate 400
door vbr "$w" 0 --output="$w/v.m2v" -- "${bench[@]}" -o v.m2v --mode vbr --quality 60 \
  --max-bitrate 800 --min-bitrate 100
door device "$w" 0 -- "${bench[@]}" -o /dev/null --mode multipass --bitrate 400
limited 2048
door bench-failed "$w" fail --output="$w/b.m2v" -- \
  "${limit[@]}" "${bench[@]}" -o b.m2v --bitrate 400
door compare "$w" 0 --output="$w/c.m2v" --output="$w/c.ffmpeg.m2v" -- \
  "${bench[@]}" -o c.m2v --bitrate 400 --compare-ffmpeg
door compare-multipass "$w" 0 --output="$w/d.m2v" --output="$w/d.vaf" \
  --output="$w/d.ffmpeg.m2v" -- "${bench[@]}" -o d.m2v --mode multipass --bitrate 400 \
  --max-bitrate 800 --min-bitrate 100 --compare-ffmpeg
for n in b p v d; do
  [ "$(cat "$w/$n.log")" = "the user's notes" ] ||
    { echo "$w/$n.log was changed"; failures=$((failures + 1)); }
done

# nolaenc and nolmux: new, again over their earlier files, and failing part-way over them (the
# earlier files stay as they were).
for run in aenc aenc-again; do
  door $run "$w" 0 --output="$w/a.mp2" -- "$bin/nolaenc" tone.wav -o a.mp2
done
for run in mux mux-again; do
  door $run "$w" 0 --output="$w/m.mpg" -- "$bin/nolmux" ps b.m2v a.mp2 m.mpg
done
cp "$w/a.mp2" "$root/a.mp2.before" && cp "$w/m.mpg" "$root/m.mpg.before"
limited 2048
door aenc-failed "$w" fail --output="$w/a.mp2" -- "${limit[@]}" "$bin/nolaenc" tone.wav -o a.mp2
door mux-failed "$w" fail --output="$w/m.mpg" -- "${limit[@]}" "$bin/nolmux" ps b.m2v a.mp2 m.mpg
cmp -s "$w/a.mp2" "$root/a.mp2.before" && cmp -s "$w/m.mpg" "$root/m.mpg.before" ||
  { echo "a failed nolaenc or nolmux changed its earlier file"; failures=$((failures + 1)); }

# The saves the windows offer, each through its window (nolw_guard_saves): judged from the
# moment the program says, after the folders and the clip of its harness are made.
if [ -x "$bin/nolw_guard_saves" ]; then
  traced window-saves "$w" "$bin/nolw_guard_saves" >"$root/window-saves.out" 2>&1
  status=$?
  saves_cwd=$(sed -n 's/^cwd: //p' "$root/window-saves.out")
  saves_from=$(sed -n 's/^from: //p' "$root/window-saves.out")
  mapfile -t saves_outputs < <(sed -n 's/^output: /--output=/p' "$root/window-saves.out")
  if [ $status -ne 0 ] || [ -z "$saves_cwd" ] || [ -z "$saves_from" ]; then
    echo "window-saves ended $status:"; cat "$root/window-saves.out"; failures=$((failures + 1))
  fi
  # (Its harness keeps the registry in a folder of its own.)
  saves_registry=$(sed -n 's/^registry: //p' "$root/window-saves.out")
  [ -n "$saves_from" ] && judge window-saves "$saves_cwd" --from-chdir="$saves_from" \
    --place="REGISTRY=$saves_registry" "${saves_outputs[@]}"
else
  echo "nolw_guard_saves is not built"; failures=$((failures + 1))
fi

# setup and uinst, silent, into a prefix of their own: a whole installation and its removal; one
# refused (a file no installation placed stands among the shortcuts: nothing is changed); one
# stopped part-way (its largest file cannot be written) and the removal of what it placed; a
# removal that keeps a file changed since the installation.
if [ -x "$bin/setup" ]; then
  install=("$bin/setup" -silent -accept-license -prefix="$root/prefix" -en -plugin="$root/plugins")
  door setup "$w" 0 -- "${install[@]}"
  door uinst "$w" 0 -- "$root/prefix/uinst"
  mkdir -p "$root/home/apps"
  echo "someone's own" >"$root/home/apps/orvane-veltrane-encoder-lumo.desktop"
  door setup-refused "$w" fail -- "${install[@]}"
  rm "$root/home/apps/orvane-veltrane-encoder-lumo.desktop"
  largest=$(sed -n 's/^file [^\t]*\t//p' "$build/setup/payload/manifest" |
            xargs -d '\n' stat -c %s | sort -n | tail -n 1)
  limited $((largest - 1))
  door setup-stopped "$w" fail -- "${limit[@]}" "${install[@]}"
  if [ -x "$root/prefix/uinst" ]; then
    door uinst-stopped "$w" 0 -- "$root/prefix/uinst"
  else
    echo "setup stopped part-way left no uninstaller:"; cat "$root/setup-stopped.out"
    failures=$((failures + 1))
  fi
  door setup-again "$w" 0 -- "${install[@]}"
  echo "changed" >>"$root/prefix/history.txt"
  door uinst-kept "$w" 0 -- "$root/prefix/uinst"
  grep -qF "was changed since the installation; it is kept" "$root/uinst-kept.out" ||
    { echo "uinst did not keep the changed file:"; cat "$root/uinst-kept.out"
      failures=$((failures + 1)); }
  # The cabinet detached into the folder setup runs in (its status is then 1, as -version's),
  # and refused over a file there.
  mkdir -p "$root/detach"
  door detach "$root/detach" 1 -- "$bin/setup" -detach
  echo "someone's own" >"$root/detach/other.cab"
  rm -f "$root/detach/nollum.cab"
  ln -s other.cab "$root/detach/nollum.cab"
  door detach-again "$root/detach" fail -- "$bin/setup" -detach
  [ "$(cat "$root/detach/other.cab")" = "someone's own" ] ||
    { echo "setup -detach changed a file"; failures=$((failures + 1)); }
fi

# regsvr: a module registered, unregistered and registered again in the registry of the test,
# and one that cannot be loaded.
if [ -x "$bin/regsvr" ]; then
  module=$bin/NolWavImporter.so
  door regsvr "$w" 0 -- "$bin/regsvr" -s "$module"
  door regsvr-u "$w" 0 -- "$bin/regsvr" -s -u "$module"
  door regsvr-again "$w" 0 -- "$bin/regsvr" -s "$module"
  door regsvr-failed "$w" fail -- "$bin/regsvr" -s "$w/missing.so"
fi

if [ $failures -ne 0 ]; then
  echo "$failures doors went wrong"
  exit 1
fi
echo "behaviour guard: every door made, replaced and removed only its claims' names and its listed files"
