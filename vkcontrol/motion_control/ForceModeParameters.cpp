/*
 * Holds the force-mode tuning and derives the per-axis gains from it. The constructor spreads the
 * settings over base gains and attenuation limits, and the setters reject bad tuning before
 * storing it. getScaledGains then multiplies the base gains by the gain scaling, a factor for the
 * number of compliant axes and speed-dependent reductions, without changing any stored state.
 */
#include "vkcontrol/motion_control/ForceModeParameters.h"

#include <algorithm>
#include <cmath>

#include "exceptions/ScriptExceptions.h"

namespace motion_control {

ForceModeParameters::ForceModeParameters(const ForceControlSettings& settings)
    : settingA_(settings[1]),
      settingB_(settings[0]),
      gains_(settings[2], settings[2], settings[2], settings[3], settings[3], settings[3]) {
  attenuation_.linearSpeedScale = settings[4];
  attenuation_.angularSpeedScale = settings[5];
  attenuation_.angularRateFactor = settings[6];
  attenuation_.angularCap = 0.7;
}

void ForceModeParameters::setGainScaling(double x) {
  // The negated form also refuses NaN, for which both comparisons are false.
  if (!(x >= 0.0 && x <= 2.0)) throw runtime_exception::invalidForceModeGainScalingException();
  gainScaling_ = x;
}

void ForceModeParameters::setDamping(double x) {
  if (!(x >= 0.0 && x <= 1.0)) throw runtime_exception::invalidForceModeDampingException();
  damping_ = x;
}

math::Vector6d ForceModeParameters::getScaledGains(const ForceControllerState& state) const {
  int selected = 0;
  for (uint8_t s : selection_) selected += s != 0 ? 1 : 0;
  const double f = selected < 2 ? 1.0 : 0.5;
  const math::Vector6d g = gains_ * gainScaling_;

  const math::Vector3d& v = state.linear;
  const double largest = std::max({std::fabs(v[0]), std::fabs(v[1]), std::fabs(v[2])});
  // With a scale of 0.2 and a largest component of 0.1, c is 0.25 and three quarters of the gain
  // remain. The 0.9 cap keeps at least a tenth however fast the motion.
  const double c = std::min(0.9, 0.5 * largest / attenuation_.linearSpeedScale);
  const double lin = (1.0 - c) * f;

  const math::Vector3d& w = state.angular;
  const double k = attenuation_.angularRateFactor;
  const double cap = attenuation_.angularCap;
  // Each entry is the rotation rate perpendicular to one axis, so spin about x itself does not
  // count towards the x entry.
  const math::Vector3d rates(std::min(cap, k * std::sqrt(w[1] * w[1] + w[2] * w[2])),
                             std::min(cap, k * std::sqrt(w[2] * w[2] + w[0] * w[0])),
                             std::min(cap, k * std::sqrt(w[1] * w[1] + w[0] * w[0])));
  const double a = 0.9 * std::min(1.0, state.speed / attenuation_.angularSpeedScale);
  double ang[3];
  for (unsigned r = 0; r < 3; ++r) {
    double dot = 0.0;
    for (unsigned col = 0; col < 3; ++col) dot += state.coupling(r, col) * rates[col];
    // An unselected axis has a factor of 0 here and escapes the coupled reduction; a selected axis
    // whose coupled rate reaches 1 loses its gain entirely.
    const double rk = std::min(1.0, std::fabs(dot) * static_cast<double>(selection_[3 + r]));
    ang[r] = f * (1.0 - rk) * (1.0 - a);
  }
  return math::Vector6d(g[0] * lin, g[1] * lin, g[2] * lin, g[3] * ang[0], g[4] * ang[1], g[5] * ang[2]);
}

}  // namespace motion_control
