// The payload transition and the combined gravity handler.

#include <gtest/gtest.h>

#include <array>

#include "vkcontrol/configuration/ILinkConf.h"
#include "vkcontrol/runtime/CombinedGravityHandler.h"
#include "vkcontrol/runtime/PayloadTransition.h"
#include "vkcontrol/runtime/vm/tests/NullRuntimeEnvironment.h"
#include "vkcontrol/runtime/tests/RuntimeTestSupport.h"

namespace {

using runtime::PayloadTransition;

// Counts the payload-changed notices (freedrive flag B).
class PayloadListener : public vmtest::NullRuntimeEnvironment {
 public:
  // Counts only calls that raise the flag, so a later call with false leaves the number of notices
  // as it was.
  void setFreedriveFlagB(bool v) override {
    if (v) ++changed;
  }
  int changed = 0;
};

const std::array<double, 3> kCog{0.0, 0.0, 0.2};
const std::array<double, 6> kInertia{0.06, 0.06, 0.06, 0.0, 0.0, 0.0};

// With a 2 ms period, 0.012 s is 6 cycles. A write falls where the remaining count is a multiple
// of 6 and moves the payload by 1/k of what is still missing, with k = count / 6 + 1.
TEST(PayloadTransitionTest, SixCyclesHalfWayAtStartThenExact) {
  runtimetest::FakeRobotDevice device;
  device.payload = configuration::PayloadData(1.0, math::Vector3d(0.0, 0.0, 0.0));
  PayloadListener listener;
  PayloadTransition transition(&device, &listener);
  EXPECT_EQ(transition.cyclesLeft(), -1);
  transition.start(3.0, kCog, kInertia, 0.012);
  EXPECT_EQ(device.payloadWrites, 1);
  // 1.0 + (3.0 - 1.0) / 2 = 2.0; centre of gravity and inertia go half way by the same step.
  EXPECT_DOUBLE_EQ(device.payload.getMass(), 2.0);  // n = 6, k = 2
  EXPECT_DOUBLE_EQ(device.payload.getCenterOfGravity()[2], 0.1);
  EXPECT_DOUBLE_EQ(device.payload.getInertia()[0], 0.03);
  EXPECT_EQ(transition.cyclesLeft(), 5);
  for (int i = 0; i < 5; ++i) transition.step();
  EXPECT_EQ(device.payloadWrites, 1);  // 5..1: none a multiple of 6
  transition.step();
  EXPECT_EQ(device.payloadWrites, 2);
  // At count 0, k is 1 and the target must arrive without rounding error, hence the exact
  // comparisons here.
  EXPECT_EQ(device.payload.getMass(), 3.0);
  EXPECT_EQ(device.payload.getCenterOfGravity()[2], 0.2);
  EXPECT_EQ(device.payload.getInertia()[1], 0.06);
  EXPECT_EQ(transition.cyclesLeft(), -1);
  // One notice for each of the two payload writes.
  EXPECT_EQ(listener.changed, 2);
  // Once the count is back at -1, further steps must leave the device alone.
  transition.step();
  EXPECT_EQ(device.payloadWrites, 2);
}

TEST(PayloadTransitionTest, CycleCountsOfTheTransitionTime) {
  struct Case {
    double seconds;
    // 349 leaves a remainder of 1 when divided by 6, so the 0.7 s case writes nothing at the
    // start; a count of 0 writes the target right away.
    int writesAtStart;
    // The start uses up one cycle itself: 349 becomes 348. The huge time is held at the largest
    // int, 2147483647, and also shows one less.
    int cyclesLeft;
  };
  // 0.7 s is 349 cycles (the division, not a multiplication by 500); a time
  // shorter than a period, zero, negative or not a number sets the target
  // at once.
  for (const Case c : {Case{0.7, 0, 348}, Case{0.001, 1, -1}, Case{0.0, 1, -1}, Case{-3.0, 1, -1},
                       Case{NAN, 1, -1}, Case{1e300, 0, 2147483646}}) {
    runtimetest::FakeRobotDevice device;
    PayloadTransition transition(&device, nullptr);
    transition.start(2.0, kCog, kInertia, c.seconds);
    EXPECT_EQ(device.payloadWrites, c.writesAtStart) << c.seconds;
    EXPECT_EQ(transition.cyclesLeft(), c.cyclesLeft) << c.seconds;
  }
}

TEST(PayloadTransitionTest, WaitsForAMultipleOfSixAndContinuesFromTheDevicePayload) {
  runtimetest::FakeRobotDevice device;
  PayloadTransition transition(&device, nullptr);
  transition.start(4.0, kCog, kInertia, 0.016);  // 8 cycles
  EXPECT_EQ(device.payloadWrites, 0);
  transition.step();  // 7
  EXPECT_EQ(device.payloadWrites, 0);
  device.payload.setMass(1.0);  // something else changed the payload meanwhile
  transition.step();            // 6: k = 2
  EXPECT_EQ(device.payloadWrites, 1);
  // 1.0 + (4.0 - 1.0) / 2 = 2.5: the step begins from the mass the device holds now, not from the
  // one it had at the start.
  EXPECT_DOUBLE_EQ(device.payload.getMass(), 2.5);
  // A new start replaces target and count.
  transition.start(0.0, kCog, kInertia, 0.0);
  EXPECT_EQ(device.payload.getMass(), 0.0);
  runtimetest::FakeRobotDevice other;
  transition.setDevice(&other);
  transition.start(5.0, kCog, kInertia, 0.0);
  EXPECT_EQ(other.payload.getMass(), 5.0);
  // After the switch of device, the first one keeps its last written payload.
  EXPECT_EQ(device.payload.getMass(), 0.0);
}

class Gravity : public configuration::ILinkConf {
 public:
  math::Vector6d getMasses() const override { return {}; }
  math::Vector3d getGravity() const override { return gravity; }
  std::array<math::Vector3d, 6> getCentersOfMass() const override { return {}; }
  std::array<math::Matrix3d, 6> getInertiaMatrices() const override { return {}; }
  void setGravity(const math::Vector3d& g) override {
    gravity = g;
    ++writes;
  }
  math::Vector3d gravity{0.0, 0.0, -9.82};
  // Tells a skipped write from one that repeats the same value, which the vector alone could not
  // show.
  int writes = 0;
};

TEST(CombinedGravityHandlerTest, ThrottlesWritesToOneInFourCycles) {
  Gravity config;
  runtime::CombinedGravityHandler handler(&config);
  EXPECT_EQ(handler.getGravity()[2], -9.82);
  handler.update();
  EXPECT_EQ(config.writes, 0);  // nothing differs
  // The preceding update wrote nothing and so began no waiting period: this change goes out on the
  // very next update, as -9.82 + 1.0 = -8.82.
  handler.setBaseAcceleration(math::Vector3d(0.0, 0.0, 1.0));
  handler.update();
  EXPECT_EQ(config.writes, 1);
  EXPECT_DOUBLE_EQ(config.gravity[2], -8.82);
  handler.setBaseAcceleration(math::Vector3d(0.0, 0.0, 0.0));
  for (int i = 0; i < 3; ++i) handler.update();
  EXPECT_EQ(config.writes, 1);  // three cycles without a comparison
  handler.update();
  EXPECT_EQ(config.writes, 2);
  EXPECT_EQ(config.gravity[2], -9.82);
}

TEST(CombinedGravityHandlerTest, SmallDifferencesWriteNothing) {
  Gravity config;
  runtime::CombinedGravityHandler handler(&config);
  handler.setGravity(math::Vector3d(1e-6, -1e-6, -9.82 + 1e-6));
  for (int i = 0; i < 10; ++i) handler.update();
  EXPECT_EQ(config.writes, 0);
  // A deviation of 2e-6 on one axis is enough for a write, while about 1e-6 on all three was not.
  handler.setGravity(math::Vector3d(2e-6, 0.0, -9.82));
  handler.update();
  EXPECT_EQ(config.writes, 1);
  // Without a link configuration the handler starts from zero gravity, and an update must cope
  // with having nowhere to write.
  runtime::CombinedGravityHandler withoutSource(nullptr);
  EXPECT_EQ(withoutSource.getGravity()[2], 0.0);
  withoutSource.update();  // does nothing
}

}  // namespace
