// Platform layer: the files a run writes never destroy a user's data.
//
// Readers mark the files they hold open as inputs of the process (InputFiles; CreateFile marks
// every regular file it opens for reading only, the movie readers mark theirs). A run claims
// each file it will write (OutputClaim) before anything is opened for writing:
//   - an output that is one of the process's inputs, or another output of the same run, is
//     refused; files are compared by device and inode, never by name;
//   - the claim holds an exclusive advisory lock (flock) until the run ends, so that a second run,
//     in this or another process, is refused instead of writing into the same file;
//   - a stream (kStream) is written under a temporary name in the output's folder
//     ("NAME.part") and renamed into place by Commit once the run has succeeded; a failed run
//     (Abandon) leaves what it wrote under the temporary name (an empty one goes: a full disk
//     took none of it) and an earlier file of the output's name untouched;
//   - the temporary file is always made new (never opened through a link or over a file that
//     is already there): when "NAME.part" is taken by a file the run did not make, the next
//     free name of "NAME.1.part" ... is used and that file is left as it was;
//   - the outputs of one run take their names together (CommitOutputs): when one cannot, those
//     already renamed go back and every earlier file is left as it was;
//   - at the end an output replaces only the very file that stood at its name when it was
//     claimed (same device and inode, with the same size and modification and change times),
//     or takes its name while nothing stands there; a file that came to the name during the run,
//     or the earlier file written in place since, is left as it was, the new file stays under its
//     temporary name and the run fails, naming both;
//   - where the file system cannot exchange two files (FAT, exFAT), the earlier file keeps a
//     second name ("NAME.earlier.1.part" ...) until every output has its name, so that a later
//     failure can put it back; with no second name free, nothing is replaced;
//   - a working file that the run reads back and may change (kWorking: the video information
//     and pulldown files) goes the same way; its temporary file starts as a copy of the earlier
//     file, and one the run did not finish (Abandon) is removed, since no later run can use it;
//   - a device or other special file (/dev/null, /dev/full, a terminal, a pipe) is written
//     directly: no lock, no temporary name. What a path is comes from the file itself, never
//     from the folder it lies in (/dev/shm holds ordinary files). A block device (a disk, a
//     partition, a loop device) is refused: it holds a file system, never a stream;
//   - a file of the protected list (ProtectedFiles: the registry hives, the log, ...) is refused,
//     and so is a symbolic link that leads nowhere (writing through it would make a file where
//     the link points);
//   - each act of the commit is checked through the claim's own descriptor once it is done (the
//     name holds the run's file, the earlier file is where the commit put it); otherwise both
//     go back and the run fails, saying where each file is. Nothing is removed by a name that
//     may have changed since it was checked: a file that goes is moved into a folder made new
//     beside it ("NAME.remove.XXXXXX", or ".nol-remove.XXXXXX" where that name would be too
//     long), checked there by its identity and removed there, its descriptor closed first (an
//     open file removed on FUSE stays as a hidden file and keeps its folder). A file that
//     cannot be removed is said, with where it stays;
//   - where the file system has no rename that never replaces and no links (FAT, exFAT), the
//     name is looked at just before the rename and its folder watched meanwhile: a file that
//     came to the name in that instant is replaced (nothing can prevent it there), and the run
//     fails saying so.
// A writer that is handed a path finds the run's claim with FindOutputClaim and writes to its
// write_path(); a writer used without a run takes a claim of its own.
#pragma once

#include "platform/file_identity.h"
#include "platform/output_claim.h"
#include "platform/placed_outputs.h"
#include "platform/protected_files.h"
