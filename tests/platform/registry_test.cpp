// The registry store: values and keys, persistence, escaping, damage and concurrent processes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/debug.h"
#include "platform/registry.h"
#include "test_util.h"

namespace {

// Every test here runs against the store through this fixture. GoogleTest builds a new fixture
// object for each test, so dir_ is set up before the body runs and torn down after it. The tests
// share no keys and each creates what it reads. Where a test must prove that something reached the
// file and not just memory, it calls RegResetCache between writing and reading.
class Registry : public ::testing::Test {
  protected:
    ScopedRegistryDir dir_;
};

TEST_F(Registry, ValuesOfEveryTypeSurviveAReload) {
    using namespace std::string_literals;
    // The name holds a quote, a backslash, a newline, a tab, a control byte and 0xff, which is not
    // valid UTF-8. The quote and the newline would break the line-based file format if they were
    // written as they stand.
    const std::string odd_name = "odd \"name\"\\\n\t\x01\xff"s;
    // Mixes a valid two-byte UTF-8 character (C3 A9) with DEL and a lone 0x80, so the store has to
    // keep bytes as they are and not only well-formed text.
    const std::string odd_text = "line1\nline2 \xC3\xA9 \x7f\x80 \"q\" \\ end"s;
    // The s suffix keeps all three characters. A plain literal would be cut at the NUL and leave
    // just "a".
    const std::string with_nul = "a\0b"s;
    const BYTE blob[] = {0, 1, 0xFF, '"', '\n', 0x80};
    ASSERT_EQ(RegSetString(HKEY_CURRENT_USER, "Software\\Test", nullptr, "default"), ERROR_SUCCESS);
    ASSERT_EQ(RegSetString(HKEY_CURRENT_USER, "Software\\Test", odd_name.c_str(), odd_text),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetDword(HKEY_CURRENT_USER, "Software\\Test", "dw", 0xDEADBEEF), ERROR_SUCCESS);
    ASSERT_EQ(RegSetQword(HKEY_CURRENT_USER, "Software\\Test", "qw", 0x0123456789ABCDEFull),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetBinary(HKEY_CURRENT_USER, "Software\\Test", "bin", blob, sizeof blob),
              ERROR_SUCCESS);
    // This handle stays open across the RegResetCache below and is queried again afterwards, so
    // the test also shows that an open handle outlives a reset of the cache.
    HKEY test = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Test", 0, KEY_ALL_ACCESS, &test),
              ERROR_SUCCESS);
    // The raw call takes an explicit byte count, so the embedded NUL is stored: size() + 1 is 4
    // bytes, 'a', 0, 'b' and the terminator that data() provides.
    ASSERT_EQ(RegSetValueEx(test, "nul", 0, REG_SZ, reinterpret_cast<const BYTE*>(with_nul.data()),
                            static_cast<DWORD>(with_nul.size() + 1)),
              ERROR_SUCCESS);
    // Key names have their own trouble spots: ']' ends a key line in the file, and '%' begins an
    // escape there, as the "bad key escape" case further down shows.
    const std::string odd_key = "k%ey\x02\xfe]"s;
    ASSERT_EQ(RegSetDword(HKEY_CURRENT_USER, ("Software\\" + odd_key).c_str(), "x", 1),
              ERROR_SUCCESS);

    RegResetCache();  // read everything back from the file

