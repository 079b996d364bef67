/*
 * Checks the arm's dynamics in three ways: against an independent KDL model of the same arm,
 * against identities between its own results (sums of parts, mass matrix times acceleration,
 * Jacobian transpose), and against hand-computed cases. The tests build a TestArm, often
 * randomized from a fixed seed, and change its calibration, gravity or floor settings through the
 * arm's own objects, which the dynamics instance reads. Motion states and payloads come from a
 * seeded generator, so the order of the draws decides the numbers a test sees. Tolerances are part
 * of the contract: exact or bitwise comparison where two results must come from the same
 * arithmetic, small bounds where the routes differ.
 */
#include "vkcontrol/kinematics/Dynamics.h"

#include <gtest/gtest.h>

#include <Eigen/Cholesky>
#include <cmath>
#include <cstring>
#include <kdl/chaindynparam.hpp>
#include <kdl/chainidsolver_recursive_newton_euler.hpp>
#include <random>
#include <vector>

#include "math/Constants.h"
#include "math/VectorFunctions.h"
#include "vkcontrol/kinematics/Kinematics.h"
#include "vkcontrol/kinematics/tests/KdlReference.h"
#include "vkcontrol/kinematics/tests/TestArm.h"

namespace {

using configuration::PayloadData;
using math::Matrix6d;
using math::Q;
using math::Vector3d;
using math::Vector6d;

// A tolerance of 0.0 is allowed and demands equal values, though 0.0 and -0.0 still pass as equal.
// A NaN on either side fails at any tolerance.
void expectVectorNear(const Vector6d& a, const Vector6d& b, double tol, const char* what) {
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(a[i], b[i], tol) << what << " [" << i << "]";
}

void expectVectorNear(const Vector3d& a, const Vector3d& b, double tol, const char* what) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], tol) << what << " [" << i << "]";
}

// One instant of motion: joint angles, speeds and accelerations, passed on together so that the
// compared calculations see the same input.
struct MotionState {
  Q q;
  Vector6d qd, qdd;
};

// The braced list is evaluated from left to right, so the generator yields angles first, then
// speeds, then accelerations. Taking the draws in another order would change the states of the
// tests that follow on the same generator.
MotionState randomState(std::mt19937& rng) {
  return {Q(kintest::randomVector6(rng, -math::PI, math::PI)), kintest::randomVector6(rng, -2.0, 2.0),
          kintest::randomVector6(rng, -5.0, 5.0)};
}

// Force in the first three components, moment in the last three. They are all nonzero and differ
// from each other, so an exchanged axis or a dropped sign shows in the results.
const Vector6d kWrench(12.0, -7.0, 25.0, 1.5, -0.8, 0.6);

// ---- against the reference library -----------------------------------------------------

