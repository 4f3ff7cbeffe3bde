// The pulldown information file: its layout as written, the mapped reader's checks (a table of
// damaged files, each refused with a clear message and no read outside the file), look-ups,
// the round trip of field records, and the reader's behaviour when a run replaces the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "engine_diag.h"
#include "engine_params.h"
#include "i32_file.h"

namespace {

namespace fs = std::filesystem;

// Counts at 30 frames a second from 01:00:00:00, so frame 64 is 01:00:02:04. The hour is fixed and
// the minutes do not wrap, so n must stay below 108000. Starting at hour 1 leaves room for a
// search time code that lies before the first frame.
TimeCode tc_of_frame(int32_t n) {
    return TimeCode{uint8_t(n % 30), uint8_t(n / 30 % 60), uint8_t(n / 1800), 1};
}

// The two records of frame n with recognisable measurements.
void frame_records(int32_t n, i32_field_record* r) {
    for (int32_t k = 0; k < 2; ++k) {
        // The layout test compares whole records with memcmp, so the bytes that no line below sets
        // must be zero rather than whatever the stack held.
        std::memset(&r[k], 0, sizeof r[k]);
        r[k].field_number = 2 * n + k;
        r[k].tc = tc_of_frame(n);
        r[k].prog_prev = 0.25f * float(k + 1);
        r[k].prog_next = 0.5f + 0.01f * float(n % 10);
        r[k].statistics[I32_MEAN_TEMPORAL] = float(n) + 0.5f;
        r[k].picture_position = uint8_t(k);
        // The arguments are the picture's field count, this field's index in it and the
        // progressive flag. The two codes differ in count and flag, so a reader that swapped them
        // would fail the round trip.
        r[k].detect_code = i32_structure_code(3, k, 1);
        r[k].code_code = i32_structure_code(2, k, 0);
        r[k].candidate_bits = k ? I32_CAN_BE_REPEATED : 0;
        // Both records of frame 3 carry the mark, so fields 6 and 7 report a chapter.
        r[k].marks = n == 3 ? I32_MARK_CHAPTER : 0;
    }
}

// The writer and the reader's mapping belong to the i32_file functions and not to this object, so
// they outlive a test unless TearDown ends them. Tests write a file with write() or put(), then
// map it with open(), which names it through block_.
class PulldownFile : public ::testing::Test {
  protected:
    void SetUp() override {
        // A folder made new (never one an earlier process left), whose removal leaves nothing:
        // a parameterised test's name holds a '/'.
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '_');
        // mkdtemp replaces the six X's in place, so the string must be writable and must end with
        // them.
        std::string made = (fs::temp_directory_path() / ("nol_i32_" + name + "_XXXXXX")).string();
        ASSERT_NE(::mkdtemp(made.data()), nullptr) << made;
        dir_ = made;
        engine_default_params(&block_);
    }
    // A test that stops at a failed ASSERT may leave a mapping or an unfinished file behind. Both
    // are ended before the folder is removed, so that neither reaches the next test; the results
    // do not matter, since often nothing is open.
    void TearDown() override {
        char err[ENGINE_TEXT_SIZE];
        i32_file_close(err);
        i32_file_finish(err);
        fs::remove_all(dir_);
    }
    std::string path(const char* name) const { return (dir_ / name).string(); }

