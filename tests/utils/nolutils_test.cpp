#include <gtest/gtest.h>
#include "NolUtils.h"
TEST(Smoke, Loads) { EXPECT_EQ(hasSSE2(), 1); }
