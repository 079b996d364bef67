// The adaptive blend on its own: its blend weight, the rotation it holds
// after init, when it re-aims and when it switches to the arc, and the arc
// rotation's profile. The times are binary fractions so that the exact
// boundaries (t = D1, t = blend-in time) are reached exactly.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "math/VectorFunctions.h"
#include "utility/Log.h"
#include "vkcontrol/trajectory/AdaptiveBlendTrajectory.h"
#include "vkcontrol/trajectory/tests/MovecTestSupport.h"

namespace {

using math::Rotation3d;
using math::Transform3d;
using math::Vector3d;
using math::Vector6d;
using trajectory::AdaptiveBlendTrajectory;

constexpr double kD1 = 0.125;
constexpr double kBlendIn = 0.25;
constexpr double kDt = 0.0625;

// A position motion along an arc from the tool position with a speed
// profile that still ramps at the blend-in time, a first rotation lasting
// D1 and a second rotation record for the adaptive blend to write.
struct Fixture {
  movectest::Arm arm;
  trajectory::JointSetpoint start;
  Transform3d pose;
  trajectory::CircularPositionPath arc;
  trajectory::TargetVelProfile positionProfile;
  trajectory::PathMotionRecord positionMotion;
  trajectory::RotationInterpolation firstTurn, placeholder;
  trajectory::RectProfile firstProfile;
  trajectory::RotationMotionRecord first, second;
  Vector3d normal;
  Rotation3d endOrientation, X;

  explicit Fixture(double firstDuration = kD1)
      : firstProfile(firstDuration > 0.0 ? 0.05 : 0.0, 1.0, firstDuration, true) {
    start.positions = math::Q(movectest::kHome);
    pose = arm.pose(start.positions);
    const Vector3d p = pose.translation;
    arc.fromThreePoints(p, p + Vector3d(0.04, 0.05, 0.01), p + Vector3d(0.12, 0.02, -0.03));
    // 0.1 m/s up to 0.25 m/s at 0.5 m/s^2: the ramp ends at 0.3 s.
    positionProfile.init(arc.getLength(), 0.5, 0.1, 0.25, 0.0);
    positionMotion.init(&arc, &positionProfile);
    firstTurn.initFromAxisAngle(pose.rotation, Vector3d(1, 0, 0), 0.05);
    first.init(&firstTurn, &firstProfile);
    second.init(&placeholder, &firstProfile);
    normal = pose.rotation.transpose() * arc.getFrame().rotation.getZAxis();
    endOrientation = pose.rotation * trajectory::axisAngleMatrix(normal, arc.getAngle());
    const double phi = trajectory::arcAngleAbout(p, positionMotion.position(kBlendIn), arc.getFrame());
    X = pose.rotation * trajectory::axisAngleMatrix(normal, phi);
  }

