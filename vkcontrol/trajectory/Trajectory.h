#pragma once
// The interfaces of every trajectory: given a time t in seconds from the
// start of the motion, where the arm is, how fast it moves and how it
// accelerates. Joint trajectories answer in joint values (rad, rad/s,
// rad/s^2), Cartesian trajectories in tool values [x, y, z, rx, ry, rz].
//
// The interfaces have no data; concrete trajectories are plain values held
// by value in container::VariantContainer instances (TrajectoryVariants.h).
// The order of the virtual operations is part of the design: it is the order
// in which they are declared here. Sampling never throws for a time outside
// [0, duration]; each class states what it returns there.

#include <iosfwd>

#include "math/Vector6d.h"
#include "vkcontrol/trajectory/VariantContainer.h"

namespace trajectory {

class VelocityProfile;

class Trajectory {
 public:
  virtual ~Trajectory() = default;
  // Sampling times run from 0 to this value.
  virtual double getDuration() const = 0;
  // 1: piecewise constant acceleration; 2: jerk-limited; 3: snap-limited.
  virtual int getProfileOrder() const = 0;
};

class JointTrajectory : public Trajectory {
 public:
  // Euclidean norm over the six joints of getPos(getDuration()) - getPos(0).
  virtual double getJointDistance() const;
  virtual math::Vector6d getPos(double t) const = 0;
  virtual math::Vector6d getVel(double t) const = 0;
  virtual math::Vector6d getAcc(double t) const = 0;
  // 0 accelerating, 1 cruising, 2 decelerating; -1 for a trajectory whose
  // joints change phase at different times.
  virtual int getPhase(double t) const = 0;
  // A multi-line description. Without one it throws
  // runtime_exception::unknownRuntimeErrorException
  // ("Trajectory does not support printOn()").
  virtual std::ostream& printOn(std::ostream& os) const;
};

// A joint trajectory that accelerates, cruises and decelerates.
class ThreePhaseJointTrajectory : public JointTrajectory {
 public:
  virtual double getAccelerationEndTime() const = 0;
  virtual double getDecelerationStartTime() const = 0;
  virtual math::Vector6d getCruiseVel() const = 0;

  // Shorter names some callers use.
  double getAccelerationEnd() const { return getAccelerationEndTime(); }
  double getDecelerationStart() const { return getDecelerationStartTime(); }
};

class CartesianTrajectory : public Trajectory {
 public:
  virtual math::Vector6d getPose(double t) const = 0;
  // Linear then angular.
  virtual math::Vector6d getVel(double t) const = 0;
  virtual math::Vector6d getAcc(double t) const = 0;
  // The phase of the velocity profile that times the motion.
  virtual int getPhase(double t) const = 0;
  // A length measure of the motion (the path length for a trajectory over a
  // path).
  virtual double getLength() const = 0;
  // The profile that times the motion; valid as long as the trajectory.
  virtual const VelocityProfile& getVelocityProfile() const = 0;
};

}  // namespace trajectory

VK_CONTAINER_TYPE_NAME(trajectory::Trajectory);
VK_CONTAINER_TYPE_NAME(trajectory::JointTrajectory);
VK_CONTAINER_TYPE_NAME(trajectory::ThreePhaseJointTrajectory);
VK_CONTAINER_TYPE_NAME(trajectory::CartesianTrajectory);
