/*
 * Plans and samples a one-axis move that may start at speed. The constructor picks the travel
 * direction, then fills four phase durations, the signed cruise velocity and the cumulative time
 * marks. setDuration reshapes those durations for a later arrival and rebuilds the marks through
 * updateTimeMarks. The samplers choose a phase by the marks but divide by the durations, so the
 * two sets must always agree.
 */
#include "vkcontrol/trajectory/TrapProfileWithInitialVelocity.h"

#include <cmath>
#include <stdexcept>

namespace trajectory {

TrapProfileWithInitialVelocity::TrapProfileWithInitialVelocity(double p0, double p1, double vi, double V, double A) {
  if (!(V > 0.0)) throw std::out_of_range("TrapProfileWithInitialVelocity: V must be > 0.");
  if (!(A > 0.0)) throw std::out_of_range("TrapProfileWithInitialVelocity: A must be > 0.");
  startPosition_ = p0;
  startVelocity_ = vi;
  maxVelocity_ = V;
  maxAcceleration_ = A;
  const double D = p1 - p0;
  distance_ = D;
  if (std::fabs(D) < 1e-12 && std::fabs(vi) < 1e-12) return;

  const double tStop = std::fabs(vi) / A;
  stopDuration_ = tStop;
  if (std::fabs(D - vi * tStop / 2.0) < 1e-12) {
    // Braking vi to zero lands on p1.
    stopDuration_ = 0.0;
    brakeDuration_ = tStop;
    cruiseVelocity_ = vi;
    endTime_ = tStop;
    return;
  }
  // The direction comes from where braking at once would stop, not from the sign of D: a start too
  // fast to stop before p1 overshoots and has to come back, so h is opposite to vi.
  const double h = D > vi * tStop / 2.0 ? 1.0 : -1.0;
  const double r = h * V;
  const double l = h * vi;
  cruiseVelocity_ = r;
  const double tb = V / A;
  brakeDuration_ = tb;
  double o, tr, u;
  if (l >= 0.0) {
    stopDuration_ = 0.0;
    o = 0.0;
    tr = std::fabs(V - std::fabs(vi)) / A;
    u = (vi + r) * tr / 2.0;
  } else {
    o = tStop;
    tr = V / A;
    u = (tStop * vi + tr * r) / 2.0;
  }
  rampDuration_ = tr;
  // The distance left after the ramps, divided by the signed cruise velocity, gives the cruise
  // time. With D = 10, vi = -1, V = 2 and A = 1: o = 1, tr = 2, u = 1.5 and the final brake covers
  // 2, so c = 6.5 / 2 = 3.25 and the end time is 8.25.
  const double c = (D - u - r * tb / 2.0) / r;
  if (c >= 0.0) {
    cruiseDuration_ = c;
    stopEnd_ = o;
    rampEnd_ = o + tr;
    cruiseEnd_ = rampEnd_ + c;
    endTime_ = cruiseEnd_ + tb;
    return;
  }
  // No cruise: the peak speed that covers D from vi.
  cruiseDuration_ = 0.0;
  // One formula serves both signs of vi, because an opposing start adds its stopping distance to
  // the way back. The choice of h keeps the root real and, for l >= 0, w above |vi|, so the ramp
  // is not negative. With A = 2, D = 1.75, vi = 1 and V = 3, w = 2: ramp 0.5, brake 1.
  const double w = std::sqrt(h * A * D + vi * vi / 2.0);
  rampDuration_ = l >= 0.0 ? (w - std::fabs(vi)) / A : w / A;
  brakeDuration_ = w / A;
  cruiseVelocity_ = h * w;
  stopEnd_ = o;
  rampEnd_ = o + rampDuration_;
  cruiseEnd_ = rampEnd_;
  endTime_ = cruiseEnd_ + brakeDuration_;
}

void TrapProfileWithInitialVelocity::updateTimeMarks() {
  stopEnd_ = stopDuration_;
  rampEnd_ = stopEnd_ + rampDuration_;
  cruiseEnd_ = rampEnd_ + cruiseDuration_;
  endTime_ = cruiseEnd_ + brakeDuration_;
}

void TrapProfileWithInitialVelocity::setDuration(double newT) {
  if (newT < 0.0) throw std::invalid_argument("TrapProfileWithInitialVelocity: new duration is negative.");
  if (endTime_ == 0.0)
    throw std::invalid_argument("TrapProfileWithInitialVelocity: 0-duration trajectories cannot be resized");
  if (newT < endTime_)
    throw std::out_of_range(
        "TrapProfileWithInitialVelocity: the duration cannot be changed to something smaller than it is.");
  const double A = maxAcceleration_;
  const double vi = startVelocity_;
  const double D = distance_;
  const double extra = newT - endTime_;
  const double r = cruiseVelocity_;

  // Brake from vi to the constant velocity e that covers the rest of the
  // distance in the remaining time, cruise at e, brake to zero. A rest below
  // the constructor's 1e-12 (a profile planned as pure braking) gives e = 0:
  // divided by the tiny time left it could give any speed, of either sign.
  const double tS = std::fabs(vi) / A;
  const double rest = D - vi * tS / 2.0;
  // Slowing from vi to e and later from e to 0 takes tS and covers vi * tS / 2 whatever e is, so
  // the cruise alone covers rest in newT - tS. With vi = 2, A = 1, D = 10 and newT = 10, e = 8 / 8
  // = 1.
  const double e = std::fabs(rest) < 1e-12 ? 0.0 : rest / (newT - tS);
  auto brakeToCruise = [&]() {
    rampDuration_ = (std::fabs(vi) - std::fabs(e)) / A;
    brakeDuration_ = std::fabs(e) / A;
    cruiseDuration_ = newT - rampDuration_ - brakeDuration_;
    cruiseVelocity_ = e;
  };
  if (r * vi >= 0.0 && std::fabs(vi) >= std::fabs(e)) {
    brakeToCruise();
  } else {
    // Lower the peak symmetrically with the same acceleration.
    const double tb = brakeDuration_;
    const double tc = cruiseDuration_ + extra;
    // Cutting s from each ramp and adding 2s to the cruise keeps the new total time; the distance
    // is kept when s^2 + tc * s = tb * extra, and this is the positive root. With tb = 1, a cruise
    // of 1 and extra = 1.5: tc = 2.5, s = 0.5, so the cruise lasts 3.5 at half the old peak.
    const double s = (std::sqrt(4.0 * tb * extra + tc * tc) - tc) / 2.0;
    double brake = tb - s, cruise = tc + 2.0 * s, ramp = rampDuration_ - s;
    // At the boundary with the brake-to-cruise shape (the new peak meets
    // |vi|) rounding can leave a phase slightly negative: a residue is
    // clamped, a real shortfall takes the other shape.
    const double lowest = std::fmin(brake, std::fmin(cruise, ramp));
    if (lowest < -1e-12 && r * vi >= 0.0) {
      brakeToCruise();
    } else {
      if (brake < 0.0) brake = 0.0;
      if (cruise < 0.0) cruise = 0.0;
      if (ramp < 0.0) ramp = 0.0;
      brakeDuration_ = brake;
      cruiseDuration_ = cruise;
      rampDuration_ = ramp;
      cruiseVelocity_ = r * brake / tb;
    }
  }
  if (rampDuration_ < 0.0 && rampDuration_ > -1e-12) rampDuration_ = 0.0;
  if (cruiseDuration_ < 0.0 && cruiseDuration_ > -1e-12) cruiseDuration_ = 0.0;
  updateTimeMarks();
}

double TrapProfileWithInitialVelocity::getVel(double t) const {
  const double vi = startVelocity_;
  const double t0 = stopDuration_;
  const double vs = t0 != 0.0 ? 0.0 : vi;
  const double e = cruiseVelocity_;
  if (t < 0.0) return vi;
  if (t < stopEnd_) return vi - (t / t0) * vi;
  // A phase of zero length has equal marks on both sides, so its branch is skipped and its
  // duration is not used as a divisor.
  if (t < rampEnd_) return vs + (t - t0) * (e - vs) / rampDuration_;
  if (t < cruiseEnd_) return e;
  if (t < endTime_) return e - (t - t0 - rampDuration_ - cruiseDuration_) * e / brakeDuration_;
  return 0.0;
}

double TrapProfileWithInitialVelocity::getAcc(double t) const {
  const double vi = startVelocity_;
  const double t0 = stopDuration_;
  const double vs = t0 != 0.0 ? 0.0 : vi;
  const double e = cruiseVelocity_;
  if (t < 0.0) return 0.0;
  if (t < stopEnd_) return -vi / t0;
  if (t < rampEnd_) return (e - vs) / rampDuration_;
  if (t >= cruiseEnd_ && t < endTime_) return -e / brakeDuration_;
  return 0.0;
}

double TrapProfileWithInitialVelocity::getPos(double t) const {
  const double p0 = startPosition_;
  const double vi = startVelocity_;
  const double t0 = stopDuration_;
  const double vs = t0 != 0.0 ? 0.0 : vi;
  const double e = cruiseVelocity_;
  const double d = t - t0;
  // b is the signed displacement of the stop and ramp phases together; k below is the time since
  // the cruise ended. Each phase adds its mean velocity times its time.
  const double b = ((vs + e) * rampDuration_ + vi * t0) / 2.0;
  const double g = cruiseDuration_;
  const double k = d - rampDuration_ - g;
  if (t < 0.0) return p0 + vi * t;
  if (t < stopEnd_) return p0 + t * (vi + (vi - (t / t0) * vi)) / 2.0;
  if (t < rampEnd_) return p0 + vi * t0 / 2.0 + d * (2.0 * vs + (d / rampDuration_) * (e - vs)) / 2.0;
  if (t < cruiseEnd_) return p0 + b + (d - rampDuration_) * e;
  if (t < endTime_) return p0 + b + g * e + k * (2.0 * e - (e / brakeDuration_) * k) / 2.0;
  return p0 + b + g * e + e * brakeDuration_ / 2.0;
}

}  // namespace trajectory