TEST(Dynamics, InverseDynamicsAndMassMatrixAgreeWithReferenceOnRandomArms) {
  std::mt19937 rng(21);
  for (unsigned seed = 1; seed <= 5; ++seed) {
    kintest::TestArm arm;
    arm.randomize(100 + seed);
    arm.link.gravity = Vector3d(kintest::uniform(rng, -1, 1), kintest::uniform(rng, -1, 1), 9.82);
    kinematics::Dynamics& dynamics = *arm.dynamics;
    const PayloadData payload = kintest::randomPayload(rng);
    // Two chains of the same arm: this one carries the rotor inertias, the next one zeros in their
    // place. The torque comparisons use the first; the mass matrix and gravity comparisons use the
    // second, so that the rotor share can be added by hand. Both copy the arm's parameters, so
    // they must be built after randomize.
    const KDL::Chain chain =
        kintest::dynamicChain(arm.links(), dynamics.getLinkMassParameters(), dynamics.getRotorInertias(), payload);
    const KDL::Chain bare =
        kintest::dynamicChain(arm.links(), dynamics.getLinkMassParameters(), Vector6d(), payload);
    // The reference takes gravity pointing to the ground and the wrench
    // acting on the last body.
    const KDL::Vector down = kintest::toKdl(arm.link.gravity * -1.0);
    KDL::ChainIdSolver_RNE rne(chain, down);
    KDL::ChainIdSolver_RNE rneNoGravity(chain, KDL::Vector::Zero());
    KDL::ChainDynParam bareParams(bare, down);
    for (int trial = 0; trial < 20; ++trial) {
      const MotionState s = randomState(rng);
      const Vector6d angles(s.q.angles);
      // The solver wants one wrench per segment. Only the last is filled, since the tool wrench
      // acts on the last body alone.
      KDL::Wrenches external(chain.getNrOfSegments(), KDL::Wrench::Zero());
      external.back() = KDL::Wrench(kintest::toKdl(kWrench.getTranslation() * -1.0),
                                    kintest::toKdl(kWrench.getRotation() * -1.0));
      KDL::JntArray tau(6);
      // KDL reports an error as a negative number. ASSERT ends the test there, because tau would
      // not hold a result worth comparing.
      ASSERT_GE(rne.CartToJnt(kintest::toJnt(angles), kintest::toJnt(s.qd), kintest::toJnt(s.qdd), external, tau), 0);
      const Vector6d torques = dynamics.getTorques(s.q, s.qd, s.qdd, payload, kWrench, true, true);
      for (int j = 0; j < 6; ++j) EXPECT_NEAR(torques[j], tau(j), 1e-9) << "gravity, joint " << j;

      KDL::Wrenches none(chain.getNrOfSegments(), KDL::Wrench::Zero());
      ASSERT_GE(rneNoGravity.CartToJnt(kintest::toJnt(angles), kintest::toJnt(s.qd), kintest::toJnt(s.qdd), none, tau), 0);
      // Gravity and the external wrench are both off here, which leaves the acceleration, velocity
      // and rotor terms. An error that shows in this check is therefore not one of gravity or of
      // the wrench's sign.
      const Vector6d plain = dynamics.getTorques(s.q, s.qd, s.qdd, payload, Vector6d(), false, true);
      for (int j = 0; j < 6; ++j) EXPECT_NEAR(plain[j], tau(j), 1e-9) << "no gravity, joint " << j;

      KDL::JntSpaceInertiaMatrix h(6);
      ASSERT_GE(bareParams.JntToMass(kintest::toJnt(angles), h), 0);
      const Matrix6d m = dynamics.getMassMatrix(s.q, payload, false);
      const Matrix6d mRotor = dynamics.getMassMatrix(s.q, payload, true);
      for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 6; ++c) {
          EXPECT_NEAR(m(r, c), h(r, c), 1e-9) << "(" << r << ", " << c << ")";
          // A rotor turns with its own joint only, so its inertia belongs on the diagonal and the
          // coupling terms between joints stay as they are.
          EXPECT_NEAR(mRotor(r, c), h(r, c) + (r == c ? dynamics.getRotorInertias()[r] : 0.0), 1e-9);
        }
      KDL::JntArray gravity(6);
      ASSERT_GE(bareParams.JntToGravity(kintest::toJnt(angles), gravity), 0);
      // The gravity torques take no speeds and no rotor switch: at rest neither adds anything, so
      // the chain without rotors is the right reference.
      const Vector6d static_ = dynamics.gravityTorques(s.q, payload);
      for (int j = 0; j < 6; ++j) EXPECT_NEAR(static_[j], gravity(j), 1e-9);
    }
  }
}

// ---- decompositions -------------------------------------------------------------------------

