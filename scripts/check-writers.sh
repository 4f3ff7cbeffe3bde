#!/usr/bin/env bash
# Keeps the output claim (platform/include/platform/output_files.h) the only way the suite writes
# a file: every file a run writes is made new under a temporary name and written through the
# claim's own descriptor (OutputClaim::OpenForWriting), never opened by a name.
#
# Fails, naming the file and line, when code outside the claim writes, replaces or removes a file:
#   open/openat/creat (and their 64 forms) and open_by_handle_at, and the same system calls made
#   by their numbers, unless their flags are a written-out set of read-only flags (O_RDONLY,
#   O_CLOEXEC, O_NOFOLLOW... joined by "|": "O_RDONLY | flags" is no such set), openat2 (its
#   flags are in a structure), a system call made by its number (syscall(SYS_...)) that writes or
#   acts on a name, or whose number is held in a variable, io_uring (raw or through liburing: its
#   opens and writes are no calls the behaviour guard sees),
#   fopen/freopen unless their mode is a written-out read mode ("r", "rb"...), std::ofstream,
#   std::fstream and std::filebuf,
#   truncate, std::filesystem's resize_file, copy_file, copy, remove and remove_all, unlink,
#   rmdir and remove (a file's), link and symlink (and their *at forms), mkdir, mkdirat,
#   std::filesystem's create_directory and create_directories, QDir's mkdir and mkpath and the
#   platform layer's CreateDirectory (a folder made by its name), mknod and mkfifo, chmod,
#   fchmodat, lchmod, std::filesystem's permissions and Qt's setPermissions (a file's mode changed
#   by its name), a writable shared mmap,
#   the platform layer's CreateFile with GENERIC_WRITE or GENERIC_ALL, its OpenStreamDenyWrite
#   with a "w" or "a" mode, its CopyFile, MoveFileEx and DeleteFile (which act on a name),
#   mkstemp and its kin and QTemporaryFile, a rename onto a name (only the claim's commit may
#   replace a file), Qt's QFile opened for writing (QIODevice::, QFile:: or QFileDevice::
#   WriteOnly, ReadWrite, Append, Truncate, NewOnly), QSaveFile, QFile::rename/copy/remove/link
#   and a rename of a QFile or QDir, Qt's writers by a name (QImage::save and QPixmap::save,
#   QImageWriter, QSettings, QLockFile, QTextDocumentWriter, QPdfWriter, setOutputFileName),
#   and child programs (system, popen, exec*, posix_spawn, CreateChildProcess, QProcess), which
#   write what their command line says.
# Tests (tests/) and the build trees are outside its scope. The few writers that are not user
# outputs are listed in scripts/writers-allowed.txt, each with its reason; an entry names the file
# and the text of each statement it allows, so that any other writer in the same file is still
# caught.
# An entry that allows no statement of its file fails the check too.
# Usage: check-writers.sh [SOURCE_ROOT]
set -euo pipefail
list="$(cd "$(dirname "$0")" && pwd)/writers-allowed.txt"
cd "${1:-$(dirname "$0")/..}"

