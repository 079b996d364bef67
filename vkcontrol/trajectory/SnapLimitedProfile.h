#pragma once
// trajectory::SnapLimitedProfile: a point-to-point profile from rest to rest
// with continuous jerk: fifteen phases of piecewise constant snap (the
// fourth derivative). Each side (acceleration, deceleration) has seven
// phases: snap, constant jerk, snap, constant acceleration, snap, constant
// jerk, snap; a cruise at the maximum speed joins them. Moves that leave no
// room for a constant-acceleration or cruise phase are refused.
//
// Table as for the jerk-limited profile: boundary times t[0..15] and the
// state at the start of each phase (p, v, a, j and the snap s); within
// phase i, tau = t - t[i]: p + v*tau + a*tau^2/2 + j*tau^3/6 + s*tau^4/24.

#include <array>

#include "vkcontrol/trajectory/VelocityProfile.h"

namespace trajectory {

class SnapLimitedProfile : public ThreePhaseVelocityProfile {
 public:
  static constexpr int kPhases = 15;
  using Table = std::array<double, kPhases + 1>;

  SnapLimitedProfile() = default;
  // Throws runtime_exception::unknownRuntimeErrorException
  // ("SnapLimitedProfile: Constant acceleration segment missing." or
  // "SnapLimitedProfile: Constant velocity segment missing.").
  SnapLimitedProfile(double distance, double maxSpeed, double acceleration, double deceleration,
                     double accelerationJerk, double decelerationJerk, double accelerationSnap,
                     double decelerationSnap);

  double getPos(double t) const override;
  double getVel(double t) const override;
  double getAcc(double t) const override;
  int getPhase(double t) const override;
  double getDuration() const override { return t_[kPhases]; }
  // Throws runtime_exception::unknownRuntimeErrorException
  // ("SnapLimitedProfile does not support getTimeFromPos()").
  double getTimeFromPos(double s) const override;
  int getProfileOrder() const override { return 3; }

  double getCruiseVel() const override { return v_[7]; }
  double getAccelerationEndTime() const override { return t_[7]; }
  double getDecelerationStartTime() const override { return t_[8]; }

  double getJerk(double t) const;
  const Table& times() const { return t_; }
  const Table& snaps() const { return s_; }
  const Table& jerks() const { return j_; }
  const Table& accelerations() const { return a_; }
  const Table& speeds() const { return v_; }
  const Table& positions() const { return p_; }

 private:
  int phaseAt(double t) const;

  Table t_{};
  Table s_{};
  Table j_{};
  Table a_{};
  Table v_{};
  Table p_{};
};

}  // namespace trajectory

VK_CONTAINER_TYPE_NAME(trajectory::SnapLimitedProfile);
