#include "vkcontrol/trajectory/RectProfile.h"

#include <cmath>

#include "exceptions/ScriptExceptions.h"

namespace trajectory {

namespace {
constexpr double kTiny = 2.220446049250313e-16;  // 2^-52
constexpr double kNegligibleDistance = 1e-9;
constexpr int kProfileId = 2;
}  // namespace

RectProfile::RectProfile(double D, double v, double T, bool useDuration) {
  if (D <= 0.0) {
    duration_ = useDuration ? T : 0.0;
    return;
  }
  if (useDuration) {
    if (T < kTiny) {
      if (D > kNegligibleDistance) throw runtime_exception::velocityProfileErrorException(kProfileId, 2);
      // A negligible distance over no time: at rest rather than an infinite
      // speed.
      duration_ = T;
      return;
    }
  } else {
    if (std::fabs(v) < kTiny) {
      if (D > kNegligibleDistance) throw runtime_exception::velocityProfileErrorException(kProfileId, 1);
      // A negligible distance at no speed: done at once.
      return;
    }
    T = D / v;
  }
  duration_ = T;
  speed_ = D / T;
}

}  // namespace trajectory
