#pragma once
// trajectory::TargetVelProfile: ramps from a start speed to a target speed
// with a constant acceleration and then holds the target speed; the
// profile's duration is where it has covered its distance. The time axis is
// shifted by a time offset t0: the ramp starts at t0.
//
// A profile with a zero acceleration or distance cannot ramp: init warns and
// leaves the zero profile (speed kept, no ramp, duration 0 - t0).

#include "vkcontrol/trajectory/VelocityProfile.h"

namespace trajectory {

class TargetVelProfile : public VelocityProfile {
 public:
  TargetVelProfile() = default;

  // Distance D, acceleration A (its sign is taken from the speed change),
  // start speed vs, target speed vt, time offset t0. Throws std::out_of_range
  // when the distance cannot be reached forwards in time.
  TargetVelProfile& init(double distance, double acceleration, double startSpeed, double targetSpeed,
                         double timeOffset);

  // Before t0 the start speed extrapolated; after the ramp the target speed,
  // also past the duration; a distance that ends inside the ramp goes on at
  // the speed reached there (never a jump to the target speed).
  double getPos(double t) const override;
  double getVel(double t) const override;
  double getAcc(double t) const override;
  // 0 during the ramp, 1 after.
  int getPhase(double t) const override;
  // tf - t0, with tf counted from t0: for t0 = 0 the time the distance is
  // covered (getTimeFromPos(D) gives that time for any t0).
  double getDuration() const override { return tf_ - t0_; }
  double getTimeFromPos(double s) const override;
  int getProfileOrder() const override { return 1; }

  double getRampEndTime() const { return tr_ + t0_; }
  double getStartSpeed() const { return vs_; }
  double getTargetSpeed() const { return vt_; }
  double getAcceleration() const { return a_; }

 private:
  void setZero();

  double ps_ = 0.0;
  double vs_ = 0.0;
  double a_ = 0.0;
  double pr_ = 0.0;
  double vt_ = 0.0;
  // The speed after the ramp: vt_, or the one reached where the distance
  // ends inside the ramp.
  double vAfter_ = 0.0;
  double t0_ = 0.0;
  double tr_ = 0.0;
  double tf_ = 0.0;
};

}  // namespace trajectory

VK_CONTAINER_TYPE_NAME(trajectory::TargetVelProfile);
