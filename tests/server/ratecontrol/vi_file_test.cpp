// The video information file: creation and reading back, validation, damaged and foreign files
// refused with a clear message, and the comparison of the header with the run's parameters.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <ostream>

#include "vi_test_util.h"

namespace {

using vitest::Clip;
using vitest::ViFileTest;

TEST_F(ViFileTest, CreatedFileHasTheHeaderAndOneRecordPerPicture) {
    Clip c;
    c.pictures = 65;  // one whole 16 KB block and a tail written at closing
    vitest::write_clip(path_, c);
    std::vector<uint8_t> bytes = vitest::read_bytes(path_);
    ASSERT_EQ(bytes.size(), VI_HEADER_BYTES + 65 * VI_RECORD_BYTES);
    const vi_header& h = vitest::header_in(bytes);
    EXPECT_EQ(std::memcmp(h.ident, VI_MAGIC, VI_MAGIC_BYTES), 0);
    EXPECT_EQ(uint8_t(h.ident[VI_MAGIC_BYTES]), 0x1A);
    EXPECT_EQ(uint8_t(h.ident[255]), 0x1A);
    EXPECT_EQ(h.info.w, 720u);
    EXPECT_EQ(h.info.h, 480u);
    EXPECT_EQ(h.info.GOP_cnt, 15u);
    EXPECT_EQ(h.info.alternate_scan, -1);
    EXPECT_EQ(h.info.plan_qfc_P1_cache, -1.0f);
    // A created file keeps zero statistics until it is opened with validation.
    EXPECT_EQ(h.info.frames_all, 0);
    EXPECT_EQ(h.info.fields_all, 0);
    EXPECT_EQ(vitest::record_in(bytes, 64).frame_idx, 64);
}

TEST_F(ViFileTest, OpeningWithValidationFillsTheStatisticsAndTheyPersist) {
    open_clip();
    vi_header* h = vi_get_header();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->info.frames_all, 60);
    EXPECT_EQ(h->info.frames_I, 4);
    EXPECT_EQ(h->info.frames_I + h->info.frames_P + h->info.frames_B, 60);
    EXPECT_EQ(h->info.fields_all, 120);
    EXPECT_EQ(h->info.tc_actual_in, vitest::time_code_of(0));
    EXPECT_EQ(h->info.tc_actual_out, vitest::time_code_of(59));
    EXPECT_EQ(h->info.tc_max, vitest::time_code_of(59));
    // The first usable measurement sets the complexity.
    EXPECT_FLOAT_EQ(rec(0).cpx, 6.0f * 40000.0f);
    EXPECT_FLOAT_EQ(rec(0).act_avg_fr, 1.0f);
    ASSERT_EQ(vi_close(err_), 0);
    std::vector<uint8_t> bytes = vitest::read_bytes(path_);
    EXPECT_EQ(vitest::header_in(bytes).info.frames_all, 60);
    EXPECT_EQ(vitest::header_in(bytes).info.fields_B, 2 * 36);
}

// A file that another program replaces during the run (a shorter, foreign one copied over it)
// never pulls the records away from under the run: they stay readable, and the close refuses
// to write them back over what that program wrote.
TEST_F(ViFileTest, AFileChangedDuringTheRunIsRefusedAtItsClose) {
    open_clip();
    {
        std::ofstream foreign(path_, std::ios::binary | std::ios::trunc);
        foreign << "a foreign file";
    }
    vi_record* r = nullptr;
    ASSERT_EQ(vi_get_record(err_, 59, &r), 0);
    EXPECT_EQ(r->frame_idx, 59);
    EXPECT_EQ(vi_close(err_), -1);
    EXPECT_NE(std::string(err_).find("was changed by another program during the run"),
              std::string::npos)
        << err_;
    const std::vector<uint8_t> bytes = vitest::read_bytes(path_);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "a foreign file");
}

TEST_F(ViFileTest, RecordAccessStaysInsideTheRecords) {
    open_clip();
    vi_record* r = nullptr;
    EXPECT_EQ(vi_get_record(err_, 59, &r), 0);
    EXPECT_EQ(vi_get_record(err_, 60, &r), -1);
    EXPECT_EQ(r, nullptr);
    EXPECT_NE(std::string(err_).find("No record 60"), std::string::npos);
    EXPECT_EQ(vi_get_record(err_, -1, &r), -1);
    EXPECT_EQ(vi_find_record_by_frame(err_, 30, &r), 0);
    EXPECT_EQ(r->frame_idx, 30);
    EXPECT_EQ(vi_find_record_by_frame(err_, 90, &r), -1);
}

