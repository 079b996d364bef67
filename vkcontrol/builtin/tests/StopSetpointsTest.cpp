// The one-cycle stop steps: the joint-space stop with its torque bound and
// safety-stop deceleration, and the tool-space stop with its short final
// ramp, its retries and its failure, on the test arm.

#include "vkcontrol/builtin/StopSetpoints.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "exceptions/ScriptExceptions.h"
#include "testsupport/TestEnvironment.h"
#include "utility/Log.h"
#include "vkcontrol/builtin/tests/SpeedTestSupport.h"
#include "vkcontrol/kinematics/Kinematics.h"

namespace {

using math::Vector6d;
using speedtest::movingSetpoint;

const Vector6d kQ = zztest::kHome;

struct JointStop : ::testing::Test {
  speedtest::StopDevice device;
  speedtest::RecordingTorques torques;
};

TEST_F(JointStop, AtRestItEndsAtOnceWhereItIs) {
  runtime::Setpoint previous = movingSetpoint(kQ, Vector6d(1e-51, 0, 0, 0, -1e-51, 0));
  previous.targetCode = 9;
  bool finished = false;
  const runtime::Setpoint r = builtin::jointStopSetpoint(device.device(), &torques, previous, 3.0, 1.0, finished);
  EXPECT_TRUE(finished);
  EXPECT_TRUE(r.positions == previous.positions);
  EXPECT_EQ(r.speeds, Vector6d());
  EXPECT_EQ(r.accelerations, Vector6d());
  EXPECT_EQ(r.index, -1);
  EXPECT_EQ(r.targetCode, 0);
  EXPECT_FALSE(r.modified) << "the caller stamps the record";
  EXPECT_TRUE(torques.questions.empty());
}

TEST_F(JointStop, TheJointsDecelerateTogetherBoundedByTheTorqueFactorAndHarderDuringASafetyStop) {
  const Vector6d v(0.5, -0.25, 0.0, 0.1, 0.0, -0.5);
  device.targetQ = math::Q(kQ + Vector6d(0.01, 0, 0, 0, 0, 0));
  const runtime::Setpoint previous = movingSetpoint(kQ, v);
  struct Case {
    bool safetyStop;
    double ratio, factor;
    double expectedFastest;  // deceleration of the fastest joints
  };
  const double a = 2.0;
  for (const Case c : {Case{false, 0.5, 1.0, a}, Case{false, 2.0, 1.0, a / 2.0}, Case{true, 0.5, 1.0, 5.0 * a},
                       Case{true, 4.0, 0.8, 5.0 * a * 0.8 / 4.0}, Case{false, 0.3, 0.3, a}}) {
    device.stops.stopped = c.safetyStop;
    torques.ratio = c.ratio;
    torques.questions.clear();
    bool finished = true;
    const runtime::Setpoint r = builtin::jointStopSetpoint(device.device(), &torques, previous, -a, c.factor, finished);
    EXPECT_FALSE(finished);
    const Vector6d expectedAcc = -v / 0.5 * c.expectedFastest;
    for (unsigned j = 0; j < 6; ++j) {
      EXPECT_NEAR(r.accelerations[j], expectedAcc[j], 1e-12) << c.ratio << " joint " << j;
      EXPECT_NEAR(r.speeds[j], v[j] + expectedAcc[j] * 0.002, 1e-12);
    }
    EXPECT_TRUE(r.positions.isClose(previous.positions + r.speeds * 0.002, 1e-15));
    // The overload is asked of the device's target one period ahead at the
    // unlimited deceleration, without the acceleration term during a stop.
    ASSERT_EQ(torques.questions.size(), 1u);
    const auto& q = torques.questions[0];
    EXPECT_TRUE(q.q.isClose(device.targetQ + v * 0.002, 1e-15));
    EXPECT_EQ(q.qd, v);
    EXPECT_NEAR((q.qdd + v / 0.5 * (c.safetyStop ? 5.0 * a : a)).norm(), 0.0, 1e-12);
    EXPECT_EQ(q.skipAccelerationTerm, c.safetyStop);
    EXPECT_FALSE(q.torqueOnly);
    EXPECT_FALSE(q.firstSet);
  }
}

TEST_F(JointStop, TheLastCycleStopsAtThePreviousPositionWithTheRemainingSpeedTakenOut) {
  const Vector6d v(0.003, -0.001, 0.0, 0.0, 0.002, 0.0);
  const runtime::Setpoint previous = movingSetpoint(kQ, v);
  bool finished = false;
  const runtime::Setpoint r = builtin::jointStopSetpoint(device.device(), nullptr, previous, 2.0, 1.0, finished);
  EXPECT_TRUE(finished);
  EXPECT_TRUE(r.positions == previous.positions);
  EXPECT_EQ(r.speeds, Vector6d());
  EXPECT_TRUE(r.accelerations.isClose(-v / 0.002, 1e-12));
}

TEST_F(JointStop, AZeroDecelerationKeepsTheSpeedAndANaNOneEndsWithoutNaN) {
  const Vector6d v(0.2, 0.0, -0.1, 0.0, 0.0, 0.0);
  const runtime::Setpoint previous = movingSetpoint(kQ, v);
  bool finished = true;
  runtime::Setpoint r = builtin::jointStopSetpoint(device.device(), &torques, previous, 0.0, 1.0, finished);
  EXPECT_FALSE(finished);
  EXPECT_EQ(r.speeds, v);
  EXPECT_EQ(r.accelerations.norm(), 0.0);

  r = builtin::jointStopSetpoint(device.device(), &torques, previous, std::numeric_limits<double>::quiet_NaN(), 1.0,
                                 finished);
  EXPECT_TRUE(finished);
  EXPECT_EQ(r.speeds, Vector6d());
  for (unsigned j = 0; j < 6; ++j) EXPECT_TRUE(std::isfinite(r.accelerations[j]));
}

TEST(StopStartSpeeds, TheyComeDownTogetherToTheLimitOrTheSpeedTheArmWasGiven) {
  const Vector6d limits(3.1, 3.1, 3.1, 3.1, 3.1, 3.1);
  struct Row {
    const char* what;
    Vector6d speeds, commanded, expected;
  };
  const Row rows[] = {
      {"within the limits", Vector6d(1, -2, 3.1, 0, 0, -3.1), Vector6d(1, -2, 3.1, 0, 0, -3.1),
       Vector6d(1, -2, 3.1, 0, 0, -3.1)},
      // The wrist given its limit, a step of this cycle a hair above it: all
      // joints scaled by the one factor.
      {"a hair above", Vector6d(0.5, 0, 0, 0, 0, -3.10027), Vector6d(0.5, 0, 0, 0, 0, -3.1),
       Vector6d(0.5 * 3.1 / 3.10027, 0, 0, 0, 0, -3.1)},
      // A joint descending from above the limit keeps the speed it was given.
      {"descending", Vector6d(1, 0, 0, 0, 0, 3.3), Vector6d(1, 0, 0, 0, 0, 3.25),
       Vector6d(3.25 / 3.3, 0, 0, 0, 0, 3.25)},
  };
  for (const Row& row : rows) {
    const Vector6d r = builtin::stopStartSpeeds(row.speeds, row.commanded, limits);
    for (int j = 0; j < 6; ++j) EXPECT_NEAR(r[j], row.expected[j], 1e-12) << row.what << " joint " << j;
  }
  // A limit of 0 is none.
  EXPECT_EQ(builtin::stopStartSpeeds(Vector6d(9, 0, 0, 0, 0, 0), Vector6d(), Vector6d(0, 1, 1, 1, 1, 1))[0], 9.0);
}

// ---- tool-space stop ---------------------------------------------------------------

struct LinearStop : JointStop {
  LinearStop() {
    context.device = &device.device();
    context.torques = &torques;
    context.tcp = arm.tcp;
    context.links = arm.links;
    device.targetQ = math::Q(kQ);
  }
  runtime::Setpoint movingTool(const Vector6d& twist) const {
    return movingSetpoint(kQ, kinematics::inverseVelocity(kQ, twist, arm.tcp, arm.links));
  }
  Vector6d toolSpeed(const runtime::Setpoint& sp) const {
    return kinematics::forwardVelocity(sp.positions, sp.speeds, arm.tcp, arm.links);
  }

