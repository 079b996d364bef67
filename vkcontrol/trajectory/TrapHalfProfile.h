#pragma once
// trajectory::TrapHalfProfile: the accelerating or the decelerating half of a
// trapezoid. The accelerating half starts at rest, accelerates with a to the
// speed v (or less when the distance is short) and holds that speed until it
// reaches the distance. The decelerating half is its mirror image in time: it
// starts at that speed and comes to rest at the distance.
//
// Errors (runtime_exception::velocityProfileErrorException): (3, 1) for an
// acceleration of magnitude below 2^-52, (3, 2) for a speed of magnitude
// below 2^-52 when the distance needs a cruise. A distance of 0 gives a
// profile at rest at 0 (of duration T when fitted to a positive T).

#include "vkcontrol/trajectory/TrapProfile.h"

namespace trajectory {

class TrapHalfProfile : public TrapProfile {
 public:
  TrapHalfProfile(double distance, double maxSpeed, double acceleration, bool accelerating, double duration,
                  bool fitToDuration);

  double getPos(double t) const override;
  double getVel(double t) const override;
  double getAcc(double t) const override;
  // Accelerating: 0 before t1, 1 from then. Decelerating: 0 before t2 (its
  // end time), 1 from then.
  int getPhase(double t) const override;
  double getAccelerationEndTime() const override { return accelerating_ ? t1_ : t2_; }
  double getDecelerationStartTime() const override { return accelerating_ ? t2_ : t1_; }

  bool isAccelerating() const { return accelerating_; }

 private:
  bool accelerating_ = true;
  double halfDistance_ = 0.0;
};

}  // namespace trajectory

VK_CONTAINER_TYPE_NAME(trajectory::TrapHalfProfile);