# The search, over the files named on its standard input.
program=$(cat <<'PERL'
# The entries of the list: "file:", "text:" and "why:" lines, entries apart by a blank line.
my @allowed;
{
  my ($file, @texts, $why);
  my $end = sub {
    die "writers-allowed.txt: an entry without its file or reason: text: $texts[0]\n"
      if @texts && !(defined $file && defined $why);
    push @allowed, [$file, $_] for @texts;
    ($file, @texts, $why) = (undef);
  };
  for (split /\n/, $ENV{ALLOWED}, -1) {
    next if /^#/;
    if (/^\s*$/) { $end->(); next; }
    if (/^file: (.+)$/) { $file = $1; }
    elsif (/^text: (.+)$/) { push @texts, $1; }
    elsif (/^why: (.+)$/) { $why = $1; }
    elsif (/^(?:name|call): /) { }
    else { die "writers-allowed.txt: not understood: $_\n"; }
  }
  $end->();
}
my %used;  # the entries that allowed a statement
# The claim's own files: the only ones an entry may allow whole ("*"), each its own writers.
my %claim_files = map { ("platform/src/$_.cpp" => 1) } qw(output_claim renames checked_removal);
sub allowed {
  my ($file, $statement) = @_;
  for my $a (@allowed) {
    next unless $a->[0] eq $file;
    if (($a->[1] eq "*" && $claim_files{$file})
        || index($statement, $a->[1]) >= 0) {
      $used{"$a->[0]\0$a->[1]"} = 1;
      return 1;
    }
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
# The commas between the arguments of the first call in `text`.
sub top_level_commas {
  my ($text) = @_;
  my ($depth, $commas) = (0, 0);
  for my $c (split //, $text) {
    if ($c eq "(") { $depth++; }
    elsif ($c eq ")") { last if --$depth == 0; }
    elsif ($c eq "," && $depth == 1) { $commas++; }
  }
  return $commas;
}
# The arguments of the first call in `text`, each as written (string literals kept whole).
sub call_args {
  my ($text) = @_;
  my ($depth, @args, $arg) = (0);
  while ($text =~ /\G("(?:\\.|[^"\\])*"|'(?:\\.|[^'\\])*'|.)/gs) {
    my $c = $1;
    if ($c eq "(") { $depth++; next if $depth == 1; }
    elsif ($c eq ")") { if (--$depth == 0) { push @args, $arg if defined $arg; last; } }
    elsif ($c eq "," && $depth == 1) { push @args, $arg // ""; $arg = ""; next; }
    $arg .= $c if $depth >= 1;
  }
  s/^\s+|\s+$//g for @args;
  return @args;
}
# Flags that open a file for reading only, written out: O_ names of a read (no write, create,
# truncate or append), joined by "|". A flag held in a variable, an expression or a missing
# argument is no such set.
sub read_only_flags {
  my ($flags) = @_;
  return defined $flags
    && $flags =~ /^O_\w+(?:\s*\|\s*O_\w+)*$/
    && !grep { !/^O_(?:RDONLY|CLOEXEC|NOFOLLOW|NONBLOCK|NDELAY|NOCTTY|DIRECTORY|PATH|NOATIME|LARGEFILE|DIRECT|ASYNC|SYNC|DSYNC|RSYNC)$/ }
           split /\s*\|\s*/, $flags;
}
# A mode of fopen written out that only reads ("r", "rb", "re"...).
sub read_mode {
  my ($mode) = @_;
  return defined $mode && $mode =~ /^"([^"]*)"$/ && $1 =~ /^r[^wa+]*$/;
}
my $bad = 0;
my @files;
while (my $file = <STDIN>) {
  chomp $file;
  push @files, $file;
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
    my $at = qr/(?<![\w.>])/;  # a call by name, not a member's
    while ($code =~ /$at(?:::)?(open|open64|openat|openat64|creat|creat64|open_by_handle_at)\s*\(/g) {
      my ($name, $call) = ($1, call_text(\@lines, $i, $-[0]));
      # The flags: open's second argument, openat's and open_by_handle_at's third.
      my @args = call_args($call);
      my $flags = $args[$name =~ /^open(?:64)?$/ ? 1 : 2];
      # A function of another kind that is named open (a member's, one argument or none).
      next if $name =~ /^open(?:64)?$/ && @args < 2;
      if ($name =~ /^creat/ || $call =~ /\bO_(WRONLY|RDWR|CREAT|TRUNC|APPEND|TMPFILE)\b/) {
        push @why, [$call, "$name with a write flag"];
      } elsif (!read_only_flags($flags)) {
        push @why, [$call, "$name with flags that are not a written-out read-only set"];
      }
    }
    push @why, [$line, "openat2 (its flags are in a structure)"] if $code =~ /\b(?:SYS_|__NR_)?openat2\b/;
    # A system call by its number: those that write or act on a name as their C functions are
    # judged above, and a number held in a variable.
    while ($code =~ /$at(?:::)?syscall\s*\(\s*(?:(?:SYS_|__NR_)(\w+))?/g) {
      my ($name, $call) = ($1, call_text(\@lines, $i, $-[0]));
      if (!defined $name) {
        push @why, [$call, "a system call whose number is held in a variable"];
      } elsif ($name =~ /^(open|openat|open_by_handle_at)$/) {
        push @why, [$call, "syscall($name) with flags that are not a written-out read-only set"]
          unless read_only_flags((call_args($call))[$name eq "open" ? 2 : 3]);
      } elsif ($name =~ /^(creat|truncate|rename|renameat|renameat2|link|linkat|symlink|symlinkat|unlink|unlinkat|rmdir|mkdir|mkdirat|mknod|mknodat|chmod|fchmodat|fchmodat2|execve|execveat|name_to_handle_at)$/) {
        push @why, [$call, "syscall($name) (writes or acts on a name)"];
      } elsif ($name =~ /^io_uring_(setup|enter|register)$/) {
        push @why, [$call, "syscall($name) (its opens and writes are not seen as calls)"];
      }
    }
    while ($code =~ /\b(?:std::)?(fopen|fopen64|freopen)\s*\(/g) {
      my ($name, $call) = ($1, call_text(\@lines, $i, $-[0]));
      my $mode = (call_args($call))[1];
      if (defined $mode && $mode =~ /^"[^"]*[wa+][^"]*"$/) {
        push @why, [$call, "$name for writing"];
      } elsif (!read_mode($mode)) {
        push @why, [$call, "$name with a mode that is not a written-out read mode"];
      }
    }
    push @why, [$line, "a C++ output file stream"]
      if $code !~ /^\s*#\s*include/ && $code =~ /\b(?:std::)?(?:basic_)?(?:w?ofstream|w?fstream|w?filebuf)\b/;
    push @why, [$line, "truncate (cuts a file by its name)"]
      if $code =~ /$at(?:::)?truncate(?:64)?\s*\(/;
    while ($code =~ /$at((?:std::)?(?:filesystem|fs)::)?(resize_file|copy_file|copy_symlink|remove_all|create_symlink|create_hard_link|create_directory_symlink|copy|remove|rename)\s*\(/g) {
      my ($ns, $name) = ($1 // "", $2);
      # copy, remove and rename are the file system's only when it is named; remove with one
      # argument is the C library's (the algorithm takes three).
      next if $ns eq "" && $name =~ /^(copy|rename)$/;
      if ($name eq "remove" && $ns eq "") {
        next if top_level_commas(call_text(\@lines, $i, $-[0])) > 0;
      }
      push @why, [$line, "std::filesystem::$name (acts on a file by its name)"] if $ns ne "" || $name ne "remove";
      push @why, [$line, "remove (removes a file by its name)"] if $ns eq "" && $name eq "remove";
    }
    push @why, [$line, "std::remove (removes a file by its name)"]
      if $code =~ /(?<![\w.>:])(?:::|std::)remove\s*\(/ && top_level_commas(call_text(\@lines, $i, $-[0])) == 0;
    push @why, [$line, "$1 (removes a name)"]
      if $code =~ /$at(?:::)?(unlink|unlinkat|rmdir)\s*\(/;
    push @why, [$line, "$1 (makes a name)"]
      if $code =~ /$at(?:::)?(link|linkat|symlink|symlinkat|mknod|mknodat|mkfifo|mkfifoat)\s*\(/;
    push @why, [$line, "$1 (makes a folder by its name)"]
      if $code =~ /$at(?:::)?(mkdir|mkdirat)\s*\(/
        || $code =~ /$at((?:std::)?(?:filesystem|fs)::create_director(?:y|ies))\s*\(/
        || $code =~ /\b(QDir(?:\(\w*\))?(?:::|\.)mk(?:dir|path))\s*\(/
        || $code =~ /[.>]\s*(mkdir|mkpath)\s*\(/
        || ($code =~ /(?<![\w:])(?:::)?(CreateDirectory)[AW]?\s*\(/ && $file !~ m{^platform/});
    push @why, [$line, "$1 (changes a file's mode by its name)"]
      if $code =~ /$at(?:::)?(chmod|fchmodat|lchmod)\s*\(/
        || $code =~ /$at((?:std::)?(?:filesystem|fs)::permissions)\s*\(/
        || $code =~ /\b(setPermissions)\s*\(/;
    while ($code =~ /$at(?:::)?mmap(?:64)?\s*\(/g) {
      my $call = call_text(\@lines, $i, $-[0]);
      push @why, [$call, "a writable shared mapping of a file"]
        if ($call =~ /\bPROT_WRITE\b/ && $call !~ /\bMAP_PRIVATE\b/) || $call !~ /\bPROT_/;
    }
    while ($code =~ /\bCreateFile[AW]?\s*\(/g) {
      my $call = call_text(\@lines, $i, $-[0]);
      # Anything but a plain GENERIC_READ (a write access, or one held in a variable).
      push @why, [$call, "CreateFile for writing"]
        if $call =~ /\bGENERIC_(WRITE|ALL)\b/ || ((call_args($call))[1] // "") ne "GENERIC_READ";
    }
    while ($code =~ /\bOpenStreamDenyWrite\s*\(/g) {
      my $call = call_text(\@lines, $i, $-[0]);
      push @why, [$call, "OpenStreamDenyWrite for writing"] unless read_mode((call_args($call))[1]);
    }
    push @why, [$line, "CopyFile, MoveFileEx, DeleteFile or RemoveDirectory (acts on a file by its name)"]
      if $code =~ /(?<![\w:])(?:::)?(CopyFile|MoveFileEx|DeleteFile|RemoveDirectory)[AW]?\s*\(/ && $file !~ m{^platform/};
    push @why, [$line, "a temporary file made outside the claim"]
      if $code =~ /$at(?:::)?mk(?:o?s)?temps?\s*\(/ || $code =~ /\bQTemporaryFile\b/;
    push @why, [$line, "a folder made new outside the claim (what goes into it and out of it)"]
      if $code =~ /$at(?:::)?mkdtemp\s*\(/;
    push @why, [$line, "a rename onto a name (the claim's commit replaces only the checked file)"]
      if $code =~ /$at(?:::|std::)?rename(?:at2?)?\s*\(/;
    push @why, [$line, "a Qt file opened for writing"]
      if $code =~ /\bQ(?:IODevice|IODeviceBase|FileDevice|File)::(?:WriteOnly|ReadWrite|Append|Truncate|NewOnly)\b|\bQSaveFile\b/;
    push @why, [$line, "a Qt writer that writes a file by its name (QImageWriter, QSettings, QLockFile, QTextDocumentWriter, QPdfWriter, a printer's output file)"]
      if $code =~ /\b(?:QImageWriter|QSettings|QLockFile|QTextDocumentWriter|QPdfWriter)\b|\bsetOutputFileName\s*\(/;
    push @why, [$line, "an image saved by its name (QImage::save, QPixmap::save)"]
      if $code =~ /(?:[.>]|\bQ(?:Image|Pixmap|Picture|Icon)::)\s*save\s*\(/;
    push @why, [$line, "io_uring (its opens and writes are not seen as calls)"]
      if $code =~ /$at(?:::)?io_uring_\w+\s*\(/;
    push @why, [$line, "a Qt file renamed, copied, linked or removed by its name"]
      if $code =~ /\bQ(?:File|Dir)::(rename|copy|remove|link|moveToTrash|resize|rmdir|rmpath|removeRecursively)\s*\(/
        || $code =~ /[.>]\s*(rename|removeRecursively|moveToTrash)\s*\(/;
    push @why, [$line, "a child program (it writes what its command line says)"]
      if $code =~ /$at(?:::|std::)?(system|popen|execv|execvp|execvpe|execve|execl|execlp|execle|fexecve|posix_spawnp?|CreateChildProcess)\s*\(/
        || $code =~ /\bQProcess\b/;
    for my $w (@why) {
      my ($statement, $what) = @$w;
      next if allowed($file, $statement) || allowed($file, $line);
      (my $shown = $line) =~ s/^\s+//;
      print "$file:" . ($i + 1) . ": $what outside the output claim: $shown\n";
      $bad = 1;
    }
  }
}
# An entry that allows nothing is no longer true: it goes, or says what the code does now
# (unless the tree checked is a few planted files: WRITERS_STALE=0).
exit $bad if ($ENV{WRITERS_STALE} // "1") eq "0";
my %seen;
$seen{$_} = 1 for @files;
for my $a (@allowed) {
  next if !$seen{$a->[0]} || $used{"$a->[0]\0$a->[1]"};
  print "$a->[0]: the entry \"$a->[1]\" of writers-allowed.txt allows no writer there\n";
  $bad = 1;
}
exit $bad;
PERL
)

found=$(
  find . \( -path ./build -o -path './build-*' -o -path ./.git -o -path ./tests \) -prune -o \
       -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.cc' -o -name '*.c' -o -name '*.hpp' \) \
       -print | sed 's|^\./||' | sort |
    ALLOWED="$(cat "$list")" perl -e "$program" || true
)
if [ -n "$found" ]; then
  echo "Files opened for writing outside the output claim (write through" >&2
  echo "OutputClaim::OpenForWriting, or list a writer that is not a user output, with its reason," >&2
  echo "in scripts/writers-allowed.txt):" >&2
  printf '%s\n' "$found" | sed 's/^/  /' >&2
  exit 1
fi
echo "check-writers: every file is written through the output claim or is listed"