TEST(Dynamics, DecompositionsSumToTheTotal) {
  // The states and payloads change with every trial while the arm stays the same, so the
  // identities below are checked on one randomized arm in ten poses.
  std::mt19937 rng(4);
  kintest::TestArm arm;
  arm.randomize(7);
  kinematics::Dynamics& dynamics = *arm.dynamics;
  for (int trial = 0; trial < 10; ++trial) {
    const MotionState s = randomState(rng);
    const PayloadData payload = kintest::randomPayload(rng);
    for (bool gravity : {false, true}) {
      const Vector6d total = dynamics.getTorques(s.q, s.qd, s.qdd, payload, kWrench, gravity, true);
      Vector6d inertial, remaining;
      dynamics.splitTorques(s.q, s.qd, s.qdd, payload, kWrench, gravity, inertial, remaining);
      expectVectorNear(inertial + remaining, total, 1e-10, "split");
      // The inertial part is M * qdd with the rotor inertias.
      expectVectorNear(inertial, dynamics.getMassMatrix(s.q, payload, true) * s.qdd, 1e-10, "inertial part");
    }
    // tau = M qdd + velocity torques + gravity torques.
    for (bool rotor : {false, true}) {
      // The 48 values are 6 gravity torques, 6 velocity torques and then the 36 entries of the
      // mass matrix, so the matrix starts at index 12 and ends at 47.
      const std::array<double, 48> eom = dynamics.getEquationsOfMotion(s.q, s.qd, payload, rotor);
      Matrix6d m;
      Vector6d gravity, velocity;
      for (int j = 0; j < 6; ++j) {
        gravity[j] = eom[j];
        velocity[j] = eom[6 + j];
      }
      for (int i = 0; i < 36; ++i) m.data()[i] = eom[12 + i];
      // The rotor switch reaches the sum through the mass matrix alone. The gravity and velocity
      // parts must come out the same for both settings, which the comparison with
      // getGravityAndVelocityTorques, which has no such switch, confirms.
      expectVectorNear(m * s.qdd + velocity + gravity,
                       dynamics.getTorques(s.q, s.qd, s.qdd, payload, Vector6d(), true, rotor), 1e-10, "equations of motion");
      const std::array<double, 12> gv = dynamics.getGravityAndVelocityTorques(s.q, s.qd, payload);
      for (int j = 0; j < 6; ++j) {
        EXPECT_NEAR(gv[j], gravity[j], 1e-12);
        EXPECT_NEAR(gv[6 + j], velocity[j], 1e-12);
      }
      expectVectorNear(dynamics.gravityTorques(s.q, payload), gravity, 1e-12, "gravity torques");
    }
  }
}

// Compares representations, not values: 0.0 and -0.0 differ here although == calls them equal. The
// test below needs this, as one of its changes is nothing but the sign of a zero.
bool sameBits(const Vector6d& a, const Vector6d& b) { return std::memcmp(a.data(), b.data(), sizeof(double) * 6) == 0; }

// The split torques kept from earlier calls never stand in for others: a
// run of calls that repeats instants (as the stop checks do), with and
// without a hold, that changes the calibration, gravity, the payload, the
// wrench, the gravity switch or the sign of a zero speed, gives every bit of
// a fresh instance's result, and leaves the same link transforms behind (the
// joint inertias read them).
TEST(Dynamics, KeptSplitTorquesGiveTheBitsOfFreshOnes) {
  std::mt19937 rng(8);
  kintest::TestArm arm;
  arm.randomize(9);
  kinematics::Dynamics& kept = *arm.dynamics;
  PayloadData payload = kintest::randomPayload(rng);
  Vector6d wrench = kWrench;
  std::vector<MotionState> instants;
  for (int i = 0; i < 5; ++i) instants.push_back(randomState(rng));
  instants[4].qd = Vector6d();
  for (int step = 0; step < 60; ++step) {
    if (step == 12) {
      // The change is tiny on purpose of the check: a calibration that moves by 1e-7 still has to
      // give new results. Writing the record is not enough, updateCalibratedLinks carries it into
      // the links.
      arm.calibration.record.delta_alpha[1] += 1e-7;
      arm.model->updateCalibratedLinks();
    }
    if (step == 20) arm.link.setGravity(Vector3d(0.0, 0.1, 9.81));
    if (step == 28) payload = kintest::randomPayload(rng);
    if (step == 36) wrench[4] = -wrench[4];
    // Instant 4 comes up at steps 43 and 48, so it is used with 0.0 just before this change and
    // with -0.0 after it. A comparison of inputs with == would take the two for the same.
    if (step == 44) instants[4].qd[2] = -0.0;
    // The index runs 0, 3, 1, 4, 2 and starts again, so an instant returns after five steps. Five
    // is odd, so it comes back with the hold if it was without one before, and the other way
    // round.
    const MotionState& s = instants[static_cast<std::size_t>(step * 3 % 5)];
    const bool gravity = step % 7 != 0;
    Vector6d inertial, remaining;
    if (step % 2 == 0) {
      // The hold is bound to this block and ends with it, before the results are compared and
      // before the next step changes an input.
      const kinematics::Dynamics::LinksHold hold(kept);
      kept.splitTorques(s.q, s.qd, s.qdd, payload, wrench, gravity, inertial, remaining);
    } else {
      kept.splitTorques(s.q, s.qd, s.qdd, payload, wrench, gravity, inertial, remaining);
    }
    // Built anew in each step from the same arm objects, so it sees the current calibration and
    // gravity but has no earlier calls behind it.
    kinematics::Dynamics fresh(arm.joints, arm.link, *arm.model, arm.floor, arm.maxAccelerations);
    Vector6d freshInertial, freshRemaining;
    fresh.splitTorques(s.q, s.qd, s.qdd, payload, wrench, gravity, freshInertial, freshRemaining);
    EXPECT_TRUE(sameBits(inertial, freshInertial)) << "step " << step;
    EXPECT_TRUE(sameBits(remaining, freshRemaining)) << "step " << step;
    // getJointInertia takes no pose: it answers from what the last calculation left in the
    // instance. Comparing it shows that a result taken from storage leaves the same state as a
    // calculated one.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(kept.getJointInertia(i), fresh.getJointInertia(i)) << "step " << step;
  }
}

