/*
 * Checks the arm's link model, forward and differential kinematics, elbow point and damped inverse
 * Jacobian against references computed another way. Positions and Jacobians of random arms are
 * compared with a KDL chain built from the same links, time derivatives with central differences,
 * and the damped inverse with an Eigen decomposition. Other tests use identities, such as a
 * velocity mapped to the TCP and back. A tolerance of 0.0 asks for equal values, a looser one
 * allows for rounding or for the error of a difference quotient. Random generators have fixed
 * seeds, so a failure repeats on the next run.
 */
#include "vkcontrol/kinematics/Kinematics.h"

#include <gtest/gtest.h>

#include <Eigen/SVD>
#include <cmath>
#include <cstring>
#include <kdl/chainfksolverpos_recursive.hpp>
#include <kdl/chainjnttojacdotsolver.hpp>
#include <kdl/chainjnttojacsolver.hpp>
#include <random>

#include "math/Constants.h"
#include "math/Svd.h"
#include "vkcontrol/kinematics/tests/KdlReference.h"
#include "vkcontrol/kinematics/tests/TestArm.h"

namespace {

using kinematics::Link;
using kinematics::Links;
using math::Matrix6d;
using math::Transform3d;
using math::Vector6d;

// Some callers pass a tolerance of 0.0 to demand equality, so isClose has to accept a difference
// that equals the tolerance. On failure both transforms are printed in full.
void expectTransformNear(const Transform3d& a, const Transform3d& b, double tol, const char* what) {
  EXPECT_TRUE(a.isClose(b, tol)) << what << "\n" << a << "vs\n" << b;
}

// Works for matrix types with static rows() and cols(), here the 6x6 Jacobians and the 6x2 elbow
// Jacobians. The checks are non-fatal, so one run reports all entries that are off, with their row
// and column.
template <class M>
void expectMatrixNear(const M& a, const M& b, double tol, const char* what) {
  for (std::size_t r = 0; r < M::rows(); ++r)
    for (std::size_t c = 0; c < M::cols(); ++c) EXPECT_NEAR(a(r, c), b(r, c), tol) << what << " (" << r << ", " << c << ")";
}

void expectVectorNear(const Vector6d& a, const Vector6d& b, double tol, const char* what) {
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(a[i], b[i], tol) << what << " [" << i << "]";
}

// Shared tool offset with a non-zero value in all six entries. With an identity tool, a missing
// TCP factor or a product taken in the wrong order would go unnoticed.
const Transform3d kTcp(Vector6d(0.01, -0.02, 0.15, 0.3, -0.2, 0.5));

// ---- link model -----------------------------------------------------------------

TEST(Links, DefaultSetFromNoConfiguration) {
  // Both pointers may be null. The set then holds six links with index -1 and zero parameters, and
  // its getters hand the nulls back.
  const Links links(nullptr, nullptr);
  EXPECT_EQ(links.getDhConf(), nullptr);
  EXPECT_EQ(links.getGeometryConf(), nullptr);
  std::string expected;
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(links[i].index, -1);
    // A pure rotation about z.
    const Transform3d t = kinematics::linkTransform(0.7, i, links);
    // With a = d = alpha = 0 the link transform reduces to the rotation by theta alone, here 0.7,
    // with no translation.
    expectTransformNear(t, Transform3d(math::Rotation3d(std::cos(0.7), -std::sin(0.7), 0, std::sin(0.7),
                                                        std::cos(0.7), 0, 0, 0, 1),
                                       math::Vector3d()),
                        1e-15, "default link");
    // The text is pinned character by character. The set puts "Link " in front of what a single
    // link prints, and the links follow one another with no separator.
    expected += "Link id=-1\ntheta_offset=0\na=0\nd=0\nalpha=0\ncos_alpha=1\nsin_alpha=0\n";
  }
  EXPECT_EQ(links.toString(), expected);
}

