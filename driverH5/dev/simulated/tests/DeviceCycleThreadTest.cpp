// The start-up's cycle thread: it cycles the device until stopped.

#include <gtest/gtest.h>

#include "driverH5/dev/simulated/DeviceCycleThread.h"
#include "driverH5/dev/simulated/tests/SampleArmFixture.h"

namespace {

TEST(DeviceCycleThread, CyclesTheSimulatedArmUntilStopped) {
  simtest::SampleArm sample(std::string(), 2000, /*realClock=*/true);
  simulation_dev::DeviceCycleThread cycle(*sample.arm);
  cycle.start();
  ASSERT_TRUE(vktest::waitFor([&] { return cycle.getCycleCount() >= 5; }));
  cycle.stop();
  cycle.join();
  const uint64_t cycles = cycle.getCycleCount();
  // Every cycle advanced the controller clock by one control period.
  EXPECT_EQ(sample.arm->getTimestampUs(), 2000 * cycles);
}

}  // namespace
