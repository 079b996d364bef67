#pragma once
// trajectory::JointTrajectorySegment: the part of a joint trajectory between
// t_from and t_to as a trajectory of its own, whose time starts at 0. It
// holds a copy of the trajectory by value, so a segment is a self-contained
// value that can itself be stored, copied and sampled.
//
// The window is corrected at construction, each correction written as one
// warning line to the standard error stream: a negative t_from becomes 0, a
// t_to beyond the trajectory's duration becomes that duration, and a t_to
// below t_from becomes t_from. Sampling is not clamped: a time outside
// [0, duration] samples the wrapped trajectory outside the window.

#include <iosfwd>

#include "vkcontrol/trajectory/JointTrajectoryVariant.h"

namespace trajectory {

class JointTrajectorySegment : public JointTrajectory {
 public:
  // Throws container::InvalidVariantContainerContents for an empty
  // container, std::bad_variant_access for a valueless one.
  JointTrajectorySegment(const JointTrajectoryVariant& trajectory, double tFrom, double tTo);

  double getDuration() const override { return tTo_ - tFrom_; }
  int getProfileOrder() const override { return inner().getProfileOrder(); }
  // The distance covered in the last (t_to - t_from) seconds of the wrapped
  // trajectory.
  double getJointDistance() const override;
  math::Vector6d getPos(double t) const override { return inner().getPos(t + tFrom_); }
  math::Vector6d getVel(double t) const override { return inner().getVel(t + tFrom_); }
  math::Vector6d getAcc(double t) const override { return inner().getAcc(t + tFrom_); }
  int getPhase(double t) const override { return inner().getPhase(t + tFrom_); }
  // The wrapped trajectory's description, then "t_from = <t_from> t_to = <t_to>".
  std::ostream& printOn(std::ostream& os) const override;

  double getTFrom() const { return tFrom_; }
  double getTTo() const { return tTo_; }
  const JointTrajectoryVariant& getTrajectory() const { return trajectory_; }

 private:
  const JointTrajectory& inner() const { return *trajectory_.getBase(); }

  JointTrajectoryVariant trajectory_;
  double tFrom_;
  double tTo_;
};

}  // namespace trajectory

VK_CONTAINER_TYPE_NAME(trajectory::JointTrajectorySegment);
