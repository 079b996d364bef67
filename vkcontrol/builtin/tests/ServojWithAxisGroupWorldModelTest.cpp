// servoj_with_axis_group against the world model of a simulated arm (the
// group defined by a compiled script, with the scripted external-axes bus):
// the claim, the servo target and its flag, and the commanded state the law
// writes, as the real axis-group service keeps them.

#include <gtest/gtest.h>

#include <cmath>

#include "vkcontrol/builtin/ServojWithAxisGroup.h"
#include "vkcontrol/builtin/tests/AxisGroupTestBench.h"
#include "vkcontrol/builtin/tests/CycleDriver.h"
#include "vkcontrol/builtin/tests/ServoTestSupport.h"

namespace {

using math::Vector6d;

TEST(ServojWithAxisGroupWorldModel, TwoCommandsDriveTheGroupAndContinueFromTheStoredTarget) {
  axisgrouptest::Bench bench;
  ASSERT_TRUE(bench.run(axisgrouptest::twoAxisGroup()));
  actin::interfaces::IAxisGroup& groups = bench.groups();

  movetest::ContinuationEnvironment env;
  env.device = &bench.realArm.device;
  movetest::FakeMoveCompliance compliance;
  runtime::Thread thread(nullptr, nullptr, 1, 0x1000, false);
  builtin::axis_group::servoj_with_axis_group servo(&env.arm.conf, &blendtest::toolConf());
  servo.setMoveCompliance(&compliance);
  movetest::CycleDriver driver(servo, env, env.target, thread, &compliance.scale);
  env.placeArm(zztest::kHome);

  const auto call = [&](double qa, double qb) {
    return driver.call(
        [&](runtime::ValueStack& s) {
          s.pushNumberList(zztest::kHome);
          s.pushFloat(1.4);
          s.pushFloat(1.05);
          s.pushFloat(0.008);
          s.pushFloat(0.1);
          s.pushFloat(300.0);
          s.pushString("g");
          s.pushNumberList(std::vector<double>{qa, qb});
          s.pushFloat(0.1);
          s.pushFloat(300.0);
        },
        10);
  };

  EXPECT_FALSE(call(0.004, -0.004));
  EXPECT_TRUE(groups.isAxisGroupLocked("g"));
  EXPECT_TRUE(groups.isServoTargetSet("g"));
  EXPECT_EQ(groups.getServoTarget("g"), (actin::AxisValues{0.004, -0.004}));
  EXPECT_EQ(servo.getStartPositions(), (actin::AxisValues{0.0, 0.0}));

  driver.cycle();
  const actin::AxisValues p = groups.getGroupCommandedPositions(env.target, "g");
  const actin::AxisValues v = groups.getGroupCommandedVelocities(env.target, "g");
  ASSERT_EQ(p.size(), 2u);
  // From rest, a quarter of the way: a = 300 * 0.001 in the first cycle.
  EXPECT_NEAR(v[0], 0.3 * 0.002, 1e-15);
  EXPECT_NEAR(v[1], -0.3 * 0.002, 1e-15);
  EXPECT_NEAR(p[0], 0.3 * 0.002 * 0.002, 1e-15);
  ASSERT_TRUE(driver.runToEnd());
  EXPECT_FALSE(groups.isAxisGroupLocked("g"));
  EXPECT_TRUE(groups.isServoTargetSet("g")) << "set again after the release";

  // The next command starts from the stored target.
  EXPECT_FALSE(call(0.008, -0.008));
  EXPECT_EQ(servo.getStartPositions(), (actin::AxisValues{0.004, -0.004}));
  ASSERT_TRUE(driver.runToEnd());
  EXPECT_FALSE(groups.isAxisGroupLocked("g"));
}

}  // namespace