TEST(Dynamics, LoadTableLayouts) {
  std::mt19937 rng(8);
  kintest::TestArm arm;
  arm.randomize(9);
  kinematics::Dynamics& dynamics = *arm.dynamics;
  const MotionState s = randomState(rng);
  const PayloadData payload = kintest::randomPayload(rng);
  const kinematics::JointLoadTable table = dynamics.computeDynamics(s.q, s.qd, s.qdd, payload, kWrench, true, true);
  const Vector6d torques = dynamics.getTorques(s.q, s.qd, s.qdd, payload, kWrench, true, true);
  // Rows 0 to 2 of the table are forces and rows 3 to 5 moments. Row 5 is the moment about the
  // joint's own axis, hence the joint torque.
  for (int j = 0; j < 6; ++j) EXPECT_EQ(table[5][j], torques[j]);
  const std::array<double, 42> wrenches = dynamics.getJointWrenches(s.q, s.qd, s.qdd, payload, kWrench, true, true);
  const std::array<double, 36> rows = dynamics.getJointLoadRows(s.q, s.qd, s.qdd, payload, kWrench, true, true);
  const std::array<Vector3d, 6> moments = dynamics.getJointMoments(s.q, s.qd, s.qdd, payload, kWrench, true);
  // The flat wrenches go column by column, six values per joint and the flange last: index 8 is
  // row 2 of the second joint.
  for (int j = 0; j < 7; ++j)
    for (int r = 0; r < 6; ++r) EXPECT_EQ(wrenches[j * 6 + r], table[r][j]);
  // The flat rows run from the bottom of the table upwards: the first six values are row 5, the
  // torques, and the last six are row 0.
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) EXPECT_EQ(rows[i * 6 + j], table[5 - i][j]);
  // The moments carry no rotor term; the torque row does.
  for (int j = 0; j < 6; ++j) {
    EXPECT_EQ(moments[j][0], table[3][j]);
    EXPECT_NEAR(moments[j][2] + dynamics.getRotorInertias()[j] * s.qdd[j], table[5][j], 1e-12);
  }
  // Column 7 is what the flange passes to the payload: the payload's
  // inertial force plus the wrench it exerts.
  const std::array<Vector3d, 7> inertial = dynamics.getInertialForces(s.q, s.qd, s.qdd, payload);
  for (int r = 0; r < 3; ++r) EXPECT_NEAR(table[r][6], inertial[6][r] + kWrench[r], 1e-12);
  // Without gravity, motion or payload column 7 is the wrench itself, and the
  // joint torques are those that balance it: J^T times the wrench in base
  // coordinates.
  const PayloadData none;
  const kinematics::JointLoadTable still = dynamics.computeDynamics(s.q, Vector6d(), Vector6d(), none, kWrench, false, true);
  for (int r = 0; r < 6; ++r) EXPECT_NEAR(still[r][6], kWrench[r], 1e-12);
  const kinematics::CalibLinks links = arm.links();
  // The wrench is given in flange axes and the Jacobian in base axes, so it has to be turned
  // before the product. The identity transform in the Jacobian puts its reference point at the
  // flange, where the wrench acts.
  const Vector6d baseWrench = math::rotateVector6(kinematics::forwardKinematicsFlange(s.q, links).rotation, kWrench);
  const Vector6d balancing = kinematics::jacobian(s.q, math::Transform3d(), links).transpose() * baseWrench;
  for (int j = 0; j < 6; ++j) EXPECT_NEAR(still[5][j], balancing[j], 1e-10);
}