TEST_F(ViFileTest, ResetForEncodeClearsOffsetsAndWritesTheText) {
    open_clip();
    rec(5).ofs = 1234;
    ASSERT_EQ(vi_reset_for_encode(err_, "pass two"), 0);
    EXPECT_EQ(rec(5).ofs, 0);
    EXPECT_STREQ(vi_get_header()->text, "pass two");
}

TEST_F(ViFileTest, InitClosesAFileLeftOpen) {
    open_clip();
    ASSERT_EQ(vi_is_open(), 1);
    EXPECT_EQ(vi_init(err_, nullptr), 0);
    EXPECT_EQ(vi_is_open(), 0);
    EXPECT_EQ(vi_record_total(), 0);
}

// --- The layout, byte by byte --------------------------------------------------------------------
// A file written by hand at the documented offsets, independent of the structures that read it.

struct LayoutBytes {
    std::vector<uint8_t> b;
    void u8(size_t at, int v) { b.at(at) = uint8_t(v); }
    void u16(size_t at, int v) {
        for (int k = 0; k < 2; ++k) b.at(at + size_t(k)) = uint8_t(unsigned(v) >> (8 * k));
    }
    void u32(size_t at, int64_t v) {
        for (int k = 0; k < 4; ++k) b.at(at + size_t(k)) = uint8_t(uint64_t(v) >> (8 * k));
    }
    void f32(size_t at, float v) {
        uint32_t u;
        std::memcpy(&u, &v, 4);
        u32(at, u);
    }
    void tc(size_t at, int h, int m, int sec, int f) {  // frames first, hours last
        u8(at, f);
        u8(at + 1, sec);
        u8(at + 2, m);
        u8(at + 3, h);
    }
};

// Three pictures I B P of a 720 x 480 file at frame-rate index 4, with P 4, B 2 and GOP 15; the
// header as the writer leaves it at creation (no statistics yet).
constexpr size_t kInfo = 512, kRecords = 65536;

struct Picture {
    int dpy, field_cod, field_dpy, in_gop, type, fields, bytes;
    float qsv, measured, activity;
};
constexpr Picture kPictures[] = {{0, 0, 0, 0, 1, 2, 40000, 6.0f, 40000.0f, 1.5f},
                                 {2, 2, 5, 1, 2, 3, 20000, 7.0f, 20000.0f, 2.0f},
                                 {1, 5, 2, 2, 3, 3, 9000, 9.5f, 9000.0f, 0.75f}};

LayoutBytes HandWrittenVaf() {
    LayoutBytes f;
    f.b.assign(kRecords + 3 * 256, 0);
    const char magic[] = "NOL:Video Information file:Ver2682";
    std::memcpy(f.b.data(), magic, sizeof magic);  // with its NUL: 35 bytes
    for (size_t i = 35; i < 256; ++i) f.u8(i, 0x1A);
    f.u32(kInfo + 0, 720);
    f.u32(kInfo + 4, 480);
    f.u32(kInfo + 16, 4);
    f.u32(kInfo + 32, 2);
    f.u32(kInfo + 36, 4);
    f.u32(kInfo + 40, 15);
    f.u32(kInfo + 48, -1);  // alternate_scan
    f.f32(kInfo + 156, -1.0f);
    f.f32(kInfo + 160, -1.0f);
    for (size_t i = 0; i < 3; ++i) {
        const Picture& p = kPictures[i];
        const size_t r = kRecords + 256 * i;
        f.u32(r + 0, int64_t(i));
        f.u32(r + 4, p.dpy);
        f.u32(r + 8, p.field_cod);
        f.u32(r + 12, p.field_dpy);
        f.tc(r + 16, 1, 2, 3, 4 + p.dpy);
        f.u16(r + 20, p.in_gop);
        f.u8(r + 22, 0xFF);  // qsv_scl_idx -1
        f.u32(r + 24, p.bytes);
        f.u8(r + 28, p.fields);
        f.u8(r + 29, p.type);
        f.u8(r + 30, i == 0);  // GOP header
        f.u8(r + 31, i == 0);  // sequence header
        f.u8(r + 32, i == 0);  // chapter
        f.u8(r + 34, 1);       // top field first
        f.u8(r + 35, p.fields == 3);
        f.u32(r + 36, 0x1234567 + int64_t(i));   // check sum
        f.f32(r + 52, i == 1 ? 3000.0f : 0.0f);  // user maximum per field
        f.u8(r + 60, 1);                         // progressive
        f.u8(r + 61, int(i) + 1);                // weight row
        f.f32(r + 208 + 32 + 0, p.qsv);          // measurement 2: qsv, bytes, stats, activity
        f.f32(r + 208 + 32 + 4, p.measured);
        f.u16(r + 208 + 32 + 8, 11 + int(i));
        f.u16(r + 208 + 32 + 10, 22);
        f.f32(r + 208 + 32 + 12, p.activity);
    }
    return f;
}

