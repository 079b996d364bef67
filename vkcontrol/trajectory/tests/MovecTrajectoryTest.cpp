// Circular move trajectories: planning from rest and from a moving start,
// stepped on the test arm through the combined trajectory they build.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>

#include "exceptions/ScriptExceptions.h"
#include "math/Quaternion.h"
#include "math/VectorFunctions.h"
#include "vkcontrol/trajectory/MovecTrajectory.h"
#include "vkcontrol/trajectory/RotationInterpolation.h"
#include "vkcontrol/trajectory/tests/MovecTestSupport.h"

namespace {

using math::Rotation3d;
using math::Transform3d;
using math::Vector3d;
using math::Vector6d;
using movectest::Arm;
using movectest::Move;
using movectest::Sample;
using trajectory::MovecTrajectory;
using trajectory::MovecTrajectoryFixed;
using trajectory::MovecTrajectoryUnconstrained;

// The integration is open loop: the combined trajectory turns the planned
// tool speed into joint speeds through the Jacobian and integrates them with
// a second-order (Heun) step of 2 ms, so the arm drifts from the planned
// path by an error that grows with the square of the step. Over these moves
// (0.8 s, radius 6 cm, 0.25 m/s) the drift measured on the test arm is
// below 1e-6 m and 2e-5 rad; the tolerances leave a margin of ten to twenty
// over that while any planning fault (a wrong circle, a missed via point, a
// wrong end orientation) is millimetres or degrees off.
constexpr double kPositionTolerance = 2e-5;
constexpr double kRotationTolerance = 2e-4;

double angleOf(const Rotation3d& a, const Rotation3d& b) { return math::rotationDistance(a, b, 1.0); }

// The arc-following orientation at p: the start orientation turned about the
// circle's normal by the arc angle travelled from the start to p.
Rotation3d arcFollowing(const MovecTrajectory& m, const Move& move, const Vector3d& p) {
  const double phi = trajectory::arcAngleAbout(move.startPose.translation, p, m.getCircleFrame());
  const Vector3d n = move.startPose.rotation.transpose() * m.getCircleFrame().rotation.getZAxis();
  return move.startPose.rotation * trajectory::axisAngleMatrix(n, phi);
}

std::unique_ptr<MovecTrajectory> make(bool fixed) {
  if (fixed) return std::make_unique<MovecTrajectoryFixed>();
  return std::make_unique<MovecTrajectoryUnconstrained>();
}

TEST(MovecTrajectory, FromRestPassesTheViaPointAndEndsAtTheEndPose) {
  const Arm arm;
  const Move move = arm.fromRest();
  for (bool fixed : {true, false}) {
    SCOPED_TRACE(fixed ? "fixed" : "unconstrained");
    auto m = make(fixed);
    move.planOn(*m);
    ASSERT_NE(m->getCombinedTrajectory(), nullptr);
    EXPECT_FALSE(m->viaCollinear());
    EXPECT_TRUE(m->isStartFromRest());
    EXPECT_EQ(m->getActivePath(), &m->firstArc());
    EXPECT_NEAR(m->getFirstArcLength(), m->getArcRadius() * m->getArcAngle(), 1e-15);
    EXPECT_EQ(m->getCombinedTrajectory()->getPathLength(), m->getFirstArcLength());
    EXPECT_EQ(m->getFirstCompositeLength(), 0.0);
    EXPECT_EQ(m->getStraightLength(), 0.0);
    // No deceleration: the move reaches the end of its path at v.
    EXPECT_EQ(m->getPositionProfile().getVel(m->getPositionMotion().profileDuration()), move.v);

    const std::vector<Sample> s = movectest::run(*m, arm, move.start);
    ASSERT_FALSE(s.empty());
    for (const Sample& x : s) ASSERT_TRUE(movectest::allFinite(x.setpoint.positions.toVector()));
    EXPECT_LT(movectest::distanceToPolyline(s, move.current.translation, move.via), kPositionTolerance);
    const Vector6d end = m->getEndPose();
    const Vector3d endPosition(end[0], end[1], end[2]);
    EXPECT_LT((s.back().pose.translation - endPosition).norm(), kPositionTolerance);
    EXPECT_LT((endPosition - move.endPose.translation).norm(), 1e-15);
    // Every commanded position lies on the planned circle.
    double offCircle = 0.0;
    for (const Sample& x : s) {
      const Vector3d local = m->getCircleFrame().inverse() * x.pose.translation;
      offCircle = std::max(offCircle, std::fabs(std::hypot(local[0], local[1]) - m->getArcRadius()) + std::fabs(local[2]));
    }
    EXPECT_LT(offCircle, kPositionTolerance);

    if (!fixed) {
      // Unconstrained: the end pose's orientation.
      EXPECT_LT(angleOf(s.back().pose.rotation, move.endPose.rotation), kRotationTolerance);
      EXPECT_LT(angleOf(math::rotationVectorToMatrix(Vector3d(end[3], end[4], end[5])), move.endPose.rotation), 1e-12);
    } else {
      // Fixed: the orientation stays fixed relative to the arc all the way.
      double worst = 0.0;
      for (const Sample& x : s) worst = std::max(worst, angleOf(x.pose.rotation, arcFollowing(*m, move, x.pose.translation)));
      EXPECT_LT(worst, kRotationTolerance);
      const Rotation3d planned = math::rotationVectorToMatrix(Vector3d(end[3], end[4], end[5]));
      EXPECT_LT(angleOf(s.back().pose.rotation, planned), kRotationTolerance);
      EXPECT_GT(angleOf(planned, move.startPose.rotation), 0.5);
    }
  }
}

TEST(MovecTrajectory, FromRestWithoutRotationSplitsTheTimes) {
  const Arm arm;
  const Move move = arm.fromRest();
  MovecTrajectoryFixed fixed;
  MovecTrajectoryUnconstrained unconstrained;
  move.planOn(fixed);
  move.planOn(unconstrained);
  for (const MovecTrajectory* m : {static_cast<const MovecTrajectory*>(&fixed),
                                   static_cast<const MovecTrajectory*>(&unconstrained)}) {
    const double D = m->getPositionMotion().profileDuration();
    EXPECT_GT(D, 0.5);
    EXPECT_DOUBLE_EQ(m->getBlendInTime(), D / 2);
    EXPECT_DOUBLE_EQ(m->getHalfDuration(), D / 2);
    EXPECT_DOUBLE_EQ(m->defaultOrientationWindow(), D / 2);
  }
  // Unconstrained: a zero first rotation over a quarter, the main rotation
  // over the other three quarters.
  const double D = unconstrained.getPositionMotion().profileDuration();
  EXPECT_EQ(unconstrained.getBlendInRotation().getAngle(), 0.0);
  EXPECT_DOUBLE_EQ(unconstrained.getBlendInOrientationMotion().duration(), D / 4);
  EXPECT_DOUBLE_EQ(unconstrained.getMainRotationProfile().getDuration(), 3 * D / 4);
  // Fixed: the rotation follows the arc during the ramp, with the arc's
  // angular profile, and is stepped by the plain combined trajectory.
  EXPECT_TRUE(fixed.isRestWithoutRotation());
  EXPECT_DOUBLE_EQ(fixed.getOrientationBlendTime(), fixed.getPositionProfile().getRampEndTime());
  EXPECT_NEAR(fixed.getBlendInOrientationMotion().duration(), fixed.getOrientationBlendTime(), 1e-9);
  EXPECT_NE(fixed.getCombinedTrajectory(), &fixed.getAdaptiveBlend());
  // Both stay in the first orientation segment of a non-blending trajectory.
  EXPECT_TRUE(fixed.isBlending());
  EXPECT_TRUE(fixed.isInFirstOrientationSegment());
}

TEST(MovecTrajectory, CollinearViaPoints) {
  const Arm arm;
  const Vector3d along(0.12, 0.02, -0.03);
  struct Row {
    const char* name;
    double t;          // via = start + t * (end - start)
    double sideways;   // and this far off the line, metres
    bool straight;
  };
  const Row rows[] = {
      {"on the segment", 0.5, 0.0, true},
      {"beyond the end", 1.7, 0.0, true},
      {"within 1e-5 rad", 0.5, 0.5 * 1e-5 * 0.5 * 0.127, true},
      {"just off the line", 0.5, 3e-5 * 0.5 * 0.127, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const Vector3d off = math::cross(along, Vector3d(0, 0, 1)).normalized() * r.sideways;
    const Move move = arm.fromRest(along * r.t + off, along);
    for (bool fixed : {true, false}) {
      auto m = make(fixed);
      move.planOn(*m);
      EXPECT_EQ(m->viaCollinear(), r.straight);
      if (r.straight) {
        EXPECT_EQ(m->getActivePath(), &m->straightPath());
        EXPECT_NEAR(m->getStraightLength(), along.norm(), 1e-15);
        EXPECT_EQ(m->getFirstArcLength(), 0.0);
        EXPECT_EQ(m->getArcRadius(), 0.0);
      } else {
        EXPECT_EQ(m->getStraightLength(), 0.0);
        EXPECT_GT(m->getArcRadius(), 100.0);
      }
    }
  }
  // Behind the start the angle is pi: the circle through the three points
  // is attempted and has no finite radius.
  const Move behind = arm.fromRest(along * -0.5, along);
  for (bool fixed : {true, false}) {
    auto m = make(fixed);
    try {
      behind.planOn(*m);
      ADD_FAILURE() << "no exception";
    } catch (const runtime_exception::infiniteRadiusInCircularPathException& e) {
      EXPECT_STREQ(e.what(), "Runtime error: Circular arc path has infinite radius");
    }
    // Planned again, the object moves as a fresh one does.
    const Move good = arm.fromRest();
    auto fresh = make(fixed);
    good.planOn(*m);
    good.planOn(*fresh);
    const std::vector<Sample> a = movectest::run(*m, arm, good.start);
    const std::vector<Sample> b = movectest::run(*fresh, arm, good.start);
    ASSERT_EQ(a.size(), b.size());
    EXPECT_EQ(a.back().setpoint.positions.toVector(), b.back().setpoint.positions.toVector());
  }
}

TEST(MovecTrajectory, StraightFromRestEndsAtTheEnd) {
  const Arm arm;
  const Vector3d along(0.12, 0.02, -0.03);
  const Move move = arm.fromRest(along * 0.5, along);
  for (bool fixed : {true, false}) {
    SCOPED_TRACE(fixed ? "fixed" : "unconstrained");
    auto m = make(fixed);
    move.planOn(*m);
    const std::vector<Sample> s = movectest::run(*m, arm, move.start);
    for (const Sample& x : s) ASSERT_TRUE(movectest::allFinite(x.setpoint.positions.toVector()));
    EXPECT_LT((s.back().pose.translation - move.endPose.translation).norm(), kPositionTolerance);
    const Rotation3d expected = fixed ? move.startPose.rotation : move.endPose.rotation;
    EXPECT_LT(angleOf(s.back().pose.rotation, expected), kRotationTolerance);
  }
}

TEST(MovecTrajectory, RestAndRotationThresholds) {
  const Arm arm;
  Move move = arm.fromRest();
  move.blendInDistance = 0.001;
  struct Row {
    double linear, angular;
    bool fromRest, restWithoutRotation;
  };
  const Row rows[] = {
      {0.001, 0.0, false, false},      {0.000999, 0.0, true, true},
      {0.0, 0.0099, true, true},       {0.0, 0.01, true, false},
      {std::nan(""), 0.0, false, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.linear << " m/s, " << r.angular << " rad/s");
    move.startVelocity = Vector6d(r.linear, 0.0, 0.0, 0.0, 0.0, r.angular);
    MovecTrajectoryFixed m;
    if (std::isnan(r.linear)) {
      // A NaN speed counts as moving; the angle measure of its blend-in
      // refuses the NaN.
      try {
        move.planOn(m);
        ADD_FAILURE() << "no exception";
      } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()).rfind("safeAcos: Invalid argument, arg = ", 0), 0u) << e.what();
      }
      EXPECT_FALSE(m.isStartFromRest());
      continue;
    }
    move.planOn(m);
    EXPECT_EQ(m.isStartFromRest(), r.fromRest);
    EXPECT_EQ(m.isRestWithoutRotation(), r.restWithoutRotation);
    EXPECT_EQ(m.getStartAngularSpeed(), r.angular < 0.01 ? 0.0 : r.angular);
  }
}

