// The move limits of joint and linear moves: the leading joint speed, the
// torque-limited accelerations with the blend cap, the dynamically limited
// accelerations with the floor, the path probes and the positivity check.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "exceptions/ScriptExceptions.h"
#include "vkcontrol/kinematics/InverseKinematics.h"
#include "vkcontrol/trajectory/MoveLimits.h"
#include "vkcontrol/trajectory/tests/BlendTestSupport.h"
#include "vkcontrol/trajectory/tests/OptimisedBlendTestSupport.h"

namespace {

using math::Vector6d;
using zztest::FakeCompliance;

// Gives all six joints one value, so that a test's outcome depends on the displacements or on the
// one limit it varies.
Vector6d uniform(double v) { return Vector6d(v, v, v, v, v, v); }

// The result is the speed of the joint with the largest displacement when all joints finish
// together. In the second case the joints need 1/4 = 0.25 and 0.5/1 = 0.5, so the second joint
// sets the duration and the farthest one runs at 1/0.5 = 2. Without displacement there is no such
// ratio, and the lowest limit times the factor is expected: 1.5 * 0.5 = 0.75.
TEST(MoveLimits, LeadingJointSpeed) {
  struct Case {
    const char* name;
    Vector6d to;
    Vector6d limits;
    double factor;
    double expected;
  };
  const Case cases[] = {
      {"farthest joint at its limit", {1, 0.5, 0, 0, 0, 0}, uniform(2.0), 1.0, 2.0},
      {"slower second joint leads", {1, 0.5, 0, 0, 0, 0}, {4, 1, 1, 1, 1, 1}, 1.0, 2.0},
      {"factor scales", {1, 0.5, 0, 0, 0, 0}, uniform(2.0), 0.25, 0.5},
      {"equal displacements", {1, -1, 0, 0, 0, 0}, {3, 1, 1, 1, 1, 1}, 1.0, 1.0},
      {"no displacement: the lowest limit", Vector6d(), {3, 1.5, 2, 2, 2, 2}, 0.5, 0.75},
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(trajectory::leadingJointSpeed(Vector6d(), c.to, c.limits, c.factor), c.expected) << c.name;
}

class JointMoveLimits : public ::testing::Test {
 protected:
  JointMoveLimits() {
    conf.speeds = uniform(2.0);
    conf.accelerations = Vector6d(4, 4, 4, 8, 8, 8);
  }
  // Only the blend radius, the factor and the start flag vary between calls; poses, limits and the
  // fake checker come from the fixture, so a test sets the checker's ratios before calling this.
  trajectory::AccelerationPair joint(double radius, double factor, bool startInBlend) {
    return trajectory::torqueLimitedJointAccelerations(start, target, radius, factor, compliance, device,
                                                       startInBlend, conf);
  }
  zztest::LimitsJointConf conf;
  testing::NiceMock<dev::MockRobotDevice> device;
  FakeCompliance compliance;
  math::Q start{Vector6d(0.1, -1.0, 1.0, 0, 0, 0)};
  math::Q target{Vector6d(0.6, -0.8, 1.3, 0.2, 0, 0)};
};

// A blend limits the factor to at most 0.71 and never raises it: 0.5 stays 0.5, while 1.0 becomes
// 0.71. The start is capped by its flag and the end by a positive radius, independently of each
// other.
TEST_F(JointMoveLimits, TheBlendCapOnlyLowersTheFactor) {
  struct Case {
    double factor;
    bool inBlend;
    double expected;
  };
  const Case cases[] = {{0.5, true, 0.5}, {1.0, true, 0.71}, {1.0, false, 1.0}, {0.5, false, 0.5}};
  for (const Case& c : cases) {
    // A ratio of 1 leaves the acceleration undivided, so the results show the factor alone.
    compliance.ratio = 1.0;
    const trajectory::AccelerationPair r = joint(c.inBlend ? 0.1 : 0.0, c.factor, c.inBlend);
    EXPECT_DOUBLE_EQ(r.startAcceleration, 8.0 * c.expected);
    EXPECT_DOUBLE_EQ(r.endAcceleration, 8.0 * c.expected);
  }
  // Only the end blends.
  const trajectory::AccelerationPair r = joint(0.1, 1.0, false);
  // The radius of 0.1 concerns the end only: the start keeps 8.0 and the end drops to 8.0 * 0.71 =
  // 5.68.
  EXPECT_DOUBLE_EQ(r.startAcceleration, 8.0);
  EXPECT_DOUBLE_EQ(r.endAcceleration, 8.0 * 0.71);
}

TEST_F(JointMoveLimits, ProbesBothEndsOfTheTrapezoidAtRest) {
  // One ratio for each probe, in call order: the start's is 0, the end's is 4. An end's
  // acceleration is divided by its own ratio, so the end gets 8 / 4 = 2, while the 0 must not lead
  // to a division by zero.
  compliance.ratios = {0.0, 4.0};
  const trajectory::AccelerationPair r = joint(0.0, 1.0, false);
  EXPECT_DOUBLE_EQ(r.startAcceleration, 8.0);  // ratio 0: full acceleration
  EXPECT_DOUBLE_EQ(r.endAcceleration, 2.0);
  ASSERT_EQ(compliance.overloadQ.size(), 2u);
  EXPECT_EQ(compliance.overloadQ[0], start.toVector());
  EXPECT_EQ(compliance.overloadQ[1], target.toVector());
  EXPECT_EQ(compliance.overloadQd[0], Vector6d());
  EXPECT_EQ(compliance.flags, (std::array<bool, 3>{false, false, true}));
  // The start sample accelerates towards the target, the end one decelerates.
  const Vector6d direction = target.toVector() - start.toVector();
  EXPECT_GT(compliance.overloadQdd[0].dot(direction), 0.0);
  // The two probes are exact opposites although their ratios differ, because both are made with
  // the full acceleration and the ratios are applied to the results afterwards.
  for (int j = 0; j < 6; ++j) EXPECT_NEAR(compliance.overloadQdd[1][j], -compliance.overloadQdd[0][j], 1e-12);
}

TEST(MoveLimits, DynamicallyLimitedJointAccelerations) {
  FakeCompliance compliance;
  // Differs from start in the first joint only, which lets the checks below tell at which of the
  // two positions the start torques were computed.
  const math::Q q0(Vector6d(0.05, -1.0, 1.0, 0, 0, 0));
  const math::Q start(Vector6d(0.1, -1.0, 1.0, 0, 0, 0));
  const math::Q target(Vector6d(0.6, -1.25, 1.0, 0, 0, 0));
  const configuration::PayloadData payload(1.0, math::Vector3d());
  const Vector6d tau = uniform(100.0), alpha = uniform(80.0);

  // Every ratio below the floor: aStart * scale / floor (a floor below 1
  // raises the acceleration).
  trajectory::AccelerationPair r = trajectory::limitJointAccelerations(q0, start, target, 2.0, 3.0, tau, alpha, 2.0,
                                                                       0.5, compliance, payload, Vector6d());
  // With a floor of 2 and a scale of 0.5 the start gives 2 * 0.5 / 2 and the end 3 * 0.5 / 2.
  EXPECT_DOUBLE_EQ(r.startAcceleration, 0.5);
  EXPECT_DOUBLE_EQ(r.endAcceleration, 0.75);
  r = trajectory::limitJointAccelerations(q0, start, target, 2.0, 3.0, tau, alpha, 0.5, 1.0, compliance, payload,
                                          Vector6d());
  // Here the floor is 0.5 and the scale 1: 2 * 1 / 0.5 = 4, twice the acceleration passed in.
  EXPECT_DOUBLE_EQ(r.startAcceleration, 4.0);
  // The direction scaled to a largest component of 1; start torques at q0.
  EXPECT_EQ(compliance.torqueQ[0], q0.toVector());
  EXPECT_EQ(compliance.torqueQ[1], target.toVector());
  EXPECT_EQ(compliance.torqueSpeeds[0], Vector6d());
  // The displacement (0.5, -0.25) is divided by 0.5 to give (1, -0.5), then multiplied by the
  // start acceleration of 2. The end uses the same direction with the opposite sign and its own
  // acceleration of 3.
  EXPECT_NEAR(compliance.torqueAccelerations[0][0], 2.0, 1e-12);
  EXPECT_NEAR(compliance.torqueAccelerations[0][1], -1.0, 1e-12);
  EXPECT_NEAR(compliance.torqueAccelerations[1][0], -3.0, 1e-12);

  // A torque ratio above the floor divides.
  compliance.torques = Vector6d(400.0, 0, 0, 0, 0, 0);
  r = trajectory::limitJointAccelerations(q0, start, target, 2.0, 3.0, tau, alpha, 0.5, 1.0, compliance, payload,
                                          Vector6d());
  // The torque of 400 against a limit of 100 gives a ratio of 4, which replaces the floor of 0.5:
  // 2 * 1 / 4 = 0.5.
  EXPECT_DOUBLE_EQ(r.startAcceleration, 0.5);
  // A NaN torque is not dropped: the result fails the positivity check.
  compliance.torques = Vector6d(std::nan(""), 0, 0, 0, 0, 0);
  r = trajectory::limitJointAccelerations(q0, start, target, 2.0, 3.0, tau, alpha, 0.5, 1.0, compliance, payload,
                                          Vector6d());
  // The three speeds and accelerations ahead of the results are valid, so only the NaN can raise.
  // A maximum built from plain comparisons could lose a NaN, since each comparison with it is
  // false.
  EXPECT_THROW(trajectory::checkPositiveMoveLimits(1.0, 1.0, 1.0, r.startAcceleration, r.endAcceleration, "movej"),
               runtime_exception::moveArgumentErrorException);
}

// Planned as the joint move builtin does, under its names.
TEST_F(JointMoveLimits, AMoveToItsOwnStartPlansWithFinitePositiveLimits) {
  const Vector6d q = start.toVector();
  const double v = trajectory::maxSynchronizedSpeed(q, q, conf.getPlanningSpeedLimits(), 1.0);
  compliance.ratio = 0.0;
  const trajectory::AccelerationPair a =
      trajectory::jointMoveAccelerations(start, start, 0.0, 1.0, compliance, device, false, conf);
  const trajectory::AccelerationPair d = trajectory::jointMoveJerks(
      start, start, start, a.startAcceleration, a.endAcceleration, uniform(100.0), uniform(80.0), 0.0, 1.0,
      compliance, configuration::PayloadData(1.0, math::Vector3d()), Vector6d());
  for (const double x : {v, a.startAcceleration, a.endAcceleration, d.startAcceleration, d.endAcceleration}) {
    EXPECT_TRUE(std::isfinite(x));
    EXPECT_GT(x, 0.0);
  }
  EXPECT_NO_THROW(trajectory::JointMoveLimits::check(v, a.startAcceleration, a.endAcceleration, d.startAcceleration,
                                                     d.endAcceleration, "movej"));
}

TEST(MoveLimits, CheckPositiveMoveLimits) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double value;
    bool raises;
  };
  // The bound lies between 3 * 2^-52, about 6.7e-16, which still counts as zero, and 1e-15, which
  // passes. NaN and infinity must be refused as well, and infinity would slip through a test for
  // positive values alone.
  const Case cases[] = {{3.0 * std::ldexp(1.0, -52), true}, {1e-15, false}, {nan, true}, {inf, true},
                        {0.0, true},                        {-1.0, true},  {1.0, false}};
  for (const Case& c : cases) {
    // Puts the value at each argument in turn with 1.0 elsewhere, so an argument left out of the
    // check shows up as a failure naming its position.
    for (int position = 0; position < 5; ++position) {
      double v[5] = {1.0, 1.0, 1.0, 1.0, 1.0};
      v[position] = c.value;
      if (c.raises) {
        try {
          trajectory::checkPositiveMoveLimits(v[0], v[1], v[2], v[3], v[4], "movej");
          ADD_FAILURE() << c.value << " at " << position << " passed";
        } catch (const runtime_exception::moveArgumentErrorException& e) {
          // The text is the same whichever argument is at fault; only the command name in front
          // comes from the caller.
          EXPECT_STREQ(e.what(), "movej: Arguments 'a' and 'v' must be positive");
        }
      } else {
        EXPECT_NO_THROW(trajectory::checkPositiveMoveLimits(v[0], v[1], v[2], v[3], v[4], "movej"));
      }
    }
  }
}

