// The engine's start-up in this process: the SSE2 switch of Initialize reaches the Layer II
// encoder's filterbank as it reaches the video kernels; the processor limit of Initialize gives
// one or two video workers.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <ostream>
#include <string>

#include "NolParam.h"
#include "ae_audio.h"
#include "ae_filterbank.h"
#include "ae_layer2.h"
#include "engine_api.h"
#include "engine_run.h"
#include "engine_test_bridge.h"
#include "platform/kernel.h"

namespace {

struct SwitchCase {
    const char* name;
    int32_t use_sse2;
    bool simd;  // the SSE2 filterbank set, where the processor has one
};
void PrintTo(const SwitchCase& c, std::ostream* os) { *os << c.name; }

class EngineSse2Switch : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(EngineSse2Switch, ChoosesTheLayerTwoFilterbank) {
    const SwitchCase& c = GetParam();
    const ae_filterbank_set* sse2 = ae_get_filterbank_set(AE_FILTERBANK_SSE2);
    const char* expected = c.simd && sse2 != nullptr ? sse2->name : "portable";
    enginetest::set_source({});  // the engine's bridge without a server
    char text[ENGINE_TEXT_SIZE] = {};
    ASSERT_EQ(engine_initialize(text, 1, c.use_sse2, 0, 0), 0) << text;
    ASSERT_EQ(ae_set_output(text, nullptr), 0) << text;
    ASSERT_EQ(ae_open(text, AE_EXEC_MODE_MPG, AE_MPG_MODE_JSTEREO, 224, 48000, 0, 25.0, 0, 0), 0)
        << text;
    EXPECT_STREQ(ae_mpa_get_view().kernels, expected);
    EXPECT_EQ(ae_finish(text), 0) << text;
    EXPECT_EQ(engine_terminate(text), 0) << text;
}

INSTANTIATE_TEST_SUITE_P(Values, EngineSse2Switch,
                         ::testing::Values(SwitchCase{"Portable", 0, false},
                                           SwitchCase{"Best", 1, true},
                                           SwitchCase{"Sse2", 2, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The limit counts as 1 below 1 and as 2 above 2; the machine's processors bound it too.
class EngineWorkerLimit : public ::testing::TestWithParam<int> {};

TEST_P(EngineWorkerLimit, GivesOneOrTwoWorkers) {
    const int limit = GetParam();
    const int processors = int(std::max<DWORD>(GetSystemProcessorCount(), 1));
    const int expected = std::min(processors, limit < 1 ? 1 : limit > 2 ? 2 : limit);
    enginetest::set_source({});
    char text[ENGINE_TEXT_SIZE] = {};
    ASSERT_EQ(engine_initialize(text, limit, 1, 0, 0), 0) << text;
    EXPECT_EQ(engine_worker_count(), expected) << "limit " << limit;
    EXPECT_EQ(engine_terminate(text), 0) << text;
}

INSTANTIATE_TEST_SUITE_P(Limits, EngineWorkerLimit,
                         ::testing::Values(INT_MIN, -1, 0, 1, 2, 3, 8, INT_MAX),
                         [](const auto& info) {
                             const int v = info.param;
                             return v < 0 ? "Minus" + std::to_string(-(int64_t(v)))
                                          : std::to_string(v);
                         });

}  // namespace