TEST(Links, ConstructedFromConfigurationUsesHomeOffsets) {
  kintest::TestArm arm;
  // The offsets run from 0.1 to 0.6, a different value for each joint, so a link that took its
  // neighbour's offset would be caught.
  for (int j = 0; j < 6; ++j) arm.dh.home[j] = 0.1 * (j + 1);
  const Links links(&arm.dh, &arm.geometry);
  for (int j = 0; j < 6; ++j) {
    EXPECT_EQ(links[j].index, j);
    // These are exact comparisons: the configured values have to be copied into the link without
    // any arithmetic that could round them.
    EXPECT_EQ(links[j].thetaOffset, arm.dh.home[j]);
    EXPECT_EQ(links[j].a, arm.dh.a[j]);
    EXPECT_EQ(links[j].d, arm.dh.d[j]);
    EXPECT_DOUBLE_EQ(links[j].cosAlpha * links[j].cosAlpha + links[j].sinAlpha * links[j].sinAlpha, 1.0);
  }
  // The set hands back the very address it was given, so the geometry has to outlive the set.
  EXPECT_EQ(links.getGeometryConf(), &arm.geometry);
  // Joint index 1 has home offset 0.1 * 2 = 0.2. A single link prints without the "Link " prefix
  // that the set adds.
  EXPECT_EQ(links[1].toString(), "id=1\ntheta_offset=0.2\na=-0.42\nd=0\nalpha=0\ncos_alpha=1\nsin_alpha=0\n");
}

TEST(Links, TransformIsRzTzTxRx) {
  // The arguments are index, theta offset, a, d and alpha, as the expected product below uses
  // them.
  const Link link(2, 0.3, 0.4, -0.2, 0.9);
  const double theta = 1.1;
  const math::Rotation3d rz = math::rotationVectorToMatrix(math::Vector3d(0, 0, theta + 0.3));
  const math::Rotation3d rx = math::rotationVectorToMatrix(math::Vector3d(0.9, 0, 0));
  // The order of the factors matters. The angle is 1.1 + 0.3 = 1.4, so the translation is (0.4 cos
  // 1.4, 0.4 sin 1.4, -0.2), about (0.068, 0.394, -0.2). Putting Rx before Tz would tilt the d
  // offset away from z.
  const Transform3d expected = Transform3d(rz, math::Vector3d()) * Transform3d(math::Rotation3d::identity(), {0, 0, -0.2}) *
                               Transform3d(math::Rotation3d::identity(), {0.4, 0, 0}) * Transform3d(rx, math::Vector3d());
  expectTransformNear(link.transform(theta), expected, 1e-15, "link transform");
}

