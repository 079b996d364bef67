/*
 * Solves once, in init, for the cruise speed whose two ramps cover the distance in exactly T, and
 * stores the switching times and positions. The getters then pick a piece of the motion by time
 * and evaluate it from those stored values, so init has to run before they describe a move. The
 * second ramp uses the acceleration of the first with its sign reversed.
 */
#include "vkcontrol/trajectory/CruiseVelProfile.h"

#include <algorithm>
#include <cmath>

#include "exceptions/ScriptExceptions.h"

namespace trajectory {

namespace {
constexpr int kProfileId = 6;
}

CruiseVelProfile& CruiseVelProfile::init(double ps, double vs, double pe, double ve, double T) {
  *this = CruiseVelProfile();
  // Set before the checks, so a throw leaves a profile of duration 0 resting at ps.
  ps_ = pe_ = p1_ = p2_ = ps;
  if (T < 0.0) throw runtime_exception::velocityProfileErrorException(kProfileId, 0);
  const double delta = pe - ps;
  if (delta * vs < 0.0) throw runtime_exception::velocityProfileErrorException(kProfileId, 1);
  if (delta * ve < 0.0) throw runtime_exception::velocityProfileErrorException(kProfileId, 2);
  vs_ = vs;
  pe_ = pe;
  ve_ = ve;
  T_ = T;
  t1_ = t2_ = T;
  const double g = delta / T;
  const double m = 0.5 * (vs * vs + ve * ve);
  // The ramp acceleration for cruise speed u (0 when the ramps are not needed).
  auto rampAcceleration = [&](double u) { return ((vs + ve) * u - u * u - m) / (delta - T * u); };
  double u = 0.0;
  if (!(std::fabs(g) <= 1e-10 && std::fabs(vs) <= 1e-10 && std::fabs(ve) <= 1e-10)) {
    // Asking the two ramps to fill T with no cruise left gives u^2 - 2*g*u + (vs + ve)*g - m = 0,
    // with roots g +/- sqrt(o). From rest to rest over 1 in T = 2, g = 0.5 and u = 1, so a = 1 and
    // t1 = t2 = 1.
    const double o = g * g + m - (vs + ve) * g;
    // Algebraically o is (g - (vs + ve)/2)^2 + ((vs - ve)/2)^2, so it can fall below 0 by rounding
    // alone.
    double r = o > 0.0 ? std::sqrt(o) : 0.0;
    if (g <= 0.0) r = -r;
    u = g + r;
    // The upper root can give a zero acceleration with ramps still needed
    // (equal start and end speeds above the mean speed), which would divide
    // by zero below; the lower root then joins the states.
    const bool upperUsable =
        std::fabs(u) >= std::max(std::fabs(vs), std::fabs(ve)) &&
        !(std::fabs(delta - T * u) > 1e-5 && rampAcceleration(u) == 0.0);
    if (upperUsable) {
      vc_ = u;
    } else {
      u = g - r;
      if (delta * u >= 0.0) {
        vc_ = u;
      } else {
        // The lower root would move backwards, so the profile stops and waits instead. With vs =
        // ve = 1, a distance of 0.5 and T = 2, the roots are 1 and -0.5; u = 0 gives a = -2, t1 =
        // 0.5 and t2 = 1.5, with 0.25 covered on each ramp.
        vc_ = 0.0;
        u = 0.0;
      }
    }
  }
  // Otherwise speed u alone covers the distance; a_ stays 0 and t1_ = t2_ = T, and the division by
  // a near-zero difference is avoided.
  if (std::fabs(delta - T * u) > 1e-5) {
    a_ = rampAcceleration(u);
    t1_ = std::fabs((u - vs) / a_);
    p1_ = 0.5 * a_ * t1_ * t1_ + vs * t1_ + ps;
    t2_ = T - std::fabs((ve - u) / a_);
    p2_ = (t2_ - t1_) * u + p1_;
  }
  return *this;
}

double CruiseVelProfile::getPos(double t) const {
  if (t < 0.0) return ps_ + vs_ * t;
  if (t < t1_) return ps_ + vs_ * t + 0.5 * a_ * t * t;
  if (t < t2_) return p1_ + vc_ * (t - t1_);
  if (t < T_) return p2_ + 0.5 * (2.0 * vc_ - a_ * (t - t2_)) * (t - t2_);
  return pe_ + ve_ * (t - T_);
}

double CruiseVelProfile::getVel(double t) const {
  if (t < 0.0) return vs_;
  if (t < t1_) return vs_ + a_ * t;
  if (t < t2_) return vc_;
  if (t < T_) return vc_ - a_ * (t - t2_);
  return ve_;
}

double CruiseVelProfile::getAcc(double t) const {
  if (t < 0.0) return 0.0;
  if (t < t1_) return a_;
  if (t >= t2_ && t < T_) return -a_;
  return 0.0;
}

int CruiseVelProfile::getPhase(double t) const {
  if (t < t1_) return 0;
  if (t < t2_) return 1;
  return 2;
}

}  // namespace trajectory
