// Combined and hybrid blend trajectories.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "math/Quaternion.h"
#include "vkcontrol/kinematics/Kinematics.h"
#include "vkcontrol/trajectory/CombinedTrajectory.h"
#include "vkcontrol/trajectory/tests/BlendTestSupport.h"

namespace {

using blendtest::armLinks;
using blendtest::kHome;
using blendtest::setpointAt;
using math::Rotation3d;
using math::Transform3d;
using math::Vector3d;
using math::Vector6d;
using trajectory::BaseCombinedTrajectory;
using trajectory::CombinedTrajectory;
using trajectory::HybridBlendTrajectory;
using trajectory::JointSetpoint;

// A NaN slips through comparisons unnoticed, so the tests that must show a finite setpoint ask
// isfinite() of each element, which rejects infinities too.
bool allFinite(const Vector6d& v) {
  for (double x : v)
    if (!std::isfinite(x)) return false;
  return true;
}

// A path motion along offset over duration and two rotation motions about
// the tool's z axis, each at constant rate.
struct Motions {
  // Declaration order matters here: tool's initialiser runs forward kinematics with links, so
  // links has to be built first. The members from path on are handed pointers to line, the turns
  // and the profiles of this same object, and the tests keep their Motions as a named local
  // declared before the trajectories, so that it outlives them.
  kinematics::Links links = armLinks();
  Transform3d tool = kinematics::forwardKinematics(kHome, Transform3d(), links);
  trajectory::LinePositionPath line;
  trajectory::RectProfile pathProfile;
  trajectory::RotationInterpolation firstTurn, secondTurn;
  trajectory::RectProfile firstProfile, secondProfile;
  trajectory::PathMotionRecord path;
  trajectory::RotationMotionRecord first, second;

