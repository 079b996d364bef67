// The axis-group path helpers: one clock over blend and trajectory, the
// shifted trajectory time, the anchor searches, the blend distances, the
// error texts, the skip-blend helper's one-time report, and that a helper
// keeps its own copy of the blend.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <optional>

#include "exceptions/ScriptExceptions.h"
#include "vkcontrol/actin/exceptions/ActinExceptions.h"
#include "vkcontrol/kinematics/Kinematics.h"
#include "vkcontrol/trajectory/AxisGroupTrajectoryHelpers.h"
#include "vkcontrol/trajectory/BlendRadius.h"
#include "vkcontrol/trajectory/TrapTrajectory.h"
#include "vkcontrol/trajectory/tests/BlendTestSupport.h"
#include "vkcontrol/trajectory/tests/OptimisedBlendTestSupport.h"

namespace {

using math::Vector3d;
using math::Vector6d;
using trajectory::BlendVariant;
using trajectory::MoveJWithAxisGroupTrajectoryHelper;
using trajectory::MoveLWithAxisGroupTrajectoryHelper;
using trajectory::SkipBlendAxisGroupTrajectoryHelper;

// The members describe one motion around q0, so the tests can combine them freely: the joint and
// Cartesian blends both end at q0 or its tool pose, where the joint trajectory and the line begin.
// Moving q0 or one of the blend ends alone would break that join. Googletest builds a fresh
// fixture for each test, so nothing a test changes carries over.
class AxisGroupHelpers : public ::testing::Test {
 protected:
  AxisGroupHelpers() : environment(arm) {
    q0 = zztest::kHome;
    q1 = zztest::kHome + Vector6d(0.3, 0.2, -0.2, 0.1, 0.2, 0.1);
    joint.plan(q0, q1, 2.0, 2.0, 1.0);
    // A joint-space blend ending where the joint trajectory starts.
    trajectory::ZoreZazuJointSpaceBlend jb;
    // The blend comes in moving and ends at q0 with zero velocity. Its duration is the 0.4 s that
    // later tests use as the switch time between blend and trajectory.
    jb.init({q0 - Vector6d(0.1, 0.05, 0, 0, 0, 0), Vector6d(0.3, 0.2, 0, 0, 0, 0)}, {q0, Vector6d()}, 0.4, 0.5);
    jointBlend = jb;
    // A line from the tool pose at q0.
    const math::Transform3d from = kinematics::forwardKinematics(math::Q(q0), arm.tcp, arm.links);
    math::Transform3d to = from;
    to.translation = to.translation + Vector3d(0.2, 0.0, 0.0);
    // The profile's 0.2 has to match the 0.2 m by which the end point was shifted above; tests on
    // cruise distance and next path length rely on that length.
    line = trajectory::ProfileBasedCartesianTrajectory(
        trajectory::LinePath(from, to, 0.1, 1e-6), trajectory::TrapProfile(0.2, 0.25, 1.2, 1.2, 0.0, false),
        &blendtest::toolConf());
    trajectory::CartesianBlendState a, b;
    // Multiplying on the right applies the shift along the tool's own axes, so the blend starts 5
    // cm from the line's first pose whatever the tool's orientation.
    a.pose = (from * math::Transform3d(math::Rotation3d::identity(), Vector3d(-0.05, 0, 0))).toPose();
    a.speed = Vector6d(0.2, 0, 0, 0, 0, 0);
    b.pose = from.toPose();
    b.speed = Vector6d(0.2, 0, 0, 0, 0, 0);
    trajectory::ZoreZazuCartesianBlend cb;
    cb.init(a, b, 0.3, 0.5);
    cartesianBlend = cb;
    // The first segment runs from q0 to q1 and the second returns to q0. The helper tests measure
    // only the first one.
    skipBlend = trajectory::SkipBlend(blendtest::setpointAt(q0), blendtest::jointSegment(q0, q1), 1,
                                      blendtest::jointSegment(q1, q0), 2);
  }

