#include "vkcontrol/kinematics/Momentum.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "vkcontrol/kinematics/Kinematics.h"
#include "vkcontrol/kinematics/tests/TestArm.h"

namespace {

using math::Q;
using math::Transform3d;
using math::Vector3d;
using math::Vector6d;

const Vector3d kCog(0.01, 0.02, 0.05);

TEST(Momentum, EqualPositionsGiveZero) {
  kintest::TestArm arm;
  const Q q(Vector6d(0.3, -1.1, 1.3, -0.7, 1.2, 0.4));
  for (const Vector3d& d : kinematics::getMassPointDisplacements(arm.link, *arm.model, q, q, Transform3d(), kCog))
    EXPECT_TRUE(d.isZero());
  EXPECT_EQ(kinematics::computeMomentum(arm.link, *arm.model, q, q, Transform3d(), kCog, 2.0, 0.002), 0.0);
  EXPECT_TRUE(kinematics::computeTotalMomentum(arm.link, *arm.model, q, q, Transform3d(), kCog, 2.0, 0.002).isZero());
}

TEST(Momentum, BodyMomentaAreMassTimesPointVelocity) {
  std::mt19937 rng(60);
  kintest::TestArm arm;
  arm.randomize(61);
  const kinematics::CalibLinks links = arm.links();
  const Transform3d t(Vector6d(0.0, 0.01, 0.1, 0.2, 0.0, 0.1));
  const double dt = 1e-6;
  for (int trial = 0; trial < 5; ++trial) {
    const Vector6d q = kintest::randomVector6(rng, -3.0, 3.0);
    const Vector6d qd = kintest::randomVector6(rng, -1.0, 1.0);
    // Centred difference: the positions half a step before and after.
    const kinematics::BodyVectors momenta = kinematics::getBodyMomenta(
        arm.link, *arm.model, Q(q + qd * (dt / 2)), Q(q - qd * (dt / 2)), t, kCog, 1.5, dt);
    const kinematics::LinkFrameArray frames = kinematics::linkFrames(q, Transform3d(), links);
    for (int b = 0; b < 7; ++b) {
      const Transform3d point = b < 6 ? Transform3d(math::Rotation3d::identity(), arm.link.centers[b])
                                      : t * Transform3d(math::Rotation3d::identity(), kCog);
      // The velocity of the body's mass point: the first b+1 joints move it.
      Vector6d moving = qd;
      for (int j = b + 1; j < 6; ++j) moving[j] = 0.0;
      const Transform3d tip = b < 6 ? frames[b + 1] : frames[6];
      const Vector3d velocity =
          kinematics::forwardVelocity(q, moving, frames[6].inverse() * tip * point, links).getTranslation();
      const double mass = b < 6 ? arm.link.masses[b] : 1.5;
      EXPECT_TRUE((momenta[b]).isClose(velocity * mass, 1e-6)) << "body " << b << ": " << momenta[b] << " vs "
                                                               << velocity * mass;
    }
  }
}

TEST(Momentum, OnlyTheLastJointMovesOnlyTheLastBodies) {
  kintest::TestArm arm;
  const Q before(Vector6d(0.3, -1.1, 1.3, -0.7, 1.2, 0.4));
  const Q after = before + Vector6d(0, 0, 0, 0, 0, 0.01);
  const kinematics::BodyVectors d =
      kinematics::getMassPointDisplacements(arm.link, *arm.model, after, before, Transform3d(), kCog);
  for (int b = 0; b < 5; ++b) EXPECT_LT(d[b].norm(), 1e-15) << b;
  // Link 6's centre of mass lies on the joint axis; the payload point does not.
  EXPECT_LT(d[5].norm(), 1e-15);
  EXPECT_GT(d[6].norm(), 1e-4);
  // Without payload mass the payload point counts for nothing.
  EXPECT_LT(kinematics::computeMomentum(arm.link, *arm.model, after, before, Transform3d(), kCog, 0.0, 0.002), 1e-12);
}

TEST(Momentum, OppositeMotionsCancelOnlyInTheVectorSum) {
  kintest::TestArm arm;
  // Only link 1 and the payload have mass; the payload point sits opposite
  // link 1's centre of mass across the base axis, so turning the base moves
  // them in opposite directions.
  arm.link.masses = Vector6d(2.0, 0, 0, 0, 0, 0);
  arm.link.centers[0] = Vector3d(0.1, 0.05, 0.0);
  const Q before(Vector6d(0.3, -1.1, 1.3, -0.7, 1.2, 0.4));
  const Q after = before + Vector6d(0.01, 0, 0, 0, 0, 0);
  const kinematics::CalibLinks links = arm.links();
  const Vector3d c0 = kinematics::forwardKinematicsToJoint(before, 1, links) * arm.link.centers[0];
  const Vector3d p = kinematics::forwardKinematicsFlange(before, links).inverse() * Vector3d(-c0[0], -c0[1], 0.4);

  const double sum = kinematics::computeMomentum(arm.link, *arm.model, after, before, Transform3d(), p, 2.0, 0.002);
  const Vector3d total = kinematics::computeMomentumVector(arm.link, *arm.model, after, before, Transform3d(), p, 2.0, 0.002);
  const kinematics::BodyVectors momenta =
      kinematics::getBodyMomenta(arm.link, *arm.model, after, before, Transform3d(), p, 2.0, 0.002);
  EXPECT_GT(momenta[0].norm(), 0.1);
  EXPECT_NEAR(sum, 2.0 * momenta[0].norm(), 1e-12);
  EXPECT_LT(total.norm(), 1e-12);
}

// The displacements as the two chains give them, made afresh at every call:
// what the function returned before it kept mass points between calls.
kinematics::BodyVectors displacementsAfresh(const std::array<Vector3d, 6>& centers, const kinematics::Links& links,
                                            const Q& qNow, const Q& qBefore, const Transform3d& t,
                                            const Vector3d& p) {
  kinematics::BodyVectors out{};
  Transform3d now;
  Transform3d before;
  for (int i = 0; i < 6; ++i) {
    now = now * links.getLink(i).transform(qNow.angles[i]);
    before = before * links.getLink(i).transform(qBefore.angles[i]);
    out[i] = now * centers[i] - before * centers[i];
  }
  now = now * t;
  before = before * t;
  out[6] = now * p - before * p;
  return out;
}

// Mass points kept from earlier calls never stand in for others: a run of
// calls that repeats positions (the cycle's pattern), then changes the
// calibration, a centre of mass, t, p or the sign of a zero angle, gives
// every bit of the displacements made afresh.
TEST(Momentum, KeptMassPointsGiveTheBitsOfFreshOnes) {
  std::mt19937 rng(62);
  kintest::TestArm arm;
  arm.randomize(63);
  Transform3d t(Vector6d(0.0, 0.01, 0.1, 0.2, 0.0, 0.1));
  Vector3d p = kCog;
  Q q(kintest::randomVector6(rng, -3.0, 3.0));
  for (int step = 0; step < 40; ++step) {
    Q next = q + kintest::randomVector6(rng, -0.01, 0.01);
    if (step == 10) {
      arm.calibration.record.delta_d[2] += 1e-6;
      arm.model->updateCalibratedLinks();
    }
    if (step == 15) arm.link.centers[4][1] += 1e-9;
    if (step == 20) t = Transform3d(Vector6d(0.0, 0.01, 0.1, 0.2, 0.0, 0.11));
    if (step == 25) p[2] += 1e-12;
    if (step == 30) {
      next.angles[3] = 0.0;
      q.angles[3] = -0.0;
    }
    const kinematics::CalibLinks links = arm.links();
    const kinematics::BodyVectors got = kinematics::getMassPointDisplacements(arm.link, links, next, q, t, p);
    const kinematics::BodyVectors fresh = displacementsAfresh(arm.link.centers, links, next, q, t, p);
    for (int b = 0; b < 7; ++b)
      for (int r = 0; r < 3; ++r)
        EXPECT_EQ(std::memcmp(&got[b][r], &fresh[b][r], sizeof(double)), 0) << "step " << step << " body " << b;
    // Every second step goes back to the same positions, as a check that
    // evaluates several speeds from one position does.
    if (step % 2 == 1) q = next;
  }
}

}  // namespace