TEST(Dynamics, StaticCasesGravityAndCalibrationChanges) {
  kintest::TestArm arm;
  kinematics::Dynamics& dynamics = *arm.dynamics;
  const Q q(Vector6d(0.3, -1.1, 1.3, -0.7, 1.2, 0.4));
  const Vector6d zero;
  const PayloadData none;
  expectVectorNear(dynamics.getTorques(q, zero, zero, none, zero, false, true), zero, 0.0, "nothing acts");
  const Vector6d down = dynamics.getTorques(q, zero, zero, none, zero, true, false);
  // Guards the checks that follow: if gravity gave no torque in this pose, the reversed case would
  // pass with zeros on both sides.
  EXPECT_GT(down.norm(), 1.0);
  // Zero acceleration: the rotor term adds nothing.
  EXPECT_EQ(dynamics.getTorques(q, zero, zero, none, zero, true, true), down);
  // A massless payload is no payload.
  expectVectorNear(dynamics.getTorques(q, Vector6d(0.5), Vector6d(1.0), PayloadData(0.0, Vector3d(0.1, 0.2, 0.3)), zero,
                                       true, true),
                   dynamics.getTorques(q, Vector6d(0.5), Vector6d(1.0), none, zero, true, true), 0.0, "massless payload");
  // Gravity is read at every call: reversed, the static torques change sign.
  arm.link.setGravity(Vector3d(0.0, 0.0, -9.82));
  expectVectorNear(dynamics.getTorques(q, zero, zero, none, zero, true, false), down * -1.0, 1e-12, "reversed");
  // Gravity has to be back to its first value before the calibration part, because the results
  // there are compared with the torques taken at the start.
  arm.link.setGravity(Vector3d(0.0, 0.0, 9.82));
  // So is the calibration: a theta offset on joint 2 acts as that joint
  // turned further.
  const Vector6d turned = dynamics.getTorques(q + Vector6d(0, 0.2, 0, 0, 0, 0), zero, zero, none, zero, true, false);
  // The turned pose was calculated above with the old calibration; setting the offset earlier
  // would count the 0.2 twice. Index 1 is joint 2.
  arm.calibration.record.delta_theta[1] = 0.2;
  arm.model->updateCalibratedLinks();
  expectVectorNear(dynamics.getTorques(q, zero, zero, none, zero, true, false), turned, 1e-12, "calibrated");
  // Shows that 0.2 on joint 2 changes the torques at all, without which the agreement above would
  // prove nothing.
  EXPECT_GT((turned - down).norm(), 0.1);
}

// ---- mass matrix and inertias ---------------------------------------------------------------

TEST(Dynamics, MassMatrixIsSymmetricPositiveDefiniteWithJointInertiasOnItsDiagonal) {
  std::mt19937 rng(12);
  for (unsigned seed = 0; seed <= 4; ++seed) {
    kintest::TestArm arm;
    // Seed 0 keeps the arm as constructed; seeds 1 to 4 randomize it.
    if (seed > 0) arm.randomize(200 + seed);
    kinematics::Dynamics& dynamics = *arm.dynamics;
    for (int trial = 0; trial < 10; ++trial) {
      const Q q(kintest::randomVector6(rng, -math::PI, math::PI));
      const PayloadData payload = trial % 2 == 0 ? PayloadData() : kintest::randomPayload(rng);
      for (bool rotor : {false, true}) {
        const Matrix6d m = dynamics.getMassMatrix(q, payload, rotor);
        Eigen::Matrix<double, 6, 6> e;
        for (int r = 0; r < 6; ++r)
          for (int c = 0; c < 6; ++c) {
            EXPECT_NEAR(m(r, c), m(c, r), 1e-12);
            e(r, c) = m(r, c);
          }
        // The Cholesky factorization succeeds only for a positive definite matrix, which is what
        // makes the joint accelerations solvable from the torques. Eigen reads just the lower
        // triangle here, so symmetry needs its own check in the loop above.
        Eigen::LLT<Eigen::Matrix<double, 6, 6>> cholesky(e);
        EXPECT_EQ(cholesky.info(), Eigen::Success) << "seed " << seed;
        expectVectorNear(dynamics.getJointInertias(q, payload, rotor), m.diagonal(), 1e-12, "diagonal");
        for (int i = 0; i < 6; ++i) {
          // getJointInertia gives the value without the rotor, so it matches the diagonal only
          // when m was built without one. The call before it sets the pose and payload that it
          // answers for.
          if (rotor) continue;
          dynamics.getJointInertias(q, payload, false);
          EXPECT_NEAR(dynamics.getJointInertia(i), m(i, i), 1e-12);
        }
      }
    }
  }
}

