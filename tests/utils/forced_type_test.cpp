// Runs with NOL_CPU_TYPE=4 in the environment (a processor without SSE2): the library must load
// the portable set and report no SSE2, and the exports must still work.
#include <gtest/gtest.h>

#include "NolUtils.h"

TEST(ForcedType, ProcessorWithoutSse2LoadsThePortableSet) {
    EXPECT_EQ(nolUtilsProcessorType(), 4);
    EXPECT_EQ(hasSSE2(), 0);
    EXPECT_EQ(nolUtilsActiveKernelSet(), NOL_KSET_PORTABLE);
    const Ipp8u rgb[6] = {255, 255, 255, 255, 255, 255};
    Ipp8u out[4];
    ASSERT_EQ(ippiRGBToYCbCr422_8u_C3C2R(rgb, 6, out, 4, {2, 1}), ippStsNoErr);
    EXPECT_EQ(out[0], 235);
}