class PathMoveLimits : public ::testing::Test {
 protected:
  PathMoveLimits() {
    // The identity tool transform matches the one passed explicitly in the kinematics calls, so
    // the device and the tests agree on the tool pose.
    ON_CALL(device, getTcp()).WillByDefault(testing::Return(math::Transform3d()));
    links = arm.links();
    qStart = math::Q(zztest::kHome);
    const math::Transform3d from = kinematics::forwardKinematics(qStart, math::Transform3d(), links);
    math::Transform3d to = from;
    to.translation = to.translation + math::Vector3d(0.1, 0.05, -0.05);
    line = trajectory::LinePath(from, to, 0.1, 1e-6);
    int32_t status = 0;
    // Solved from qStart as the initial guess, so that the end configuration belongs to the same
    // arm posture as the start. The orientation does not change along the line.
    qEnd = kinematics::inverseKinematics(to, qStart, math::Transform3d(), links, status, false, nullptr, nullptr,
                                         1e-10, 1e-10, 15);
    conf.speeds = uniform(3.0);
  }
  kintest::TestArm arm;
  kinematics::CalibLinks links;
  testing::NiceMock<dev::MockRobotDevice> device;
  FakeCompliance compliance;
  zztest::LimitsJointConf conf;
  trajectory::LinePath line;
  math::Q qStart, qEnd;
};