TEST_F(ViFileTest, HandWrittenFileIsReadAtItsOffsets) {
    vitest::write_bytes(path_, HandWrittenVaf().b);
    ASSERT_EQ(vi_open(err_, nullptr, path_.c_str(), 0, nullptr, 1), 0) << err_;
    const NolFileInfo& h = vi_get_header()->info;
    EXPECT_EQ(h.w, 720u);
    EXPECT_EQ(h.h, 480u);
    EXPECT_EQ(h.frate_idx, 4u);
    EXPECT_EQ(h.B_cnt, 2u);
    EXPECT_EQ(h.P_cnt, 4u);
    EXPECT_EQ(h.GOP_cnt, 15u);
    EXPECT_EQ(h.alternate_scan, -1);
    // The statistics validation derives from the records.
    EXPECT_EQ(h.frames_all, 3);
    EXPECT_EQ(h.frames_I, 1);
    EXPECT_EQ(h.frames_P, 1);
    EXPECT_EQ(h.frames_B, 1);
    EXPECT_EQ(h.fields_all, 8);
    EXPECT_EQ(h.fields_P, 3);
    EXPECT_EQ(TimeCodeToWord(h.tc_actual_in), TimeCodeToWord(MakeTimeCode(1, 2, 3, 4)));
    EXPECT_EQ(TimeCodeToWord(h.tc_actual_out), TimeCodeToWord(MakeTimeCode(1, 2, 3, 5)));
    EXPECT_EQ(TimeCodeToWord(h.tc_max), TimeCodeToWord(MakeTimeCode(1, 2, 3, 6)));
    const vi_record& b = rec(1);
    EXPECT_EQ(b.frame_idx, 1);
    EXPECT_EQ(b.frame_idx_dpy, 2);
    EXPECT_EQ(b.field_idx_cod, 2);
    EXPECT_EQ(b.field_idx_dpy, 5);
    EXPECT_EQ(b.tc.f, 6);
    EXPECT_EQ(b.tc.h, 1);
    EXPECT_EQ(b.frame_idx_in_gop, 1);
    EXPECT_EQ(b.qsv_scl_idx, -1);
    EXPECT_EQ(b.bytes_exp, 20000);
    EXPECT_EQ(b.field_cnt, 3);
    EXPECT_EQ(b.type, 2);
    EXPECT_EQ(b.top_field_first, 1);
    EXPECT_EQ(b.repeat_field, 1);
    EXPECT_EQ(b.check_sum, 0x1234568u);
    EXPECT_EQ(b.user_byt_gop_max_field, 3000.0f);
    EXPECT_EQ(b.progressive_frame, 1);
    EXPECT_EQ(b.equ_field, 2);
    EXPECT_EQ(b.measurement[2].stats[0], 12);
    EXPECT_EQ(b.measurement[2].stats[1], 22);
    EXPECT_EQ(b.cpx, 7.0f * 20000.0f);  // the first usable measurement
    EXPECT_EQ(b.act_avg_fr, 2.0f);
    EXPECT_EQ(rec(2).cpx, 9.5f * 9000.0f);
    EXPECT_EQ(rec(0).chapter, 1);
    EXPECT_EQ(rec(0).top_field_first, 1);
    EXPECT_EQ(rec(0).repeat_field, 0);
}

