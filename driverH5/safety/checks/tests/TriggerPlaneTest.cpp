// The trigger-plane watch: impact times and marking, a marked plane held
// while the sphere is less than 2 s away and released when it moves away,
// the slowdown test with its short-slowdown rule, planes without a normal;
// and the position/velocity consistency check of setpoints.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "driverH5/safety/checks/PlaneImpactChecker.h"
#include "driverH5/safety/checks/tests/ChecksTestSupport.h"
#include "driverH5/safety/checks/tests/ComplianceFixture.h"

namespace {

using math::Q;
using math::Vector3d;
using math::Vector6d;
using safety::PlaneImpactTime;

// The overload of the slowdown as a test sets it; its calls are counted.
// The trajectory limiter asks too: relaxed for its stopping-time candidate,
// strict for the preventer's, whose stop time without prevention is the
// default second. Those get no overload.
class ScriptedCalculator : public safety::TorqueOverloadCalculatorH5 {
 public:
  ScriptedCalculator(const configuration::IJointConf& joints, kinematics::Dynamics& dynamics,
                     const safety::LoadParameterTables& tables)
      : TorqueOverloadCalculatorH5(&joints, configuration::PayloadData(), Vector6d(), &dynamics, false,
                                   dev::safetymode::SafetyStatus(), checkstest::noLoadParameters(), tables, std::nullopt) {}
  safety::Overload overloadDuringStop(double t, double, const Q&, const Vector6d&, bool, bool relaxed) override {
    if (relaxed || t >= 1.0) return {0.0, -1};
    ++calls;
    lastTime = t;
    return {overload, 2};
  }
  double lastTime = 0.0;
  double overload = 0.0;
  int calls = 0;
};

class TriggerPlanes : public checkstest::ComplianceFixture {
 protected:
  TriggerPlanes() : tables(compliance->getLoadParameterTables(false)) {
    qd = Vector6d(0.5, 0.0, 0.0, 0.0, 0.0, 0.0);
    compliance->updateState(q, qd, 1.0);
    target.positions = q;
    target.scalableSpeeds = qd;
    const safety::ToolKinematicState& tool = compliance->getKinematicState().getToolState(0);
    velocity = tool.getLinearVelocity(qd);
    centre = sphereCentre(q);
  }

  // Plane 0 facing the sphere's motion with the sphere's surface `gap`
  // metres from it.
  void planeAhead(double gap) {
    const Vector3d n = velocity * (-1.0 / velocity.norm());
    triggerPlane(n, -(n.dot(centre)) + 0.05 + gap, false);
  }

  safety::TriggerPlaneState watch(safety::PlaneImpactChecker& checker, ScriptedCalculator& calculator,
                                  int32_t userValue) {
    return checker.checkTriggerPlanes(target, Vector6d(), Vector6d(), readings, compliance->getTrajectoryLimiter(),
                                      calculator, compliance->getComplianceSettings(), userValue);
  }

