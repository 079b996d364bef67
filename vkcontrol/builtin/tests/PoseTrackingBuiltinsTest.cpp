// tracka on the simulated arm's model: the commanded TCP reaches the pose
// when the time runs out, no cycle's correction is longer than 10 * dt, a
// zero duration writes nothing, and a second thread cannot take the robot.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "vkcontrol/builtin/tests/ForceTrackingBench.h"
#include "vkcontrol/configuration/RobotKinematicModel.h"
#include "vkcontrol/kinematics/Kinematics.h"
#include "vkcontrol/runtime/IComputedTarget.h"

namespace {

class TrackaTest : public ::testing::Test, public forcetest::SimulatedBench {
 protected:
  void SetUp() override {
    runtime::Setpoint start;
    start.positions = math::Q(math::Vector6d(0.2, -1.2, 1.4, -1.7, -1.57, 0.3));
    start.modified = true;
    bench.env.getComputedTarget()->setSetpoint(start);
  }
  math::Vector6d commandedPose() {
    return kinematics::forwardKinematicsPose(bench.env.getComputedTarget()->getSetpoint().positions,
                                             bench.env.getTcp(), sim.arm.model->getCalibratedLinks());
  }
  std::string poseText(const math::Vector6d& p) {
    std::string t = "p[";
    for (unsigned i = 0; i < 6; ++i) t += (i ? ", " : "") + std::to_string(p[i]);
    return t + "]";
  }
};

TEST_F(TrackaTest, ReachesThePoseInTimeWithABoundedCorrection) {
  const math::Vector6d start = commandedPose();
  math::Vector6d goal = start;
  goal[0] += 0.05;
  goal[2] -= 0.03;
  bench.load("  tracka(" + poseText(goal) + ", 1.0)\n  done = 1");
  int cycles = 0;
  while (!bench.finished() && cycles < 2000) {
    bench.cycle();
    ++cycles;
    EXPECT_EQ(bench.env.getComputedTarget()->getSetpoint().targetCode, 25);
  }
  EXPECT_NEAR(cycles, 501, 2) << "about 500 steps of 2 ms";
  const math::Vector6d reached = commandedPose();
  for (unsigned i = 0; i < 3; ++i) EXPECT_NEAR(reached[i], goal[i], 2e-3) << i;
  EXPECT_FALSE(bench.env.isRobotLocked()) << "released when it finishes";
}

// A second tracka taking over inside a cycle, the tool moving, turning it
// the other way: the correction changes the joint speeds fast, and every
// position step is still the way a motion between the two speeds goes (the
// mean of the speeds times the cycle), but in the two cycles a call ends
// inside: the hand-over, split between the two calls, and the last one,
// which moves only for the time left. The second pose is reached.
TEST_F(TrackaTest, PositionsStepWithTheMeanOfTheSpeedsAcrossAHandOver) {
  const math::Vector6d start = commandedPose();
  math::Vector6d first = start;
  first[0] += 0.04;
  first[1] -= 0.03;
  math::Vector6d second = start;
  second[1] += 0.02;
  second[2] += 0.03;
  second[5] += 0.05;
  bench.load("  tracka(" + poseText(first) + ", 0.4011)\n  tracka(" + poseText(second) + ", 0.3007)\n  done = 1");
  int cycles = 0;
  int split = 0;
  double largestSpeedStep = 0.0;
  while (!bench.finished() && cycles < 1000) {
    const runtime::Setpoint before = bench.env.getComputedTarget()->getSetpoint();
    bench.cycle();
    ++cycles;
    const runtime::Setpoint after = bench.env.getComputedTarget()->getSetpoint();
    bool mean = true;
    for (unsigned j = 0; j < 6; ++j) {
      const double step = after.positions.getTotalAngle(j) - before.positions.getTotalAngle(j);
      const double expected = (before.speeds[j] + after.speeds[j]) * (0.5 * forcetest::Bench::kCycle);
      if (std::fabs(step - expected) > 1e-12) mean = false;
      largestSpeedStep = std::max(largestSpeedStep, std::fabs(after.speeds[j] - before.speeds[j]));
    }
    if (!mean) ++split;
  }
  EXPECT_EQ(split, 2) << "only the cycle the two calls share and the last one";
  EXPECT_GT(largestSpeedStep, 0.01) << "the correction changes the speeds fast";
  const math::Vector6d reached = commandedPose();
  for (unsigned i = 0; i < 3; ++i) EXPECT_NEAR(reached[i], second[i], 2e-3) << i;
}

TEST_F(TrackaTest, TheCorrectionIsBoundedAndAZeroDurationWritesNothing) {
  math::Vector6d far = commandedPose();
  far[0] += 0.5;
  bench.load("  tracka(" + poseText(far) + ", 0.2)");
  // The correction of a cycle is J * (change of the joint speeds).
  for (int i = 0; i < 10; ++i) {
    const runtime::Setpoint before = bench.env.getComputedTarget()->getSetpoint();
    bench.cycle();
    const runtime::Setpoint after = bench.env.getComputedTarget()->getSetpoint();
    const math::Matrix6d j =
        kinematics::jacobian(before.positions, bench.env.getTcp(), sim.arm.model->getCalibratedLinks());
    EXPECT_LE((j * (after.speeds - before.speeds)).norm(), 10 * 0.002 + 1e-9) << "cycle " << i;
  }
  EXPECT_TRUE(bench.env.isRobotLocked()) << "held while it runs";
  const math::Q before = bench.env.getComputedTarget()->getSetpoint().positions;
  bench.load("  tracka(" + poseText(far) + ", 0)");
  bench.env.unlockRobot(0);
  bench.cycle();
  EXPECT_TRUE(bench.finished());
  EXPECT_EQ(bench.env.getComputedTarget()->getSetpoint().positions, before);
  EXPECT_EQ(bench.error("  tracka(p[0, 0, 0.0/0.0, 0, 0, 0], 1)").id, "invalid_argument_value");
  EXPECT_EQ(bench.error("  tracka(" + poseText(far) + ", 0.0/0.0)").id, "invalid_argument_value");
}

TEST_F(TrackaTest, ASecondThreadCannotTakeTheRobot) {
  const math::Vector6d here = commandedPose();
  const auto e = bench.error("  thread t():\n    tracka(" + poseText(here) + ", 0.5)\n  end\n  h = run t()\n  sync()\n"
                             "  tracka(" + poseText(here) + ", 0.5)\n  join h");
  EXPECT_EQ(e.id, "lock_robot");
}

}  // namespace