TEST_F(ViFileTest, WriterPutsEveryFieldAtItsOffset) {
    const LayoutBytes hand = HandWrittenVaf();
    Clip c;
    c.pictures = 3;
    // The records the hand-written ones describe, filled by field name.
    c.edit = [](int32_t i, vi_record& r) {
        const Picture& p = kPictures[i];
        r = vi_record{};
        r.frame_idx = i;
        r.frame_idx_dpy = p.dpy;
        r.field_idx_cod = p.field_cod;
        r.field_idx_dpy = p.field_dpy;
        r.tc = MakeTimeCode(1, 2, 3, unsigned(4 + p.dpy));
        r.frame_idx_in_gop = uint16_t(p.in_gop);
        r.qsv_scl_idx = -1;
        r.bytes_exp = p.bytes;
        r.field_cnt = int8_t(p.fields);
        r.type = int8_t(p.type);
        r.force_gop_hdr = r.force_seq_hdr = r.chapter = i == 0;
        r.top_field_first = 1;
        r.repeat_field = p.fields == 3;
        r.check_sum = 0x1234567u + uint32_t(i);
        r.user_byt_gop_max_field = i == 1 ? 3000.0f : 0.0f;
        r.progressive_frame = 1;
        r.equ_field = int8_t(i + 1);
        r.measurement[2] = {p.qsv, p.measured, {uint16_t(11 + i), 22}, p.activity};
    };
    vitest::write_clip(path_, c);
    const std::vector<uint8_t> written = vitest::read_bytes(path_);
    ASSERT_EQ(written.size(), hand.b.size());
    EXPECT_EQ(std::memcmp(written.data(), hand.b.data(), 256), 0);  // identification block
    for (size_t at = 256; at < 512; ++at) ASSERT_EQ(written[at], 0) << "text byte " << at;
    for (size_t at : {kInfo + 0, kInfo + 4, kInfo + 16, kInfo + 32, kInfo + 36, kInfo + 40,
                      kInfo + 48, kInfo + 156, kInfo + 160})
        EXPECT_EQ(std::memcmp(written.data() + at, hand.b.data() + at, 4), 0)
            << "header byte " << at;
    for (size_t at = kInfo + 60; at < kInfo + 140; ++at)  // statistics: none before validation
        ASSERT_EQ(written[at], 0) << "header byte " << at;
    EXPECT_EQ(std::memcmp(written.data() + kRecords, hand.b.data() + kRecords, 3 * 256), 0);
}

// --- Damaged and foreign files ------------------------------------------------------------------

struct DamageCase {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damage;
    const char* message;  // a part of the expected text
};
void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

class ViDamaged : public ViFileTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(ViDamaged, IsRefusedWithAClearMessage) {
    vitest::write_clip(path_, Clip{});
    std::vector<uint8_t> bytes = vitest::read_bytes(path_);
    GetParam().damage(bytes);
    vitest::write_bytes(path_, bytes);
    EXPECT_EQ(vi_open(err_, nullptr, path_.c_str(), 0, nullptr, 1), -1);
    EXPECT_NE(std::string(err_).find(GetParam().message), std::string::npos) << err_;
    EXPECT_EQ(vi_is_open(), 0);
    EXPECT_EQ(vi_record_total(), 0);
    EXPECT_EQ(vi_file_usable(err_, nullptr, path_.c_str()), 0);
}

