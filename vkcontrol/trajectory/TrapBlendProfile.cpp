#include "vkcontrol/trajectory/TrapBlendProfile.h"

#include <algorithm>
#include <cmath>

#include "exceptions/ScriptExceptions.h"
#include "utility/Log.h"
#include "vkcontrol/trajectory/SmallestNonNegativeRoot.h"

namespace trajectory {

namespace {

double signOf(double x) { return x < 0.0 ? -1.0 : (x > 0.0 ? 1.0 : 0.0); }

// Relative slack of the limit checks, for rounding only.
constexpr double kLimitSlack = 1e-9;

}  // namespace

TrapBlendProfile& TrapBlendProfile::init(double D, double A, double vs, double ve, double vmax) {
  vs_ = vs;
  ve_ = ve;
  const double dv = ve - vs;
  double G = 0.0;
  double B = D;
  if (A > 0.0) {
    G = std::fabs(dv) / A;
    B = D - (vs * G + 0.5 * A * signOf(dv) * G * G);
  }
  if (B <= 0.0) {
    // The speed change alone uses the whole distance (or more): one ramp
    // that ends exactly at the distance. Past the acceleration when the
    // distance is too short for the change; meetsLimits() then says so.
    t1_ = t2_ = 0.0;
    const double sum = vs + ve;
    t3_ = D > 0.0 && sum > 0.0 ? 2.0 * D / sum : 0.0;
    const double acc = t3_ > 0.0 ? dv / t3_ : 0.0;
    p1_ = p2_ = p3_ = Phase{0.0, vs, acc};
    meetsLimits_ = checkLimits(D, A, vmax);
    return *this;
  }
  if (std::isnan(B) || std::isnan(A)) {
    // Raised while a blend is built in the control cycle: a script error
    // stops the program, the controller runs on. A NaN acceleration would
    // give NaN phase times, so it is refused the same way.
    utility::log(utility::LOG_ERROR, "TrapBlendProfile::init() insufficient acceleration");
    throw runtime_exception::runtimeErrorUnknownProblemException("TrapBlendProfile::init() insufficient acceleration");
  }
  const double J = std::max(vs, ve);
  const double K = smallestNonNegativeRoot(A, 2.0 * J, -B);
  const double peak = J + A * K;
  if (peak <= vmax) {
    if (vs < ve) {
      t1_ = t2_ = G + K;
    } else {
      t1_ = t2_ = K;
    }
    t3_ = G + 2.0 * K;
  } else {
    const double Q = (vmax - J) / A;
    const double C = vmax != 0.0 ? (B - 2.0 * (0.5 * A * Q * Q + Q * J)) / vmax : 0.0;
    if (vs < ve) {
      t1_ = Q + G;
      t2_ = t1_ + C;
      t3_ = t2_ + Q;
    } else {
      t1_ = Q;
      t2_ = Q + C;
      t3_ = t2_ + Q + G;
    }
  }
  p1_ = Phase{0.0, vs, A};
  const double cruise = vs + A * t1_;
  p2_ = Phase{p1_.pos(t1_) - cruise * t1_, cruise, 0.0};
  const double c1 = cruise + A * t2_;
  p3_ = Phase{p2_.pos(t2_) - c1 * t2_ + 0.5 * A * t2_ * t2_, c1, -A};
  meetsLimits_ = checkLimits(D, A, vmax);
  return *this;
}

bool TrapBlendProfile::checkLimits(double D, double A, double vmax) const {
  if (!(std::isfinite(t1_) && std::isfinite(t2_) && std::isfinite(t3_))) return false;
  if (!(0.0 <= t1_ && t1_ <= t2_ && t2_ <= t3_)) return false;
  const double scale = std::max({1.0, std::fabs(D)});
  if (!(std::fabs(getPos(t3_) - D) <= kLimitSlack * scale)) return false;
  const double speedScale = std::max({1.0, std::fabs(vs_), std::fabs(ve_)});
  if (!(std::fabs(p3_.vel(t3_) - ve_) <= kLimitSlack * speedScale)) return false;
  // Accelerations of the phases that last, and the speeds at the phase
  // edges (the speed is linear in between).
  const double accLimit = std::max(A, 0.0) * (1.0 + kLimitSlack);
  const double edges[4] = {0.0, t1_, t2_, t3_};
  const Phase* phases[3] = {&p1_, &p2_, &p3_};
  const double speedLimit = std::max({vmax, vs_, ve_}) * (1.0 + kLimitSlack) + kLimitSlack;
  for (int i = 0; i < 3; ++i) {
    if (edges[i + 1] <= edges[i]) continue;
    if (!(std::fabs(phases[i]->c2) <= accLimit)) return false;
    if (!(std::fabs(phases[i]->vel(edges[i])) <= speedLimit && std::fabs(phases[i]->vel(edges[i + 1])) <= speedLimit))
      return false;
  }
  return true;
}

double TrapBlendProfile::getPos(double t) const {
  if (t < 0.0) return p1_.c0;
  if (t < t1_) return p1_.pos(t);
  if (t < t2_) return p2_.pos(t);
  if (t <= t3_) return p3_.pos(t);
  return p3_.pos(t3_) + ve_ * (t - t3_);
}

double TrapBlendProfile::getVel(double t) const {
  if (t < 0.0) return vs_;
  if (t < t1_) return p1_.vel(t);
  if (t < t2_) return p2_.vel(t);
  return p3_.vel(std::min(t, t3_));
}

double TrapBlendProfile::getAcc(double t) const {
  if (t < t1_) return p1_.c2;
  if (t < t2_) return p2_.c2;
  return p3_.c2;
}

int TrapBlendProfile::getPhase(double t) const {
  if (t < t1_) return 0;
  if (t < t2_) return 1;
  return 2;
}

double TrapBlendProfile::getTimeFromPos(double s) const {
  if (s < p1_.c0) return 0.0;
  const double r1 = smallestNonNegativeRoot(0.5 * p1_.c2, p1_.c1, p1_.c0 - s);
  if (0.0 <= r1 && r1 < t1_) return r1;
  const double r2 = p2_.c2 == 0.0 ? (s - p2_.c0) / p2_.c1 : smallestNonNegativeRoot(0.5 * p2_.c2, p2_.c1, p2_.c0 - s);
  if (0.0 <= r2 && r2 < t2_) return r2;
  const double r3 = smallestNonNegativeRoot(0.5 * p3_.c2, p3_.c1, p3_.c0 - s);
  if (0.0 <= r3 && r3 < t3_) return r3;
  const double endSpeed = p3_.c2 * t3_ + p3_.c1;
  if (endSpeed != 0.0) return t3_ + (s - p3_.pos(t3_)) / endSpeed;
  return t3_;
}

}  // namespace trajectory