TEST(Links, EqualityIgnoresIndexAndHasTolerance) {
  // The cases change one field at a time. A change of 1e-15 makes links unequal, while one
  // floating-point step of d = 0.3, about 5.6e-17, does not, so the tolerance on d lies between
  // the two. Widening it would make small calibration changes look like no change.
  const Link base(0, 0.1, 0.2, 0.3, 0.4);
  struct Case {
    Link other;
    bool equal;
  } cases[] = {
      {Link(5, 0.1, 0.2, 0.3, 0.4), true},
      {Link(0, 0.1, 0.2 + 1e-15, 0.3, 0.4), false},
      {Link(0, 0.1 + 1e-15, 0.2, 0.3, 0.4), false},
      {Link(0, 0.1, 0.2, 0.3 + 1e-15, 0.4), false},
      {Link(0, 0.1, 0.2, 0.3, 0.4 + 1e-15), false},
      {Link(0, 0.1, 0.2, std::nextafter(0.3, 1.0), 0.4), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(base == c.other, c.equal) << c.other.toString();
    // Checked apart from ==, so that the two operators can't drift apart.
    EXPECT_EQ(base != c.other, !c.equal) << c.other.toString();
  }
}

// ---- forward kinematics and Jacobians against the reference library ----------

TEST(ForwardKinematics, AgreesWithReferenceOnRandomArms) {
  // The generator lives outside the arm loop, so the five arms see different joint states, 100 in
  // total.
  std::mt19937 rng(17);
  for (unsigned seed = 1; seed <= 5; ++seed) {
    kintest::TestArm arm;
    arm.randomize(seed);
    const kinematics::CalibLinks links = arm.links();
    // The chain has seven segments: six joints, then the fixed TCP. A solver call without a
    // segment count therefore ends at the TCP, one with 6 at the flange and one with n at the end
    // of link n.
    const KDL::Chain chain = kintest::kinematicChain(links, kTcp);
    KDL::ChainFkSolverPos_recursive fk(chain);
    KDL::ChainJntToJacSolver jac(chain);
    KDL::ChainJntToJacDotSolver jacDot(chain);
    // HYBRID means axes of the base frame with the TCP as reference point, the same form as the
    // Jacobian compared below. Another representation would give different numbers for the same
    // motion.
    jacDot.setRepresentation(KDL::ChainJntToJacDotSolver::HYBRID);
    for (int trial = 0; trial < 20; ++trial) {
      const Vector6d angles = kintest::randomVector6(rng, -math::PI, math::PI);
      const math::Q q(angles);
      const Vector6d qd = kintest::randomVector6(rng, -2.0, 2.0);
      const KDL::JntArray jq = kintest::toJnt(angles);

      KDL::Frame frame;
      // ASSERT ends the test when the solver reports an error, because the frame would then hold
      // no valid reference to compare with.
      ASSERT_GE(fk.JntToCart(jq, frame), 0);
      expectTransformNear(kinematics::forwardKinematics(q, kTcp, links), kintest::fromKdl(frame), 1e-9, "TCP");
      ASSERT_GE(fk.JntToCart(jq, frame, 6), 0);
      expectTransformNear(kinematics::forwardKinematicsFlange(angles, links), kintest::fromKdl(frame), 1e-9, "flange");
      const kinematics::LinkFrameArray frames = kinematics::linkFrames(q, kTcp, links);
      // One KDL frame checks two functions: forwardKinematicsToJoint, and entry n of linkFrames.
      // This fixes the indexing of the array: frames[n] is the pose after n joints.
      for (int n = 1; n <= 5; ++n) {
        ASSERT_GE(fk.JntToCart(jq, frame, n), 0);
        expectTransformNear(kinematics::forwardKinematicsToJoint(q, n, links), kintest::fromKdl(frame), 1e-9, "joint");
        expectTransformNear(frames[n], kintest::fromKdl(frame), 1e-9, "link frame");
      }

      KDL::Jacobian j(6);
      ASSERT_GE(jac.JntToJac(jq, j), 0);
      Matrix6d expected;
      for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 6; ++c) expected(r, c) = j(r, c);
      // The rows are the linear part first, then the angular part, in both libraries, so entries
      // are compared without reordering.
      expectMatrixNear(kinematics::jacobian(q, kTcp, links), expected, 1e-9, "Jacobian");

      KDL::Jacobian jd(6);
      ASSERT_GE(jacDot.JntToJacDot(KDL::JntArrayVel(jq, kintest::toJnt(qd)), jd), 0);
      // The matrix from the Jacobian check is reused. The loop overwrites all 36 entries, so
      // nothing of the earlier values remains.
      for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 6; ++c) expected(r, c) = jd(r, c);
      expectMatrixNear(kinematics::jacobianDerivative(q, qd, kTcp, links), expected, 1e-9, "Jacobian derivative");
    }
  }
}

