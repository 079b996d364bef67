// The constrained-freedrive compliance: the singularity factors with their
// warning level and bits, and the drift check of the locked axes.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "exceptions/RuntimeException.h"
#include "vkcontrol/kinematics/Kinematics.h"
#include "vkcontrol/motion_control/force_control/ComplianceLaf.h"
#include "vkcontrol/motion_control/force_control/tests/ForceControlTestDoubles.h"

namespace {

using forcetest::Q;
using forcetest::Vector6d;

constexpr double kDeg = M_PI / 180.0;

Q joints(double q0, double q1, double q2, double q3, double q4, double q5) {
  return Q(Vector6d(q0, q1, q2, q3, q4, q5));
}

// Elbow (q2 / 50 deg)^4 and wrist (rem(q4, 180 deg) / 30 deg)^2, each at
// most 1; the shoulder factor from the wrist point's distance to the base
// axis; sigma the smallest. Levels: 2 below 0.15, 1 below 0.5.
TEST(LockAxesCompliance, SingularityFactorsAndTheirWarningLevel) {
  forcetest::ForceRig rig;
  motion_control::ComplianceLaf& laf = rig.force->getLockAxesCompliance();
  struct Case {
    Q q;
    double elbow;
    double wrist;
    int level;
    int bits;
  };
  const Case cases[] = {
      {joints(0.3, -1.1, 25 * kDeg, -0.7, 90 * kDeg, 0.4), 0.0625, 1.0, 2, 1},
      {joints(0.3, -1.1, 40 * kDeg, -0.7, 90 * kDeg, 0.4), std::pow(0.8, 4), 1.0, 1, 1},
      {joints(0.3, -1.1, -90 * kDeg, -0.7, 15 * kDeg, 0.4), 1.0, 0.25, 1, 4},
      {joints(0.3, -1.1, 90 * kDeg, -0.7, 185 * kDeg, 0.4), 1.0, 1.0 / 36.0, 2, 4},
      {joints(0.3, -1.1, 50 * kDeg + 4 * M_PI, -0.7, 90 * kDeg, 0.4), 1.0, 1.0, 0, 0},
  };
  for (const Case& c : cases) {
    laf.updateSingularityFactors(c.q);
    EXPECT_NEAR(laf.getElbowFactor(), c.elbow, 1e-12);
    EXPECT_NEAR(laf.getWristFactor(), c.wrist, 1e-12);
    // The shoulder: 1 beyond A = 0.2 m from the base axis.
    const math::Transform3d wrist = kinematics::forwardKinematicsToJoint(c.q, 5, rig.arm.links());
    const double r = std::hypot(wrist.translation[0], wrist.translation[1]);
    ASSERT_GT(r, 0.2);
    EXPECT_EQ(laf.getShoulderFactor(), 1.0);
    EXPECT_NEAR(laf.getSigma(), std::fmin(c.elbow, c.wrist), 1e-12);
    EXPECT_EQ(laf.getSingularityWarningLevel(), c.level);
    EXPECT_EQ(laf.getNearSingularities(), c.bits);
    EXPECT_EQ(rig.force->getFreedriveStatus(), c.level);
  }
  // Near the base axis the shoulder factor falls with the distance.
  const Q folded = joints(0.0, -90 * kDeg, 170 * kDeg, -0.7, 90 * kDeg, 0.4);
  laf.updateSingularityFactors(folded);
  const math::Transform3d wrist = kinematics::forwardKinematicsToJoint(folded, 5, rig.arm.links());
  const double r = std::hypot(wrist.translation[0], wrist.translation[1]);
  ASSERT_LT(r, 0.2);
  const double x = (r - 0.05) / (0.2 - 0.05);
  EXPECT_NEAR(laf.getShoulderFactor(), std::fmax(x * x, 0.01), 1e-12);
  // The speed limits follow sigma; the force controller's reset restores 1.
  EXPECT_NEAR(laf.getSpeedLimits()[0], laf.getSigma(), 1e-15);
  // Straight elbow: sigma 0.
  laf.updateSingularityFactors(joints(0.3, -1.1, 0.0, -0.7, 90 * kDeg, 0.4));
  EXPECT_EQ(laf.getSigma(), 0.0);
  rig.force->reset();
  EXPECT_EQ(laf.getSigma(), 1.0);
  EXPECT_EQ(laf.getSingularityWarningLevel(), 0);
}

// A drift of 5 cm or more along the locked translations, in the constraint
// frame's axes, stops constrained freedrive; free axes may drift.
TEST(LockAxesCompliance, ADriftAlongALockedAxisRaises) {
  forcetest::ForceRig rig;
  motion_control::ComplianceLaf& laf = rig.force->getLockAxesCompliance();
  rig.lockAxes().setFreeAxes({false, true, true, true, true, true});
  const math::Rotation3d base = math::Rotation3d::identity();
  // The frame turned 90 degrees about z: its x axis is base y.
  const math::Rotation3d turned = math::rotationVectorToMatrix(math::Vector3d(0, 0, M_PI / 2));
  struct Case {
    Vector6d drift;
    const math::Rotation3d* frame;
    bool raises;
  };
  const Case cases[] = {
      {Vector6d(0.06, 0, 0, 0, 0, 0), &base, true},    {Vector6d(0.05, 0, 0, 0, 0, 0), &base, true},
      {Vector6d(0.049, 0, 0, 0, 0, 0), &base, false},  {Vector6d(0, 0.06, 0.3, 1, 1, 1), &base, false},
      {Vector6d(0, 0.06, 0, 0, 0, 0), &turned, true},  {Vector6d(0.06, 0, 0, 0, 0, 0), &turned, false},
      {Vector6d(std::nan(""), 0, 0, 0, 0, 0), &base, true},
  };
  for (const Case& c : cases) {
    try {
      laf.checkDeviation(c.drift, *c.frame);
      EXPECT_FALSE(c.raises) << c.drift.toString();
    } catch (const runtime::RuntimeException& e) {
      EXPECT_TRUE(c.raises) << c.drift.toString();
      EXPECT_EQ(e.getPayload().substr(0, e.getPayload().find(':')), "laf_position_deviation");
      EXPECT_STREQ(e.what(), "Constrained Freedrive: Robot deviated from constrained axes.");
    }
  }

  // Through the force-mode step: 6 cm between the target and the actual TCP
  // along a locked axis of the constraint frame.
  rig.lockAxes().setActive(true);
  rig.device.state.actual = Q(Vector6d(0.3 + 0.1, -1.1, 1.3, -0.7, 1.2, 0.4));
  runtime::Setpoint setpoint = rig.setpointAtTarget();
  rig.lockAxes().setFreeAxes({false, false, false, true, true, true});
  try {
    rig.force->applyForceOffset(true, 150.0, setpoint, 1.0, false);
    FAIL() << "no drift error";
  } catch (const runtime::RuntimeException& e) {
    EXPECT_EQ(e.getPayload().substr(0, e.getPayload().find(':')), "laf_position_deviation");
  }
}

}  // namespace
