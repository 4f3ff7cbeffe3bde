// Synthetic video information files for the tests: a clip of pictures in GOPs of a fixed
// length, written through the engine's own creation path (vi_open in create mode and
// vi_append_record), and raw edits of the file's bytes for the damaged cases.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#include "engine_params.h"
#include "ve_core.h"
#include "vi_file.h"

namespace vitest {

// The clip: n pictures, GOPs of `gop` pictures (I then P/B), one chapter at the start, bytes of
// each picture at qsv 6 from `bytes` (by index), two fields each.
struct Clip {
    int32_t pictures = 60;
    int32_t gop = 15;
    std::function<float(int32_t)> bytes = [](int32_t i) {
        return i % 15 == 0 ? 40000.0f : (i % 3 == 1 ? 20000.0f : 10000.0f);
    };
    std::function<void(int32_t, vi_record&)> edit;  // a last change of each record
};

inline int8_t type_of(int32_t i, int32_t gop) { return i % gop == 0 ? 1 : (i % 3 == 1 ? 2 : 3); }

inline TimeCode time_code_of(int32_t i) {
    const int32_t f = i % 30, s = (i / 30) % 60, m = (i / 1800) % 60;
    return MakeTimeCode(1, unsigned(m), unsigned(s), unsigned(f));
}

inline vi_record record_of(const Clip& c, int32_t i) {
    vi_record r{};
    r.frame_idx = i;
    r.frame_idx_dpy = i;
    r.field_idx_cod = 2 * i;
    r.field_idx_dpy = 2 * i;
    r.tc = time_code_of(i);
    r.frame_idx_in_gop = uint16_t(i % c.gop);
    r.qsv_scl_idx = -1;
    r.field_cnt = 2;
    r.type = type_of(i, c.gop);
    r.force_gop_hdr = i % c.gop == 0;
    r.force_seq_hdr = i == 0;
    r.chapter = i == 0;
    r.bytes_exp = int32_t(c.bytes(i));
    r.ofs = 0;
    r.measurement[2] = vi_measurement{6.0f, c.bytes(i), {0, 0}, 1.0f};
    if (c.edit) c.edit(i, r);
    return r;
}

// The encoder's parameters that a created file's header takes (720 x 480, 29.97, P 4, B 2,
// GOP 15), set without opening the encoder.
inline void default_core_params() {
    engine_default_params(&ve_core.param);
    ve_core.opened = 0;
}

// Writes the clip through the creation path; the file is closed afterwards.
inline void write_clip(const std::string& path, const Clip& c) {
    default_core_params();
    char err[ENGINE_TEXT_SIZE] = {};
    int created = 0;
    ASSERT_EQ(vi_open(err, nullptr, path.c_str(), 1, &created, 0), 0) << err;
    ASSERT_EQ(created, 1);
    for (int32_t i = 0; i < c.pictures; ++i) {
        const vi_record r = record_of(c, i);
        ASSERT_EQ(vi_append_record(err, i, &r), 0) << err;
    }
    ASSERT_EQ(vi_close(err), 0) << err;
}

inline std::vector<uint8_t> read_bytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

inline void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline vi_record& record_in(std::vector<uint8_t>& bytes, int32_t i) {
    return *reinterpret_cast<vi_record*>(bytes.data() + VI_HEADER_BYTES + size_t(i) * 256);
}

inline vi_header& header_in(std::vector<uint8_t>& bytes) {
    return *reinterpret_cast<vi_header*>(bytes.data());
}

// A fixture with a scratch folder and the clip written and opened with validation.
class ViFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A folder made new (never one an earlier process left), whose removal leaves nothing:
        // a parameterised test's name holds a '/'.
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '_');
        std::string made =
            (std::filesystem::temp_directory_path() / ("vi_test_" + name + "_XXXXXX")).string();
        ASSERT_NE(::mkdtemp(made.data()), nullptr) << made;
        dir_ = made;
        path_ = (dir_ / "clip.vaf").string();
    }
    void TearDown() override {
        vi_close(nullptr);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    // Writes and opens (with validation) a clip; asserts success.
    void open_clip(const Clip& c = Clip{}) {
        write_clip(path_, c);
        ASSERT_EQ(vi_open(err_, nullptr, path_.c_str(), 0, nullptr, 1), 0) << err_;
    }
    vi_record& rec(int32_t i) {
        vi_record* r = nullptr;
        EXPECT_EQ(vi_get_record(err_, i, &r), 0) << err_;
        return *r;
    }

    std::filesystem::path dir_;
    std::string path_;
    char err_[ENGINE_TEXT_SIZE] = {};
};

}  // namespace vitest