TEST(ForwardKinematics, ToJointEndsAndPoseForms) {
  kintest::TestArm arm;
  const kinematics::CalibLinks links = arm.links();
  const math::Q q(Vector6d(0.1, -1.2, 1.4, -0.3, 1.0, 2.0));
  const Transform3d flange = kinematics::forwardKinematicsFlange(q, links);
  // Zero joints give the base frame itself, exactly the identity.
  expectTransformNear(kinematics::forwardKinematicsToJoint(q, 0, links), Transform3d(), 0.0, "n = 0");
  // A joint count of 6 or more, or a negative one, gives the flange pose and not an error. Callers
  // get no sign that n was out of range.
  for (int n : {6, 7, -1}) expectTransformNear(kinematics::forwardKinematicsToJoint(q, n, links), flange, 0.0, "n beyond");
  const Transform3d tcp = flange * kTcp;
  // Exact equality: the position and pose forms have to give the same values as multiplying the
  // flange by the TCP, not merely close ones.
  EXPECT_EQ(kinematics::forwardKinematicsPosition(q, kTcp, links), tcp.translation);
  EXPECT_EQ(kinematics::forwardKinematicsPose(q, kTcp, links), tcp.toPose());
  // The angle fields give the same transforms as the total angles.
  const math::Q turned = q + Vector6d(math::TWO_PI, -math::TWO_PI, 0, 2 * math::TWO_PI, 0, 0);
  // Adding whole turns rounds the stored angle a little, hence 1e-12 here where the comparisons
  // above are exact.
  expectTransformNear(kinematics::forwardKinematics(turned, kTcp, links), tcp, 1e-12, "whole turns");
}

// ---- differential kinematics ------------------------------------------------------

TEST(DifferentialKinematics, DerivativesMatchFiniteDifferences) {
  std::mt19937 rng(3);
  kintest::TestArm arm;
  arm.randomize(11);
  const kinematics::CalibLinks links = arm.links();
  // For a central difference the truncation error is of order h * h = 1e-12 and the rounding error
  // about 1e-16 / 1e-6 = 1e-10. Both stay well below the tolerances of 1e-7 and 1e-6; a much
  // smaller h would let the rounding grow.
  const double h = 1e-6;
  for (int trial = 0; trial < 10; ++trial) {
    const Vector6d q = kintest::randomVector6(rng, -3.0, 3.0);
    const Vector6d qd = kintest::randomVector6(rng, -1.5, 1.5);
    const Vector6d qdd = kintest::randomVector6(rng, -4.0, 4.0);
    // All joints move together along qd, so the quotient is the total time derivative of the
    // Jacobian and not a partial one by a single joint.
    const Matrix6d numeric = (kinematics::jacobian(q + qd * h, kTcp, links) - kinematics::jacobian(q - qd * h, kTcp, links)) *
                             (1.0 / (2 * h));
    expectMatrixNear(kinematics::jacobianDerivative(q, qd, kTcp, links), numeric, 1e-7, "dJ/dt");
    const math::Matrix6x2 numericElbow =
        (kinematics::elbowJacobian(q + qd * h, arm.links()) - kinematics::elbowJacobian(q - qd * h, links)) * (1.0 / (2 * h));
    expectMatrixNear(kinematics::elbowJacobianDerivative(q, qd, links), numericElbow, 1e-7, "dJe/dt");

    // The TCP twist is the derivative of the TCP position, and the angular
    // part that of the orientation.
    const Vector6d twist = kinematics::forwardVelocity(q, qd, kTcp, links);
    const Transform3d ahead = kinematics::forwardKinematics(q + qd * h, kTcp, links);
    const Transform3d behind = kinematics::forwardKinematics(q - qd * h, kTcp, links);
    const math::Vector3d linear = (ahead.translation - behind.translation) / (2 * h);
    // dR/dt * R^T is the cross-product matrix of the angular velocity.
    const math::Rotation3d w = (ahead.rotation - behind.rotation) * (1.0 / (2 * h)) *
                               kinematics::forwardKinematics(q, kTcp, links).rotation.transpose();
    // In the cross-product matrix, x stands at (2, 1), y at (0, 2) and z at (1, 0).
    const math::Vector3d angular(w(2, 1), w(0, 2), w(1, 0));
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(twist[i], linear[i], 1e-6);
      EXPECT_NEAR(twist[i + 3], angular[i], 1e-6);
    }
    // The acceleration is the derivative of the twist along the motion.
    const Vector6d numericAcc = (kinematics::forwardVelocity(q + qd * h + qdd * (h * h / 2), qd + qdd * h, kTcp, links) -
                                 kinematics::forwardVelocity(q - qd * h + qdd * (h * h / 2), qd - qdd * h, kTcp, links)) /
                                (2 * h);
    expectVectorNear(kinematics::forwardAcceleration(q, qd, qdd, kTcp, links), numericAcc, 1e-6, "acceleration");
    // The elbow's acceleration likewise.
    const Vector6d numericElbowAcc = (kinematics::elbowVelocity(q + qd * h, qd + qdd * h, links) -
                                      kinematics::elbowVelocity(q - qd * h, qd - qdd * h, links)) /
                                     (2 * h);
    // The quotient leaves out the qdd * h * h / 2 term used for the TCP. That term shifts both
    // sample points the same way, so it changes the result only by order h * h.
    expectVectorNear(kinematics::elbowAcceleration(q, qd, qdd, links), numericElbowAcc, 1e-6, "elbow acceleration");
  }
}

