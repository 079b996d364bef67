/*
 * init plans one ramp from vs_ towards vt_ followed by a hold at vAfter_, and the getters evaluate
 * it in time relative to t0_. tr_ and pr_ are the ramp's end time and position, tf_ the total
 * time. vAfter_ differs from vt_ when the distance ends inside the ramp or when no ramp can be
 * planned.
 */
#include "vkcontrol/trajectory/TargetVelProfile.h"

#include <cmath>
#include <stdexcept>

#include "utility/Log.h"
#include "vkcontrol/trajectory/SmallestNonNegativeRoot.h"

namespace trajectory {

namespace {

constexpr double kEps = 3.0 * 0x1p-52;
constexpr double kSmall = 1e-12;

[[noreturn]] void throwNegativeTime() {
  throw std::out_of_range(
      "TargetVelProfile::init - profile cruise time or final time is < 0 (t1 or t2 equals -1).");
}

}  // namespace

void TargetVelProfile::setZero() {
  // The start speed is held, whatever the target was.
  vAfter_ = vs_;
  ps_ = 0.0;
  a_ = 0.0;
  tr_ = 0.0;
  pr_ = 0.0;
  tf_ = 0.0;
}

TargetVelProfile& TargetVelProfile::init(double D, double A, double vs, double vt, double t0) {
  t0_ = t0;
  ps_ = 0.0;
  vs_ = vs;
  vt_ = vt;
  vAfter_ = vt;
  const double absA = std::fabs(A);
  a_ = vs < vt ? absA : (vs > vt ? -absA : 0.0);
  if (std::fabs(vt - vs) >= kSmall) {
    // Without distance or acceleration there is no ramp to plan: a zero
    // acceleration would divide by zero and give non-finite positions.
    if (std::fabs(D) < kSmall || absA < kSmall) {
      utility::log(utility::LOG_WARNING, "TargetVelProfile: No acceleration and cruise phase(2).");
      setZero();
      return *this;
    }
    tr_ = std::fabs((vt - vs) / A);
    pr_ = 0.5 * a_ * tr_ * tr_ + vs * tr_;
    const double rest = D - pr_;
    if (std::fabs(vt) > kEps) {
      // Ramp plus cruise: D = 10, A = 2, vs = 0, vt = 4 gives tr_ = 2, pr_ = 4 and f = 6 / 4 + 2 =
      // 3.5.
      const double f = rest / vt + tr_;
      // In a backward cruise rest and vt are both negative, so their quotient is still a positive
      // time.
      if (rest < -kEps && vt < -kEps) {
        tf_ = f;
        return *this;
      }
      if (rest >= -kEps && vt >= -kEps && ((vt > kEps) == (rest > kEps))) {
        tf_ = f;
        if (f < 0.0) throwNegativeTime();
        return *this;
      }
    }
    if (std::fabs(rest) < 1e-10) {
      tf_ = tr_;
      return *this;
    }
    // The distance ends inside the ramp.
    const double o = smallestNonNegativeRoot(0.5 * a_, vs, -D);
    tr_ = tf_ = o;
    pr_ = 0.5 * a_ * o * o + vs * o;
    // It ends at the speed it reached there, short of the target speed.
    vAfter_ = vs + a_ * o;
    // A root of -1 means that this acceleration does not reach D at any time from 0 on.
    if (o < 0.0) throwNegativeTime();
    return *this;
  }
  if (vt == 0.0) {
    setZero();
    vs_ = 0.0;
    vt_ = 0.0;
    vAfter_ = 0.0;
    return *this;
  }
  a_ = 0.0;
  tr_ = 0.0;
  pr_ = 0.0;
  tf_ = D / vt;
  // A distance against the direction of vt gives a negative time.
  if (tf_ < 0.0) throwNegativeTime();
  return *this;
}

double TargetVelProfile::getPos(double t) const {
  const double u = t - t0_;
  if (u < 0.0) return ps_ + vs_ * u;
  if (u < tr_) return ps_ + vs_ * u + 0.5 * a_ * u * u;
  return pr_ + vAfter_ * (u - tr_);
}

double TargetVelProfile::getVel(double t) const {
  const double u = t - t0_;
  if (u < 0.0) return vs_;
  if (u < tr_) return vs_ + a_ * u;
  return vAfter_;
}

double TargetVelProfile::getAcc(double t) const {
  const double u = t - t0_;
  return (u >= 0.0 && u < tr_) ? a_ : 0.0;
}

int TargetVelProfile::getPhase(double t) const { return (t - t0_) < tr_ ? 0 : 1; }

double TargetVelProfile::getTimeFromPos(double s) const {
  if (s < ps_) return std::fabs(vs_) < kSmall ? t0_ : t0_ + (s - ps_) / vs_;
  if (s < pr_) {
    if (std::fabs(a_) < 5e-13) return t0_ + (s - ps_) / vs_;
    return t0_ + smallestNonNegativeRoot(0.5 * a_, vs_, ps_ - s);
  }
  // At a standstill no later time reaches s, so the end time is returned.
  if (std::fabs(vAfter_) < kSmall) return t0_ + tf_;
  return t0_ + tr_ + (s - pr_) / vAfter_;
}

}  // namespace trajectory
