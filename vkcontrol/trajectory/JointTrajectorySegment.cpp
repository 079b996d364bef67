/*
 * Fixes the window once in the constructor, against the duration of the stored trajectory copy;
 * later calls read tFrom_ and tTo_ as they stand.
 */
#include "vkcontrol/trajectory/JointTrajectorySegment.h"

#include <iostream>

namespace trajectory {

JointTrajectorySegment::JointTrajectorySegment(const JointTrajectoryVariant& trajectory, double tFrom, double tTo)
    : trajectory_(trajectory), tFrom_(tFrom), tTo_(tTo) {
  if (tFrom_ < 0.0) {
    std::cerr << "Warning: JointTrajectorySegment::init() t_from out of trajectory: " << tFrom_ << std::endl;
    tFrom_ = 0.0;
  }
  const double duration = inner().getDuration();
  if (tTo_ > duration) {
    std::cerr << "Warning: JointTrajectorySegment::init() t_to out of trajectory: " << tTo_ << std::endl;
    tTo_ = duration;
  }
  // Runs last because the clamp above can itself push t_to below t_from: with a duration of 2, a
  // window from 3 to 5 ends as 3 to 3, an empty segment.
  if (tTo_ < tFrom_) {
    std::cerr << "Warning: JointTrajectorySegment::init() t_to < t_from: " << tTo_ << " < " << tFrom_ << std::endl;
    tTo_ = tFrom_;
  }
}

double JointTrajectorySegment::getJointDistance() const {
  const JointTrajectory& t = inner();
  const double D = t.getDuration();
  // The norm of the difference between two joint positions, not the length travelled between them.
  return (t.getPos(D) - t.getPos(D - (tTo_ - tFrom_))).norm();
}

std::ostream& JointTrajectorySegment::printOn(std::ostream& os) const {
  inner().printOn(os);
  return os << "t_from = " << tFrom_ << " t_to = " << tTo_ << '\n';
}

}  // namespace trajectory