TEST(MovecTrajectory, BlendOutTimeAndEndPose) {
  const Arm arm;
  const Move move = arm.fromRest();
  MovecTrajectoryFixed m;
  move.planOn(m);
  const trajectory::PathMotionRecord& motion = m.getPositionMotion();
  const double D = motion.profileDuration();
  EXPECT_EQ(m.getBlendOutTime(0.0), D);
  EXPECT_EQ(m.getBlendOutTime(-1.0), D);
  EXPECT_EQ(m.endTime(-1.0), D);
  for (double r : {0.005, 0.02, 0.05}) {
    const double t = m.getBlendOutTime(r);
    EXPECT_GT(t, 0.0);
    EXPECT_LT(t, D);
    EXPECT_NEAR((motion.position(t) - move.endPose.translation).norm(), r, 1e-7);
  }
  // The fixed end orientation: the start turned by the arc angle about the
  // circle's normal.
  const Vector6d end = m.endPose();
  const Rotation3d R = math::rotationVectorToMatrix(Vector3d(end[3], end[4], end[5]));
  EXPECT_LT(angleOf(R, arcFollowing(m, move, move.endPose.translation)), 1e-9);
  EXPECT_NEAR(angleOf(R, move.startPose.rotation), std::min(m.getArcAngle(), 2 * M_PI - m.getArcAngle()), 1e-9);
}

