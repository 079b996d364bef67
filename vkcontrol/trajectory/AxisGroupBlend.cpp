/*
 * Carries a group of axes from a move under way into the next one, giving each axis a speed
 * profile that begins at its current position and speed and ends on the line from the previous
 * target to the new one. The new path, read through the wrapper, supplies the speed at the blend's
 * end and the time at which a reversing axis passes the previous target. A successful init has to
 * come before advance, because the stored positions and profiles set how many axes are evaluated.
 * The blend keeps no clock, so callers pass the time counted from its start.
 */
#include "vkcontrol/trajectory/AxisGroupBlend.h"

#include <ostream>
#include <stdexcept>

#include "exceptions/ScriptExceptions.h"
#include "vkcontrol/actin/exceptions/ActinExceptions.h"
#include "vkcontrol/trajectory/AxisGroupTrajectoryHelpers.h"
#include "vkcontrol/trajectory/MotionRecords.h"

namespace trajectory {

std::ostream& operator<<(std::ostream& os, const BlendCruiseDistance& d) {
  return os << "{Blend: " << d.blend << " Cruise: " << d.cruise << "}";
}

// ---- the new move's path ------------------------------------------------------

AxisGroupTrajectoryWrapper::AxisGroupTrajectoryWrapper(const AxisGroupPathVariant& path) {
  // Exactly one pointer is set, and it points into the variant, so the path must outlive the
  // wrapper.
  switch (path.index()) {
    case AxisGroupPathVariant::CARTESIAN:
      cartesian_ = &path.cartesian();
      break;
    case AxisGroupPathVariant::JOINT:
      joint_ = &path.joint();
      break;
    case AxisGroupPathVariant::PROFILE:
      profile_ = &path.profile();
      break;
    default:
      throw std::runtime_error("AxisGroupTrajectoryWrapper::AxisGroupTrajectoryWrapper non-exhaustive visitor!");
  }
}

double AxisGroupTrajectoryWrapper::getPathVel(double t) const {
  if (profile_ != nullptr) return profile_->motionProfile()->getVel(t);
  if (joint_ != nullptr) return joint_->getPathVelocity(t);
  if (cartesian_ != nullptr) return cartesian_->getPathVelocity(t);
  throw std::runtime_error("AxisGroupTrajectoryWrapper::getPathVel non-exhaustive visitor!");
}

// Only the profile alternative uses the distance; the joint and cartesian paths report an anchor
// time of their own.
double AxisGroupTrajectoryWrapper::getTimeToAnchor(double distance) const {
  if (profile_ != nullptr) return profile_->motionProfile()->getTimeFromPos(distance);
  if (joint_ != nullptr) return joint_->getTimeToAnchor();
  if (cartesian_ != nullptr) return cartesian_->getTimeToAnchor();
  throw std::runtime_error("AxisGroupTrajectoryWrapper::getTimeToAnchor non-exhaustive visitor!");
}

// ---- the blend ------------------------------------------------------------------

void AxisGroupBlend::start(const AxisValues& from, const AxisValues& speeds, const AxisValues& previousTarget,
                           const AxisValues& target, const BlendCruiseDistance& distance, double duration,
                           const AxisGroupPathVariant& path) {
  const double B = distance.blend;
  // With B = 2 and C = 3 this gives f = 1 / 4: the blend ends a quarter of the way from the
  // previous target to the new one.
  const double C = distance.cruise;
  // 0.5·B / (0.5·B + C); B = C = 0 gives NaN, which init refuses.
  const double f = 0.5 * B / (B + C - 0.5 * B);
  init(from, speeds, previousTarget, target, distance, duration, path, f);
}

bool AxisGroupBlend::init(const AxisValues& from, const AxisValues& speeds, const AxisValues& previousTarget,
                          const AxisValues& target, const BlendCruiseDistance& distance, double duration,
                          const AxisGroupPathVariant& path, double f) {
  const std::size_t n = previousTarget.size();
  if (from.size() != speeds.size() || from.size() != n || target.size() != n)
    throw actin::exception::internal::AxisGroupMoveControlMisMatchedSetpointSizeException();
  // Written as "not below 1" so that a NaN fraction is refused too.
  if (!(f < 1.0))
    throw runtime_exception::unknownRuntimeErrorException("percentCompleteAfterBlend expected to be less than 1.0");
  // Copies first: the arguments may be this blend's own vectors.
  const AxisValues start = from;
  const AxisValues s = previousTarget;
  const AxisValues p = target;
  const double C = distance.cruise;
  if (C == 0.0) {
    // No path after the blend to arrive on (only a given fraction gets here):
    // L = C / (1 − f) would be 0 and the end speeds infinite.
    from_ = start;
    previousTarget_ = s;
    target_ = p;
    positions_ = start;
    duration_ = 0.0;
    return false;
  }
  // The path is queried before the members change, so an exception up to the anchor time leaves
  // the previous blend as it was.
  const AxisGroupTrajectoryWrapper wrapper(path);
  const double v = wrapper.getPathVel(duration);
  const double anchorTime = wrapper.getTimeToAnchor(0.5 * distance.blend);
  from_ = start;
  previousTarget_ = s;
  target_ = p;
  duration_ = duration;
  positions_.resize(n);
  AxisValues end;
  AxisValues endSpeeds;
  end.resize(n);
  endSpeeds.resize(n);
  // L is the whole length from the previous target to the new one, since C is the share 1 − f of
  // it. For B = 2, C = 3 and f = 1 / 4, L = 4, which is 0.5·B + C.
  const double L = C / (1.0 - f);
  for (std::size_t i = 0; i < n; ++i) {
    end[i] = s[i] + f * (p[i] - s[i]);
    // Each axis gets its share of the path speed. An axis with 8 to go, at v = 2 and L = 4, ends
    // the blend at speed 4.
    endSpeeds[i] = (p[i] - s[i]) * v / L;
  }
  buildProfiles(speeds, endSpeeds, end, anchorTime);
  return true;
}

void AxisGroupBlend::buildProfiles(const AxisValues& speeds, const AxisValues& endSpeeds, const AxisValues& end,
                                   double anchorTime) {
  const std::size_t n = target_.size();
  profiles_.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    ProfilePair& pair = profiles_[i];
    // A zero product, with the axis at rest at either end, also takes the single profile.
    if (speeds[i] * endSpeeds[i] >= 0.0) {
      pair.first.init(from_[i], speeds[i], end[i], endSpeeds[i], duration_);
      // The pairs are reused between blends, so a second profile left from an earlier one must be
      // cleared or evaluate would switch to it.
      pair.second = CruiseVelProfile();
    } else {
      // The axis moves away from where it must go: to rest at the previous
      // target at the anchor time, then on to the blend's end.
      pair.first.init(from_[i], speeds[i], previousTarget_[i], 0.0, anchorTime);
      // The two parts together last exactly duration_, so a reversing axis finishes with the
      // others.
      pair.second.init(previousTarget_[i], 0.0, end[i], endSpeeds[i], duration_ - anchorTime);
    }
  }
}

