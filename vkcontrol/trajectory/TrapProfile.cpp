/*
 * Builds a rest-to-rest speed profile over a distance and samples it. The constructor derives t1_,
 * t2_ and t3_ first, then the phase coefficients, each from the one before so that position and
 * speed join up, and fitTo rescales both last. The getters pick a phase by comparing t with those
 * marks.
 */
#include "vkcontrol/trajectory/TrapProfile.h"

#include <algorithm>
#include <cmath>

namespace trajectory {

TrapProfile::TrapProfile(double D, double v, double a, double d, double T, bool fit) {
  distance_ = D;
  if (D == 0.0) {
    // At rest: nothing to divide, every coefficient stays 0.
    if (fit && T > 0.0) t3_ = T;
    return;
  }
  const double ta = v / a;
  const double da = 0.5 * a * ta * ta;
  const double vd = v / d;
  const double dmin = 0.5 * d * vd * vd + da;
  if (D <= dmin) {
    // Both ramps together must cover D: t1^2 * (a + a^2/d) / 2 = D. With a = d = v = 2 and D =
    // 0.5, dmin is 2, so t1_ = 0.5, the peak is 1 and t3_ = 1.
    t1_ = std::sqrt(2.0 * D / (a * a / d + a));
    t2_ = t1_;
    t3_ = t1_ + a * t1_ / d;
  } else {
    t1_ = ta;
    t2_ = ta + (D - dmin) / v;
    t3_ = t2_ + v / d;
  }
  const double vc = a * t1_;
  phase1_ = {0.0, 0.0, a};
  phase2_ = {0.5 * a * t1_ * t1_ - vc * t1_, vc, 0.0};
  phase3_.c1 = vc + d * t2_;
  phase3_.c2 = -d;
  phase3_.c0 = phase2_.pos(t2_) - phase3_.c1 * t2_ + 0.5 * d * t2_ * t2_;
  if (fit && T > 0.0) fitTo(T);
}

void TrapProfile::fitTo(double T) {
  if (t3_ == 0.0) {
    phase1_ = phase2_ = phase3_ = Phase{};
    t1_ = t2_ = 0.0;
    t3_ = T;
    return;
  }
  const double k = t3_ / T;
  // c0 stays as it is because stretching time leaves the distances alone.
  for (Phase* p : {&phase1_, &phase2_, &phase3_}) {
    p->c1 *= k;
    p->c2 *= k * k;
  }
  t1_ /= k;
  t2_ /= k;
  t3_ = T;
}

double TrapProfile::getPos(double t) const {
  if (t < 0.0) return phase1_.c0;
  if (t < t1_) return phase1_.pos(t);
  if (t < t2_) return phase2_.pos(t);
  if (t < t3_) return phase3_.pos(t);
  return distance_;
}

double TrapProfile::getVel(double t) const {
  if (t < 0.0) return 0.0;
  if (t < t1_) return phase1_.vel(t);
  if (t < t2_) return phase2_.vel(t);
  return phase3_.vel(std::min(t, t3_));
}

double TrapProfile::getAcc(double t) const {
  if (t < 0.0) return 0.0;
  if (t < t1_) return phase1_.c2;
  if (t < t2_) return phase2_.c2;
  if (t <= t3_) return phase3_.c2;
  return 0.0;
}

int TrapProfile::getPhase(double t) const {
  if (t < t1_) return 0;
  if (t < t2_) return 1;
  return 2;
}

}  // namespace trajectory
