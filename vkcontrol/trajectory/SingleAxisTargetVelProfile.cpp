#include "vkcontrol/trajectory/SingleAxisTargetVelProfile.h"

#include <cmath>
#include <stdexcept>

namespace trajectory {

namespace {
// The double machine epsilon, 2^-52.
constexpr double kEpsilon = 2.220446049250313e-16;
}  // namespace

void SingleAxisTargetVelProfile::reset(double acceleration, double startSpeed, double targetSpeed,
                                       double startPosition) {
  startPosition_ = startPosition;
  startSpeed_ = startSpeed;
  targetSpeed_ = targetSpeed;
  if (std::fabs(acceleration) > kEpsilon) {
    const double duration = std::fabs(targetSpeed - startSpeed) / std::fabs(acceleration);
    if (duration != 0.0) {
      rampDuration_ = duration;
      acceleration_ = (targetSpeed - startSpeed) / duration;
      rampEndPosition_ = startPosition + startSpeed * duration + 0.5 * acceleration_ * duration * duration;
      return;
    }
  }
  rampDuration_ = 0.0;
  acceleration_ = 0.0;
  targetSpeed_ = startSpeed;
  rampEndPosition_ = startPosition;
}

double SingleAxisTargetVelProfile::getPos(double t) const {
  if (t < 0.0) throw std::out_of_range("SingleAxisTargetVelProfile::getPos - t < 0");
  if (t < rampDuration_) return startPosition_ + startSpeed_ * t + 0.5 * acceleration_ * t * t;
  return rampEndPosition_ + targetSpeed_ * (t - rampDuration_);
}

double SingleAxisTargetVelProfile::getVel(double t) const {
  if (t < 0.0) throw std::out_of_range("SingleAxisTargetVelProfile::getVel - t < 0");
  if (t < rampDuration_) return startSpeed_ + acceleration_ * t;
  return targetSpeed_;
}

double SingleAxisTargetVelProfile::getAcc(double t) const {
  if (t < 0.0) throw std::out_of_range("SingleAxisTargetVelProfile::getAcc - t < 0");
  if (t < rampDuration_) return acceleration_;
  return 0.0;
}

}  // namespace trajectory
