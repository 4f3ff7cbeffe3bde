#!/usr/bin/env python3
"""The behaviour guard's judge: what one door did to names, as the system saw it.

Reads the trace of one door (strace -f -y into one file, each line led by its process's id) and
names every call that made, cut, renamed, linked, removed, cloned into, allocated or changed the
mode of a name that is neither one of its outputs' claims' nor a listed writer's (the "name:"
lines of scripts/writers-allowed.txt) nor the door's log (appended to only). A call whose work on
files no trace shows (io_uring: its opens and writes are made by the kernel's ring, not by calls)
is named too, unless the list allows it (a "call:" line), and so is fchmodat2 where strace cannot
show its name (an older strace prints it as syscall_0x1c4).

A name is resolved as the system resolves it: its folder is the folder the kernel named for the
call's descriptor (with -y), or the process's working folder at that point (followed through
chdir, fchdir and the processes it starts), and the real path of that folder is taken (links
followed, ".." after a link as the system takes it), keeping the last name. A file the kernel
opened is taken by the name the kernel gives it.

With --from-chdir=FOLDER, only the calls after the first change of folder to FOLDER are judged
(a test program that makes its own fixture first marks where the door begins); the calls before
it are read all the same, for the folders of the processes.

Usage: behaviour_judge.py --list LIST [--place KEY=FOLDER]... --cwd FOLDER [--output NAME]...
                          [--log NAME]... [--from-chdir FOLDER] TRACE
Prints one line per call outside them ("CALL NAME"), nothing when every call was the door's own.
Exit status 0 when the trace was judged (whatever it held), 2 when it could not be read.
"""
import argparse
import os
import re
import sys

# ---- The folders a door makes beside an output ----
# One row each: who makes it, the folder's name as a pattern, and the names it may hold as a
# pattern. In both patterns NAME stands for the output's name, STEM for that name without its
# extension, PART for one of the claim's own temporary or second names of the output (NAME.part,
# NAME.N.part, NAME.earlier.N.part), XXXXXX for the six letters mkdtemp picks; the pattern of what
# it holds may name the folder pattern's groups as {group}. A folder counts only when the door
# made it (its mkdir is in this trace) beside one of its outputs, and only what its row allows
# goes in and out of it (files only: no folder is made inside). Where a maker changes the names
# it makes, its row changes here.
BESIDE_OUTPUT = [
    # The claim's removal folder (platform/src/checked_removal.cpp, RemoveChecked): the earlier file
    # is moved in under its own name, checked and removed there, or goes back.
    ("the claim's removal folder", r"(?P<part>PART)\.remove\.XXXXXX", r"{part}"),
    # The same where that name would be longer than a name may be: a hidden folder of a fixed
    # stem, the claim's only by what it holds (one of the output's own temporary or second names).
    ("the claim's removal folder (short)", r"\.nol-remove\.XXXXXX", r"PART"),
    # The comparison's work folder (tools/nolbench/ffmpeg_compare.cpp, a listed writer): its
    # scratch files and what ffmpeg writes there.
    ("the comparison's work folder", r"STEM\.compare\.XXXXXX", r"[^/]+"),
]

PART = r"NAME(?:\.earlier)?(?:\.[0-9]+)?\.part"
XXXXXX = r"[A-Za-z0-9]{6}"

