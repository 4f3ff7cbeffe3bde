#!/usr/bin/env bash
# What the programs do to files, seen by the system: each door (nolw -batch, a hand-over to a
# running nolw, nolw -w, nolbench with and without --compare-ffmpeg, nolaenc, nolmux, setup and
# uinst) runs under strace -f on small clips, and every call that creates, truncates, renames,
# links or removes a name must touch a name its run's claims made (NAME, NAME.part, NAME.N.part,
# NAME.earlier.N.part, a folder made beside an output and what it holds, a folder the run made
# and what it holds) or a file of a listed writer (scripts/writers-allowed.txt, its "name:"
# lines). Anything else is named with its call, and the test fails.
# Usage: behaviour_guard_test.sh BUILD_DIR SOURCE_DIR   (NOL_REGISTRY_DIR: the build's registry)
set -uo pipefail
bin=$(cd "$1/bin" && pwd) || exit 1
list=$(cd "$2" && pwd)/scripts/writers-allowed.txt
build_registry=${NOL_REGISTRY_DIR:?names the registry folder of the build}
command -v strace >/dev/null || { echo "strace is needed (scripts/install-deps.sh)"; exit 1; }

root=$(mktemp -d "${TMPDIR:-/tmp}/nol-guard-XXXXXX")
window=
cleanup() {
  if [ -n "$window" ]; then  # a window still running: it, its tracer and their subshell
    local tracer
    tracer=$(read -r c _ <"/proc/$window/task/$window/children" && echo "$c")
    [ -n "$tracer" ] && kill -KILL $(read -r c _ <"/proc/$tracer/task/$tracer/children" &&
                                     echo "$c") "$tracer" 2>/dev/null
    kill -KILL "$window" 2>/dev/null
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

# Small clips: a second of 64x48 video with a stereo tone, and the tone alone.
w=$root/work
ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x48:rate=30000/1001:duration=1 \
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=1" -ac 2 \
  -c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le "$w/s.avi" || exit 1
ffmpeg -nostdin -v error -y -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=1" -ac 2 \
  -c:a pcm_s16le "$w/tone.wav" || exit 1
for n in h x; do cp "$w/s.avi" "$w/$n.avi"; done

# The calls that make, cut, rename, link or remove a name; only those that succeeded.
calls=open,openat,openat2,creat,truncate,rename,renameat,renameat2,link,linkat,symlink,symlinkat
calls=$calls,unlink,unlinkat,mkdir,mkdirat,rmdir,chdir,ftruncate
traced() {  # NAME CWD COMMAND...: runs the command in CWD under strace, one file per process
  local name=$1 cwd=$2
  shift 2
  (cd "$cwd" && exec strace -f -ff -qq -y -e signal=none -e status=successful -e trace=$calls \
      -o "$root/trace/$name" "$@")
}

# Judges the traces of door NAME started in CWD whose outputs are the OUTPUT names.
judge() {
  local name=$1 cwd=$2
  shift 2
  local found
  if ! found=$(LIST=$list CWD=$cwd REGISTRY=$root/reg RUNTIME=$root/run HOMEDIR=$root/home \
               PREFIX=$root/prefix TEMP=$root/tmp perl -e "$judge_program" "$@" \
               -- "$root/trace/$name".*); then
    echo "$name: its traces could not be judged"
    failures=$((failures + 1))
  elif [ -n "$found" ]; then
    echo "$name: calls outside its claims and the listed writers:"
    printf '%s\n' "$found" | sed 's/^/  /'
    failures=$((failures + 1))
  fi
  rm -f "$root/trace/$name".*
}

IFS= read -r -d '' judge_program <<'PERL'
use strict;
use warnings;
my (@outputs, @traces);
my $seen = 0;
for (@ARGV) { if ($_ eq "--") { $seen = 1; next; } push @{$seen ? \@traces : \@outputs}, $_; }

# The listed writers' names, as patterns.
my %place = (REGISTRY => $ENV{REGISTRY}, RUNTIME => $ENV{RUNTIME}, HOME => $ENV{HOMEDIR},
             PREFIX => $ENV{PREFIX}, TEMP => $ENV{TEMP});
my @listed;
open(my $lf, "<", $ENV{LIST}) or die "cannot read $ENV{LIST}\n";
while (<$lf>) {
  next unless /^name: (\S+)\s*$/;
  my $p = $1;
  $p =~ s/^(REGISTRY|RUNTIME|HOME|PREFIX|TEMP)\b/$place{$1}/;
  my $re = join "", map { $_ eq "*" ? "[^/]*" : quotemeta $_ } split /(\*)/, $p;
  push @listed, qr/^$re$/;
}
close $lf;
# Devices the programs write as they are.
push @listed, qr{^/dev/(null|full|tty|pts/\d+)$};

sub clean {  # an absolute name without "." and ".." (as the kernel took it)
  my @out;
  for (split m{/}, shift) {
    next if $_ eq "" || $_ eq ".";
    if ($_ eq "..") { pop @out; next; }
    push @out, $_;
  }
  return "/" . join "/", @out;
}
my %claimed;  # a claim's own names
for my $o (@outputs) {
  my $p = clean($o);
  $claimed{$p} = 1;
}
# A claim's names; the output's own name only by a rename, a link or a removal (a claim never
# opens it for writing: its bytes go under a temporary name).
sub by_claim {
  my ($p, $call) = @_;
  return 1 if $claimed{$p} && $call !~ /^(open|openat|openat2|creat|truncate)$/;
  for my $o (keys %claimed) {
    my $q = quotemeta $o;
    return 1 if $p =~ /^$q(?:\.\d+)?\.part$/ || $p =~ /^$q\.earlier\.\d+\.part$/;
  }
  return 0;
}
# A folder made beside an output, named after it (NAME.*, STEM.*, or the same with a dot before).
sub beside_output {
  my ($p) = @_;
  for my $o (keys %claimed) {
    my ($dir, $base) = $o =~ m{^(.*)/([^/]+)$};
    (my $stem = $base) =~ s/\.[^.]*$//;
    my ($pd, $pb) = $p =~ m{^(.*)/([^/]+)$};
    return 1 if $pd eq $dir && ($pb =~ /^\.?\Q$base\E\./ || $pb =~ /^\.?\Q$stem\E\./);
  }
  return 0;
}

# Every call of every process (or thread) of the door that changes a name: [call, name].
my @events;
for my $trace (@traces) {
  open(my $fh, "<", $trace) or die "no trace of the door: $trace\n";
  my $cwd = $ENV{CWD};
  while (my $line = <$fh>) {
    chomp $line;
    my ($call, $args) = $line =~ /^(\w+)\((.*)\)\s+=\s+\S+/ or next;
    # The names of the call: [folder, name] pairs (the folder from its descriptor, or the
    # process's folder).
    my @quoted;
    while ($args =~ /(?:(AT_FDCWD|\d+)(?:<([^>]*)>)?,\s*)?"((?:\\.|[^"\\])*)"/g) {
      push @quoted, [$2, $3];
    }
    # A file cut through its descriptor: the name strace gives the descriptor.
    @quoted = ([undef, $1]) if $call eq "ftruncate" && $args =~ /^\d+<([^>]*)>/;
    if ($call eq "chdir") { $cwd = clean(($quoted[0][1] =~ m{^/} ? "" : "$cwd/") . $quoted[0][1]); next; }
    if ($call =~ /^(open|openat|openat2|creat)$/) {
      next unless $call eq "creat" || $call eq "openat2" || $args =~ /O_(WRONLY|RDWR|CREAT|TRUNC|APPEND)/;
      @quoted = ($quoted[0]);
      # The file the kernel opened, when strace names it.
      @quoted = ([undef, $1]) if $line =~ /=\s+\d+<([^>]*)>\s*$/;
    } elsif ($call =~ /^(link|linkat|symlink|symlinkat)$/) {
      @quoted = ($quoted[-1]);  # the new name
    }
    for my $q (@quoted) {
      my ($dir, $n) = @$q;
      next unless defined $n;
      my $p = clean($n =~ m{^/} ? $n : (defined $dir ? $dir : $cwd) . "/$n");
      print STDERR "judged: $call $p\n" if $ENV{GUARD_VERBOSE};
      push @events, [$call, $p];
    }
  }
}
# The folders the door made beside an output (named after it), or inside such a folder, in any
# process: what they hold is the run's own.
my %made;
for (my $more = 1; $more;) {
  $more = 0;
  for my $e (grep { $_->[0] =~ /^mkdir/ } @events) {
    my $p = $e->[1];
    next if $made{$p};
    my ($parent) = $p =~ m{^(.*)/[^/]+$};
    if (beside_output($p) || $made{$parent}) { $made{$p} = 1; $more = 1; }
  }
}
my (@bad, %said);
for my $e (@events) {
  my ($call, $p) = @$e;
  next if by_claim($p, $call) || grep { $p =~ $_ } @listed;
  next if $made{$p} && $call =~ /^(mkdir|mkdirat|rmdir)$/;
  next if grep { index($p, "$_/") == 0 } keys %made;
  my $text = "$call $p";
  push @bad, $text unless $said{$text}++;
}
print "$_\n" for @bad;
PERL

