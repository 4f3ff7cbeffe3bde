// INolVinfo on the server object: the methods over a real file, their HRESULTs and warnings, and
// calls from a second thread while the first plans (also under ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "../front/server_fakes.h"
#include "NolServ.h"
#include "vi_test_util.h"

namespace {

using vitest::Clip;

class VinfoServer : public vitest::ViFileTest {
  protected:
    void SetUp() override {
        ViFileTest::SetUp();
        ASSERT_EQ(nol::CNolServ::Create(IID_INolVinfo, vinfo_.put_void()), S_OK);
        fakes::Put(trace_, new fakes::CaptureTrace);
        ComPtr<INolServ> serv;
        ASSERT_EQ(vinfo_->QueryInterface(IID_INolServ, serv.put_void()), S_OK);
        ASSERT_EQ(serv->SetTracer(trace_.get()), S_OK);
        p_ = std::make_unique<NolParam>();
        ASSERT_EQ(serv->InitParam(p_.get()), S_OK);
        p_->ve_w = 720;
        p_->ve_h = 480;
        p_->ve_frate_idx = 4;
        p_->ve_P_cnt = 4;
        p_->ve_B_cnt = 2;
        p_->ve_GOP_cnt = 15;
    }
    void TearDown() override {
        if (vinfo_) vinfo_->VinfoClose();
        vinfo_.reset();
        ViFileTest::TearDown();
    }
    HRESULT Open(const Clip& c) {
        vitest::write_clip(path_, c);
        Bstr path(path_);
        return vinfo_->VinfoOpen(p_.get(), path.get());
    }

    // The last warning the tracer received ("" when none).
    std::string last_warning() {
        std::string w;
        for (const std::string& l : trace_->Lines())
            if (l.rfind("W:", 0) == 0) w = l.substr(2);
        return w;
    }

