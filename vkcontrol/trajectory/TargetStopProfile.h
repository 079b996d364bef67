#pragma once
// trajectory::TargetStopProfile: from a start speed, ramps to a target speed,
// cruises, and stops exactly at a given distance with the deceleration b. A
// distance too short for that gives a uniform stop from the start speed, or
// an acceleration followed directly by the stop.
//
// Three phases, each a polynomial in absolute profile time t: position
// c0 + c1*t + c2*t^2/2. Before 0 the start speed is extrapolated; after the
// duration the end speed is held.

#include "vkcontrol/trajectory/VelocityProfile.h"

namespace trajectory {

class TargetStopProfile : public VelocityProfile {
 public:
  struct Phase {
    double c0 = 0.0;
    double c1 = 0.0;
    double c2 = 0.0;
    double pos(double t) const { return c0 + c1 * t + 0.5 * c2 * t * t; }
    double vel(double t) const { return c1 + c2 * t; }
  };

  TargetStopProfile() = default;

  // Distance D, deceleration (and acceleration) b > 0, start speed vs,
  // target speed vt.
  TargetStopProfile& init(double distance, double acceleration, double startSpeed, double targetSpeed);
  // Moves the end of phase 2 to T2 by rescaling the time axis of phases 1
  // and 2; phase 3 and the duration stay.
  TargetStopProfile& stretchToCruiseEnd(double T2);

  double getPos(double t) const override;
  double getVel(double t) const override;
  double getAcc(double t) const override;
  int getPhase(double t) const override;
  double getDuration() const override { return t3_; }
  // Throws std::runtime_error for a phase whose coefficients give no time.
  double getTimeFromPos(double s) const override;
  int getProfileOrder() const override { return 1; }

  // The time the final deceleration begins (the end of phase 2).
  double getStopStartTime() const { return t2_; }
  double getRampEndTime() const { return t1_; }
  const Phase& phase1() const { return phase1_; }
  const Phase& phase2() const { return phase2_; }
  const Phase& phase3() const { return phase3_; }

 private:
  double endSpeed() const { return phase3_.c2 * t3_ + phase3_.c1; }

  Phase phase1_;
  Phase phase2_;
  Phase phase3_;
  double t1_ = 0.0;
  double t2_ = 0.0;
  double t3_ = 0.0;
};

}  // namespace trajectory

VK_CONTAINER_TYPE_NAME(trajectory::TargetStopProfile);