TEST(MovecTrajectory, FixedMainRotationTakesTheLongWayWithTheCircle) {
  // Three quarters of a circle: the short way from the start orientation
  // to the end orientation turns against the circle's normal.
  const Arm arm;
  const double r = 0.06;
  const double h = std::sqrt(0.5) * r;
  // Centre r ahead along x: the start at angle pi, the via point at 7 pi / 4,
  // the end at pi / 2 (counter-clockwise through the via point).
  const Move move = arm.fromRest(Vector3d(r + h, -h, 0.0), Vector3d(r, r, 0.0));
  MovecTrajectoryFixed m;
  move.planOn(m);
  EXPECT_NEAR(m.getArcAngle(), 1.5 * M_PI, 1e-9);
  const double total = m.getBlendInRotation().getAngle() + m.getMainRotation().getAngle();
  EXPECT_NEAR(total, 1.5 * M_PI, 1e-9);
  EXPECT_GT(m.getMainRotation().getAngle(), M_PI);
  EXPECT_LT(math::angleBetween(m.getMainRotation().getAxis(), m.getArcNormal()), 1e-9);
  const std::vector<Sample> s = movectest::run(m, arm, move.start);
  double worst = 0.0;
  for (const Sample& x : s) worst = std::max(worst, angleOf(x.pose.rotation, arcFollowing(m, move, x.pose.translation)));
  EXPECT_LT(worst, kRotationTolerance);
}

