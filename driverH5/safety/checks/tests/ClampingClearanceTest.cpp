#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "driverH5/safety/checks/DetectClampingBetweenLowerArmAndWrist.h"
#include "driverH5/safety/checks/tests/ChecksTestSupport.h"
#include "math/Constants.h"
#include "vkcontrol/kinematics/Kinematics.h"

namespace {

using math::HALF_PI;
using math::PI;
using math::Vector3d;
using math::Vector6d;
using safety::DetectClampingBetweenLowerArmAndWrist;

constexpr double kInf = std::numeric_limits<double>::infinity();

struct Geometry {
  Vector3d o5, w, a, x3;
};

// The wrist segment and the lower-arm axis from the kinematics library's own
// frame functions (not the detector's product of link transforms).
Geometry geometryOf(const Vector6d& q, const kinematics::Links& links, double offset) {
  const math::Transform3d t3 = kinematics::forwardKinematicsToJoint(q, 3, links);
  const math::Transform3d t5 = kinematics::forwardKinematicsToJoint(q, 5, links);
  Geometry g;
  g.x3 = t3.rotation.getXAxis();
  g.o5 = t5.translation;
  g.w = t5.translation + t5.rotation.getZAxis() * links.getLink(5).d;
  g.a = t3.translation + t3.rotation.getZAxis() * offset + g.x3 * 0.01;
  return g;
}

// The smallest distance of the wrist segment from the lower-arm line, by
// sampling the segment.
double sampledDistance(const Geometry& g) {
  double best = kInf;
  for (int i = 0; i <= 20000; ++i) {
    const Vector3d p = g.o5 + (g.w - g.o5) * (i / 20000.0);
    const Vector3d ap = p - g.a;
    const Vector3d foot = g.a + g.x3 * ap.dot(g.x3);
    best = std::fmin(best, (p - foot).norm());
  }
  return best;
}

class Clamping : public ::testing::Test {
 protected:
  Clamping() : links(arm.links()), detector(arm.model.get(), &geometry) {}

  // Folded wrist positions (joint 4 in (0, pi), joint 5 beyond a right
  // angle) over a grid of the other joints.
  std::vector<Vector6d> foldedPositions() const {
    std::vector<Vector6d> out;
    for (double q1 : {-2.0, -1.2, -0.4})
      for (double q2 : {-2.5, -1.5, 0.5, 1.5, 2.5})
        for (double q6 : {-2.5, 2.0})
          for (double q4 : {0.3, 1.2, 2.0, 2.9})
            for (double q5 : {-2.8, -2.0, 1.8, 2.6}) out.emplace_back(0.4, q1, q2, q4, q5, q6);
    return out;
  }

  kintest::TestArm arm;
  kinematics::CalibLinks links;
  checkstest::ClampingGeometryConf geometry;
  DetectClampingBetweenLowerArmAndWrist detector;
};

TEST_F(Clamping, AnglesOutsideTheFoldedRangeAreSafe) {
  struct Case {
    double q4, q5;
  } cases[] = {{0.0, 2.5}, {PI, 2.5}, {2.0 * PI, -2.5}, {-PI, -2.5}, {HALF_PI, 1.5}, {HALF_PI, -1.5}, {4.0, 2.5},
               {HALF_PI, 0.0}};
  for (const Case& c : cases) {
    EXPECT_EQ(detector.getClearance(Vector6d(0.4, -1.2, 0.5, c.q4, c.q5, 2.0)), kInf) << c.q4 << " " << c.q5;
  }
  EXPECT_TRUE(DetectClampingBetweenLowerArmAndWrist::isWristJointFolded(HALF_PI));
  EXPECT_TRUE(DetectClampingBetweenLowerArmAndWrist::isWristJointFolded(-HALF_PI));
  EXPECT_FALSE(DetectClampingBetweenLowerArmAndWrist::isWristJointFolded(1.5));
  EXPECT_FALSE(DetectClampingBetweenLowerArmAndWrist::isWristJointInClampingRange(0.0));
  EXPECT_FALSE(DetectClampingBetweenLowerArmAndWrist::isWristJointInClampingRange(PI));
  EXPECT_TRUE(DetectClampingBetweenLowerArmAndWrist::isWristJointInClampingRange(-3.0 * HALF_PI));
  EXPECT_TRUE(DetectClampingBetweenLowerArmAndWrist::isAhead(Vector3d(), Vector3d(1, 0, 0), Vector3d(0, 5, 0)));
  EXPECT_FALSE(DetectClampingBetweenLowerArmAndWrist::isAhead(Vector3d(), Vector3d(1, 0, 0), Vector3d(-1e-9, 5, 0)));

  // Wrapping: -3pi/2 acts as pi/2 and 3pi/2 as -pi/2.
  int finite = 0;
  for (const Vector6d& q : foldedPositions()) {
    Vector6d wrapped = q;
    wrapped[3] = q[3] - 2.0 * PI;
    wrapped[4] = q[4] + 2.0 * PI;
    const double c = detector.getClearance(q);
    if (std::isinf(c)) {
      EXPECT_EQ(detector.getClearance(wrapped), c);
    } else {
      EXPECT_NEAR(detector.getClearance(wrapped), c, 1e-12);
      ++finite;
    }
  }
  EXPECT_GT(finite, 20);
}

// Infinite exactly when the wrist point lies behind the start of the lower
// arm, else the distance of the segment from the axis less the radii.
TEST_F(Clamping, ClearanceIsTheGapBetweenTheCylinders) {
  geometry.offsetLowerArm = 0.02;
  int behind = 0;
  int checked = 0;
  for (const Vector6d& q : foldedPositions()) {
    const Geometry g = geometryOf(q, links, geometry.offsetLowerArm);
    geometry.radiusWrist = 0.0;
    geometry.radiusLowerArm = 0.0;
    const double bare = detector.getClearance(q);
    if ((g.w - g.a).dot(g.x3) < 0.0) {
      EXPECT_EQ(bare, kInf);
      ++behind;
      continue;
    }
    ASSERT_FALSE(std::isinf(bare));
    // Zero radii: the distance of the segment from the line. (A wrist of
    // radius 0 cannot have passed through the axis, so the gap is positive
    // and not the touching 0 that the sign of a zero offset would give.)
    EXPECT_NEAR(bare, sampledDistance(g), 1e-6);
    ++checked;

    // The lower-arm radius is subtracted; the wrist radius takes off at most
    // its own size.
    geometry.radiusLowerArm = 0.03;
    EXPECT_NEAR(detector.getClearance(q), bare - 0.03, 1e-12);
    geometry.radiusLowerArm = 0.0;
    geometry.radiusWrist = 0.04;
    const double withWrist = detector.getClearance(q);
    if (bare > 0.04) {
      EXPECT_LE(withWrist, bare + 1e-12);
      EXPECT_GE(withWrist, bare - 0.04 - 1e-12);
    }
  }
  EXPECT_GT(behind, 0);
  EXPECT_GT(checked, 20);
}

}  // namespace
