#pragma once
// The interface of velocity profiles: a one-dimensional motion s(t) that
// starts at 0 at time 0 and reaches its distance at its duration, with its
// speed and acceleration. Joint trajectories scale a joint-space direction by
// it, Cartesian trajectories feed it as the path parameter into a path.
// Times are seconds; positions and speeds are in the unit of the distance.
// The order of the virtual operations is the declaration order.

#include "vkcontrol/trajectory/VariantContainer.h"

namespace trajectory {

class VelocityProfile {
 public:
  virtual ~VelocityProfile() = default;
  virtual double getPos(double t) const = 0;
  virtual double getVel(double t) const = 0;
  virtual double getAcc(double t) const = 0;
  virtual int getPhase(double t) const = 0;
  virtual double getDuration() const = 0;
  // The time at which the profile reaches position s. Profiles that cannot
  // answer throw runtime_exception::unknownRuntimeErrorException
  // ("The velocity profile does not have getTimeFromPos() implemented.").
  virtual double getTimeFromPos(double s) const;
  // The highest derivative kept continuous: 1 acceleration-limited, 2
  // jerk-limited, 3 snap-limited.
  virtual int getProfileOrder() const = 0;
};

// A profile that accelerates, cruises and decelerates.
class ThreePhaseVelocityProfile : public VelocityProfile {
 public:
  virtual double getCruiseVel() const = 0;
  virtual double getAccelerationEndTime() const = 0;
  virtual double getDecelerationStartTime() const = 0;

  // Shorter names some callers use.
  double getAccelerationEnd() const { return getAccelerationEndTime(); }
  double getDecelerationStart() const { return getDecelerationStartTime(); }
};

}  // namespace trajectory

VK_CONTAINER_TYPE_NAME(trajectory::VelocityProfile);
VK_CONTAINER_TYPE_NAME(trajectory::ThreePhaseVelocityProfile);
