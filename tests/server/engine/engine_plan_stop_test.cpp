// A stop of the run while an encode pass of the multipass modes is being planned: the plan ends,
// the pass does not open and nothing is reported as an error; the next run plans again.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "engine_api.h"
#include "engine_test_util.h"
#include "scratch.h"

namespace {

class PlanStop : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = nol_test::NewScratchFolder(
            std::string("nol_plan_stop_") +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        path_ = (dir_ / "plan.vaf").string();
        params_ = enginetest::small_params();
        params_.vi_file_enable = 1;
        std::snprintf(params_.vi_filename, sizeof params_.vi_filename, "%s", path_.c_str());
        params_.ve_VBR_brate_avg_idx = 2500;
        params_.ve_VBR_brate_max_idx = 5000;
        params_.ve_VBR_brate_min_idx = 0;
        engine_stop_planning(0);
    }
    void TearDown() override {
        engine_stop_planning(0);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    // The analysis pass that writes the file the encode pass plans from.
    void analyse() {
        engine_param_block p = params_;
        p.ve_exec_mode = VE_EXEC_MODE_MPVA;
        enginetest::Source s;
        s.frames = 30;
        const enginetest::PassResult r = enginetest::run_pass(p, s);
        ASSERT_EQ(r.error, "");
        ASSERT_TRUE(std::filesystem::exists(path_));
    }
    enginetest::PassResult encode() {
        engine_param_block p = params_;
        p.ve_exec_mode = VE_EXEC_MODE_VBR;
        enginetest::Source s;
        s.frames = 30;
        return enginetest::run_pass(p, s);
    }

    std::filesystem::path dir_;
    std::string path_;
    engine_param_block params_{};
};

TEST_F(PlanStop, AStopDuringThePlanEndsItWithoutAnError) {
    analyse();
    engine_stop_planning(1);
    engine_param_block p = params_;
    p.ve_exec_mode = VE_EXEC_MODE_VBR;
    char text[ENGINE_TEXT_SIZE] = "unchanged";
    EXPECT_NE(engine_open(text, &p, nullptr, nullptr, nullptr), 0);
    EXPECT_STREQ(text, "");

    // Cleared, as at the start of the next run: the plan runs and the pass codes the file.
    engine_stop_planning(0);
    const enginetest::PassResult r = encode();
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.parsed.pictures.size(), 30u);
}

}  // namespace
