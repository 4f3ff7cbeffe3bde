// The installer's payload reader: cabinets written by the build's cabinet writer in each
// compression, judged by bsdtar and gcab as well as by our reader; the memory cursor; stored
// names and times; safe writing; and hostile archives.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <functional>

#include "Cabinet.h"
#include "Install.h"
#include "setup_fixture.h"

namespace {

using namespace setuptest;
using nolsetup::Cabinet;
using nolsetup::CabinetEntry;

// Points into the string's own buffer, so the string must outlive the pointer and must not be
// resized while the pointer is in use.
const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// Little-endian, as cabinet headers store their numbers: the bytes 34 12 00 00 give 0x1234. The
// cast through uint8_t matters where char is signed: a byte of 0x80 or more would otherwise be
// sign-extended and fill the higher bits with ones. The caller makes sure that four bytes exist at
// `at`.
uint32_t Get32(const std::string& s, size_t at) {
    return uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8 |
           uint32_t(uint8_t(s[at + 2])) << 16 | uint32_t(uint8_t(s[at + 3])) << 24;
}
// The inverse of Get32: the lowest byte goes first. It overwrites four bytes in place, so the
// string keeps its length and the other offsets in the archive stay valid.
void Set32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = char(v >> (8 * i));
}

// Every entry of the folder, in order, relative to it.
std::vector<std::string> Listing(const fs::path& dir) {
    std::vector<std::string> names;
    // A missing folder counts as an empty one, because the directory iterator would throw on it.
    if (!fs::exists(dir)) return names;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        names.push_back(fs::relative(e.path(), dir).string());
    // Directory iteration has no defined order, so the names are sorted to let tests compare
    // against a fixed list. A folder comes before its contents: "sub", then "sub/doc.txt".
    std::sort(names.begin(), names.end());
    return names;
}

class CabinetTest : public ::testing::Test {
  protected:
    void SetUp() override { root_ = TempFolder("nol-cab"); }
    void TearDown() override {
        // Files cannot be deleted out of a folder that lacks write permission, so the owner's
        // write bit is put back before the tree is removed.
        Shell("chmod -R u+w " + Quote(root_));
        fs::remove_all(root_);
    }
    fs::path root_;
};

// ---- The writer's three compressions, read by us, bsdtar and gcab ----

class WriterFixture : public CabinetTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(WriterFixture, EveryReaderGetsTheSameFiles) {
    std::string text;
    // This makes 318,890 bytes. A cabinet data block holds at most 32,768 uncompressed bytes, so
    // the text needs ten blocks, and a reader that loses its state between blocks is noticed.
    for (int i = 0; i < 30000; ++i) text += "line " + std::to_string(i) + "\n";
    const std::vector<std::pair<std::string, std::string>> files = {
        {"en\\license.txt", text},      // several blocks, compressible
        {"big.bin", Noise(100001, 7)},  // odd length, incompressible, spans block edges
        {"jp\\license.txt", "x"},
        {"tiny.txt", "hi\n"},
    };
    const std::string cab = MakeCabinet(root_ / "w", {{GetParam(), files}});

