// The optimised blends' searches and steps, the move limits and the
// axis-group helpers' per-cycle queries run inside the control cycle: none
// of them allocates.

#include <gtest/gtest.h>

#include "testsupport/AllocationCount.h"
#include "vkcontrol/kinematics/Kinematics.h"
#include "vkcontrol/trajectory/AxisGroupTrajectoryHelpers.h"
#include "vkcontrol/trajectory/MoveLimits.h"
#include "vkcontrol/trajectory/TrapTrajectory.h"
#include "vkcontrol/trajectory/ZoreZazuCartesianBlend.h"
#include "vkcontrol/trajectory/ZoreZazuJointSpaceBlend.h"
#include "vkcontrol/trajectory/tests/BlendTestSupport.h"
#include "vkcontrol/trajectory/tests/OptimisedBlendTestSupport.h"

namespace {

using math::Vector3d;
using math::Vector6d;

// Counts allocations while optimised blends are created and stepped, while move limits are
// computed and while the axis-group helpers are queried. Each test first builds the arm,
// configuration and doubles, then takes a reading, does the work and compares with a second
// reading. The results feed later calls or a sum, so the work is a connected chain and not a list
// of discarded calls. The helper below fills all six joints with one value and supplies the wide
// limits used in the first test.
Vector6d uniform(double v) { return Vector6d(v, v, v, v, v, v); }

// The checker's operations without a record of the calls.
class QuietCompliance : public trajectory::IMoveLimitCompliance {
 public:
  // The recording double of the test support appends its arguments to vectors, and that growth
  // would show up in the count. This one keeps nothing and returns the same ratio for any input.
  double computeTorqueOverload(const math::Q&, const Vector6d&, const Vector6d&, dev::IRobotDevice&, bool, bool,
                               bool) override {
    return 0.8;
  }
  Vector6d computeJointTorques(const math::Q&, const Vector6d&, const Vector6d& acc, const configuration::PayloadData&,
                               const Vector6d&) override {
    // The torque is proportional to the acceleration, so lowering an acceleration lowers the
    // torque by the same factor: 10 gives 30, and 5 gives 15.
    return acc * 3.0;
  }
};

TEST(OptimisedBlendNoAllocation, SearchesAndSteps) {
  zztest::Arm arm;
  // The limits are set far above what these short blends need, and they are filled in before the
  // settings are made from them further down.
  arm.conf.speeds = uniform(1e3);
  arm.conf.accelerations = uniform(1e3);
  arm.conf.torques = uniform(1e4);
  arm.flange = safety::ToolWrenchLimit{math::Transform3d(), uniform(1e4), true};
  arm.limits.ellipsoidEnabled = true;
  arm.limits.ellipsoidLimit.loadValues = {1e4, 1e4, 1e4, 1e4, 1e4, 1e4};
  arm.limits.jointMomentLimits =
      safety::RateMomentLimits{safety::RateBoundModel{1.0, uniform(1e4), uniform(1e4), uniform(1e4)},
                               safety::RateBoundModel{1.0, uniform(1e4), uniform(1e4), uniform(1e4)}};
  const trajectory::ZoreZazuBlendSettings js = arm.jointSettings();
  const trajectory::ZoreZazuCartesianSettings cs = arm.cartesianSettings();
  // A joint state is a position followed by a speed. The blend covers 0.1 and 0.05 on the first
  // two joints while their speeds go from 0.3 and 0.1 to 0.2 each.
  const trajectory::JointBlendState a{zztest::kHome, Vector6d(0.3, 0.1, 0, 0, 0, 0)};
  const trajectory::JointBlendState b{zztest::kHome + Vector6d(0.1, 0.05, 0, 0, 0, 0), Vector6d(0.2, 0.2, 0, 0, 0, 0)};
  const math::Q q0(zztest::kHome);
  // The Cartesian start pose is computed from the same joints that create receives as q0, so pose
  // and joint position describe one and the same arm position.
  const math::Transform3d from = kinematics::forwardKinematics(q0, arm.tcp, arm.links);
  trajectory::CartesianBlendState ca, cb;
  ca.pose = from.toPose();
  ca.speed = Vector6d(0.1, 0, 0, 0, 0, 0);
  math::Transform3d to = from;
  // Only the translation changes, by 0.05 and 0.03. The blend enters along X and leaves along Y
  // with the orientation unchanged.
  to.translation = to.translation + Vector3d(0.05, 0.03, 0.0);
  cb.pose = to.toPose();
  cb.speed = Vector6d(0.0, 0.1, 0, 0, 0, 0);
  trajectory::JointSetpoint sp;
  sp.positions = q0;

  const long before = vktest::allocationCount();
  trajectory::ZoreZazuJointBlendResult jr = trajectory::ZoreZazuJointSpaceBlend::create(js, a, b, 0.6, 0.4, 0.5);
  trajectory::ZoreZazuCartesianBlendResult cr =
      trajectory::ZoreZazuCartesianBlend::create(cs, ca, q0, cb, 0.6, 0.4, 0.5, 0.0);
  // The outcome is kept in a plain bool and asserted after the second reading, so no
  // test-framework code runs inside the counted stretch. It also guards the calls to blend()
  // below.
  const bool bothCreated = jr.hasBlend() && cr.hasBlend();
  if (bothCreated) {
    trajectory::ZoreZazuJointSpaceBlend jb = jr.blend();
    trajectory::ZoreZazuCartesianBlend cbBlend = cr.blend();
    for (int i = 0; i < 10; ++i) {
      // Both blends pass one setpoint back and forth, each continuing from the other's output. The
      // resulting motion is not checked; the loop exists for the allocations of the steps.
      sp = jb.step(0.008, sp, arm.tcp, arm.links).setpoint;
      sp = cbBlend.step(0.008, sp, arm.tcp, arm.links).setpoint;
      (void)cbBlend.getTimeFromPathLength(0.001);
    }
  }
  // The reading is taken before the assertions, which could allocate when they fail.
  const long allocations = vktest::allocationCount() - before;
  // Without both blends no step would have run and a count of zero would say little, so this has
  // to hold before the count is judged.
  ASSERT_TRUE(bothCreated);
  EXPECT_EQ(allocations, 0);
}

TEST(OptimisedBlendNoAllocation, MoveLimits) {
  kintest::TestArm arm;
  const kinematics::CalibLinks links = arm.links();
  zztest::LimitsJointConf conf;
  zztest::TcpDevice device;
  QuietCompliance compliance;
  const math::Q start(zztest::kHome);
  const math::Q target(zztest::kHome + Vector6d(0.3, 0.1, -0.1, 0, 0, 0));
  const math::Transform3d from = kinematics::forwardKinematics(start, math::Transform3d(), links);
  math::Transform3d to = from;
  // The line is 0.1 long with a constant orientation, so translation alone sets its length.
  to.translation = to.translation + Vector3d(0.1, 0, 0);
  const trajectory::LinePath line(from, to, 0.1, 1e-6);
  const configuration::PayloadData payload(1.0, Vector3d());

  const long before = vktest::allocationCount();
  double sum = trajectory::leadingJointSpeed(start.toVector(), target.toVector(), conf.getPlanningSpeedLimits(), 1.0);
  const trajectory::AccelerationPair ja =
      trajectory::torqueLimitedJointAccelerations(start, target, 0.05, 1.0, compliance, device, true, conf);
  // The accelerations from the torque search are the input here, in the order in which a joint
  // move narrows its limits.
  const trajectory::AccelerationPair jd = trajectory::limitJointAccelerations(
      start, start, target, ja.startAcceleration, ja.endAcceleration, uniform(100), uniform(200), 0.5, 1.0,
      compliance, payload, Vector6d());
  const trajectory::AccelerationPair pa = trajectory::torqueLimitedPathAccelerations(
      line, blendtest::toolConf(), false, true, start, device, links, compliance, 1.0, true, start);
  // The path speed depends on the accelerations found just above, so this call cannot move ahead
  // of that one.
  sum += trajectory::jointSpeedLimitedPathSpeed(line, pa.startAcceleration, pa.endAcceleration, 1.0, conf,
                                                blendtest::toolConf(), math::Transform3d(), links, start, start, true);
  const trajectory::AccelerationPair pd = trajectory::limitPathAccelerations(
      line, 0.25, 1.2, 1.2, blendtest::toolConf(), math::Transform3d(), links, start, start, compliance, payload,
      Vector6d(), uniform(100), uniform(200), 0.5, 1.0, true);
  // One value is taken from each of the four acceleration pairs, so every result above is used.
  trajectory::checkPositiveMoveLimits(sum, ja.startAcceleration, jd.endAcceleration, pd.startAcceleration,
                                      pa.endAcceleration, "movel");
  EXPECT_EQ(vktest::allocationCount() - before, 0);
}

TEST(OptimisedBlendNoAllocation, HelperQueries) {
  zztest::Arm arm;
  zztest::ArmEnvironment environment(arm);
  const Vector6d q0 = zztest::kHome, q1 = zztest::kHome + Vector6d(0.3, 0.2, -0.2, 0, 0, 0);
  trajectory::TrapTrajectory joint;
  joint.plan(q0, q1, 2.0, 2.0, 1.0);
  trajectory::ZoreZazuJointSpaceBlend jb;
  // The blend starts 0.1 before q0 on the first joint at speed 0.3 and ends in q0, the point where
  // the joint move and the line both begin.
  jb.init({q0 - Vector6d(0.1, 0, 0, 0, 0, 0), Vector6d(0.3, 0, 0, 0, 0, 0)}, {q0, Vector6d()}, 0.4, 0.5);
  const trajectory::BlendVariant blend = jb;
  const math::Transform3d from = kinematics::forwardKinematics(math::Q(q0), arm.tcp, arm.links);
  math::Transform3d to = from;
  to.translation = to.translation + Vector3d(0.2, 0, 0);
  // The profile's distance of 0.2 equals the line's translation, so the trajectory ends at the end
  // of the path.
  const trajectory::ProfileBasedCartesianTrajectory line(trajectory::LinePath(from, to, 0.1, 1e-6),
                                                         trajectory::TrapProfile(0.2, 0.25, 1.2, 1.2, 0.0, false),
                                                         &blendtest::toolConf());
  const trajectory::MoveJWithAxisGroupTrajectoryHelper mj(environment, joint, blend, 0.01);
  const trajectory::MoveLWithAxisGroupTrajectoryHelper ml(environment, line, blend, 0.05);
  // The skip blend goes from the segment q0 to q1 over to the segment back from q1 to q0.
  trajectory::SkipBlendAxisGroupTrajectoryHelper sk(
      trajectory::SkipBlend(blendtest::setpointAt(q0), blendtest::jointSegment(q0, q1), 1,
                            blendtest::jointSegment(q1, q0), 2),
      line);
  (void)ml.getPose(0.1);  // the first call may initialise the mock's defaults

  // The reading comes after the warm-up query above, which would otherwise put one-time setup of
  // the mock into the count.
  const long before = vktest::allocationCount();
  double sum = 0.0;
  for (int i = 0; i < 20; ++i) {
    // Twenty queries at 0.05 intervals, from 0 to 0.95.
    const double t = 0.05 * i;
    sum += mj.getPathVelocity(t) + mj.getPathAcceleration(t) + mj.getPathDuration() + mj.jointPositionsAt(t)[0];
    sum += ml.getPathVelocity(t) + ml.getPathAcceleration(t) + ml.getDuration() + ml.getPose(t)[0];
    sum += sk.getPathDist(t, t + 0.01) + sk.getPathVelocity(t) + sk.getPathAcceleration(t) + sk.getPathDuration();
  }
  sum += mj.getTimeToAnchor() + ml.getTimeToAnchor();
  EXPECT_EQ(vktest::allocationCount() - before, 0);
  // One infinite or undefined term makes the whole sum non-finite, so a single check covers all
  // the queried values.
  EXPECT_TRUE(std::isfinite(sum));
}

}  // namespace
