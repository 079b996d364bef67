#pragma once
// trajectory::HMCBlendTraj: the common interface of trajectories that carry
// the arm from the end of one move into the next (the move-pair blend
// trajectory and the combined and hybrid trajectories). The order of the
// virtual operations is the declaration order.

#include "math/Transform3d.h"
#include "vkcontrol/kinematics/Links.h"
#include "vkcontrol/trajectory/JointSetpoint.h"

namespace trajectory {

class HMCBlendTraj {
 public:
  // A length measure of the blended path (metres for Cartesian blends).
  virtual double getPathLength() const = 0;
  virtual double getDuration() const = 0;
  // Advances by dt seconds, writes the next setpoint and returns the time
  // actually advanced.
  virtual double step(double dt, JointSetpoint& setpoint, const math::Transform3d& tcp,
                      const kinematics::Links& links) = 0;
  virtual ~HMCBlendTraj() = default;

  // The name the client interfaces use.
  double getLength() const { return getPathLength(); }
};

}  // namespace trajectory