    Cabinet c;
    std::string error;
    ASSERT_EQ(c.Open(Bytes(cab), cab.size(), &error), nolsetup::kCabOk) << error;
    ASSERT_EQ(c.entries().size(), files.size());
    // The free function counts the files straight from the bytes, without an opened Cabinet, and
    // has to agree with the entry list.
    EXPECT_EQ(nolsetup::CabinetFileCount(Bytes(cab), cab.size()), int(files.size()));
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i].first);
        EXPECT_EQ(c.entries()[i].name, files[i].first);
        EXPECT_EQ(c.entries()[i].size, files[i].second.size());
        nolsetup::MemorySink sink(1 << 24);
        ASSERT_EQ(c.Extract(i, sink, &error), nolsetup::kCabOk) << error;
        EXPECT_TRUE(sink.bytes() == files[i].second);
    }
    // Out of order too (the reader starts the folder again).
    nolsetup::MemorySink again(1 << 24);
    ASSERT_EQ(c.Extract(1, again, &error), nolsetup::kCabOk) << error;
    EXPECT_TRUE(again.bytes() == files[1].second);

    // bsdtar and gcab read the same archive (both turn '\' into '/').
    WriteAll(root_ / "p.cab", cab);
    for (const char* tool : {"bsdtar", "gcab"}) {
        SCOPED_TRACE(tool);
        const fs::path out = root_ / tool;
        fs::create_directories(out);
        // bsdtar is told its target with -C. The gcab command names no target, so it is run from
        // inside the output folder.
        const std::string cmd = std::string(tool) == "bsdtar"
                                    ? "bsdtar -xf " + Quote(root_ / "p.cab") + " -C " + Quote(out)
                                    : "cd " + Quote(out) + " && gcab -x " + Quote(root_ / "p.cab");
        const auto [rc, msg] = Shell(cmd);
        ASSERT_EQ(rc, 0) << msg;
        for (const auto& [name, bytes] : files) {
            // The archive stores "en\license.txt", while both tools create en/license.txt, so the
            // stored name is translated before the file is looked up.
            std::string path = name;
            for (char& ch : path)
                if (ch == '\\') ch = '/';
            EXPECT_TRUE(ReadAll(out / path) == bytes) << name;
        }
    }
    // Both check the block checksums we write: one changed bit in a stored sum fails them.
    std::string bad = cab;
    // With the plain 36-byte cabinet header the first folder record starts at offset 36, and its
    // first field is the offset of the folder's first data block. A block begins with its
    // checksum, so this flips one bit of the sum and leaves the data as it was.
    bad[Get32(bad, 36)] ^= 1;
    WriteAll(root_ / "bad.cab", bad);
    fs::create_directories(root_ / "bad");
    EXPECT_NE(Shell("cd " + Quote(root_ / "bad") + " && gcab -x " + Quote(root_ / "bad.cab")).first,
              0);
    EXPECT_NE(Shell("bsdtar -xf " + Quote(root_ / "bad.cab") + " -C " + Quote(root_ / "bad")).first,
              0);
}

INSTANTIATE_TEST_SUITE_P(Compressions, WriterFixture, ::testing::Values("none", "mszip", "lzx"));

TEST_F(CabinetTest, FoldersOfDifferentCompressionsInOneArchive) {
    // The sizes differ on purpose in block count: 40,000 bytes take two blocks, 70,000 take three
    // and 5 bytes take one.
    const std::string cab = MakeCabinet(root_ / "w", {{"lzx", {{"a", Noise(40000, 1)}}},
                                                      {"mszip", {{"b", std::string(70000, 'b')}}},
                                                      {"none", {{"c", Noise(5, 3)}}}});
    WriteAll(root_ / "p.cab", cab);
    const auto [rc, out] = Shell("gcab -l " + Quote(root_ / "p.cab"));
    EXPECT_EQ(rc, 0) << out;
    Cabinet c;
    std::string error;
    ASSERT_EQ(c.Open(Bytes(cab), cab.size(), &error), nolsetup::kCabOk) << error;
    // Entry 2 is stored, 0 is LZX and 1 is MSZIP, so each step moves to another folder and another
    // decompressor, and the step from 2 to 0 also goes backwards in the archive. State kept from
    // the previous folder would make an extraction fail.
    for (size_t i : {2, 0, 1}) {
        nolsetup::MemorySink sink(1 << 20);
        EXPECT_EQ(c.Extract(i, sink, &error), nolsetup::kCabOk) << error;
    }
}

// ---- The memory cursor ----

