#pragma once
// trajectory::RectProfile: motion at constant speed over a distance, either
// at a given speed (duration = distance / speed) or over a given duration
// (speed = distance / duration). Sampling is not clamped to [0, duration].
//
// Errors (runtime_exception::velocityProfileErrorException): (2, 1) for a
// distance above 1e-9 without a duration and a speed of magnitude below
// 2^-52; (2, 2) for a distance above 1e-9 with a duration below 2^-52.
// A distance of 0 or less gives speed 0 and the given duration (0 without
// one).

#include "vkcontrol/trajectory/VelocityProfile.h"

namespace trajectory {

class RectProfile : public VelocityProfile {
 public:
  RectProfile(double distance, double speed, double duration, bool useDuration);

  double getPos(double t) const override { return start_ + speed_ * t; }
  double getVel(double) const override { return speed_; }
  double getAcc(double) const override { return 0.0; }
  int getPhase(double) const override { return 0; }
  double getDuration() const override { return duration_; }
  int getProfileOrder() const override { return 1; }

 private:
  double start_ = 0.0;
  double speed_ = 0.0;
  double duration_ = 0.0;
};

}  // namespace trajectory

VK_CONTAINER_TYPE_NAME(trajectory::RectProfile);
