// The engine's debug lines, error count, stop flag and first error text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "debug_capture.h"
#include "engine_diag.h"

namespace {

// Drives the engine's log calls and its error, stop and quit state, then reads back the query
// results and the captured debug text. That state belongs to the process rather than to an object,
// so SetUp clears the errors before each test; otherwise a failure reported by one test would be
// counted in the next. The capture lives as long as the fixture and so holds just one test's
// lines.
class EngineDiag : public ::testing::Test {
  protected:
    void SetUp() override { engine_reset_errors(); }
    DebugCapture capture;
};

TEST_F(EngineDiag, DebugLinesCarryTheirPrefixes) {
    engine_log("ve_w=%d\n", 720);
    engine_log_error("bad %s\n", "thing");
    // Unlike the two calls above, this one adds the newline itself.
    engine_log_error_text("no newline given");
    engine_log_close();
    const std::vector<std::string> expected = {
        "NOL:ve_w=720\n",
        "NOL:***ERROR*** bad thing\n",
        "NOL:***ERROR*** no newline given\n",
        "NOL:***** See you again. *****\n",
    };
    EXPECT_EQ(capture.lines(), expected);
}

TEST_F(EngineDiag, OverlongLineIsCutToTheLineBuffer) {
    // The prefix counts towards the limit: 4 + 32,763 and 16 + 32,751 characters both give 32,767,
    // which leaves one byte for the terminator.
    const std::string text(40000, 'x');
    engine_log("%s", text.c_str());
    engine_log_error("%s", text.c_str());
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].size(), ENGINE_LOG_LINE_SIZE - 1);  // "NOL:" + 32,763 characters
    EXPECT_EQ(lines[0].rfind("NOL:xxx", 0), 0u);
    EXPECT_EQ(lines[1].size(), ENGINE_LOG_LINE_SIZE - 1);  // error prefix + 32,751 characters
    EXPECT_EQ(lines[1].rfind("NOL:***ERROR*** xxx", 0), 0u);
}

TEST_F(EngineDiag, RunWithoutErrorsGivesNoText) {
    char text[64];
    // Filled with x so that the check of text[0] shows the call writes an empty string even
    // without an error.
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(engine_get_error_count(), 0);
    EXPECT_EQ(engine_get_first_error(text, sizeof text), 0);
    EXPECT_EQ(text[0], '\0');
    EXPECT_FALSE(engine_should_abandon());
}

TEST_F(EngineDiag, StopAloneIsNotAnError) {
    engine_request_stop();
    EXPECT_EQ(engine_get_error_count(), 0);
    EXPECT_EQ(engine_get_stop_flag(), 1);
    EXPECT_TRUE(engine_should_abandon());
    char text[16];
    EXPECT_EQ(engine_get_first_error(text, sizeof text), 0);
    engine_reset_errors();
    EXPECT_EQ(engine_get_stop_flag(), 0);
    EXPECT_FALSE(engine_should_abandon());
}

TEST_F(EngineDiag, FirstErrorIsKeptAndLaterOnesOnlyCounted) {
    EXPECT_EQ(engine_report_error("thri", 100, 0, "first failure"), 1);
    EXPECT_EQ(engine_report_error("aethr", 200, -1, "second failure"), 2);
    EXPECT_EQ(engine_get_error_count(), 2);
    EXPECT_TRUE(engine_should_abandon());
    char text[ENGINE_TEXT_SIZE];
    // The return value is the number of errors so far, not the length of the text.
    EXPECT_EQ(engine_get_first_error(text, sizeof text), 2);
    EXPECT_STREQ(text, "first failure");
    // Only the first error is written to the debug output.
    EXPECT_EQ(capture.lines(), std::vector<std::string>{"NOL:***ERROR*** first failure\n"});

    // The reset also frees the slot of the first error, so the next report is stored and counted
    // from 1 again.
    engine_reset_errors();
    EXPECT_EQ(engine_get_error_count(), 0);
    EXPECT_EQ(engine_get_first_error(text, sizeof text), 0);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(engine_report_error("thri", 1, 0, "next run"), 1);
    EXPECT_EQ(engine_get_first_error(text, sizeof text), 1);
    EXPECT_STREQ(text, "next run");
}

// The store holds up to 65,535 bytes; a caller's smaller buffer receives what fits.
TEST_F(EngineDiag, FirstErrorIsCutToTheCallersBuffer) {
    const std::string long_text(100000, 'e');
    engine_report_error("thri", 1, 0, long_text.c_str());
    char small[8];
    EXPECT_EQ(engine_get_first_error(small, sizeof small), 1);
    EXPECT_STREQ(small, "eeeeeee");
    // Larger than the store, so here the store sets the limit and not the buffer.
    std::string big(ENGINE_FIRST_ERROR_SIZE + 16, '\0');
    engine_get_first_error(big.data(), big.size());
    EXPECT_EQ(std::strlen(big.c_str()), ENGINE_FIRST_ERROR_SIZE - 1);
}

TEST_F(EngineDiag, QuitFlag) {
    engine_set_quit_flag(1);
    EXPECT_EQ(engine_get_quit_flag(), 1);
    engine_set_quit_flag(0);
    EXPECT_EQ(engine_get_quit_flag(), 0);
}

}  // namespace
