// The optimised joint-space blend: its two-phase profile, sampling and
// stepping, the linearity of its precomputed boundary dynamics, each check's
// margin, the shape of the search and its refusal of degenerate candidates.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <variant>

#include "vkcontrol/trajectory/ZoreZazuJointSpaceBlend.h"
#include "vkcontrol/trajectory/tests/OptimisedBlendTestSupport.h"

namespace {

using math::Vector6d;
using trajectory::JointBlendState;
using trajectory::ZoreZazuBoundaryDynamics;
using trajectory::ZoreZazuFailure;
using trajectory::ZoreZazuJointSpaceBlend;
using zztest::Arm;
using zztest::CountingDynamics;

JointBlendState state(const Vector6d& q, const Vector6d& qd) { return JointBlendState{q, qd}; }

// Between the two states joints 1, 2 and 5 change direction, joint 4 starts at rest and joint 3
// ends at rest, so the tests cover sign changes and zero speeds.
const JointBlendState kStart = state(zztest::kHome, Vector6d(0.4, -0.2, 0.3, 0.1, 0.0, -0.3));
const JointBlendState kEnd =
    state(zztest::kHome + Vector6d(0.2, 0.1, -0.15, 0.05, 0.1, 0.2), Vector6d(0.3, 0.2, -0.25, 0.0, 0.2, 0.4));

ZoreZazuJointSpaceBlend initialised(double T, double f) {
  ZoreZazuJointSpaceBlend b;
  b.init(kStart, kEnd, T, f);
  return b;
}

TEST(ZoreZazuJointSpaceBlend, ReachesTheEndStateAndKeepsTheSpeedContinuousAtTheSwitch) {
  for (const double f : {0.2, 0.5, 0.8}) {
    const ZoreZazuJointSpaceBlend b = initialised(0.6, f);
    const trajectory::JointState end = b.sample(0.6);
    for (int j = 0; j < 6; ++j) {
      EXPECT_NEAR(end.q.getTotalAngle(j), kEnd.positions[j], 1e-12);
      EXPECT_NEAR(end.qd[j], kEnd.velocities[j], 1e-12);
      // Phase 1 evaluated at T1 meets phase 2's start.
      EXPECT_NEAR(kStart.velocities[j] + b.a1[j] * b.T1, b.vm[j], 1e-12);
      // One nanosecond before the switch the speed can differ only by the acceleration times 1e-9,
      // far inside 1e-7, so a jump in speed would show.
      EXPECT_NEAR(b.sample(b.T1 - 1e-9).qd[j], b.sample(b.T1).qd[j], 1e-7);
    }
    EXPECT_DOUBLE_EQ(b.getSwitchTime(), f * 0.6);
    // The switch instant itself already belongs to phase two.
    EXPECT_FALSE(b.isPastSwitch(b.T1 - 1e-9));
    EXPECT_TRUE(b.isPastSwitch(b.T1));
  }
}

TEST(ZoreZazuJointSpaceBlend, SampleClampsTheTimeAndWrapsAngles) {
  JointBlendState start = kStart, end = kEnd;
  start.positions[0] = -7.0;  // below -2 pi
  end.positions[0] = -6.9;
  ZoreZazuJointSpaceBlend b;
  b.init(start, end, 0.5, 0.5);
  // Times outside the blend are held at its ends: -1 gives the state at 0 and 7 the state at 0.5
  // s. At the end the acceleration is still a2, not zero.
  const trajectory::JointState before = b.sample(-1.0);
  const trajectory::JointState after = b.sample(7.0);
  for (int j = 0; j < 6; ++j) {
    EXPECT_NEAR(before.q.getTotalAngle(j), start.positions[j], 1e-12);
    EXPECT_NEAR(before.qd[j], start.velocities[j], 1e-12);
    EXPECT_NEAR(after.q.getTotalAngle(j), end.positions[j], 1e-12);
    EXPECT_EQ(after.qdd[j], b.a2[j]);
    EXPECT_GE(before.q.angles[j], 0.0);
    EXPECT_LT(before.q.angles[j], 2 * M_PI);
  }
  // An angle is split into whole turns and a rest in [0, 2 pi): -7 = -2 * 2 pi + 5.566. The turn
  // count is rounded down, not towards zero, which keeps the rest from going negative.
  EXPECT_EQ(before.q.revolutions[0], -2);
}

TEST(ZoreZazuJointSpaceBlend, StepWritesTheSetpointAndReportsTheTimeUsed) {
  ZoreZazuJointSpaceBlend b = initialised(0.05, 0.5);
  trajectory::JointSetpoint previous;
  // This flag must survive the step, while index and originDetail get values that the step has to
  // overwrite.
  previous.marked = true;
  previous.index = 7;
  previous.originDetail = {4, 5, 6};
  const math::Transform3d tcp;
  const kinematics::Links links;

  const trajectory::BlendStepResult first = b.step(0.02, previous, tcp, links);
  EXPECT_DOUBLE_EQ(first.consumedTime, 0.02);
  EXPECT_EQ(first.setpoint.index, 0);
  EXPECT_EQ(first.setpoint.targetCode, 75);
  EXPECT_EQ(first.setpoint.originDetail, (std::array<int32_t, 3>{0, 0, 0}));
  EXPECT_TRUE(first.setpoint.modified);
  EXPECT_TRUE(first.setpoint.marked);
  EXPECT_EQ(first.setpoint.accelerations, b.a1);

  const trajectory::BlendStepResult second = b.step(0.02, first.setpoint, tcp, links);
  EXPECT_EQ(second.setpoint.index, 1);  // 0.04 is past T1 = 0.025
  const trajectory::BlendStepResult crossing = b.step(0.02, second.setpoint, tcp, links);
  // Only 0.01 s is left when 0.02 s is asked for, so the blend stops exactly at its duration. From
  // consumedTime the caller can tell how much of its step remains.
  EXPECT_NEAR(crossing.consumedTime, 0.05 - 0.04, 1e-15);
  EXPECT_DOUBLE_EQ(b.getTime(), 0.05);
  for (int j = 0; j < 6; ++j) EXPECT_NEAR(crossing.setpoint.positions.getTotalAngle(j), kEnd.positions[j], 1e-12);
  const trajectory::BlendStepResult later = b.step(0.02, crossing.setpoint, tcp, links);
  EXPECT_EQ(later.consumedTime, 0.0);
  for (int j = 0; j < 6; ++j) EXPECT_NEAR(later.setpoint.speeds[j], kEnd.velocities[j], 1e-12);
}

TEST(ZoreZazuJointSpaceBlend, BoundaryInertialPartEqualsInverseDynamicsWithThePhaseOneAcceleration) {
  Arm arm;
  const Vector6d dq = kEnd.positions - kStart.positions;
  // The last three vectors are the parts of the phase-one acceleration that depend on neither T
  // nor f: a1 = (2 dq / T^2 - (v0 + v1) / T) / f + (v1 - v0) / T. For joint 0 with T = 0.4 and f =
  // 0.5 that is 5 - 3.5 - 0.25 = 1.25 rad/s^2. The inertial load is linear in the acceleration, so
  // loads computed once for each part can be scaled for any candidate.
  const ZoreZazuBoundaryDynamics boundary(*arm.test.dynamics, arm.payload, kStart.positions, kStart.velocities,
                                          dq * 2.0, (kStart.velocities + kEnd.velocities) * -1.0,
                                          kEnd.velocities - kStart.velocities);
  for (const double f : {0.3, 0.5, 0.7}) {
    const ZoreZazuJointSpaceBlend b = initialised(0.4, f);
    const kinematics::JointLoadTable direct = arm.test.dynamics->computeDynamics(
        math::Q(kStart.positions), Vector6d(), b.a1, arm.payload, Vector6d(), false, true);
    for (int c = 0; c < 7; ++c) {
      const Vector6d column = boundary.inertialColumn(c, 0.4, f);
      for (int r = 0; r < 6; ++r) {
        // The error is relative for entries above 1 and absolute below, so an entry near zero does
        // not inflate it.
        const double scale = std::max(1.0, std::fabs(direct[r][c]));
        EXPECT_LE(std::fabs(column[r] - direct[r][c]) / scale, 1e-12) << "row " << r << " column " << c;
      }
    }
  }
}

// Each check against a limit set so that its ratio is exactly `target`.
struct MarginCase {
  const char* name;
  int32_t code;
  // This value only scales the target; each lambda passes the same figure to its check as a
  // literal. Both must be changed together, or the two targets no longer enclose the margin under
  // test.
  double margin;
  // Sets the limit of the check on `arm` so that the ratio is `target`,
  // leaves every other limit generous, and returns the check's code.
  std::function<int32_t(Arm&, const ZoreZazuJointSpaceBlend&, const ZoreZazuBoundaryDynamics&, double)> run;
};

// The blend is built with these two values and the lambdas hand them to the boundary functions, so
// both describe the same candidate.
constexpr double kT = 0.4;
constexpr double kF = 0.5;

// The settings are taken after the limits have been written. Callers that drop the result rely on
// the change to arm.conf and call jointSettings themselves. Moment and flange limits are not
// touched here.
trajectory::ZoreZazuBlendSettings generous(Arm& arm) {
  arm.conf.speeds = Vector6d(1e6, 1e6, 1e6, 1e6, 1e6, 1e6);
  arm.conf.accelerations = Vector6d(1e6, 1e6, 1e6, 1e6, 1e6, 1e6);
  arm.conf.torques = Vector6d(1e6, 1e6, 1e6, 1e6, 1e6, 1e6);
  return arm.jointSettings();
}

double maxAbs(const Vector6d& v) {
  double m = 0.0;
  for (double x : v) m = std::max(m, std::fabs(x));
  return m;
}

Vector6d uniform(double v) { return Vector6d(v, v, v, v, v, v); }

const MarginCase kMarginCases[] = {
    {"speed", 1, 0.95,
     [](Arm& arm, const ZoreZazuJointSpaceBlend& b, const ZoreZazuBoundaryDynamics&, double target) {
       trajectory::ZoreZazuBlendSettings s = generous(arm);
       // The check compares speed over limit, so a limit of maximum / target makes that ratio the
       // target: a largest speed of 1.9 and a target of 0.95 give a limit of 2.
       s.speedLimits = uniform(maxAbs(b.vm) / target);
       return b.kinematicCheck(s, 0.95);
     }},
    {"acceleration", 2, 0.95,
     [](Arm& arm, const ZoreZazuJointSpaceBlend& b, const ZoreZazuBoundaryDynamics&, double target) {
       trajectory::ZoreZazuBlendSettings s = generous(arm);
       s.accelerationLimits = uniform(std::max(maxAbs(b.a1), maxAbs(b.a2)) / target);
       return b.kinematicCheck(s, 0.95);
     }},
    {"moment x", 3, 0.95,
     [](Arm& arm, const ZoreZazuJointSpaceBlend&, const ZoreZazuBoundaryDynamics& d, double target) {
       trajectory::ZoreZazuBlendSettings s = generous(arm);
       const Vector6d I = d.inertialRow(3, kT, kF);
       const Vector6d S = d.staticRow(3);
       safety::SymmetricMomentLimits sym;
       const double c = maxAbs(I) / target;
       // The static moment is taken off the limit and the inertial one compared with what is left.
       // With a largest inertial moment of 19 and a target of 0.95, c is 20; a joint with a static
       // moment of 30 gets the limit 50, which leaves 20 and the ratio 0.95.
       for (int j = 0; j < 6; ++j) sym.limits[j] = c + std::fabs(S[j]);
       sym.maximumBounds = uniform(1e9);
       arm.limits.jointMomentLimits = sym;
       return ZoreZazuJointSpaceBlend::boundaryCheck(s, d, kT, kF, 0.95);
     }},
    {"moment y", 4, 0.95,
     [](Arm& arm, const ZoreZazuJointSpaceBlend&, const ZoreZazuBoundaryDynamics& d, double target) {
       trajectory::ZoreZazuBlendSettings s = generous(arm);
       const double c = maxAbs(d.inertialRow(4, kT, kF)) / target;
       safety::RateMomentLimits rate;
       rate.y = safety::RateBoundModel{1.0, uniform(0.0), uniform(c), uniform(c)};
       arm.limits.jointMomentLimits = rate;
       return ZoreZazuJointSpaceBlend::boundaryCheck(s, d, kT, kF, 0.95);
     }},
    {"torque", 5, 0.95,
     [](Arm& arm, const ZoreZazuJointSpaceBlend&, const ZoreZazuBoundaryDynamics& d, double target) {
       trajectory::ZoreZazuBlendSettings s = generous(arm);
       const Vector6d I = d.inertialRow(5, kT, kF);
       const Vector6d S = d.staticRow(5);
       // The inertial torque counts on its own as well as with the static torque added, since the
       // two can oppose each other: 30 with a static -40 sums to -10, yet the 30 decides.
       s.torqueLimits = uniform(std::max(maxAbs(I), maxAbs(I + S)) / target);
       return ZoreZazuJointSpaceBlend::boundaryCheck(s, d, kT, kF, 0.95);
     }},
    {"inertial flange load", 6, 0.95,
     [](Arm& arm, const ZoreZazuJointSpaceBlend&, const ZoreZazuBoundaryDynamics& d, double target) {
       trajectory::ZoreZazuBlendSettings s = generous(arm);
       const Vector6d W = d.inertialColumn(6, kT, kF);
       // The ellipsoid adds up squares of load over limit, so the root of the target goes into the
       // limit: a force F against F / sqrt(0.95) gives 0.95. Equal force limits make the direction
       // irrelevant, and 1e9 for the moments leaves their share negligible.
       const double force = math::Vector3d(W[0], W[1], W[2]).norm() / std::sqrt(target);
       arm.limits.ellipsoidLimit.loadValues = {force, force, force, 1e9, 1e9, 1e9};
       arm.limits.ellipsoidEnabled = true;
       return ZoreZazuJointSpaceBlend::boundaryCheck(s, d, kT, kF, 0.95);
     }},
    {"flange load", 7, 0.95,
     [](Arm& arm, const ZoreZazuJointSpaceBlend&, const ZoreZazuBoundaryDynamics& d, double target) {
       trajectory::ZoreZazuBlendSettings s = generous(arm);
       const Vector6d W = d.inertialColumn(6, kT, kF);
       const Vector6d V = d.velocityFlangeLoad();
       // Two loads compete: the inertial and velocity parts together, and the velocity part
       // doubled. A limit derived from the sum alone would be too low wherever the doubled part is
       // larger.
       arm.flange = safety::ToolWrenchLimit{math::Transform3d(), uniform(std::max(maxAbs(W + V), 2.0 * maxAbs(V)) / target), true};
       return ZoreZazuJointSpaceBlend::boundaryCheck(s, d, kT, kF, 0.95);
     }},
    {"switch torque", 8, 1.0,
     [](Arm& arm, const ZoreZazuJointSpaceBlend& b, const ZoreZazuBoundaryDynamics&, double target) {
       trajectory::ZoreZazuBlendSettings s = generous(arm);
       kinematics::Dynamics& dyn = *arm.test.dynamics;
       const math::Q q(b.qm);
       // The torque at the switch is put together from three evaluations at qm: one with the speed
       // vm and no acceleration, and one each for a1 and a2 without speed. Both sums are needed
       // because the acceleration jumps from a1 to a2 there.
       const auto S = dyn.computeDynamics(q, b.vm, Vector6d(), arm.payload, Vector6d(), true, false);
       const auto A1 = dyn.computeDynamics(q, Vector6d(), b.a1, arm.payload, Vector6d(), false, true);
       const auto A2 = dyn.computeDynamics(q, Vector6d(), b.a2, arm.payload, Vector6d(), false, true);
       double m = 0.0;
       for (int j = 0; j < 6; ++j)
         m = std::max({m, std::fabs(S[5][j] + A1[5][j]), std::fabs(S[5][j] + A2[5][j])});
       s.torqueLimits = uniform(m / target);
       return b.switchCheck(s, 1.0);
     }},
    {"switch flange load", 9, 1.0,
     [](Arm& arm, const ZoreZazuJointSpaceBlend& b, const ZoreZazuBoundaryDynamics&, double target) {
       trajectory::ZoreZazuBlendSettings s = generous(arm);
       kinematics::Dynamics& dyn = *arm.test.dynamics;
       const math::Q q(b.qm);
       const Vector6d V = trajectory::zorezazu::column(
           dyn.computeDynamics(q, b.vm, Vector6d(), arm.payload, Vector6d(), false, false), 6);
       const Vector6d W1 = trajectory::zorezazu::column(
           dyn.computeDynamics(q, Vector6d(), b.a1, arm.payload, Vector6d(), false, true), 6);
       const Vector6d W2 = trajectory::zorezazu::column(
           dyn.computeDynamics(q, Vector6d(), b.a2, arm.payload, Vector6d(), false, true), 6);
       // The doubled velocity load competes here with two full loads, one for each phase's
       // acceleration.
       const double m = std::max({2.0 * maxAbs(V), maxAbs(V + W1), maxAbs(V + W2)});
       arm.flange = safety::ToolWrenchLimit{math::Transform3d(), uniform(m / target), true};
       return b.switchCheck(s, 1.0);
     }},
};

TEST(ZoreZazuJointSpaceBlend, EachCheckFailsJustAboveItsMarginAndPassesJustBelow) {
  const ZoreZazuJointSpaceBlend b = initialised(kT, kF);
  for (const MarginCase& c : kMarginCases) {
    Arm arm;
    const Vector6d dq = kEnd.positions - kStart.positions;
    const ZoreZazuBoundaryDynamics d(*arm.test.dynamics, arm.payload, kStart.positions, kStart.velocities, dq * 2.0,
                                     (kStart.velocities + kEnd.velocities) * -1.0,
                                     kEnd.velocities - kStart.velocities);
    // A ratio one part in a million above the margin must return the row's own code, and one as
    // far below must pass. The second run needs a fresh arm, since the lambda has changed the
    // limits of the first.
    EXPECT_EQ(c.run(arm, b, d, c.margin * (1.0 + 1e-6)), c.code) << c.name;
    Arm fresh;
    EXPECT_EQ(c.run(fresh, b, d, c.margin * (1.0 - 1e-6)), 0) << c.name;
  }
}

TEST(ZoreZazuJointSpaceBlend, PlainAndRateMomentsWithoutARateRecordAreAProgrammingError) {
  Arm arm;
  trajectory::ZoreZazuBlendSettings s = generous(arm);
  arm.limits.jointMomentLimits = safety::PlainAndRateMomentLimits{};
  const Vector6d dq = kEnd.positions - kStart.positions;
  const ZoreZazuBoundaryDynamics d(*arm.test.dynamics, arm.payload, kStart.positions, kStart.velocities, dq * 2.0,
                                   (kStart.velocities + kEnd.velocities) * -1.0, kEnd.velocities - kStart.velocities);
  // The missing rate record makes the check throw instead of leaving the moment unlimited, which
  // is how the Cartesian boundary check treats absent rate records.
  EXPECT_THROW(ZoreZazuJointSpaceBlend::boundaryCheck(s, d, kT, kF, 0.95), std::bad_optional_access);
}

TEST(ZoreZazuJointSpaceBlend, SearchStaysWithinTheBudgetAndCentresASymmetricBlend) {
  Arm arm;
  generous(arm);
  const trajectory::ZoreZazuBlendSettings s = arm.jointSettings();
  const trajectory::ZoreZazuJointBlendResult r = ZoreZazuJointSpaceBlend::create(s, kStart, kEnd, 0.3, 0.5, 0.5);
  ASSERT_TRUE(r.hasBlend());
  EXPECT_LE(r.blend().getDuration(), 0.3);
  // Equal side times favour neither phase, so the switch lies at half of whatever duration the
  // search settles on.
  EXPECT_DOUBLE_EQ(r.blend().getSwitchTime(), r.blend().getDuration() / 2.0);
  EXPECT_EQ(r.blend().getTime(), 0.0);
}

TEST(ZoreZazuJointSpaceBlend, TheSecondSwitchFailureEndsTheSearch) {
  Arm arm;
  generous(arm);
  CountingDynamics dynamics(arm.test);
  trajectory::ZoreZazuBlendSettings s = arm.jointSettings();
  s.dynamics = &dynamics;

  dynamics.failingSwitchChecks = 1;
  EXPECT_TRUE(ZoreZazuJointSpaceBlend::create(s, kStart, kEnd, 0.6, 0.4, 0.5).hasBlend());
  // Ten evaluations prepare the boundary and each switch check adds three: one check made to fail
  // and one that passes give 16. When both fail, the count is again 16, so no third candidate
  // reached the switch check.
  EXPECT_EQ(dynamics.calls, 10 + 3 + 3);

  dynamics.calls = 0;
  dynamics.failingSwitchChecks = 2;
  const trajectory::ZoreZazuJointBlendResult r = ZoreZazuJointSpaceBlend::create(s, kStart, kEnd, 0.6, 0.4, 0.5);
  ASSERT_FALSE(r.hasBlend());
  EXPECT_EQ(r.failure(), ZoreZazuFailure::SwitchTorque);
  EXPECT_EQ(dynamics.calls, 10 + 3 + 3);
}

TEST(ZoreZazuJointSpaceBlend, QuickCheckFailuresEvaluateNoSwitchDynamicsAndReportTheLastCode) {
  Arm arm;
  generous(arm);
  CountingDynamics dynamics(arm.test);
  trajectory::ZoreZazuBlendSettings s = arm.jointSettings();
  s.dynamics = &dynamics;
  // No candidate gets past the speed check under this limit, so the count stays at the ten
  // boundary evaluations.
  s.speedLimits = uniform(1e-6);
  const trajectory::ZoreZazuJointBlendResult r = ZoreZazuJointSpaceBlend::create(s, kStart, kEnd, 0.6, 0.4, 0.5);
  ASSERT_FALSE(r.hasBlend());
  EXPECT_EQ(r.failure(), ZoreZazuFailure::JointSpeed);
  EXPECT_EQ(dynamics.calls, 10);
}

TEST(ZoreZazuJointSpaceBlend, DegenerateCandidatesFailInsteadOfProducingNaN) {
  Arm arm;
  generous(arm);
  const trajectory::ZoreZazuBlendSettings s = arm.jointSettings();
  // An incoming side time of 0 clamps every switch fraction to 0 (T1 = 0).
  const trajectory::ZoreZazuJointBlendResult noPhaseOne =
      ZoreZazuJointSpaceBlend::create(s, kStart, kEnd, 0.6, 0.0, 0.5);
  ASSERT_FALSE(noPhaseOne.hasBlend());
  EXPECT_EQ(noPhaseOne.failure(), ZoreZazuFailure::JointAcceleration);
  // A zero budget gives T = 0.
  EXPECT_FALSE(ZoreZazuJointSpaceBlend::create(s, kStart, kEnd, 0.0, 0.4, 0.5).hasBlend());

  // Zero moment bounds: 0 / 0 is not below any margin.
  safety::SymmetricMomentLimits zero;
  arm.limits.jointMomentLimits = zero;
  JointBlendState still = kStart;
  still.velocities = Vector6d();
  // Equal states at rest leave no inertial load. The check must accept only a ratio below the
  // margin: refusing on ratio >= margin instead would let NaN through and return a blend.
  const trajectory::ZoreZazuJointBlendResult r = ZoreZazuJointSpaceBlend::create(s, still, still, 0.6, 0.4, 0.5);
  ASSERT_FALSE(r.hasBlend());
  EXPECT_EQ(r.failure(), ZoreZazuFailure::JointMomentX);
}

TEST(ZoreZazuJointSpaceBlend, SideTimesComeOutgoingFirst) {
  using trajectory::JointOrPoseVector;
  const math::Q waypoint(Vector6d(1.0, 0, 0, 0, 0, 0));
  const math::Transform3d pose(math::Rotation3d::identity(), math::Vector3d(1.0, 0.0, 0.0));
  // Joint sides: 0.5 rad to go at 1 rad/s in, 2 rad at 1 rad/s out.
  const auto [out, in] = trajectory::estimateBlendSideTimes(
      JointOrPoseVector::joints(Vector6d(0.5, 0, 0, 0, 0, 0)), JointOrPoseVector::joints(Vector6d(1, 0, 0, 0, 0, 0)),
      JointOrPoseVector::joints(Vector6d(3.0, 0, 0, 0, 0, 0)), JointOrPoseVector::joints(Vector6d(1, 0, 0, 0, 0, 0)),
      waypoint, pose);
  EXPECT_DOUBLE_EQ(in, 1.0);
  EXPECT_DOUBLE_EQ(out, 4.0);
  // Moving away from the waypoint, or a tool side without speed: 10000 s.
  const auto [out2, in2] = trajectory::estimateBlendSideTimes(
      JointOrPoseVector::joints(Vector6d(0.5, 0, 0, 0, 0, 0)), JointOrPoseVector::joints(Vector6d(-1, 0, 0, 0, 0, 0)),
      JointOrPoseVector::pose(Vector6d(3.0, 0, 0, 0, 0, 0)), JointOrPoseVector::pose(Vector6d()), waypoint, pose);
  EXPECT_EQ(in2, 10000.0);
  EXPECT_EQ(out2, 10000.0);
  // A tool speed with a joint point.
  EXPECT_THROW(trajectory::estimateBlendSideTimes(JointOrPoseVector::joints(Vector6d()),
                                                  JointOrPoseVector::pose(Vector6d(1, 0, 0, 0, 0, 0)),
                                                  JointOrPoseVector::joints(Vector6d()),
                                                  JointOrPoseVector::joints(Vector6d()), waypoint, pose),
               std::bad_variant_access);
}

TEST(ZoreZazuJointSpaceBlend, FractionFunctionsAndStraightLineEstimate) {
  EXPECT_DOUBLE_EQ(trajectory::initialSwitchFraction(1.0, 0.5, 0.5), 0.5);
  EXPECT_DOUBLE_EQ(trajectory::finalSearchPoint(0.2, 0.5, 0.5).first, 0.5);
  EXPECT_DOUBLE_EQ(trajectory::finalSearchPoint(0.2, 0.5, 0.5).second, 0.4);
  // Phase 1 at most tIn, phase 2 at most tOut; a conflict takes the lower.
  EXPECT_DOUBLE_EQ(trajectory::clampSwitchFraction(0.9, 1.0, 0.3, 0.9), 0.3);
  EXPECT_DOUBLE_EQ(trajectory::clampSwitchFraction(0.1, 1.0, 0.9, 0.3), 0.7);
  // The upper bound is 0.2 / 1 = 0.2 and the lower one 1 - 0.2 = 0.8, so no fraction satisfies
  // both. The lower bound wins: phase two keeps to its 0.2 s and phase one runs longer than its
  // side time.
  EXPECT_DOUBLE_EQ(trajectory::clampSwitchFraction(0.5, 1.0, 0.2, 0.2), 0.8);

  // There is no estimate when the joints move as little as 1e-5 rad, nor when the mean speed
  // points away from the target. Joints without distance do not spoil the estimate of one that
  // moves: 2 rad at the mean of 1 and 3 rad/s gives 1 s.
  EXPECT_FALSE(trajectory::linearBlendTime(kStart, state(kStart.positions + uniform(1e-5), kEnd.velocities)));
  EXPECT_FALSE(trajectory::linearBlendTime(state(Vector6d(), uniform(-1.0)), state(uniform(1.0), uniform(-1.0))));
  const std::optional<double> t =
      trajectory::linearBlendTime(state(Vector6d(), Vector6d(1, 0, 0, 0, 0, 0)), state(Vector6d(2, 0, 0, 0, 0, 0),
                                                                                      Vector6d(3, 0, 0, 0, 0, 0)));
  ASSERT_TRUE(t);
  EXPECT_DOUBLE_EQ(*t, 1.0);
}

}  // namespace
