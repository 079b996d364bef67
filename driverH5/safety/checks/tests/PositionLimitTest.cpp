// Position limits: the range, plane and orientation rules, the joint check and
// the full check's decision between a protective stop and a plain time.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "driverH5/safety/Setup.h"
#include "driverH5/safety/checks/PositionLimitCheckerH5.h"
#include "driverH5/safety/checks/tests/ChecksTestSupport.h"
#include "errorcodes/ErrorCodes.h"
#include "vkcontrol/actin/wrapper/tests/FakeAxisGroup.h"

namespace {

using math::Q;
using math::Vector3d;
using math::Vector6d;
using safety::PositionLimitCheckerH5;
using safety::StoppingTime;

constexpr double kNoStop = -1.0;     // expected: the no-stop value
constexpr double kImmediate = 0.0;   // expected: time 0 with the error

void expectTime(const StoppingTime& t, double expected, uint32_t code, const char* what) {
  if (expected == kNoStop) {
    EXPECT_TRUE(t.isNoStop()) << what << ": " << t.getTime();
    EXPECT_EQ(t.getError().getCode(), 0u) << what;
    return;
  }
  EXPECT_NEAR(t.getTime(), expected, 1e-12) << what;
  EXPECT_EQ(t.getError().getCode(), code) << what;
  EXPECT_EQ(t.getReason(), -1) << what;
}

TEST(PositionLimitRules, RangeRule) {
  const errorcodes::JOINT_POSITION_LIMIT_PROTECTIVE_STOP error;
  const StoppingTime noStop;
  struct Case {
    const char* what;
    double p, pn, v;
    double expected;
  } cases[] = {
      {"0.0005 rad/s towards the limit is not moving", 0.5, 0.500001, 0.0005, kNoStop},
      {"at rest inside", 0.2, 0.2, 0.0, kNoStop},
      {"bound 0.1 ahead of the next position at 0.5 rad/s", 0.899, 0.9, 0.5, 2.0 * 0.1 / 0.5 - 0.02},
      {"moving down towards the lower bound", -0.5, -0.501, -0.5, 2.0 * (-1.0 + 0.501) / -0.5 - 0.02},
      {"inside now, outside next", 0.999, 1.001, 1.0, kImmediate},
      {"very close: the offset never makes the time negative", 0.99999, 0.999995, 0.4, kImmediate},
      {"beyond the limit, moving back inside", 1.2, 1.19, -5.0, kNoStop},
      {"beyond the limit, moving further out", 1.2, 1.21, 5.0, kImmediate},
      {"beyond the lower limit, moving further out", -1.2, -1.21, -5.0, kImmediate},
  };
  for (const Case& c : cases)
    expectTime(PositionLimitCheckerH5::rangeRule(c.p, c.pn, c.v, -1.0, 1.0, -0.02, error, noStop), c.expected, 150,
               c.what);
}

TEST(PositionLimitRules, PlaneRule) {
  const errorcodes::TCP_POSITION_LIMIT_PROTECTIVE_STOP error;
  safety::LimitPlane floor;  // z >= 0 allowed
  floor.nz = 1.0;
  const double r = 0.05;
  const double dt = 0.002;
  // A point approaching at speed v whose next-cycle distance reaches the
  // plane after e seconds (no acceleration).
  const auto approaching = [&](double v, double e) { return Vector3d(0.0, 0.0, r + v * e + v * dt); };
  struct Case {
    const char* what;
    Vector3d x, v, a;
    double expected;
  } cases[] = {
      {"0.03 s away stops at once", approaching(0.1, 0.03), {0, 0, -0.1}, {}, kImmediate},
      {"0.5 s away gives 0.9 s", approaching(0.1, 0.5), {0, 0, -0.1}, {}, 2.0 * (0.5 - 0.05)},
      {"more than 1 s away gives no stop", approaching(0.1, 1.5), {0, 0, -0.1}, {}, kNoStop},
      {"moving away", approaching(0.1, 0.3), {0, 0, 0.1}, {}, kNoStop},
      {"sliding along the plane", approaching(0.1, 0.3), {0.3, 0, 0}, {}, kNoStop},
      {"the next step crosses", {0, 0, r + 0.0001}, {0, 0, -0.1}, {}, kImmediate},
      {"touching and going deeper", {0, 0, r - 0.001}, {0, 0, -0.1}, {}, kImmediate},
      {"beyond and coming back", {0, 0, r - 0.001}, {0, 0, 0.1}, {}, kNoStop},
      // dn + v t + 0.5 a t^2 = 0 with dn = 0.1, v = -0.1, a = -0.2: the
      // larger root of -0.1 t^2 - 0.1 t + 0.1 is (sqrt(5) - 1) / 2.
      {"accelerating towards the plane", {0, 0, r + 0.1 + 0.0002}, {0, 0, -0.1}, {0, 0, -0.2},
       2.0 * ((std::sqrt(5.0) - 1.0) / 2.0 - 0.05)},
  };
  for (const Case& c : cases)
    expectTime(PositionLimitCheckerH5::planeRule(c.x, r, c.v, c.a, floor, error), c.expected, 152, c.what);
}

class PositionLimitCheckerTest : public ::testing::Test {
 protected:
  PositionLimitCheckerTest()
      : setup(arm.model.get()), checker(&geometry, &arm.joints, arm.model.get(), &setup),
        state(&spheres, &links, 0.09) {
    safety::RawSafetyLimitsH5 raw;
    for (int j = 0; j < 6; ++j) {
      raw.minJointPosition[j] = -6.0f;
      raw.maxJointPosition[j] = 6.0f;
      raw.maxJointSpeed[j] = 3.0f;
    }
    raw.maximumTcpOrientationDeviation = 3.5f;  // no orientation limit
    raw.maxStoppingTime = 0.4f;
    raw.maxStoppingDistance = 0.5f;
    setup.getActiveLimits().setFromRaw(raw);
  }