    // Writes a file of `frames` frames through the writer.
    void write(const std::string& p, int32_t frames) {
        char err[ENGINE_TEXT_SIZE] = "";
        // A failed ASSERT leaves only this function, not the calling test, which then goes on and
        // fails at its own checks.
        ASSERT_EQ(i32_file_create(err, p.c_str()), 0) << err;
        for (int32_t n = 0; n < frames; ++n) {
            i32_field_record r[2];
            frame_records(n, r);
            ASSERT_EQ(i32_file_append(err, r), 0) << err;
        }
        ASSERT_EQ(i32_file_finish(err), 0) << err;
    }
    // Returns the result of i32_file_open unchecked, because some tests expect a refusal;
    // `message` receives the error text, which is empty if the call wrote none.
    int32_t open(const std::string& p, std::string* message = nullptr) {
        std::snprintf(block_.ve_i32_filename, sizeof block_.ve_i32_filename, "%s", p.c_str());
        char err[ENGINE_TEXT_SIZE] = "";
        const int32_t r = i32_file_open(err, &block_);
        if (message) *message = err;
        return r;
    }
    static std::vector<uint8_t> bytes_of(const std::string& p) {
        std::ifstream f(p, std::ios::binary);
        // The extra parentheses keep this from being parsed as a function declaration. Stream
        // buffer iterators skip no white space, so each byte of the file arrives.
        return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)),
                                    std::istreambuf_iterator<char>());
    }
    static void put(const std::string& p, const std::vector<uint8_t>& b) {
        // Truncation matters when the new contents are shorter than the old: without it the old
        // tail would remain and the file would not be cut at all.
        std::ofstream f(p, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    }

    fs::path dir_;
    engine_param_block block_;
};

TEST_F(PulldownFile, WrittenLayoutIsHeaderThenTwoRecordsPerFrame) {
    const std::string p = path("a.i32");
    write(p, 5);
    const std::vector<uint8_t> b = bytes_of(p);
    // With a header of 1024 bytes and records of 128, five frames make 1024 + 5 * 2 * 128 = 2304
    // bytes.
    ASSERT_EQ(b.size(), I32_HEADER_BYTES + 5 * 2 * I32_RECORD_BYTES);
    EXPECT_EQ(std::memcmp(b.data(), I32_FILE_MAGIC, sizeof I32_FILE_MAGIC), 0);
    // The magic is counted with its NUL; 0x1A fills the rest of the identification area, and the
    // header is zero from there to its end.
    for (size_t i = sizeof I32_FILE_MAGIC; i < I32_IDENT_BYTES; ++i) ASSERT_EQ(b[i], 0x1A) << i;
    for (size_t i = I32_IDENT_BYTES; i < I32_HEADER_BYTES; ++i) ASSERT_EQ(b[i], 0) << i;
    i32_field_record r[2];
    frame_records(4, r);
    // Frame 4 owns records 8 and 9, the last 256 bytes of the file, so this also shows that
    // earlier frames take exactly two records each.
    EXPECT_EQ(std::memcmp(b.data() + I32_HEADER_BYTES + 8 * I32_RECORD_BYTES, r, sizeof r), 0);
}

TEST_F(PulldownFile, SixtyFourFramesFillOneBlockDuringTheRun) {
    const std::string p = path("block.i32");
    char err[ENGINE_TEXT_SIZE] = "";
    ASSERT_EQ(i32_file_create(err, p.c_str()), 0) << err;
    i32_field_record r[2];
    // Four frames more than the block holds: they stay in memory, so the size must not move again
    // for n = 60 to 63. The finish then writes their 1024 bytes, which gives 17408 in all.
    for (int32_t n = 0; n < 64; ++n) {
        frame_records(n, r);
        ASSERT_EQ(i32_file_append(err, r), 0) << err;
        // The header and 60 frames fill the first 16 KB block, written to the claim's
        // temporary file; the file takes its name when it is finished.
        EXPECT_EQ(fs::file_size(p + ".part"), n < 59 ? 0u : I32_WRITE_BLOCK) << n;
        EXPECT_FALSE(fs::exists(p));
    }
    ASSERT_EQ(i32_file_finish(err), 0) << err;
    EXPECT_EQ(fs::file_size(p), I32_HEADER_BYTES + 64 * 256u);
    EXPECT_FALSE(fs::exists(p + ".part"));
}