TEST(PayloadCursor, ReadsAreClippedAndSeeksStayInside) {
    const std::string bytes = "0123456789";
    // The three values are the data, its size and the current position.
    nolsetup::PayloadCursor c{Bytes(bytes), bytes.size(), 0};
    char buf[16];
    EXPECT_EQ(nolsetup::CursorSeek(c, 7, 0), 7);
    EXPECT_EQ(nolsetup::CursorRead(c, buf, 16), 3);  // the rest
    EXPECT_EQ(std::string(buf, 3), "789");
    EXPECT_EQ(nolsetup::CursorRead(c, buf, 16), 0);  // then nothing
    struct Case {
        long long distance;
        int origin;
        long long expect;
    };
    // Each case starts at position 4 of ten bytes. Origins 0, 1 and 2 count from the start, the
    // current position and the end, as in lseek. The position just past the last byte is allowed,
    // so 10 from the start gives 10, while 11 is refused with -1. From the end, -10 reaches 0 and
    // -11 falls before the data.
    const Case cases[] = {
        {10, 0, 10}, {11, 0, -1},  {0, 2, 10},  {1, 2, -1},
        {-10, 2, 0}, {-11, 2, -1}, {-1, 0, -1}, {3, 3, -1},  // unknown origin
    };
    for (const Case& k : cases) {
        nolsetup::PayloadCursor d{Bytes(bytes), bytes.size(), 4};
        EXPECT_EQ(nolsetup::CursorSeek(d, k.distance, k.origin), k.expect)
            << k.distance << " from " << k.origin;
        if (k.expect < 0) {
            EXPECT_EQ(d.pos, 4u);  // a refused seek leaves the position
        }
    }
    nolsetup::PayloadCursor e{Bytes(bytes), bytes.size(), 5};
    EXPECT_EQ(nolsetup::CursorSeek(e, 2, 1), 7);
    EXPECT_EQ(nolsetup::CursorSeek(e, -8, 1), -1);
    // The position is 7 by now: 5 + 2 succeeded and 7 - 8 was refused. Adding the largest 64-bit
    // value to 7 would overflow, so the range has to be checked without forming that sum, or a
    // wrapped result could pass for a valid position.
    EXPECT_EQ(nolsetup::CursorSeek(e, 0x7FFFFFFFFFFFFFFFll, 1), -1);
}

TEST(CabinetErrors, CodesHaveTheirTexts) {
    // Codes 0 to 11 are the error numbers of Microsoft's FDI cabinet interface. The values just
    // outside, 12 and -1, must fall back to the general text instead of indexing past a table.
    const std::pair<int, const char*> cases[] = {
        {0, "No error"},
        {1, "Cabinet not found"},
        {2, "Not a cabinet"},
        {3, "Unknown cabinet version"},
        {4, "Corrupt cabinet"},
        {5, "Memory allocation failed"},
        {6, "Unknown compression type"},
        {7, "Failure decompressing data"},
        {8, "Failure writing to target file"},
        {9, "Cabinets in set have different RESERVE sizes"},
        {10, "Cabinet returned on fdintNEXT_CABINET is incorrect"},
        {11, "User aborted"},
        {12, "Unknown error"},
        {-1, "Unknown error"},
    };
    for (const auto& [code, text] : cases) EXPECT_STREQ(nolsetup::CabinetErrorText(code), text);
}

// ---- Stored names, times and modes ----

TEST(StoredNames, PlacedInsideTheFolderOrRefused) {
    struct Case {
        // The name as the archive holds it, with backslashes. `relative` is the expected path
        // below the install folder with forward slashes, and it is compared just for names that
        // are placed.
        const char* stored;
        const char* lang;
        nolsetup::Placement expect;
        const char* relative;
    };
    using P = nolsetup::Placement;
    // The chosen language's folder is stripped, so en\license.txt lands as license.txt; the other
    // language's copy is skipped, which is no error; a folder such as docs is kept. Refusal covers
    // names with a ".." part, even en\..\x, which would stay inside, as well as absolute names,
    // drive letters, empty parts, a trailing backslash, "." and control characters.
    const Case cases[] = {
        {"nolw", "en\\", P::kPlace, "nolw"},
        {"en\\license.txt", "en\\", P::kPlace, "license.txt"},
        {"jp\\license.txt", "en\\", P::kSkip, ""},
        {"jp\\license.txt", "jp\\", P::kPlace, "license.txt"},
        {"en\\license.txt", "jp\\", P::kSkip, ""},
        {"docs\\a\\b.txt", "en\\", P::kPlace, "docs/a/b.txt"},
        {"..\\..\\x", "en\\", P::kRefuse, ""},
        {"a\\..\\..\\x", "en\\", P::kRefuse, ""},
        {"en\\..\\x", "en\\", P::kRefuse, ""},
        {"/etc/x", "en\\", P::kRefuse, ""},
        {"\\x", "en\\", P::kRefuse, ""},
        {"C:\\x", "en\\", P::kRefuse, ""},
        {"C:x", "en\\", P::kRefuse, ""},
        {"a\\\\b", "en\\", P::kRefuse, ""},
        {".", "en\\", P::kRefuse, ""},
        {"a\\", "en\\", P::kRefuse, ""},
        {"", "en\\", P::kRefuse, ""},
        {"a\nb", "en\\", P::kRefuse, ""},
    };
    for (const Case& k : cases) {
        std::string rel, why;
        EXPECT_EQ(nolsetup::PlaceStoredName(k.stored, k.lang, &rel, &why), k.expect)
            << "\"" << k.stored << "\" with " << k.lang;
        if (k.expect == P::kPlace) {
            EXPECT_EQ(rel, k.relative);
        }
        // A refusal has to carry a reason, since the caller has nothing else to show the user.
        if (k.expect == P::kRefuse) {
            EXPECT_NE(why, "");
        }
    }
}