  // Both turns start from the tool's home orientation, the second one too; it does not start where
  // the first ends. As they share the z axis, their angles can simply be added. A zero offset or a
  // zero angle gives a motion that lasts its time without moving.
  Motions(const Vector3d& offset, double duration, double angle1, double D1, double angle2, double D2)
      : pathProfile(offset.norm(), 0.0, duration, true),
        firstProfile(angle1, 0.0, D1, true),
        secondProfile(angle2, 0.0, D2, true) {
    line.init(tool.translation, tool.translation + offset);
    path.init(&line, &pathProfile);
    firstTurn.initFromAxisAngle(tool.rotation, Vector3d(0, 0, 1), angle1);
    secondTurn.initFromAxisAngle(tool.rotation, Vector3d(0, 0, 1), angle2);
    first.init(&firstTurn, &firstProfile);
    second.init(&secondTurn, &secondProfile);
  }
};

// The rows give the combined weight as t / D1 kept within 0 and 1: 0.25 / 0.5 = 0.5, and 0 before
// the start. With D1 = 0 it stays 0, even at t = 5. The hybrid factor rises later: with D1 = 1 it
// is 0.5 at t = 1, where the combined weight is already 1.
TEST(CombinedTrajectories, BlendFactors) {
  struct Row {
    double D1, duration, D2, t, combined, hybrid;
  };
  const Row rows[] = {
      {0.5, 2.0, 1.0, -1.0, 0.0, 0.0}, {0.5, 2.0, 1.0, 0.25, 0.5, 0.25}, {0.5, 2.0, 1.0, 2.0, 1.0, 1.0},
      {1.0, 2.0, 1.0, 2.0, 1.0, 1.0},  {1.0, 2.0, 1.0, 1.0, 1.0, 0.5},   {0.0, 2.0, 1.0, 0.0, 0.0, 0.0},
      {0.0, 2.0, 1.0, 5.0, 0.0, 1.0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << "D1 " << r.D1 << " t " << r.t);
    Motions m(Vector3d(0.05, 0, 0), r.duration, 0.0, r.D1, 0.0, r.D2);
    BaseCombinedTrajectory base;
    HybridBlendTrajectory hybrid;
    CombinedTrajectory combined;
    base.init(&m.path, &m.first, &m.second, setpointAt(kHome));
    hybrid.init(&m.path, &m.first, &m.second, setpointAt(kHome));
    // The weight checked below depends on the times alone, so an arbitrary target orientation will
    // do here.
    combined.init(&m.path, &m.first, Rotation3d::identity(), false, 0.1, setpointAt(kHome));
    EXPECT_EQ(base.getBlendFactor(r.t), 0.0);
    EXPECT_TRUE(base.isBlending(r.t));
    EXPECT_DOUBLE_EQ(combined.getBlendWeight(r.t), r.combined);
    EXPECT_DOUBLE_EQ(hybrid.getBlendFactor(r.t), r.hybrid);
    // The combined trajectory stops blending once its weight is full, so the D1 = 0 rows still
    // blend at t = 5. The base trajectory above differs: its factor stays 0 and it reports
    // blending at each time tried.
    EXPECT_EQ(combined.isBlending(r.t), r.combined < 1.0);
  }
}

TEST(CombinedTrajectories, StationaryMotionKeepsTheJointsStill) {
  Motions m(Vector3d(), 1.0, 0.0, 0.5, 0.0, 0.5);
  BaseCombinedTrajectory base;
  HybridBlendTrajectory hybrid;
  // The cast gives both list entries the same pointer type, which the braced list needs. The calls
  // through the base pointer put both classes through the same checks.
  for (BaseCombinedTrajectory* traj : {&base, static_cast<BaseCombinedTrajectory*>(&hybrid)}) {
    JointSetpoint sp = setpointAt(kHome);
    sp.speeds = Vector6d(0.1);  // the first acceleration differences this away
    traj->init(&m.path, &m.first, &m.second, sp);
    EXPECT_EQ(traj->step(0.002, sp, Transform3d(), m.links), 0.002);
    // The path and both turns have zero rate, so the new speed is 0 and the acceleration is (0 -
    // 0.1) / 0.002 = -50 rad/s^2. From the next step on, the difference is 0 - 0, which is why the
    // accelerations are zero after the loop.
    EXPECT_TRUE(sp.accelerations.isClose(Vector6d(-0.1 / 0.002), 1e-9));
    for (int i = 0; i < 50; ++i) traj->step(0.002, sp, Transform3d(), m.links);
    EXPECT_TRUE(sp.positions.isClose(math::Q(kHome), 1e-15));
    EXPECT_TRUE(sp.speeds.isZero());
    EXPECT_TRUE(sp.accelerations.isZero());
  }
}

TEST(CombinedTrajectories, IdentityFrameTrackedStepEqualsThePlainStep) {
  Motions m(Vector3d(0.03, -0.02, 0.01), 0.5, 0.2, 0.2, 0.3, 0.4);
  // A failing ASSERT leaves just this lambda, so the runs for the other trajectory types still
  // take place. 300 steps of 2 ms make 0.6 s, which takes the pair past the end of the first turn
  // at 0.2 s and past the path's end at 0.5 s. The comparison is exact, so the tracked step may
  // not add even a rounding error for an identity frame at rest.
  auto run = [&](BaseCombinedTrajectory& a, BaseCombinedTrajectory& b) {
    JointSetpoint sa = setpointAt(kHome), sb = setpointAt(kHome);
    for (int i = 0; i < 300; ++i) {
      a.step(0.002, sa, Transform3d(), m.links);
      b.stepTracked(0.002, sb, Transform3d(), m.links, Transform3d(), Vector6d());
      ASSERT_EQ(sa.positions, sb.positions);
      ASSERT_EQ(sa.speeds, sb.speeds);
      ASSERT_EQ(sa.index, sb.index);
    }
  };
  BaseCombinedTrajectory b1, b2;
  b1.init(&m.path, &m.first, &m.second, setpointAt(kHome));
  b2.init(&m.path, &m.first, &m.second, setpointAt(kHome));
  run(b1, b2);
  HybridBlendTrajectory h1, h2;
  h1.init(&m.path, &m.first, &m.second, setpointAt(kHome));
  h2.init(&m.path, &m.first, &m.second, setpointAt(kHome));
  run(h1, h2);
  // The target is turned about y while the first turn runs about z, so the blend has to mix
  // rotations about two different axes.
  const Rotation3d target = m.tool.rotation * math::rotationVectorToMatrix(Vector3d(0, 0.2, 0));
  CombinedTrajectory c1, c2;
  c1.init(&m.path, &m.first, target, true, 0.05, setpointAt(kHome));
  c2.init(&m.path, &m.first, target, true, 0.05, setpointAt(kHome));
  run(c1, c2);
}

TEST(CombinedTrajectories, BaseSwitchesRotationAndPhaseAtTheEndOfTheFirst) {
  Motions m(Vector3d(0.02, 0, 0), 2.0, 0.1, 1.0, 0.3, 1.0);
  BaseCombinedTrajectory base;
  base.init(&m.path, &m.first, &m.second, setpointAt(kHome));
  const Vector3d w1 = m.first.angularVelocity(0.5), w2 = m.second.angularVelocity(1.5);
  auto angular = [](const Vector6d& v) { return Vector3d(v[3], v[4], v[5]); };
  // The instant of the switch belongs to the second turn: at 0.999 the angular part is still the
  // first turn's rate, at exactly 1.0 it is the second's.
  EXPECT_EQ(angular(base.getTcpVelocity(0.999)), w1);
  EXPECT_EQ(angular(base.getCartesianVelocity(1.0)), w2);
  JointSetpoint sp = setpointAt(kHome);
  // 0.25 is exact in binary, so the summed time hits 1.0 without rounding and the comparison with
  // 1.0 is sharp. A step takes its index from the time it starts at: the step from 0.75 to 1.0
  // still gets 0, the one from 1.0 gets 1.
  for (int i = 0; i < 8; ++i) {
    const double t0 = base.getTime();
    base.step(0.25, sp, Transform3d(), m.links);
    EXPECT_EQ(sp.index, t0 < 1.0 ? 0 : 1) << "step from " << t0;
  }
  // With control-cycle steps the tool follows the path and both turns.
  BaseCombinedTrajectory fine;
  sp = setpointAt(kHome);
  fine.init(&m.path, &m.first, &m.second, sp);
  for (int i = 0; i < 1000; ++i) fine.step(0.002, sp, Transform3d(), m.links);
  const Transform3d at = kinematics::forwardKinematics(sp.positions, Transform3d(), m.links);
  EXPECT_TRUE(at.translation.isClose(m.tool.translation + Vector3d(0.02, 0, 0), 1e-4));
  // The expected turn is 0.1 + 0.3 = 0.4 rad about the tool's z axis, the sum of both motions.
  const Rotation3d want = m.tool.rotation * math::rotationVectorToMatrix(Vector3d(0, 0, 0.4));
  // The step ending at the switch averages both rates: half a step's worth
  // of the rate change, 2e-4 rad.
  EXPECT_TRUE(at.rotation.isClose(want, 3e-4)) << at.rotation << want;
}

TEST(CombinedTrajectories, CombinedReachesTheTargetOrientationAtTheEnd) {
  Motions m(Vector3d(0.02, 0.01, 0), 1.0, 0.0, 0.2, 0.0, 0.0);
  const Rotation3d target = m.tool.rotation * math::rotationVectorToMatrix(Vector3d(0.1, 0.0, 0.25));
  for (bool half : {false, true}) {
    SCOPED_TRACE(half ? "half profile" : "rect profile");
    CombinedTrajectory c;
    JointSetpoint sp = setpointAt(kHome);
    // The combined trajectory takes the path and the first turn, and plans the rest of the
    // rotation to the target itself. The loop below stops 1e-9 short of the end, so that rounding
    // in 500 additions of 0.002 cannot cause one step too many.
    c.init(&m.path, &m.first, target, half, 0.1, sp);
    while (c.getTime() < 1.0 - 1e-9) c.step(0.002, sp, Transform3d(), m.links);
    const Transform3d at = kinematics::forwardKinematics(sp.positions, Transform3d(), m.links);
    EXPECT_TRUE(at.rotation.isClose(target, 2e-3));
  }
}

// A turn still running when the blend ends, and a blend that ends inside a
// step: the turn the blend's last step makes after its re-plan is not made
// again, and the tool ends on the target orientation but for rounding (the
// joints are pulled back onto the aimed orientation every step), with each
// profile the re-plan may choose.
TEST(CombinedTrajectories, CombinedEndsOnTheTargetOrientationWhenTheBlendEndsInsideAStep) {
  // 100 steps of 2 ms reach 0.2 s, so the blend's end at 0.2011 falls 1.1 ms into the next step.
  // The first turn still runs then, at 0.05 / 0.2011, about 0.25 rad/s, so a turn made twice in
  // that step would show in the final orientation.
  Motions m(Vector3d(0.02, 0.01, 0), 1.0, 0.05, 0.2011, 0.0, 0.0);
  const Rotation3d target = m.tool.rotation * math::rotationVectorToMatrix(Vector3d(0.1, 0.0, 0.25));
  enum Kind { RECT, HALF, WITH_THE_PATH };
  for (Kind kind : {RECT, HALF, WITH_THE_PATH}) {
    SCOPED_TRACE(kind == RECT ? "rect profile" : kind == HALF ? "half profile" : "with the path's speed");
    CombinedTrajectory c;
    JointSetpoint sp = setpointAt(kHome);
    c.init(&m.path, &m.first, target, kind == HALF, 0.1, sp);
    // This comes after init() and before the first step. The path's profile then sets the pace of
    // the rotation in place of the rect or half profile.
    if (kind == WITH_THE_PATH) c.followPathSpeed(&m.pathProfile);
    while (c.getTime() < 1.0 - 1e-9) c.step(0.002, sp, Transform3d(), m.links);
    const Transform3d at = kinematics::forwardKinematics(sp.positions, Transform3d(), m.links);
    // The norm of this rotation vector is the angle left between the tool and the target, in
    // radians.
    EXPECT_LE(math::rotationMatrixToRotationVector(at.rotation.transpose() * target).norm(), 1e-9);
    EXPECT_LE((at.translation - (m.tool.translation + Vector3d(0.02, 0.01, 0))).norm(), 1e-9);
  }
}

// While it still blends at or after its end the re-plan has no time left: it
// holds the present orientation, with finite setpoints and no exception.
TEST(CombinedTrajectories, NoTimeLeftHoldsTheOrientation) {
  Motions m(Vector3d(), 0.1, 0.0, 0.0, 0.0, 0.0);  // D1 = 0: blends for ever
  const Rotation3d target = m.tool.rotation * math::rotationVectorToMatrix(Vector3d(0.0, 0.0, 1.0));
  for (bool half : {false, true}) {
    CombinedTrajectory c;
    JointSetpoint sp = setpointAt(kHome);
    c.init(&m.path, &m.first, target, half, 0.1, sp);
    // 100 steps of 2 ms run to 0.2 s, twice the motion's duration, so about half of them re-plan
    // with no time left.
    for (int i = 0; i < 100; ++i) ASSERT_NO_THROW(c.step(0.002, sp, Transform3d(), m.links));
    EXPECT_TRUE(c.isBlending());
    EXPECT_TRUE(allFinite(sp.positions.toVector()));
    EXPECT_TRUE(allFinite(sp.speeds));
    // The target is 1 rad away, yet the planned rotation must stand still: a rate that covered
    // this angle in no time would be infinite.
    EXPECT_TRUE(c.getSecondRotation().angularVelocity(0.0).isZero());
    EXPECT_TRUE(sp.positions.isClose(math::Q(kHome), 1e-12));
  }
}

TEST(CombinedTrajectories, ZeroTimeStepChangesNothing) {
  Motions m(Vector3d(0.02, 0, 0), 1.0, 0.1, 0.5, 0.1, 0.5);
  CombinedTrajectory c;
  JointSetpoint sp = setpointAt(kHome);
  c.init(&m.path, &m.first, m.tool.rotation, false, 0.1, sp);
  // A copy is needed because step() writes into sp. A speed or acceleration formed by dividing by
  // the zero time step would turn up as NaN or infinity in the comparisons below.
  const JointSetpoint before = sp;
  EXPECT_EQ(c.step(0.0, sp, Transform3d(), m.links), 0.0);
  EXPECT_EQ(sp.positions, before.positions);
  EXPECT_EQ(sp.accelerations, before.accelerations);
  EXPECT_EQ(c.getTime(), 0.0);
  EXPECT_NEAR(c.getLength(), 0.02, 1e-15);
  EXPECT_DOUBLE_EQ(c.getDuration(), 1.0);
}

}  // namespace