void set_record(std::vector<uint8_t>& b, int32_t i, const std::function<void(vi_record&)>& f) {
    f(vitest::record_in(b, i));
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Files, ViDamaged,
    ::testing::Values(
        DamageCase{"Empty", [](auto& b) { b.clear(); }, "Could not open or create the file"},
        DamageCase{"ShortMagic", [](auto& b) { b.resize(20); },
                   "Invalid video information file or version mismatch"},
        DamageCase{"TruncatedHeader", [](auto& b) { b.resize(VI_HEADER_BYTES - 1); },
                   "Invalid video information file or version mismatch"},
        DamageCase{"WrongMagic", [](auto& b) { b[4] = 'v'; },
                   "Invalid video information file or version mismatch"},
        DamageCase{"MagicWithMoreText", [](auto& b) { b[VI_MAGIC_BYTES - 1] = 'x'; },
                   "Invalid video information file or version mismatch"},
        DamageCase{"NoRecords", [](auto& b) { b.resize(VI_HEADER_BYTES + 255); },
                   "Bad data frames=0<"},
        DamageCase{"TypeOutOfRange",
                   [](auto& b) { set_record(b, 3, [](vi_record& r) { r.type = 9; }); },
                   "type of record 3"},
        DamageCase{"FieldCountZero",
                   [](auto& b) { set_record(b, 4, [](vi_record& r) { r.field_cnt = 0; }); },
                   "field_cnt of record 4"},
        DamageCase{"MatrixSetOutOfRange",
                   [](auto& b) { set_record(b, 5, [](vi_record& r) { r.qsv_scl_idx = 40; }); },
                   "qsv_scl_idx of record 5"},
        DamageCase{"WeightRowOutOfRange",
                   [](auto& b) { set_record(b, 6, [](vi_record& r) { r.equ_field = -3; }); },
                   "equ_field of record 6"},
        DamageCase{"GopStartBeforeTheFile",
                   [](auto& b) { set_record(b, 2, [](vi_record& r) { r.frame_idx_in_gop = 7; }); },
                   "frame_idx_in_gop of record 2"},
        DamageCase{"UserLimitNotANumber",
                   [](auto& b) {
                       set_record(b, 1, [](vi_record& r) { r.user_byt_gop_max_field = kNaN; });
                   },
                   "user_byt_gop_max_field of record 1"},
        DamageCase{"NoMeasurement",
                   [](auto& b) { set_record(b, 7, [](vi_record& r) { r.measurement[2] = {}; }); },
                   "Bad data <"},
        DamageCase{
            "MeasurementWithoutQsv",
            [](auto& b) { set_record(b, 7, [](vi_record& r) { r.measurement[2].qsv = 0.0f; }); },
            "> qsv"},
        DamageCase{"MeasurementWithoutActivity",
                   [](auto& b) {
                       set_record(b, 7, [](vi_record& r) {
                           r.measurement[2].qsv = 0.0f;  // the activity is tested first
                           r.measurement[2].activity = 0.0f;
                       });
                   },
                   "> act"},
        DamageCase{
            "MeasurementHuge",
            [](auto& b) { set_record(b, 8, [](vi_record& r) { r.measurement[2].qsv = 3.0e38f; }); },
            "measurement of record 8"},
        DamageCase{"WidthTooLarge", [](auto& b) { vitest::header_in(b).info.w = 1u << 30; },
                   "header field w"},
        DamageCase{"FrameRateIndexZero", [](auto& b) { vitest::header_in(b).info.frate_idx = 0; },
                   "header field frate_idx"},
        DamageCase{"TooManyBPictures", [](auto& b) { vitest::header_in(b).info.B_cnt = 77; },
                   "header field B_cnt"}),
    [](const ::testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.name); });

// --- Each checked field at its edges -------------------------------------------------------------
// The last value a check lets through and the first one it refuses, for every field it checks.

struct EdgeCase {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> change;
    const char* fault;  // a part of the message, or null where the value is accepted
};
void PrintTo(const EdgeCase& c, std::ostream* os) { *os << c.name; }

class ViEdges : public ViFileTest, public ::testing::WithParamInterface<EdgeCase> {};

TEST_P(ViEdges, RefuseTheFirstValueOutsideTheRange) {
    vitest::write_clip(path_, Clip{});
    std::vector<uint8_t> bytes = vitest::read_bytes(path_);
    GetParam().change(bytes);
    const int result = vi_validate_image(bytes.data(), bytes.size(), "clip.vaf",
                                         vi_checks::measurements, err_, sizeof(err_));
    if (!GetParam().fault) {
        EXPECT_EQ(result, 0) << err_;
        return;
    }
    EXPECT_EQ(result, -1);
    EXPECT_NE(std::string(err_).find(GetParam().fault), std::string::npos) << err_;
}

// Record 4 of the clip (a P picture, fourth in its GOP) carries each changed field.
EdgeCase Record(const char* name, std::function<void(vi_record&)> f, const char* fault) {
    return {name, [f](auto& b) { f(vitest::record_in(b, 4)); }, fault};
}
EdgeCase Header(const char* name, std::function<void(NolFileInfo&)> f, const char* fault) {
    return {name, [f](auto& b) { f(vitest::header_in(b).info); }, fault};
}
template <typename T>
std::function<void(vi_record&)> Set(T vi_record::*field, T value) {
    return [field, value](vi_record& r) { r.*field = value; };
}
std::function<void(vi_record&)> Measure(float vi_measurement::*field, float value) {
    return [field, value](vi_record& r) { r.measurement[2].*field = value; };
}
std::function<void(NolFileInfo&)> Info(unsigned NolFileInfo::*field, unsigned value) {
    return [field, value](NolFileInfo& f) { f.*field = value; };
}
float Above(float v) { return std::nextafter(v, std::numeric_limits<float>::infinity()); }
float Below(float v) { return std::nextafter(v, -std::numeric_limits<float>::infinity()); }