# ---- The calls ----
OPENS = {"open", "openat", "openat2", "creat", "open_by_handle_at"}
RENAMES = {"rename", "renameat", "renameat2"}
LINKS = {"link", "linkat", "symlink", "symlinkat"}
UNLINKS = {"unlink", "unlinkat"}
FOLDERS = {"mkdir", "mkdirat", "rmdir"}
WRITE_FLAGS = re.compile(r"\bO_(?:WRONLY|RDWR|CREAT|TRUNC|APPEND|TMPFILE)\b")
# Calls on a descriptor that change its file: its size or blocks, its mode, its extents shared
# with another file (ioctl FICLONE, FICLONERANGE, FIDEDUPERANGE; other ioctls change no file).
ON_DESCRIPTOR = {"ftruncate", "fchmod", "fallocate"}
CLONES = re.compile(r"\b(?:FICLONE|FICLONERANGE|FIDEDUPERANGE)\b")
# Calls through which files are opened and written without a call of their own: what they do
# is not in the trace, so a door that makes one fails unless the list allows it.
UNSEEN = {"io_uring_setup": "io_uring_setup (the ring's opens and writes are not traced)",
          "io_uring_enter": "io_uring_enter (the ring's opens and writes are not traced)",
          "io_uring_register": "io_uring_register (the ring's opens and writes are not traced)",
          # fchmodat2 (452) as an older strace prints it: its name is not shown.
          "syscall_0x1c4": "fchmodat2 (printed as syscall_0x1c4: its name is not shown)"}
# A file handle as strace prints it (name_to_handle_at, open_by_handle_at).
HANDLE = re.compile(r'handle_type=\d+, f_handle=(?:"(?:\\.|[^"\\])*"|0x[0-9a-f]+)')
# Calls that start a process or thread: its working folder is its parent's, shared or copied.
STARTS = {"clone", "clone3", "fork", "vfork"}


def unquote(text):
    """The bytes of a string as strace prints it (C escapes, octal for other bytes)."""
    out = bytearray()
    i = 0
    simple = {"n": 10, "t": 9, "r": 13, "v": 11, "f": 12, "a": 7, "b": 8, "e": 27}
    while i < len(text):
        c = text[i]
        if c != "\\":
            out += c.encode("utf-8", "surrogateescape")
            i += 1
            continue
        nxt = text[i + 1] if i + 1 < len(text) else ""
        if nxt == "x":
            out.append(int(text[i + 2:i + 4], 16))
            i += 4
        elif nxt.isdigit():
            m = re.match(r"[0-7]{1,3}", text[i + 1:])
            out.append(int(m.group(0), 8) & 0xFF)
            i += 1 + len(m.group(0))
        elif nxt in simple:
            out.append(simple[nxt])
            i += 2
        else:
            out += nxt.encode("utf-8", "surrogateescape")
            i += 2
    return os.fsdecode(bytes(out))


def skip_quoted(text, i, end):
    """The index after the string or annotation that starts at text[i] and ends with `end`."""
    i += 1
    while i < len(text) and text[i] != end:
        i += 2 if text[i] == "\\" else 1
    return i + 1


def split_call(text):
    """(name, [arguments], result) of a whole call line; None when it is none."""
    m = re.match(r"([a-z_0-9]+)\(", text)
    if not m:
        return None
    args, depth, start, i = [], 0, m.end(), m.end()
    while i < len(text):
        c = text[i]
        if c == '"':
            i = skip_quoted(text, i, '"')
            continue
        if c == "<":
            i = skip_quoted(text, i, ">")
            continue
        if c in "([{":
            depth += 1
        elif c in ")]}":
            if depth == 0:
                break
            depth -= 1
        elif c == "," and depth == 0:
            args.append(text[start:i].strip())
            start = i + 1
        i += 1
    else:
        return None
    last = text[start:i].strip()
    if last:
        args.append(last)
    rest = re.match(r"\)\s*=\s*(\S.*)$", text[i:])
    if not rest:
        return None
    return m.group(1), args, rest.group(1)


def annotation(text):
    """The path strace gives a descriptor ("3</a/b>", "AT_FDCWD</a>"), or None."""
    m = re.match(r"(?:-?\d+|AT_FDCWD|0x[0-9a-f]+)<((?:\\.|[^>\\])*)>", text)
    if not m:
        return None
    path = unquote(m.group(1))
    return path[:-len(" (deleted)")] if path.endswith(" (deleted)") else path


def string_arg(text):
    m = re.match(r'"((?:\\.|[^"\\])*)"', text)
    return unquote(m.group(1)) if m else None


