// INolPdnFile on the server object: a file written by the detection's writer opened, counted,
// searched and read field by field through the interface; the rebuild and the pass loop's
// update; the errors (no file, a field outside the file, a damaged file) as HRESULTs with the
// engine's text as a warning; reads refused while an encode runs.
#include <gtest/gtest.h>

#include <algorithm>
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
#include "scratch.h"

namespace {

namespace fs = std::filesystem;

class PdnMethods : public ServerTest {
  protected:
    void SetUp() override {
        ServerTest::SetUp();
        pdn_ = serv_.As<INolPdnFile>(IID_INolPdnFile);
        ASSERT_TRUE(pdn_);
        dir_ = nol_test::NewScratchFolder(
            std::string("nol_pdn_") +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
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
    EXPECT_TRUE(trace_->Has(
        "W", "Cound not open inverse 3:2 information file <" + (dir_ / "none.i32").string() + ">"));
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

// The pass loops' rebuild through the server: after a pass that wrote the pulldown file, a
// rebuild whose pictures differ from those the pass decided repeats the pass (a single pass into
// the second video name; the analysis pass of a multipass run), and one that finds the same
// pictures ends the run (a single pass: stopped, one EncodingStopped) or skips the repeated
// analysis (counted as a pass).
TEST_F(PdnMethods, RebuildRepeatsThePassOnlyWhenThePicturesChange) {
    const struct {
        const char* name;
        bool multipass;
        bool changed;
        const char* started;  // the first EncodingStarted: pass 0 of the total
        int passes;           // the passes run (one Cueing each)
    } cases[] = {
        {"single pass, pictures changed", false, true, "EncodingStarted(0,2)", 2},
        {"single pass, nothing changed", false, false, "EncodingStarted(0,2)", 1},
        {"multipass, pictures changed", true, true, "EncodingStarted(0,3)", 3},
        {"multipass, nothing changed", true, false, "EncodingStarted(0,3)", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServerTest::TearDown();
        ServerTest::SetUp();
        pdn_ = serv_.As<INolPdnFile>(IID_INolPdnFile);
        write_cadence(60);
        if (!c.changed) {
            // The file as a pass leaves it when its pictures are those the rebuild finds: each
            // field's position and progressive flag (bytes 96 and 97) from the rebuilt code.
            Bstr path(path_);
            ASSERT_EQ(pdn_->I32Open(path.get()), S_OK);
            ASSERT_EQ(pdn_->I32Rebuild(p_.get(), nullptr, nullptr, 0.8f, 6.0f, 9.0f), S_OK);
            ASSERT_EQ(pdn_->I32Close(), S_OK);
            std::vector<uint8_t> bytes;
            {
                std::ifstream f(path_, std::ios::binary);
                bytes.assign(std::istreambuf_iterator<char>(f), {});
            }
            for (size_t r = 1024; r + 128 <= bytes.size(); r += 128) {
                const uint8_t code = bytes[r + 111];
                if (code == 0) continue;
                bytes[r + 96] = uint8_t((code >> 4) & 3);
                bytes[r + 97] = uint8_t(code & 3);
            }
            std::ofstream f(path_, std::ios::binary | std::ios::trunc);
            f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        }
        p_->ve_i32_pulldown = 1;
        p_->ve_i32_file_enable = 1;
        p_->ve_i32_pulldown_auto_rebuild = 1;
        p_->ve_i32_pulldown_prg_thres = 80;
        p_->ve_i32_pulldown_rpt_val_thres = 6;
        const std::u16string name(path_.begin(), path_.end());
        std::copy(name.begin(), name.end(), p_->ve_i32_filename);
        p_->ve_i32_filename[name.size()] = 0;
        if (c.multipass) {
            p_->ve_exec_mode = VE_EXEC_MODE_VBR;
            p_->ve_VBR_pass = 1;
            p_->ve_VBR_info_create_always = 1;
            p_->vi_file_enable = 1;
            const std::string vaf = (dir_ / "clip.vaf").string();
            const std::u16string vname(vaf.begin(), vaf.end());
            std::copy(vname.begin(), vname.end(), p_->vi_filename);
            p_->vi_filename[vname.size()] = 0;
        }
        ComPtr<fakes::RecordingSink> sink;
        fakes::Put(sink, new fakes::RecordingSink);
        ComPtr<IConnectionPointContainer> cpc =
            serv_.As<IConnectionPointContainer>(IID_IConnectionPointContainer);
        ComPtr<IConnectionPoint> cp;
        ASSERT_EQ(cpc->FindConnectionPoint(DIID__INolServEvents, cp.put()), S_OK);
        DWORD cookie = 0;
        ASSERT_EQ(cp->Advise(static_cast<_INolServEvents*>(sink.get()), &cookie), S_OK);

        fakes::FakeImporter::Script script;
        script.frames = 12;
        auto imp = Importer(script);
        ASSERT_EQ(InitAndOpen(imp.get()), S_OK) << ::testing::PrintToString(trace_->Lines());
        ASSERT_EQ(serv_->Run(), S_OK);
        for (int i = 0; i < 3000 && impl_->RunActive(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_FALSE(impl_->RunActive());
        ASSERT_EQ(serv_->Close(), S_OK);
        const std::vector<std::string> events = sink->Events();
        ASSERT_GE(events.size(), 2u);
        EXPECT_EQ(events[1], c.started);
        EXPECT_EQ(sink->Count("Cueing"), c.passes) << ::testing::PrintToString(events);
        EXPECT_EQ(sink->Count("EncodingStopped"), 1);
        EXPECT_EQ(events.back(), "EncodingStopped");
        if (!c.multipass) {
            const std::vector<std::string> want =
                c.changed ? std::vector<std::string>{"first.m2v", "second.m2v"}
                          : std::vector<std::string>{"first.m2v"};
            EXPECT_EQ(w0_->paths, want);
        }
        cp->Unadvise(cookie);
    }
}

}  // namespace