TEST_F(PulldownFile, RoundTripOfEveryShownField) {
    const std::string p = path("round.i32");
    write(p, 6);
    ASSERT_EQ(open(p), 0);
    EXPECT_EQ(i32_file_field_count(), 12);
    char err[ENGINE_TEXT_SIZE] = "";
    for (int32_t i = 0; i < 12; ++i) {
        i32_field_record r[2];
        frame_records(i / 2, r);
        // Field i lies in frame i / 2, and its low bit picks the record: 0 for the first, 1 for
        // the second.
        const i32_field_record& want = r[i & 1];
        i32_field_info f{};
        ASSERT_EQ(i32_file_get_field(err, i, &f), 0) << err;
        EXPECT_EQ(TimeCodeToWord(f.tc), TimeCodeToWord(want.tc));
        EXPECT_EQ(f.chap, i / 2 == 3 ? 1 : 0);
        EXPECT_EQ(f.detect_field_cnt, 3);
        EXPECT_EQ(f.detect_field_idx, i & 1);
        EXPECT_EQ(f.detect_progressive, 1);
        EXPECT_EQ(f.code_field_cnt, 2);
        EXPECT_EQ(f.code_field_idx, i & 1);
        EXPECT_EQ(f.code_progressive, 0);
        // Exact equality is right for these floats: they are stored and read back as the same
        // bits, with no arithmetic between.
        EXPECT_EQ(f.prog_prev, want.prog_prev);
        EXPECT_EQ(f.prog_next, want.prog_next);
        EXPECT_EQ(f.diff2, want.statistics[I32_MEAN_TEMPORAL]);
        EXPECT_EQ(f.can_be_repeated, i & 1);
    }
}

TEST_F(PulldownFile, FieldOutsideTheFileIsAnError) {
    const std::string p = path("range.i32");
    write(p, 2);
    ASSERT_EQ(open(p), 0);
    // Two frames give fields 0 to 3, so 4 is the first index past the end. 1 << 30 times 128 bytes
    // is 2^37, which no longer fits in 32 bits: the index has to be checked before an offset is
    // computed from it.
    for (int32_t idx : {-1, 4, 1 << 30}) {
        char err[ENGINE_TEXT_SIZE] = "";
        i32_field_info f{};
        // A value the reader would not produce, to show that a refused call leaves the caller's
        // structure untouched.
        f.chap = 77;
        EXPECT_EQ(i32_file_get_field(err, idx, &f), -1) << idx;
        EXPECT_NE(std::string(err).find("outside the inverse 3:2 information file (4 fields)"),
                  std::string::npos)
            << err;
        EXPECT_EQ(f.chap, 77);
    }
}

TEST_F(PulldownFile, SearchFindsTheFirstFrameAtOrAfterATimeCode) {
    const std::string p = path("search.i32");
    write(p, 4);
    ASSERT_EQ(open(p), 0);
    EXPECT_EQ(i32_file_search(tc_of_frame(0), 0), 0);
    // The result is a field index, twice the frame number plus the wanted field: frame 2 gives 4,
    // or 5 for its bottom field.
    EXPECT_EQ(i32_file_search(tc_of_frame(2), 0), 4);
    EXPECT_EQ(i32_file_search(tc_of_frame(2), 1), 5);  // the bottom field
    // Zero lies before the first time code, 01:00:00:00, so the search settles on frame 0 and
    // returns its second field.
    EXPECT_EQ(i32_file_search(TimeCode{0, 0, 0, 0}, 1), 1);
    EXPECT_EQ(i32_file_search(tc_of_frame(4), 0), -1);  // none left
}

TEST_F(PulldownFile, NothingIsReadWithoutAnOpenFile) {
    char err[ENGINE_TEXT_SIZE] = "";
    EXPECT_EQ(i32_file_close(err), 0);
    EXPECT_FALSE(i32_file_is_open());
    EXPECT_EQ(i32_file_field_count(), 0);
    EXPECT_EQ(i32_file_search(tc_of_frame(0), 0), -1);
    i32_field_info f{};
    EXPECT_EQ(i32_file_get_field(err, 0, &f), -1);
    EXPECT_STREQ(err, "Not open\n");
    std::vector<engine_i32_entry> table(ENGINE_I32_TABLE_SIZE);
    // Cleared so that the text checked below must come from the rebuild and not from the look-up
    // before it.
    err[0] = '\0';
    EXPECT_EQ(i32_file_rebuild(err, &block_, table.data(), 0.8f, 6.0f, 9.0f), -1);
    EXPECT_STREQ(err, "Not open\n");
}

