#pragma once
// trajectory::CartTrajectorySegment: the part of a Cartesian trajectory
// between t_from and t_to as a trajectory of its own, whose time starts at 0,
// holding a copy of the trajectory by value. The window is corrected as the
// joint segment's is (JointTrajectorySegment.h), with this class's own
// warning texts. Sampling is not clamped.
//
// The segment is written once over its container type
// (BasicCartTrajectorySegment) so that it works with any container of
// Cartesian trajectories; CartTrajectorySegment is the one over the system's
// container.

#include <iostream>

#include "math/Vector6d.h"
#include "vkcontrol/trajectory/CartesianTrajectoryVariant.h"
#include "vkcontrol/trajectory/Trajectory.h"

namespace trajectory {

template <class Variant>
class BasicCartTrajectorySegment : public CartesianTrajectory {
 public:
  // Throws container::InvalidVariantContainerContents for an empty
  // container, std::bad_variant_access for a valueless one.
  BasicCartTrajectorySegment(const Variant& trajectory, double tFrom, double tTo)
      : trajectory_(trajectory), tFrom_(tFrom), tTo_(tTo) {
    if (tFrom_ < 0.0) {
      std::cerr << "Warning: CartTrajectorySegment::CartTrajectorySegment() t_from out of trajectory: " << tFrom_
                << std::endl;
      tFrom_ = 0.0;
    }
    const double duration = inner().getDuration();
    if (tTo_ > duration) {
      std::cerr << "Warning: CartTrajectorySegment::CartTrajectorySegment() t_to out of trajectory: " << tTo_
                << std::endl;
      tTo_ = duration;
    }
    if (tTo_ < tFrom_) {
      std::cerr << "Warning: CartTrajectorySegment::CartTrajectorySegment() t_to < t_trom: " << tTo_ << " < "
                << tFrom_ << std::endl;
      tTo_ = tFrom_;
    }
  }

  double getDuration() const override { return tTo_ - tFrom_; }
  int getProfileOrder() const override { return inner().getProfileOrder(); }
  math::Vector6d getPose(double t) const override { return inner().getPose(t + tFrom_); }
  math::Vector6d getVel(double t) const override { return inner().getVel(t + tFrom_); }
  math::Vector6d getAcc(double t) const override { return inner().getAcc(t + tFrom_); }
  int getPhase(double t) const override { return inner().getPhase(t + tFrom_); }
  // The distance between the wrapped trajectory's end and start poses (six
  // values), whatever the window.
  double getLength() const override {
    const CartesianTrajectory& t = inner();
    return math::distance(t.getPose(t.getDuration()), t.getPose(0.0));
  }
  const VelocityProfile& getVelocityProfile() const override { return inner().getVelocityProfile(); }

  double getTFrom() const { return tFrom_; }
  double getTTo() const { return tTo_; }
  const Variant& getTrajectory() const { return trajectory_; }

 private:
  const CartesianTrajectory& inner() const { return *trajectory_.getBase(); }

  Variant trajectory_;
  double tFrom_;
  double tTo_;
};

class CartTrajectorySegment : public BasicCartTrajectorySegment<CartesianTrajectoryVariant> {
 public:
  using BasicCartTrajectorySegment<CartesianTrajectoryVariant>::BasicCartTrajectorySegment;
};

}  // namespace trajectory

VK_CONTAINER_TYPE_NAME(trajectory::CartTrajectorySegment);