TEST(StoredTimes, LocalTimeBecomesUtc) {
    CabinetEntry e;
    e.year = 2021;
    e.month = 6;
    e.day = 15;
    e.hour = 13;
    e.minute = 45;
    e.second = 30;
    struct tm t {};
    // struct tm counts years from 1900 and months from 0, so 121 and 5 mean June 2021, the same
    // moment as the entry above.
    t.tm_year = 121;
    t.tm_mon = 5;
    t.tm_mday = 15;
    t.tm_hour = 13;
    t.tm_min = 45;
    t.tm_sec = 30;
    // timegm reads the fields as UTC whatever TZ says, which gives a reference that the zone
    // changes below cannot move.
    const long long as_utc = (long long)timegm(&t);
    // Offsets are seconds east of UTC and are subtracted: 13:45:30 in Tokyo is 04:45:30 UTC, and
    // in New York it is 17:45:30 UTC. June is daylight saving time there, hence -4 hours; a
    // conversion that ignored it would be one hour off.
    const std::pair<const char*, long long> zones[] = {
        {"UTC", 0}, {"Asia/Tokyo", 9 * 3600}, {"America/New_York", -4 * 3600}};
    const char* old = std::getenv("TZ");
    // Copied before the first setenv, which may invalidate the pointer that getenv returned.
    const std::string saved = old ? old : "";
    for (const auto& [zone, offset] : zones) {
        setenv("TZ", zone, 1);
        // Makes the C library take up the changed TZ before the conversion.
        tzset();
        EXPECT_EQ(nolsetup::EntryTime(e), as_utc - offset) << zone;
    }
    // An unset TZ and an empty one mean different zones, so a variable that was absent is removed
    // again instead of being set to "". Without this the last zone would leak into later tests of
    // the same process.
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(StoredAttributes, GiveTheFileMode) {
    // Bit 0x01 is read-only and takes the write bits away; bit 0x40 marks an executable and adds
    // the execute bits. So 0x61 gives 0755 without write, which is 0555. The archive bit 0x20 has
    // no effect, nor do hidden and system: 0x27 ends up as plain read-only, 0444.
    const std::pair<uint16_t, unsigned> cases[] = {{0x20, 0644}, {0x21, 0444}, {0x60, 0755},
                                                   {0x61, 0555}, {0x00, 0644}, {0x27, 0444}};
    for (const auto& [attr, mode] : cases)
        EXPECT_EQ(nolsetup::EntryMode(attr), mode) << std::hex << attr;
}

// ---- Writing into the install folder ----

class WriteEntryTest : public CabinetTest {
  protected:
    void SetUp() override {
        CabinetTest::SetUp();
        cab_ = MakeCabinet(
            root_ / "w", {{"lzx", {{"lib.so", Noise(70000, 5)}, {"sub\\doc.txt", "new text\n"}}}});
        std::string error;
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can rely on
        // an opened archive. Entry 0 is lib.so and entry 1 is sub\doc.txt.
        ASSERT_EQ(c_.Open(Bytes(cab_), cab_.size(), &error), nolsetup::kCabOk) << error;
        dest_ = root_ / "dest";
        fs::create_directories(dest_);
    }
    // Held as a member because c_ is opened on its bytes. Members are destroyed in reverse order,
    // so the reader goes before the archive.
    std::string cab_;
    Cabinet c_;
    fs::path dest_;
};

TEST_F(WriteEntryTest, WritesBytesTimeAndMode) {
    ASSERT_EQ(nolsetup::WriteEntry(c_, 1, dest_.string(), "sub/doc.txt"), "");
    EXPECT_EQ(ReadAll(dest_ / "sub" / "doc.txt"), "new text\n");
    struct stat st;
    ASSERT_EQ(stat((dest_ / "sub" / "doc.txt").c_str(), &st), 0);
    // The mask keeps the set-id and sticky bits in the comparison, so a stray one would fail the
    // test too.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ((long long)st.st_mtime, nolsetup::EntryTime(c_.entries()[1]));
    EXPECT_EQ(Listing(dest_), (std::vector<std::string>{"sub", "sub/doc.txt"}));  // no leftovers
}

// Opening the path in the ordinary way would follow the link and overwrite outside.txt. The link
// itself has to give way to a regular file, so both ends are checked.
TEST_F(WriteEntryTest, SymlinkAtTheTargetIsReplacedNotFollowed) {
    const fs::path outside = root_ / "outside.txt";
    WriteAll(outside, "keep me");
    fs::create_directories(dest_ / "sub");
    fs::create_symlink(outside, dest_ / "sub" / "doc.txt");
    ASSERT_EQ(nolsetup::WriteEntry(c_, 1, dest_.string(), "sub/doc.txt"), "");
    EXPECT_EQ(ReadAll(outside), "keep me");
    EXPECT_FALSE(fs::is_symlink(dest_ / "sub" / "doc.txt"));
    EXPECT_EQ(ReadAll(dest_ / "sub" / "doc.txt"), "new text\n");
}

// Unlike a link at the final name, a link in place of a parent folder is not replaced: the whole
// write fails. The listing of the link's target shows that nothing went through it, not even a
// temporary file.
TEST_F(WriteEntryTest, SymlinkedFolderOnTheWayIsRefused) {
    const fs::path outside = root_ / "elsewhere";
    fs::create_directories(outside);
    fs::create_directory_symlink(outside, dest_ / "sub");
    EXPECT_NE(nolsetup::WriteEntry(c_, 1, dest_.string(), "sub/doc.txt"), "");
    EXPECT_TRUE(Listing(outside).empty());
}

// Renaming a new file over an old one needs write permission on the folder, not on the old file,
// so mode 0444 alone would not stop a replacement. The message must name the failed step and the
// cause, and no temporary file may remain beside the kept one.
TEST_F(WriteEntryTest, ReadOnlyEarlierFileIsReportedAndKept) {
    fs::create_directories(dest_ / "sub");
    WriteAll(dest_ / "sub" / "doc.txt", "earlier");
    chmod((dest_ / "sub" / "doc.txt").c_str(), 0444);
    const std::string problem = nolsetup::WriteEntry(c_, 1, dest_.string(), "sub/doc.txt");
    EXPECT_NE(problem.find("CreateFile("), std::string::npos) << problem;
    EXPECT_NE(problem.find("read-only"), std::string::npos) << problem;
    EXPECT_EQ(ReadAll(dest_ / "sub" / "doc.txt"), "earlier");
    EXPECT_EQ(Listing(dest_), (std::vector<std::string>{"sub", "sub/doc.txt"}));
}

TEST_F(WriteEntryTest, MappedLibraryOfARunningProgramIsUnharmed) {
    // The same length as the new library but different content, so the comparisons depend on the
    // bytes and not on the size.
    const std::string old = Noise(70000, 99);
    WriteAll(dest_ / "lib.so", old);
    const int fd = open((dest_ / "lib.so").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // The mapping stands for a program that has the library loaded. It stays valid after the
    // descriptor is closed and holds on to the old file even when the name is given to a new one.
    // On Linux an overwrite in place would show through its untouched pages.
    void* map = mmap(nullptr, old.size(), PROT_READ, MAP_PRIVATE, fd, 0);
    ASSERT_NE(map, MAP_FAILED);
    close(fd);
    ASSERT_EQ(nolsetup::WriteEntry(c_, 0, dest_.string(), "lib.so"), "");
    // The mapping still shows the old bytes in full (a truncated file would fault here).
    EXPECT_EQ(std::memcmp(map, old.data(), old.size()), 0);
    munmap(map, old.size());
    // The same Noise arguments as in SetUp, which works because equal arguments give equal bytes.
    EXPECT_TRUE(ReadAll(dest_ / "lib.so") == Noise(70000, 5));
}

// ---- Hostile archives ----

// Extracts everything it can; the names of the entries that failed.
// An archive that does not open fails every one of its `count` files.
std::vector<size_t> ExtractAll(const std::string& cab, const fs::path& dest, size_t count,
                               bool* opened) {
    // Holds entry indices, in ascending order, which ExpectOnlyCompleteFiles matches against
    // files_.
    std::vector<size_t> failed;
    Cabinet c;
    std::string error;
    *opened = c.Open(Bytes(cab), cab.size(), &error) == nolsetup::kCabOk;
    if (!*opened) {
        // Without an opened archive there is no entry list to walk, so the caller's count stands
        // in for it.
        for (size_t i = 0; i < count; ++i) failed.push_back(i);
        return failed;
    }
    for (size_t i = 0; i < c.entries().size(); ++i) {
        std::string rel, why;
        // The stored name is checked first, and WriteEntry gets the relative path this call
        // produced, not the raw name. A name skipped for its language also counts as failed here,
        // since no file results from it.
        if (nolsetup::PlaceStoredName(c.entries()[i].name, "en\\", &rel, &why) !=
            nolsetup::Placement::kPlace) {
            failed.push_back(i);
            continue;
        }
        if (!nolsetup::WriteEntry(c, i, dest.string(), rel).empty()) failed.push_back(i);
    }
    return failed;
}

class HostileCabinet : public CabinetTest, public ::testing::WithParamInterface<const char*> {
  protected:
    void SetUp() override {
        CabinetTest::SetUp();
        // a.bin is longer than one 32,768-byte block, so its last 7,232 bytes share the second
        // block with b.txt. Damage may therefore hit one file or both, and the checks below go
        // file by file.
        files_ = {{"a.bin", Noise(40000, 11)}, {"b.txt", "second file\n"}};
        cab_ = MakeCabinet(root_ / "w", {{GetParam(), files_}});
    }
    // After a failed extraction, every file that exists is complete, nothing else is there.
    void ExpectOnlyCompleteFiles(const fs::path& dest, const std::vector<size_t>& failed) {
        for (size_t i = 0; i < files_.size(); ++i) {
            const bool did_fail = std::find(failed.begin(), failed.end(), i) != failed.end();
            // Works in both directions: a file reported as failed must be absent, and one not
            // reported must exist. The folder has to start out empty, or leftovers from an earlier
            // case would decide the result.
            EXPECT_EQ(fs::exists(dest / files_[i].first), !did_fail) << files_[i].first;
            if (!did_fail) {
                EXPECT_TRUE(ReadAll(dest / files_[i].first) == files_[i].second);
            }
        }
        for (const std::string& name : Listing(dest))
            EXPECT_TRUE(name == "a.bin" || name == "b.txt") << "left behind: " << name;
    }
    std::vector<std::pair<std::string, std::string>> files_;
    std::string cab_;
};

TEST_P(HostileCabinet, TruncationAtEveryLengthIsRefusedWithoutPartialFiles) {
    // The first 200 lengths are tried one by one, because the headers and the file table lie near
    // the start. From there the step is 997 bytes: 200, 1197, 2194 and so on. The full length is
    // left out, as that archive is intact.
    for (size_t cut = 0; cut < cab_.size(); cut += cut < 200 ? 1 : 997) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        const fs::path dest = root_ / ("t" + std::to_string(cut));
        fs::create_directories(dest);
        bool opened = false;
        const std::vector<size_t> failed =
            ExtractAll(cab_.substr(0, cut), dest, files_.size(), &opened);
        // At least one file has to be reported as failed. The other may still come out whole if
        // its data lies before the cut.
        EXPECT_TRUE(!opened || !failed.empty());
        ExpectOnlyCompleteFiles(dest, failed);
        fs::remove_all(dest);
    }
}

TEST_P(HostileCabinet, DamagedFieldsAreRefused) {
    // Offset 16 of the cabinet header holds the offset of the file table. Offset 36 lies in the
    // first folder record and holds the offset of its first data block. Both are read from the
    // intact archive, so the cases below can aim at single fields.
    const uint32_t files_at = Get32(cab_, 16);
    const uint32_t data_at = Get32(cab_, 36);
    struct Case {
        const char* what;
        std::function<void(std::string&)> damage;
    };
    // A file record has its size at 0, its offset in the folder at 4 and its folder index at 8;
    // index 9 is out of range because there is one folder. A data block has its checksum at 0, its
    // compressed size at 4 and its data from 8, so +5 is the high byte of that size and makes it
    // at least 0x7F00. Offset 42 is the folder's compression type, 36 + 4 + 2, and 7 is not a
    // defined method.
    const Case cases[] = {
        {"signature", [](std::string& s) { s[0] = 'X'; }},
        {"a size beyond its folder",
         [&](std::string& s) { Set32(s, files_at, Get32(s, files_at) + 200000); }},
        {"an offset beyond its folder",
         [&](std::string& s) { Set32(s, files_at + 4, 0x7FFF0000); }},
        {"a folder index", [&](std::string& s) { s[files_at + 8] = 9; }},
        {"a data block checksum", [&](std::string& s) { s[data_at + 8 + 100] ^= 0x40; }},
        {"a stored checksum", [&](std::string& s) { s[data_at] ^= 1; }},
        {"a block's compressed size", [&](std::string& s) { s[data_at + 5] = char(0x7F); }},
        {"the compression type", [](std::string& s) { s[42] = 7; }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Each case damages a new copy, so a refusal can be traced to that one field.
        std::string bad = cab_;
        k.damage(bad);
        const fs::path dest = root_ / "d";
        fs::create_directories(dest);
        bool opened = false;
        const std::vector<size_t> failed = ExtractAll(bad, dest, files_.size(), &opened);
        EXPECT_TRUE(!opened || !failed.empty());
        ExpectOnlyCompleteFiles(dest, failed);
        // Every case uses the same folder name, so it is emptied here to keep one case's files
        // from satisfying the next.
        fs::remove_all(dest);
    }
}

INSTANTIATE_TEST_SUITE_P(Compressions, HostileCabinet, ::testing::Values("none", "mszip", "lzx"));

// A damaged archive the fuzzer found: libmspack asks our reader to read from a file it never
// opened. Every entry is refused; nothing crashes.
TEST_F(CabinetTest, ArchiveThatReadsFromNoFileIsRefused) {
    // The length is passed explicitly because the data contains zero bytes; built from the pointer
    // alone, the string would end at the first of them.
    const std::string cab(
        "\x4d\x53\x43\x46\x00\x00\x00\x00\xe8\x9c\x00\x00\x00\x00\x00\x00\x34\x00\x00\x00\xba\x56"
        "\x00\x00\x03\x01\x02\x00\x02\x00\x01\x00\x00\x0c\x00\x00\x4f\x4e\x00\x00\x7b\x00\x00\x00"
        "\x02\x00\x00\x00\x00\x00\x00\x80\x00\x95\x01\x00\x12\x00\x00\x00\x00\x00\x00\x00\x00\x00"
        "\x88\x5d\x59\xb6\x20\x00\x65\x6e\x5c\x6c\x69\x63\x65\x6e\x73\x4a\x4a\x4a\x4a\x4a\x4a\x4a"
        "\x4a\x4a\x4a\x78\x74\x00\x40\x9c\x00\x00\x12\x00\x00\x00\x00\x00\x8e\x5d\x59\xb6\x20\x69"
        "\x6e\x00\x12\x00\x00\x00\x00\x00\x20\x00\x01\x00\x8e\x00\x00\x00\x00\x00\x00\x00\x00\x00"
        "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
        "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
        "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
        "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x5d\x59\x21\x61\x4e\x1b\xd6\x53\x53\x4f"
        "\x00\x00\x00\x00\x00\x00\x00\x0f\x64",
        229);
    Cabinet c;
    std::string error;
    // Refusing the archive as a whole is an equally good outcome and ends the test. If it opens,
    // each entry has to fail on its own.
    if (c.Open(Bytes(cab), cab.size(), &error) != nolsetup::kCabOk) return;
    for (size_t i = 0; i < c.entries().size(); ++i) {
        nolsetup::MemorySink sink(1 << 20);
        EXPECT_NE(c.Extract(i, sink, &error), nolsetup::kCabOk) << c.entries()[i].name;
    }
}

TEST_F(CabinetTest, HugeLicenceIsRefused) {
    nolsetup::SetupState s;
    // The intact archive is read first, to show that the later refusals come from the changed size
    // and not from the setup. The state holds a bare pointer to the bytes, so each string must
    // live until its last ReadLicence call.
    std::string cab = MakeCabinet(root_ / "w", {{"none", {{"en\\license.txt", "short terms"}}}});
    s.payload = Bytes(cab);
    s.payload_size = cab.size();
    std::string text, error;
    ASSERT_EQ(nolsetup::ReadLicence(s, &text, &error), nolsetup::kCabOk) << error;
    EXPECT_EQ(text, "short terms");

    // A size field near 4 GiB.
    std::string bad = cab;
    // The first field of the first file record is the uncompressed size. The archive still holds
    // 11 bytes, so the reader must neither trust the field for an allocation nor hand back a
    // partial text.
    Set32(bad, Get32(bad, 16), 0xFFFFFFFFu);
    s.payload = Bytes(bad);
    s.payload_size = bad.size();
    // Cleared because the successful read above filled it; the check below would otherwise see the
    // old text.
    text.clear();
    EXPECT_NE(nolsetup::ReadLicence(s, &text, &error), nolsetup::kCabOk);
    EXPECT_EQ(text, "");

    // A real text just over the limit.
    std::string big = MakeCabinet(
        root_ / "w2",
        {{"mszip", {{"en\\license.txt", std::string(nolsetup::kLicenceLimit + 1, 'a')}}}});
    s.payload = Bytes(big);
    s.payload_size = big.size();
    EXPECT_NE(nolsetup::ReadLicence(s, &text, &error), nolsetup::kCabOk);
    EXPECT_NE(error.find("too large"), std::string::npos) << error;
}

TEST_F(CabinetTest, LicenceComesFromTheLanguageFolder) {
    nolsetup::SetupState s;
    // The Japanese text comes first and a license.txt without a folder comes last, so taking the
    // first match, the last match or the bare file name would each give a wrong text for at least
    // one prefix.
    const std::string cab = MakeCabinet(root_ / "w", {{"lzx",
                                                       {{"jp\\license.txt", "japanese terms"},
                                                        {"en\\license.txt", "english terms"},
                                                        {"license.txt", "root"}}}});
    s.payload = Bytes(cab);
    s.payload_size = cab.size();
    for (const auto& [prefix, expect] :
         {std::pair{"en\\", "english terms"}, std::pair{"jp\\", "japanese terms"}}) {
        // The same state serves both rounds, so the prefix has to be looked at on each call; a
        // text remembered from the English round would fail the Japanese one.
        s.lang_prefix = prefix;
        std::string text, error;
        ASSERT_EQ(nolsetup::ReadLicence(s, &text, &error), nolsetup::kCabOk) << error;
        EXPECT_EQ(text, expect);
    }
}

}  // namespace