  zztest::Arm arm;
  builtin::LinearStopContext context;
  motion_control::frame_tracking::FrameState noFrame;
};

TEST_F(LinearStop, TheToolRunsDownAlongItsDirectionAndEndsAtRest) {
  const Vector6d twist(0.1, -0.05, 0.0, 0.0, 0.0, 0.2);
  runtime::Setpoint sp = movingTool(twist);
  double a = 1.0, aRot = 2.0;
  bool finished = false;
  int cycles = 0;
  // 0.1118 m/s at 1 m/s^2 and 0.2 rad/s at 2 rad/s^2: both parts end
  // together after about 0.112 s.
  const double T = std::hypot(0.1, 0.05) / 1.0;
  while (!finished && cycles < 200) {
    const runtime::Setpoint next = builtin::linearStopSetpoint(context, sp, a, aRot, 1.0, noFrame, false, finished);
    ++cycles;
    if (!finished) {
      const Vector6d x = toolSpeed(next);
      const double k = std::max(0.0, 1.0 - cycles * 0.002 / T);
      EXPECT_LT((x - twist * k).norm(), 1e-3) << cycles;
    }
    sp = next;
  }
  EXPECT_TRUE(finished);
  EXPECT_NEAR(cycles, std::ceil(T / 0.002), 1.0);
  EXPECT_EQ(sp.speeds, Vector6d());
  EXPECT_EQ(sp.index, -1);
  EXPECT_LT(a, 1.0) << "the last short ramp lowered the deceleration";
  EXPECT_NEAR(aRot / a, 2.0, 1e-9);
}

TEST_F(LinearStop, AStopWithinOneCycleStretchesItsRampToAboutACycle) {
  runtime::Setpoint sp = movingTool(Vector6d(0.001, 0.0, 0.0, 0.0, 0.0, 0.0));
  double a = 1.0, aRot = 1.0;
  bool finished = false;
  const runtime::Setpoint r = builtin::linearStopSetpoint(context, sp, a, aRot, 1.0, noFrame, false, finished);
  // T = 0.001 s: a becomes 1 * (0.001 / 0.002) * 1.01.
  EXPECT_NEAR(a, 0.505, 1e-9);
  EXPECT_NEAR(aRot, 0.505, 1e-9);
  EXPECT_TRUE(finished);
  EXPECT_EQ(r.speeds, Vector6d());
  // The tool travels the ramp's distance, v^2 / 2a.
  const double travelled = (kinematics::forwardKinematics(r.positions, arm.tcp, arm.links).translation -
                            kinematics::forwardKinematics(sp.positions, arm.tcp, arm.links).translation)
                               .norm();
  EXPECT_NEAR(travelled, 0.001 * 0.001 / (2.0 * 0.505), 1e-9);
}

TEST_F(LinearStop, AtRestOrWithZeroDecelerationsItEndsAtOnceOrKeepsTheSpeed) {
  double a = 1.0, aRot = 1.0;
  bool finished = false;
  const runtime::Setpoint rest = movingSetpoint(kQ, Vector6d());
  builtin::linearStopSetpoint(context, rest, a, aRot, 1.0, noFrame, false, finished);
  EXPECT_TRUE(finished);

  const runtime::Setpoint sp = movingTool(Vector6d(0.05, 0, 0, 0, 0, 0));
  a = aRot = 0.0;
  const runtime::Setpoint r = builtin::linearStopSetpoint(context, sp, a, aRot, 1.0, noFrame, false, finished);
  EXPECT_FALSE(finished);
  EXPECT_LT((toolSpeed(r) - Vector6d(0.05, 0, 0, 0, 0, 0)).norm(), 1e-6);
}

TEST_F(LinearStop, AnOverloadIsRetriedAndAFourthFailureStopsInJointSpaceOrAtASingularityThrows) {
  const runtime::Setpoint sp = movingTool(Vector6d(0.2, 0.0, 0.0, 0.0, 0.0, 0.0));
  double a = 2.0, aRot = 2.0;
  bool finished = false;
  torques.ratios = {2.0, 0.9};
  const runtime::Setpoint r = builtin::linearStopSetpoint(context, sp, a, aRot, 1.0, noFrame, false, finished);
  ASSERT_EQ(torques.questions.size(), 2u);
  // The accepted candidate decelerates at half the rate.
  EXPECT_NEAR((toolSpeed(sp) - toolSpeed(r)).norm(), 1.0 * 0.002, 1e-5);
  EXPECT_EQ(a, 2.0) << "a retry lowers the decelerations for this cycle only";
  // The device's target of type 0 is where the overload is evaluated.
  EXPECT_TRUE(torques.questions[1].q == device.targetQ);

  // A fourth failure away from a singular pose: the stop goes on in joint
  // space, every joint slowing along its speed, none faster than before.
  torques.ratios = {4.0, 3.0, 2.0, 1.5, 0.5};
  torques.next = 0;
  torques.questions.clear();
  const runtime::Setpoint j = builtin::linearStopSetpoint(context, sp, a, aRot, 1.0, noFrame, false, finished);
  EXPECT_EQ(torques.questions.size(), 5u);
  EXPECT_FALSE(finished);
  for (int k = 0; k < 6; ++k) {
    EXPECT_LE(std::fabs(j.speeds[k]), std::fabs(sp.speeds[k]) + 1e-15) << "joint " << k;
    EXPECT_NEAR(j.speeds[k] * sp.speeds[0], sp.speeds[k] * j.speeds[0], 1e-12) << "joint " << k;
  }
  EXPECT_LT(std::fabs(j.speeds[0]), std::fabs(sp.speeds[0]));

  // At a singular pose (wrist 2 within 0.01 rad of 0) it is the
  // singularity's error.
  Vector6d singular = kQ;
  singular[4] = 0.005;
  device.targetQ = math::Q(singular);
  const runtime::Setpoint atSingularity = movingSetpoint(singular, Vector6d(0.2, 0.0, 0.0, 0.0, 0.0, 0.0));
  torques.ratios = {4.0, 3.0, 2.0, 1.5};
  torques.next = 0;
  torques.questions.clear();
  utility::LogCapture capture;
  EXPECT_EQ(vktest::thrownText<runtime_exception::singularityException>([&] {
              builtin::linearStopSetpoint(context, atSingularity, a, aRot, 1.0, noFrame, false, finished);
            }),
            "Robot is in a singularity (stopl unable to generate valid setpoint)");
  EXPECT_EQ(torques.questions.size(), 4u);
  EXPECT_TRUE(capture.contains("stopl: Unable to generate setpoint with valid accelerations"));
}

// A tool stop whose path runs a joint above its limit, faster than it was,
// goes on as a joint stop that brakes every joint at its acceleration
// limit: whether the joint was within its limit before, or at it by a
// rounding (the stop then never comes back within). The tool here keeps
// its speed (no deceleration), so the path alone speeds the joint up.
TEST_F(LinearStop, AToolPathThatRunsAJointPastItsLimitGoesOnAsAJointStop) {
  const runtime::Setpoint sp = movingTool(Vector6d(0.3, 0.2, -0.1, 0.4, -0.3, 0.5));
  double a = 0.0, aRot = 0.0;
  runtime::Setpoint candidate = builtin::linearStopCandidate(context, sp, a, aRot, a, aRot, noFrame, false);
  int faster = -1;
  for (int j = 0; j < 6 && faster < 0; ++j) {
    if (std::fabs(candidate.speeds[j]) > std::fabs(sp.speeds[j]) + 1e-9) faster = j;
  }
  ASSERT_GE(faster, 0) << "the tool's path speeds some joint up";
  context.jointAccelerationLimits = Vector6d(40, 40, 40, 40, 40, 40);
  for (const double rounding : {1e-9, -1e-9}) {
    // Every joint at its limit, the one the path speeds up just within it
    // or just above it.
    for (int j = 0; j < 6; ++j) context.jointSpeedLimits[j] = std::fabs(sp.speeds[j]) + 1.0;
    context.jointSpeedLimits[faster] = std::fabs(sp.speeds[faster]) + rounding;
    double jointStop = 0.0;
    context.jointStop = &jointStop;
    bool finished = false;
    const runtime::Setpoint r = builtin::linearStopSetpoint(context, sp, a, aRot, 1.0, noFrame, false, finished);
    EXPECT_GT(jointStop, 0.0) << rounding << ": the stop went over to joint space";
    for (int j = 0; j < 6; ++j) {
      EXPECT_LE(std::fabs(r.speeds[j]), std::fabs(sp.speeds[j])) << rounding << " joint " << j;
      EXPECT_LE(std::fabs(r.speeds[j] - sp.speeds[j]), 40.0 * 0.002 + 1e-12) << rounding << " joint " << j;
    }
    EXPECT_LE(std::fabs(r.speeds[faster]), context.jointSpeedLimits[faster] + 1e-9) << rounding;
  }
}

TEST_F(LinearStop, TheBrakingCodeGetsBothStopsThroughItsSeam) {
  movetest::MotionEnvironment env;
  env.device = &device.device();
  builtin::StopSteps steps(env);
  steps.setTorqueEvaluation(&torques);
  const runtime::Setpoint sp = movingTool(Vector6d(0.2, 0.0, 0.0, 0.0, 0.0, 0.0));
  bool standstill = true;
  const runtime::Setpoint joint = steps.decelerateStopStep(sp, 3.0, 0.75, standstill);
  EXPECT_FALSE(standstill);
  bool unused = false;
  EXPECT_TRUE(joint.speeds.isClose(
      builtin::jointStopSetpoint(device.device(), &torques, sp, 3.0, 0.75, unused).speeds, 0.0));
  const runtime::Setpoint tool = steps.torqueLimitedStopStep(sp, 150.0, 150.0, 0.75, nullptr, standstill);
  EXPECT_EQ(tool.index, -1);
  // 0.2 m/s at 150 m/s^2 ends within the cycle.
  EXPECT_TRUE(standstill);
  EXPECT_EQ(tool.speeds, Vector6d());
}

}  // namespace