TEST_F(PulldownFile, CreatingTheFileOfARunClosesTheClientsMapping) {
    // The run truncates and rewrites the file; a mapping left open would fault on its next read.
    const std::string p = path("run.i32");
    write(p, 8);
    ASSERT_EQ(open(p), 0);
    char err[ENGINE_TEXT_SIZE] = "";
    ASSERT_EQ(i32_file_create(err, p.c_str()), 0) << err;
    // Nothing here closed the mapping explicitly, so the create call must have done it.
    EXPECT_FALSE(i32_file_is_open());
    i32_field_info f{};
    EXPECT_EQ(i32_file_get_field(err, 3, &f), -1);
    EXPECT_EQ(i32_file_finish(err), 0) << err;
    ASSERT_EQ(open(p), 0);
    // A run finished without a frame leaves a valid file with a header alone; 16 fields here would
    // mean that the old contents were still in place.
    EXPECT_EQ(i32_file_field_count(), 0);
}

TEST_F(PulldownFile, CreateAndWriteFailuresAreReported) {
    char err[ENGINE_TEXT_SIZE] = "";
    const std::string p = path("missing/sub/x.i32");
    EXPECT_EQ(i32_file_create(err, p.c_str()), -1);
    EXPECT_NE(std::string(err).find("*** Could not create the file <" + p + "> ***"),
              std::string::npos)
        << err;
    EXPECT_NE(std::string(err).find("[Windows error code:\t0x3 3]"), std::string::npos) << err;
    i32_field_record r[2];
    frame_records(0, r);
    // After the failed create there is no file to append to, and the append must say so itself:
    // the create message left in err does not contain the text looked for below.
    EXPECT_EQ(i32_file_append(err, r), -1);
    EXPECT_NE(std::string(err).find("Could not write file"), std::string::npos) << err;
}

// --- The layout, byte by byte --------------------------------------------------------------------
// A file written by hand at the documented offsets, independent of the record structure.

struct Field {  // one source field's values, in the order of their offsets
    int32_t number;
    int tc_frame;
    float prog_prev, prog_next, prev_only, next_only, repeat_share;
    // Only these three of a record's sixteen statistics get values of their own; the other
    // thirteen stay marked as not measured.
    float mean_temporal, max_temporal, comb_next;
    // These are plain int whatever their width in the file: candidates, stages, run_length and
    // run_start take four bytes there, the others one. That lets the table hold 0xFF and -1 side
    // by side.
    int position, progressive, coded, marks, candidates, stages, paired_prev, paired_next;
    int detect_code, code_code, run_length, run_start;
};
// Two frames: the first a two-field progressive picture (codes 9 and 25), the second the first
// two fields of a three-field picture (13, 29) whose top field may be repeated, with a chapter.
constexpr Field kFields[] = {
    {0, 10, 0.5f, 0.75f, 0.125f, 0.25f, 0.0625f, 3.5f, 7.25f, 1.5f, 0,
     1, 0,  3,    0,     2,      0,     1,       9,    9,     -1,   -1},
    {1, 10, 0.875f, 0.375f, 0.5f, 0.0f, 0.1875f, 4.5f, 8.25f, 2.5f, 1,
     1, 1,  0,      0,      2,    1,    0,       25,   25,    -1,   -1},
    {2, 11, 0.25f, 0.625f, 0.0f, 0.5f, 0.3125f, 5.5f, 9.25f, 3.5f, 0,
     1, 0,  8 | 1, 1 | 2,  4,    0,    1,       13,   13,    10,   2},
    {3,    11, 0.9375f, 0.0f, 1.0f, 0.0f, 0.4375f, 6.5f, 10.25f, 4.5f, 1,
     0xFF, 1,  0,       4,    0,    1,    0,       29,   8,      10,   2},
};

