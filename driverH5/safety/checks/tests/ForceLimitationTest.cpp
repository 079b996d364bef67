// Force limitation: the joint torque limits from the force and power limits.

#include <gtest/gtest.h>

#include <cmath>

#include "driverH5/safety/SafetyLimits.h"
#include "driverH5/safety/ToolSpheres.h"
#include "driverH5/safety/checks/ForceLimitationH5.h"
#include "driverH5/safety/checks/tests/ChecksTestSupport.h"

namespace {

using math::Q;
using math::Vector6d;

class ForceLimitationTest : public ::testing::Test {
 protected:
  ForceLimitationTest() {
    for (int j = 0; j < 6; ++j) {
      arm.joints.joints[j].torque_window_min = windowMin[j];
      arm.joints.joints[j].torque_window_max = windowMax[j];
    }
  }
  safety::ForceLimitationH5 make(double leverScale, double leverOffset, int32_t wristFloor) {
    return safety::ForceLimitationH5({leverScale, leverOffset, wristFloor}, &arm.joints, arm.model.get(),
                                     &arm.geometry);
  }
  safety::SafetySpheres noSpheres() {
    safety::SafetySpheres s;
    s.clear();
    return s;
  }

  kintest::TestArm arm;
  const Vector6d windowMin{10, 12, 8, 3, 3, 2};
  const Vector6d windowMax{150, 150, 150, 28, 28, 28};
  const Q q{Vector6d(0.3, -1.1, 1.3, -0.7, 1.2, 0.4)};
};

TEST_F(ForceLimitationTest, MarginLeverAndJointOneTorque) {
  const safety::ForceLimitationH5 f = make(0.2, 2.0, 0);
  struct Case {
    double x, margin;
  } margins[] = {{60.0, 20.0}, {150.0, 25.0}, {74.0, 74.0 / 3.0}, {75.0, 25.0}};
  for (const Case& c : margins) EXPECT_DOUBLE_EQ(safety::ForceLimitationH5::forceMargin(c.x), c.margin) << c.x;

  // On the base axis joint 1 still gets the lever floor: x * Lmin(x).
  EXPECT_DOUBLE_EQ(f.jointOneTorque(60.0, 0.0), (60.0 + 20.0) * 0.2 - 2.0);
  EXPECT_DOUBLE_EQ(f.jointOneTorque(150.0, 0.0), (150.0 + 25.0) * 0.2 - 2.0);
  // Beyond the floor the distance counts.
  EXPECT_DOUBLE_EQ(f.jointOneTorque(150.0, 2.0), 300.0);
  // A zero (or negative) force limit is the tightest limit, never a NaN.
  EXPECT_EQ(f.jointOneTorque(0.0, 0.5), 0.0);
  EXPECT_EQ(f.jointOneTorque(-3.0, 0.5), 0.0);
}

TEST_F(ForceLimitationTest, ZeroForceLimitsGiveTheFloorsNotTheLoosestLimit) {
  const safety::SafetySpheres spheres = checkstest::threeSpheres();
  const Vector6d qd(0.1, -0.2, 0.3, 0.1, 0.2, -0.1);
  // Power far above what the speeds need: step 9 leaves the limits alone.
  const Vector6d plain = make(0.2, 2.0, 0).computeTorqueLimits(q, qd, 0.0, 0.0, 1e9, windowMin, windowMax, spheres);
  for (int j = 0; j < 6; ++j) {
    ASSERT_FALSE(std::isnan(plain[j])) << j;
    EXPECT_DOUBLE_EQ(plain[j], windowMin[j]) << j;
  }
  // With the wrist floor from the window the wrist joints go to
  // min(Wmax6 - 0.5, 0.1 F) = 0.
  const Vector6d wrist = make(0.2, 2.0, 1).computeTorqueLimits(q, qd, 0.0, 0.0, 1e9, windowMin, windowMax, spheres);
  for (int j = 0; j < 3; ++j) EXPECT_DOUBLE_EQ(wrist[j], windowMin[j]) << j;
  for (int j = 3; j < 6; ++j) EXPECT_DOUBLE_EQ(wrist[j], 0.0) << j;
}

TEST_F(ForceLimitationTest, WithoutSpheresTheWristJointsEndAtTheirWindowMaximum) {
  // A lever floor of 5 m makes joint 1 the motion term's joint.
  const safety::ForceLimitationH5 f = make(5.0, 0.0, 0);
  const Vector6d qd(0.2, 0.0, 0.0, 0.0, 0.0, 0.0);
  const Vector6d l = f.computeTorqueLimits(q, qd, 150.0, 150.0, 1e9, windowMin, windowMax, noSpheres());
  for (int j = 2; j < 6; ++j) EXPECT_DOUBLE_EQ(l[j], windowMax[j]) << j;
  // Joints 1 and 2 are bounded by the elbow terms (and 1 by 0.8 F 5 m too),
  // within their windows.
  for (int j = 0; j < 2; ++j) {
    EXPECT_GE(l[j], windowMin[j]) << j;
    EXPECT_LE(l[j], windowMax[j]) << j;
  }
  // A smaller elbow force lowers joint 2 and nothing beyond it.
  const Vector6d softer = f.computeTorqueLimits(q, qd, 150.0, 40.0, 1e9, windowMin, windowMax, noSpheres());
  EXPECT_LT(softer[1], l[1]);
  for (int j = 2; j < 6; ++j) EXPECT_DOUBLE_EQ(softer[j], l[j]) << j;
}

TEST_F(ForceLimitationTest, PowerScalingAndJointSize) {
  const safety::ForceLimitationH5 f = make(0.2, 2.0, 0);
  const safety::SafetySpheres spheres = checkstest::threeSpheres();
  const Vector6d qd(1.0, -0.8, 0.6, 1.2, -1.0, 0.9);
  const auto power = [&qd](const Vector6d& l) {
    double p = 0.0;
    for (int j = 0; j < 6; ++j) p += std::fabs(l[j] * qd[j]);
    return p;
  };
  double h = 0.0;
  for (int j = 0; j < 6; ++j) h += std::fabs(windowMin[j] * qd[j]);

  // The minima already need more than P: the minima scaled to exactly P.
  const Vector6d belowMinima = f.computeTorqueLimits(q, qd, 150.0, 150.0, h / 2.0, windowMin, windowMax, spheres);
  for (int j = 0; j < 6; ++j) EXPECT_DOUBLE_EQ(belowMinima[j], windowMin[j] / 2.0) << j;
  EXPECT_NEAR(power(belowMinima), h / 2.0, 1e-9);

  // Between: the part above the minima shrinks until the power is P.
  const Vector6d loose = f.computeTorqueLimits(q, qd, 150.0, 150.0, 1e9, windowMin, windowMax, spheres);
  const double p = 0.5 * (h + power(loose));
  const Vector6d scaled = f.computeTorqueLimits(q, qd, 150.0, 150.0, p, windowMin, windowMax, spheres);
  EXPECT_NEAR(power(scaled), p, 1e-9);
  for (int j = 0; j < 6; ++j) {
    EXPECT_LE(scaled[j], loose[j]) << j;
    EXPECT_GE(scaled[j], windowMin[j]) << j;
  }

  // Zero speeds make both sums 0: any power limit, even 0, changes nothing.
  const Vector6d still = f.computeTorqueLimits(q, Vector6d(), 150.0, 150.0, 0.0, windowMin, windowMax, spheres);
  const Vector6d stillLoose = f.computeTorqueLimits(q, Vector6d(), 150.0, 150.0, 1e9, windowMin, windowMax, spheres);
  for (int j = 0; j < 6; ++j) EXPECT_DOUBLE_EQ(still[j], stillLoose[j]) << j;

  // A joint of size 5 ends 2 N m lower.
  arm.joints.joints[3].size = 5;
  const Vector6d sized = f.computeTorqueLimits(q, qd, 150.0, 150.0, 1e9, windowMin, windowMax, spheres);
  for (int j = 0; j < 6; ++j) EXPECT_DOUBLE_EQ(sized[j], loose[j] - (j == 3 ? 2.0 : 0.0)) << j;
}

TEST_F(ForceLimitationTest, GathersForcesWindowsAndSpheresFromTheLimitSet) {
  const safety::ForceLimitationH5 f = make(0.2, 2.0, 0);
  safety::SafetyLimitsH5 limits("test", nullptr, false);
  limits.setMaxForce(120.0);
  limits.setMaxElbowForce(90.0);
  safety::ToolSphereSet tools("tools");
  const Vector6d qd(0.2, -0.1, 0.3, 0.0, 0.1, 0.0);
  const Vector6d gathered = f.computeTorqueLimits(q, qd, limits, tools);
  const Vector6d direct = f.computeTorqueLimits(q, qd, 120.0, 90.0, limits.getMaxPower(), windowMin, windowMax,
                                                tools.getSpheres());
  for (int j = 0; j < 6; ++j) EXPECT_DOUBLE_EQ(gathered[j], direct[j]) << j;
}

}  // namespace
