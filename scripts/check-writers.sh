#!/usr/bin/env bash
# Keeps the output claim (platform/include/platform/output_files.h) the only way the suite writes
# a file: every file a run writes is made new under a temporary name and written through the
# claim's own descriptor (OutputClaim::OpenForWriting), never opened by a name.
#
# Fails, naming the file and line, when code outside the claim opens a file for writing:
#   open/openat/creat with a write flag (O_WRONLY, O_RDWR, O_CREAT, O_TRUNC, O_APPEND),
#   fopen/freopen with a "w", "a" or "+" mode, std::ofstream and std::fstream,
#   the platform layer's CreateFile with GENERIC_WRITE or GENERIC_ALL, its OpenStreamDenyWrite
#   with a "w" or "a" mode, its CopyFile and MoveFileEx (which write the target by its name),
#   mkstemp and its kin, a rename onto a name (only the claim's commit may replace a file),
#   and Qt's QFile opened for writing, and QSaveFile.
# Tests (tests/) and the build trees are outside its scope. The few writers that are not user
# outputs are listed below, each with its reason; an entry names the file and a text of the
# statement it allows, so that any other writer in the same file is still caught.
# Usage: check-writers.sh [SOURCE_ROOT]
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

# file | text of the allowed statement | why it may write outside the claim
allowed=$(cat <<'EOF'
platform/src/output_files.cpp|O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW|the claim itself: its temporary file is always made new (O_EXCL, O_NOFOLLOW)
platform/src/output_files.cpp|O_WRONLY | O_CREAT | O_TRUNC|the claim itself: a device or other special file (/dev/null, a pipe) is written as it is
platform/src/registry_store.cpp|tmp.c_str(), O_WRONLY|the registry store: a hive is saved under the store's own lock (write, fsync, rename); not a user output
platform/src/registry_store.h|O_RDWR | O_CREAT|the registry store's lock file; nothing is written into it
gui/model/SingleInstance.cpp|LockPath()|the instance lock of the window program; nothing is written into it
platform/src/kernel_files.cpp|HANDLE CreateFile(|the layer's CreateFile itself; its callers are checked here
platform/src/kernel_files.cpp|return CreateFile(utf8path, access|the layer's CreateFile itself (its Win32 form)
platform/include/platform/kernel.h|HANDLE CreateFile(|the layer's CreateFile itself (its declarations)
platform/src/kernel_files.cpp|dst.c_str(), O_WRONLY|the layer's CopyFile itself; its callers are checked here
platform/src/kernel_files.cpp|O_RDWR | O_CREAT | O_TRUNC|the layer's MappedFile::Create itself (used by tests only)
server/front/NolTrace.cpp|fopen(path.c_str(), "a")|the log: appended to, never replaced; named by the user as a log
app/core/NolTrace2.cpp|OpenStreamDenyWrite(path.c_str(), "a")|the log: appended to under a lock, never replaced
setup/src/Install.cpp|O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW|the installer places the suite's own files: made new (O_EXCL, O_NOFOLLOW) and renamed into the installation folder
setup/src/Install.cpp|CopyFile(|the installer's own copy of the suite's files (made new with O_EXCL and O_NOFOLLOW, then renamed)
platform/src/registry_store.cpp|::rename(tmp.c_str(), path.c_str())|the registry store: a hive takes its name under the store's own lock
platform/src/kernel_files.cpp|::rename(src.c_str(), dst.c_str())|the layer's MoveFileEx itself; its callers are checked here
setup/src/Install.cpp|::rename(tmp.c_str(), path.c_str())|the installer places the suite's own files (see above)
setup/src/CommandLine.cpp|mkostemp(tmp.data(), O_CLOEXEC)|the installer's detached cabinet: made new, and never put over a file that is there
setup/src/CommandLine.cpp|RENAME_NOREPLACE|the installer's detached cabinet takes its name only where none is (RENAME_NOREPLACE)
setup/src/Install.cpp|::renameat(st.dir, st.tmp.c_str(), st.dir, st.base.c_str())|the installer places the suite's own files (see above)
setup/tools/nolcab.cpp|std::rename(tmp.c_str(), out.c_str())|a build tool: the installer's cabinet in the build tree
setup/tools/nolcab.cpp|fopen(tmp.c_str(), "wb")|a build tool: makes the installer's cabinet in the build tree
tools/nolbench/ffmpeg_compare.cpp|std::ofstream file(path|the comparison's scratch frames in nolbench's own temporary folder (mkdtemp), removed at the end
tools/video_harness/ve_harness.cpp|std::ofstream f(|a developer harness: scratch files in the temporary folder for ffmpeg's decode
tools/video_rd/ve_rd_curve.cpp|std::ofstream(path|a developer tool: the scratch stream in the work folder it is given
bench/server_video_kernels/ve_core_profile.cpp|std::ofstream(out|a benchmark program, not installed: its profile stream
bench/server_video_encode/ve_encode_bench.cpp|std::ofstream(path|a benchmark program, not installed: its scratch stream
platform/ui/qt/testing/test_main.cpp|QIODevice::WriteOnly|test support of the Qt views: the screen file of a test run
EOF
)

# The search, over the files named on its standard input.
program=$(cat <<'PERL'
my @allowed;
for (split /\n/, $ENV{ALLOWED}) {
  my ($file, $text, $why) = split /\|/, $_, 3;
  push @allowed, [$file, $text];
}
sub allowed {
  my ($file, $statement) = @_;
  for my $a (@allowed) {
    return 1 if $a->[0] eq $file && index($statement, $a->[1]) >= 0;
  }
  return 0;
}
# The text of a call from its name to its closing parenthesis (a few lines at most).
sub call_text {
  my ($lines, $i, $at) = @_;
  my $text = substr($lines->[$i], $at);
  my $j = $i;
  while ((() = $text =~ /\(/g) > (() = $text =~ /\)/g) && $j < $i + 6 && $j + 1 < @$lines) {
    $text .= " " . $lines->[++$j];
  }
  $text =~ s/\s+/ /g;
  return $text;
}
my $bad = 0;
while (my $file = <STDIN>) {
  chomp $file;
  open(my $fh, "<", $file) or next;
  my @lines = <$fh>;
  close $fh;
  chomp @lines;
  for my $i (0 .. $#lines) {
    my $line = $lines[$i];
    next if $line =~ m{^\s*//};
    # String literals keep their length but lose their text (a message naming a call is no
    # call), then a comment at the end goes.
    (my $code = $line) =~ s/"((?:\\.|[^"\\])*)"/'"' . ('_' x length($1)) . '"'/ge;
    $code =~ s{//.*$}{};
    my @why;
    while ($code =~ /(?<![\w.>])(?:::)?(open|open64|openat|creat)\s*\(/g) {
      my $call = call_text(\@lines, $i, $-[0]);
      push @why, [$call, "$1 with a write flag"]
        if $1 eq "creat" || $call =~ /\bO_(WRONLY|RDWR|CREAT|TRUNC|APPEND)\b/;
    }
    while ($code =~ /\b(?:std::)?(fopen|fopen64|freopen)\s*\(/g) {
      my $call = call_text(\@lines, $i, $-[0]);
      push @why, [$call, "$1 for writing"] if $call =~ /"[rwa]?b?[wa+][^"]*"/;
    }
    push @why, [$line, "a C++ output file stream"]
      if $code !~ /^\s*#\s*include/ && $code =~ /\b(?:std::)?(?:basic_)?(?:w?ofstream|w?fstream)\b/;
    while ($code =~ /\bCreateFile[AW]?\s*\(/g) {
      my $call = call_text(\@lines, $i, $-[0]);
      # Anything but a plain GENERIC_READ (a write access, or one held in a variable).
      push @why, [$call, "CreateFile for writing"]
        if $call =~ /\bGENERIC_(WRITE|ALL)\b/ || $call !~ /\bGENERIC_READ\b/;
    }
    while ($code =~ /\bOpenStreamDenyWrite\s*\(/g) {
      my $call = call_text(\@lines, $i, $-[0]);
      push @why, [$call, "OpenStreamDenyWrite for writing"] if $call =~ /"[wa][^"]*"/;
    }
    push @why, [$line, "CopyFile or MoveFileEx (writes the target by its name)"]
      if $code =~ /(?<![\w:])(?:::)?(CopyFile|MoveFileEx)\s*\(/ && $file !~ m{^platform/};
    push @why, [$line, "a temporary file made outside the claim"]
    if $code =~ /(?<![\w.>])(?:::)?mk(?:o?s)?temps?\s*\(/;
  push @why, [$line, "a rename onto a name (the claim's commit replaces only the checked file)"]
    if $code =~ /(?<![\w.>])(?:::|std::)?rename(?:at2?)?\s*\(/ && $file ne "platform/src/output_files.cpp";
  push @why, [$line, "a Qt file opened for writing"]
      if $code =~ /QIODevice::(WriteOnly|ReadWrite|Append)\b|\bQSaveFile\b/;
    for my $w (@why) {
      my ($statement, $what) = @$w;
      next if allowed($file, $statement) || allowed($file, $line);
      (my $shown = $line) =~ s/^\s+//;
      print "$file:" . ($i + 1) . ": $what outside the output claim: $shown\n";
      $bad = 1;
    }
  }
}
exit $bad;
PERL
)

found=$(
  find . \( -path ./build -o -path './build-*' -o -path ./.git -o -path ./tests \) -prune -o \
       -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.cc' -o -name '*.c' -o -name '*.hpp' \) \
       -print | sed 's|^\./||' | sort |
    ALLOWED="$allowed" perl -e "$program" || true
)
if [ -n "$found" ]; then
  echo "Files opened for writing outside the output claim (write through" >&2
  echo "OutputClaim::OpenForWriting, or list a writer that is not a user output, with its reason," >&2
  echo "in scripts/check-writers.sh):" >&2
  printf '%s\n' "$found" | sed 's/^/  /' >&2
  exit 1
fi
echo "check-writers: every file is written through the output claim or is listed"
