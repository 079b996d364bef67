#include "vkcontrol/builtin/StartWithinLimits.h"

#include <cmath>

#include "vkcontrol/trajectory/TargetStopProfile.h"
#include "vkcontrol/trajectory/TargetVelProfile.h"

namespace builtin {

double stretchedPathSpeed(bool stopAtEnd, double L, double a, double s0, double v, double k, double t) {
  // No profile to stretch: the path keeps the speed it has.
  if (!(a > 0.0) || !(v > 0.0) || !(k > 0.0) || !(L > 0.0)) return s0;
  const auto speed = [&](const trajectory::VelocityProfile& asked, const trajectory::VelocityProfile& slowed) {
    return slowed.getVel(slowed.getTimeFromPos(asked.getPos(t)));
  };
  if (stopAtEnd) {
    trajectory::TargetStopProfile asked;
    trajectory::TargetStopProfile slowed;
    asked.init(L, a, s0, v);
    slowed.init(L, a / (k * k), s0, v / k);
    return speed(asked, slowed);
  }
  trajectory::TargetVelProfile asked;
  trajectory::TargetVelProfile slowed;
  asked.init(L, a, s0, v, 0.0);
  slowed.init(L, a / (k * k), s0, v / k, 0.0);
  return speed(asked, slowed);
}

StretchedPathSpeed::StretchedPathSpeed(bool stopAtEnd, double L, double a, double s0, double v)
    : stopAtEnd_(stopAtEnd), L_(L), a_(a), s0_(s0), v_(v) {}

double StretchedPathSpeed::operator()(double k, double t) const {
  // As stretchedPathSpeed, with the asked profile (planned at the first
  // question, where stretchedPathSpeed plans it) and its point kept.
  if (!(a_ > 0.0) || !(v_ > 0.0) || !(k > 0.0) || !(L_ > 0.0)) return s0_;
  if (!planned_) {
    if (stopAtEnd_) {
      stopAsked_.init(L_, a_, s0_, v_);
    } else {
      velAsked_.init(L_, a_, s0_, v_, 0.0);
    }
    planned_ = true;
  }
  if (!(t == lastTime_)) {
    lastPosition_ = stopAtEnd_ ? stopAsked_.getPos(t) : velAsked_.getPos(t);
    lastTime_ = t;
  }
  if (stopAtEnd_) {
    trajectory::TargetStopProfile slowed;
    slowed.init(L_, a_ / (k * k), s0_, v_ / k);
    return slowed.getVel(slowed.getTimeFromPos(lastPosition_));
  }
  trajectory::TargetVelProfile slowed;
  slowed.init(L_, a_ / (k * k), s0_, v_ / k, 0.0);
  return slowed.getVel(slowed.getTimeFromPos(lastPosition_));
}

double turnFromRestStretch(const math::Vector6d& aMax, double angle, double T, double factor, double fraction) {
  if (!(T > 0.0)) return 1.0;
  double smallest = aMax[0];
  for (unsigned j = 1; j < 6; ++j) smallest = std::fmin(smallest, aMax[j]);
  const double most = fraction * smallest;
  const double asked = factor * angle / (T * T);
  return most > 0.0 && asked > most ? std::sqrt(asked / most) : 1.0;
}

namespace {

// Rounding only: the limits themselves are exact.
constexpr double kSpeedSlack = 1e-9;
constexpr double kPositionSlack = 1e-12;
// A step taken with the new speed may differ from it by this much (rad).
constexpr double kNewSpeedStep = 1e-6;

}  // namespace

bool StartLookAhead::accept(const runtime::Setpoint& next, double dt) {
  const math::Vector6d dq = (next.positions - last_.positions).toVector();
  for (unsigned j = 0; j < 6; ++j) {
    const double speedStep = next.speeds[j] - last_.speeds[j];
    const double drift = dq[j] - last_.speeds[j] * dt;
    const double newSpeedDrift = dq[j] - next.speeds[j] * dt;
    if (!(std::fabs(speedStep) <= aMax_[j] * dt + kSpeedSlack)) return false;
    // From the speed before, or a step with the new speed.
    if (!(std::fabs(drift) <= aMax_[j] * dt * dt / 2.0 + kPositionSlack) &&
        !(std::fabs(newSpeedDrift) <= kNewSpeedStep)) {
      return false;
    }
  }
  last_ = next;
  return true;
}

}  // namespace builtin
