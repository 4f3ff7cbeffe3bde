#!/usr/bin/env bash
# scripts/check-writers.sh against a small source tree: each writer planted outside the output
# claim fails the check, named by its file and line; reading, a message that names a call, the
# claim's descriptor and the tests' own files pass.
set -uo pipefail
check=$1
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
failures=0

# Writes FILE in a fresh tree with LINE as its second line and runs the check there (the list's
# entries for files of the real tree are not judged: WRITERS_STALE=0).
run() {
  rm -rf "$tree"/*
  mkdir -p "$tree/$(dirname "$1")"
  printf '// a planted file\n%s\n' "$2" > "$tree/$1"
  out=$(WRITERS_STALE=${stale:-0} bash "$check" "$tree" 2>&1)
  status=$?
}

# expect_caught FILE LINE...: each LINE planted in FILE fails the check, named by FILE:2.
expect_caught() {
  local file=$1 line
  shift
  for line in "$@"; do
    run "$file" "$line"
    if [ $status -ne 1 ] || ! grep -qF "$file:2:" <<<"$out"; then
      echo "not caught ($status): $file: $line"; echo "$out"; failures=$((failures + 1))
    fi
  done
}

# expect_passed FILE LINE...: each LINE planted in FILE passes the check.
expect_passed() {
  local file=$1 line
  shift
  for line in "$@"; do
    run "$file" "$line"
    if [ $status -ne 0 ]; then
      echo "refused ($status): $file: $line"; echo "$out"; failures=$((failures + 1))
    fi
  done
}

expect_caught server/front/planted.cpp \
  'void F() { std::ofstream out("/tmp/x"); out << 1; }' \
  'std::fstream io(path, std::ios::in | std::ios::out);'
expect_caught exporter/planted.cpp 'int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);'
expect_caught app/core/encode/planted.cpp 'int fd = open(path,
    O_RDWR);'
expect_caught tools/planted.cpp \
  'FILE* f = std::fopen(path.c_str(), "wb");' \
  'FILE* f = fopen(path.c_str(), "a");' \
  'FILE* f = fopen(path.c_str(), "r+b");'
expect_caught server/planted.cpp \
  'HANDLE h = CreateFile(path, GENERIC_WRITE, 0, CREATE_ALWAYS, 0);' \
  'HANDLE h = CreateFile(path, access, 0, OPEN_EXISTING, 0);'
expect_caught app/planted.cpp \
  'FILE* f = OpenStreamDenyWrite(path.c_str(), "w");' \
  'CopyFile(from, to, FALSE);' \
  'const int fd = mkstemp(temp.data());' \
  'if (std::rename(temp.c_str(), path.c_str()) != 0) return false;'
expect_caught gui/views/planted.cpp 'file.open(QIODevice::WriteOnly);'
# An allowed statement whose text holds " | " allows that statement, not every writer of its file.
expect_caught setup/src/Install.cpp 'const int fd = ::open(user_file.c_str(), O_WRONLY | O_TRUNC);'
expect_caught platform/src/registry_store.cpp 'int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0644);'
# Each kind of writer.
expect_caught exporter/planted.cpp \
  'int fd = ::open(path.c_str(), flags, 0644);' \
  'FILE* f = std::fopen(path.c_str(), mode);' \
  'if (truncate(path.c_str(), 0) != 0) return false;' \
  'std::filesystem::resize_file(path, 0);' \
  'fs::copy_file(from, to, fs::copy_options::overwrite_existing);' \
  'std::filesystem::remove_all(folder, ec);' \
  '::unlink(path.c_str());' \
  'std::remove(path.c_str());' \
  'std::filebuf buf; buf.open(path, std::ios::out);'
expect_caught gui/views/planted.cpp \
  'QFile::rename(from, to);' \
  'if (!QFile::copy(from, to)) return;' \
  'QDir(folder).rename(from, to);'
expect_caught tools/planted.cpp \
  'std::system(("ffmpeg -y -i in.avi " + out).c_str());' \
  'FILE* p = popen(command.c_str(), "r");' \
  'long fd = syscall(SYS_openat2, AT_FDCWD, path, &how, sizeof how);' \
  'void* m = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);' \
  'if (link(from.c_str(), to.c_str()) != 0) return false;' \
  'char* folder = mkdtemp(name.data());'
expect_caught app/planted.cpp 'DeleteFile(path.c_str());'
# System calls by their numbers, folders, modes, temporary files and the 64 forms.
expect_caught tools/planted.cpp \
  'long fd = syscall(SYS_openat, AT_FDCWD, path.c_str(), O_WRONLY | O_TRUNC);' \
  'long fd = ::syscall(__NR_open, path.c_str(), flags, 0644);' \
  'syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, 0);' \
  'syscall(SYS_unlink, path.c_str());' \
  'long r = syscall(number, path.c_str());' \
  'if (mkdir(folder.c_str(), 0700) != 0) return false;' \
  '::mkdirat(dir, "work", 0700);' \
  'std::filesystem::create_directories(out.parent_path());' \
  'fs::create_directory(work, ec);'
expect_caught gui/views/planted.cpp \
  'QDir(folder).mkpath(QStringLiteral("work"));' \
  'folder.mkdir(name);'
expect_caught tools/planted.cpp \
  'chmod(path.c_str(), 0600);' \
  '::fchmodat(AT_FDCWD, path.c_str(), 0777, 0);' \
  'std::filesystem::permissions(path, fs::perms::owner_all);'
expect_caught gui/views/planted.cpp \
  'QFile::setPermissions(path, QFileDevice::ReadOwner);' \
  'QTemporaryFile scratch(folder + "/XXXXXX.tmp");'
expect_caught tools/planted.cpp \
  'int fd = creat64(path.c_str(), 0644);' \
  'int fd = openat64(dir, name, O_RDWR);' \
  'int fd = open_by_handle_at(mount_fd, handle, O_WRONLY | O_TRUNC);' \
  'int fd = open_by_handle_at(mount_fd, handle, flags);' \
  'mkfifo(path.c_str(), 0600);'

# Flags, modes and Qt writers that are not written out as a read: each is a writer.
expect_caught exporter/planted.cpp \
  'int fd = ::open(p, O_RDONLY | flags);' \
  'int fd = open(p.c_str(), O_RDONLY | O_CLOEXEC | extra, 0644);' \
  'int fd = ::openat(dir, name, O_RDONLY | (w ? O_RDWR : 0));' \
  'int fd = ::openat(dir, name, how);' \
  'int fd = ::open(p, O_RDONLY | O_TMPFILE, 0600);' \
  'int fd = ::open(p,
    O_RDONLY
    | flags);'
expect_caught tools/planted.cpp \
  'long fd = syscall(SYS_open, p, O_RDONLY | flags, 0644);' \
  'long fd = syscall(SYS_open, p, f);' \
  'long fd = syscall(SYS_openat, AT_FDCWD, p, O_RDONLY | f);' \
  'long fd = syscall(__NR_open_by_handle_at, mount, handle, flags);' \
  'long fd = syscall(SYS_io_uring_setup, 8, &params);' \
  'syscall(__NR_io_uring_enter, ring, 1, 0, 0, nullptr, 0);' \
  'io_uring_prep_openat(sqe, AT_FDCWD, path, O_RDONLY, 0);' \
  'if (io_uring_queue_init(8, &ring, 0) < 0) return;' \
  'syscall(SYS_fchmodat2, AT_FDCWD, p, 0600, 0);' \
  'FILE* f = fopen("/tmp/fixed.txt", mode);' \
  'FILE* f = std::fopen("out.txt", append ? "a" : "r");' \
  'FILE* f = freopen("out.txt", mode, stdout);' \
  'FILE* f = fopen(path.c_str(), "rw");' \
  'FILE* f = fopen64(path.c_str(), "ab");'
expect_caught app/planted.cpp 'FILE* f = OpenStreamDenyWrite("fixed.log", mode);'
expect_caught server/planted.cpp 'HANDLE h = CreateFile(path, GENERIC_READ | access, 0, OPEN_ALWAYS, 0);'
expect_caught gui/views/planted.cpp \
  'if (!widget->grab().save(path, "PNG")) return;' \
  'image.save(QStringLiteral("out.png"));' \
  'picture->save(path);' \
  'QImageWriter writer(path); writer.write(image);' \
  'QSettings settings(QStringLiteral("Orvane"), QStringLiteral("Lumo"));' \
  'QLockFile lock(folder + "/list.lock");' \
  'file.open(QFile::WriteOnly);' \
  'file.open(QFileDevice::ReadWrite);' \
  'file.open(QIODevice::ReadOnly | QIODevice::Truncate);' \
  'file.open(QIODeviceBase::NewOnly);' \
  'QPdfWriter pdf(path);' \
  'printer.setOutputFileName(path);'

expect_passed server/front/reader.cpp \
  'int fd = ::open(p, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);' \
  'int fd = ::openat(dir, "x", O_RDONLY | O_DIRECTORY | O_CLOEXEC);' \
  'int fd = ::open(p, O_PATH);' \
  'FILE* f = fopen("/proc/self/status", "re");' \
  'FILE* f = freopen("/dev/null", "r", stdin);' \
  'FILE* f = OpenStreamDenyWrite(path.c_str(), "rb");' \
  'long fd = syscall(SYS_open, p, O_RDONLY | O_CLOEXEC);'
expect_passed gui/views/reader.cpp \
  'file.open(QIODevice::ReadOnly | QIODevice::Text);' \
  'QImage image(path); if (image.isNull()) return;' \
  'bool open() const { return key_ != nullptr; }' \
  'void open(bool filters) { open_ = filters; }' \
  'dialog.Save(path);'
expect_passed server/front/reader.cpp \
  'std::ifstream in(path, std::ios::binary);' \
  'HANDLE h = CreateFile(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);' \
  'FILE* f = std::fopen(path.c_str(), "rb");' \
  'int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);'
expect_passed importers/message.cpp 'Error("CreateFile(\"%s\") failed", path, GENERIC_WRITE);'
expect_passed exporter/claimed.cpp 'HANDLE h = CreateFileFromDescriptor(claim->OpenForWriting());'
expect_passed server/commented.cpp '// std::ofstream out(path); is how it must not be done'
expect_passed tests/server/fixture.cpp 'std::ofstream(path) << "a fixture";'
expect_passed setup/src/Install.cpp 'int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);'
expect_passed server/front/reader.cpp \
  'ids.erase(std::remove(ids.begin(), ids.end(), id), ids.end());' \
  'void* m = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);' \
  'if (ftruncate(claim_fd, size) != 0) return false;' \
  'list.remove(item);' \
  'const long tid = ::syscall(SYS_gettid);' \
  'long fd = syscall(SYS_openat, AT_FDCWD, path.c_str(), O_RDONLY | O_CLOEXEC);' \
  'int fd = open_by_handle_at(mount_fd, handle, O_RDONLY);' \
  'if (fchmod(claim_fd, st.st_mode & 07777) != 0) return false;'

# An entry of the list that allows no statement of its file is named.
stale=1 run setup/src/Install.cpp 'int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);'
if [ $status -ne 1 ] || ! grep -qF 'setup/src/Install.cpp: the entry "CopyFile(" of writers-allowed.txt allows no writer there' <<<"$out"; then
  echo "a stale entry was not named ($status)"; echo "$out"; failures=$((failures + 1))
fi

if [ $failures -ne 0 ]; then
  echo "$failures cases went wrong"
  exit 1
fi
echo "check-writers: every planted writer was named, every reader passed"