# The judge itself, on a planted trace of a door whose output is W/s.mpv: each call outside the
# claim's names is named, the claim's own calls (its folder beside the output included) pass.
W=$root/planted
cat >"$root/trace/planted.1" <<EOF
openat(AT_FDCWD<$W>, "s.mpv.part", O_RDWR|O_CREAT|O_EXCL|O_NOFOLLOW|O_CLOEXEC, 0644) = 3<$W/s.mpv.part>
ftruncate(3<$W/s.mpv.part>, 0) = 0
mkdir("$W/s.mpv.Ab12Cd", 0700) = 0
renameat2(AT_FDCWD<$W>, "s.mpv", AT_FDCWD<$W>, "s.mpv.Ab12Cd/s.mpv", RENAME_NOREPLACE) = 0
renameat2(AT_FDCWD<$W>, "s.mpv.part", AT_FDCWD<$W>, "s.mpv", RENAME_NOREPLACE) = 0
unlinkat(5<$W/s.mpv.Ab12Cd>, "s.mpv", 0) = 0
rmdir("$W/s.mpv.Ab12Cd") = 0
openat(AT_FDCWD<$root/reg>, "HKCU.reg.tmp.77", O_WRONLY|O_CREAT|O_EXCL|O_NOFOLLOW|O_CLOEXEC, 0644) = 4<$root/reg/HKCU.reg.tmp.77>
openat(AT_FDCWD<$W>, "link.txt", O_WRONLY|O_TRUNC) = 3<$W/notes.txt>
openat(AT_FDCWD<$W>, "s.mpv", O_WRONLY|O_CREAT|O_TRUNC, 0666) = 3<$W/s.mpv>
unlinkat(AT_FDCWD<$W>, "mine.txt", 0) = 0
renameat2(AT_FDCWD<$W>, "s.mpv.part", AT_FDCWD<$W>, "other.mpv", RENAME_NOREPLACE) = 0
mkdir("work.1", 0700) = 0
symlink("/etc/passwd", "$W/lnk") = 0
truncate("$W/t.txt", 0) = 0
ftruncate(3<$W/notes.txt>, 0) = 0
EOF
planted=$(judge planted "$W" "$W/s.mpv"; echo end)
expected="planted: calls outside its claims and the listed writers:
  openat $W/notes.txt
  openat $W/s.mpv
  unlinkat $W/mine.txt
  renameat2 $W/other.mpv
  mkdir $W/work.1
  symlink $W/lnk
  truncate $W/t.txt
  ftruncate $W/notes.txt
