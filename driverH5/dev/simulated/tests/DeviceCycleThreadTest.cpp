// The start-up's cycle thread: it cycles the device until stopped.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "driverH5/dev/simulated/DeviceCycleThread.h"
#include "driverH5/dev/simulated/tests/SampleArmFixture.h"

namespace {

TEST(DeviceCycleThread, CyclesTheSimulatedArmUntilStopped) {
  simtest::SampleArm sample(std::string(), 2000, /*realClock=*/true);
  simulation_dev::DeviceCycleThread cycle(*sample.arm);
  // The client interfaces read the device from their own threads while the
  // cycle runs: every value they see is a whole one.
  const math::Q parked = sample.arm->getActualJointPositions();
  std::atomic<bool> reading{true};
  std::atomic<int> torn{0};
  std::thread client([&] {
    uint64_t last = 0;
    while (reading.load()) {
      const uint64_t now = sample.arm->getTimestampUs();
      if (now < last || sample.arm->getActualJointPositions() != parked || !sample.arm->getRobotMode().isRunning() ||
          sample.arm->getDigitalOutputBits() != 0 || sample.arm->getJointTorques().norm() < 0.0)
        ++torn;
      last = now;
    }
  });
  cycle.start();
  ASSERT_TRUE(vktest::waitFor([&] { return cycle.getCycleCount() >= 5; }));
  cycle.stop();
  cycle.join();
  reading.store(false);
  client.join();
  EXPECT_EQ(torn.load(), 0);
  const uint64_t cycles = cycle.getCycleCount();
  // Every cycle advanced the controller clock by one control period.
  EXPECT_EQ(sample.arm->getTimestampUs(), 2000 * cycles);
}

}  // namespace