TEST(DifferentialKinematics, ZeroSpeedAndInverseRoundTrips) {
  kintest::TestArm arm;
  const kinematics::CalibLinks links = arm.links();
  const math::Q q(Vector6d(0.3, -1.1, 1.3, -0.7, 1.2, 0.4));
  const Vector6d qd(0.2, -0.4, 0.5, 0.3, -0.6, 0.9);
  const Vector6d qdd(1.0, -2.0, 0.5, 0.7, -0.3, 0.2);
  // At rest the derivative has to be exactly zero, which leaves the acceleration as J * qdd in the
  // next check.
  expectMatrixNear(kinematics::jacobianDerivative(q, Vector6d(), kTcp, links), Matrix6d(), 0.0, "dJ/dt at rest");
  const Matrix6d j = kinematics::jacobian(q, kTcp, links);
  expectVectorNear(kinematics::forwardAcceleration(q, Vector6d(), qdd, kTcp, links), j * qdd, 1e-15, "J qdd");

  const Vector6d twist = kinematics::forwardVelocity(q, qd, kTcp, links);
  // The round trips need an invertible Jacobian. Joint 5 at 1.2 keeps the arm away from the wrist
  // singularity, where the inverse would magnify rounding beyond these tolerances.
  expectVectorNear(kinematics::inverseVelocity(q, twist, kTcp, links), qd, 1e-10, "inverse velocity");
  const Vector6d xdd = kinematics::forwardAcceleration(q, qd, qdd, kTcp, links);
  // The velocity term dJ/dt * qd has to be taken off xdd before solving for qdd. With qd non-zero,
  // leaving it out would fail here.
  expectVectorNear(kinematics::inverseAcceleration(q, qd, xdd, kTcp, links), qdd, 1e-9, "inverse acceleration");
  // The wrench balanced by J^T * F is F.
  const Vector6d wrench(10, -5, 3, 0.5, 0.2, -0.4);
  expectVectorNear(kinematics::wrenchFromJointTorques(q, j.transpose() * wrench, kTcp, links), wrench, 1e-9, "wrench");
}

