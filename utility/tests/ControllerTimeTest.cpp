#include "utility/ControllerTime.h"

#include <gtest/gtest.h>

#include "testsupport/TestEnvironment.h"

namespace {

class ControllerTime : public testing::Test {
 protected:
  void SetUp() override { utility::resetControllerTimeForTest(); }
  void TearDown() override { utility::resetControllerTimeForTest(); }
};

TEST_F(ControllerTime, ReadsZeroUntilAdvancedAndAdvancesBothForms) {
  EXPECT_EQ(utility::getControllerTimeUs(), 0u);
  EXPECT_EQ(utility::getControllerTimeSeconds(), 0.0);
  for (int i = 0; i < 3; ++i) utility::advanceControllerTime(1000);
  EXPECT_EQ(utility::getControllerTimeUs(), 3000u);
  EXPECT_DOUBLE_EQ(utility::getControllerTimeSeconds(), 0.003);
  // Driven: stands still between advances.
  EXPECT_EQ(utility::getControllerTimeUs(), 3000u);
}

TEST_F(ControllerTime, RunningClockFollowsTheWallClockAndFreezeKeepsTheTimeReached) {
  utility::advanceControllerTime(5000000);
  utility::resetControllerTime();
  EXPECT_GE(utility::getControllerTimeUs(), 5000000u);
  ASSERT_TRUE(vktest::waitFor([] { return utility::getControllerTimeUs() >= 5010000u; }));
  EXPECT_GE(utility::getControllerTimeSeconds(), 5.01);

  utility::freezeControllerTime();
  const uint64_t frozen = utility::getControllerTimeUs();
  EXPECT_GE(frozen, 5010000u);
  EXPECT_NEAR(utility::getControllerTimeSeconds(), static_cast<double>(frozen) * 1e-6, 0.01);
  EXPECT_EQ(utility::getControllerTimeUs(), frozen);
  utility::advanceControllerTime(1000);
  EXPECT_EQ(utility::getControllerTimeUs(), frozen + 1000);
  EXPECT_DOUBLE_EQ(utility::getControllerTimeSeconds(), static_cast<double>(frozen + 1000) * 1e-6);
  // Freezing a driven clock changes nothing.
  utility::freezeControllerTime();
  EXPECT_EQ(utility::getControllerTimeUs(), frozen + 1000);
}

TEST_F(ControllerTime, FreezingARunningClockWhoseStoredValueIsZeroGoesBackToZero) {
  utility::resetControllerTime();
  ASSERT_TRUE(vktest::waitFor([] { return utility::getControllerTimeUs() > 0; }));
  utility::freezeControllerTime();
  EXPECT_EQ(utility::getControllerTimeUs(), 0u);
  EXPECT_EQ(utility::getControllerTimeSeconds(), 0.0);
}

}  // namespace
