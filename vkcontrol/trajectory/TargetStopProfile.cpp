/*
 * init picks one of three forms by distance and speeds, sets the phase end times t1_, t2_ and t3_,
 * then joins the polynomials so that position and speed are continuous. The getters select a phase
 * by comparing t with those times. getTimeFromPos inverts the same polynomials and expects
 * positions that rise with time.
 */
#include "vkcontrol/trajectory/TargetStopProfile.h"

#include <cmath>
#include <stdexcept>

#include "vkcontrol/trajectory/SmallestNonNegativeRoot.h"

namespace trajectory {

TargetStopProfile& TargetStopProfile::init(double D, double b, double vs, double vt) {
  double a1 = vs < vt ? b : -b;
  double a3 = -b;
  t1_ = std::fabs(vt - vs) / b;
  const double stopFromTarget = vt * vt / (2.0 * b);
  const double rampDistance = vs * t1_ + 0.5 * a1 * t1_ * t1_;
  // A zero target speed cannot cruise: the cruise time would be infinite,
  // so such a profile takes one of the shorter forms.
  if (vt != 0.0 && D > rampDistance + stopFromTarget) {
    // For D = 10, b = 2, vs = 0, vt = 4 the ramp and the stop cover 4 each, so the remaining 2 are
    // cruised in 0.5 s: t1_ = 2, t2_ = 2.5, t3_ = 4.5.
    t2_ = (D - rampDistance - stopFromTarget) / vt + t1_;
    t3_ = t2_ + vt / b;
  } else if (vs > vt || D < vs * vs / (2.0 * b)) {
    t1_ = t2_ = 0.0;
    // The speed falls linearly from vs to 0, so D = vs * t3_ / 2. The deceleration follows from
    // that and need not equal b.
    t3_ = 2.0 * D / vs;
    a3 = -vs / t3_;
  } else {
    // Accelerate, then stop. With equal start and target speeds the first
    // ramp still accelerates: a decelerating one has no root when both
    // speeds are 0 and would give a negative duration.
    a1 = b;
    // Speeding up from vs and slowing back to vs cover equal distances, so each gets half of what
    // D leaves beyond the stop from vs.
    const double tau = smallestNonNegativeRoot(0.5 * a1, vs, -0.5 * (D - vs * vs / (2.0 * b)));
    t1_ = t2_ = tau;
    t3_ = vs / b + 2.0 * tau;
  }
  const double u = vs + a1 * t1_;
  phase1_ = {0.0, vs, a1};
  phase2_ = {0.5 * a1 * t1_ * t1_ - t1_ * (u - vs), u, 0.0};
  // c1 matches the speed and c0 the position of phase 2 at t2_.
  phase3_.c1 = u - a3 * t2_;
  phase3_.c2 = a3;
  phase3_.c0 = phase2_.pos(t2_) - phase3_.c1 * t2_ - 0.5 * a3 * t2_ * t2_;
  return *this;
}

TargetStopProfile& TargetStopProfile::stretchToCruiseEnd(double T2) {
  // Replacing t by k * t keeps the positions reached and scales speeds by k, accelerations by k^2.
  // t2_ must not be 0, because t1_ is divided by k.
  const double k = t2_ / T2;
  for (Phase* p : {&phase1_, &phase2_}) {
    p->c1 *= k;
    p->c2 *= k * k;
  }
  t1_ /= k;
  t2_ = T2;
  return *this;
}

double TargetStopProfile::getPos(double t) const {
  if (t < 0.0) return phase1_.c0 + phase1_.c1 * t;
  if (t < t1_) return phase1_.pos(t);
  if (t < t2_) return phase2_.pos(t);
  if (t < t3_) return phase3_.pos(t);
  return phase3_.pos(t3_) + endSpeed() * (t - t3_);
}

double TargetStopProfile::getVel(double t) const {
  if (t < 0.0) return phase1_.c1;
  if (t < t1_) return phase1_.vel(t);
  if (t < t2_) return phase2_.vel(t);
  if (t < t3_) return phase3_.vel(t);
  return endSpeed();
}

double TargetStopProfile::getAcc(double t) const {
  if (t < 0.0) return 0.0;
  if (t < t1_) return phase1_.c2;
  if (t < t2_) return phase2_.c2;
  // The end time itself still reports the deceleration.
  if (t <= t3_) return phase3_.c2;
  return 0.0;
}

int TargetStopProfile::getPhase(double t) const {
  if (t < t1_) return 0;
  if (t < t2_) return 1;
  return 2;
}

double TargetStopProfile::getTimeFromPos(double s) const {
  const double p0 = phase1_.c0;
  const double p1 = phase1_.pos(t1_);
  const double p2 = phase2_.pos(t2_);
  const double p3 = phase3_.pos(t3_);
  if (s < p0) return std::fabs(phase1_.c1) > 1e-12 ? (s - phase1_.c0) / phase1_.c1 : 0.0;
  if (s < p1) {
    if (std::fabs(phase1_.c2) < 1e-6) {
      if (std::fabs(phase1_.c1) < 1e-12)
        throw std::runtime_error("TargetStopProfile::getTimeFromPos:t1 - unexpected values");
      return (s - phase1_.c0) / phase1_.c1;
    }
    return smallestNonNegativeRoot(0.5 * phase1_.c2, phase1_.c1, phase1_.c0 - s);
  }
  auto phaseTime = [s](const Phase& p, const char* text) {
    if (std::fabs(p.c2) >= 1e-6) return smallestNonNegativeRoot(0.5 * p.c2, p.c1, p.c0 - s);
    if (std::fabs(p.c1) < 1e-12) throw std::runtime_error(text);
    return (s - p.c0) / p.c1;
  };
  if (s < p2) return phaseTime(phase2_, "TargetStopProfile::getTimeFromPos:t2 - unexpected values");
  // In the stop the root taken is the earlier crossing, before the standstill: with the numbers in
  // init, s = 9 gives 3.5, not 5.5.
  if (s < p3) return phaseTime(phase3_, "TargetStopProfile::getTimeFromPos:t3 - unexpected values");
  const double ve = endSpeed();
  if (std::fabs(ve) < 1e-12) return t3_;
  return t3_ + (s - p3) / ve;
}

}  // namespace trajectory