TEST_F(PathMoveLimits, TorqueLimitedPathAccelerations) {
  compliance.ratios = {2.0, 0.5};
  trajectory::AccelerationPair r = trajectory::torqueLimitedPathAccelerations(
      line, blendtest::toolConf(), false, false, qStart, device, links, compliance, 1.0, true, qEnd);
  // The ratio of 2 halves 150 to 75, while 0.5 leaves the end at 150: a ratio below 1 never raises
  // the acceleration.
  EXPECT_DOUBLE_EQ(r.startAcceleration, 75.0);
  EXPECT_DOUBLE_EQ(r.endAcceleration, 150.0);
  // Joint accelerations of the probe's path acceleration at each end.
  const Vector6d tool0 = kinematics::forwardVelocity(qStart, compliance.overloadQdd[0], math::Transform3d(), links);
  const math::Vector3d dir = (line.getEndPosition() - line.getStartPosition()).normalized();
  EXPECT_NEAR(math::Vector3d(tool0[0], tool0[1], tool0[2]).dot(dir), 150.0, 1e-6);

  // An unknown end takes the start's value; blends cap the factor.
  compliance.overloadQ.clear();
  compliance.ratios.clear();
  compliance.ratio = 1.0;
  r = trajectory::torqueLimitedPathAccelerations(line, blendtest::toolConf(), true, true, qStart, device, links,
                                                 compliance, 1.0, false, qEnd);
  EXPECT_DOUBLE_EQ(r.startAcceleration, 150.0 * 0.71);
  // The end configuration is passed but flagged as unknown, so it is not probed and the end
  // repeats the start's 106.5.
  EXPECT_DOUBLE_EQ(r.endAcceleration, r.startAcceleration);
  EXPECT_EQ(compliance.overloadQ.size(), 1u);
}