// A start at 0.2 m/s, turning, across the circle's direction.
const Vector6d kTwist(0.06, -0.18, 0.06, 0.1, -0.2, 0.3);
constexpr double kBlendIn = 0.02;

TEST(MovecTrajectory, MovingStartBlendsIntoTheCircle) {
  const Arm arm;
  const Move move = arm.moving(kTwist, kBlendIn);
  const Vector3d u0 = Vector3d(kTwist[0], kTwist[1], kTwist[2]).normalized();
  for (bool fixed : {true, false}) {
    SCOPED_TRACE(fixed ? "fixed" : "unconstrained");
    auto m = make(fixed);
    move.planOn(*m);
    EXPECT_FALSE(m->isStartFromRest());
    const trajectory::PositionPath& path = *m->getActivePath();
    const trajectory::CompositePositionPath& blend = m->firstComposite();
    const trajectory::CircularPositionPath& rest = m->getCircleArc();
    const double L1 = blend.getLength();
    EXPECT_NEAR(path.getLength(), L1 + rest.getLength(), 1e-15);
    EXPECT_EQ(m->getFirstCompositeLength(), L1);

    // It leaves the current position along the start velocity.
    EXPECT_LT((path.getPosition(0.0) - move.current.translation).norm(), 1e-15);
    EXPECT_LT(math::angleBetween(path.getVelocity(0.0, 1.0), u0), 1e-9);
    // It rejoins the circle a chord of the blend-in distance from its
    // start, tangent-continuously, and stays on the same circle.
    const Vector3d P = rest.getPosition(0.0);
    EXPECT_NEAR((P - move.startPose.translation).norm(), kBlendIn, 1e-7);
    EXPECT_NEAR((P - m->getCircleFrame().translation).norm(), m->getArcRadius(), 1e-12);
    EXPECT_NEAR(rest.getRadius(), m->getArcRadius(), 1e-9);
    // The blend's two pieces meet where their tangent legs are equal, which
    // the biarc builder finds to 1e-6 m on legs of about a centimetre: the
    // directions agree to about 1e-4 rad.
    const double before = std::nextafter(L1, 0.0);
    EXPECT_LT((blend.getPosition(before) - P).norm(), 1e-9);
    EXPECT_LT(math::angleBetween(blend.getVelocity(before, 1.0), rest.getVelocity(0.0, 1.0)), 3e-4);
    EXPECT_LT((rest.getPosition(rest.getLength()) - move.endPose.translation).norm(), 1e-9);
    // The blend-in ends where the path rejoins the circle.
    const double bt = m->getBlendInTime();
    EXPECT_GT(bt, 0.0);
    EXPECT_LT(bt, m->getPositionMotion().profileDuration());
    EXPECT_LT((m->getPositionMotion().position(bt) - P).norm(), 1e-9);
    EXPECT_EQ(m->getOrientationBlendTime(), bt / 2);

    const std::vector<Sample> s = movectest::run(*m, arm, move.start);
    for (const Sample& x : s) ASSERT_TRUE(movectest::allFinite(x.setpoint.positions.toVector()));
    EXPECT_LT(movectest::distanceToPolyline(s, move.current.translation, move.via), kPositionTolerance);
    const Vector6d end = m->getEndPose();
    EXPECT_LT((s.back().pose.translation - move.endPose.translation).norm(), kPositionTolerance);
    if (!fixed) {
      const Rotation3d planned = math::rotationVectorToMatrix(Vector3d(end[3], end[4], end[5]));
      EXPECT_LT(angleOf(planned, move.endPose.rotation), 1e-12);
      EXPECT_LT(angleOf(s.back().pose.rotation, planned), kRotationTolerance);
    }
    // The orientation starts by carrying the start rotation on.
    const Vector6d w0 = m->getCombinedTrajectory()->getCartesianVelocity(0.0);
    const Vector6d& sv = move.startVelocity;
    EXPECT_LT((Vector3d(w0[3], w0[4], w0[5]) - Vector3d(sv[3], sv[4], sv[5])).norm(), 1e-9);
    EXPECT_LT((Vector3d(w0[0], w0[1], w0[2]) - Vector3d(sv[0], sv[1], sv[2])).norm(), 1e-9);
  }
}