  void init(AdaptiveBlendTrajectory& b, double radius, const trajectory::TargetVelProfile* profile = nullptr) {
    b.init(&positionMotion, &first, &second, start, pose.rotation, endOrientation, normal, X, kBlendIn, radius,
           profile != nullptr ? profile : &positionProfile);
  }
};

TEST(AdaptiveBlendTrajectory, BlendWeight) {
  struct Row {
    double D1, t, weight;
  };
  const Row rows[] = {
      {kD1, -1.0, 0.0}, {kD1, 0.0, 0.0},  {kD1, kD1 / 2, 0.5}, {kD1, kD1, 1.0},
      {kD1, 5.0, 1.0},  {kD1, NAN, 0.0},  {0.0, 0.0, 0.0},     {0.0, 1.0, 0.0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(::testing::Message() << "D1 " << r.D1 << " t " << r.t);
    Fixture f(r.D1);
    AdaptiveBlendTrajectory b;
    f.init(b, f.arc.getRadius());
    EXPECT_EQ(b.getBlendFactor(r.t), r.weight);
    EXPECT_EQ(b.getBlendWeight(r.t), r.weight);
    EXPECT_EQ(b.isBlending(r.t), r.weight < 1.0);
  }
}

TEST(AdaptiveBlendTrajectory, InitHoldsTheStartToEndRotationAboutTheNormal) {
  Fixture f;
  AdaptiveBlendTrajectory b;
  // Three quarters of a turn about the normal: the short way would go
  // against it, the held rotation goes with it.
  f.endOrientation = f.pose.rotation * trajectory::axisAngleMatrix(f.normal, 1.5 * M_PI);
  f.init(b, f.arc.getRadius());
  EXPECT_NEAR(b.getAdaptiveRotation().getAngle(), 1.5 * M_PI, 1e-9);
  EXPECT_LT(math::angleBetween(b.getAdaptiveRotation().getAxis(), f.normal), 1e-9);
  EXPECT_FALSE(b.isFollowingArc());
  EXPECT_EQ(b.getTime(), 0.0);
  // The second record is not touched before the first step.
  EXPECT_EQ(f.second.interpolation(), &f.placeholder);
}

TEST(AdaptiveBlendTrajectory, ReaimsUpToTheBlendInTimeAndSwitchesToTheArcOnce) {
  Fixture f;
  AdaptiveBlendTrajectory b;
  const double R = f.arc.getRadius();
  f.init(b, R);
  trajectory::JointSetpoint sp = f.start;
  struct Expect {
    double t;       // the time before the step
    double reaim;   // the time of the last re-aim after it
    bool following;
  };
  const Expect steps[] = {
      {0.0, 0.0, false},           {kDt, kDt, false},                    // re-aim
      {kD1, kD1, false},           {kD1 + kDt, kD1 + kDt, false},        // past D1 too
      {kBlendIn, kD1 + kDt, true}, {kBlendIn + kDt, kD1 + kDt, true},    // the switch, once
  };
  const Vector3d W = b.getArcEntryRate();
  double rampEnd = 0.0;
  for (const Expect& e : steps) {
    SCOPED_TRACE(e.t);
    ASSERT_EQ(b.getTime(), e.t);
    const math::Q before = sp.positions;
    EXPECT_EQ(b.step(kDt, sp, f.arm.tcp(), f.arm.links()), kDt);
    EXPECT_EQ(b.getReaimTime(), e.reaim);
    EXPECT_EQ(b.isFollowingArc(), e.following);
    if (!e.following) {
      // Aimed at X from the orientation the arm has at the start of the
      // step: the turn left is covered by a rate that runs evenly into the
      // arc's entry rate at the blend-in time.
      const trajectory::RotationInterpolation& turn = b.getAdaptiveRotation();
      EXPECT_LT(math::rotationDistance(turn.getEnd(), f.X, 1.0), 1e-12);
      EXPECT_LT(math::rotationDistance(turn.getStart(), f.arm.pose(before).rotation, 1.0), 1e-14);
      const double left = kBlendIn - e.t;
      const Vector3d covered = (b.getReaimedRate(e.t) + W) * (0.5 * left);
      EXPECT_LT((covered - turn.getAngularVelocity(turn.getAngle())).norm(), 1e-12);
      EXPECT_LT((b.getReaimedRate(kBlendIn - 1e-9) - W).norm(), 1e-6);
      continue;
    }
    EXPECT_EQ(f.second.interpolation(), &b.getAdaptiveRotation());
    EXPECT_EQ(f.second.motionProfile(), &b.getArcFollowProfile());
    const trajectory::TargetVelProfile& arcProfile = b.getArcFollowProfile();
    if (e.t == kBlendIn) {
      // The position's profile divided by the radius, from the switch on.
      EXPECT_DOUBLE_EQ(arcProfile.getStartSpeed(), (0.1 + 0.5 * kBlendIn) / R);
      EXPECT_DOUBLE_EQ(arcProfile.getAcceleration(), 0.5 / R);
      EXPECT_DOUBLE_EQ(arcProfile.getTargetSpeed(), 0.25 / R);
      EXPECT_DOUBLE_EQ(arcProfile.getRampEndTime(), 0.3);
      rampEnd = arcProfile.getRampEndTime();
      EXPECT_LT(math::rotationDistance(b.getAdaptiveRotation().getStart(), f.X, 1.0), 1e-12);
      EXPECT_LT(math::rotationDistance(b.getAdaptiveRotation().getEnd(), f.endOrientation, 1.0), 1e-12);
      EXPECT_LT(math::angleBetween(b.getAdaptiveRotation().getAxis(), f.normal), 1e-9);
    }
    EXPECT_EQ(arcProfile.getRampEndTime(), rampEnd);
    // After D1 the tool turns with the arc only, at the path speed over R.
    const Vector6d v = b.getCartesianVelocity(b.getTime());
    const Vector3d omega(v[3], v[4], v[5]);
    const Vector3d z = f.arc.getFrame().rotation.getZAxis();
    EXPECT_LT((omega - z * (f.positionProfile.getVel(b.getTime()) / R)).norm(), 1e-12);
  }
}

TEST(AdaptiveBlendTrajectory, NoRadiusStopsTheTurnAfterTheBlendIn) {
  for (double radius : {0.0, -1.0}) {
    SCOPED_TRACE(radius);
    Fixture f;
    AdaptiveBlendTrajectory b;
    f.init(b, radius);
    trajectory::JointSetpoint sp = f.start;
    while (b.getTime() <= kBlendIn) b.step(kDt, sp, f.arm.tcp(), f.arm.links());
    ASSERT_TRUE(b.isFollowingArc());
    EXPECT_EQ(b.getArcFollowProfile().getVel(b.getTime()), 0.0);
    const Vector6d v = b.getCartesianVelocity(b.getTime());
    EXPECT_EQ(Vector3d(v[3], v[4], v[5]), Vector3d());
    EXPECT_TRUE(movectest::allFinite(sp.positions.toVector()));
  }
}

TEST(AdaptiveBlendTrajectory, NoPositionAccelerationAtTheSwitchWhileTheSpeedsDiffer) {
  // A position profile whose ramp starts only later: at the switch it runs
  // at its start speed without acceleration, and its end speed differs.
  Fixture f;
  trajectory::TargetVelProfile late;
  late.init(1.0, 1.0, 0.1, 0.25, 2.0);
  ASSERT_EQ(late.getAcc(kBlendIn), 0.0);
  ASSERT_NE(late.getVel(kBlendIn), late.getVel(late.getDuration()));
  AdaptiveBlendTrajectory b;
  f.init(b, f.arc.getRadius(), &late);
  trajectory::JointSetpoint sp = f.start;
  utility::LogCapture capture;
  while (b.getTime() < kBlendIn) b.step(kDt, sp, f.arm.tcp(), f.arm.links());
  EXPECT_EQ(capture.count("TargetVelProfile"), 0u);
  b.step(kDt, sp, f.arm.tcp(), f.arm.links());
  ASSERT_TRUE(b.isFollowingArc());
  const auto entries = capture.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].level, utility::LOG_WARNING);
  EXPECT_EQ(entries[0].text, "TargetVelProfile: No acceleration and cruise phase(2).");
  // No ramp is planned.
  EXPECT_EQ(b.getArcFollowProfile().getAcc(b.getTime()), 0.0);
  EXPECT_EQ(b.getArcFollowProfile().getRampEndTime(), kBlendIn);
}

}  // namespace