    std::string s;
    // The default value was written with a null name and is read here with an empty one; both must
    // reach the same value.
    EXPECT_EQ(RegGetString(HKEY_CURRENT_USER, "Software\\Test", "", &s), ERROR_SUCCESS);
    EXPECT_EQ(s, "default");
    EXPECT_EQ(RegGetString(HKEY_CURRENT_USER, "Software\\Test", odd_name.c_str(), &s),
              ERROR_SUCCESS);
    EXPECT_EQ(s, odd_text);
    DWORD dw = 0;
    EXPECT_EQ(RegGetDword(HKEY_CURRENT_USER, "Software\\Test", "dw", &dw), ERROR_SUCCESS);
    EXPECT_EQ(dw, 0xDEADBEEFu);
    ULONGLONG qw = 0;
    EXPECT_EQ(RegGetQword(HKEY_CURRENT_USER, "Software\\Test", "qw", &qw), ERROR_SUCCESS);
    EXPECT_EQ(qw, 0x0123456789ABCDEFull);
    std::vector<BYTE> bin;
    EXPECT_EQ(RegGetBinary(HKEY_CURRENT_USER, "Software\\Test", "bin", &bin), ERROR_SUCCESS);
    EXPECT_EQ(bin, std::vector<BYTE>(blob, blob + sizeof blob));
    EXPECT_TRUE(RegKeyExists(HKEY_CURRENT_USER, ("Software\\" + odd_key).c_str()));
    char raw[8] = {};
    // Goes in as the room available (8) and comes back as the bytes stored (4). The comparison
    // below uses that length, because a C string compare would stop at the first NUL.
    DWORD size = sizeof raw;
    EXPECT_EQ(RegQueryValueEx(test, "nul", nullptr, nullptr, reinterpret_cast<BYTE*>(raw), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(std::string(raw, size), with_nul + '\0');
    RegCloseKey(test);

    // The file is text: one line per item, no raw control bytes.
    const std::string file = ReadWholeFile(RegHiveFilePath(HKEY_CURRENT_USER));
    EXPECT_NE(file.find("[Software\\Test]\n"), std::string::npos);
    EXPECT_NE(file.find("\"dw\"=dword:deadbeef\n"), std::string::npos);
    // The cast matters where char is signed: bytes from 0x80 up would be negative there and fail
    // the test against 0x20, though the format may hold them raw.
    for (char c : file) EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << int(c);
}

TEST_F(Registry, HivesAreSeparateFiles) {
    ASSERT_EQ(RegSetDword(HKEY_LOCAL_MACHINE, "A", "v", 1), ERROR_SUCCESS);
    ASSERT_EQ(RegSetDword(HKEY_CLASSES_ROOT, "A", "v", 2), ERROR_SUCCESS);
    DWORD v = 0;
    // Nothing has written to this hive, so the lookup must report a missing value and not find the
    // "A" of either other hive.
    EXPECT_EQ(RegGetDword(HKEY_CURRENT_USER, "A", "v", &v), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegGetDword(HKEY_LOCAL_MACHINE, "A", "v", &v), ERROR_SUCCESS);
    EXPECT_EQ(v, 1u);
    EXPECT_NE(RegHiveFilePath(HKEY_LOCAL_MACHINE), RegHiveFilePath(HKEY_CLASSES_ROOT));
    // rfind with position 0 can match only at the start, so this checks that the path begins with
    // the test's own directory.
    EXPECT_EQ(RegHiveFilePath(HKEY_CLASSES_ROOT).rfind(dir_.path(), 0), 0u);
}

TEST_F(Registry, NamesAreCaseInsensitiveAndEnumerationIsSorted) {
    // Created out of order and in mixed case: a plain byte order would give Beta, Zeta, alpha,
    // gamma, so the expected list below can come only from an order that ignores case.
    for (const char* k : {"Zeta", "alpha", "Beta", "gamma"})
        ASSERT_EQ(RegSetDword(HKEY_CURRENT_USER, (std::string("Root\\") + k).c_str(), nullptr, 0),
                  ERROR_SUCCESS);
    for (const char* v : {"b", "C", "a"})
        ASSERT_EQ(RegSetDword(HKEY_CURRENT_USER, "Root", v, 0), ERROR_SUCCESS);
    // Must land in the existing Root\alpha. Were it taken for a new key, the enumeration would
    // show an extra name or the first spelling would be lost.
    ASSERT_EQ(RegSetDword(HKEY_CURRENT_USER, "ROOT\\ALPHA", "X", 7), ERROR_SUCCESS);

    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "rOoT", 0, KEY_READ, &key), ERROR_SUCCESS);
    std::vector<std::string> names;
    for (DWORD i = 0;; ++i) {
        char name[64];
        // Reset on each round because the call replaces it with the length of the name. The 4 left
        // by "Beta" would be too little room for "gamma" and its terminator.
        DWORD len = sizeof name;
        const LSTATUS st = RegEnumKeyEx(key, i, name, &len, nullptr, nullptr, nullptr, nullptr);
        if (st == ERROR_NO_MORE_ITEMS) break;
        // Also ends the loop on an unexpected error, which would otherwise repeat without end, as
        // only ERROR_NO_MORE_ITEMS breaks out.
        ASSERT_EQ(st, ERROR_SUCCESS);
        EXPECT_EQ(len, std::strlen(name));
        names.push_back(name);
    }
    // Original spelling kept, order ignores case.
    EXPECT_EQ(names, (std::vector<std::string>{"alpha", "Beta", "gamma", "Zeta"}));
    std::vector<std::string> values;
    ASSERT_EQ(RegListValues(key, nullptr, &values), ERROR_SUCCESS);
    EXPECT_EQ(values, (std::vector<std::string>{"a", "b", "C"}));
    DWORD x = 0;
    EXPECT_EQ(RegGetDword(key, "Alpha", "x", &x), ERROR_SUCCESS);
    EXPECT_EQ(x, 7u);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);  // closed handles are refused
}