TEST(Dynamics, WristInertiaFloor) {
  kintest::TestArm arm;
  kinematics::Dynamics& dynamics = *arm.dynamics;
  const Q q(Vector6d(0.3, -1.1, 1.3, -0.7, 1.2, 0.4));
  const PayloadData none;
  const Vector6d plain = dynamics.getJointInertias(q, none, false);
  const double floor = 3.0 * 0.04000000000000001;
  // The plain inertias lie below even half the floor. Otherwise the half floor of the second case
  // could be hidden by a larger plain value, and the check would not see it.
  for (int i = 3; i < 6; ++i) ASSERT_LT(plain[i], floor / 2);
  struct Case {
    double speed;
    double wrist;  // expected floor of joints 4 to 6; 0 for the plain values
  } cases[] = {{0.0, floor}, {0.05, floor / 2}, {0.1, 0.0}, {0.3, 0.0}};
  // The speed is that of joint 1, while the floor acts on joints 4 to 6. It fades from the full
  // value at rest through half at 0.05 to nothing at 0.1, and the case at 0.3 shows that it stays
  // gone beyond that.
  for (const Case& c : cases) {
    const Vector6d j = dynamics.getJointInertiasWithWristFloor(q, Vector6d(c.speed, 0, 0, 0, 0, 0), none);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(j[i], plain[i]);
    for (int i = 3; i < 6; ++i) EXPECT_NEAR(j[i], c.wrist > 0 ? c.wrist : plain[i], 1e-15) << c.speed;
  }
  // At rest the floor is compared exactly, so it is the same product as above to the last bit.
  EXPECT_EQ(dynamics.getJointInertiasWithWristFloor(q, Vector6d(), none)[4], floor);

  arm.floor.enabled = false;
  arm.nominal();
  // The instance is taken from the arm again after nominal(), not through the reference bound at
  // the start of the test.
  EXPECT_EQ(arm.dynamics->getJointInertiasWithWristFloor(q, Vector6d(), none), plain);
}

TEST(Dynamics, AccelerationRatios) {
  kintest::TestArm arm;
  const kinematics::Dynamics& dynamics = *arm.dynamics;  // maxima 3, 3, 3, 6, 6, 6
  const Vector6d acc(-1.5, 3.0, 0.0, 12.0, -3.0, 6.0);
  // A ratio is the magnitude over the joint's maximum: -1.5 / 3 gives 0.5 and 12 / 6 gives 2. It
  // is not capped at 1.
  expectVectorNear(dynamics.getAccelerationRatios(acc), Vector6d(0.5, 1.0, 0.0, 2.0, 0.5, 1.0), 0.0, "ratios");
  EXPECT_EQ(dynamics.getMaxAccelerationRatio(acc), 2.0);
  const Vector6d v(0.1, 0.2, 0.3, 0.4, 0.5, 0.6);
  EXPECT_EQ(dynamics.getMaxAccelerationRatioBetween(v, v, 0.002), 0.0);
  // Joint 2 changes by -0.008 in 0.002 s, that is -4, and 4 / 3 is the larger ratio; joint 6
  // reaches 2, and 2 / 6 is only a third.
  EXPECT_NEAR(dynamics.getMaxAccelerationRatioBetween(v, v + Vector6d(0, -0.008, 0, 0, 0, 0.004), 0.002), 4.0 / 3.0, 1e-12);
}

// ---- flange and payload -------------------------------------------------------------------

