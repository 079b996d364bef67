#pragma once

// The exact bounds of the real-time stream checker
// (vkcontrol/tests/motion_stream.py) for one joint over one control cycle,
// shared by the cycle tests of the motions:
//   - |qd| within the enforced joint speed limit plus 0.5 %;
//   - |qd - qd_prev| <= a_max T + j T^2 / 2, j = a_max / 0.05 s;
//   - |dq - qd_prev T| <= a_max T^2 / 2 + j T^3 / 6, or a step with the new
//     speed, |dq - qd T| <= 1e-6 rad;
// with a slack for rounding only.

#include <cmath>
#include <sstream>
#include <string>

namespace motioncheck {

constexpr double kPeriod = 0.002;
constexpr double kJerkRamp = 0.05;
constexpr double kNewSpeedStep = 1e-6;
constexpr double kSpeedMargin = 0.005;
constexpr double kPositionSlack = 1e-9;
constexpr double kSpeedSlack = 1e-7;

// The step of joint `j` from (q0, qd0) to (q1, qd1); "" or the problem.
inline std::string checkJointStep(int j, double q0, double qd0, double q1, double qd1, double aMax, double vLimit) {
  std::ostringstream problem;
  const double jerk = aMax / kJerkRamp;
  const double dq = q1 - q0;
  const double speedStep = aMax * kPeriod + jerk * kPeriod * kPeriod / 2;
  const double positionStep = aMax * kPeriod * kPeriod / 2 + jerk * kPeriod * kPeriod * kPeriod / 6;
  if (!std::isfinite(q1) || !std::isfinite(qd1)) {
    problem << "joint " << j << " not finite";
  } else if (std::fabs(qd1) > vLimit * (1 + kSpeedMargin) + kSpeedSlack) {
    problem << "joint " << j << " speed " << qd1 << " above " << vLimit * (1 + kSpeedMargin);
  } else if (std::fabs(qd1 - qd0) > speedStep + kSpeedSlack) {
    problem << "joint " << j << " speed step " << qd0 << " -> " << qd1 << " (allowed " << speedStep << ")";
  } else if (std::fabs(dq - qd0 * kPeriod) > positionStep + kPositionSlack &&
             std::fabs(dq - qd1 * kPeriod) > kNewSpeedStep + kPositionSlack) {
    problem << "joint " << j << " step " << dq << " with speeds " << qd0 << " -> " << qd1 << " (allowed "
            << positionStep << " from the speed before)";
  }
  return problem.str();
}

}  // namespace motioncheck
