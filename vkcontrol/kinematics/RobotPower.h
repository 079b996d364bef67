#pragma once
// The arm power estimate: the electrical power that the arm draws for given
// joint speeds and joint torques, and its ratio to a power limit.
//
// With speeds w and torques t (joints 1 to 6):
//   algorithm 0: d = 1.5 * sum(w_i * t_i)
//   algorithm 1: d = sum(w_i * (c_i * w_i + t_i)), c = (65.6, 65.6, 32, 9.6, 9.6, 9.6)
//   d = 0 when d < 0       (power fed back by braking joints is not counted;
//                           a NaN stays NaN, so the power and ratio are NaN)
//   I = (46 + d) / 48      (supply current at 48 V, 46 W idle consumption)
//   P = d + sign(I) * I^2 * resistance + 46
// and the ratio is P / (divisor - divisorOffset); a ratio above 1 is an
// overload. A divisor equal to its offset gives an infinite or undefined
// ratio: the record is not checked.
//
// Any other algorithm throws std::runtime_error "Unknown power calculation
// algorithm: " followed by the number. Callers on the control cycle check the
// record once with isKnownPowerAlgorithm instead of catching.
//
// Pure functions of their arguments: callable from any thread; they allocate
// nothing but the text of the exception.

#include <cstdint>

#include "math/FixedVector.h"

namespace kinematics {

// The power model's parameters (the robot-type parameter set's record).
struct PowerCalculationParameters {
  // Multiplies the square of the supply current (resistive loss).
  double resistance = 0.0;
  // The ratio divides the power by (divisor - divisorOffset).
  double divisor = 0.0;
  double divisorOffset = 0.0;
  // 0 or 1, the model.
  int32_t algorithm = 0;
};

constexpr bool isKnownPowerAlgorithm(int32_t algorithm) { return algorithm == 0 || algorithm == 1; }

// The estimated power, W; speeds in rad/s, torques in Nm.
double calculateRobotPower(const math::Vector6d& speeds, const math::Vector6d& torques,
                           const PowerCalculationParameters& parameters);

// calculateRobotPower / (divisor - divisorOffset).
double calculateRobotPowerRatio(const math::Vector6d& speeds, const math::Vector6d& torques,
                                const PowerCalculationParameters& parameters);

}  // namespace kinematics
