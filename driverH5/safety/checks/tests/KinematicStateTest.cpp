/*
 * Checks the safety kinematics of the tool spheres and the elbow against references built from the
 * plain forward kinematics and flange Jacobian. Tests construct a state over a sphere set, a link
 * table and an elbow radius, call update with joint angles and speeds, then query positions,
 * velocities and accelerations. Velocities are compared with first central differences along the
 * joint speeds, and bias accelerations with second differences. The state holds pointers to the
 * spheres and links, so a test can change the sphere set and see the result after the next update.
 */
#include <gtest/gtest.h>

#include <string>

#include "driverH5/safety/checks/SafetyKinematicState.h"
#include "driverH5/safety/checks/tests/ChecksTestSupport.h"
#include "vkcontrol/kinematics/Kinematics.h"

namespace {

using math::Matrix6d;
using math::Q;
using math::Rotation3d;
using math::Vector3d;
using math::Vector6d;
using safety::SafetyKinematicState;

// Time step in seconds of the first differences: q + qd * kStep is the arm one microsecond later
// at constant joint speeds.
constexpr double kStep = 1e-6;

// The centre is given in the flange frame; the flange transform carries it into the base frame. No
// Jacobian is involved, which keeps the reference independent of the code under test.
Vector3d spherePosition(const Q& q, const Vector3d& centre, const kinematics::Links& links) {
  return kinematics::forwardKinematicsFlange(q, links) * centre;
}

// Angular velocity from the rotation's central difference along qd.
Vector3d angularVelocity(const Q& q, const Vector6d& qd, const kinematics::Links& links) {
  const Rotation3d plus = kinematics::forwardKinematicsFlange(q + qd * kStep, links).rotation;
  const Rotation3d minus = kinematics::forwardKinematicsFlange(q - qd * kStep, links).rotation;
  const Rotation3d now = kinematics::forwardKinematicsFlange(q, links).rotation;
  // The derivative of R times R transposed is the skew matrix of the angular velocity in the base
  // frame. Its elements (2,1), (0,2) and (1,0) are the x, y and z components.
  const Rotation3d w = (plus - minus) * (1.0 / (2.0 * kStep)) * now.transpose();
  return Vector3d(w(2, 1), w(0, 2), w(1, 0));
}

struct Pose {
  Vector6d q;
  Vector6d qd;
};

// In the third pose joints 1 to 3 stand still while the wrist turns, so the elbow must show zero
// velocity although the tool moves. Its joints 4 and 5 are also at angle zero.
const Pose kPoses[] = {
    {Vector6d(0.3, -1.1, 1.3, -0.7, 1.2, 0.4), Vector6d(0.2, -0.4, 0.5, 0.3, -0.6, 0.9)},
    {Vector6d(-2.0, -0.3, -1.9, 2.4, -2.2, 5.0), Vector6d(-0.7, 0.1, 0.9, -1.2, 0.4, -0.3)},
    {Vector6d(1.0, -2.5, 0.2, 0.0, 0.0, -1.0), Vector6d(0.0, 0.0, 0.0, 2.0, -1.0, 0.5)},
};

// Every tool-sphere Jacobian, its derivative and the bias acceleration agree
// with central differences of the sphere centre's position, on the nominal
// arm and on random chains with calibration deltas.
TEST(SafetyKinematicState, ToolSphereJacobiansMatchFiniteDifferences) {
  kintest::TestArm arm;
  for (unsigned seed : {0u, 7u, 19u}) {
    if (seed != 0) arm.randomize(seed);
    const kinematics::CalibLinks links = arm.links();
    const safety::SafetySpheres spheres = checkstest::threeSpheres();
    SafetyKinematicState state(&spheres, &links, 0.09);
    for (const Pose& p : kPoses) {
      const Q q(p.q);
      state.update(q, p.qd);
      // An assertion that ends the test, because the loop below indexes three sphere states.
      ASSERT_EQ(state.getSphereCount(), 3u);
      for (unsigned i = 0; i < 3; ++i) {
        SCOPED_TRACE("seed " + std::to_string(seed) + " sphere " + std::to_string(i));
        const Vector3d c = spheres.getSphere(i).getCenter();
        const safety::ToolKinematicState& tool = state.getToolState(i);
        checkstest::expectNear(tool.getPosition(), spherePosition(q, c, links), 1e-12, "position");

        const Vector3d plus = spherePosition(q + p.qd * kStep, c, links);
        const Vector3d minus = spherePosition(q - p.qd * kStep, c, links);
        checkstest::expectNear(tool.getLinearVelocity(p.qd), (plus - minus) * (1.0 / (2.0 * kStep)), 1e-7,
                               "linear velocity");
        checkstest::expectNear(tool.getAngularVelocity(p.qd), angularVelocity(q, p.qd, links), 1e-7,
                               "angular velocity");

        // With the sphere centre as TCP and no extra rotation, the ordinary Jacobian refers to the
        // same point as the sphere's. Its central difference along qd is the time derivative that
        // Jd must hold for the speeds given to update.
        const math::Transform3d tcp(Rotation3d::identity(), c);
        const Matrix6d numeric = (kinematics::jacobian(q + p.qd * kStep, tcp, links) -
                                  kinematics::jacobian(q - p.qd * kStep, tcp, links)) *
                                 (1.0 / (2.0 * kStep));
        checkstest::expectNear(tool.Jd, numeric, 1e-7, "Jd");

        // The second difference needs a larger step than kStep, since rounding errors are divided
        // by h squared: about 1e-16 / 1e-8 = 1e-8 here, but 1e-16 / 1e-12 = 1e-4 with kStep, above
        // the 1e-5 tolerance.
        const double h = 1e-4;
        // The samples move at constant joint speeds, so there is no joint acceleration and the
        // whole acceleration of the point is the bias part, Jd * qd.
        const Vector3d second = (spherePosition(q + p.qd * h, c, links) - spherePosition(q, c, links) * 2.0 +
                                 spherePosition(q - p.qd * h, c, links)) *
                                (1.0 / (h * h));
        checkstest::expectNear(tool.getBiasAcceleration(p.qd), second, 1e-5, "bias acceleration");

        // The linear and the angular parts together are J * qd.
        const Vector6d twist = tool.J * p.qd;
        // Tolerance zero: the separate queries must give exactly the halves of the full product,
        // without a rounding difference.
        checkstest::expectNear(tool.getLinearVelocity(p.qd), twist.getTranslation(), 0.0, "J * qd, linear");
        checkstest::expectNear(tool.getAngularVelocity(p.qd), twist.getRotation(), 0.0, "J * qd, angular");
      }
    }
  }
}

// The elbow follows joints 1 and 2 only: its velocity and bias acceleration
// match differences of the elbow point, and the speeds of joints 3 to 6
// change neither.
TEST(SafetyKinematicState, ElbowJacobianMatchesFiniteDifferencesAndIgnoresTheWrist) {
  kintest::TestArm arm;
  arm.randomize(3);
  const kinematics::CalibLinks links = arm.links();
  const safety::SafetySpheres spheres = checkstest::threeSpheres();
  SafetyKinematicState state(&spheres, &links, 0.09);
  for (const Pose& p : kPoses) {
    const Q q(p.q);
    state.update(q, p.qd);
    const safety::ElbowKinematicState& elbow = state.getElbowState();
    EXPECT_EQ(elbow.getRadius(), 0.09);
    const auto at = [&](const Q& x) { return kinematics::forwardKinematicsElbow(x, links).translation; };
    checkstest::expectNear(elbow.getPosition(), at(q), 1e-12, "elbow position");
    checkstest::expectNear(elbow.getLinearVelocity(p.qd),
                           (at(q + p.qd * kStep) - at(q - p.qd * kStep)) * (1.0 / (2.0 * kStep)), 1e-7,
                           "elbow velocity");
    const double h = 1e-4;
    checkstest::expectNear(elbow.getBiasAcceleration(p.qd),
                           (at(q + p.qd * h) - at(q) * 2.0 + at(q - p.qd * h)) * (1.0 / (h * h)), 1e-5,
                           "elbow bias acceleration");

    // Keeps the speeds of joints 1 and 2 and sets joints 3 to 6 to 15, 20, 25 and 30 rad/s. At
    // such speeds even a small entry in those columns would break the exact comparisons below.
    Vector6d wrist = p.qd;
    for (int j = 2; j < 6; ++j) wrist[j] = 5.0 * (j + 1);
    EXPECT_EQ(elbow.getLinearVelocity(wrist), elbow.getLinearVelocity(p.qd));
    EXPECT_EQ(elbow.getBiasAcceleration(wrist), elbow.getBiasAcceleration(p.qd));
    // The state was updated with p.qd: its derivative is that of those speeds.
    SafetyKinematicState other(&spheres, &links, 0.09);
    // The queries above still used the Jd computed from p.qd. Only a second state updated with the
    // wrist speeds shows that Jd itself does not depend on them.
    other.update(q, wrist);
    EXPECT_EQ(other.getElbowState().Jd, elbow.Jd);
  }
}

// One state passes through all stages in order: not yet updated, three spheres, none, then one at
// the flange origin. After a change to the sphere set, update must run before the queries are
// compared.
TEST(SafetyKinematicState, QueriesWithoutSpheresAtTheFlangeAndBeforeTheFirstUpdate) {
  kintest::TestArm arm;
  const kinematics::CalibLinks links = arm.links();
  const Q q(Vector6d(0.3, -1.1, 1.3, -0.7, 1.2, 0.4));
  const Vector6d qd(0.2, -0.4, 0.5, 0.3, -0.6, 0.9);

  safety::SafetySpheres spheres = checkstest::threeSpheres();
  SafetyKinematicState state(&spheres, &links, 0.09);
  // Until the first update every query answers from zeros.
  EXPECT_EQ(state.getMaxLinearSpeed(qd), 0.0);
  EXPECT_EQ(state.getToolAngularVelocity(qd), Vector3d());

  state.update(q, qd);
  EXPECT_EQ(state.getMaxLinearSpeed(Vector6d()), 0.0);
  // Rebuilds the expected maximum from the elbow and the three sphere centres.
  double fastest = state.getElbowState().getLinearVelocity(qd).norm();
  for (unsigned i = 0; i < 3; ++i) fastest = std::max(fastest, state.getToolState(i).getLinearVelocity(qd).norm());
  EXPECT_EQ(state.getMaxLinearSpeed(qd), fastest);
  // Makes sure a sphere is the fastest point here; otherwise a maximum that looked at the elbow
  // alone would pass too.
  EXPECT_GT(fastest, state.getElbowState().getLinearVelocity(qd).norm());
  // The spheres sit on one rigid flange and share its angular velocity, so the first one can
  // answer for the tool.
  EXPECT_EQ(state.getToolAngularVelocity(qd), state.getToolState(0).getAngularVelocity(qd));
  EXPECT_EQ(state.getSphereRadius(1), 0.08);

  // No sphere: the elbow alone, and no angular velocity.
  spheres.clear();
  state.update(q, qd);
  EXPECT_EQ(state.getSphereCount(), 0u);
  EXPECT_EQ(state.getMaxLinearSpeed(qd), state.getElbowState().getLinearVelocity(qd).norm());
  EXPECT_EQ(state.getToolAngularVelocity(qd), Vector3d());

  // A sphere at the flange origin has the flange Jacobian.
  spheres.add(safety::SafetySphere(0.0, 0.0, 0.0, 0.03, false));
  state.update(q, qd);
  EXPECT_EQ(state.getToolState(0).J, kinematics::jacobian(q, math::Transform3d(), links));
}

// The set is reduced to one sphere so that the text must hold index 0 and no index 1.
TEST(SafetyKinematicState, TextListsSpheresLinksAndElbowInOrder) {
  kintest::TestArm arm;
  const kinematics::CalibLinks links = arm.links();
  safety::SafetySpheres spheres = checkstest::threeSpheres();
  spheres.clear();
  spheres.add(safety::SafetySphere(0.0, 0.0, 0.1, 0.03, false));
  SafetyKinematicState state(&spheres, &links, 0.09);
  state.update(Q(Vector6d(0.0, -1.0, 1.0, 0.0, 1.0, 0.0)), Vector6d());
  const std::string text = state.toString();
  // The search strings span line breaks, so they also fix which line directly follows each
  // heading.
  const std::size_t tool = text.find("kinematicStateVector: 0\nx=[");
  const std::size_t linksAt = text.find("safetyLinks\nLink id=0\n");
  const std::size_t spheresAt = text.find("toolSpheres\nspheres: 0\n");
  const std::size_t elbow = text.find("elbowState\nradius=0.09\nx=[");
  // These must stop the test before the order is compared: npos is the largest size_t, so a
  // missing later section would otherwise pass as coming after the earlier one.
  ASSERT_NE(tool, std::string::npos) << text;
  ASSERT_NE(linksAt, std::string::npos) << text;
  ASSERT_NE(spheresAt, std::string::npos) << text;
  ASSERT_NE(elbow, std::string::npos) << text;
  EXPECT_LT(tool, linksAt);
  EXPECT_LT(linksAt, spheresAt);
  EXPECT_LT(spheresAt, elbow);
  EXPECT_EQ(text.find("kinematicStateVector: 1"), std::string::npos);
  EXPECT_NE(text.find("\nJ=|"), std::string::npos);
  EXPECT_NE(text.find("\nJd=|"), std::string::npos);
}

}  // namespace