TEST_F(Registry, Win32CallsFollowTheSystemContract) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvane\\Veltrane Encoder", 0, nullptr,
                             0, KEY_ALL_ACCESS, nullptr, &key, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    const char text[] = "{76117D84-911C-4470-A680-80D345B4023A}";
    ASSERT_EQ(
        RegSetValueEx(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text),
        ERROR_SUCCESS);

    // Size query, short buffer, exact buffer.
    DWORD type = 0, size = 0;
    // With no data buffer the call succeeds and only reports type and size. The size counts the
    // terminator: 38 characters and the NUL make 39.
    EXPECT_EQ(RegQueryValueEx(key, "", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(size, sizeof text);
    char buf[sizeof text];
    // Too small on purpose. The failed call puts the needed 39 into size, and the next call passes
    // that on unchanged as the exact length of buf.
    size = 5;
    EXPECT_EQ(RegQueryValueEx(key, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &size),
              ERROR_MORE_DATA);
    EXPECT_EQ(size, sizeof text);
    EXPECT_EQ(RegQueryValueEx(key, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &size),
              ERROR_SUCCESS);
    EXPECT_STREQ(buf, text);
    // A size query on an existing value succeeds even without a buffer, so the error here comes
    // from the missing name alone.
    EXPECT_EQ(RegQueryValueEx(key, "missing", nullptr, nullptr, nullptr, &size),
              ERROR_FILE_NOT_FOUND);

    HKEY again = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "software\\orvane\\veltrane encoder", 0, nullptr,
                             0, KEY_READ, nullptr, &again, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    const DWORD one = 1;
    // Opened for reading only: no changes through it.
    EXPECT_EQ(RegSetValueEx(again, "x", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4),
              ERROR_ACCESS_DENIED);
    RegCloseKey(again);

    // A key with subkeys is not deleted by RegDeleteKey, but is by RegDeleteTree.
    ASSERT_EQ(RegSetDword(key, "Importers\\avi", nullptr, 1), ERROR_SUCCESS);
    // Orvane still has the encoder key below it, which is why the plain delete is refused. The avi
    // key holds a value but no subkeys, so the next delete succeeds.
    EXPECT_EQ(RegDeleteKey(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvane"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKey(key, "Importers\\avi"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKey(key, "Importers\\avi"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteValue(key, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValue(key, nullptr), ERROR_FILE_NOT_FOUND);
    // Removes the key that the open handle refers to, while its parent SOFTWARE has to stay. The
    // handle itself still needs its RegCloseKey further down.
    EXPECT_EQ(RegDeleteTree(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvane"), ERROR_SUCCESS);
    EXPECT_FALSE(RegKeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvane"));
    EXPECT_TRUE(RegKeyExists(HKEY_LOCAL_MACHINE, "SOFTWARE"));
    // The handle's key is gone.
    EXPECT_EQ(RegSetValueEx(key, "x", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4),
              ERROR_KEY_DELETED);
    RegCloseKey(key);

    HKEY none = nullptr;
    EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "No\\Such\\Key", 0, KEY_READ, &none),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(none, nullptr);
    std::string s;
    EXPECT_EQ(RegSetDword(HKEY_CURRENT_USER, "T", "n", 5), ERROR_SUCCESS);
    EXPECT_EQ(RegGetString(HKEY_CURRENT_USER, "T", "n", &s), ERROR_INVALID_DATA);  // wrong type
}

TEST_F(Registry, BatchAppliesEverythingInOneSave) {
    ASSERT_EQ(RegSetDword(HKEY_CLASSES_ROOT, "Old\\Sub", "v", 1), ERROR_SUCCESS);
    // The calls only queue up until Commit. The last two name things that do not exist, and Commit
    // must still return ERROR_SUCCESS.
    RegBatch batch(HKEY_CLASSES_ROOT);
    batch.DeleteTree("Old")
        .SetString("New\\A", nullptr, "a")
        .SetDword("New\\B", "n", 2)
        .CreateKey("New\\Empty")
        .DeleteValue("New\\A", "never-there")
        .DeleteTree("Not\\There");
    ASSERT_EQ(batch.Commit(), ERROR_SUCCESS);
    // Makes the checks below read the saved file, which is what shows that the empty key was
    // written out too.
    RegResetCache();
    EXPECT_FALSE(RegKeyExists(HKEY_CLASSES_ROOT, "Old"));
    EXPECT_TRUE(RegKeyExists(HKEY_CLASSES_ROOT, "New\\Empty"));  // empty keys persist
    std::string a;
    EXPECT_EQ(RegGetString(HKEY_CLASSES_ROOT, "New\\A", nullptr, &a), ERROR_SUCCESS);
    EXPECT_EQ(a, "a");
}

// A damaged file gives ERROR_BADDB with a message, and no write replaces it.
TEST_F(Registry, DamagedFileIsReportedAndNeverOverwritten) {
    ASSERT_EQ(RegSetDword(HKEY_CURRENT_USER, "Keep", "v", 1), ERROR_SUCCESS);
    const std::string path = RegHiveFilePath(HKEY_CURRENT_USER);
    const struct {
        const char* what;
        // A std::string and not a C string, since the first case starts with a NUL byte and needs
        // its explicit length of 11.
        std::string text;
    } damage[] = {
        {"garbage", std::string("\x00\x01garbage\xff", 11)},
        {"bad value", "; NOL registry hive, format 1\n[Keep]\n\"v\"=dword:zz\n"},
        {"unterminated quote", "; NOL registry hive, format 1\n[Keep]\n\"v=sz:\"x\"\n"},
        {"bad key escape", "; NOL registry hive, format 1\n[Ke%zzp]\n"},
        {"truncated", "; NOL registry hive, format 1\n[Keep\n"},
    };
    for (const auto& d : damage) {
        SCOPED_TRACE(d.what);
        // The cache is not reset after this, so the store must notice by itself that the file has
        // changed: "Keep" was written with success before the loop.
        WriteWholeFile(path, d.text);
        std::string messages;
        // The sink refers to the local messages, so the old one must be back before the round
        // ends. The checks in between are EXPECTs, which do not return early and skip that.
        auto old = SetDebugOutputSink([&](const char* s) { messages += s; });
        DWORD v = 0;
        EXPECT_EQ(RegGetDword(HKEY_CURRENT_USER, "Keep", "v", &v), ERROR_BADDB);
        // Aimed at a key the damage does not touch: the hive is one file, so a write anywhere in
        // it has to be refused.
        EXPECT_EQ(RegSetDword(HKEY_CURRENT_USER, "Other", "v", 2), ERROR_BADDB);
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "Other", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                 &key, nullptr),
                  ERROR_BADDB);
        SetDebugOutputSink(old);
        EXPECT_NE(messages.find(path), std::string::npos) << messages;
        EXPECT_NE(messages.find("damaged"), std::string::npos) << messages;
        EXPECT_EQ(ReadWholeFile(path), d.text);
    }
    // Repaired by hand: usable again.
    WriteWholeFile(path, "; NOL registry hive, format 1\n[Keep]\n\"v\"=dword:00000003\n");
    DWORD v = 0;
    // Read without RegResetCache, so an earlier ERROR_BADDB must not stick once the file is good
    // again.
    EXPECT_EQ(RegGetDword(HKEY_CURRENT_USER, "Keep", "v", &v), ERROR_SUCCESS);
    EXPECT_EQ(v, 3u);
}

// What stands at the name a hive is first saved under (a file, a link to a file) is left as it
// is: the hive is saved through a name of its own.
TEST_F(Registry, SaveLeavesWhatStandsAtItsTemporaryName) {
    const std::string path = RegHiveFilePath(HKEY_CURRENT_USER);
    // Built by hand to match the name the store tries first, with this process's id. If the
    // store's naming changes, this must follow, or the test no longer puts anything in its way.
    const std::string tmp = path + ".tmp." + std::to_string(getpid());
    const std::string notes = dir_.path() + "/notes.txt";
    WriteWholeFile(notes, "the user's notes");
    const struct {
        const char* what;
        std::function<void()> plant;
    } planted[] = {
        {"a file", [&] { WriteWholeFile(tmp, "the user's file"); }},
        {"a link", [&] { ASSERT_EQ(symlink(notes.c_str(), tmp.c_str()), 0); }},
    };
    // Grows with each round, so the second reads back 2 and cannot pass on the 1 saved by the
    // first.
    DWORD n = 0;
    for (const auto& p : planted) {
        SCOPED_TRACE(p.what);
        // Clears the name for the next plant, as symlink fails on an existing one. On a link,
        // remove takes away the link and not its target.
        std::remove(tmp.c_str());
        p.plant();
        ASSERT_EQ(RegSetDword(HKEY_CURRENT_USER, "Saved", "v", ++n), ERROR_SUCCESS);
        RegResetCache();
        DWORD v = 0;
        EXPECT_EQ(RegGetDword(HKEY_CURRENT_USER, "Saved", "v", &v), ERROR_SUCCESS);
        EXPECT_EQ(v, n);
        // A save that wrote through the planted link would have changed this file.
        EXPECT_EQ(ReadWholeFile(notes), "the user's notes");
    }
    EXPECT_EQ(ReadWholeFile(tmp), "the user's notes");  // through the link, as it was
}

// A hive that is a named pipe is never waited on: ERROR_BADDB at once, with a message naming it,
// and no write replaces it.
TEST_F(Registry, HiveThatIsANamedPipeIsRefusedAtOnce) {
    const std::string path = RegHiveFilePath(HKEY_CURRENT_USER);
    // Opening a pipe for reading normally blocks until a writer appears, so a store that simply
    // opened the path would hang the test here.
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    std::string messages;
    auto old = SetDebugOutputSink([&](const char* s) { messages += s; });
    DWORD v = 0;
    EXPECT_EQ(RegGetDword(HKEY_CURRENT_USER, "Keep", "v", &v), ERROR_BADDB);
    EXPECT_EQ(RegSetDword(HKEY_CURRENT_USER, "Keep", "v", 1), ERROR_BADDB);
    SetDebugOutputSink(old);
    EXPECT_NE(messages.find(path + " is not a regular file (a named pipe)"), std::string::npos)
        << messages;
    // lstat looks at the name itself and does not open it, so a regular file or a link put in
    // place of the pipe would show.
    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(Registry, SeesChangesMadeByAnotherProcess) {
    ASSERT_EQ(RegSetDword(HKEY_CURRENT_USER, "Shared", "v", 1), ERROR_SUCCESS);
    DWORD v = 0;
    ASSERT_EQ(RegGetDword(HKEY_CURRENT_USER, "Shared", "v", &v), ERROR_SUCCESS);  // cached now
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // _exit leaves without running destructors or exit handlers, so the child does not tear down
    // the fixture that the parent is still using.
    if (pid == 0) _exit(RegSetDword(HKEY_CURRENT_USER, "Shared", "v", 2) == ERROR_SUCCESS ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_EQ(status, 0);
    // The parent still has 1 in its cache and does not reset it; getting 2 means the store noticed
    // the newer file.
    EXPECT_EQ(RegGetDword(HKEY_CURRENT_USER, "Shared", "v", &v), ERROR_SUCCESS);
    EXPECT_EQ(v, 2u);
}

// Several processes writing different keys at the same time lose nothing.
TEST_F(Registry, ConcurrentProcessesLoseNoWrites) {
    constexpr int kProcesses = 4;
    constexpr int kKeys = 25;
    // A starting gate: nothing is ever written to it, and the children block in read until the
    // last write end is closed.
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Each child inherits a copy of the write end. If one kept it open, read would never
            // see the end of the pipe and the children would wait forever.
            close(go[1]);
            char c;
            if (read(go[0], &c, 1) != 0) _exit(3);  // start together when the pipe closes
            for (int k = 0; k < kKeys; ++k) {
                const std::string key = "Proc" + std::to_string(p) + "\\Key" + std::to_string(k);
                if (RegSetDword(HKEY_CURRENT_USER, key.c_str(), "n", static_cast<DWORD>(k)) !=
                    ERROR_SUCCESS)
                    _exit(1);
                // Here all processes write to the same key, with the full path as the value name,
                // such as "Proc2\Key7". A process that saved from an outdated copy would drop the
                // others' values.
                if (RegSetString(HKEY_CURRENT_USER, "Common", key.c_str(), "x") != ERROR_SUCCESS)
                    _exit(2);
            }
            _exit(0);
        }
        children.push_back(pid);
    }
    close(go[0]);
    // Opens the gate: the children have all been forked by now, and this is the parent's own write
    // end.
    close(go[1]);
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    RegResetCache();
    std::vector<std::string> common;
    ASSERT_EQ(RegListValues(HKEY_CURRENT_USER, "Common", &common), ERROR_SUCCESS);
    // 4 processes with 25 values each must leave exactly 100.
    EXPECT_EQ(common.size(), static_cast<size_t>(kProcesses * kKeys));
    for (int p = 0; p < kProcesses; ++p) {
        for (int k = 0; k < kKeys; ++k) {
            const std::string key = "Proc" + std::to_string(p) + "\\Key" + std::to_string(k);
            // Starts outside the stored range of 0 to 24, so a read that leaves it untouched
            // cannot pass for a value, not even for key 0.
            DWORD n = 99;
            EXPECT_EQ(RegGetDword(HKEY_CURRENT_USER, key.c_str(), "n", &n), ERROR_SUCCESS) << key;
            EXPECT_EQ(n, static_cast<DWORD>(k));
        }
    }
}

}  // namespace
