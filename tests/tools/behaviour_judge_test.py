#!/usr/bin/env python3
"""The behaviour guard's judge (behaviour_judge.py) on a planted trace of a door whose output is
W/s.mpv, in a real folder W where lnk leads to real/sub: the claim's own calls, its removal
folder, the comparison's folder, a listed writer and the log's appending pass, each by a name
that reaches them through a link, "..", a chdir or a child process; every other call is named,
with its name as the system resolves it (io_uring and a file cloned into or given blocks among
them). A trace judged from a change of folder on names only what comes after it.

Usage: behaviour_judge_test.py JUDGE LIST
"""
import os
import subprocess
import sys
import tempfile


def main():
    judge, list_file = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as root:
        w = os.path.realpath(root)
        os.makedirs(f"{w}/real/sub")
        os.makedirs(f"{w}/reg")
        os.symlink("real/sub", f"{w}/lnk")
        # Each row: a line of the trace (process 100 starts in W), and what the judge says of it
        # (None: it passes).
        rows = [
            # The claim: its temporary names, its removal folder, the output's name by a rename.
            (f'100 openat(AT_FDCWD<{w}>, "s.mpv.part", O_RDWR|O_CREAT|O_EXCL|O_NOFOLLOW, 0666)'
             f' = 3<{w}/s.mpv.part>', None),
            (f"100 fchmod(3<{w}/s.mpv.part>, 0644) = 0", None),
            (f"100 ftruncate(3<{w}/s.mpv.part>, 0) = 0", None),
            (f'100 mkdir("{w}/s.mpv.part.remove.Ab12Cd", 0700) = 0', None),
            (f'100 renameat2(AT_FDCWD<{w}>, "s.mpv.part", AT_FDCWD<{w}>,'
             f' "s.mpv.part.remove.Ab12Cd/s.mpv.part", RENAME_NOREPLACE) = 0', None),
            (f'100 unlink("{w}/s.mpv.part.remove.Ab12Cd/s.mpv.part") = 0', None),
            (f'100 rmdir("{w}/s.mpv.part.remove.Ab12Cd") = 0', None),
            (f'100 renameat2(AT_FDCWD<{w}>, "s.mpv.1.part", AT_FDCWD<{w}>, "s.mpv",'
             f" RENAME_EXCHANGE) = 0", None),
            (f'100 rename("s.mpv", "s.mpv.earlier.1.part") = 0', None),
            # The removal folder where its long name would not fit: the claim's by what it holds.
            (f'100 mkdir("{w}/.nol-remove.Mm7Nn8", 0700) = 0', None),
            (f'100 renameat2(AT_FDCWD<{w}>, "s.mpv.earlier.2.part", AT_FDCWD<{w}>,'
             f' ".nol-remove.Mm7Nn8/s.mpv.earlier.2.part", RENAME_NOREPLACE) = 0', None),
            (f'100 unlink("{w}/.nol-remove.Mm7Nn8/s.mpv.earlier.2.part") = 0', None),
            (f'100 rename("notes.txt", ".nol-remove.Mm7Nn8/notes.txt") = 0',
             f"rename {w}/notes.txt"),
            (None, f"rename {w}/.nol-remove.Mm7Nn8/notes.txt"),
            (f'100 rmdir("{w}/.nol-remove.Mm7Nn8") = 0', None),
            (f'100 unlink("{w}/.nol-remove.Pp0Qq1/s.mpv.part") = 0',
             f"unlink {w}/.nol-remove.Pp0Qq1/s.mpv.part"),
            # A listed writer, the log appended to, the comparison's folder.
            (f'100 openat(AT_FDCWD<{w}>, "reg/HKCU.reg.tmp.7", O_WRONLY|O_CREAT|O_EXCL, 0644)'
             f" = 4<{w}/reg/HKCU.reg.tmp.7>", None),
            (f'100 openat(AT_FDCWD<{w}>, "run.log", O_WRONLY|O_CREAT|O_APPEND, 0666)'
             f" = 4<{w}/run.log>", None),
            (f'100 mkdir("s.compare.Zz9Yy8", 0700) = 0', None),
            (f'100 openat(5<{w}/s.compare.Zz9Yy8>, "ffmpeg.m2v", O_WRONLY|O_CREAT|O_EXCL, 0600)'
             f" = 6<{w}/s.compare.Zz9Yy8/ffmpeg.m2v>", None),
            (f'100 unlinkat(5<{w}/s.compare.Zz9Yy8>, "ffmpeg.m2v", 0) = 0', None),
            # Names that reach the claim's through a link and "..": lnk/.. is real, not W.
            (f'100 unlink("lnk/../../s.mpv.part") = 0', None),
            (f'100 unlinkat(AT_FDCWD<{w}>, "lnk/../s.mpv.part", 0) = 0',
             f"unlinkat {w}/real/s.mpv.part"),
            # Reading is no writing.
            (f'100 openat(AT_FDCWD<{w}>, "notes.txt", O_RDONLY|O_CLOEXEC) = 3<{w}/notes.txt>',
             None),
            # Writers outside the claim.
            (f'100 openat(AT_FDCWD<{w}>, "link.txt", O_WRONLY|O_TRUNC) = 3<{w}/notes.txt>',
             f"openat {w}/notes.txt"),
            (f'100 openat(AT_FDCWD<{w}>, "s.mpv", O_WRONLY|O_CREAT|O_TRUNC, 0666)'
             f" = 3<{w}/s.mpv>", f"openat {w}/s.mpv"),
            (f'100 unlinkat(AT_FDCWD<{w}>, "mine.txt", 0) = 0', f"unlinkat {w}/mine.txt"),
            (f'100 renameat2(AT_FDCWD<{w}>, "s.mpv.part", AT_FDCWD<{w}>, "other.mpv",'
             f" RENAME_NOREPLACE) = 0", f"renameat2 {w}/other.mpv"),
            (f'100 symlink("/etc/passwd", "{w}/lnk2") = 0', f"symlink {w}/lnk2"),
            (f'100 symlink("/etc/passwd", "{w}/s.mpv") = 0', f"symlink {w}/s.mpv"),
            (f'100 mkdir("{w}/s.mpv.1.part", 0700) = 0', f"mkdir {w}/s.mpv.1.part"),
            (f'100 truncate("{w}/t.txt", 0) = 0', f"truncate {w}/t.txt"),
            (f"100 ftruncate(3<{w}/notes.txt>, 0) = 0", f"ftruncate {w}/notes.txt"),
            (f'100 creat("notes.txt", 0644) = 3<{w}/notes.txt>', f"creat {w}/notes.txt"),
            # A rewrite through a handle, and modes changed.
            ("100 open_by_handle_at(3<" + w + ">, {handle_bytes=8, handle_type=1,"
             " f_handle=0x0102030405060708}, O_WRONLY|O_TRUNC) = 4<" + w + "/notes.txt>",
             f"open_by_handle_at {w}/notes.txt"),
            (f'100 name_to_handle_at(AT_FDCWD<{w}>, "lnk/../b.log", {{handle_bytes=128 => 8,'
             ' handle_type=1, f_handle="\\xc5\\x2a\\xa7\\x00"}, [27], 0) = 0', None),
            ("100 open_by_handle_at(3<" + w + ">, {handle_bytes=8, handle_type=1,"
             ' f_handle="\\xc5\\x2a\\xa7\\x00"}, O_WRONLY|O_TRUNC) = 4',
             f"open_by_handle_at {w}/real/b.log"),
            ("100 open_by_handle_at(3<" + w + ">, {handle_bytes=8, handle_type=1,"
             ' f_handle="\\x01\\x02"}, O_RDWR) = 4', "unreadable"),
            ("100 open_by_handle_at(3<" + w + ">, {handle_bytes=8, handle_type=1,"
             ' f_handle="\\x01\\x02"}, O_RDONLY) = 4', None),
            (f'100 fchmodat(AT_FDCWD<{w}>, "notes.txt", 0777) = 0', f"fchmodat {w}/notes.txt"),
            (f'100 chmod("{w}/s.mpv", 0600) = 0', f"chmod {w}/s.mpv"),
            # Blocks given, extents cloned into a file, and calls whose opens and writes no trace
            # shows (io_uring; fchmodat2 as an older strace prints it).
            (f"100 fallocate(3<{w}/notes.txt>, 0, 0, 4096) = 0", f"fallocate {w}/notes.txt"),
            (f"100 fallocate(3<{w}/s.mpv.part>, 0, 0, 4096) = 0", None),
            (f"100 ioctl(4<{w}/notes.txt>, BTRFS_IOC_CLONE or FICLONE, 3<{w}/s.mpv.part>) = 0",
             f"ioctl {w}/notes.txt"),
            (f"100 ioctl(4<{w}/b.log>, BTRFS_IOC_CLONE_RANGE or FICLONERANGE, {{src_fd=3<{w}/x>,"
             " src_offset=0, src_length=0, dest_offset=0}) = 0", f"ioctl {w}/b.log"),
            (f"100 ioctl(4<{w}/s.mpv.part>, BTRFS_IOC_CLONE or FICLONE, 3<{w}/notes.txt>) = 0",
             None),
            (f"100 ioctl(1</dev/pts/0>, TCGETS, {{c_iflag=ICRNL}}) = 0", None),
            (f'100 fchmodat2(AT_FDCWD<{w}>, "notes.txt", 0600, 0) = 0', f"fchmodat2 {w}/notes.txt"),
            ("100 syscall_0x1c4(0xffffff9c, 0x55c7d36e0004, 0x180, 0, 0x7f1b, 0) = 0",
             "fchmodat2 (printed as syscall_0x1c4: its name is not shown)"),
            ("100 io_uring_setup(4, {flags=0, sq_thread_cpu=0, sq_thread_idle=0, sq_entries=4,"
             " cq_entries=8}) = 5<anon_inode:[io_uring]>",
             "io_uring_setup (the ring's opens and writes are not traced)"),
            ("100 io_uring_enter(5<anon_inode:[io_uring]>, 1, 0, 0, NULL, 0) = 1",
             "io_uring_enter (the ring's opens and writes are not traced)"),
            # The log is appended to, never cut or removed.
            (f'100 openat(AT_FDCWD<{w}>, "run.log", O_WRONLY|O_TRUNC) = 4<{w}/run.log>',
             f"openat {w}/run.log"),
            (f'100 unlink("run.log") = 0', f"unlink {w}/run.log"),
            # A work folder at a fixed name beside the output, and what it holds.
            (f'100 mkdir("s.mpv.work", 0700) = 0', f"mkdir {w}/s.mpv.work"),
            (f'100 openat(AT_FDCWD<{w}>, "s.mpv.work/pass.log", O_WRONLY|O_CREAT, 0666)'
             f" = 4<{w}/s.mpv.work/pass.log>", f"openat {w}/s.mpv.work/pass.log"),
            # Folders of the claim's and the comparison's shapes that are not theirs: another
            # output's name, one the door did not make, one holding another file, a deeper name.
            (f'100 mkdir("s.part.remove.Qq1Ww2", 0700) = 0', f"mkdir {w}/s.part.remove.Qq1Ww2"),
            (f'100 unlink("s.mpv.part.remove.Tt5Yy6/s.mpv.part") = 0',
             f"unlink {w}/s.mpv.part.remove.Tt5Yy6/s.mpv.part"),
            (f'100 mkdir("s.mpv.part.remove.Ee3Rr4", 0700) = 0', None),
            (f'100 rename("b.log", "s.mpv.part.remove.Ee3Rr4/b.log") = 0', f"rename {w}/b.log"),
            (None, f"rename {w}/s.mpv.part.remove.Ee3Rr4/b.log"),
            (f'100 mkdir("s.compare.Zz9Yy8/sub", 0700) = 0', f"mkdir {w}/s.compare.Zz9Yy8/sub"),
            # Another process: its folder is its parent's at its start; then its own chdir.
            ("100 clone(child_stack=NULL, flags=CLONE_CHILD_CLEARTID|CLONE_CHILD_SETTID|SIGCHLD,"
             " child_tidptr=0x7f) = 101", None),
            ('101 unlink("s.mpv.part") = 0', None),
            ('101 chdir("real") = 0', None),
            ('101 unlink("../s.mpv.part") = 0', None),
            ('101 mkdir("x", 0700) = 0', f"mkdir {w}/real/x"),
            # The first process's folder did not change with its child's.
            ('100 unlink("s.mpv.1.part") = 0', None),
            # A thread shares its process's folder: its chdir moves both.
            ("100 clone3({flags=CLONE_VM|CLONE_FS|CLONE_FILES|CLONE_SIGHAND|CLONE_THREAD,"
             " exit_signal=0, stack=0x7f, stack_size=0x7fff00}, 88) = 102", None),
            ('102 chdir("lnk") = 0', None),
            ('100 unlink("s.mpv.part") = 0', f"unlink {w}/real/sub/s.mpv.part"),
            ('100 rmdir("..") = 0', f"rmdir {w}/real"),
            # A call strace printed in two parts.
            (f'102 openat(AT_FDCWD<{w}/real/sub>, "../../mine.txt", O_WRONLY|O_CREAT'
             " <unfinished ...>",
             None),
            ("100 --- SIGCHLD {si_signo=SIGCHLD} ---", None),
            (f"102 <... openat resumed>, 0666) = 7<{w}/mine.txt>", f"openat {w}/mine.txt"),
        ]
        trace = os.path.join(w, "trace")
        with open(trace, "w") as f:
            f.writelines(line + "\n" for line, _ in rows if line is not None)
        with open(f"{w}/notes.txt", "w") as f:
            f.write("notes\n")
        run = subprocess.run(
            [sys.executable, judge, "--list", list_file, f"--place=REGISTRY={w}/reg",
             f"--cwd={w}", f"--output={w}/lnk/../../s.mpv", "--log=run.log", trace],
            capture_output=True, text=True)
        # A call whose file cannot be told is named last, as it stands in the trace.
        expected = [said for _, said in rows if said not in (None, "unreadable")]
        expected += [f"unreadable: {line.split(' ', 1)[1]}" for line, said in rows
                     if said == "unreadable"]
        found = run.stdout.splitlines()
        if run.returncode != 0 or found != expected:
            print(f"the judge ({run.returncode}) said:")
            print(run.stdout + run.stderr)
            for line in sorted(set(expected) - set(found)):
                print(f"not named: {line}")
            for line in sorted(set(found) - set(expected)):
                print(f"named, but the door's own: {line}")
            if set(found) == set(expected):
                print("(in another order)")
            return 1
        # Judged from a change of folder on: a test program's own fixture before it passes, the
        # same calls after it are named, and the folder it moved to is still followed.
        os.makedirs(f"{w}/mark")
        marked = [
            (f'100 unlink("{w}/mine.txt") = 0', None),
            ('100 chdir("real") = 0', None),
            (f'100 chdir("{w}/lnk/../../mark") = 0', None),
            (f'100 unlink("{w}/mine.txt") = 0', f"unlink {w}/mine.txt"),
            ('100 chdir("..") = 0', None),
            ('100 mkdir("y", 0700) = 0', f"mkdir {w}/y"),
            ("100 io_uring_setup(4, {flags=0}) = 5",
             "io_uring_setup (the ring's opens and writes are not traced)"),
        ]
        with open(trace, "w") as f:
            f.writelines(line + "\n" for line, _ in marked)
        run = subprocess.run(
            [sys.executable, judge, "--list", list_file, f"--cwd={w}", f"--from-chdir={w}/mark",
             f"--output={w}/s.mpv", trace], capture_output=True, text=True)
        expected = [said for _, said in marked if said is not None]
        if run.returncode != 0 or run.stdout.splitlines() != expected:
            print(f"judged from a change of folder ({run.returncode}), the judge said:")
            print(run.stdout + run.stderr)
            print("expected:\n" + "\n".join(expected))
            return 1
        # A trace that cannot be read is no verdict.
        run = subprocess.run([sys.executable, judge, "--list", list_file, f"--cwd={w}",
                              os.path.join(w, "missing")], capture_output=True, text=True)
        if run.returncode != 2:
            print(f"a missing trace was judged ({run.returncode}): {run.stdout}{run.stderr}")
            return 1
    print("behaviour judge: every planted call outside the claims was named, the claims' passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