def real_folder(folder):
    """The real path of a folder as the system takes it (links followed, ".." after a link from
    where the link leads); a part that is gone by now is taken as it was written."""
    return os.path.realpath(folder)


def resolve(name, base):
    """`name` as the system resolves it against the folder `base`: the real path of its folder
    and its last name."""
    full = name if name.startswith("/") else os.path.join(base, name)
    full = full.rstrip("/") or "/"
    folder, last = os.path.split(full)
    if last in ("", ".", ".."):
        return real_folder(full)
    return os.path.join(real_folder(folder or "/"), last)


class Fs:
    """A working folder, shared by the threads (and processes) made with CLONE_FS."""

    def __init__(self, cwd):
        self.cwd = cwd


def read_trace(path):
    """The whole calls of a trace, in order: (pid, text). A call strace printed in two parts
    (unfinished, then resumed) is joined."""
    calls, pending = [], {}
    with open(path, encoding="utf-8", errors="surrogateescape") as f:
        for line in f:
            line = line.rstrip("\n")
            m = re.match(r"(\d+)\s+(.*)$", line)
            if not m:
                continue
            pid, text = int(m.group(1)), m.group(2)
            if text.startswith(("---", "+++")):
                continue
            if text.endswith("<unfinished ...>"):
                pending[pid] = text[: -len("<unfinished ...>")].rstrip()
                continue
            resumed = re.match(r"<\.\.\. [a-z_0-9]+ resumed>\s?(.*)$", text)
            if resumed:
                text = pending.pop(pid, "") + resumed.group(1)
            calls.append((pid, text))
    return calls


