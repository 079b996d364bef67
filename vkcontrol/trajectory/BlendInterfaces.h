#pragma once
// The blend family: a blend replaces the end of one move and the start of the
// next by a transition of its own and, once per control cycle, produces the
// next joint setpoint. Cartesian blends follow a tool path and answer path
// queries; joint-space blends interpolate joint values. The order of the
// virtual operations is the declaration order.

#include "math/FixedVector.h"
#include "math/Q.h"
#include "math/Transform3d.h"
#include "vkcontrol/kinematics/Links.h"
#include "vkcontrol/trajectory/JointSetpoint.h"
#include "vkcontrol/trajectory/VariantContainer.h"

namespace trajectory {

// The setpoint a blend step produced and the part of the requested time step
// the blend used (smaller than the step when the blend ends inside it).
struct BlendStepResult {
  JointSetpoint setpoint;
  double consumedTime = 0.0;
};

// Joint positions, speeds and accelerations at one blend time.
struct JointState {
  math::Q q;
  math::Vector6d qd;
  math::Vector6d qdd;
};

class IBlend {
 public:
  virtual ~IBlend() = default;
  virtual double getDuration() const = 0;
  // Advances the blend's clock by dt and returns the next setpoint.
  virtual BlendStepResult step(double dt, const JointSetpoint& previous, const math::Transform3d& tcp,
                               const kinematics::Links& links) = 0;
  // The same while the motion is expressed in a moving frame with the given
  // current pose and velocity (linear, angular).
  virtual BlendStepResult stepInMovingFrame(double dt, const JointSetpoint& previous, const math::Transform3d& tcp,
                                            const kinematics::Links& links, const math::Transform3d& frame,
                                            const math::Vector6d& frameSpeed) = 0;
};

class ICartesianBlend : public IBlend {
 public:
  // Length of the tool path, metres.
  virtual double getPathLength() const = 0;
  virtual math::Transform3d getPose(double t) const = 0;
  // Blend time at which the tool has travelled the given path length.
  virtual double getTimeFromPathLength(double length) const = 0;
  // The name other parts of the controller use.
  math::Transform3d sample(double t) const { return getPose(t); }
};

class IJointSpaceBlend : public IBlend {
 public:
  // Sum of six-dimensional joint distances along the blend, radians.
  virtual double getPathLength() const = 0;
  virtual JointState getJointState(double t) const = 0;
  // The name other parts of the controller use.
  JointState sample(double t) const { return getJointState(t); }
};

}  // namespace trajectory

VK_CONTAINER_TYPE_NAME(trajectory::IBlend);
VK_CONTAINER_TYPE_NAME(trajectory::ICartesianBlend);
VK_CONTAINER_TYPE_NAME(trajectory::IJointSpaceBlend);