TEST(MovecTrajectory, FixedMovingStartReaimsThenFollowsTheArc) {
  const Arm arm;
  const Move move = arm.moving(kTwist, kBlendIn);
  MovecTrajectoryFixed m;
  move.planOn(m);
  EXPECT_FALSE(m.isRestWithoutRotation());
  const trajectory::AdaptiveBlendTrajectory& adaptive = m.getAdaptiveBlend();
  ASSERT_EQ(m.getCombinedTrajectory(), &adaptive);
  const double bt = m.getBlendInTime();
  const double D1 = m.getBlendInOrientationMotion().duration();
  EXPECT_DOUBLE_EQ(D1, bt / 2);
  // X: the arc-following orientation where the blend-in ends.
  EXPECT_LT(angleOf(adaptive.getBlendTargetOrientation(),
                    arcFollowing(m, move, m.getPositionMotion().position(bt))), 1e-12);

  // Every step before the blend-in time re-aims from the arm's orientation
  // (but one that ends less than half a step before it). The switch comes
  // at the first step that starts at or after the blend-in time, up to one
  // cycle late; until then the tool turns at the re-aimed rate, which runs
  // into the arc's there. From the switch on it turns exactly with the arc,
  // so the orientation keeps the offset from the arc-following one that that
  // late cycle left: at most the difference of the two rates times the
  // delay.
  trajectory::JointSetpoint sp = move.start;
  int switches = 0;
  double switchedAt = -1.0, rampEnd = 0.0, offsetBound = 0.0, offsetAtSwitch = 0.0;
  double offsetDrift = 0.0, worstRate = 0.0;
  const double D = adaptive.getDuration();
  while (D - adaptive.getTime() > 1e-12) {
    const double t = adaptive.getTime();
    const bool wasFollowing = adaptive.isFollowingArc();
    const double reaimBefore = adaptive.getReaimTime();
    const Vector3d reaimedRate = adaptive.getReaimedRate(t);
    EXPECT_EQ(m.isBlending(), adaptive.getBlendFactor(t) < 1.0);
    m.getCombinedTrajectory()->step(std::min(0.002, D - t), sp, arm.tcp(), arm.links());
    const math::Transform3d pose = arm.pose(sp.positions);
    const double offset = angleOf(pose.rotation, arcFollowing(m, move, pose.translation));
    if (bt - t > 0.001) {
      // Re-aimed from the arm's orientation over what is left of the blend-in.
      EXPECT_EQ(adaptive.getReaimTime(), t);
      EXPECT_FALSE(adaptive.isFollowingArc());
    } else if (!wasFollowing && t >= bt) {
      ++switches;
      switchedAt = t;
      rampEnd = adaptive.getArcFollowProfile().getRampEndTime();
      const Vector3d arcRate =
          m.getCircleFrame().rotation.getZAxis() * (m.getPositionProfile().getVel(bt) / m.getArcRadius());
      offsetBound = (reaimedRate - arcRate).norm() * (t - bt) + kRotationTolerance;
      offsetAtSwitch = offset;
    } else {
      EXPECT_EQ(adaptive.getReaimTime(), reaimBefore);
      EXPECT_EQ(adaptive.isFollowingArc(), t >= bt);
    }
    if (adaptive.isFollowingArc()) {
      EXPECT_EQ(adaptive.getArcFollowProfile().getRampEndTime(), rampEnd);
      offsetDrift = std::max(offsetDrift, std::fabs(offset - offsetAtSwitch));
      // The commanded rotation is about the circle's normal at the path
      // speed divided by the radius.
      const Vector6d w = adaptive.getCartesianVelocity(adaptive.getTime());
      const Vector3d omega(w[3], w[4], w[5]), lin(w[0], w[1], w[2]);
      const Vector3d expected = m.getCircleFrame().rotation.getZAxis() * (lin.norm() / m.getArcRadius());
      worstRate = std::max(worstRate, (omega - expected).norm());
    }
  }
  EXPECT_EQ(switches, 1);
  EXPECT_GE(switchedAt, bt);
  EXPECT_LT(switchedAt, bt + 0.002);
  EXPECT_LT(worstRate, 1e-9);
  EXPECT_LT(offsetAtSwitch, offsetBound);
  EXPECT_LT(offsetDrift, kRotationTolerance);
  // And so it ends at the planned end orientation up to that offset.
  const Vector6d end = m.getEndPose();
  EXPECT_LT(angleOf(arm.pose(sp.positions).rotation, math::rotationVectorToMatrix(Vector3d(end[3], end[4], end[5]))),
            offsetBound + kRotationTolerance);
}