class Judge:
    def __init__(self, listed, outputs, logs, start_cwd, allowed_calls=(), from_chdir=None):
        self.listed = listed
        # Calls are judged from the change of folder to `from_chdir` on (from the start: None).
        self.from_chdir = from_chdir
        self.judging = from_chdir is None
        self.allowed_calls = set(allowed_calls)
        self.outputs = outputs
        self.logs = set(logs)
        self.start_cwd = start_cwd
        self.events = []  # (call, path, flags text)
        self.unreadable = []
        self.handles = {}  # a file handle (its type and bytes as strace prints them) -> its name

    # ---- What the door did ----
    def read(self, calls):
        starts = {}  # child pid -> (parent pid, shares the working folder)
        for pid, text in calls:
            parsed = split_call(text)
            if not parsed or parsed[0] not in STARTS:
                continue
            name, args, result = parsed
            child = re.match(r"(\d+)", result)
            if child:
                starts[int(child.group(1))] = (pid, "CLONE_FS" in " ".join(args))
        spaces = {}

        def space_of(pid):
            if pid not in spaces:
                if pid in starts and starts[pid][0] != pid:
                    parent, shared = starts[pid]
                    above = space_of(parent)
                    spaces[pid] = above if shared else Fs(above.cwd)
                else:
                    # The door's first process (or one whose start strace did not show: its
                    # folder is known from its first call through AT_FDCWD).
                    spaces[pid] = Fs(self.start_cwd if not spaces else None)
            return spaces[pid]

        for pid, text in calls:
            fs = space_of(pid)
            parsed = split_call(text)
            if not parsed:
                if re.match(r"[a-z_0-9]+\(", text) and self.judging:
                    self.unreadable.append(text)
                continue
            self.take(fs, *parsed, text)

    def folder_of(self, fs, arg):
        """The folder a *at call's descriptor argument names (its working folder for
        AT_FDCWD)."""
        path = annotation(arg)
        if arg.startswith("AT_FDCWD"):
            if path is not None:
                fs.cwd = path
            return fs.cwd
        return path

    def name(self, fs, folder_arg, name_arg):
        """The resolved name of a (descriptor, name) pair or of a name alone (folder_arg None);
        None when it cannot be told."""
        name = string_arg(name_arg)
        if name is None:
            return None
        if name.startswith("/"):
            return resolve(name, "/")
        base = self.folder_of(fs, folder_arg) if folder_arg is not None else fs.cwd
        return resolve(name, base) if base is not None else None

    def add(self, call, path, flags="", text=""):
        if not self.judging:
            return
        if path is None:
            self.unreadable.append(text)
        else:
            self.events.append((call, path, flags))

    def take(self, fs, call, args, result, text):
        def arg(i):
            return args[i] if i < len(args) else ""

        opened = annotation(result)
        if call in UNSEEN:
            if call not in self.allowed_calls and self.judging:
                self.events.append((call, UNSEEN[call], "UNSEEN"))
        elif call == "ioctl":
            if CLONES.search(arg(1)):
                self.add(call, annotation(arg(0)), "", text)
        elif call == "name_to_handle_at":
            handle = HANDLE.search(arg(2))
            if handle:
                self.handles[handle.group(0)] = self.name(fs, arg(0), arg(1))
        elif call in ("chdir", "fchdir"):
            where = self.name(fs, None, arg(0)) if call == "chdir" else annotation(arg(0))
            if where is None:
                if self.judging:
                    self.unreadable.append(text)
            else:
                fs.cwd = real_folder(where)
                if not self.judging and fs.cwd == self.from_chdir:
                    self.judging = True
        elif call in OPENS:
            flags = {"open": arg(1), "creat": "O_CREAT|O_WRONLY|O_TRUNC", "openat": arg(2),
                     "openat2": arg(2), "open_by_handle_at": arg(2)}[call]
            if not WRITE_FLAGS.search(flags):
                return
            if opened is not None:
                self.add(call, opened, flags, text)
            elif call == "open_by_handle_at":
                # The file of a handle the door took by its name (strace names no file here).
                handle = HANDLE.search(arg(1))
                self.add(call, self.handles.get(handle.group(0)) if handle else None, flags, text)
            else:
                pair = (None, arg(0)) if call in ("open", "creat") else (arg(0), arg(1))
                self.add(call, self.name(fs, *pair), flags, text)
        elif call in ON_DESCRIPTOR:
            self.add(call, annotation(arg(0)), "", text)
        elif call in ("truncate", "chmod", "mkdir", "rmdir", "unlink", "mknod"):
            self.add(call, self.name(fs, None, arg(0)), "", text)
        elif call in ("fchmodat", "fchmodat2", "mkdirat", "unlinkat", "mknodat"):
            self.add(call, self.name(fs, arg(0), arg(1)), "", text)
        elif call == "rename":
            self.add(call, self.name(fs, None, arg(0)), "", text)
            self.add(call, self.name(fs, None, arg(1)), "", text)
        elif call in ("renameat", "renameat2"):
            self.add(call, self.name(fs, arg(0), arg(1)), "", text)
            self.add(call, self.name(fs, arg(2), arg(3)), "", text)
        elif call in ("link", "symlink"):
            self.add(call, self.name(fs, None, arg(1)), "", text)
        elif call == "linkat":
            self.add(call, self.name(fs, arg(2), arg(3)), "", text)
        elif call == "symlinkat":
            self.add(call, self.name(fs, arg(1), arg(2)), "", text)

    # ---- Whose the names are ----
    def claim_name(self, call, path):
        """A name of an output's claim: the output's own name only by a rename, a hard link (where
        a file system has no no-replace rename) or a removal (its bytes go under a temporary
        name), its temporary and second names by any call on a file."""
        for out in self.outputs:
            if path == out:
                return call in RENAMES or call in ("link", "linkat") or call in UNLINKS
            if re.fullmatch(PART.replace("NAME", re.escape(out)), path):
                return call not in FOLDERS and call not in ("symlink", "symlinkat", "mknod",
                                                              "mknodat")
        return False

    def beside_output(self, made):
        """{folder: [patterns of what it may hold]} for the folders of BESIDE_OUTPUT the door
        made."""
        found = {}
        for folder in made:
            parent, base = os.path.split(folder)
            for out in self.outputs:
                out_folder, out_name = os.path.split(out)
                if parent != out_folder:
                    continue
                stem = os.path.splitext(out_name)[0]

                def expand(pattern, groups=None):
                    def token(m):
                        if m.group(1):
                            return re.escape(groups[m.group(1)])
                        return {"PART": PART.replace("NAME", re.escape(out_name)),
                                "XXXXXX": XXXXXX, "STEM": re.escape(stem),
                                "NAME": re.escape(out_name)}[m.group(0)]
                    return re.sub(r"PART|XXXXXX|STEM|NAME|\{(\w+)\}", token, pattern)

                for _, pattern, holds in BESIDE_OUTPUT:
                    m = re.fullmatch(expand(pattern), base)
                    if m:
                        found.setdefault(folder, []).append(expand(holds, m.groupdict()))
        return found

    def verdicts(self):
        made = {path for call, path, _ in self.events if call in ("mkdir", "mkdirat")}
        folders = self.beside_output(made)
        bad, said = [], set()
        for call, path, flags in self.events:
            if flags == "UNSEEN":
                if path not in said:
                    said.add(path)
                    bad.append(path)
                continue
            if self.claim_name(call, path):
                continue
            if any(p.fullmatch(path) for p in self.listed):
                continue
            if path in self.logs and call in OPENS and "O_APPEND" in flags and \
                    "O_TRUNC" not in flags:
                continue
            if path in folders and call in FOLDERS:
                continue
            parent, base = os.path.split(path)
            if call not in FOLDERS and any(re.fullmatch(h, base) for h in folders.get(parent, [])):
                continue
            text = f"{call} {path}"
            if text not in said:
                said.add(text)
                bad.append(text)
        for text in self.unreadable:
            line = f"unreadable: {text}"
            if line not in said:
                said.add(line)
                bad.append(line)
        return bad