  // Must stay declared before environment: members are built in declaration order, and environment
  // is constructed from arm.
  zztest::Arm arm;
  zztest::ArmEnvironment environment;
  Vector6d q0, q1;
  trajectory::TrapTrajectory joint;
  trajectory::ProfileBasedCartesianTrajectory line;
  BlendVariant jointBlend, cartesianBlend, skipBlend;
};

TEST_F(AxisGroupHelpers, MoveJWithoutBlendIsTheTrajectory) {
  const MoveJWithAxisGroupTrajectoryHelper h(environment, joint);
  EXPECT_DOUBLE_EQ(h.getPathDuration(), joint.getDuration());
  // With no blend there is no handover to skip ahead to, so the remaining distance is the whole
  // joint distance.
  EXPECT_DOUBLE_EQ(h.getRemainingPathDistance(), joint.getJointDistance());
  EXPECT_DOUBLE_EQ(h.getPathVelocity(0.3), joint.getVel(0.3).norm());
  EXPECT_EQ(h.jointPositionsAt(0.3), joint.getPos(0.3));
  EXPECT_EQ(h.getBlendPathLength(), 0.0);
  // A MoveJ helper treats a missing blend as an error here, while a MoveL helper answers 0 to the
  // same question.
  EXPECT_THROW(h.getTimeToAnchor(), actin::exception::internal::TrajectoryIntegrationFailedException);
}

TEST_F(AxisGroupHelpers, MoveJWithBlendShiftsTheTrajectoryClock) {
  MoveJWithAxisGroupTrajectoryHelper h(environment, joint, jointBlend, 0.01);
  EXPECT_EQ(h.getBlendIndex(), 4);
  EXPECT_DOUBLE_EQ(h.getBlendDuration(), 0.4);
  // The 0.01 passed in is a distance of the tool from the start of the move, not a time. The
  // helper turns it into a trajectory time with the TCP distance search.
  EXPECT_DOUBLE_EQ(h.getHandoverTime(),
                   trajectory::timeAtTcpDistanceFromStart(joint, 0.01, arm.tcp, arm.links));

  // A blend of 0.4 s handing over at 0.3 s of the trajectory.
  h.handoverTime = 0.3;
  // The total is the blend plus what is left of the trajectory after the handover: 0.4 + duration
  // - 0.3, so 0.1 s more than the trajectory alone.
  EXPECT_DOUBLE_EQ(h.getPathDuration(), joint.getDuration() + 0.1);
  // Trajectory time is helper time minus blend duration plus handover time: 0.4 - 0.4 + 0.3 = 0.3.
  // Velocity and acceleration both follow this rule.
  EXPECT_DOUBLE_EQ(h.getPathVelocity(0.4), joint.getVel(0.3).norm());
  EXPECT_DOUBLE_EQ(h.getPathAcceleration(0.4), joint.getAcc(0.3).norm());
  // The remaining distance is measured from the handover position to the end position; the blend's
  // own length is not part of it.
  EXPECT_DOUBLE_EQ(h.getRemainingPathDistance(), math::distance(joint.getPos(0.3), joint.getPos(joint.getDuration())));

  // A blend of 0.3 s with an anchor time of 0.1 s: helper time 0.5 is 0.3 of
  // the trajectory.
  h.blendDuration = 0.3;
  h.handoverTime = 0.1;
  // Compared with a tolerance because 0.5 - 0.3 + 0.1 need not round to exactly 0.3.
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(h.jointPositionsAt(0.5)[i], joint.getPos(0.3)[i], 1e-12);
  // At the blend's duration the trajectory holds; the blend is still
  // evaluated there on request, not after.
  EXPECT_EQ(h.jointPositionsAt(0.3), joint.getPos(0.1));
  EXPECT_NO_THROW(h.blendJointPositionsAt(0.3));
  // Before the blend's duration the general query and the blend query must give the same joints;
  // from 0.3 on, the general one reads the trajectory.
  EXPECT_EQ(h.jointPositionsAt(0.2), h.blendJointPositionsAt(0.2));

  // While the blend runs longer than the handover time the trajectory is
  // read at 0 and accelerates with 0.
  h.blendDuration = 0.4;
  h.handoverTime = 0.1;
  // Here the shifted time would be 0.1 - 0.4 + 0.1 = -0.2, before the trajectory begins. It is
  // held at 0, so the velocity is the trajectory's starting velocity and not that of the blend.
  EXPECT_DOUBLE_EQ(h.getPathVelocity(0.1), joint.getVel(0.0).norm());
  EXPECT_EQ(h.getPathAcceleration(0.1), 0.0);
}

TEST_F(AxisGroupHelpers, TimeToAnchorOfAJointSpaceBlend) {
  const MoveJWithAxisGroupTrajectoryHelper h(environment, joint, jointBlend, 0.01);
  const trajectory::IJointSpaceBlend& b = jointBlend.getAs<trajectory::ZoreZazuJointSpaceBlend>();
  const double t = h.getTimeToAnchor();
  EXPECT_GT(t, 0.0);
  EXPECT_LT(t, 0.4);
  // The anchor is the moment when the joints are half the blend's path length away from its start.
  // The tolerance applies to that distance, not to the time, so a search that stops close to the
  // midpoint passes.
  EXPECT_NEAR(math::distance(b.getJointState(t).q.toVector(), b.getJointState(0).q.toVector()),
              b.getPathLength() / 2.0, 5e-5);

  // A blend that does not move: half length 0.
  trajectory::ZoreZazuJointSpaceBlend still;
  still.init({q0, Vector6d()}, {q0, Vector6d()}, 0.4, 0.5);
  EXPECT_EQ(trajectory::jointSpaceBlendTimeToAnchor(still), 0.0);
  // A MoveL helper without a blend.
  EXPECT_EQ(MoveLWithAxisGroupTrajectoryHelper(environment, line).getTimeToAnchor(), 0.0);
}

TEST_F(AxisGroupHelpers, MoveLPosesOverBlendAndLine) {
  const MoveLWithAxisGroupTrajectoryHelper h(environment, line, cartesianBlend, 0.05);
  // On a line the handover comes from path length through the line's own profile, with no search
  // over tool positions as for MoveJ.
  EXPECT_DOUBLE_EQ(h.getHandoverTime(), line.getTimeFromPathLength(0.05));
  EXPECT_DOUBLE_EQ(h.getBlendDuration(), 0.3);
  EXPECT_DOUBLE_EQ(h.getDuration(), line.getDuration() + 0.3 - h.getHandoverTime());
  // Exactly at the blend's duration the line is used.
  EXPECT_EQ(h.getPose(0.3), line.getPose(h.getHandoverTime()));
  EXPECT_EQ(h.getPose(0.1), cartesianBlend.getAs<trajectory::ZoreZazuCartesianBlend>().sample(0.1).toPose());
  EXPECT_DOUBLE_EQ(h.getPathVelocity(0.5), line.getVelocityProfile().getVel(0.5 - 0.3 + h.getHandoverTime()));
  EXPECT_DOUBLE_EQ(h.getBlendDistance(), cartesianBlend.getAs<trajectory::ZoreZazuCartesianBlend>().getPathLength());
  // Cruising starts at the handover, so the 0.05 m already covered by the blend radius is taken
  // off the 0.2 m line.
  EXPECT_NEAR(h.getCruiseDistance(), 0.2 - 0.05, 1e-4);
  // A Cartesian blend can convert path length to time itself, so the anchor is the time at half
  // its length.
  EXPECT_DOUBLE_EQ(h.getTimeToAnchor(), cartesianBlend.getAs<trajectory::ZoreZazuCartesianBlend>()
                                            .getTimeFromPathLength(h.getBlendDistance() / 2.0));
  EXPECT_FALSE(h.isJointSpaceBlend());

  // A joint-space blend's pose is its tool pose.
  const MoveLWithAxisGroupTrajectoryHelper j(environment, line, jointBlend, 0.05);
  EXPECT_TRUE(j.isJointSpaceBlend());
  // This blend lasts 0.4 s, so 0.2 falls inside it. The expected pose needs the same tcp and links
  // as the helper's environment, or the two would differ.
  const Vector6d expected = kinematics::forwardKinematicsPose(
      jointBlend.getAs<trajectory::ZoreZazuJointSpaceBlend>().sample(0.2).q, arm.tcp, arm.links);
  EXPECT_EQ(j.getPose(0.2), expected);
}

TEST_F(AxisGroupHelpers, ASkipBlendDistanceIsTwiceItsRadius) {
  const MoveLWithAxisGroupTrajectoryHelper h(environment, line, skipBlend, 0.05);
  EXPECT_EQ(h.handoverLength, 0.05);
  // The distance comes from the radius given to the helper, 2 * 0.05 = 0.1, and not from the
  // segments of the skip blend. The MoveJ helper below reports 0 for the same blend.
  EXPECT_DOUBLE_EQ(h.getBlendDistance(), 0.1);
  EXPECT_EQ(h.getTimeToAnchor(), 0.0);
  const MoveJWithAxisGroupTrajectoryHelper j(environment, joint, skipBlend, 0.05);
  EXPECT_EQ(j.getBlendPathLength(), 0.0);
}

TEST_F(AxisGroupHelpers, ErrorTexts) {
  const MoveLWithAxisGroupTrajectoryHelper none(environment, line);
  const MoveLWithAxisGroupTrajectoryHelper skip(environment, line, skipBlend, 0.05);
  const MoveLWithAxisGroupTrajectoryHelper cart(environment, line, cartesianBlend, 0.05);
  const MoveJWithAxisGroupTrajectoryHelper jNone(environment, joint);
  const MoveJWithAxisGroupTrajectoryHelper jBlend(environment, joint, jointBlend, 0.01);
  // A MoveJ helper accepts a Cartesian blend when it is built; the error appears only when the
  // time to the anchor is asked for.
  const MoveJWithAxisGroupTrajectoryHelper jCart(environment, joint, cartesianBlend, 0.01);
  using Sanity = actin::exception::internal::TrajectoryBlendSanityFailureException;
  using Integration = actin::exception::internal::TrajectoryIntegrationFailedException;
  struct Case {
    const char* expected;
    // The lambdas capture the helpers above by reference, so they may only run while those locals
    // exist, as in the loop below.
    std::function<void()> call;
    int kind;  // 0 blend sanity, 1 integration, 2 unknown runtime error
  };
  // The times 0.31 and 0.41 lie just past blend durations of 0.3 and 0.4. The exact duration would
  // not do for the MoveJ row, since that query is still answered there.
  const Case cases[] = {
      {"Trajectory blend sanity failure: MoveLWithAxisGroupTrajectoryHelper does not contain a blend",
       [&] { none.getBlendPose(0.0); }, 0},
      {"Trajectory blend sanity failure: MoveLWithAxisGroupTrajectoryHelper blend has already ended",
       [&] { cart.getBlendPose(0.31); }, 0},
      {"Unknown error: Unsupported blend type in MoveLWithAxisGroupTrajectoryHelper", [&] { skip.getBlendPose(0.0); },
       2},
      {"Trajectory blend sanity failure: MoveJWithAxisGroupTrajectoryHelper does not contain a blend",
       [&] { jNone.blendJointPositionsAt(0.0); }, 0},
      {"Trajectory blend sanity failure: MoveJWithAxisGroupTrajectoryHelper blend has already ended",
       [&] { jBlend.blendJointPositionsAt(0.41); }, 0},
      {"Trajectory integration failed: Unimplemented case. This is rather unexpected.",
       [&] { jCart.getTimeToAnchor(); }, 1},
  };
  for (const Case& c : cases) {
    try {
      c.call();
      // Reached only if the call returns normally. The failure is not fatal, so the remaining rows
      // still run.
      ADD_FAILURE() << "no error for " << c.expected;
    } catch (const Sanity& e) {
      // The catch clause shows which type was thrown and kind says which was expected, so a right
      // text in the wrong exception type still fails.
      EXPECT_EQ(c.kind, 0);
      EXPECT_EQ(e.number(), 1047);
      EXPECT_EQ(e.detail(), c.expected);
    } catch (const Integration& e) {
      EXPECT_EQ(c.kind, 1);
      EXPECT_EQ(e.number(), 1046);
      EXPECT_EQ(e.detail(), c.expected);
    } catch (const runtime_exception::unknownRuntimeErrorException& e) {
      EXPECT_EQ(c.kind, 2);
      EXPECT_STREQ(e.what(), c.expected);
    }
  }
  // Empty and valueless containers refuse construction with their own errors.
  EXPECT_THROW(MoveLWithAxisGroupTrajectoryHelper(environment, line, BlendVariant(), 0.05),
               container::InvalidVariantContainerContents);
  // Unlike the unsupported but present blend in jCart, an empty container is already rejected by
  // the constructor.
  EXPECT_THROW(MoveJWithAxisGroupTrajectoryHelper(environment, joint, BlendVariant(), 0.05),
               container::InvalidVariantContainerContents);
}

TEST_F(AxisGroupHelpers, SkipBlendHelperReportsLeavingOnce) {
  const trajectory::SkipBlend& skip = skipBlend.getAs<trajectory::SkipBlend>();
  // Not const, because leaveBlend changes what the later queries read.
  SkipBlendAxisGroupTrajectoryHelper h(skip, joint);
  const double D = skip.firstSegmentDuration();
  EXPECT_DOUBLE_EQ(h.getPathDuration(), D);
  EXPECT_DOUBLE_EQ(h.getNextPathLength(), skip.segmentLengths()[0]);
  // Until the blend is left, distances are straight joint distances between two points of the skip
  // blend.
  EXPECT_DOUBLE_EQ(h.getPathDist(0.1, 0.3),
                   math::distance(skip.pointAt(0.1).getJoints(), skip.pointAt(0.3).getJoints()));
  EXPECT_DOUBLE_EQ(h.getPathVelocity(0.2), skip.getPathVelocity(0.2));
  // The first call switches the helper to the following trajectory and returns true; a repeat
  // returns false. The expectations below hold only after this switch.
  EXPECT_TRUE(h.leaveBlend());
  EXPECT_FALSE(h.leaveBlend());
  EXPECT_DOUBLE_EQ(h.getPathDuration(), joint.getDuration() + D);
  EXPECT_DOUBLE_EQ(h.getNextPathLength(), joint.getJointDistance());
  // After the switch the clock keeps running from the start of the blend, so D is subtracted
  // before the trajectory is read: D + 0.1 becomes 0.1.
  EXPECT_DOUBLE_EQ(h.getPathDist(D + 0.1, D + 0.3), math::distance(joint.getPos(0.1), joint.getPos(0.3)));
  EXPECT_DOUBLE_EQ(h.getPathVelocity(D + 0.2), joint.getVel(0.2).norm());

  SkipBlendAxisGroupTrajectoryHelper l(skip, line);
  // Called only for the switch; the next path is then the line, measured in metres and not in
  // joint distance.
  l.leaveBlend();
  EXPECT_DOUBLE_EQ(l.getNextPathLength(), 0.2);
  EXPECT_NEAR(l.getPathDist(D + 0.1, D + 0.5),
              line.getVelocityProfile().getPos(0.5) - line.getVelocityProfile().getPos(0.1), 1e-12);
}

// Run under AddressSanitizer this shows that the helpers hold their own copy
// of the blend: the source container is gone when they are queried.
TEST_F(AxisGroupHelpers, HelpersOutliveTheirSourceContainer) {
  // Declared outside the block and filled inside it, so the helpers live on after the sources are
  // destroyed.
  std::optional<MoveJWithAxisGroupTrajectoryHelper> j;
  std::optional<MoveLWithAxisGroupTrajectoryHelper> l, lj;
  std::optional<SkipBlendAxisGroupTrajectoryHelper> s;
  {
    // Copies on the heap are really freed at the end of the block, so a helper that kept a
    // reference would read released memory. The trajectories come from the fixture and stay alive;
    // only ownership of the blend is tested.
    auto source = std::make_unique<BlendVariant>(jointBlend);
    auto cartesian = std::make_unique<BlendVariant>(cartesianBlend);
    auto skip = std::make_unique<BlendVariant>(skipBlend);
    j.emplace(environment, joint, *source, 0.01);
    lj.emplace(environment, line, *source, 0.05);
    l.emplace(environment, line, *cartesian, 0.05);
    s.emplace(skip->getAs<trajectory::SkipBlend>(), joint);
  }
  const trajectory::ZoreZazuJointSpaceBlend& jb = jointBlend.getAs<trajectory::ZoreZazuJointSpaceBlend>();
  // The expected values come from the fixture's own blend, which had the same contents as the
  // destroyed source.
  EXPECT_EQ(j->blendJointPositionsAt(0.2), jb.sample(0.2).q.toVector());
  EXPECT_GT(j->getTimeToAnchor(), 0.0);
  EXPECT_EQ(l->getPose(0.1), cartesianBlend.getAs<trajectory::ZoreZazuCartesianBlend>().sample(0.1).toPose());
  EXPECT_GT(lj->getTimeToAnchor(), 0.0);
  // leaveBlend has not been called, so this reads the stored skip blend and not the joint
  // trajectory.
  EXPECT_GT(s->getPathDist(0.0, 0.2), 0.0);
}

}  // namespace
