// INolServ::FinalizeSVCD on the stream named by the run's video output.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <unistd.h>

#include "mux_fixtures.h"
#include "server_fixture.h"
#include "scratch.h"

namespace {

class FinalizeSvcdTest : public ServerTest {
  protected:
    // Initialize must succeed before Open is tried; either failure comes back as the HRESULT, so a
    // caller's single S_OK check covers both steps.
    HRESULT OpenWith(const std::string& video_path) {
        HRESULT hr = serv_->Initialize(2, 1, 0, 0);
        if (FAILED(hr)) return hr;
        Bstr src("source.avi"), d0(video_path.c_str()), a("audio.mp2");
        return serv_->Open(p_.get(), nullptr, src.get(), d0.get(), nullptr, a.get(),
                           Importer().get(), w0_.get(), nullptr);
    }
    std::string path_ = (nol_test::ProcessScratchFolder("nol_finalize") / "out.mpg").string();
};

TEST_F(FinalizeSvcdTest, PatchesTheVideoOutput) {
    muxtest::SyntheticVideo s;
    s.scan_user_data = true;
    s.bit_rate = 2500000;
    const muxtest::VideoEs v = muxtest::MakeVideo(s);
    muxtest::MuxOptions o;
    o.mode = muxtest::MuxMode::svcd;
    const std::vector<uint8_t> before =
        muxtest::RunMux(v, muxtest::MakeAudio(muxtest::AudioFramesFor(v, 44100), 44100), o).stream;
    // The stream has to be on disk before FinalizeSVCD runs, while `before` stays in memory as the
    // baseline for the comparison below.
    ASSERT_TRUE(muxtest::WriteFile(path_, before));
    ASSERT_EQ(OpenWith(path_), S_OK);
    EXPECT_EQ(serv_->FinalizeSVCD(), S_OK);
    // Any difference in the bytes passes; which fields were patched is not checked here.
    EXPECT_NE(muxtest::ReadFile(path_), before);
    EXPECT_FALSE(trace_->HasKind("W"));
    // MissingStreamIsAWarning uses the same file name and needs it absent.
    std::filesystem::remove(path_);
}

TEST_F(FinalizeSvcdTest, MissingStreamIsAWarning) {
    // Nothing has been written to path_, yet Open must still succeed: the missing file shows only
    // in FinalizeSVCD.
    ASSERT_EQ(OpenWith(path_), S_OK);
    EXPECT_EQ(serv_->FinalizeSVCD(), E_FAIL);
    bool found = false;
    for (const std::string& l : trace_->Lines())
        found = found || l.rfind("W:*** Could not open the file <" + path_ + "> ***", 0) == 0;
    EXPECT_TRUE(found);
}

}  // namespace
