// The video information file: creation and reading back, validation, damaged and foreign files
// refused with a clear message, and the comparison of the header with the run's parameters.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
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