std::vector<uint8_t> hand_written_i32() {
    // Starting from zeros settles the bytes not written below: the header after the identification
    // area, and offsets 28 to 31, 112 to 115 and 124 to 127 of each record.
    std::vector<uint8_t> b(1024 + 4 * 128, 0);
    // Writes the least significant byte first by shifting, so the result does not depend on the
    // byte order of the machine; a run_length of -1 becomes four bytes of 0xFF.
    auto u32 = [&b](size_t at, uint32_t v) {
        for (int k = 0; k < 4; ++k) b[at + size_t(k)] = uint8_t(v >> (8 * k));
    };
    auto f32 = [&u32](size_t at, float v) {
        uint32_t u;
        // Copying the bytes gives the float's bit pattern without breaking the aliasing rules, as
        // a pointer cast would.
        std::memcpy(&u, &v, 4);
        u32(at, u);
    };
    // Spelled out instead of using I32_FILE_MAGIC, so that a change to the constant makes these
    // tests fail. The same holds for the numeric offsets and sizes below.
    const char magic[] = "NOL:Inverse 3:2 Information file:Ver2684";
    std::memcpy(b.data(), magic, sizeof magic);  // with its NUL: 41 bytes
    for (size_t i = 41; i < 256; ++i) b[i] = 0x1A;
    for (size_t i = 0; i < 4; ++i) {
        const Field& f = kFields[i];
        const size_t r = 1024 + 128 * i;
        u32(r + 0, uint32_t(f.number));
        b[r + 4] = uint8_t(f.tc_frame);  // frames, seconds, minutes, hours
        b[r + 5] = 30;
        b[r + 6] = 20;
        b[r + 7] = 1;
        f32(r + 8, f.prog_prev);
        f32(r + 12, f.prog_next);
        f32(r + 16, f.prev_only);
        f32(r + 20, f.next_only);
        f32(r + 24, f.repeat_share);
        // All sixteen statistics are filled first and three then overwritten, so this loop must
        // come before them. Offset 44 is index 3, 60 is index 7 and 68 is index 9.
        for (size_t k = 32; k < 96; k += 4) f32(r + k, 65536.0f);  // not measured
        f32(r + 44, f.mean_temporal);
        f32(r + 60, f.max_temporal);
        f32(r + 68, f.comb_next);
        b[r + 96] = uint8_t(f.position);
        b[r + 97] = uint8_t(f.progressive);
        b[r + 98] = uint8_t(f.coded);
        b[r + 99] = uint8_t(f.marks);
        u32(r + 100, uint32_t(f.candidates));
        u32(r + 104, uint32_t(f.stages));
        b[r + 108] = uint8_t(f.paired_prev);
        b[r + 109] = uint8_t(f.paired_next);
        b[r + 110] = uint8_t(f.detect_code);
        b[r + 111] = uint8_t(f.code_code);
        u32(r + 116, uint32_t(f.run_length));
        u32(r + 120, uint32_t(f.run_start));
    }
    return b;
}

TEST_F(PulldownFile, HandWrittenFileIsReadAtItsOffsets) {
    const std::string p = path("hand.i32");
    put(p, hand_written_i32());
    ASSERT_EQ(open(p), 0);
    ASSERT_EQ(i32_file_field_count(), 4);
    char err[ENGINE_TEXT_SIZE] = "";
    for (int32_t i = 0; i < 4; ++i) {
        const Field& want = kFields[i];
        i32_field_info f{};
        ASSERT_EQ(i32_file_get_field(err, i, &f), 0) << err;
        EXPECT_EQ(f.tc.f, want.tc_frame) << i;
        EXPECT_EQ(f.tc.s, 30) << i;
        EXPECT_EQ(f.tc.m, 20) << i;
        EXPECT_EQ(f.tc.h, 1) << i;
        // Only the bit 8 means a chapter: field 2 has marks 9 and reports one, field 0 has marks 3
        // and reports none.
        EXPECT_EQ(f.chap, (want.marks & 8) ? 1 : 0) << i;
        // A code packs three values of two bits each: progressive, field count, index. 29 is 1 +
        // (3 << 2) + (1 << 4), the second field of a progressive three-field picture.
        EXPECT_EQ(f.detect_progressive, want.detect_code & 3) << i;
        EXPECT_EQ(f.detect_field_cnt, (want.detect_code >> 2) & 3) << i;
        EXPECT_EQ(f.detect_field_idx, (want.detect_code >> 4) & 3) << i;
        EXPECT_EQ(f.code_progressive, want.code_code & 3) << i;
        EXPECT_EQ(f.code_field_cnt, (want.code_code >> 2) & 3) << i;
        EXPECT_EQ(f.code_field_idx, (want.code_code >> 4) & 3) << i;
        EXPECT_EQ(f.prog_prev, want.prog_prev) << i;
        EXPECT_EQ(f.prog_next, want.prog_next) << i;
        EXPECT_EQ(f.diff2, want.mean_temporal) << i;
        // Candidates of 3 in field 2 count as repeatable, the 4 in field 3 does not: only the
        // lowest bit is shown.
        EXPECT_EQ(f.can_be_repeated, want.candidates & 1) << i;
    }
    EXPECT_EQ(i32_file_search(TimeCode{11, 30, 20, 1}, 1), 3);
}