  safety::LoadParameterTables tables;
  Vector6d qd;
  safety::TrajectoryTarget target;
  Vector3d velocity;
  Vector3d centre;
};

TEST_F(TriggerPlanes, ImpactTimes) {
  safety::PlaneImpactChecker checker(setup, geometry, compliance->getLinks());
  safety::LimitPlane floor;  // z >= 0 allowed
  floor.nz = 1.0;
  struct Case {
    const char* what;
    double z, vz, az;
    double time;  // expected; 100 for none
    bool marks;
  };
  const Case cases[] = {
      {"touching", 0.1, 0.0, 0.0, 0.0, true},
      {"1.0 m away at 0.5 m/s", 1.1, -0.5, 0.0, 1.9, false},
      {"moving away", 0.5, 0.5, 0.0, 100.0, false},
      {"parallel", 0.5, 0.0, -1.0, 100.0, false},
      {"braking before the plane", 0.6, -0.5, 1.0, 100.0, false},
      {"accelerating towards it", 1.1, -0.5, -2.0, (-0.5 + std::sqrt(4.25)) / 2.0 - 0.1, false},
      {"within 0.1 s", 0.14, -0.5, 0.0, 0.0, true},
      {"beyond it", 0.05, 0.5, 0.0, 0.0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    safety::PlaneImpactChecker fresh(setup, geometry, compliance->getLinks());
    const PlaneImpactTime t =
        fresh.planeImpactTime(floor, 3, Vector3d(0.0, 0.0, c.z), 0.1, Vector3d(0.0, 0.0, c.vz), Vector3d(0, 0, c.az));
    EXPECT_NEAR(t.getTime(), c.time, 1e-12);
    EXPECT_EQ(t.hasPlane(), c.time < 100.0);
    EXPECT_EQ(fresh.isMarked(3), c.marks);
    EXPECT_EQ(t.isImmediate(), c.marks);
  }
  EXPECT_TRUE(PlaneImpactTime().isNoImpact());
  EXPECT_EQ(PlaneImpactTime().getPlaneIndex(), -1);
  EXPECT_TRUE(PlaneImpactTime(5e-7, 1).isImmediate());
  EXPECT_EQ(checker.getMarked(), 0);
}

TEST_F(TriggerPlanes, MarkedWhileNearReleasedWhenMovingAway) {
  ScriptedCalculator calculator(joints, compliance->getDynamics(), tables);
  safety::PlaneImpactChecker checker(setup, geometry, compliance->getLinks());

  // Touching: marked at once, no slowdown left to plan.
  planeAhead(0.0);
  safety::TriggerPlaneState s = watch(checker, calculator, 0);
  EXPECT_TRUE(s.anyMarked);
  EXPECT_EQ(s.slowdownTime, std::numeric_limits<double>::max());

  // Approaching from a gap that takes less than 2 s: the plane stays
  // marked and the slowdown time is that of the sphere.
  planeAhead(0.3 * velocity.norm());
  s = watch(checker, calculator, 0);
  EXPECT_TRUE(s.anyMarked);
  EXPECT_GT(s.slowdownTime, 0.0);
  EXPECT_LT(s.slowdownTime, 2.0 * 0.3);
  EXPECT_EQ(calculator.calls, 1);
  EXPECT_EQ(calculator.lastTime, s.slowdownTime);

  // The same gap moving away: released.
  target.scalableSpeeds = qd * -1.0;
  s = watch(checker, calculator, 0);
  EXPECT_FALSE(s.anyMarked);
  EXPECT_EQ(s.slowdownTime, std::numeric_limits<double>::max());

  // A marked plane that loses its normal is released too.
  target.scalableSpeeds = qd;
  planeAhead(0.0);
  ASSERT_TRUE(watch(checker, calculator, 0).anyMarked);
  triggerPlane(Vector3d(), 0.0, false);
  EXPECT_FALSE(watch(checker, calculator, 0).anyMarked);
}

TEST_F(TriggerPlanes, SlowdownTestMarksTheNearestPlane) {
  planeAhead(0.3 * velocity.norm());
  struct Case {
    const char* what;
    int32_t userValue;
    double overload;
    bool marked;
    int calls;
  };
  const Case cases[] = {
      {"the slowdown keeps the joints within their torques", 0, 0.5, false, 1},
      {"the slowdown would overload a joint", 0, 2.0, true, 1},
      {"short-slowdown rule: no overload asked", 1, 0.5, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedCalculator calculator(joints, compliance->getDynamics(), tables);
    calculator.overload = c.overload;
    safety::PlaneImpactChecker checker(setup, geometry, compliance->getLinks());
    const safety::TriggerPlaneState s = watch(checker, calculator, c.userValue);
    ASSERT_LT(s.slowdownTime, 0.4);
    EXPECT_EQ(s.anyMarked, c.marked);
    EXPECT_EQ(calculator.calls, c.calls);
  }
}

// The descent to the reduced limits lowers the scale by one bounded-decrease
// step a cycle at most (0.5 s from 1 to 0 with the rig's stopping times): a
// plane is marked once the time left before its 0.1 s mark falls to what
// that descent takes, so the arm is within the reduced limits when it
// reaches the plane. Reduced joint speeds of 0.25 rad/s leave the base's
// 0.5 rad/s at most half: a descent of 0.25 s or more.
TEST_F(TriggerPlanes, MarkedWhileTheDescentToTheReducedLimitsStillFits) {
  safety::RawSafetyLimitsH5 strict = checkstest::openLimits(true);
  for (int j = 0; j < 6; ++j) strict.maxJointSpeed[j] = 0.25f;
  struct Case {
    const char* what;
    bool strictReduced;
    double seconds;  // the time to the plane at the present speed
    bool marked;
  };
  const Case cases[] = {
      {"reduced limits the motion already keeps", false, 0.3, false},
      {"reduced limits half the speed, 0.2 s left", true, 0.3, true},
      {"reduced limits half the speed, 0.6 s left", true, 0.7, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    setLimits(checkstest::openLimits(false), c.strictReduced ? strict : checkstest::openLimits(false));
    planeAhead(c.seconds * velocity.norm());
    ScriptedCalculator calculator(joints, compliance->getDynamics(), tables);
    safety::PlaneImpactChecker checker(setup, geometry, compliance->getLinks());
    EXPECT_EQ(watch(checker, calculator, 0).anyMarked, c.marked);
  }
}

TEST(PositionVelocityConsistency, SpeedsExplainedByTheStep) {
  const double dt = 0.002;
  safety::PositionVelocityConsistencyChecker checker(Vector6d(10, 10, 10, 10, 10, 10));
  const auto setpoint = [](double q0, double qd0) {
    runtime::Setpoint s;
    s.positions = Q(Vector6d(q0, 0, 0, 0, 0, 0));
    s.speeds = Vector6d(qd0, 0, 0, 0, 0, 0);
    return s;
  };
  const Vector6d last;
  // 0.001 rad in 2 ms explains 0.5 rad/s plus 2.5 * 10 * 0.002 = 0.05.
  EXPECT_FALSE(checker.checkForPositionAndVelocityInconsistency(setpoint(0.001, 0.54), last, dt, 0));
  EXPECT_FALSE(checker.checkForPositionAndVelocityInconsistency(setpoint(0.0, 0.0), last, dt, 0));
  // A step of 2 pi - 0.001 is 0.001 after wrapping.
  EXPECT_FALSE(checker.checkForPositionAndVelocityInconsistency(setpoint(2.0 * M_PI - 0.001, 0.54), last, dt, 0));
  // The first unexplained speed passes, the second in a row does not.
  EXPECT_FALSE(checker.checkForPositionAndVelocityInconsistency(setpoint(0.001, 0.6), last, dt, 0));
  EXPECT_TRUE(checker.checkForPositionAndVelocityInconsistency(setpoint(0.001, 0.6), last, dt, 0));
  EXPECT_TRUE(checker.checkForPositionAndVelocityInconsistency(setpoint(0.001, -0.6), last, dt, 0));
  // A consistent cycle starts the count again.
  EXPECT_FALSE(checker.checkForPositionAndVelocityInconsistency(setpoint(0.001, 0.5), last, dt, 0));
  EXPECT_FALSE(checker.checkForPositionAndVelocityInconsistency(setpoint(0.001, 0.6), last, dt, 0));
  // Arguments 1 and 3 turn the check off without touching the count.
  EXPECT_FALSE(checker.checkForPositionAndVelocityInconsistency(setpoint(0.001, 9.0), last, dt, 1));
  EXPECT_FALSE(checker.checkForPositionAndVelocityInconsistency(setpoint(0.001, 9.0), last, dt, 3));
  EXPECT_EQ(checker.getInconsistentCount(), 1);
  EXPECT_TRUE(checker.checkForPositionAndVelocityInconsistency(setpoint(0.001, 9.0), last, dt, 0));
  // A position step larger than the speed is not this check's concern.
  safety::PositionVelocityConsistencyChecker other(Vector6d(10, 10, 10, 10, 10, 10));
  EXPECT_FALSE(other.checkForPositionAndVelocityInconsistency(setpoint(0.5, 0.0), last, dt, 0));
  EXPECT_FALSE(other.checkForPositionAndVelocityInconsistency(setpoint(0.5, 0.0), last, dt, 0));
  checkstest::drainLog();
}

}  // namespace
