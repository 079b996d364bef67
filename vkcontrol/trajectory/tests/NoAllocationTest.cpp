// Sampling runs in the control cycle and must not allocate; neither do
// planning, copying and storing in containers. The test support counts
// the binary's allocations.

#include <gtest/gtest.h>

#include "testsupport/AllocationCounter.h"

#include "vkcontrol/trajectory/BlendSetpoint.h"
#include "vkcontrol/trajectory/BlendVariant.h"
#include "vkcontrol/trajectory/CombinedTrajectory.h"
#include "vkcontrol/trajectory/CruiseVelProfile.h"
#include "vkcontrol/trajectory/JointTrajectorySegment.h"
#include "vkcontrol/trajectory/JointTrajectoryVariant.h"
#include "vkcontrol/trajectory/MotionRecords.h"
#include "vkcontrol/trajectory/ProfileBasedCartesianTrajectory.h"
#include "vkcontrol/trajectory/TargetLinearVelProfile.h"
#include "vkcontrol/trajectory/TargetStopProfile.h"
#include "vkcontrol/trajectory/TargetVelProfile.h"
#include "vkcontrol/trajectory/RectProfile.h"
#include "vkcontrol/trajectory/TrajectorySegmentVariant.h"
#include "vkcontrol/trajectory/TrapHalfProfile.h"
#include "vkcontrol/trajectory/TrapProfile.h"
#include "vkcontrol/trajectory/tests/BlendTestSupport.h"

