#pragma once
// trajectory::TrapBlendTrajectory: moves each joint on its own from a start
// position and velocity to an end position and velocity, with a per-joint
// acceleration and speed limit, along the fastest trapezoid or triangle of
// speed that meets both ends. The joints do not share phase times: every
// joint has its own t1, t2 and t3, and the trajectory reports a duration of 0
// and phase -1. Its per-joint end times tell the polynomial blend how long a
// blend must last.
//
// For joint j, phase 1 covers t < t1[j], phase 2 t < t2[j], phase 3
// t <= t3[j], each a polynomial k1 + k2*t + k3*t^2 in absolute time
// (coefficients not halved): velocity k2 + 2*k3*t, acceleration 2*k3.

#include <iosfwd>

#include "vkcontrol/trajectory/Trajectory.h"

namespace trajectory {

class TrapBlendTrajectory : public JointTrajectory {
 public:
  TrapBlendTrajectory() = default;

  // The end of the motion is per joint (t3), so the trajectory's own
  // duration is 0.
  double getDuration() const override { return 0.0; }
  int getProfileOrder() const override { return 1; }
  // Before 0 the start positions; after a joint's t3 that joint continues in
  // a straight line at its end velocity.
  math::Vector6d getPos(double t) const override;
  math::Vector6d getVel(double t) const override;
  // Zero at t <= 0 and, per joint, from its t3 on.
  math::Vector6d getAcc(double t) const override;
  int getPhase(double) const override { return -1; }
  // Twelve lines "a1 = [..]" ... "t3 = [..]".
  std::ostream& printOn(std::ostream& os) const override;

  // Plans every joint for itself (positive limits); returns the per-joint
  // end times t3.
  math::Vector6d planPerJoint(const math::Vector6d& qStart, const math::Vector6d& qdStart,
                              const math::Vector6d& qEnd, const math::Vector6d& qdEnd,
                              const math::Vector6d& speedLimits, const math::Vector6d& accelerationLimits);

  // Refits a trajectory planned with planPerJoint so that every joint ends at
  // one common duration: the larger of duration and the smallest planned t3.
  // A joint planned longer than that, a negative discriminant or a negative
  // phase time is logged at error level and thrown as
  // runtime_exception::runtimeErrorUnknownProblemException with the same
  // text; the trajectory is then unchanged.
  void init(const math::Vector6d& qStart, const math::Vector6d& qdStart, const math::Vector6d& qEnd,
            const math::Vector6d& qdEnd, const math::Vector6d& accelerationLimits, double duration);

  math::Vector6d a1, a2, a3;
  math::Vector6d b1, b2, b3;
  math::Vector6d c1, c2, c3;
  math::Vector6d t1, t2, t3;
};

}  // namespace trajectory

VK_CONTAINER_TYPE_NAME(trajectory::TrapBlendTrajectory);
