/*
 * Plans an accelerating half in the constructor, whichever half is wanted, and leaves the
 * mirroring to the samplers. For a decelerating half they read the plan at t3_ - t, so t3_ must be
 * the final end time, after any fitting.
 */
#include "vkcontrol/trajectory/TrapHalfProfile.h"

#include <cmath>

#include "exceptions/ScriptExceptions.h"

namespace trajectory {

namespace {
constexpr double kTiny = 2.220446049250313e-16;  // 2^-52
constexpr int kProfileId = 3;
}  // namespace

TrapHalfProfile::TrapHalfProfile(double D, double v, double a, bool accelerating, double T, bool fit)
    : accelerating_(accelerating), halfDistance_(D) {
  if (std::fabs(a) < kTiny) throw runtime_exception::velocityProfileErrorException(kProfileId, 1);
  distance_ = D;
  if (D == 0.0) {
    if (fit && T > 0.0) t3_ = T;
    return;
  }
  double t1 = v / a;
  const double d1 = 0.5 * a * t1 * t1;
  double end;
  // The distance may end before v is reached: D = 0.5, v = 2, a = 1 gives t1 = 1 and a top speed
  // of 1.
  if (D <= d1) {
    t1 = std::sqrt(2.0 * D / a);
    end = t1;
  } else {
    if (std::fabs(v) < kTiny) throw runtime_exception::velocityProfileErrorException(kProfileId, 2);
    end = (D - d1) / v + t1;
  }
  t1_ = t1;
  t2_ = t3_ = end;
  phase1_ = {0.0, 0.0, a};
  phase2_ = {0.5 * a * t1 * t1 - a * t1 * t1, a * t1, 0.0};
  phase3_ = phase2_;
  if (fit && T > 0.0) fitTo(T);
}

double TrapHalfProfile::getPos(double t) const {
  if (accelerating_) return TrapProfile::getPos(t);
  return halfDistance_ - TrapProfile::getPos(t3_ - t);
}

double TrapHalfProfile::getVel(double t) const {
  if (accelerating_) return TrapProfile::getVel(t);
  // Reversing time and subtracting from the distance each flip the sign, so velocity keeps its
  // sign while acceleration is negated.
  return TrapProfile::getVel(t3_ - t);
}

double TrapHalfProfile::getAcc(double t) const {
  if (accelerating_) return TrapProfile::getAcc(t);
  return -TrapProfile::getAcc(t3_ - t);
}

int TrapHalfProfile::getPhase(double t) const {
  if (accelerating_) return t < t1_ ? 0 : 1;
  return t < t2_ ? 0 : 1;
}

}  // namespace trajectory