// The one-pass TCP values of a joint state are, bit for bit, those of the
// separate functions (the simulated arm reports them to clients).
TEST(DifferentialKinematics, OnePassMotionMatchesTheSeparateFunctionsBitForBit) {
  std::mt19937 rng(5);
  kintest::TestArm arm;
  arm.randomize(7);
  const kinematics::CalibLinks links = arm.links();
  // memcmp tells -0.0 from 0.0, which == does not. Reordering a sum in one of the two paths can
  // change the last bit and fail the test, even where the algebra is the same.
  const auto sameBits = [](const double* a, const double* b, int n) { return std::memcmp(a, b, 8 * n) == 0; };
  for (int trial = 0; trial < 20; ++trial) {
    // Trial 0 puts all joints at zero and trial 1 all speeds, where signed zeros are most likely
    // to differ. The other angles reach 6.0, beyond half a turn.
    const Vector6d q = trial == 0 ? Vector6d() : kintest::randomVector6(rng, -6.0, 6.0);
    const Vector6d qd = trial == 1 ? Vector6d() : kintest::randomVector6(rng, -3.0, 3.0);
    const Vector6d qdd = kintest::randomVector6(rng, -20.0, 20.0);
    const kinematics::TcpMotion m = kinematics::forwardMotion(q, qd, qdd, kTcp, links);
    const Vector6d pose = kinematics::forwardKinematicsPose(q, kTcp, links);
    const Vector6d speed = kinematics::forwardVelocity(q, qd, kTcp, links);
    const Vector6d acceleration = kinematics::forwardAcceleration(q, qd, qdd, kTcp, links);
    const Matrix6d j = kinematics::jacobian(q, kTcp, links);
    const Transform3d flange = kinematics::forwardKinematicsFlange(q, links);
    EXPECT_TRUE(sameBits(m.pose.data(), pose.data(), 6)) << trial;
    EXPECT_TRUE(sameBits(m.speed.data(), speed.data(), 6)) << trial;
    EXPECT_TRUE(sameBits(m.acceleration.data(), acceleration.data(), 6)) << trial;
    EXPECT_TRUE(sameBits(m.jacobian.data(), j.data(), 36)) << trial;
    EXPECT_TRUE(sameBits(m.flange.rotation.data(), flange.rotation.data(), 9)) << trial;
    EXPECT_TRUE(sameBits(m.flange.translation.data(), flange.translation.data(), 3)) << trial;
  }
}

TEST(DifferentialKinematics, GramDeterminantVanishesAtWristSingularity) {
  kintest::TestArm arm;
  const kinematics::CalibLinks links = arm.links();
  // The same posture with joint 5 bent serves as a control, so a function that returned zero
  // everywhere would not pass.
  EXPECT_GT(kinematics::jacobianGramDeterminant(Vector6d(0.3, -1.1, 1.3, -0.7, 1.2, 0.4), kTcp, links), 1e-6);
  for (double wrist : {0.0, math::PI})
    EXPECT_NEAR(kinematics::jacobianGramDeterminant(Vector6d(0.3, -1.1, 1.3, -0.7, wrist, 0.4), kTcp, links), 0.0, 1e-12);
}