TEST(Dynamics, FlangeAccelerationIsGravityAtRestAndTheFlangeMotionOtherwise) {
  std::mt19937 rng(30);
  kintest::TestArm arm;
  arm.randomize(31);
  kinematics::Dynamics& dynamics = *arm.dynamics;
  const kinematics::CalibLinks links = arm.links();
  for (const Vector3d& g : {Vector3d(0.0, 0.0, 9.82), Vector3d(1.0, -2.0, 9.0)}) {
    // Set after the links were taken, which is fine since they do not depend on gravity. The
    // second vector is tilted, so the horizontal components are checked too.
    arm.link.gravity = g;
    for (int trial = 0; trial < 5; ++trial) {
      const MotionState s = randomState(rng);
      Vector6d atRest;
      atRest.setTranslation(g);
      expectVectorNear(dynamics.getFlangeAcceleration(s.q, Vector6d(), Vector6d()), atRest, 1e-12, "at rest");
      // Moving: the flange's acceleration plus gravity.
      expectVectorNear(dynamics.getFlangeAcceleration(s.q, s.qd, s.qdd),
                       kinematics::forwardAcceleration(s.q, s.qd, s.qdd, math::Transform3d(), links) + atRest, 1e-9,
                       "moving");
    }
  }
}

TEST(Dynamics, PayloadWrenchActsAtTheCentreOfGravity) {
  std::mt19937 rng(40);
  kintest::TestArm arm;
  kinematics::Dynamics& dynamics = *arm.dynamics;
  const kinematics::CalibLinks links = arm.links();
  const Vector3d cog(0.02, -0.03, 0.08);
  const PayloadData sphere(2.5, cog);
  for (int trial = 0; trial < 5; ++trial) {
    const MotionState s = randomState(rng);
    // At rest: the weight, no moment, whatever q.
    expectVectorNear(dynamics.getPayloadWrench(s.q, Vector6d(), Vector6d(), sphere), Vector6d(0, 0, -9.82 * 2.5, 0, 0, 0),
                     1e-12, "at rest");

    // Moving: the force is -m (a + g) with a the acceleration of the centre
    // of gravity itself, the moment that of the sphere inertia (0.4 m r^2).
    const math::Transform3d atCog(math::Rotation3d::identity(), cog);
    const Vector6d acc = kinematics::forwardAcceleration(s.q, s.qd, s.qdd, atCog, links);
    const Vector6d twist = kinematics::forwardVelocity(s.q, s.qd, atCog, links);
    const Vector3d force = (acc.getTranslation() - Vector3d(0, 0, 9.82)) * 2.5;
    // Without a tensor of its own the payload counts as a sphere whose radius is the distance of
    // its centre of gravity: r^2 is 0.0077 here, and 0.4 * 2.5 makes the inertia 0.0077 as well.
    const double i = 0.4 * 2.5 * cog.dot(cog);
    const Vector3d w = twist.getRotation();
    const Vector3d moment = acc.getRotation() * i;  // w x (I w) vanishes for a sphere
    const Vector6d wrench = dynamics.payloadWrench(s.q, s.qd, s.qdd, sphere);
    expectVectorNear(wrench.getTranslation(), force, 1e-9, "force");
    expectVectorNear(wrench.getRotation(), moment, 1e-9, "moment");
    // The arm really turns, so the missing gyroscopic moment is due to the sphere and not to a
    // zero angular speed.
    EXPECT_GT(w.norm(), 0.0);

    // With its own inertia tensor the moment is I dw/dt + w x I w in base axes.
    const PayloadData full = kintest::randomPayload(rng);
    const math::Transform3d atFullCog(math::Rotation3d::identity(), full.getCenterOfGravity());
    const math::Rotation3d r = kinematics::forwardKinematicsFlange(s.q, links).rotation;
    // The six stored values describe the tensor in flange axes. Turning it takes the rotation on
    // both sides, and then it fits the angular speed and acceleration, which are in base axes.
    const math::Matrix3d inertia = r * math::symmetricMatrixFromVector6(full.getInertia()) * r.transpose();
    const Vector6d fullAcc = kinematics::forwardAcceleration(s.q, s.qd, s.qdd, atFullCog, links);
    const Vector3d fw = kinematics::forwardVelocity(s.q, s.qd, atFullCog, links).getRotation();
    const Vector6d fullWrench = dynamics.getPayloadWrench(s.q, s.qd, s.qdd, full);
    expectVectorNear(fullWrench.getTranslation(), (fullAcc.getTranslation() - Vector3d(0, 0, 9.82)) * full.getMass(), 1e-9,
                     "full force");
    expectVectorNear(fullWrench.getRotation(), inertia * fullAcc.getRotation() + math::cross(fw, inertia * fw), 1e-9,
                     "full moment");
  }
}