end"
if [ "$planted" != "$expected" ]; then
  echo "the judge did not name what was planted:"; echo "$planted"; exit 1
fi
failures=0

# nolw -batch: the clip's stream and sound, made new and then again over the earlier files.
for run in batch again; do
  traced $run "$w" "$bin/nolw" -batch s.avi >"$root/$run.out" 2>&1 ||
    { echo "nolw -batch ($run) failed:"; cat "$root/$run.out"; failures=$((failures + 1)); }
  judge $run "$w" "$w/s.mpv" "$w/s.wav"
done

# Waits up to a minute for FILE to hold TEXT.
shows() {
  for _ in $(seq 600); do grep -qF -- "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  return 1
}
# The first child of process PID (empty when it has none).
child_of() {
  local c=
  read -r c _ <"/proc/$1/task/$1/children" 2>/dev/null
  echo "$c"
}
# Ends the window started in the background: SIGTERM to nolw itself (the traced process below
# strace, below the subshell), then waits for it up to half a minute.
end_window() {
  local tracer nolw_pid
  tracer=$(child_of "$window")
  nolw_pid=$([ -n "$tracer" ] && child_of "$tracer")
  [ -n "$nolw_pid" ] && kill -TERM "$nolw_pid"
  for _ in $(seq 300); do kill -0 "$window" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$window" 2>/dev/null; then
    echo "nolw did not end at SIGTERM"; failures=$((failures + 1))
    for p in $nolw_pid $tracer $window; do kill -KILL "$p" 2>/dev/null; done
  fi
  wait "$window" 2>/dev/null
  window=
}

