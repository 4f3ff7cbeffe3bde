// Files with Win32 error codes, error texts, mapped files, pipes, child processes, memory.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <string>

#include "platform/kernel.h"
#include "test_util.h"

namespace {

// Runs the Win32-style file, process and memory calls against the real system and compares results
// and error codes. Tests built on this fixture work in a temporary directory created before each
// one and removed with its contents afterwards. GetLastError is read directly after the call it
// belongs to, since a later call may replace the code. The change-record tests close each group of
// file operations with a marker file and read records up to it, so a record that should not come
// shows up as an extra entry. Process, error-text and memory tests need no directory.
class Files : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters in place, so it needs a writable string and not a
        // literal.
        std::string templ = ::testing::TempDir() + "nolfiles-XXXXXX";
        dir_ = mkdtemp(templ.data());
    }
    void TearDown() override {
        // With an error code argument remove_all reports trouble without throwing, so a failed
        // cleanup does not fail the test.
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::string Path(const char* name) const { return dir_ + "/" + name; }
    std::string dir_;
};

TEST_F(Files, OpenFailuresCarryWin32Codes) {
    WriteWholeFile(Path("exists"), "x");
    // The system's open gives ENOENT both for a missing file and for a missing folder on the way,
    // yet the rows expect two different codes. It would also open a folder for reading, which has
    // to be refused here. The name of 300 characters is over the 255 bytes that common Linux file
    // systems allow.
    const struct {
        std::string path;
        DWORD access;
        DWORD disposition;
        DWORD error;
    } cases[] = {
        {Path("missing"), GENERIC_READ, OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
        {Path("nodir/file"), GENERIC_READ, OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
        {Path("nodir/file"), GENERIC_WRITE, CREATE_ALWAYS, ERROR_PATH_NOT_FOUND},
        {Path("exists"), GENERIC_WRITE, CREATE_NEW, ERROR_FILE_EXISTS},
        {dir_, GENERIC_READ, OPEN_EXISTING, ERROR_ACCESS_DENIED},  // a folder
        {Path("missing"), GENERIC_WRITE, TRUNCATE_EXISTING, ERROR_FILE_NOT_FOUND},
        {Path(std::string(300, 'n').c_str()), GENERIC_WRITE, CREATE_ALWAYS,
         ERROR_FILENAME_EXCED_RANGE},
    };
    for (const auto& c : cases) {
        // Cleared so that a code left by the row before cannot satisfy the check.
        SetLastError(0);
        HANDLE h = CreateFile(c.path.c_str(), c.access, 0, c.disposition, FILE_ATTRIBUTE_NORMAL);
        EXPECT_EQ(h, INVALID_HANDLE_VALUE) << c.path;
        EXPECT_EQ(GetLastError(), c.error) << c.path;
    }
    // Success on an existing file with CREATE_ALWAYS says so.
    HANDLE h = CreateFile(Path("exists").c_str(), GENERIC_WRITE, 0, CREATE_ALWAYS, 0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The last error is set although the call succeeded. Callers must judge by the handle, not by
    // a code other than 0.
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    CloseHandle(h);
    // The handle is dead after the first close. A second one has to be refused and must not touch
    // some other open object.
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(Files, ReadWriteSeekAndTruncate) {
    const std::string p = Path("data.bin");
    HANDLE h = CreateFile(p.c_str(), GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW, 0);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, "0123456789", 10, &n));
    EXPECT_EQ(n, 10u);
    LONGLONG pos = -1, size = -1;
    // Reading three bytes from position 4 gives "456". Two back from the end of ten bytes is
    // position 8, which leaves "89" even though 16 bytes are asked for.
    ASSERT_TRUE(SetFilePointerEx(h, 4, &pos, FILE_BEGIN));
    EXPECT_EQ(pos, 4);
    char buf[16] = {};
    ASSERT_TRUE(ReadFile(h, buf, 3, &n));
    EXPECT_EQ(std::string(buf, n), "456");
    ASSERT_TRUE(SetFilePointerEx(h, -2, &pos, FILE_END));
    EXPECT_EQ(pos, 8);
    ASSERT_TRUE(ReadFile(h, buf, 16, &n));
    EXPECT_EQ(std::string(buf, n), "89");
    ASSERT_TRUE(ReadFile(h, buf, 16, &n));  // end of file: success, nothing read
    EXPECT_EQ(n, 0u);
    // The position is 10 after the reads, so going back 100 would end at -90.
    EXPECT_FALSE(SetFilePointerEx(h, -100, &pos, FILE_CURRENT));
    EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
    // SetEndOfFile cuts at the current position, so the seek to 5 decides what stays: "01234". The
    // new position may be left unasked with a null pointer.
    ASSERT_TRUE(SetFilePointerEx(h, 5, nullptr, FILE_BEGIN));
    ASSERT_TRUE(SetEndOfFile(h));
    ASSERT_TRUE(GetFileSizeEx(h, &size));
    EXPECT_EQ(size, 5);
    EXPECT_TRUE(FlushFileBuffers(h));
    CloseHandle(h);
    EXPECT_EQ(ReadWholeFile(p), "01234");

    EXPECT_TRUE(MoveFileEx(p.c_str(), Path("moved").c_str(), 0));
    EXPECT_EQ(GetFileAttributes(p.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    WriteWholeFile(p, "other");
    // Without the replace flag an existing target wins and the source stays where it is, which is
    // why the next call can move the same file again.
    EXPECT_FALSE(MoveFileEx(p.c_str(), Path("moved").c_str(), 0));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_TRUE(MoveFileEx(p.c_str(), Path("moved").c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(ReadWholeFile(Path("moved")), "other");
    EXPECT_TRUE(DeleteFile(Path("moved").c_str()));
    EXPECT_FALSE(DeleteFile(Path("moved").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(CreateDirectory(Path("sub").c_str(), nullptr));
    EXPECT_FALSE(CreateDirectory(Path("sub").c_str(), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    // Masked, because a folder may carry further attribute bits.
    EXPECT_EQ(GetFileAttributes(Path("sub").c_str()) & FILE_ATTRIBUTE_DIRECTORY,
              FILE_ATTRIBUTE_DIRECTORY);
}

// A FIFO shows as a device, and opening it for reading neither waits for a writer nor lets a
// read wait for data.
TEST_F(Files, FifoOpensAndReadsWithoutBlocking) {
    const std::string fifo = Path("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(GetFileAttributes(fifo.c_str()) & (FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_DIRECTORY),
              FILE_ATTRIBUTE_DEVICE);
    WriteWholeFile(Path("plain"), "x");
    EXPECT_EQ(GetFileAttributes(Path("plain").c_str()) & FILE_ATTRIBUTE_DEVICE, 0u);

    // Opened on a second thread, so that an open which blocks can be timed and reported instead of
    // hanging the test run.
    auto opened = std::async(std::launch::async, [&] {
        return CreateFile(fifo.c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);
    });
    if (opened.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // Without this the failing test would hang: a future from std::async waits for its thread
        // when it is destroyed. The non-blocking open succeeds only while a reader is there.
        int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);  // lets the open return
        opened.wait();
        if (writer >= 0) ::close(writer);
        FAIL() << "CreateFile waited for a writer";
    }
    HANDLE h = opened.get();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // A writer that holds the FIFO open but writes nothing does not make the read wait.
    int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    // Opening a FIFO for writing without blocking fails when nobody reads, so success here also
    // shows that h really holds the read end.
    ASSERT_GE(writer, 0);
    char buf[4];
    DWORD done = 7;
    // With a writer attached and no data there is neither content nor an end of file, so the read
    // has to fail and not report zero bytes as a success. done starts at 7 to show that it is
    // written even then.
    EXPECT_FALSE(ReadFile(h, buf, sizeof(buf), &done));
    EXPECT_EQ(done, 0u);
    ::close(writer);
    CloseHandle(h);
}

TEST(ErrorText, SystemTextsAndTheReportFormat) {
    // The expected texts have no line break at the end; the report format below adds its own.
    const struct {
        DWORD code;
        const char* text;
    } cases[] = {
        {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
        {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified."},
        {ERROR_ACCESS_DENIED, "Access is denied."},
        {ERROR_DISK_FULL, "There is not enough space on the disk."},
        {ERROR_HANDLE_DISK_FULL, "The disk is full."},
        {ERROR_BADDB, "The configuration registry database is corrupt."},
        {ERROR_FILE_EXISTS, "The file exists."},
    };
    for (const auto& c : cases) EXPECT_EQ(GetSystemErrorText(c.code), c.text);
    // The last line gives the code in hex and then in decimal: 5 is "0x5 5", and 112 is "0x70 112"
    // because 7 * 16 = 112.
    EXPECT_EQ(FormatWindowsError("Cannot create output file", "C:/out/a.m2v", ERROR_ACCESS_DENIED),
              "*** Cannot create output file <C:/out/a.m2v> ***\nAccess is denied.\n"
              "[Windows error code:\t0x5 5]");
    EXPECT_EQ(FormatWindowsError("Write", "x", ERROR_DISK_FULL),
              "*** Write <x> ***\nThere is not enough space on the disk.\n"
              "[Windows error code:\t0x70 112]");
    // An unknown code still gives a text with its number, so a report is not left empty.
    EXPECT_EQ(GetSystemErrorText(0x12345), "Unknown error 0x12345.");
    // HRESULTs: eight hex digits, with the text of a Win32 code or of a common COM code.
    EXPECT_EQ(HresultText(E_INVALIDARG), "0x80070057 (The parameter is incorrect.)");
    // E_INVALIDARG above carries the Win32 code 0x57 in its low 16 bits and can use that code's
    // text. E_FAIL wraps no Win32 code and needs a text of its own, and a value with neither, as
    // two lines below, is shown as bare digits.
    EXPECT_EQ(HresultText(E_FAIL), "0x80004005 (Unspecified error)");
    EXPECT_EQ(HresultText(REGDB_E_CLASSNOTREG), "0x80040154 (Class not registered)");
    EXPECT_EQ(HresultText(HRESULT(0x80044066)), "0x80044066");
    EXPECT_EQ(Win32ErrorFromErrno(ENOSPC), ERROR_DISK_FULL);
    EXPECT_EQ(Win32ErrorFromErrno(ENOENT), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Win32ErrorFromErrno(EACCES), ERROR_ACCESS_DENIED);
}

TEST_F(Files, MappedFileViewsAndCreatesFiles) {
    const std::string p = Path("map.bin");
    MappedFile m;
    // Create gives the new file its full size at once, so the write at offset 100 lands inside the
    // mapping.
    ASSERT_TRUE(m.Create(p.c_str(), 4096));
    ASSERT_EQ(m.size(), 4096u);
    std::memcpy(m.data() + 100, "mapped", 6);
    EXPECT_TRUE(m.Flush());
    // The view is closed before the file is opened again, so the second mapping reads what reached
    // the file.
    m.Close();
    MappedFile r;
    ASSERT_TRUE(r.Open(p.c_str()));
    EXPECT_EQ(std::memcmp(r.data() + 100, "mapped", 6), 0);
    MappedFile moved = std::move(r);
    // The move hands over the mapping and leaves the source closed, so the two objects do not both
    // unmap it.
    EXPECT_FALSE(r.is_open());
    EXPECT_TRUE(moved.is_open());
    MappedFile missing;
    EXPECT_FALSE(missing.Open(Path("none").c_str()));
    // The error code is kept in the object, where later system calls do not replace it.
    EXPECT_EQ(missing.error(), ERROR_FILE_NOT_FOUND);
    WriteWholeFile(Path("empty"), "");
    MappedFile empty;
    // mmap refuses a length of zero, so an empty file needs a way of its own: open, with size 0.
    ASSERT_TRUE(empty.Open(Path("empty").c_str()));
    EXPECT_EQ(empty.size(), 0u);
}

TEST(Process, ChildWithPipesAndExitCode) {
    HANDLE in_r, in_w, out_r, out_w;
    ASSERT_TRUE(CreatePipe(&in_r, &in_w, nullptr, 0));
    ASSERT_TRUE(CreatePipe(&out_r, &out_w, nullptr, 0));
    ChildProcessOptions o;
    o.std_input = in_r;
    o.std_output = out_w;
    DWORD pid = 0;
    // tr copies until its input ends, and only then does the shell go on to exit 7. The exit code
    // therefore depends on the input pipe being closed below.
    HANDLE p = CreateChildProcess({"sh", "-c", "tr a-z A-Z; exit 7"}, o, &pid);
    ASSERT_NE(p, nullptr);
    EXPECT_NE(pid, 0u);
    // The child has its own copies of these ends. If the parent kept out_w open, the read loop
    // below would not see the end of the output.
    CloseHandle(in_r);
    CloseHandle(out_w);
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(in_w, "hello\n", 6, &n));
    // Gives tr the end of its input. Without it the child waits for more text and the parent waits
    // for the child's output.
    CloseHandle(in_w);
    std::string got;
    char buf[64];
    while (ReadFile(out_r, buf, sizeof buf, &n) && n) got.append(buf, n);
    // The end of a pipe shows as a failed read with this code, unlike the end of a file, which is
    // a success with zero bytes.
    EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
    EXPECT_EQ(got, "HELLO\n");
    ASSERT_EQ(WaitForSingleObject(p, 10000), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(p, &code));
    EXPECT_EQ(code, 7u);
    CloseHandle(p);
    CloseHandle(out_r);

    // A program that runs on is stopped by TerminateProcess with the code given.
    HANDLE sleeper = CreateChildProcess({"sleep", "30"}, {}, nullptr);
    ASSERT_NE(sleeper, nullptr);
    EXPECT_TRUE(GetExitCodeProcess(sleeper, &code));
    // The child sleeps for 30 seconds, long enough to be found running. Its code then reads
    // STILL_ACTIVE and is no exit code yet.
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_TRUE(TerminateProcess(sleeper, 3));
    // Ending a process takes effect some time after the request, so the code 3 is read after the
    // wait.
    ASSERT_EQ(WaitForSingleObject(sleeper, 10000), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeProcess(sleeper, &code));
    EXPECT_EQ(code, 3u);
    CloseHandle(sleeper);

    // A program that cannot be started is reported to the caller as a null handle with the reason,
    // not as a child that starts and exits at once.
    EXPECT_EQ(CreateChildProcess({"/no/such/program"}, {}, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(Files, ChangeNotificationSignalsAndRearms) {
    HANDLE h = FindFirstChangeNotification(dir_.c_str(), TRUE, FILE_NOTIFY_CHANGE_FILE_NAME);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // A timeout of 0 polls the state: nothing has changed since the watch began.
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_TIMEOUT);
    WriteWholeFile(Path("new.ecl"), "x");
    ASSERT_EQ(WaitForSingleObject(h, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);  // stays signalled until re-armed
    // Re-arming clears the signal, so the next wait answers for changes made after this point.
    ASSERT_TRUE(FindNextChangeNotification(h));
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_TIMEOUT);
    // A folder made later inside the watched tree is watched too.
    ASSERT_EQ(mkdir(Path("later").c_str(), 0755), 0);
    // Creating a folder is a name change too and signals the handle like a new file.
    ASSERT_EQ(WaitForSingleObject(h, 10000), WAIT_OBJECT_0);
    // (The watch on the new folder is in place before the handle is signalled.)
    ASSERT_TRUE(FindNextChangeNotification(h));
    WriteWholeFile(Path("later/deep.ecl"), "x");
    EXPECT_EQ(WaitForSingleObject(h, 10000), WAIT_OBJECT_0);
    EXPECT_TRUE(FindCloseChangeNotification(h));

    EXPECT_EQ(
        FindFirstChangeNotification(Path("none").c_str(), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME),
        INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

// Records of a notification handle ("<action> <name>"), gathered until `last` arrives (or ten
// seconds).
std::vector<std::string> RecordsUntil(HANDLE h, const std::string& last) {
    std::vector<std::string> seen;
    // 100 rounds of at most 100 ms each make the ten seconds.
    for (int round = 0; round < 100; ++round) {
        if (WaitForSingleObject(h, 100) != WAIT_OBJECT_0) continue;
        // Re-armed before the records are read. A change that arrives during the reading then
        // signals again, whereas the other order could clear the signal of a record not yet read.
        FindNextChangeNotification(h);
        std::vector<FileChangeRecord> records;
        // Starts as TRUE so that the call has to clear it.
        BOOL lost = TRUE;
        EXPECT_TRUE(ReadDirectoryChangeRecords(h, records, &lost));
        EXPECT_FALSE(lost);
        for (const auto& r : records) {
            std::string line = std::to_string(r.action);
            line += ' ';
            line += r.name;
            seen.push_back(line);
            // Records behind the awaited one in the same batch are dropped, so callers must make
            // the marker the last thing they do.
            if (line == last) return seen;
        }
    }
    ADD_FAILURE() << "no record for " << last;
    return seen;
}

TEST_F(Files, ChangeRecordsNameFilesOnceTheyAreComplete) {
    // Lies next to the watched tree and not in it, so files can be prepared unseen and still be
    // renamed or linked across, which needs one file system. TearDown does not cover it, so the
    // test removes it itself.
    const std::string outside = dir_ + "-outside";
    ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(Path("in").c_str(), 0755), 0);
    WriteWholeFile(Path("in/old.avi"), "x");
    WriteWholeFile(outside + "/moved.avi", "x");
    // The files created so far exist before the watch begins and yield no records of their own.
    HANDLE h = FindFirstChangeNotification(Path("in").c_str(), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // A step with an empty name continues the one before it. The whole list has to match, so a
    // missing, extra or misplaced record fails the step.
    struct Step {
        const char* name;
        std::function<void()> act;
        std::vector<std::string> records;  // up to and including the marker's
    };
    // Descriptor of a file held open from one step to the next.
    int slow = -1;
    // The steps run in this order and build on each other: moved.avi arrives in one and is deleted
    // in a later one, and slow is opened in one and closed in the next. The number in front of a
    // name is the Win32 action: 1 added, 2 removed, 4 old name, 5 new name.
    const Step steps[] = {
        {"a slow write is reported when its writer closes it",
         [&] {
             // Created and partly written but not closed, so the marker alone is reported. The
             // record follows in the next step, after the close.
             slow = open(Path("in/slow.avi").c_str(), O_WRONLY | O_CREAT, 0644);
             ASSERT_EQ(write(slow, "half", 4), 4);
             WriteWholeFile(Path("in/m1"), "m");
         },
         {"1 m1"}},
        {"",
         [&] {
             ASSERT_EQ(write(slow, "rest", 4), 4);
             close(slow);
             WriteWholeFile(Path("in/m2"), "m");
         },
         {"1 slow.avi", "1 m2"}},
        {"a file moved in arrives under its name",
         [&] {
             // The file comes complete from elsewhere and no writer will close it, so there is
             // nothing to wait for. It has the action of a new name although no old name precedes
             // it.
             ASSERT_EQ(rename((outside + "/moved.avi").c_str(), Path("in/moved.avi").c_str()), 0);
             WriteWholeFile(Path("in/m3"), "m");
         },
         {"5 moved.avi", "1 m3"}},
        {"a rename inside gives the old and the new name",
         [&] {
             ASSERT_EQ(rename(Path("in/old.avi").c_str(), Path("in/new.avi").c_str()), 0);
             WriteWholeFile(Path("in/m4"), "m");
         },
         {"4 old.avi", "5 new.avi", "1 m4"}},
        {"modifying an existing file adds nothing, deleting removes",
         [&] {
             // The file was known before, so its new content brings no record; only the deletion
             // and the marker do.
             WriteWholeFile(Path("in/new.avi"), "changed");
             ASSERT_EQ(unlink(Path("in/moved.avi").c_str()), 0);
             WriteWholeFile(Path("in/m5"), "m");
         },
         {"2 moved.avi", "1 m5"}},
        {"several at once in their order",
         [&] {
             for (const char* n : {"in/c.avi", "in/a.avi", "in/b.avi", "in/m6"})
                 WriteWholeFile(Path(n), "x");
         },
         {"1 c.avi", "1 a.avi", "1 b.avi", "1 m6"}},
        {"a file of a subfolder is not named",
         [&] {
             // The folder itself is an entry of the watched directory and is named, while the file
             // inside it is not, as the watch was opened without its subtree.
             ASSERT_EQ(mkdir(Path("in/sub").c_str(), 0755), 0);
             WriteWholeFile(Path("in/sub/deep.avi"), "x");
             WriteWholeFile(Path("in/m7"), "m");
         },
         {"1 sub", "1 m7"}},
        {"a hard link comes at once",
         [&] {
             WriteWholeFile(outside + "/linked.avi", "x");
             // A link adds a name for a file already written, so no close would ever follow to
             // complete it.
             ASSERT_EQ(link((outside + "/linked.avi").c_str(), Path("in/linked.avi").c_str()), 0);
             WriteWholeFile(Path("in/m8"), "m");
         },
         {"1 linked.avi", "1 m8"}},
        {"a file created empty waits for the close of its writing",
         [&] {
             // Closed without a byte written, so the file is held back. The next step writes it,
             // and that close brings the record.
             WriteWholeFile(Path("in/touched.avi"), "");
             WriteWholeFile(Path("in/m9"), "m");
         },
         {"1 m9"}},
        {"",
         [&] {
             WriteWholeFile(Path("in/touched.avi"), "written");
             WriteWholeFile(Path("in/m10"), "m");
         },
         {"1 touched.avi", "1 m10"}},
        {"a file still open for writing elsewhere waits for that writer",
         [&] {
             // Two writers have the file open at once. The close of the second one does not
             // complete it, as this descriptor is still open; the record waits for the next step.
             slow = open(Path("in/shared.avi").c_str(), O_WRONLY | O_CREAT, 0644);
             ASSERT_EQ(write(slow, "half", 4), 4);
             WriteWholeFile(Path("in/shared.avi"), "other writer");  // a second opener closes
             WriteWholeFile(Path("in/m11"), "m");
         },
         {"1 m11"}},
        {"",
         [&] {
             close(slow);
             WriteWholeFile(Path("in/m12"), "m");
         },
         {"1 shared.avi", "1 m12"}},
    };
    for (const auto& step : steps) {
        // A failed ASSERT inside a step leaves only that step's function, and the comparison below
        // still runs.
        step.act();
        EXPECT_EQ(RecordsUntil(h, step.records.back()), step.records) << step.name;
    }
    EXPECT_TRUE(FindCloseChangeNotification(h));
    std::filesystem::remove_all(outside);
}

// ---- The order of the closes ----

// A created file is judged by its events in their order, never by how it looks when they are
// read: one written and closed is complete at that close, even when it is being written again by
// the time its close is read. (The file held open by a second writer keeps the reader of the
// events busy for a while where it asks the file itself.)
TEST_F(Files, ACreatedFileIsCompleteAtTheCloseThatLeavesItOpenNowhere) {
    ASSERT_EQ(mkdir(Path("in").c_str(), 0755), 0);
    HANDLE h = FindFirstChangeNotification(Path("in").c_str(), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // Two descriptors write to held.avi, and the close of the first leaves the second open. No
    // record may come for it until second is closed near the end.
    const int first = open(Path("in/held.avi").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ(write(first, "half", 4), 4);
    const int second = open(Path("in/held.avi").c_str(), O_WRONLY);
    close(first);
    WriteWholeFile(Path("in/a.avi"), "first");
    // Truncated and open for writing again before any event has been read. Whoever looked at the
    // file now would find it empty and busy, yet the earlier close did complete it, so "1 a.avi"
    // is expected.
    const int again = open(Path("in/a.avi").c_str(), O_WRONLY | O_TRUNC);
    WriteWholeFile(Path("in/m1"), "m");
    EXPECT_EQ(RecordsUntil(h, "1 m1"), (std::vector<std::string>{"1 a.avi", "1 m1"}));
    ASSERT_EQ(write(again, "second", 6), 6);
    close(again);  // an existing file written again: nothing
    ASSERT_EQ(write(second, "rest", 4), 4);
    close(second);
    WriteWholeFile(Path("in/m2"), "m");
    EXPECT_EQ(RecordsUntil(h, "1 m2"), (std::vector<std::string>{"1 held.avi", "1 m2"}));
    EXPECT_TRUE(FindCloseChangeNotification(h));
}

// Gives "f0", "f1" and so on. Writing and checking both use it, so record i must carry the name of
// file i.
std::string Numbered(int i) {
    std::string name = "f";
    name += std::to_string(i);
    return name;
}

// Fills the handle with changes before reading any of them. Both outcomes are allowed; what fails
// the test is a gap without the lost flag.
TEST_F(Files, ChangeRecordsAreNeverLostSilently) {
    HANDLE h = FindFirstChangeNotification(dir_.c_str(), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // More files than the handle keeps records for, read only afterwards: either every record
    // arrives, in order, or the loss is reported.
    constexpr int kFiles = 6000;
    for (int i = 0; i < kFiles; ++i) WriteWholeFile(Path(Numbered(i).c_str()), "x");
    WriteWholeFile(Path("last"), "x");
    std::vector<FileChangeRecord> records;
    BOOL lost = FALSE;
    // Waits at most 200 times 100 ms and stops early at the file written last or at a reported
    // loss.
    for (int round = 0; round < 200 && !lost; ++round) {
        if (!records.empty() && records.back().name == "last") break;
        // The result does not matter: after a timeout the read simply adds nothing and the next
        // round tries again.
        WaitForSingleObject(h, 100);
        FindNextChangeNotification(h);
        std::vector<FileChangeRecord> more;
        ASSERT_TRUE(ReadDirectoryChangeRecords(h, more, &lost));
        records.insert(records.end(), more.begin(), more.end());
    }
    // Without a loss there must be 6001 records, the numbered files and "last", with the files in
    // the order of their creation. After a loss nothing more can be said about the count.
    if (!lost) {
        ASSERT_EQ(records.size(), size_t(kFiles + 1));
        for (int i = 0; i < kFiles; ++i) ASSERT_EQ(records[size_t(i)].name, Numbered(i));
    }
    EXPECT_TRUE(FindCloseChangeNotification(h));
}

// Prefaulting keeps what the pages hold, on a range that starts and ends inside pages, and the
// pages stay writable; an empty range is refused.
TEST(Memory, PrefaultKeepsContents) {
    constexpr size_t kBytes = 5 * 4096;
    auto* block = static_cast<unsigned char*>(
        VirtualAlloc(nullptr, kBytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    ASSERT_NE(block, nullptr);
    // Every third byte gets a value from 1 to 251. None is 0, so a page replaced by a fresh zeroed
    // one would show, and 251 does not divide the page size, so neighbouring pages differ.
    for (size_t i = 0; i < kBytes; i += 3) block[i] = static_cast<unsigned char>(i % 251 + 1);
    // Starts at byte 100 and ends 8209 bytes later, at 8309: inside the first page at one end and
    // inside the third at the other.
    PrefaultPages(block + 100, 2 * 4096 + 17);  // only a hint: its answer depends on the system
    for (size_t i = 0; i < kBytes; ++i) {
        // Bytes between the written ones must still be the zeros of the fresh allocation.
        ASSERT_EQ(block[i], i % 3 ? 0 : static_cast<unsigned char>(i % 251 + 1)) << i;
    }
    PrefaultPages(block, kBytes);
    // Written after the whole block was prefaulted, to show that the last page still takes writes.
    block[kBytes - 1] = 7;
    EXPECT_EQ(block[kBytes - 1], 7);
    EXPECT_FALSE(PrefaultPages(block, 0));
    EXPECT_FALSE(PrefaultPages(nullptr, 4096));
    EXPECT_TRUE(VirtualFree(block, 0, MEM_RELEASE));
}

TEST(Memory, AlignedAndPageAllocations) {
    // 100 is a multiple of none of these alignments, so the size must not have to be one.
    for (size_t align : {16u, 32u, 64u, 4096u}) {
        void* p = AlignedAlloc(100, align);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % align, 0u);
        std::memset(p, 1, 100);
        AlignedFree(p);
    }
    EXPECT_EQ(AlignedAlloc(10, 24), nullptr);  // not a power of two
    // Page blocks: zeroed and writable from the first byte to the last; a block of a large page
    // or more starts on a large-page boundary (the slack mapped around it is given back, never
    // the block itself).
    constexpr size_t kLarge = size_t{2} << 20;
    // Sizes on both sides of the 2 MiB boundary, where the placement rule changes, one small
    // block, and one of a little more than five large pages that does not end on a large-page
    // boundary.
    for (size_t size : {size_t{10000}, kLarge - 1, kLarge, kLarge + 1, 13254656 - kLarge}) {
        SCOPED_TRACE(size);
        auto* v =
            static_cast<unsigned char*>(VirtualAlloc(nullptr, size, MEM_COMMIT, PAGE_READWRITE));
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(v) % 4096, 0u);
        // Smaller blocks, even the one that is a single byte short, are held to the 4096-byte page
        // boundary alone.
        if (size >= kLarge) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(v) % kLarge, 0u);
        }
        EXPECT_EQ(v[0], 0);
        EXPECT_EQ(v[size - 1], 0);
        // Touches both ends, so a block trimmed too far at either side would fault here.
        v[0] = v[size - 1] = 1;
        EXPECT_TRUE(VirtualFree(v, 0, MEM_RELEASE));
        // The address is no longer an allocated block after the first call, so freeing it again
        // has to be refused.
        EXPECT_FALSE(VirtualFree(v, 0, MEM_RELEASE));
    }
}

}  // namespace
