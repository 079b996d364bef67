#include "vkcontrol/kinematics/Momentum.h"

#include <gtest/gtest.h>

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

}  // namespace