template <class F>
AxisValues AxisGroupBlend::evaluate(double t, F f) const {
  AxisValues out;
  out.resize(positions_.size());
  const std::size_t n = positions_.size() < profiles_.size() ? positions_.size() : profiles_.size();
  for (std::size_t i = 0; i < n; ++i) {
    const ProfilePair& pair = profiles_[i];
    const double d1 = pair.first.getDuration();
    // The second profile runs on its own clock from 0: with d1 = 0.4, t = 0.5 reads it at 0.1. An
    // axis without a second part stays on its first profile past d1.
    out[i] = (t >= d1 && pair.second.getDuration() > 0.0) ? f(pair.second, t - d1) : f(pair.first, t);
  }
  return out;
}

// The returned reference is to positions_, which the next call overwrites.
const AxisValues& AxisGroupBlend::advance(double dt, double t0, bool& finished) {
  const double t = t0 + dt;
  positions_ = positionsAt(t);
  finished = t >= duration_;
  return positions_;
}

AxisValues AxisGroupBlend::positionsAt(double t) const {
  return evaluate(t, [](const CruiseVelProfile& p, double u) { return p.getPos(u); });
}

AxisValues AxisGroupBlend::speedsAt(double t) const {
  return evaluate(t, [](const CruiseVelProfile& p, double u) { return p.getVel(u); });
}

AxisValues AxisGroupBlend::accelerationsAt(double t) const {
  return evaluate(t, [](const CruiseVelProfile& p, double u) { return p.getAcc(u); });
}

void AxisGroupBlend::reset() {
  from_.clear();
  previousTarget_.clear();
  target_.clear();
  positions_.clear();
  duration_ = 0.0;
  profiles_.clear();
}

}  // namespace trajectory
