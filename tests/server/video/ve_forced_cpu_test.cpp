// Runs with NOL_CPU_TYPE=4 in the environment (the suite's processor type override for a
// processor without SSE2): the video kernel sets follow it, so "usesse2" on still codes with
// the portable set, and the stream is the one the SIMD sets give on the real processor.
#include <gtest/gtest.h>

#include <cstdlib>

#include "NolUtils.h"
#include "ve_driver.h"
#include "ve_harness.h"
#include "ve_kernels.h"

namespace {

TEST(VeForcedProcessor, TypeOverrideForcesThePortableSet) {
    ASSERT_STREQ(std::getenv("NOL_CPU_TYPE"), "4");
    EXPECT_EQ(nolUtilsProcessorFeatures(), 0u);
    EXPECT_EQ(ve_get_kernel_set(VE_KERNELS_SSE2), nullptr);
    EXPECT_EQ(ve_get_kernel_set(VE_KERNELS_AVX2), nullptr);
    EXPECT_EQ(ve_select_kernel_set(1), ve_get_kernel_set(VE_KERNELS_PORTABLE));
    EXPECT_STREQ(ve_select_kernel_set(1)->name, "portable");

    vt::HarnessConfig cfg;
    cfg.sse2 = true;
    cfg.frames = 2;
    const vt::HarnessResult r = vt::encode_clip(cfg, vt::make_test_frame);
    ASSERT_EQ(r.failures, 0) << r.error;
    EXPECT_EQ(ve_driver.kernels, ve_get_kernel_set(VE_KERNELS_PORTABLE));
}

}  // namespace
