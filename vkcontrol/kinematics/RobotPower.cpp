/*
 * Turns joint speeds and torques into an estimated supply power in one pass: a model picks the
 * joint term, a clamp removes net braking, and idle and resistive shares are added. The ratio
 * function reuses that result, so its exceptions are the same.
 */
#include "vkcontrol/kinematics/RobotPower.h"

#include <stdexcept>
#include <string>

namespace kinematics {

namespace {

constexpr double kIdlePower = 46.0;
constexpr double kSupplyVoltage = 48.0;
constexpr double kModel0Factor = 1.5;
constexpr double kModel1Coefficients[6] = {65.6, 65.6, 32.0, 9.6, 9.6, 9.6};

}  // namespace

double calculateRobotPower(const math::Vector6d& speeds, const math::Vector6d& torques,
                           const PowerCalculationParameters& parameters) {
  double d = 0.0;
  if (parameters.algorithm == 0) {
    for (int i = 0; i < 6; ++i) d += speeds[i] * torques[i];
    d *= kModel0Factor;
  } else if (parameters.algorithm == 1) {
    // The squared term draws power even without torque: joint 1 at 1 rad/s and 10 Nm adds 65.6 +
    // 10 = 75.6 W.
    for (int i = 0; i < 6; ++i) d += speeds[i] * (kModel1Coefficients[i] * speeds[i] + torques[i]);
  } else {
    throw std::runtime_error("Unknown power calculation algorithm: " + std::to_string(parameters.algorithm));
  }
  // Power fed back by braking joints is not counted. A NaN input stays NaN
  // (it must never read as the idle power).
  if (d < 0.0) d = 0.0;
  const double current = (kIdlePower + d) / kSupplyVoltage;
  const double sign = current > 0.0 ? 1.0 : (current < 0.0 ? -1.0 : 0.0);
  // At standstill d is 0, the current 46 / 48 = 0.958 A, and the result 46 + 0.918 * resistance.
  return d + sign * current * current * parameters.resistance + kIdlePower;
}

double calculateRobotPowerRatio(const math::Vector6d& speeds, const math::Vector6d& torques,
                                const PowerCalculationParameters& parameters) {
  return calculateRobotPower(speeds, torques, parameters) / (parameters.divisor - parameters.divisorOffset);
}

}  // namespace kinematics