# A hand-over: a window runs (traced too), another nolw -batch hands it its clip.
traced window "$w" "$bin/nolw" >"$root/window.out" 2>&1 &
window=$!
for _ in $(seq 600); do [ -S "$root/run/NOL-Lumo.socket" ] && break; sleep 0.1; done
if [ -S "$root/run/NOL-Lumo.socket" ]; then
  traced sender "$w" "$bin/nolw" -batch h.avi >"$root/sender.out" 2>&1 ||
    { echo "the hand-over failed:"; cat "$root/sender.out"; failures=$((failures + 1)); }
  judge sender "$w" "$w/h.mpv" "$w/h.wav"
else
  echo "the window did not start:"; cat "$root/window.out"; failures=$((failures + 1))
fi
end_window
grep -qF -- "$w/h.mpv" "$root/window.out" ||
  { echo "the window did not encode the handed-over clip:"; cat "$root/window.out" "$root/sender.out"
    failures=$((failures + 1)); }
judge window "$w" "$w/h.mpv" "$w/h.wav"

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
judge watch "$w" "$root/watch/x.mpv" "$root/watch/x.wav"

# nolbench, then with the comparison.
for run in bench bench-again; do
  traced $run "$w" "$bin/nolbench" s.avi -o b.m2v --frames 6 --bitrate 400 >"$root/$run.out" 2>&1 ||
    { echo "nolbench ($run) failed:"; cat "$root/$run.out"; failures=$((failures + 1)); }
  judge $run "$w" "$w/b.m2v"
done
traced compare "$w" "$bin/nolbench" s.avi -o c.m2v --frames 6 --bitrate 400 --compare-ffmpeg \
  >"$root/compare.out" 2>&1 ||
  { echo "nolbench --compare-ffmpeg failed:"; cat "$root/compare.out"; failures=$((failures + 1)); }
judge compare "$w" "$w/c.m2v" "$w/c.ffmpeg.m2v"

# nolaenc and nolmux.
traced aenc "$w" "$bin/nolaenc" tone.wav -o a.mp2 >"$root/aenc.out" 2>&1 ||
  { echo "nolaenc failed:"; cat "$root/aenc.out"; failures=$((failures + 1)); }
judge aenc "$w" "$w/a.mp2"
traced mux "$w" "$bin/nolmux" ps b.m2v a.mp2 m.mpg >"$root/mux.out" 2>&1 ||
  { echo "nolmux failed:"; cat "$root/mux.out"; failures=$((failures + 1)); }
judge mux "$w" "$w/m.mpg"

# setup and uinst, silent, into a prefix of their own.
if [ -x "$bin/setup" ]; then
  traced setup "$w" "$bin/setup" -silent -accept-license -prefix="$root/prefix" -en \
    >"$root/setup.out" 2>&1 ||
    { echo "setup failed:"; cat "$root/setup.out"; failures=$((failures + 1)); }
  judge setup "$w"
  traced uinst "$w" "$root/prefix/uinst" >"$root/uinst.out" 2>&1 ||
    { echo "uinst failed:"; cat "$root/uinst.out"; failures=$((failures + 1)); }
  judge uinst "$w"
fi

if [ $failures -ne 0 ]; then
  echo "$failures doors went wrong"
  exit 1
fi
echo "behaviour guard: every door made, replaced and removed only its claims' names and its listed files"
