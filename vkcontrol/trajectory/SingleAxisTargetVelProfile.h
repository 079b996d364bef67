#pragma once
// The motion of one external axis that changes its speed from a start speed
// to a target speed at a constant acceleration and then keeps the target
// speed for ever. A plain value of six doubles; evaluated at the time since
// the profile was set.

namespace trajectory {

class SingleAxisTargetVelProfile {
 public:
  // Stands still at position 0.
  SingleAxisTargetVelProfile() = default;

  // Acceleration magnitude (its sign is ignored), start speed, target
  // speed, start position. Without a usable acceleration (|A| at most the
  // machine epsilon) or without a speed change there is no ramp and the
  // axis keeps its start speed.
  void reset(double acceleration, double startSpeed, double targetSpeed, double startPosition);

  // At t seconds since the profile was set; t < 0 raises std::out_of_range.
  double getPos(double t) const;
  double getVel(double t) const;
  double getAcc(double t) const;
  double getRampDuration() const { return rampDuration_; }

  bool operator==(const SingleAxisTargetVelProfile&) const = default;

 private:
  double startPosition_ = 0.0;
  double startSpeed_ = 0.0;
  double acceleration_ = 0.0;
  double rampEndPosition_ = 0.0;
  double targetSpeed_ = 0.0;
  double rampDuration_ = 0.0;
};

static_assert(sizeof(SingleAxisTargetVelProfile) == 48);

}  // namespace trajectory