TEST_F(PulldownFile, WriterPutsEveryFieldAtItsOffset) {
    const std::string p = path("named.i32");
    char err[ENGINE_TEXT_SIZE] = "";
    ASSERT_EQ(i32_file_create(err, p.c_str()), 0) << err;
    for (size_t frame = 0; frame < 2; ++frame) {
        // Members that are not filled by name below must reach the file as zero, as they stand in
        // the hand-written bytes.
        i32_field_record r[2] = {};
        for (size_t k = 0; k < 2; ++k) {  // filled by name
            const Field& f = kFields[2 * frame + k];
            i32_field_record& x = r[k];
            x.field_number = f.number;
            x.tc = TimeCode{uint8_t(f.tc_frame), 30, 20, 1};
            x.prog_prev = f.prog_prev;
            x.prog_next = f.prog_next;
            x.prev_only_share = f.prev_only;
            x.next_only_share = f.next_only;
            x.repeat_share = f.repeat_share;
            // As in the hand-written file, everything is marked unmeasured before the three
            // measured values go in; the other order would wipe them out.
            for (float& v : x.statistics) v = I32_UNMEASURED;
            x.statistics[I32_MEAN_TEMPORAL] = f.mean_temporal;
            x.statistics[I32_MAX_TEMPORAL] = f.max_temporal;
            x.statistics[I32_COMB_NEXT] = f.comb_next;
            x.picture_position = uint8_t(f.position);
            x.picture_progressive = uint8_t(f.progressive);
            x.coded_position = int8_t(f.coded);
            x.marks = uint8_t(f.marks);
            x.candidate_bits = f.candidates;
            x.stage_bits = f.stages;
            x.paired_prev = int8_t(f.paired_prev);
            x.paired_next = int8_t(f.paired_next);
            x.detect_code = uint8_t(f.detect_code);
            x.code_code = uint8_t(f.code_code);
            x.run_length = f.run_length;
            x.run_start = f.run_start;
        }
        ASSERT_EQ(i32_file_append(err, r), 0) << err;
    }
    ASSERT_EQ(i32_file_finish(err), 0) << err;
    const std::vector<uint8_t> written = bytes_of(p), hand = hand_written_i32();
    ASSERT_EQ(written.size(), hand.size());
    // Stops at the first difference, whose position leads to the member: byte 1132 is 1132 - 1024
    // = 108 in the first record, which is paired_prev.
    for (size_t at = 0; at < hand.size(); ++at) ASSERT_EQ(written[at], hand[at]) << "byte " << at;
}

// --- Damaged files ------------------------------------------------------------------------------

struct Damaged {
    const char* name;
    // Takes the bytes of a good file by value and returns the damaged copy that replaces it.
    std::function<std::vector<uint8_t>(std::vector<uint8_t>)> damage;
    int32_t result;       // of the open
    int32_t records;      // after a successful open
    const char* message;  // part of the open's text on failure
};
// Found by GoogleTest through the argument's namespace, so it must stay beside the type; without
// it a failing case would be printed as raw bytes instead of its name.
void PrintTo(const Damaged& d, std::ostream* os) { *os << d.name; }

std::vector<uint8_t> cut(std::vector<uint8_t> b, size_t n) {
    b.resize(n);
    return b;
}

