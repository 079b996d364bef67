#pragma once
// trajectory::TrapBlendProfile: a one-dimensional profile from a start speed
// to an end speed over a distance with a speed limit, the timing of each
// straight part of the circular Cartesian blend. The speed change comes
// first (or last); the remaining distance is covered by a bump above the
// larger end speed, a triangle or, when it would pass the limit, a trapezoid.
//
// The profile always ends at its distance: a profile that ends short of it
// makes the tool jump where the next part begins. So a remaining distance of
// any size gets its bump, and when the speed change alone needs more than the
// distance the profile is one ramp over exactly the distance, steeper than
// the acceleration. meetsLimits() tells whether the profile reaches its
// distance and end speed with at most the given acceleration and speed (a
// relative rounding slack of 1e-9); the blend refuses parts that do not.
//
// Phases are polynomials c0 + c1*t + c2*t^2/2 in absolute time. After the
// end the position continues at the end speed while getAcc keeps returning
// the last phase's acceleration.

#include "vkcontrol/trajectory/TrapProfile.h"
#include "vkcontrol/trajectory/VelocityProfile.h"

namespace trajectory {

class TrapBlendProfile : public VelocityProfile {
 public:
  using Phase = TrapProfile::Phase;

  TrapBlendProfile() = default;
  // A remaining distance or an acceleration that is not a number (where the
  // distance is not used up by the speed change) is logged at error level and
  // thrown as runtime_exception::runtimeErrorUnknownProblemException
  // ("TrapBlendProfile::init() insufficient acceleration").
  TrapBlendProfile(double distance, double acceleration, double startSpeed, double endSpeed, double maxSpeed) {
    init(distance, acceleration, startSpeed, endSpeed, maxSpeed);
  }
  TrapBlendProfile& init(double distance, double acceleration, double startSpeed, double endSpeed, double maxSpeed);

  double getPos(double t) const override;
  double getVel(double t) const override;
  double getAcc(double t) const override;
  int getPhase(double t) const override;
  double getDuration() const override { return t3_; }
  double getTimeFromPos(double s) const override;
  int getProfileOrder() const override { return 1; }

  const Phase& phase1() const { return p1_; }
  const Phase& phase2() const { return p2_; }
  const Phase& phase3() const { return p3_; }
  double getT1() const { return t1_; }
  double getT2() const { return t2_; }
  bool meetsLimits() const { return meetsLimits_; }

 private:
  bool checkLimits(double distance, double acceleration, double maxSpeed) const;

  Phase p1_, p2_, p3_;
  double t1_ = 0.0, t2_ = 0.0, t3_ = 0.0;
  double vs_ = 0.0, ve_ = 0.0;
  bool meetsLimits_ = true;
};

}  // namespace trajectory

VK_CONTAINER_TYPE_NAME(trajectory::TrapBlendProfile);
