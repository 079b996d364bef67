/*
 * Checks the closed-form inverse kinematics, the choice among its eight rows, the numerical
 * refinement and the driver that joins them, then the status texts and the comparison of arm
 * configurations. Most solver tests go in a circle: forward kinematics of known joint angles makes
 * the target, the solver gets it with a seed, and the answer is checked by forward kinematics or
 * against the known angles. The closed form takes flange poses, while the driver and the
 * refinement take TCP poses made with kTcp or another tool. Results come with a status that has to
 * be read first, because a failed call still returns a value. Each test builds its own arm and its
 * own generator with a fixed seed, so tests do not depend on their order.
 */
#include "vkcontrol/kinematics/InverseKinematics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "math/Constants.h"
#include "vkcontrol/kinematics/Kinematics.h"
#include "vkcontrol/kinematics/tests/TestArm.h"

namespace {

using kinematics::AnalyticSolutions;
using math::Q;
using math::Transform3d;
using math::Vector6d;

// Has both an offset and a tilt, so that applying the tool in the wrong order or leaving out its
// rotation changes the result.
const Transform3d kTcp(Vector6d(0.0, 0.02, 0.12, 0.0, 0.3, 0.0));

// Rows on branches the elbow cannot reach hold NaN, and one such element rules out the whole row.
bool isFinite(const Vector6d& v) {
  for (double x : v)
    if (!std::isfinite(x)) return false;
  return true;
}

// Joint positions away from the wrist, elbow and shoulder singularities of
// the nominal arm.
Vector6d regularAngles(std::mt19937& rng) {
  auto pick = [&](double lo, double hi) { return kintest::uniform(rng, lo, hi); };
  // Sign and size are drawn apart so that elbow and wrist cover both halves and still keep at
  // least 0.3 rad from 0 and from pi, where branches meet.
  const double sign3 = pick(0, 1) < 0.5 ? -1.0 : 1.0;
  const double sign5 = pick(0, 1) < 0.5 ? -1.0 : 1.0;
  // C++ leaves the order in which these arguments are evaluated open, so the same seed may give
  // other angles with another compiler. Tests should hold for any draw and not rely on particular
  // values.
  return Vector6d(pick(-3.0, 3.0), pick(-2.8, -0.3), sign3 * pick(0.3, 2.6), pick(-3.0, 3.0), sign5 * pick(0.3, 2.8),
                  pick(-3.0, 3.0));
}

// ---- closed form and branches ---------------------------------------------------------

TEST(AnalyticInverseKinematics, EveryBranchReproducesTheFlangePose) {
  kintest::TestArm arm;
  const kinematics::CalibLinks links = arm.links();
  std::mt19937 rng(5);
  int finiteRows = 0;
  for (int trial = 0; trial < 200; ++trial) {
    const Vector6d angles = regularAngles(rng);
    const Transform3d flange = kinematics::forwardKinematicsFlange(angles, links);
    int32_t status = -1;
    const AnalyticSolutions rows = kinematics::analyticInverseKinematics(flange, links.getDhConf(), status);
    ASSERT_EQ(status, kinematics::IK_SUCCESS) << angles;

    // The configuration the pose came from is among the rows.
    int32_t selectStatus = -1;
    const int own = kinematics::closestSolution(angles, rows, selectStatus);
    ASSERT_EQ(selectStatus, 0);
    Vector6d diff = rows[own] - angles;
    // The closed form may return an angle a full turn away from the drawn one, such as 3.0 - 2pi
    // for 3.0. Wrapping the difference makes the two equal.
    diff.wrapAngles(-math::PI, math::PI);
    EXPECT_LT(diff.norm(), 1e-9) << angles;

    for (int m = 0; m < 8; ++m) {
      if (!isFinite(rows[m])) continue;  // the elbow cannot reach on that branch
      ++finiteRows;
      EXPECT_TRUE(kinematics::forwardKinematicsFlange(rows[m], links).isClose(flange, 1e-9)) << "row " << m;
      // Each row lies on its own branch.
      int32_t indexStatus = -1;
      // The row number is itself the configuration index, so callers may use one for the other;
      // reordering the rows breaks this check.
      EXPECT_EQ(kinematics::configurationIndex(Q(rows[m]), links, indexStatus), m) << angles;
      EXPECT_EQ(indexStatus, 0);
      EXPECT_EQ(kinematics::analyticBranchIndex(Q(rows[m]), links, indexStatus), m);
    }
  }
  // There are 1600 rows in all, and more than 800 must be finite. Without this check the loop
  // above could skip rows and pass without testing much.
  EXPECT_GT(finiteRows, 200 * 4);
}

// A flange pose whose arithmetic is exact: with d4 = d6 = 1/8 and the flange
// z axis (0, r12, 0) at (1/2, -d4 + d6 r12, 0) the shoulder angle is exactly 0
// and the wrist cosine is -r12. A |r12| above 1 stands for a rotation whose
// rounding left it slightly off unit length.
struct ExactArm : kintest::TestArm {
  ExactArm() {
    dh.d[3] = 0.125;
    dh.d[5] = 0.125;
  }
  static Transform3d pose(double r12) {
    // Stepping back from the flange by d6 along its z axis gives y = -0.125 + 0.125 r12 - 0.125
    // r12 = -0.125. The wrist centre is thus (0.5, -0.125, 0) for any finite r12, and only the
    // wrist cosine varies between cases.
    return Transform3d(math::Rotation3d(1, 0, 0, 0, 0, r12, 0, 1, 0), math::Vector3d(0.5, -0.125 + 0.125 * r12, 0.0));
  }
};

TEST(AnalyticInverseKinematics, WristStatuses) {
  ExactArm arm;
  // The cases show a margin around unit length: an excess of 0.0005 is taken for rounding, one of
  // 0.002 is refused. Only the end at theta5 = 0 is reported as singular; at pi the solver still
  // succeeds.
  struct Case {
    double r12;
    int32_t status;
  } cases[] = {
      {-1.0, kinematics::IK_SINGULARITY},     // wrist cosine exactly 1: theta5 = 0
      {-1.0005, kinematics::IK_SINGULARITY},  // slightly above 1
      {-1.002, kinematics::IK_NO_SOLUTION},   // clearly above 1
      {1.0005, kinematics::IK_SUCCESS},       // slightly below -1: clamped, theta5 = pi
      {1.002, kinematics::IK_NO_SOLUTION},
      {NAN, kinematics::IK_NO_SOLUTION},
  };
  for (const Case& c : cases) {
    int32_t status = -1;
    const AnalyticSolutions rows = kinematics::analyticInverseKinematics(ExactArm::pose(c.r12), &arm.dh, status);
    EXPECT_EQ(status, c.status) << c.r12;
    if (status != kinematics::IK_SUCCESS) {
      // On failure all rows are zero, which looks like a valid joint position, so only the status
      // tells the two apart.
      for (const Vector6d& row : rows) EXPECT_TRUE(row.isZero()) << c.r12;
    } else {
      // Rows 0 and 2 hold the two signs of the wrist angle. The comparison is exact because the
      // cosine is clamped to -1 before the angle is taken.
      EXPECT_EQ(rows[0][4], math::PI);
      EXPECT_EQ(rows[2][4], -math::PI);
    }
  }

  // The wrist centre on the base axis of the nominal arm (|d4| > d6).
  kintest::TestArm nominal;
  int32_t status = -1;
  // With the identity rotation the flange z axis is vertical, so stepping back by d6 leaves the
  // wrist centre at horizontal distance 0. No shoulder angle can then make up for the offset d4.
  kinematics::analyticInverseKinematics(Transform3d(math::Rotation3d::identity(), math::Vector3d(0.0, 0.0, 0.5)),
                                        &nominal.dh, status);
  EXPECT_EQ(status, kinematics::IK_NO_SOLUTION);
  // No DH configuration.
  kinematics::analyticInverseKinematics(ExactArm::pose(0.5), nullptr, status);
  EXPECT_EQ(status, kinematics::IK_NO_SOLUTION);
}

TEST(AnalyticInverseKinematics, ElbowOutOfReachGivesNaNRowsThatAreNeverChosen) {
  kintest::TestArm arm;
  const kinematics::CalibLinks links = arm.links();
  const Vector6d stretched(0.4, 0.0, 0.0, 0.5, 1.0, 0.3);
  Transform3d flange = kinematics::forwardKinematicsFlange(stretched, links);
  // Only the position is scaled. The orientation stays valid, so the wrist equations can still be
  // solved and the elbow alone fails.
  flange.translation = flange.translation * 1.5;
  int32_t status = -1;
  const AnalyticSolutions rows = kinematics::analyticInverseKinematics(flange, links.getDhConf(), status);
  // Success here means only that shoulder and wrist were solved. Whether any row is usable comes
  // out in closestSolution.
  EXPECT_EQ(status, kinematics::IK_SUCCESS);
  for (const Vector6d& row : rows) {
    EXPECT_TRUE(std::isfinite(row[0]) && std::isfinite(row[4]) && std::isfinite(row[5]));
    EXPECT_TRUE(std::isnan(row[1]) && std::isnan(row[2]) && std::isnan(row[3]));
  }
  // Index 0 is also what a real match on the first row returns, so the index means nothing until
  // the status has been checked.
  EXPECT_EQ(kinematics::closestSolution(stretched, rows, status), 0);
  EXPECT_EQ(status, kinematics::IK_SINGULARITY);
  // The flange pose is multiplied by the tool because this function expects a TCP pose and takes
  // the tool off again itself.
  const Q q = kinematics::closestAnalyticSolution(flange * kTcp, Q(stretched), kTcp, links.getDhConf(), status);
  EXPECT_EQ(status, kinematics::IK_SINGULARITY);
  EXPECT_EQ(q, Q());
}

TEST(AnalyticInverseKinematics, ClosestSolutionTiesAndWrapping) {
  AnalyticSolutions rows{};
  for (int m = 0; m < 8; ++m) rows[m] = Vector6d(1.0 + m);
  int32_t status = -1;
  // Distances are measured across the wrap: 2.0 + 2pi is as near as 2.0.
  EXPECT_EQ(kinematics::closestSolution(Vector6d(2.0 + math::TWO_PI), rows, status), 1);
  EXPECT_EQ(status, 0);
  // Equal distances keep the first row.
  rows[5] = rows[1];
  EXPECT_EQ(kinematics::closestSolution(Vector6d(2.0), rows, status), 1);
  // Nothing nearer than 1000.
  for (Vector6d& row : rows) row = Vector6d(NAN);
  // Comparisons with NaN are false, so no row counts as nearer than the starting bound.
  EXPECT_EQ(kinematics::closestSolution(Vector6d(2.0), rows, status), 0);
  EXPECT_EQ(status, kinematics::IK_SINGULARITY);
}

TEST(AnalyticInverseKinematics, WithoutDhConfiguration) {
  kintest::TestArm arm;
  // The link array is the arm's own and only the DH configuration is missing, so forward
  // kinematics and the refinement still work.
  const kinematics::Links bare(arm.links().getLinkArray(), nullptr, &arm.geometry);
  const Q q(Vector6d(0.1, -1.0, 1.0, 0.2, 1.0, 0.3));
  int32_t status = -1;
  EXPECT_EQ(kinematics::configurationIndex(q, bare, status), -1);
  EXPECT_EQ(status, kinematics::IK_NO_SOLUTION);
  // Unlike configurationIndex with its -1, this returns 0, a valid branch number. Only the status
  // shows the failure.
  EXPECT_EQ(kinematics::analyticBranchIndex(q, bare, status), 0);
  EXPECT_EQ(status, kinematics::IK_NO_SOLUTION);
  // The driver still refines from qnear.
  const Transform3d target = kinematics::forwardKinematics(q + Vector6d(0.01), kTcp, bare);
  const Q solved = kinematics::inverseKinematics(target, q, kTcp, bare, status, false, nullptr, nullptr, 1e-10, 1e-10, 15);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(kinematics::forwardKinematics(solved, kTcp, bare).isClose(target, 1e-9));
  // A wrist turned by pi would normally be another configuration; without a DH configuration the
  // comparison reports no difference.
  EXPECT_FALSE(kinematics::isOtherConfiguration(q, q + Vector6d(0, 0, 0, 0, math::PI, 0), bare));
}

// ---- the driver ----------------------------------------------------------------------------

TEST(InverseKinematics, ReturnsTheSeedForItsOwnPose) {
  kintest::TestArm arm;
  arm.randomize(4);  // any chain: only the refinement's first step is involved
  const kinematics::CalibLinks links = arm.links();
  Q qnear(Vector6d(0.4, -1.2, 1.7, -0.6, 1.1, 0.2));
  qnear.revolutions = {3, -1, 0, 2, 0, -4};
  int32_t status = -1;
  double p = -1, r = -1;
  const Q q = kinematics::inverseKinematics(kinematics::forwardKinematics(qnear, kTcp, links), qnear, kTcp, links,
                                            status, false, &p, &r, 1e-10, 1e-10, 15);
  EXPECT_EQ(status, 0);
  // Whole turns have to survive. A solution reduced to a single turn would reach the same pose but
  // ask the joints to unwind.
  EXPECT_EQ(q.revolutions, qnear.revolutions);
  for (int j = 0; j < 6; ++j) EXPECT_NEAR(q.angles[j], qnear.angles[j], 1e-12);
  EXPECT_LE(p, 1e-10);
  EXPECT_LE(r, 1e-10);
}

TEST(InverseKinematics, FindsTheNearestBranchOfACalibratedArm) {
  kintest::TestArm arm;
  std::mt19937 rng(9);
  // A calibrated arm of the nominal structure: the closed form seeds, the
  // refinement does the rest.
  for (int j = 0; j < 6; ++j) {
    arm.calibration.record.delta_a[j] = kintest::uniform(rng, -0.002, 0.002);
    arm.calibration.record.delta_d[j] = kintest::uniform(rng, -0.002, 0.002);
    arm.calibration.record.delta_alpha[j] = kintest::uniform(rng, -0.002, 0.002);
    arm.calibration.record.delta_theta[j] = kintest::uniform(rng, -0.002, 0.002);
  }
  // The deltas were written straight into the calibration record, so the links must be computed
  // again before they are read.
  arm.model->updateCalibratedLinks();
  const kinematics::CalibLinks links = arm.links();
  for (int trial = 0; trial < 50; ++trial) {
    const Vector6d goal = regularAngles(rng);
    // The seed is at most 0.25 rad per joint away from the goal and has a turn set on joint 0, so
    // the answer has to follow the seed's turns and not the goal's.
    Q qnear(goal + kintest::randomVector6(rng, -0.25, 0.25));
    qnear.revolutions[0] = 1;
    const Transform3d target = kinematics::forwardKinematics(goal, kTcp, links);
    int32_t status = -1;
    double p = -1, r = -1;
    // Approximate acceptance is on, yet the error bounds below still demand 1e-10: the option must
    // not replace a refinement that converges.
    const Q q = kinematics::inverseKinematics(target, qnear, kTcp, links, status, true, &p, &r, 1e-10, 1e-10, 15);
    ASSERT_EQ(status, 0) << goal;
    EXPECT_LE(p, 1e-10);
    EXPECT_LE(r, 1e-10);
    EXPECT_TRUE(kinematics::forwardKinematics(q, kTcp, links).isClose(target, 1e-9));
    EXPECT_FALSE(kinematics::isOtherConfiguration(q, Q(goal) + Vector6d(math::TWO_PI, 0, 0, 0, 0, 0), links));
    for (int j = 0; j < 6; ++j) EXPECT_LE(std::fabs(q.getTotalAngle(j) - qnear.getTotalAngle(j)), math::PI);
  }
}

TEST(InverseKinematics, ApproximateAcceptanceNearAnUnreachableTarget) {
  // Links without lengths or offsets and no TCP offset only rotate the tool
  // about the base origin: a target moved away from it is out of reach, and
  // without a DH configuration the closed form cannot seed.
  kinematics::LinkArray array;
  // Only the last argument differs from zero, so the tool turns but its origin never leaves the
  // base origin.
  for (int j = 0; j < 6; ++j) array[j] = kinematics::Link(j, 0.0, 0.0, 0.0, j % 2 == 0 ? 1.2 : -0.7);
  const kinematics::Links links(array, nullptr, nullptr);
  Q qnear(Vector6d(0.3, 0.5, 1.0, 0.7, 1.2, 0.4));
  qnear.revolutions[3] = 2;
  const Transform3d start = kinematics::forwardKinematics(qnear, Transform3d(), links);
  // The accepted distance lies between 1 mm and 3 mm, and without the flag even 1 mm is a failure.
  struct Case {
    double away;
    bool accept;
    int32_t status;
  } cases[] = {{0.001, true, 0}, {0.001, false, 1}, {0.003, true, 1}};
  for (const Case& c : cases) {
    Transform3d target = start;
    // (0.6, 0, 0.8) has length 1, so c.away is the distance itself. No joint motion can shorten
    // it, which is why the reported position error must equal it.
    target.translation += math::Vector3d(0.6, 0.0, 0.8) * c.away;
    int32_t status = -1;
    double p = -1, r = -1;
    const Q q = kinematics::inverseKinematics(target, qnear, Transform3d(), links, status, c.accept, &p, &r, 1e-10, 1e-10, 15);
    EXPECT_EQ(status, c.status) << c.away << " " << c.accept;
    EXPECT_NEAR(p, c.away, 1e-12);
    // Not nearer than qnear in both errors: qnear itself is the answer.
    if (c.status == 0) {
      EXPECT_TRUE(q.isClose(qnear, 1e-12));
      EXPECT_EQ(q.revolutions, qnear.revolutions);
    }
  }
}

TEST(InverseKinematics, RefinementWrapsWholeTurnsAndStaysNearTheStart) {
  kintest::TestArm arm;
  const kinematics::CalibLinks links = arm.links();
  Q qstart(Vector6d(0.4, -1.2, 1.7, -0.6, 1.1, 0.2));
  qstart.revolutions = {5, -3, 0, 0, 2, -7};
  const Transform3d target = kinematics::forwardKinematics(Vector6d(0.45, -1.25, 1.65, -0.55, 1.15, 0.25), kTcp, links);
  int32_t status = -1;
  double p = -1;
  const Q q = kinematics::inverseKinematicsNumerical(target, qstart, kTcp, links, status, &p, nullptr, 1e-10, 1e-10, 15);
  EXPECT_EQ(status, 0);
  EXPECT_LE(p, 1e-10);
  // Total angles include the revolutions, so this fails if a joint comes back in another turn than
  // its start, joint 5 with its -7 included.
  for (int j = 0; j < 6; ++j) EXPECT_LE(std::fabs(q.getTotalAngle(j) - qstart.getTotalAngle(j)), math::PI);
  // At least one step is taken, whatever the limit.
  kinematics::inverseKinematicsNumerical(target, qstart, kTcp, links, status, &p, nullptr, 1.0, 1.0, 0);
  // Tolerances of 1.0 are met after the first step, so success with a limit of 0 shows that the
  // step and its check took place.
  EXPECT_EQ(status, 0);
  // A NaN start fails instead of throwing.
  EXPECT_NO_THROW(kinematics::inverseKinematicsNumerical(target, Q::fromRaw(Vector6d(NAN)), kTcp, links, status, &p,
                                                         nullptr, 1e-10, 1e-10, 3));
}

// ---- texts and configuration comparison -----------------------------------------------

TEST(InverseKinematics, StatusTexts) {
  const struct {
    int32_t code;
    const char* text;
  } cases[] = {
      {0, "Inverse kinematics function succeeded"},
      {1, "Inverse kinematics function did not find an inverse solution"},
      {2, "Inverse kinematics function singularity exception"},
      {3, "Inverse kinematics function special case not implemented"},
      {7, "unkown (value not translatable)"},
      {-1, "unkown (value not translatable)"},
  };
  // Wrapped in std::string to compare the characters; two char pointers would be compared by
  // address.
  for (const auto& c : cases) EXPECT_EQ(std::string(kinematics::inverseKinematicsStatusText(c.code)), c.text);
}

TEST(ConfigurationComparison, WristElbowAndShoulder) {
  kintest::TestArm arm;
  const kinematics::CalibLinks links = arm.links();
  const Q base(Vector6d(0.4, -1.2, 1.7, -0.6, 1.1, 0.2));
  // Changes one joint of base and leaves the rest, so that a reported difference can be traced to
  // that joint.
  auto with = [&](int joint, double angle, int32_t revolutions = 0) {
    Q q = base;
    q.setJoint(joint, angle, revolutions);
    return q;
  };
  // Revolutions count for wrist and elbow: the same angle one turn further is another
  // configuration. A wrist at exactly 0 or pi does not count as being in base's half. Moving the
  // elbow to 5.0 also flips the shoulder result, while a full elbow turn does not, since it leaves
  // the arm's shape as it was.
  struct Case {
    const char* what;
    Q other;
    bool wrist, elbow, shoulder;
  } cases[] = {
      {"same", base, false, false, false},
      {"wrist a full turn on", with(4, 1.1, 1), true, false, false},
      {"wrist at 0", with(4, 0.0), true, false, false},
      {"wrist at pi", with(4, math::PI), true, false, false},
      {"wrist in the other half", with(4, 4.0), true, false, false},
      {"elbow in the other half", with(2, 5.0), false, true, true},
      {"elbow a full turn on", with(2, 1.7, -1), false, true, false},
      {"shoulder flipped", with(1, -1.2 + math::PI), false, false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kinematics::isOtherWristConfiguration(base, c.other), c.wrist) << c.what;
    EXPECT_EQ(kinematics::isOtherElbowConfiguration(base, c.other), c.elbow) << c.what;
    // The only one of the three that needs the links: the shoulder side depends on the arm's
    // geometry and not on the sign of a single joint.
    EXPECT_EQ(kinematics::isOtherShoulderConfiguration(base, c.other, links), c.shoulder) << c.what;
    // The combined check must be the plain OR of the three, so a change to one of them shows up
    // here as well.
    EXPECT_EQ(kinematics::isOtherConfiguration(base, c.other, links), c.wrist || c.elbow || c.shoulder) << c.what;
  }
}

}  // namespace