TEST_F(PathMoveLimits, JointSpeedLimitedPathSpeed) {
  // Generous joint limits: the probe's cruise speed (below 3.0 on a short
  // line).
  conf.speeds = uniform(100.0);
  const double free =
      trajectory::jointSpeedLimitedPathSpeed(line, 10.0, 10.0, 1.0, conf, blendtest::toolConf(), math::Transform3d(),
                                             links, qStart, qEnd, true);
  // The line is about 0.1225 long. Accelerating and braking at 10 over that length peaks at
  // sqrt(10 * 0.1225), about 1.11, so the requested 3.0 is not reached.
  const trajectory::TrapProfile probe(line.getLength(), 3.0, 10.0, 10.0, 0.0, false);
  EXPECT_DOUBLE_EQ(free, probe.getCruiseVel());
  EXPECT_LT(free, 3.0);

  // Tight limits: the least demanding configuration sets the speed.
  conf.speeds = uniform(0.05);
  const double tight =
      trajectory::jointSpeedLimitedPathSpeed(line, 10.0, 10.0, 1.0, conf, blendtest::toolConf(), math::Transform3d(),
                                             links, qStart, qEnd, true);
  const trajectory::ProfileBasedCartesianTrajectory traj(line, probe, &blendtest::toolConf());
  // The twist at the end of the cruise phase has the full cruise speed; the same twist is used at
  // all three configurations, so their ratios differ only through the arm's posture.
  const Vector6d V = traj.getVel(probe.getDecelerationStartTime());
  auto largest = [](const Vector6d& v) { return *std::max_element(v.begin(), v.end()); };
  const double rStart = largest(trajectory::jointSpeedRatios(qStart, V, conf.getPlanningSpeedLimits(),
                                                             math::Transform3d(), links));
  const double rEnd =
      largest(trajectory::jointSpeedRatios(qEnd, V, conf.getPlanningSpeedLimits(), math::Transform3d(), links));
  int32_t status = 0;
  const math::Q middle = kinematics::inverseKinematics(
      math::Transform3d(traj.getPose((probe.getAccelerationEndTime() + probe.getDecelerationStartTime()) / 2.0)),
      qStart, math::Transform3d(), links, status, false, nullptr, nullptr, 1e-10, 1e-10, 15);
  ASSERT_EQ(status, 0);
  const double rMiddle =
      largest(trajectory::jointSpeedRatios(middle, V, conf.getPlanningSpeedLimits(), math::Transform3d(), links));
  // Makes sure that the limit really acts: even the smallest of the three ratios is above 1, so
  // the division below lowers the speed.
  EXPECT_GT(std::min({rStart, rMiddle, rEnd}), 1.0);
  EXPECT_DOUBLE_EQ(tight, probe.getCruiseVel() / std::min({rStart, rMiddle, rEnd}));
  EXPECT_LE(tight + 1e-12, free);
}