namespace {

using math::Vector6d;

// Checks that trajectory code leaves the heap alone by reading the binary's allocation count
// before and after a piece of work and expecting no difference. The first two tests build, copy
// and sample their objects inside the counted stretch, while the last two prepare links, segments
// or frames first and count what follows. Where the counted objects sit in an inner block, the
// block closes before the second reading, so their destruction is counted as well. Sampled values
// are added to a volatile sum, which keeps the compiler from dropping the calls whose results
// nothing else reads.
TEST(NoAllocation, PlanningStoringAndSampling) {
  const Vector6d start(0.1, -0.4, 1.2, 0.0, 0.5, -1.0), end(1.1, 0.2, 0.7, 0.3, -0.5, 0.4);
  volatile double sink = 0;
  // The count covers the whole binary and is rarely zero here, so only the difference to this
  // reading means something. Anything that may allocate for setup has to stand above this line.
  const long before = vktest::allocationCount();
  {
    trajectory::TrapTrajectory trap;
    trap.plan(start, end, 1.2, 0.9, 0.8);
    trajectory::TrapHalfTrajectory half;
    half.init(start, end, 1.0, 0.5, false);
    trajectory::RectTrajectory rect(start, end, 0.3);
    trajectory::TrapBlendTrajectory blend;
    // planPerJoint returns one value per joint, and init takes the largest of them as its last
    // argument. Both planning routes therefore run inside the counted stretch.
    const Vector6d t3 = blend.planPerJoint(start, Vector6d(0.1), end, Vector6d(-0.2), Vector6d(1.0), Vector6d(2.0));
    blend.init(start, Vector6d(0.1), end, Vector6d(-0.2), Vector6d(2.0), t3.max());

    trajectory::JointTrajectoryVariant v(trap);
    // Three layers are nested here: a trajectory variant inside a segment inside a segment
    // variant. Copying the outermost one on the next line therefore copies through all the layers.
    trajectory::TrajectorySegmentVariant segments(trajectory::JointTrajectorySegment(v, 0.2, 1.0));
    trajectory::TrajectorySegmentVariant copy(segments);
    // Each assignment replaces the held trajectory with one of another type. After the third, v
    // holds the blend, so the loop below samples the blend through the base interface, while the
    // other three trajectories are called directly.
    v = half;
    v = rect;
    v = blend;
    const trajectory::JointTrajectorySegment& segment = copy.getAs<trajectory::JointTrajectorySegment>();
    // One call would not show an allocation that happens only in a certain phase, so time runs
    // from 0 to 3 in steps of 0.002, about 1500 samples.
    for (double t = 0.0; t < 3.0; t += 0.002) {
      sink = sink + trap.getPos(t)[0] + trap.getVel(t)[1] + half.getPos(t)[2] + rect.getVel(t)[3];
      sink = sink + v.getBase()->getPos(t)[4] + v.getBase()->getAcc(t)[5] + segment.getPos(t)[0];
      sink = sink + segment.getVel(t)[1] + segment.getPhase(t);
    }
    sink = sink + trap.getAcc(1.0)[0] + segment.getJointDistance();

    const trajectory::TrapProfile p(2.0, 1.0, 2.0, 1.0, 4.0, true);
    const trajectory::TrapHalfProfile h(1.0, 1.0, 2.0, false, 0.0, false);
    const trajectory::RectProfile r(1.0, 0.5, 0.0, false);
    for (double t = 0.0; t < 4.0; t += 0.002) sink = sink + p.getPos(t) + h.getVel(t) + r.getPos(t) + p.getAcc(t);
  }
  EXPECT_EQ(vktest::allocationCount() - before, 0);
  (void)sink;
}

// The smooth and speed profiles, the paths and the trajectories over them.
TEST(NoAllocation, SmoothProfilesPathsAndRecords) {
  volatile double sink = 0;
  const long before = vktest::allocationCount();
  {
    const trajectory::JerkLimitedProfile jerk(1.0, 1.0, 2.0, 2.0, 10.0, 10.0);
    const trajectory::SnapLimitedProfile snap(2.0, 1.0, 2.0, 2.0, 10.0, 10.0, 100.0, 100.0);
    trajectory::TargetVelProfile target;
    target.init(2.0, 1.0, 0.2, 1.0, 0.0);
    trajectory::TargetStopProfile stop;
    stop.init(3.0, 1.0, 0.5, 1.0);
    trajectory::CruiseVelProfile cruise;
    cruise.init(0.0, 0.3, 1.0, 0.2, 2.0);
    trajectory::TargetLinearVelProfile linear;
    linear.initJoint(2.0, Vector6d(), Vector6d(1.0));
    const trajectory::JerkLimitedJointTrajectory joint(Vector6d(0.1), Vector6d(1.0), jerk);
    trajectory::JointTrajectoryVariant held(joint);
    // The line moves 0.5 (0.3 and 0.4 at right angles) and turns 0.5 rad with weight 0.1, which
    // counts as 0.05. The translation is larger and sets the length.
    const trajectory::LinePath line(math::Transform3d(), math::Transform3d(Vector6d(0.3, 0.4, 0.0, 0.0, 0.0, 0.5)),
                                    0.1, 1e-6);
    // The profile has to cover exactly the path it drives, so its distance is read from the line
    // and not written out again.
    const trajectory::ProfileBasedCartesianTrajectory cart(
        line, trajectory::JerkLimitedProfile(line.getLength(), 0.25, 1.0, 1.0, 5.0, 5.0), nullptr);
    trajectory::CircularPositionPath a, b;
    trajectory::LinePositionPath straight;
    trajectory::CompositePositionPath composite;
    // The composite keeps pointers to the two arcs, and the record below is given the addresses of
    // the composite and the profile. The pointed-to objects are declared first, so they are
    // destroyed after their users.
    trajectory::buildBlendedCompositePath({0, 0, 0}, {1, 0, 0}, {2, 1, 0}, {1, 0, 0}, a, b, straight, composite);
    trajectory::PathMotionRecord record;
    record.init(&composite, &jerk);
    for (double t = 0.0; t < 3.0; t += 0.002) {
      sink = sink + jerk.getPos(t) + snap.getVel(t) + target.getPos(t) + stop.getVel(t) + cruise.getPos(t);
      sink = sink + linear.getPos(t)[0] + held.getBase()->getPos(t)[1] + cart.getPose(t)[5] + cart.getVel(t)[0];
      // The inverse lookup is asked for half the distance already covered. That stays between zero
      // and the profile's full distance for each t, so the argument is in range throughout the
      // loop.
      sink = sink + record.position(t)[1] + jerk.getTimeFromPos(0.5 * jerk.getPos(t));
    }
    sink = sink + cart.getTimeFromPathLength(0.2) + record.timeAtDistanceFromEnd(0.5);
  }
  EXPECT_EQ(vktest::allocationCount() - before, 0);
  (void)sink;
}

// Building the blends and stepping them, as the control cycle does: skip
// blends over Cartesian segments with both steppers, the polynomial and the
// circular blend, and the combined trajectory while it re-plans.
TEST(NoAllocation, BlendConstructionAndSteps) {
  // Links, segments, paths, profiles and records are built ahead of the count, so what they may
  // allocate is not charged to the blends.
  const kinematics::Links links = blendtest::armLinks();
  const Vector6d q0 = blendtest::kHome;
  const math::Transform3d tcp;
  const auto cartesian = blendtest::cartesianSegment(q0, math::Vector3d(0.02, 0.0, 0.01), links);
  const auto joints = blendtest::jointSegment(q0, q0 + Vector6d(0.1));
  const math::Vector3d p0 = kinematics::forwardKinematicsPosition(q0, tcp, links);
  const Vector6d pose = kinematics::forwardKinematicsPose(q0, tcp, links);
  trajectory::LinePositionPath line;
  line.init(p0, p0 + math::Vector3d(0.02, 0.0, 0.0));
  // The first argument of each profile matches the extent of what it drives: 0.02 for the line and
  // 0.1 rad for the turn.
  const trajectory::RectProfile pathProfile(0.02, 0.0, 0.5, true), turnProfile(0.1, 0.0, 0.2, true);
  trajectory::RotationInterpolation turn;
  turn.initFromAxisAngle(math::Transform3d(pose).rotation, math::Vector3d(0, 0, 1), 0.1);
  trajectory::PathMotionRecord path;
  path.init(&line, &pathProfile);
  trajectory::RotationMotionRecord first;
  first.init(&turn, &turnProfile);
  trajectory::CombinedTrajectory combined;
  volatile double sink = 0;
  const long before = vktest::allocationCount();
  {
    // The array starts out with empty variants. Each blend is then built as a temporary and
    // assigned, so construction, storing and the temporary's destruction are all counted.
    trajectory::BlendVariant blends[4];
    blends[0] = trajectory::SkipBlend(blendtest::setpointAt(q0), cartesian, 1, joints, 2);
    blends[1] = trajectory::SkipBlend(blendtest::setpointAt(q0), cartesian, 2, joints, 2);
    blends[2] = trajectory::PolynomialJointSpaceBlend(
        trajectory::JointBlendBoundary{q0, Vector6d(), Vector6d(), Vector6d(1.0), 2.0},
        trajectory::JointBlendBoundary{q0 + Vector6d(0.2), Vector6d(), Vector6d(), Vector6d(1.0), 2.0});
    // Corner and end form a right angle with legs of 0.03. The entry velocity of 0.2 along X
    // points from the start to the corner and the exit velocity of 0.2 along Y from the corner to
    // the end, so both agree with the geometry. The end keeps the start's orientation.
    const math::Vector3d corner = p0 + math::Vector3d(0.03, 0, 0);
    const math::Vector3d end = corner + math::Vector3d(0, 0.03, 0);
    blends[3] = trajectory::CartCircularBlendTrajectory(pose, Vector6d(end[0], end[1], end[2], pose[3], pose[4], pose[5]),
                                                        Vector6d(0.2, 0, 0, 0, 0, 0), Vector6d(0, 0.2, 0, 0, 0, 0),
                                                        0.25, 1.0, 1.2, corner, 0.1, 0.0);
    for (trajectory::BlendVariant& blend : blends) {
      trajectory::JointSetpoint sp = blendtest::setpointAt(q0);
      // The setpoint returned by a step is the input of the next one, as in the control cycle.
      // Fifty steps of 0.002 cover 0.1 s, and each blend starts again from q0.
      for (int i = 0; i < 50; ++i) sp = blend.get().step(0.002, sp, tcp, links).setpoint;
      sink = sink + sp.positions.angles[0];
    }
    trajectory::JointSetpoint sp = blendtest::setpointAt(q0);
    combined.init(&path, &first, math::Transform3d(pose).rotation, true, 0.05, sp);
    for (int i = 0; i < 50; ++i) combined.step(0.002, sp, tcp, links);
    sink = sink + sp.positions.angles[5];
  }
  EXPECT_EQ(vktest::allocationCount() - before, 0);
  (void)sink;
}

TEST(NoAllocation, BlendSetpointFromPose) {
  const kinematics::Links links = blendtest::armLinks();
  trajectory::JointSetpoint planned = blendtest::setpointAt(blendtest::kHome);
  planned.speeds = math::Vector6d(0.2, -0.3, 0.4, 0.1, -0.5, 0.6);
  const math::Transform3d start(math::Vector6d(0.5, 0.2, 0.0, 0.0, 0.0, 0.3));
  // The offset is multiplied on the right, so it is expressed in the start frame. startInverse *
  // frame gives it back: 0.01 and -0.02 in translation and 0.05 rad about Z.
  const math::Transform3d frame = start * math::Transform3d(math::Vector6d(0.01, -0.02, 0.0, 0.0, 0.0, 0.05));
  const math::Transform3d startInverse = start.inverse();
  volatile double sink = 0;
  // Only the call below is counted; the frames and the inverse are ready by now.
  const long before = vktest::allocationCount();
  const trajectory::JointSetpoint moved = trajectory::blendSetpointFromPose(
      planned, math::Transform3d(), links, frame, math::Vector6d(0.1, 0, 0, 0, 0, 0.3), startInverse);
  sink = sink + moved.speeds[0];
  EXPECT_EQ(vktest::allocationCount() - before, 0);
  (void)sink;
}

}  // namespace