TEST(MovecTrajectory, StraightMovingStartBlendInTime) {
  const Arm arm;
  const Vector3d along(0.12, 0.02, -0.03);
  const Vector3d u = along.normalized() * 0.2;
  const Vector6d twist(u[0], u[1], u[2], 0.0, 0.0, 0.0);
  struct Row {
    double blendIn, expected;
  };
  const double v = 0.25;
  const Row rows[] = {{0.0, 5e-8 / v}, {5e-8, 5e-8 / v}, {1e-7, 1e-7 / v}, {0.01, 0.01 / v}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.blendIn);
    const Move move = arm.moving(twist, r.blendIn, along * 0.5, along);
    for (bool fixed : {true, false}) {
      auto m = make(fixed);
      move.planOn(*m);
      EXPECT_TRUE(m->viaCollinear());
      EXPECT_EQ(m->getActivePath(), &m->straightPath());
      EXPECT_EQ(m->getBlendInTime(), r.expected);
      const std::vector<Sample> s = movectest::run(*m, arm, move.start);
      for (const Sample& x : s) ASSERT_TRUE(movectest::allFinite(x.setpoint.positions.toVector()));
      EXPECT_LT((s.back().pose.translation - move.endPose.translation).norm(), kPositionTolerance);
    }
  }
}

TEST(MovecTrajectory, StraightSidewaysStartTurnsOntoTheLine) {
  // Moving across the line from the start towards the end: an arc from the
  // direction of travel that meets the line tangentially, then the line.
  const Arm arm;
  const Vector3d along(0.12, 0.02, -0.03);
  const Vector3d across = math::cross(along, Vector3d(0, 0, 1)).normalized();
  const Vector3d u = (along.normalized() + across * 0.5).normalized() * 0.2;
  const Move move = arm.moving(Vector6d(u[0], u[1], u[2], 0.0, 0.0, 0.0), 0.01, along * 0.5, along);
  for (bool fixed : {true, false}) {
    SCOPED_TRACE(fixed ? "fixed" : "unconstrained");
    auto m = make(fixed);
    move.planOn(*m);
    EXPECT_TRUE(m->viaCollinear());
    EXPECT_EQ(m->getActivePath(), &m->firstComposite());
    EXPECT_EQ(m->getBlendInTime(), 0.01 / 0.25);
    const trajectory::CircularPositionPath& arc = m->firstArc();
    EXPECT_LT(math::angleBetween(arc.getVelocity(0.0, 1.0), u), 1e-9);
    const Vector3d touch = arc.getPosition(arc.getLength());
    const Vector3d fromStart = touch - move.startPose.translation;
    EXPECT_LT(math::cross(fromStart, along.normalized()).norm(), 1e-9);
    EXPECT_LT(math::angleBetween(arc.getVelocity(arc.getLength(), 1.0), along), 1e-6);
    EXPECT_NEAR(m->getStraightLength(), (move.endPose.translation - touch).norm(), 1e-12);
    const std::vector<Sample> s = movectest::run(*m, arm, move.start);
    for (const Sample& x : s) ASSERT_TRUE(movectest::allFinite(x.setpoint.positions.toVector()));
    EXPECT_LT((s.back().pose.translation - move.endPose.translation).norm(), kPositionTolerance);
  }
}