  // Overload ratios answered in order; counts the questions.
  class Overload : public safety::IStopOverloadRatio {
   public:
    double stopOverloadRatio(const Q&, const Vector6d&, double time) override {
      ++calls;
      lastTime = time;
      return ratio;
    }
    double ratio = 0.0;
    double lastTime = -1.0;
    int calls = 0;
  };

  kintest::TestArm arm;
  checkstest::ClampingGeometryConf geometry;
  const kinematics::CalibLinks links = arm.links();
  const safety::SafetySpheres spheres = checkstest::threeSpheres();
  safety::Setup setup;
  PositionLimitCheckerH5 checker;
  safety::SafetyKinematicState state;
  safety::ExternalAxisState axes;
  Overload overload;
};

TEST_F(PositionLimitCheckerTest, JointLimitsKeepTheLeastOfTheSixJoints) {
  const Q q(Vector6d(0.1, 0.2, 0.3, 5.9, 0.5, 0.6));
  const Vector6d qd(0.0, 0.5, 0.0, 0.5, 0.0, 0.0);
  const Q next = q + qd * 0.002;
  const StoppingTime t = checker.checkJointLimits(q, qd, next, setup.getActiveLimits().getMaxJointPosition(),
                                                  setup.getActiveLimits().getMinJointPosition());
  expectTime(t, 2.0 * (6.0 - next.getTotalAngle(3)) / 0.5 - 0.02, 150, "joint 4 near its upper limit");
}

TEST_F(PositionLimitCheckerTest, ToolOrientation) {
  const Vector3d z(0.0, 0.0, 1.0);
  const double l = 0.5;
  const Vector3d tilted(std::sin(0.6), 0.0, std::cos(0.6));
  const Vector3d tilted2(std::sin(0.7), 0.0, std::cos(0.7));
  const Vector3d inside(std::sin(0.2), 0.0, std::cos(0.2));
  const Vector3d roundedOut(std::sin(0.6 + 1e-11), 0.0, std::cos(0.6 + 1e-11));
  const Vector3d slightlyOut(std::sin(0.6 + 1e-7), 0.0, std::cos(0.6 + 1e-7));
  struct Case {
    const char* what;
    Vector3d dir, next, omega;
    double limit;
    double expected;
  } cases[] = {
      {"a limit of pi disables the check", tilted, tilted2, {0, 1, 0}, math::PI, kNoStop},
      {"inside and not turning", z, z, {}, l, kNoStop},
      // From the axis the cone is 0.5 rad away at 1 rad/s: a linear stop
      // covers the angle less the 0.01 rad margin in 2 * 0.49 / 1 s.
      {"inside, turning towards the cone", z, z, {1, 0, 0}, l, 2.0 * 0.49 / 1.0},
      {"inside, within the margin of the cone", inside, inside, {0, 1, 0}, 0.209, kImmediate},
      {"inside now, outside next", inside, tilted, {0, 1, 0}, l, kImmediate},
      {"outside now, inside next", tilted, inside, {0, -1, 0}, l, kNoStop},
      {"outside, deviation shrinking", tilted2, tilted, {0, -1, 0}, l, kNoStop},
      {"outside, deviation growing", tilted, tilted2, {0, 1, 0}, l, kImmediate},
      {"outside, deviation growing by rounding only", tilted, roundedOut, {0, 1e-6, 0}, l, kNoStop},
      {"outside, deviation growing by 1e-7 rad", tilted, slightlyOut, {0, 1e-4, 0}, l, kImmediate},
  };
  for (const Case& c : cases)
    expectTime(checker.checkToolOrientation(c.dir, c.next, c.omega, z, c.limit), c.expected, 151, c.what);
}

TEST_F(PositionLimitCheckerTest, StoppingTimeAndDistanceLimits) {
  const StoppingTime t = checker.stoppingTimeLimit(1);
  EXPECT_NEAR(t.getTime(), setup.getSafetyLimits(1).getMaxStoppingTime(), 1e-12);
  EXPECT_EQ(t.getError().getCode(), 401u);
  const safety::SphereMotions motions(safety::SafetySphere(0, 0, 0, 0.0, false), Vector6d(0.5, 0, 0, 0, 0, 0),
                                      Vector6d());
  const StoppingTime d = checker.stoppingDistanceLimit(1, motions);
  EXPECT_NEAR(d.getTime(), 2.0 * setup.getSafetyLimits(1).getMaxStoppingDistance() / 0.5, 1e-12);
  EXPECT_EQ(d.getError().getCode(), 402u);
}

TEST_F(PositionLimitCheckerTest, CheckAllReportsAStopOnlyWhenTheStopWouldOverload) {
  const Vector6d still;
  Q q(Vector6d(0.1, -1.2, 1.0, -0.8, 1.4, 0.2));
  state.update(q, still);

  // Everything far away: no stop, no overload question.
  StoppingTime t = checker.checkAll(q, still, axes, state, nullptr, overload);
  EXPECT_TRUE(t.isNoStop());
  EXPECT_EQ(t.getError().getCode(), 0u);
  EXPECT_EQ(overload.calls, 0);

  // Joint 1 0.2 rad from its limit at 1 rad/s.
  q.setTotalAngle(0, 5.8);
  Vector6d qd;
  qd[0] = 1.0;
  state.update(q, qd);
  const double expected = 2.0 * (6.0 - (5.8 + 0.002)) / 1.0 - 0.02;
  struct Case {
    double ratio;
    uint32_t code;
  } cases[] = {
      {0.97, 0u},    // 0.97 * 1.025 < 1: a time without error
      {0.98, 150u},  // 0.98 * 1.025 >= 1: the protective stop
  };
  for (const Case& c : cases) {
    overload.ratio = c.ratio;
    t = checker.checkAll(q, qd, axes, state, nullptr, overload);
    EXPECT_NEAR(t.getTime(), expected, 1e-12) << c.ratio;
    EXPECT_NEAR(overload.lastTime, expected, 1e-12) << c.ratio;
    EXPECT_EQ(t.getError().getCode(), c.code) << c.ratio;
  }

  // Inside now, beyond next: immediate, a stop whatever the overload.
  q.setTotalAngle(0, 5.9999);
  overload.calls = 0;
  overload.ratio = 0.0;
  t = checker.checkAll(q, qd, axes, state, nullptr, overload);
  EXPECT_EQ(t.getTime(), 0.0);
  EXPECT_EQ(t.getError().getCode(), 150u);
  EXPECT_EQ(overload.calls, 0);
}

// Whatever the torques allow, the stop of a joint that nears its limit is
// raised while the stop that follows, at the joint's acceleration limit and
// begun four cycles later, still ends within the time left.
TEST_F(PositionLimitCheckerTest, CheckAllRaisesAJointStopWhileTheAccelerationLimitedStopStillFits) {
  // Joints with an acceleration limit of 40 rad/s^2.
  struct Joints : cfgtest::FakeJointConf {
    math::Vector6d getJointAccelerationLimits() const override { return Vector6d(40, 40, 40, 40, 40, 40); }
  } joints;
  for (int j = 0; j < 6; ++j) joints.joints[j] = arm.joints.joints[j];
  const PositionLimitCheckerH5 limited(&geometry, &joints, arm.model.get(), &setup);
  const double aMax = 40.0;
  const double v = 1.0;
  const double needed = v / aMax + 4.0 * 0.002;
  overload.ratio = 0.0;
  struct Case {
    double timeLeft;
    uint32_t code;
  } cases[] = {
      {needed + 1e-6, 0u},
      {needed - 1e-6, 150u},
  };
  for (const Case& c : cases) {
    // The time left 2 (bound - next) / v - 0.02 of joint 1 at speed v.
    Q q(Vector6d(0.1, -1.2, 1.0, -0.8, 1.4, 0.2));
    q.setTotalAngle(0, 6.0 - (c.timeLeft + 0.02) * v / 2.0 - v * 0.002);
    Vector6d qd;
    qd[0] = v;
    state.update(q, qd);
    const StoppingTime t = limited.checkAll(q, qd, axes, state, nullptr, overload);
    EXPECT_NEAR(t.getTime(), c.timeLeft, 1e-9) << c.timeLeft;
    EXPECT_EQ(t.getError().getCode(), c.code) << c.timeLeft;
  }
}

// One stop rule for every limit of the arm: the stop scales all joints down
// together at their acceleration limits, so it lasts as long as the fastest
// joint (by |qd| / a_max) needs, and it is raised while that stop, begun
// four cycles later, still ends within the time the nearest limit leaves:
// a joint range whichever joint is the fastest, and a safety plane.
TEST_F(PositionLimitCheckerTest, EveryLimitOfTheArmIsStoppedWhileTheAccelerationLimitedStopFits) {
  struct Joints : cfgtest::FakeJointConf {
    math::Vector6d getJointAccelerationLimits() const override { return Vector6d(40, 40, 40, 40, 40, 40); }
  } joints;
  for (int j = 0; j < 6; ++j) joints.joints[j] = arm.joints.joints[j];
  const PositionLimitCheckerH5 limited(&geometry, &joints, arm.model.get(), &setup);
  overload.ratio = 0.0;

  // Joint 1 at 1 rad/s nears its limit while joint 2 runs at 2 rad/s away
  // from its own: the stop takes 2 / 40 s.
  const double needed = 2.0 / 40.0 + 4.0 * 0.002;
  for (const double timeLeft : {needed - 1e-6, needed + 1e-6}) {
    Q q(Vector6d(0.1, -1.2, 1.0, -0.8, 1.4, 0.2));
    q.setTotalAngle(0, 6.0 - (timeLeft + 0.02) * 1.0 / 2.0 - 0.002);
    const Vector6d qd(1.0, -2.0, 0, 0, 0, 0);
    state.update(q, qd);
    const StoppingTime t = limited.checkAll(q, qd, axes, state, nullptr, overload);
    EXPECT_NEAR(t.getTime(), timeLeft, 1e-9);
    EXPECT_EQ(t.getError().getCode(), timeLeft < needed ? 150u : 0u) << timeLeft;
  }

  // A safety plane across the tool's path, at distances from 5 to 80 mm:
  // the stop (C152A0) comes exactly when the plane's time falls below what
  // the stop needs.
  const Q q(Vector6d(0.1, -1.2, 1.0, -0.8, 1.4, 0.2));
  const Vector6d qd(1.0, 0.5, 0, 0, 0, 0);
  state.update(q, qd);
  const math::Vector3d v = state.getToolState(0).getLinearVelocity(qd);
  const math::Vector3d n = v * (-1.0 / v.norm());
  const math::Vector3d x = state.getToolState(0).getPosition();
  const double stop = 1.0 / 40.0 + 4.0 * 0.002;
  int raised = 0;
  int kept = 0;
  for (double distance = 0.005; distance < 0.08; distance += 0.0025) {
    safety::RawSafetyLimitsH5 raw;
    for (int j = 0; j < 6; ++j) {
      raw.minJointPosition[j] = -6.0f;
      raw.maxJointPosition[j] = 6.0f;
      raw.maxJointSpeed[j] = 3.0f;
    }
    raw.maximumTcpOrientationDeviation = 3.5f;
    raw.maxStoppingTime = 0.4f;
    raw.maxStoppingDistance = 0.5f;
    const double offset = distance + state.getSphereRadius(0) - n.dot(x);
    raw.plane[0].coefficients = {static_cast<float>(n[0]), static_cast<float>(n[1]), static_cast<float>(n[2]),
                                 static_cast<float>(offset)};
    setup.getActiveLimits().setFromRaw(raw);
    const StoppingTime t = limited.checkAll(q, qd, axes, state, nullptr, overload);
    if (t.isNoStop()) continue;
    const bool due = t.getTime() < stop;
    EXPECT_EQ(t.getError().getCode(), due ? 152u : 0u) << distance << " m: " << t.getTime() << " s";
    (due ? raised : kept) += 1;
  }
  EXPECT_GT(raised, 0);
  EXPECT_GT(kept, 0);
}

TEST_F(PositionLimitCheckerTest, AZeroToolDirectionSetsNoOrientationLimit) {
  // A failed load leaves no spheres and a zero tool direction; its angle to
  // the limit axis would read as a right angle, far outside a 0.3 rad cone.
  ASSERT_EQ(setup.getToolSpheres().getToolDirection().norm(), 0.0);
  safety::RawSafetyLimitsH5 raw = setup.getActiveLimits().getRawLimitsH5();
  raw.maximumTcpOrientationDeviation = 0.3f;
  raw.tcpOrientationVector = {0.0f, 0.0f, 1.0f};
  setup.getActiveLimits().setFromRaw(raw);
  ASSERT_NEAR(setup.getActiveLimits().getMaximumTcpOrientationDeviation(), 0.3, 1e-6);
  const Q q(Vector6d(0.1, -1.2, 1.0, -0.8, 1.4, 0.2));
  const Vector6d qd(0.0, 0.0, 0.0, 0.3, 0.3, 0.3);
  state.update(q, qd);
  const StoppingTime t = checker.checkAll(q, qd, axes, state, nullptr, overload);
  EXPECT_TRUE(t.isNoStop()) << t.getTime();
  EXPECT_EQ(t.getError().getCode(), 0u);
}

TEST_F(PositionLimitCheckerTest, ExternalAxes) {
  actin::testing::FakeAxisGroup group;
  group.addGroup("g");
  actin::AxisLimits limits;
  limits.minPosition = -1.0;
  limits.maxPosition = 1.0;
  limits.maxVelocity = 2.0;
  limits.maxAcceleration = 0.5;
  group.addAxis("g", "a0", limits, 2u);

  // No axes: the program-wide no-stop value.
  EXPECT_EQ(checker.checkAxisLimits(axes, nullptr).getTime(), safety::kNoStoppingTimeSeconds);
  // Axis 2 at 0.5 moving up at 0.5: v = 0.5, pn = 0.5 + 1.0 * 0.002.
  axes.positions[2] = 0.5;
  axes.speeds[2] = 0.5;
  const StoppingTime t = checker.checkAxisLimits(axes, &group);
  EXPECT_NEAR(t.getTime(), 2.0 * (1.0 - 0.502) / 0.5, 1e-12);
  EXPECT_EQ(t.getError().getCode(), 743u);
  EXPECT_EQ(t.getError().getSubCode(), 7u);
  EXPECT_EQ(t.getError().getArgument(), 2u);

  // The arm has no stop: the axis's time is kept. At 0.8 it is 0.792 s,
  // and since the axis cannot decelerate from 0.5 at 0.5 within it (needs
  // 1 s), the stop stays although the arm's overload is small.
  const Q q(Vector6d(0.1, -1.2, 1.0, -0.8, 1.4, 0.2));
  state.update(q, Vector6d());
  axes.positions[2] = 0.8;
  const StoppingTime all = checker.checkAll(q, Vector6d(), axes, state, &group, overload);
  EXPECT_NEAR(all.getTime(), 2.0 * (1.0 - 0.802) / 0.5, 1e-12);
  EXPECT_EQ(all.getError().getCode(), 743u);
  // A slower axis can stop in time: no error.
  axes.speeds[2] = 0.05;
  axes.positions[2] = 0.99;
  const StoppingTime slow = checker.checkAll(q, Vector6d(), axes, state, &group, overload);
  EXPECT_LT(slow.getTime(), 1.0);
  EXPECT_EQ(slow.getError().getCode(), 0u);
}

}  // namespace