// Each case starts from a good file of four frames: 1024 + 8 * 128 = 2048 bytes. An accepted file
// has as many records as fit whole after the header: 1100 bytes leave 76 and give none, 1152 give
// one, and 2045 leave 1021 and give seven.
const Damaged kDamaged[] = {
    {"Empty", [](auto b) { return cut(b, 0); }, -1, 0,
     "Cound not open inverse 3:2 information file"},
    {"ShorterThanTheMagic", [](auto b) { return cut(b, 20); }, -1, 0, "shorter than its"},
    {"ShorterThanTheHeader", [](auto b) { return cut(b, 500); }, -1, 0, "shorter than its"},
    {"HeaderOnly", [](auto b) { return cut(b, 1024); }, 0, 0, ""},
    {"PartOfOneRecord", [](auto b) { return cut(b, 1100); }, 0, 0, ""},
    {"OneRecord", [](auto b) { return cut(b, 1152); }, 0, 1, ""},
    {"RecordCutShort", [](auto b) { return cut(b, b.size() - 3); }, 0, 7, ""},
    {"WrongMagic",
     [](auto b) {
         b[4] = 'i';
         return b;
     },
     -1, 0, "Invalid inverse 3:2 information file or version mismatch"},
    {"OtherVersion",
     [](auto b) {
         // Byte 39 is the last digit of the version and the last byte of the magic that is
         // compared; the next case changes the NUL right after it and is accepted.
         b[39] = '5';
         return b;
     },
     -1, 0, "version mismatch"},
    {"NulAfterTheMagicIsNotCompared",
     [](auto b) {
         b[40] = 'x';
         return b;
     },
     0, 8, ""},
    {"GarbageRecords",
     [](auto b) {
         // A fixed pattern rather than random bytes, so a failure can be repeated. The header
         // stays good, so the open succeeds with all eight records, whose time codes, codes and
         // bits now hold arbitrary values.
         for (size_t i = I32_HEADER_BYTES; i < b.size(); ++i) b[i] = uint8_t(i * 131 + 7);
         return b;
     },
     0, 8, ""},
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base besides the one from PulldownFile.
class DamagedFile : public PulldownFile, public ::testing::WithParamInterface<Damaged> {};

TEST_P(DamagedFile, IsRefusedClearlyOrReadWithinItsBytes) {
    const std::string p = path("damaged.i32");
    write(p, 4);
    put(p, GetParam().damage(bytes_of(p)));
    std::string message;
    ASSERT_EQ(open(p, &message), GetParam().result) << message;
    if (GetParam().result != 0) {
        EXPECT_NE(message.find(GetParam().message), std::string::npos) << message;
        EXPECT_FALSE(i32_file_is_open());
        return;
    }
    const int32_t n = i32_file_field_count();
    EXPECT_EQ(n, GetParam().records);
    // Every look-up and the rebuild stay inside the records (ASan watches the mapping's end).
    char err[ENGINE_TEXT_SIZE] = "";
    // Runs from one before the first field to one past the last, so both ends are tested even when
    // the file has no records.
    for (int32_t i = -1; i <= n; ++i) {
        i32_field_info f{};
        EXPECT_EQ(i32_file_get_field(err, i, &f), i >= 0 && i < n ? 0 : -1) << i;
    }
    const int32_t found = i32_file_search(TimeCode{0, 0, 0, 0}, 1);
    // With garbage time codes the answer cannot be predicted, so only its range is checked: none,
    // or a field the file really holds.
    EXPECT_TRUE(found == -1 || (found >= 0 && found < n)) << found;
    std::vector<engine_i32_entry> table(ENGINE_I32_TABLE_SIZE);
    // The table has its full size, since the rebuild is not told how much room it has. Whatever it
    // makes of the records, damaged ones must not turn into an error.
    EXPECT_GE(i32_file_rebuild(err, &block_, table.data(), 0.8f, 6.0f, 9.0f), 0) << err;
}

// The names become part of the test names, so they must be unique and made of letters, digits or
// underscores, without spaces.
INSTANTIATE_TEST_SUITE_P(Files, DamagedFile, ::testing::ValuesIn(kDamaged),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
