/*
 * Checks that initialisation succeeds and leaves bit 0 set.
 */
#include <gtest/gtest.h>
#include "cpu/cpu_features.h"
TEST(Features, Bit0) { ASSERT_EQ(__zyrel_cpu_features_init_x(), 0); EXPECT_EQ(__zyrel_cpu_feature_indicator_x[0] & 1, 1u); }
