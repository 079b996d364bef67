#pragma once
// trajectory::RectTrajectory: a joint move at constant speed. The joint with
// the largest displacement moves at the given speed, the others
// proportionally; position, velocity and acceleration follow the straight
// line for every t, before 0 and after the duration too.

#include <iosfwd>

#include "vkcontrol/trajectory/TrapTrajectory.h"

namespace trajectory {

class RectTrajectory : public TrapTrajectory {
 public:
  RectTrajectory() = default;
  // Same as init(qStart, qEnd, speed).
  RectTrajectory(const math::Vector6d& qStart, const math::Vector6d& qEnd, double speed);

  // Sets qStart, qdStart, qddStart and t1 = t2 = t3; the other fields keep
  // their values. A move of zero length lasts 0 s at rest.
  void init(const math::Vector6d& qStart, const math::Vector6d& qEnd, double speed);

  math::Vector6d getPos(double t) const override;
  math::Vector6d getVel(double) const override { return qdStart; }
  math::Vector6d getAcc(double) const override { return math::Vector6d(); }
  // Six lines: qStart, qdStart, qddStart, t1, t2, t3.
  std::ostream& printOn(std::ostream& os) const override;
};

}  // namespace trajectory

VK_CONTAINER_TYPE_NAME(trajectory::RectTrajectory);
