// INolPdnFile on the server object: a file written by the detection's writer opened, counted,
// searched and read field by field through the interface; the rebuild and the pass loop's
// update; the errors (no file, a field outside the file, a damaged file) as HRESULTs with the
// engine's text as a warning; reads refused while an encode runs.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <string>
#include <vector>

#include "i32_file.h"
#include "pulldown_test_util.h"
#include "server_fixture.h"
#include "ve_analysis.h"

namespace {

namespace fs = std::filesystem;

class PdnMethods : public ServerTest {
  protected:
    void SetUp() override {
        ServerTest::SetUp();
        pdn_ = serv_.As<INolPdnFile>(IID_INolPdnFile);
        ASSERT_TRUE(pdn_);
        dir_ = fs::temp_directory_path() /
               ("nol_pdn_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
        path_ = (dir_ / "clip.i32").string();
    }
    void TearDown() override {
        if (pdn_) pdn_->I32Close();
        pdn_.reset();
        ServerTest::TearDown();
        fs::remove_all(dir_);
    }
    // A file of a clean 2:3 cadence of `frames` frames as the detection measures it.
    void write_cadence(int32_t frames) {
        char err[ENGINE_TEXT_SIZE] = "";
        ASSERT_EQ(i32_file_create(err, path_.c_str()), 0) << err;
        const std::vector<int32_t> film = pd_test::telecined(frames * 2);
        for (int32_t n = 0; n < frames; ++n) {
            i32_field_record r[2] = {};
            for (int32_t k = 0; k < 2; ++k) {
                const int32_t f = 2 * n + k;
                r[k].field_number = f;
                r[k].tc = MakeTimeCode(1, 0, n / 30, n % 30);
                for (float& s : r[k].statistics) s = 100.0f;
                r[k].prog_next =
                    f + 1 < int32_t(film.size()) && film[f] == film[f + 1] ? 1.0f : 0.0f;
                r[k].prog_prev = f > 0 && film[f] == film[f - 1] ? 1.0f : 0.0f;
                if (f >= 2 && film[f] == film[f - 2])
                    r[k].statistics[I32_MEAN_TEMPORAL] = r[k].statistics[I32_MAX_TEMPORAL] = 0.0f;
                r[k].picture_position = 0xFF;
                r[k].picture_progressive = 0xFF;
            }
            ASSERT_EQ(i32_file_append(err, r), 0) << err;
        }
        ASSERT_EQ(i32_file_finish(err), 0) << err;
    }
    HRESULT get_field(int idx, TimeCode* tc = nullptr, int* code_cnt = nullptr) {
        TimeCode t{};
        int chap, dc, di, dp, cc, ci, cp, rep;
        float pp, pn, d2;
        const HRESULT hr =
            pdn_->I32GetField(idx, &t, &chap, &dc, &di, &dp, &cc, &ci, &cp, &pp, &pn, &d2, &rep);
        if (tc) *tc = t;
        if (code_cnt) *code_cnt = cc;
        return hr;
    }

    ComPtr<INolPdnFile> pdn_;
    fs::path dir_;
    std::string path_;
};

TEST_F(PdnMethods, OpenCountSearchAndReadAFile) {
    write_cadence(20);
    Bstr path(path_);
    ASSERT_EQ(pdn_->I32Open(path.get()), S_OK);
    LONG count = 0;
    EXPECT_EQ(pdn_->I32GetFieldCount(&count), S_OK);
    EXPECT_EQ(count, 40);
    int found = -2;
    EXPECT_EQ(pdn_->I32Search(MakeTimeCode(1, 0, 0, 7), 1, &found), S_OK);
    EXPECT_EQ(found, 15);
    TimeCode tc{};
    EXPECT_EQ(get_field(15, &tc), S_OK);
    EXPECT_EQ(TimeCodeToWord(tc), TimeCodeToWord(MakeTimeCode(1, 0, 0, 7)));
    EXPECT_EQ(pdn_->I32Close(), S_OK);
    EXPECT_EQ(pdn_->I32GetFieldCount(&count), S_OK);
    EXPECT_EQ(count, 0);
}

TEST_F(PdnMethods, AFieldOutsideTheFileIsAnInvalidArgument) {
    write_cadence(4);
    Bstr path(path_);
    ASSERT_EQ(pdn_->I32Open(path.get()), S_OK);
    EXPECT_EQ(get_field(8), E_INVALIDARG);
    EXPECT_EQ(get_field(-1), E_INVALIDARG);
    EXPECT_TRUE(trace_->Has("W", "Field 8 is outside the inverse 3:2 information file (8 fields)"));
    ASSERT_EQ(pdn_->I32Close(), S_OK);
    EXPECT_EQ(get_field(0), E_FAIL);
    EXPECT_TRUE(trace_->Has("W", "Not open\n"));
}

TEST_F(PdnMethods, ADamagedFileIsRefusedWithTheEnginesText) {
    {
        std::ofstream f(path_, std::ios::binary);
        f << "NOL:Inverse 3:2 Information file:Ver2000";
        f << std::string(2000, '\0');
    }
    Bstr path(path_);
    EXPECT_EQ(pdn_->I32Open(path.get()), E_FAIL);
    EXPECT_TRUE(trace_->Has("W", "Invalid inverse 3:2 information file or version mismatch"));
    Bstr missing((dir_ / "none.i32").string());
    EXPECT_EQ(pdn_->I32Open(missing.get()), E_FAIL);
    EXPECT_TRUE(trace_->Has("W", "Cound not open inverse 3:2 information file"));
}

TEST_F(PdnMethods, RebuildFillsTheTableAndTellsWhetherAnythingChanged) {
    write_cadence(100);
    Bstr path(path_);
    ASSERT_EQ(pdn_->I32Open(path.get()), S_OK);
    std::vector<I32State> out(I32_STATE_TABLE_SIZE);
    // The records hold no pictures yet: the rebuilt phases are a change.
    EXPECT_EQ(pdn_->I32Rebuild(p_.get(), nullptr, out.data(), 0.8f, 6.0f, 9.0f), S_OK);
    int p3 = 0;
    for (const I32State& s : out) {
        if (TimeCodeIsZero(s.tc)) break;
        p3 += s.phase == VE_I32_P3;
    }
    EXPECT_EQ(p3, 1);
    int cnt = 0;
    EXPECT_EQ(get_field(14, nullptr, &cnt), S_OK);
    EXPECT_EQ(cnt, 3);  // the rebuilt structure of a three-field picture
}

TEST_F(PdnMethods, UpdateRebuildsTheNamedFileAndClosesIt) {
    write_cadence(60);
    p_->ve_i32_pulldown = 1;
    p_->ve_i32_file_enable = 1;
    const std::u16string name(path_.begin(), path_.end());
    std::copy(name.begin(), name.end(), p_->ve_i32_filename);
    ASSERT_EQ(serv_->Initialize(2, 1, 0, 0), S_OK);
    auto imp = Importer();
    ASSERT_EQ(Open(imp.get(), w0_.get(), nullptr), S_OK);
    std::vector<I32State> out(I32_STATE_TABLE_SIZE);
    EXPECT_EQ(pdn_->I32UpdatePulldownFile(out.data()), S_OK);
    EXPECT_FALSE(TimeCodeIsZero(out[0].tc));
    LONG count = -1;
    EXPECT_EQ(pdn_->I32GetFieldCount(&count), S_OK);
    EXPECT_EQ(count, 0);  // closed again
}

TEST_F(PdnMethods, ResultTableOfTheDetection) {
    std::vector<I32State> out(I32_STATE_TABLE_SIZE);
    int modified = -1;
    EXPECT_EQ(pdn_->I32GetResult(out.data(), &modified), S_OK);
    EXPECT_EQ(modified, 0);
    EXPECT_EQ(pdn_->I32GetResult(nullptr, &modified), E_POINTER);
}

TEST_F(PdnMethods, ReadsAreRefusedWhileAnEncodeRuns) {
    write_cadence(4);
    fakes::FakeImporter::Script s;
    s.frames = -1;
    auto imp = Importer(s);
    ASSERT_EQ(InitAndOpen(imp.get()), S_OK);
    ASSERT_EQ(serv_->Run(), S_OK);
    for (int i = 0; i < 200 && !impl_->RunActive(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(impl_->RunActive());
    Bstr path(path_);
    EXPECT_EQ(pdn_->I32Open(path.get()), E_UNEXPECTED);
    LONG count = 0;
    EXPECT_EQ(pdn_->I32GetFieldCount(&count), E_UNEXPECTED);
    int found = 0;
    EXPECT_EQ(pdn_->I32Search(MakeTimeCode(1, 0, 0, 0), 0, &found), E_UNEXPECTED);
    EXPECT_EQ(get_field(0), E_UNEXPECTED);
    EXPECT_TRUE(trace_->Has("W", "I32GetField: not allowed while the encoder is running."));
    serv_->Stop();
    ASSERT_EQ(serv_->Close(), S_OK);
    EXPECT_EQ(pdn_->I32Open(path.get()), S_OK);
}

}  // namespace