INSTANTIATE_TEST_SUITE_P(
    Fields, ViEdges,
    ::testing::Values(
        Record("TypeZero", Set<int8_t>(&vi_record::type, 0), "type of record 4"),
        Record("TypeOne", Set<int8_t>(&vi_record::type, 1), nullptr),
        Record("TypeThree", Set<int8_t>(&vi_record::type, 3), nullptr),
        Record("TypeFour", Set<int8_t>(&vi_record::type, 4), "type of record 4"),
        Record("FieldCountOne", Set<int8_t>(&vi_record::field_cnt, 1), nullptr),
        Record("FieldCountThree", Set<int8_t>(&vi_record::field_cnt, 3), nullptr),
        Record("FieldCountFour", Set<int8_t>(&vi_record::field_cnt, 4), "field_cnt of record 4"),
        Record("MatrixSetMinusOne", Set<int8_t>(&vi_record::qsv_scl_idx, -1), nullptr),
        Record("MatrixSetMinusTwo", Set<int8_t>(&vi_record::qsv_scl_idx, -2),
               "qsv_scl_idx of record 4"),
        Record("MatrixSetThree", Set<int8_t>(&vi_record::qsv_scl_idx, 3), nullptr),
        Record("MatrixSetFour", Set<int8_t>(&vi_record::qsv_scl_idx, 4), "qsv_scl_idx of record 4"),
        Record("WeightRowZero", Set<int8_t>(&vi_record::equ_field, 0), nullptr),
        Record("WeightRowMinusOne", Set<int8_t>(&vi_record::equ_field, -1),
               "equ_field of record 4"),
        Record("WeightRowFour", Set<int8_t>(&vi_record::equ_field, 4), nullptr),
        Record("WeightRowFive", Set<int8_t>(&vi_record::equ_field, 5), "equ_field of record 4"),
        Record("GopStartAtTheFilesStart", Set<uint16_t>(&vi_record::frame_idx_in_gop, 4), nullptr),
        Record("GopStartOneBeforeTheFile", Set<uint16_t>(&vi_record::frame_idx_in_gop, 5),
               "frame_idx_in_gop of record 4"),
        Record("BytesZero", Set<int32_t>(&vi_record::bytes_exp, 0), nullptr),
        Record("BytesMinusOne", Set<int32_t>(&vi_record::bytes_exp, -1), "bytes_exp of record 4"),
        Record("UserMinimumZero", Set(&vi_record::user_byt_gop_min_field, 0.0f), nullptr),
        Record("UserMinimumBelowZero", Set(&vi_record::user_byt_gop_min_field, Below(0.0f)),
               "user_byt_gop_min_field of record 4"),
        Record("UserMinimumLargest", Set(&vi_record::user_byt_gop_min_field, 1.0e9f), nullptr),
        Record("UserMinimumAboveLargest", Set(&vi_record::user_byt_gop_min_field, Above(1.0e9f)),
               "user_byt_gop_min_field of record 4"),
        Record("UserMaximumBelowZero", Set(&vi_record::user_byt_gop_max_field, Below(0.0f)),
               "user_byt_gop_max_field of record 4"),
        Record("UserMaximumLargest", Set(&vi_record::user_byt_gop_max_field, 1.0e9f), nullptr),
        Record("UserMaximumAboveLargest", Set(&vi_record::user_byt_gop_max_field, Above(1.0e9f)),
               "user_byt_gop_max_field of record 4"),
        Record("UserMaximumInfinite",
               Set(&vi_record::user_byt_gop_max_field, std::numeric_limits<float>::infinity()),
               "user_byt_gop_max_field of record 4"),
        Record("MeasuredBytesInfinite",
               Measure(&vi_measurement::bytes, std::numeric_limits<float>::infinity()),
               "measurement of record 4"),
        Record("MeasuredBytesLargest", Measure(&vi_measurement::bytes, 2147483648.0f), nullptr),
        Record("MeasuredBytesAboveLargest",
               Measure(&vi_measurement::bytes, Above(2147483648.0f)), "measurement of record 4"),
        Record("MeasuredQsvSmallest", Measure(&vi_measurement::qsv, Above(0.0f)), nullptr),
        Record("MeasuredQsvLargest", Measure(&vi_measurement::qsv, 10000.0f), nullptr),
        Record("MeasuredQsvAboveLargest", Measure(&vi_measurement::qsv, Above(10000.0f)),
               "measurement of record 4"),
        Record("ActivitySmallest", Measure(&vi_measurement::activity, Above(0.0f)), nullptr),
        Record("ActivityLargest", Measure(&vi_measurement::activity, 1.0e9f), nullptr),
        Record("ActivityAboveLargest", Measure(&vi_measurement::activity, Above(1.0e9f)),
               "measurement of record 4"),
        Header("WidthSmallest", Info(&NolFileInfo::w, ENGINE_MIN_WIDTH), nullptr),
        Header("WidthBelowSmallest", Info(&NolFileInfo::w, ENGINE_MIN_WIDTH - 1),
               "header field w"),
        Header("WidthLargest", Info(&NolFileInfo::w, ENGINE_MAX_WIDTH), nullptr),
        Header("WidthAboveLargest", Info(&NolFileInfo::w, ENGINE_MAX_WIDTH + 1), "header field w"),
        Header("HeightSmallest", Info(&NolFileInfo::h, ENGINE_MIN_HEIGHT), nullptr),
        Header("HeightBelowSmallest", Info(&NolFileInfo::h, ENGINE_MIN_HEIGHT - 1),
               "header field h"),
        Header("HeightLargest", Info(&NolFileInfo::h, ENGINE_MAX_HEIGHT), nullptr),
        Header("HeightAboveLargest", Info(&NolFileInfo::h, ENGINE_MAX_HEIGHT + 1),
               "header field h"),
        Header("FrameRateIndexOne", Info(&NolFileInfo::frate_idx, 1), nullptr),
        Header("FrameRateIndexEight", Info(&NolFileInfo::frate_idx, 8), nullptr),
        Header("FrameRateIndexNine", Info(&NolFileInfo::frate_idx, 9), "header field frate_idx"),
        Header("PPicturesMost", Info(&NolFileInfo::P_cnt, 1000), nullptr),
        Header("PPicturesAboveMost", Info(&NolFileInfo::P_cnt, 1001), "header field P_cnt"),
        Header("BPicturesTwo", Info(&NolFileInfo::B_cnt, 2), nullptr),
        Header("BPicturesThree", Info(&NolFileInfo::B_cnt, 3), "header field B_cnt"),
        Header("GopLengthOne", Info(&NolFileInfo::GOP_cnt, 1), nullptr),
        Header("GopLengthZero", Info(&NolFileInfo::GOP_cnt, 0), "header field GOP_cnt"),
        Header("GopLengthLongest", Info(&NolFileInfo::GOP_cnt, 65535), nullptr),
        Header("GopLengthAboveLongest", Info(&NolFileInfo::GOP_cnt, 65536),
               "header field GOP_cnt"),
        Header("IntraMatrixWithAZero",
               [](NolFileInfo& f) {
                   f.qmat_intra_enabled = 1;
                   std::memset(f.qmat_intra, 16, 64);
                   f.qmat_intra[63] = 0;
               },
               "header field qmat_intra"),
        Header("UnusedIntraMatrixWithAZero",
               [](NolFileInfo& f) {
                   f.qmat_intra_enabled = 0;
                   std::memset(f.qmat_intra, 16, 64);
                   f.qmat_intra[63] = 0;
               },
               nullptr),
        Header("InterMatrixWithAZero",
               [](NolFileInfo& f) {
                   f.qmat_inter_enabled = 1;
                   std::memset(f.qmat_inter, 16, 64);
                   f.qmat_inter[0] = 0;
               },
               "header field qmat_inter")),
    [](const ::testing::TestParamInfo<EdgeCase>& info) { return std::string(info.param.name); });