    ComPtr<INolVinfo> vinfo_;
    ComPtr<fakes::CaptureTrace> trace_;
    std::unique_ptr<NolParam> p_;
};

TEST_F(VinfoServer, OpenReadPlanAndCommit) {
    EXPECT_EQ(vinfo_->VinfoOpened(), S_FALSE);
    ASSERT_EQ(Open(Clip{}), S_OK);
    EXPECT_EQ(vinfo_->VinfoOpened(), S_OK);
    NolFileInfo info{};
    ASSERT_EQ(vinfo_->VinfoFileInfo(&info), S_OK);
    EXPECT_EQ(info.frames_all, 60);
    NolVInfoPic pic{};
    EXPECT_EQ(vinfo_->VinfoPicGet(15, &pic), S_OK);
    EXPECT_EQ(pic.type, 1);
    EXPECT_EQ(vinfo_->VinfoPicGet(60, &pic), E_FAIL);
    int idx = -1;
    EXPECT_EQ(vinfo_->VinfoFrameIdxGopNext(3, &idx), S_OK);
    EXPECT_EQ(idx, 15);
    EXPECT_EQ(vinfo_->VinfoSearchTcGop(vitest::time_code_of(17), &idx), S_OK);
    EXPECT_EQ(idx, 30);
    int abort = 0;
    ASSERT_EQ(vinfo_->VinfoPlan(5000000.0, 1000000.0, 9800000.0, 50, &abort), S_OK);
    ASSERT_EQ(vinfo_->VinfoPlanSet(), S_OK);
    LONGLONG total = 0;
    double qf = 0, bmin = 0, bmax = 0, qmin = 0, qmax = 0;
    int fbmin = -1, fbmax = -1, fqmin = -1, fqmax = -1;
    ASSERT_EQ(vinfo_->VinfoPlanInfo(&total, &qf, &bmin, &fbmin, &bmax, &fbmax, &qmin, &fqmin, &qmax,
                                    &fqmax),
              S_OK);
    EXPECT_GT(total, 0);
    EXPECT_GT(qf, 0.0);
    EXPECT_LE(bmin, bmax);
    EXPECT_LE(qmin, qmax);
    EXPECT_EQ(vinfo_->VinfoClose(), S_OK);
    EXPECT_EQ(vinfo_->VinfoOpened(), S_FALSE);
    EXPECT_EQ(vinfo_->VinfoFileInfo(&info), E_UNEXPECTED);
}

TEST_F(VinfoServer, PositionsThroughTheInterface) {
    ASSERT_EQ(Open(Clip{}), S_OK);
    int cur = -1;
    Bstr name(u"Szene \u00e9");
    EXPECT_EQ(vinfo_->VinfoPosAdd(name.get(), 12, &cur), S_OK);
    EXPECT_EQ(cur, 0);
    TimeCode tc{};
    BSTR got = nullptr;
    ASSERT_EQ(vinfo_->VinfoPosGet(0, &tc, &got), S_OK);
    EXPECT_EQ(BstrToUtf8(got), "Szene \xc3\xa9");
    SysFreeString(got);
    EXPECT_EQ(tc, vitest::time_code_of(12));
    got = nullptr;
    EXPECT_EQ(vinfo_->VinfoPosGet(1, &tc, &got), S_FALSE);
    EXPECT_EQ(got, nullptr);
    EXPECT_EQ(vinfo_->VinfoPosAdd(name.get(), 500, &cur), E_FAIL);  // outside the records
    EXPECT_NE(last_warning(), "");
    EXPECT_EQ(vinfo_->VinfoPosDel(tc), S_OK);
    EXPECT_EQ(vinfo_->VinfoPosDelAll(), S_OK);
}

TEST_F(VinfoServer, FailuresReachTheTracerAsWarnings) {
    Bstr missing((dir_ / "missing.vaf").string());
    EXPECT_EQ(vinfo_->VinfoOpen(p_.get(), missing.get()), E_FAIL);
    EXPECT_NE(last_warning().find("Could not open the file"), std::string::npos);
    p_->ve_GOP_cnt = 12;
    p_->ve_P_cnt = 3;
    EXPECT_EQ(Open(Clip{}), E_FAIL);
    EXPECT_NE(last_warning().find("another P pictures"), std::string::npos);
    int frames = -1;
    Bstr stream((dir_ / "none.m2v").string());
    EXPECT_EQ(vinfo_->VinfoCheckVideoES(stream.get(), &frames), E_FAIL);
    EXPECT_EQ(frames, -1);
}

// A second thread reads, edits and finally aborts while the first plans; the file may also be
// closed under the plan. Every call is served or refused cleanly.
TEST_F(VinfoServer, CallsFromASecondThreadDuringPlanning) {
    Clip c;
    c.pictures = 6000;
    ASSERT_EQ(Open(c), S_OK);
    std::atomic<bool> planning{true};
    int abort = 0;
    std::atomic<int> served{0};
    std::thread other([&] {
        NolVInfoPic pic{};
        int idx = 0, cur = 0;
        NolFileInfo info{};
        Bstr name("mark");
        for (int k = 0; k < 2000 && (k == 0 || planning.load()); ++k) {
            EXPECT_EQ(vinfo_->VinfoPicGet(k % 3000, &pic), S_OK);
            vinfo_->VinfoFrameIdxGopNext(k, &idx);
            vinfo_->VinfoFileInfo(&info);
            vinfo_->VinfoPosAdd(name.get(), k, &cur);
            vinfo_->VinfoUserBitAllocSet(k, k + 30, 1000000.0, 8000000.0);
            served.fetch_add(1);
        }
        std::atomic_ref<int>(abort).store(1, std::memory_order_release);
    });
    while (served.load() == 0) std::this_thread::yield();  // the other thread is running
    const HRESULT hr = vinfo_->VinfoPlan(5000000.0, 1000000.0, 9800000.0, 50, &abort);
    planning.store(false);
    other.join();
    EXPECT_TRUE(hr == S_OK || hr == E_FAIL);
    EXPECT_GT(served.load(), 0);
    EXPECT_EQ(vinfo_->VinfoPlanSet(), S_OK);
}

TEST_F(VinfoServer, FileClosedUnderThePlanEndsIt) {
    Clip c;
    c.pictures = 6000;
    ASSERT_EQ(Open(c), S_OK);
    std::atomic<bool> planning{true};
    std::thread other([&] {
        // Once the plan runs, close the file from here.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        vinfo_->VinfoClose();
    });
    const HRESULT hr = vinfo_->VinfoPlan(5000000.0, 1000000.0, 9800000.0, 50, nullptr);
    planning.store(false);
    other.join();
    if (hr == E_FAIL) {
        // Closed under the plan, or before it began.
        const std::string w = last_warning();
        EXPECT_TRUE(w.find("closed while the plan ran") != std::string::npos ||
                    w.find("No video information file is open") != std::string::npos)
            << w;
    } else {
        EXPECT_EQ(hr, S_OK);  // the plan was done before the close
    }
    EXPECT_EQ(vinfo_->VinfoOpened(), S_FALSE);
}

}  // namespace