TEST(ElbowKinematics, ReadsOnlyTheFirstTwoJoints) {
  kintest::TestArm arm;
  const kinematics::CalibLinks links = arm.links();
  // The paired inputs agree in their first two entries and differ in the last four. With tolerance
  // 0.0 below, those four may not enter the result even through rounding.
  const Vector6d q(0.3, -1.1, 1.3, -0.7, 1.2, 0.4);
  const Vector6d other(0.3, -1.1, -2.0, 0.9, -0.1, 3.0);
  const Vector6d qd(0.5, -0.3, 1.0, 2.0, -1.0, 0.5);
  const Vector6d otherQd(0.5, -0.3, -4.0, 0.0, 3.0, 1.5);
  const Vector6d qdd(1.5, 0.3, 2.0, -1.0, 0.0, 4.0);
  const Vector6d otherQdd(1.5, 0.3, 0.0, 0.0, 1.0, 0.0);
  expectTransformNear(kinematics::forwardKinematicsElbow(q, links), kinematics::forwardKinematicsElbow(other, links), 0.0,
                      "elbow pose");
  expectVectorNear(kinematics::elbowVelocity(q, qd, links), kinematics::elbowVelocity(other, otherQd, links), 0.0, "velocity");
  expectVectorNear(kinematics::elbowAcceleration(q, qd, qdd, links),
                   kinematics::elbowAcceleration(other, otherQd, otherQdd, links), 0.0, "acceleration");

  // The elbow point is the offset moved with link 2, and its velocity the
  // derivative of that point.
  const Transform3d m = kinematics::forwardKinematicsToJoint(q, 2, links);
  EXPECT_TRUE((m * arm.geometry.elbowOffset).isClose(kinematics::forwardKinematicsElbow(q, links).translation, 1e-15));
  const double h = 1e-6;
  const math::Vector3d numeric = (kinematics::forwardKinematicsElbow(q + qd * h, links).translation -
                                  kinematics::forwardKinematicsElbow(q - qd * h, links).translation) /
                                 (2 * h);
  // Despite its name, this call takes joint speeds and returns the linear velocity of the elbow
  // point, as the difference quotient and the next check show.
  const math::Vector3d linear = kinematics::elbowPosition(q, qd, links);
  EXPECT_TRUE(linear.isClose(numeric, 1e-8)) << linear << " vs " << numeric;
  EXPECT_EQ(linear, kinematics::elbowVelocity(q, qd, links).getTranslation());

  // A set without geometry has its elbow point at the end of link 2.
  const Links bare(links.getLinkArray(), links.getDhConf(), nullptr);
  // Without geometry the elbow offset counts as zero, so the point is exactly the origin of link
  // 2's end frame.
  EXPECT_EQ(kinematics::forwardKinematicsElbow(q, bare).translation, m.translation);
}

// ---- damped inverse --------------------------------------------------------------------

// V * diag(f) * U^T computed with an independent decomposition.
Matrix6d referenceDamped(const Matrix6d& j, double beta, double lo, double hi) {
  Eigen::Matrix<double, 6, 6> e;
  for (int r = 0; r < 6; ++r)
    for (int c = 0; c < 6; ++c) e(r, c) = j(r, c);
  // The signs of singular vectors are not unique, so two decompositions may differ in U and V.
  // Their product does not depend on that choice, so the test compares the product.
  Eigen::JacobiSVD<Eigen::Matrix<double, 6, 6>> svd(e, Eigen::ComputeFullU | Eigen::ComputeFullV);
  Eigen::Matrix<double, 6, 1> f;
  for (int i = 0; i < 6; ++i) {
    const double s = svd.singularValues()(i);
    // The factor rises continuously from 0 at lo to (1 - beta) / s at hi, then approaches 1 / s.
    // With beta = 0.01, lo = 0.01, hi = 0.2 and s = 0.105 the exponent is 0.5, so the factor is
    // 0.9 / 0.105, about 8.6 instead of 9.5. The s <= lo branch also avoids dividing by a zero
    // singular value. hi has to be greater than lo.
    f(i) = s <= lo ? 0.0 : (1.0 - std::pow(beta, (s - lo) / (hi - lo))) / s;
  }
  const Eigen::Matrix<double, 6, 6> r = svd.matrixV() * f.asDiagonal() * svd.matrixU().transpose();
  Matrix6d out;
  for (int i = 0; i < 6; ++i)
    for (int c = 0; c < 6; ++c) out(i, c) = r(i, c);
  return out;
}