TEST(MovecTrajectory, FixedStraightPlanAfterACircleEqualsAFreshPlan) {
  // A straight move has no circle. What an earlier circular plan of the same
  // object computed (frame, angle, radius, normal) must not steer it: as the
  // preferred rotation axis, the blend-in's arc angle or the radius.
  const Arm arm;
  const Vector3d along(0.12, 0.02, -0.03);
  const Move straightFromRest = arm.fromRest(along * 0.5, along);
  const Vector3d u = along.normalized() * 0.2;
  const Move straightMoving = arm.moving(Vector6d(u[0], u[1], u[2], 0.1, -0.2, 0.3), 0.01, along * 0.5, along);
  const Move circleFromRest = arm.fromRest();
  const Move circleMoving = arm.moving(kTwist, kBlendIn);
  for (const Move* straight : {&straightFromRest, &straightMoving}) {
    for (const Move* circle : {&circleFromRest, &circleMoving}) {
      MovecTrajectoryFixed reused, fresh;
      circle->planOn(reused);
      EXPECT_GT(reused.getArcRadius(), 0.0);
      movectest::run(reused, arm, circle->start);
      straight->planOn(reused);
      straight->planOn(fresh);
      EXPECT_EQ(reused.getArcRadius(), 0.0);
      EXPECT_EQ(reused.getArcNormal(), Vector3d());
      const std::vector<Sample> a = movectest::run(reused, arm, straight->start);
      const std::vector<Sample> b = movectest::run(fresh, arm, straight->start);
      ASSERT_EQ(a.size(), b.size());
      for (std::size_t i = 0; i < a.size(); ++i) {
        ASSERT_TRUE(movectest::allFinite(a[i].setpoint.positions.toVector()));
        ASSERT_EQ(a[i].setpoint.positions.toVector(), b[i].setpoint.positions.toVector()) << i;
        ASSERT_EQ(a[i].setpoint.speeds, b[i].setpoint.speeds) << i;
      }
      EXPECT_EQ(reused.getEndPose(), fresh.getEndPose());
    }
  }
  // The straight move from rest without rotation does not turn.
  MovecTrajectoryFixed m;
  straightFromRest.planOn(m);
  EXPECT_TRUE(m.isRestWithoutRotation());
  EXPECT_EQ(m.getBlendInRotation().getAngle(), 0.0);
  EXPECT_EQ(m.getMainRotation().getAngle(), 0.0);
  const std::vector<Sample> s = movectest::run(m, arm, straightFromRest.start);
  EXPECT_LT(angleOf(s.back().pose.rotation, straightFromRest.startPose.rotation), kRotationTolerance);
}

TEST(MovecTrajectory, StartRecordSeedsTheFirstAcceleration) {
  // Planned from the joint positions alone the start counts as at rest in
  // joint space, and the first cycle's acceleration jumps to the start
  // speed over one cycle; planned from the start record it does not.
  const Arm arm;
  const Move move = arm.moving(kTwist, kBlendIn);
  for (bool fixed : {true, false}) {
    SCOPED_TRACE(fixed ? "fixed" : "unconstrained");
    auto fromRecord = make(fixed), fromJoints = make(fixed);
    move.planOn(*fromRecord);
    fromJoints->planMove(move.start.positions, move.startPose, move.current, move.endPose, move.via,
                         move.startVelocity, move.blendInDistance, move.a, move.v);
    // The first cycle's acceleration against the second's (the motion's own
    // acceleration, which changes little from one cycle to the next).
    trajectory::JointSetpoint a = move.start, b = move.start;
    fromRecord->getCombinedTrajectory()->step(0.002, a, arm.tcp(), arm.links());
    fromJoints->getCombinedTrajectory()->step(0.002, b, arm.tcp(), arm.links());
    EXPECT_EQ(a.positions.toVector(), b.positions.toVector());
    EXPECT_EQ(a.speeds, b.speeds);
    const Vector6d firstA = a.accelerations, firstB = b.accelerations;
    fromRecord->getCombinedTrajectory()->step(0.002, a, arm.tcp(), arm.links());
    fromJoints->getCombinedTrajectory()->step(0.002, b, arm.tcp(), arm.links());
    EXPECT_EQ(a.accelerations, b.accelerations);
    const double jumpWithRecord = (firstA - a.accelerations).norm();
    const double jumpWithJoints = (firstB - b.accelerations).norm();
    EXPECT_GT(jumpWithJoints, 50.0);
    EXPECT_LT(jumpWithRecord, 0.1 * jumpWithJoints);
  }
}

TEST(MovecTrajectory, IsBlendingIsFalseBeforeTheFirstPlan) {
  const MovecTrajectoryFixed fixed;
  const MovecTrajectoryUnconstrained unconstrained;
  EXPECT_FALSE(fixed.isBlending());
  EXPECT_FALSE(unconstrained.isBlending());
  EXPECT_FALSE(unconstrained.isInFirstOrientationSegment());
  EXPECT_EQ(fixed.getCombinedTrajectory(), nullptr);
  EXPECT_EQ(unconstrained.getCombinedTrajectory(), nullptr);
}