TEST_F(PathMoveLimits, DynamicallyLimitedPathAccelerations) {
  const configuration::PayloadData payload(1.0, math::Vector3d());
  trajectory::AccelerationPair r = trajectory::limitPathAccelerations(
      line, 0.5, 2.0, 3.0, blendtest::toolConf(), math::Transform3d(), links, qStart, qEnd, compliance, payload,
      Vector6d(), uniform(100.0), uniform(1e6), 4.0, 1.0, true);
  // The floor of 4 decides, with zero torques and a joint acceleration limit too high to matter: 2
  // / 4 = 0.5 and 3 / 4 = 0.75.
  EXPECT_DOUBLE_EQ(r.startAcceleration, 0.5);
  EXPECT_DOUBLE_EQ(r.endAcceleration, 0.75);
  ASSERT_EQ(compliance.torqueQ.size(), 2u);
  EXPECT_EQ(compliance.torqueQ[1], qEnd.toVector());
  r = trajectory::limitPathAccelerations(line, 0.5, 2.0, 3.0, blendtest::toolConf(), math::Transform3d(), links,
                                         qStart, qEnd, compliance, payload, Vector6d(), uniform(100.0), uniform(1e6),
                                         4.0, 1.0, false);
  // With the end unknown its own 3 / 4 is not used; it takes the start's value.
  EXPECT_DOUBLE_EQ(r.endAcceleration, r.startAcceleration);
}

}  // namespace