TEST(DampedInverse, ThresholdsFollowTheDirectionOfMotion) {
  kintest::TestArm arm;
  const kinematics::CalibLinks links = arm.links();
  // Near the wrist singularity (joint 5 close to 0).
  const math::Q q(Vector6d(0.3, -1.1, 1.3, -0.7, 0.05, 0.4));
  const Matrix6d j = kinematics::jacobian(q, kTcp, links);
  // sam and sap are lo and hi when the motion does not approach the singularity, sbm and sbp when
  // it does. The four values differ, so a swapped pair shows up in the matrix.
  const double beta = 0.01, sam = 0.01, sap = 0.2, sbm = 0.02, sbp = 0.3;
  // The joint speed that drives joint 5 towards 0, and away from it.
  Vector6d toward, away;
  // Joint 5 stands at 0.05, so a negative speed brings it closer to 0. The other entries stay
  // zero, and multiplying by j turns the joint speed into the twist the function expects.
  toward[4] = -1.0;
  away[4] = 1.0;
  struct Case {
    Vector6d twist;
    bool towards;
    double lo, hi;
  } cases[] = {
      {Vector6d(), false, sam, sap},
      {j * toward, true, sbm, sbp},
      {j * away, false, sam, sap},
  };
  for (const Case& c : cases) {
    double smallest = -1.0;
    // Both outputs start with values the checks would reject, so the test passes only if the call
    // writes them.
    bool towards = !c.towards;
    const Matrix6d d = kinematics::dampedInverseJacobian(beta, sam, sap, sbm, sbp, q, kTcp, c.twist, links, smallest, towards);
    EXPECT_EQ(towards, c.towards) << c.twist;
    // The reported value belongs to the plain Jacobian, before damping.
    EXPECT_NEAR(smallest, math::smallestSingularValue(j), 1e-15);
    expectMatrixNear(d, referenceDamped(j, beta, c.lo, c.hi), 1e-9, "damped inverse");
  }

  // A singular value exactly at lo gets factor 0; far above hi the factor is
  // nearly 1 / sigma, so the damped inverse approaches the pseudo-inverse.
  double smallest = 0.0;
  bool towards = false;
  // With hi = 2e-9 the exponent is huge for an ordinary singular value: 0.01 gives about 1e7, and
  // 0.01 to that power is zero in double precision. Both threshold pairs are equal, so the
  // direction of motion has no influence.
  const Matrix6d far = kinematics::dampedJacobianInverse(0.01, 1e-9, 2e-9, 1e-9, 2e-9, math::Q(Vector6d(0.3, -1.1, 1.3, -0.7, 1.2, 0.4)),
                                                         kTcp, Vector6d(), links, smallest, towards);
  expectMatrixNear(far, math::pseudoInverse(kinematics::jacobian(Vector6d(0.3, -1.1, 1.3, -0.7, 1.2, 0.4), kTcp, links)),
                   1e-9, "far above hi");
  // smallest still holds the result of the call above and is now passed as lo, so the two calls
  // can't be swapped. The direction of the smallest singular value drops out of the inverse. A
  // last-digit difference from Eigen's value does no harm, as the factor is continuous at lo.
  const Matrix6d cut = kinematics::dampedInverseJacobian(0.01, smallest, 1.0, smallest, 1.0,
                                                         math::Q(Vector6d(0.3, -1.1, 1.3, -0.7, 1.2, 0.4)), kTcp,
                                                         Vector6d(), links, smallest, towards);
  expectMatrixNear(cut, referenceDamped(kinematics::jacobian(Vector6d(0.3, -1.1, 1.3, -0.7, 1.2, 0.4), kTcp, links), 0.01,
                                        smallest, 1.0),
                   1e-9, "cut at lo");
}

TEST(PoseVectors, CompositionAndInverse) {
  const Vector6d a(0.1, -0.2, 0.3, 0.4, -0.5, 0.6);
  const Vector6d b(-0.3, 0.1, 0.2, -1.0, 0.2, 0.1);
  // Tolerance 0.0: composing pose vectors has to give the same values as converting both to
  // transforms, multiplying and converting back. The order is a first, then b in a's frame.
  expectVectorNear(math::poseTrans(a, b), (Transform3d(a) * Transform3d(b)).toPose(), 0.0, "poseTrans");
  expectVectorNear(math::poseTrans(a, math::poseInverse(a)), Vector6d(), 1e-15, "pose times inverse");
  expectVectorNear(math::poseInverse(math::poseInverse(b)), b, 1e-15, "inverse of inverse");
}

}  // namespace
