#pragma once
// trajectory::JerkLimitedProfile: a point-to-point profile from rest to rest
// with continuous acceleration: seven phases of piecewise constant jerk
// (+Ja, 0, -Ja, cruise, -Jd, 0, +Jd). Moves too short to reach the speed or
// acceleration limits lower the peak speed and shorten or drop the
// constant-acceleration phases.
//
// The profile is a table: boundary times t[0..7] (t[0] = 0, t[7] = the
// duration) and the state at the start of each phase (position p, speed v,
// acceleration a, jerk j); index 7 holds the end state. Within phase i, with
// tau = t - t[i]: p[i] + v[i]*tau + a[i]*tau^2/2 + j[i]*tau^3/6.

#include <array>

#include "vkcontrol/trajectory/VelocityProfile.h"

namespace trajectory {

class JerkLimitedProfile : public ThreePhaseVelocityProfile {
 public:
  static constexpr int kPhases = 7;
  using Table = std::array<double, kPhases + 1>;

  // The all-zero profile of duration 0.
  JerkLimitedProfile() = default;
  // Distance D >= 0, maximum speed V, acceleration Aa, deceleration Ad and
  // the jerks of the acceleration (Ja) and deceleration (Jd) sides, all > 0.
  JerkLimitedProfile(double distance, double maxSpeed, double acceleration, double deceleration,
                     double accelerationJerk, double decelerationJerk);

  // Before 0 the start state, from the duration on the end state.
  double getPos(double t) const override;
  double getVel(double t) const override;
  double getAcc(double t) const override;
  // 0 before t[1], k for t[k] <= t < t[k+1], 7 from t[7].
  int getPhase(double t) const override;
  double getDuration() const override { return t_[kPhases]; }
  // The inverse of getPos for positions in [0, D]: closed forms in the
  // phases of constant jerk from rest and of constant acceleration, a
  // bisection (20 halvings, 1e-9) in the two phases that end or start the
  // cruise.
  double getTimeFromPos(double s) const override;
  int getProfileOrder() const override { return 2; }

  double getCruiseVel() const override { return v_[3]; }
  double getAccelerationEndTime() const override { return t_[3]; }
  double getDecelerationStartTime() const override { return t_[4]; }

  // Which of the construction cases the move fell into: 'A' both limits and
  // a cruise, 'B' both limits without cruise, 'C' one side below its limit,
  // 'D' neither limit reached; '0' for a zero distance.
  char getCase() const { return case_; }
  const Table& times() const { return t_; }
  const Table& jerks() const { return j_; }
  const Table& accelerations() const { return a_; }
  const Table& speeds() const { return v_; }
  const Table& positions() const { return p_; }

 private:
  int phaseAt(double t) const;

  Table t_{};
  Table j_{};
  Table a_{};
  Table v_{};
  Table p_{};
  char case_ = '0';
};

}  // namespace trajectory

VK_CONTAINER_TYPE_NAME(trajectory::JerkLimitedProfile);