// ---- torque polynomial ----------------------------------------------------------------------

TEST(Dynamics, TorquePolynomialIsExactInTheSpeedChange) {
  std::mt19937 rng(50);
  kintest::TestArm arm;
  arm.randomize(51);
  kinematics::Dynamics& dynamics = *arm.dynamics;
  const double dt = 0.002;
  for (int trial = 0; trial < 5; ++trial) {
    const MotionState s = randomState(rng);
    // The difference of at most 0.01 over 0.002 s keeps the acceleration at s = 0 within 5 for
    // each joint.
    const Vector6d previous = s.qd - kintest::randomVector6(rng, -0.01, 0.01);
    const Vector6d delta = kintest::randomVector6(rng, -0.5, 0.5);
    const PayloadData payload = kintest::randomPayload(rng);
    for (bool gravity : {false, true}) {
      const kinematics::TorquePolynomial p =
          dynamics.getTorquePolynomial(s.q, delta, s.qd, previous, dt, payload, kWrench, gravity);
      // Torque is linear in acceleration and quadratic in speed, and both follow s linearly, so
      // three coefficients describe it completely. The polynomial must therefore hold at negative
      // s and beyond 1, not just near 0.
      for (double scale : {-1.0, 0.0, 0.5, 2.0}) {
        const Vector6d qd = s.qd + delta * scale;
        const Vector6d expected = dynamics.getTorques(s.q, qd, (qd - previous) / dt, payload, kWrench, gravity, true);
        // The constant, linear and quadratic torque parts start at 126, 132 and 138. The bound
        // grows with the value because a change of 0.5 at s = 2 already means an acceleration of
        // 500.
        for (int j = 0; j < 6; ++j)
          EXPECT_NEAR(p[126 + j] + scale * p[132 + j] + scale * scale * p[138 + j], expected[j], 1e-8 * (1 + std::fabs(expected[j])))
              << "s = " << scale << ", joint " << j;
      }
      // Channel 0 is the load table at s = 0, in both layouts.
      const kinematics::JointLoadTable table =
          dynamics.computeDynamics(s.q, s.qd, (s.qd - previous) / dt, payload, kWrench, gravity, false);
      // Forces start at 0 and moments at 63, three values per column. The table is taken without
      // rotors, as these moments carry no rotor share, unlike the torques from 126 on.
      for (int j = 0; j < 7; ++j)
        for (int e = 0; e < 3; ++e) {
          EXPECT_NEAR(p[3 * j + e], table[e][j], 1e-8 * (1 + std::fabs(table[e][j])));
          EXPECT_NEAR(p[63 + 3 * j + e], table[3 + e][j], 1e-8 * (1 + std::fabs(table[3 + e][j])));
        }
      // From 144 on the same numbers are repeated with force and moment side by side, 42 per
      // channel. For channel 1 and column 2 the force at 27 is found again at 198 and the moment
      // at 90 at 201.
      for (int ch = 0; ch < 3; ++ch)
        for (int j = 0; j < 7; ++j)
          for (int e = 0; e < 3; ++e) {
            EXPECT_EQ(p[144 + 42 * ch + 6 * j + e], p[21 * ch + 3 * j + e]);
            EXPECT_EQ(p[144 + 42 * ch + 6 * j + 3 + e], p[63 + 21 * ch + 3 * j + e]);
          }
    }
    // No speed change: the higher channels vanish.
    const kinematics::TorquePolynomial still =
        dynamics.getTorquePolynomial(s.q, Vector6d(), s.qd, previous, dt, payload, kWrench, true);
    // Indices 132 to 143 are the linear and quadratic torques. With no speed change they have to
    // be exactly zero, while the constant part before them keeps its value.
    for (int i = 132; i < 144; ++i) EXPECT_EQ(still[i], 0.0) << i;
  }
}

}  // namespace
