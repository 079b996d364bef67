#pragma once
// trajectory::CruiseVelProfile: joins a start state (position ps, speed vs)
// to an end state (pe, ve) in a fixed time T with two ramps of equal
// acceleration magnitude around a cruise at speed vc. Outside [0, T] the
// start and end speeds are extrapolated. It has no getTimeFromPos.

#include "vkcontrol/trajectory/VelocityProfile.h"

namespace trajectory {

class CruiseVelProfile : public VelocityProfile {
 public:
  CruiseVelProfile() = default;

  // Throws runtime_exception::velocityProfileErrorException (6, 0) for
  // T < 0, (6, 1) for a start speed pointing away from pe, (6, 2) for an
  // end speed pointing away.
  CruiseVelProfile& init(double ps, double vs, double pe, double ve, double T);

  double getPos(double t) const override;
  double getVel(double t) const override;
  double getAcc(double t) const override;
  int getPhase(double t) const override;
  double getDuration() const override { return T_; }
  int getProfileOrder() const override { return 1; }

  double getCruiseVel() const { return vc_; }
  double getRampAcceleration() const { return a_; }
  double getFirstRampEnd() const { return t1_; }
  double getLastRampStart() const { return t2_; }

 private:
  double ps_ = 0.0;
  double vs_ = 0.0;
  double pe_ = 0.0;
  double ve_ = 0.0;
  double T_ = 0.0;
  double a_ = 0.0;
  double t1_ = 0.0;
  double p1_ = 0.0;
  double vc_ = 0.0;
  double t2_ = 0.0;
  double p2_ = 0.0;
};

}  // namespace trajectory

VK_CONTAINER_TYPE_NAME(trajectory::CruiseVelProfile);
