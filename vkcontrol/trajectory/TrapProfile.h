#pragma once
// trajectory::TrapProfile: the trapezoid velocity profile. It accelerates
// with a to the maximum speed v, cruises, and decelerates with d to rest at
// the distance D; a distance too short to reach v gives a triangle with a
// lowered peak speed. With fitToDuration the profile is stretched in time to
// last exactly T.
//
// Each of the three phases is a polynomial in absolute profile time t:
// position c0 + c1*t + c2*t^2/2, speed c1 + c2*t, acceleration c2. Phase 1
// covers t < t1, phase 2 t < t2, phase 3 t < t3 (the duration).
//
// A distance of 0 gives a profile at rest at 0, of duration 0, or of
// duration T when fitted to a positive T. A fit to T <= 0 is ignored.

#include "vkcontrol/trajectory/VelocityProfile.h"

namespace trajectory {

class TrapProfile : public ThreePhaseVelocityProfile {
 public:
  // The coefficients of one phase.
  struct Phase {
    double c0 = 0.0;
    double c1 = 0.0;
    double c2 = 0.0;
    double pos(double t) const { return c0 + c1 * t + 0.5 * c2 * t * t; }
    double vel(double t) const { return c1 + c2 * t; }
  };

  TrapProfile(double distance, double maxSpeed, double acceleration, double deceleration, double duration,
              bool fitToDuration);

  // Before 0 the start position; after the duration the distance.
  double getPos(double t) const override;
  // 0 before 0; after the duration the end speed of phase 3.
  double getVel(double t) const override;
  // 0 before 0 and after the duration.
  double getAcc(double t) const override;
  int getPhase(double t) const override;
  double getDuration() const override { return t3_; }
  int getProfileOrder() const override { return 1; }

  // The phase-2 speed: a triangle reports its lowered peak speed.
  double getCruiseVel() const override { return phase2_.c1; }
  double getAccelerationEndTime() const override { return t1_; }
  double getDecelerationStartTime() const override { return t2_; }

  const Phase& phase1() const { return phase1_; }
  const Phase& phase2() const { return phase2_; }
  const Phase& phase3() const { return phase3_; }
  double getDistance() const { return distance_; }

 protected:
  TrapProfile() = default;
  // Stretches the profile in time so that it lasts exactly duration (> 0):
  // with k = t3 / duration every c1 is multiplied by k, every c2 by k^2, t1
  // and t2 are divided by k. A profile of duration 0 stays at rest.
  void fitTo(double duration);

  Phase phase1_;
  Phase phase2_;
  Phase phase3_;
  double distance_ = 0.0;
  double t1_ = 0.0;
  double t2_ = 0.0;
  double t3_ = 0.0;
};

}  // namespace trajectory

VK_CONTAINER_TYPE_NAME(trajectory::TrapProfile);