TEST_F(ViFileTest, MissingFileIsRefused) {
    EXPECT_EQ(vi_open(err_, nullptr, (dir_ / "none.vaf").string().c_str(), 0, nullptr, 1), -1);
    EXPECT_NE(std::string(err_).find("*** Could not open the file <"), std::string::npos);
    EXPECT_NE(std::string(err_).find("[Windows error code:\t0x2 2]"), std::string::npos) << err_;
}

// --- Another run's geometry
// ------------------------------------------------------------------------

struct GeometryCase {
    const char* name;
    std::function<void(engine_param_block&)> change;
    const char* field;
};
void PrintTo(const GeometryCase& c, std::ostream* os) { *os << c.name; }

class ViGeometry : public ViFileTest, public ::testing::WithParamInterface<GeometryCase> {};

TEST_P(ViGeometry, FileOfAnotherRunIsRefusedAndCallsForAnalysis) {
    vitest::write_clip(path_, Clip{});
    auto block = std::make_unique<engine_param_block>();
    engine_default_params(block.get());
    ASSERT_EQ(vi_file_usable(err_, block.get(), path_.c_str()), 1) << err_;
    GetParam().change(*block);
    EXPECT_EQ(vi_file_usable(err_, block.get(), path_.c_str()), 0);
    EXPECT_NE(std::string(err_).find(GetParam().field), std::string::npos) << err_;
    EXPECT_NE(std::string(err_).find("Run the analysis pass again"), std::string::npos);
    EXPECT_EQ(vi_open(err_, block.get(), path_.c_str(), 0, nullptr, 1), -1);
    EXPECT_NE(std::string(err_).find(GetParam().field), std::string::npos) << err_;
    EXPECT_EQ(vi_is_open(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, ViGeometry,
    ::testing::Values(GeometryCase{"Width", [](auto& p) { p.ve_w = 352; }, "picture width"},
                      GeometryCase{"Height", [](auto& p) { p.ve_h = 576; }, "picture height"},
                      GeometryCase{"FrameRate", [](auto& p) { p.ve_frate_idx = 3; },
                                   "frame rate index"},
                      GeometryCase{"PPictures", [](auto& p) { p.ve_P_cnt = 2; }, "P pictures"},
                      GeometryCase{"BPictures", [](auto& p) { p.ve_B_cnt = 1; }, "B pictures"},
                      GeometryCase{"GopLength", [](auto& p) { p.ve_GOP_cnt = 30; }, "GOP length"}),
    [](const ::testing::TestParamInfo<GeometryCase>& info) {
        return std::string(info.param.name);
    });

TEST_F(ViFileTest, GopLengthIsComparedAfterFittingToThePattern) {
    vitest::write_clip(path_, Clip{});
    auto block = std::make_unique<engine_param_block>();
    engine_default_params(block.get());
    block->ve_GOP_cnt = 17;  // the parameter check makes it 15 for P 4, B 2
    EXPECT_EQ(vi_file_usable(err_, block.get(), path_.c_str()), 1) << err_;
}

TEST_F(ViFileTest, OpeningCopiesTheStructureIntoTheBlock) {
    vitest::write_clip(path_, Clip{});
    auto block = std::make_unique<engine_param_block>();
    engine_default_params(block.get());
    block->xe_TCi_enable = 0;
    ASSERT_EQ(vi_open(err_, block.get(), path_.c_str(), 0, nullptr, 1), 0) << err_;
    EXPECT_EQ(block->xe_TCi_enable, 1);
    EXPECT_EQ(block->ve_w, 720);
    EXPECT_EQ(ve_core.param.ve_GOP_cnt, 15);
}

// --- Matrix scalability
// ----------------------------------------------------------------------------

struct MatrixCase {
    const char* name;
    unsigned char intra, inter;  // every entry, with entry 5 of the intra matrix set to `peak`
    unsigned char peak;
    float floor;
};
void PrintTo(const MatrixCase& c, std::ostream* os) { *os << c.name; }

class ViMatrices : public ViFileTest, public ::testing::WithParamInterface<MatrixCase> {};

TEST_P(ViMatrices, SetTheQsvFloor) {
    const MatrixCase& m = GetParam();
    vitest::write_clip(path_, Clip{});
    std::vector<uint8_t> bytes = vitest::read_bytes(path_);
    NolFileInfo& f = vitest::header_in(bytes).info;
    std::memset(f.qmat_intra, m.intra, 64);
    std::memset(f.qmat_inter, m.inter, 64);
    f.qmat_intra[5] = m.peak;
    vitest::write_bytes(path_, bytes);
    auto block = std::make_unique<engine_param_block>();
    engine_default_params(block.get());
    block->ve_adjust_q_matrix = 1;
    ASSERT_EQ(vi_open(err_, block.get(), path_.c_str(), 0, nullptr, 1), 0) << err_;
    EXPECT_FLOAT_EQ(vi_get_matrix_limits().qsv_floor, m.floor);
    EXPECT_FLOAT_EQ(vi_get_matrix_limits().qsv_ceiling, 104.0f);
}

INSTANTIATE_TEST_SUITE_P(Sets, ViMatrices,
                         ::testing::Values(MatrixCase{"AllEight", 8, 8, 8, 1.0f},
                                           MatrixCase{"IntraPeakFlatInter", 16, 16, 17, 0.5f},
                                           MatrixCase{"BothPeaks", 17, 17, 17, 0.25f}),
                         [](const ::testing::TestParamInfo<MatrixCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