def listed_calls(list_file):
    """The calls the list allows whatever they do (its "call:" lines)."""
    with open(list_file, encoding="utf-8") as f:
        return [m.group(1) for m in (re.match(r"call: (\S+)\s*$", line) for line in f) if m]


def listed_names(list_file, places):
    """The "name:" lines of the list as patterns (a shell pattern: * and ? within one name)."""
    patterns = []
    with open(list_file, encoding="utf-8") as f:
        for line in f:
            m = re.match(r"name: (.+?)\s*$", line)
            if not m:
                continue
            pattern = m.group(1)
            key = re.match(r"([A-Z]+)\b", pattern)
            if key and key.group(1) in places:
                pattern = places[key.group(1)] + pattern[len(key.group(1)):]
            regex = "".join("[^/]*" if c == "*" else "[^/]" if c == "?" else re.escape(c)
                            for c in pattern)
            patterns.append(re.compile(regex))
    # Devices the programs write as they are.
    patterns.append(re.compile(r"/dev/(?:null|full|tty|pts/[0-9]+)"))
    return patterns


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--list", required=True)
    parser.add_argument("--place", action="append", default=[])
    parser.add_argument("--cwd", required=True)
    parser.add_argument("--output", action="append", default=[])
    parser.add_argument("--log", action="append", default=[])
    parser.add_argument("--from-chdir")
    parser.add_argument("trace")
    a = parser.parse_args()
    places = {}
    for p in a.place:
        key, _, folder = p.partition("=")
        places[key] = real_folder(folder)
    cwd = real_folder(a.cwd)
    try:
        listed = listed_names(a.list, places)
        allowed_calls = listed_calls(a.list)
        calls = read_trace(a.trace)
    except OSError as e:
        print(f"behaviour_judge: {e}", file=sys.stderr)
        return 2
    judge = Judge(listed, [resolve(o, cwd) for o in a.output], [resolve(l, cwd) for l in a.log],
                  cwd, allowed_calls, real_folder(a.from_chdir) if a.from_chdir else None)
    judge.read(calls)
    if os.environ.get("GUARD_VERBOSE"):
        for call, path, _ in judge.events:
            print(f"judged: {call} {path}", file=sys.stderr)
    for text in judge.verdicts():
        print(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