// A move planned to end at rest brakes to a stop at the end of its path,
// and its orientation comes to rest with it: from rest and from a moving
// start, in both orientation modes. A plan that cruises to the end (the
// default, for a move that blends out) ends at v.
TEST(MovecTrajectory, PlannedToStopComesToRestAtTheEndPose) {
  const Arm arm;
  struct Case {
    const char* name;
    Move move;
  };
  const Case cases[] = {{"from rest", arm.fromRest()}, {"moving", arm.moving(kTwist, kBlendIn)}};
  for (const Case& c : cases) {
    for (bool fixed : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (fixed ? ", fixed" : ", unconstrained"));
      auto cruising = make(fixed);
      c.move.planOn(*cruising);
      auto m = make(fixed);
      m->setStopAtEnd(true);
      c.move.planOn(*m);
      const double D = m->getPositionMotion().profileDuration();
      EXPECT_EQ(m->getPathSpeedProfile().getVel(D), 0.0);
      EXPECT_GT(D, cruising->getPositionMotion().profileDuration());
      EXPECT_EQ(m->getCombinedTrajectory()->getPathLength(), cruising->getCombinedTrajectory()->getPathLength());

      const std::vector<Sample> s = movectest::run(*m, arm, c.move.start);
      const std::vector<Sample> sc = movectest::run(*cruising, arm, c.move.start);
      ASSERT_GT(s.size(), 2u);
      const Vector6d end = m->getEndPose();
      EXPECT_LT((s.back().pose.translation - Vector3d(end[0], end[1], end[2])).norm(), kPositionTolerance);
      // The orientation ends where the cruising plan's does (a moving
      // start in fixed mode keeps the offset it has when it turns onto the
      // arc, whichever way the path ends).
      const Rotation3d endRotation =
          fixed ? math::rotationVectorToMatrix(Vector3d(end[3], end[4], end[5])) : c.move.endPose.rotation;
      EXPECT_LT(angleOf(s.back().pose.rotation, endRotation),
                angleOf(sc.back().pose.rotation, endRotation) + kRotationTolerance);
      // At rest at the end, the joints braked to it: the last cycle changes
      // the joints' speeds no more than the braking cycles before it (an
      // orientation that stopped dead at the end would change them by its
      // whole rate in that cycle).
      auto change = [&s](std::size_t i) {
        double worst = 0.0;
        for (unsigned j = 0; j < 6; ++j)
          worst = std::max(worst, std::fabs(s[i].setpoint.speeds[j] - s[i - 1].setpoint.speeds[j]));
        return worst;
      };
      double endSpeed = 0.0;
      for (unsigned j = 0; j < 6; ++j) endSpeed = std::max(endSpeed, std::fabs(s.back().setpoint.speeds[j]));
      double braking = 0.0;
      for (std::size_t i = s.size() - 21; i + 1 < s.size(); ++i) braking = std::max(braking, change(i));
      EXPECT_LT(endSpeed, 1e-6);
      EXPECT_LT(change(s.size() - 1), 1.5 * braking + 1e-3);
    }
  }
}

}  // namespace

TEST(MovecTrajectory, FixedStartWhileTheToolTurnsChangesTheJointSpeedsWithoutAStep) {
  // The joints' speeds along a fixed-mode move that starts while the tool
  // turns (still moving along a line, or only spinning about its own axis,
  // as out of a speedj of the last joint) change by an amount that shrinks
  // with the step: stepped four times finer, every step's largest change
  // falls by about four where the speeds are continuous, and not at all at
  // a step in them (a rotation that changes its rate at once where the turn
  // onto the arc begins). Ending at rest and cruising out alike.
  const Arm arm;
  Move spinning = arm.fromRest();
  spinning.start.speeds =
      kinematics::inverseVelocity(spinning.start.positions, Vector6d(0, 0, 0, 0, 0, 0.36), arm.tcp(), arm.links());
  spinning.startVelocity =
      kinematics::forwardVelocity(spinning.start.positions, spinning.start.speeds, arm.tcp(), arm.links());
  struct Case {
    const char* name;
    Move move;
  };
  const Case cases[] = {{"moving", arm.moving(kTwist, kBlendIn)}, {"spinning at rest", spinning}};
  for (const Case& c : cases) {
    for (bool toRest : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (toRest ? ", to rest" : ", cruising out"));
      MovecTrajectoryFixed m;
      m.setStopAtEnd(toRest);
      c.move.planOn(m);
      ASSERT_EQ(m.getCombinedTrajectory(), &m.getAdaptiveBlend());
      const auto largestChange = [&](double dt) {
        c.move.planOn(m);
        const std::vector<Sample> s = movectest::run(m, arm, c.move.start, dt);
        double worst = 0.0;
        math::Vector6d last = c.move.start.speeds;
        for (const Sample& x : s) {
          for (unsigned j = 0; j < 6; ++j) worst = std::max(worst, std::fabs(x.setpoint.speeds[j] - last[j]));
          last = x.setpoint.speeds;
        }
        return worst;
      };
      const double coarse = largestChange(0.002);
      const double fine = largestChange(0.0005);
      EXPECT_GT(coarse, 0.0);
      EXPECT_LT(fine, 0.4 * coarse);
    }
  }
}
