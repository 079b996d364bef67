/*
 * Checks the supply power computed from joint speeds and torques under two models chosen by
 * number. Each table row gives the mechanical power worked out by hand, and expectedPower() adds
 * the electrical part to compare with the full result and its ratio. A second test demands an
 * exception for unknown model numbers and a NaN result for NaN input.
 */
#include "vkcontrol/kinematics/RobotPower.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace {

using kinematics::PowerCalculationParameters;
using math::Vector6d;

// The supply current and power for a mechanical power d, by hand.
double expectedPower(double d, double k) {
  // For d = 50 and k = 2.5 the current is 96 / 48 = 2, the loss 2 * 2 * 2.5 = 10 and the total
  // 106. With d = 0 about 48.3 remains, the idle value.
  const double current = (46.0 + d) / 48.0;
  return d + current * current * k + 46.0;
}

TEST(RobotPower, BothModelsAgainstTheirFormulas) {
  const double k = 2.5;
  // Negative joint products reduce the sum, and just the total is held at 0. In model 1 the
  // coefficient applies to the absolute speed: at -0.1 it gives 6.56 - 10 = -3.44, which counts as
  // 0.
  const struct {
    const char* name;
    int32_t algorithm;
    Vector6d speeds, torques;
    double mechanical;
  } cases[] = {
      {"still arm: the idle value", 0, Vector6d(), Vector6d(10, 20, 30, 4, 5, 6), 0.0},
      {"model 0", 0, Vector6d(0.1, -0.2, 0.3, 0.4, 0.5, -0.6), Vector6d(10, -20, 30, 4, 5, 6),
       1.5 * (1.0 + 4.0 + 9.0 + 1.6 + 2.5 - 3.6)},
      {"model 0 braking counts 0", 0, Vector6d(1, 1, 1, 1, 1, 1), Vector6d(-10, -10, -10, 0, 0, 0), 0.0},
      {"model 1, joint 1 alone", 1, Vector6d(1, 0, 0, 0, 0, 0), Vector6d(), 65.6},
      {"model 1, every joint", 1, Vector6d(1, 1, 1, 1, 1, 1), Vector6d(1, 2, 3, 4, 5, 6),
       65.6 + 65.6 + 32 + 9.6 * 3 + 21.0},
      // The joint coefficients make a braking joint cost power all the same.
      {"model 1 braking", 1, Vector6d(-1, 0, 0, 0, 0, 0), Vector6d(10, 0, 0, 0, 0, 0), 65.6 - 10.0},
      {"model 1 braking below 0", 1, Vector6d(-0.1, 0, 0, 0, 0, 0), Vector6d(100, 0, 0, 0, 0, 0), 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PowerCalculationParameters p{k, 346.0, 46.0, c.algorithm};
    const double power = kinematics::calculateRobotPower(c.speeds, c.torques, p);
    EXPECT_NEAR(power, expectedPower(c.mechanical, k), 1e-9);
    // The ratio divides by the span of the two limits in p, 346 - 46 = 300, and not by the upper
    // one.
    EXPECT_DOUBLE_EQ(kinematics::calculateRobotPowerRatio(c.speeds, c.torques, p), power / 300.0);
  }
  // All speeds zero: 46 + (46/48)^2 k exactly.
  EXPECT_EQ(kinematics::calculateRobotPower(Vector6d(), Vector6d(), {k, 0, 0, 1}),
            46.0 + (46.0 / 48.0) * (46.0 / 48.0) * k);
}

TEST(RobotPower, UnknownAlgorithmsThrowWithTheNumberAndNanNeverReadsAsIdle) {
  for (const int32_t algorithm : {2, -1, 7}) {
    SCOPED_TRACE(algorithm);
    EXPECT_FALSE(kinematics::isKnownPowerAlgorithm(algorithm));
    const PowerCalculationParameters p{1.0, 100.0, 0.0, algorithm};
    const std::string expected = "Unknown power calculation algorithm: " + std::to_string(algorithm);
    // Both entry points must reject the number with the same text.
    for (const bool ratio : {false, true}) {
      try {
        ratio ? kinematics::calculateRobotPowerRatio(Vector6d(), Vector6d(), p)
              : kinematics::calculateRobotPower(Vector6d(), Vector6d(), p);
        ADD_FAILURE() << "no exception";
      } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), expected);
      }
    }
  }
  EXPECT_TRUE(kinematics::isKnownPowerAlgorithm(0));
  EXPECT_TRUE(kinematics::isKnownPowerAlgorithm(1));

  // A NaN speed or torque gives a NaN power and ratio, never the idle value
  // that would pass a power limit.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const int32_t algorithm : {0, 1}) {
    const PowerCalculationParameters p{1.0, 100.0, 0.0, algorithm};
    // The speeds are all zero here, so a shortcut for a still arm must not hide the NaN torque.
    // Limiting with std::max(0.0, x) would also turn NaN into 0.
    EXPECT_TRUE(std::isnan(kinematics::calculateRobotPower(Vector6d(), Vector6d(nan, 0, 0, 0, 0, 0), p)));
    EXPECT_TRUE(std::isnan(kinematics::calculateRobotPowerRatio(Vector6d(0, 0, 0, 0, 0, nan), Vector6d(), p)));
  }
}

}  // namespace
