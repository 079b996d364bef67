#pragma once
// trajectory::ProfileBasedJointTrajectory<P>: all six joints move along the
// straight line from a start configuration q0, q(t) = q0 + dq * s(t), timed
// by a smooth one-dimensional profile P (jerk- or snap-limited) held by
// value. Built over the largest joint displacement D with dq = (q1 - q0) / D,
// the joint that moves farthest follows the profile exactly and the others
// scale down.

#include <algorithm>
#include <cmath>
#include <utility>

#include "math/Vector6d.h"
#include "vkcontrol/trajectory/JerkLimitedProfile.h"
#include "vkcontrol/trajectory/SnapLimitedProfile.h"
#include "vkcontrol/trajectory/Trajectory.h"

namespace trajectory {

// Position, speed and acceleration of one sample.
struct JointTrajectoryState {
  math::Vector6d pos;
  math::Vector6d vel;
  math::Vector6d acc;
};

template <class P>
class ProfileBasedJointTrajectory : public ThreePhaseJointTrajectory {
 public:
  ProfileBasedJointTrajectory() = default;
  ProfileBasedJointTrajectory(const math::Vector6d& start, const math::Vector6d& direction, const P& profile)
      : q0_(start), dq_(direction), profile_(profile) {}

  // The direction (q1 - q0) / D and the largest joint displacement D; a zero
  // move gives the zero direction and D = 0.
  static std::pair<math::Vector6d, double> directionAndDistance(const math::Vector6d& start,
                                                                const math::Vector6d& end) {
    const math::Vector6d delta = end - start;
    double D = 0.0;
    for (double x : delta) D = std::max(D, std::fabs(x));
    return {D > 0.0 ? delta / D : math::Vector6d(), D};
  }

  double getDuration() const override { return profile_.getDuration(); }
  int getProfileOrder() const override { return profile_.getProfileOrder(); }
  math::Vector6d getPos(double t) const override { return q0_ + dq_ * profile_.getPos(t); }
  math::Vector6d getVel(double t) const override { return dq_ * profile_.getVel(t); }
  math::Vector6d getAcc(double t) const override { return dq_ * profile_.getAcc(t); }
  int getPhase(double t) const override { return profile_.getPhase(t); }
  double getAccelerationEndTime() const override { return profile_.getAccelerationEndTime(); }
  double getDecelerationStartTime() const override { return profile_.getDecelerationStartTime(); }
  math::Vector6d getCruiseVel() const override { return dq_ * profile_.getCruiseVel(); }

  // Position, speed and acceleration in one call.
  JointTrajectoryState getState(double t) const { return {getPos(t), getVel(t), getAcc(t)}; }

  const math::Vector6d& getStart() const { return q0_; }
  const math::Vector6d& getDirection() const { return dq_; }
  const P& getProfile() const { return profile_; }

 private:
  math::Vector6d q0_;
  math::Vector6d dq_;
  P profile_;
};

using JerkLimitedJointTrajectory = ProfileBasedJointTrajectory<JerkLimitedProfile>;
using SnapLimitedJointTrajectory = ProfileBasedJointTrajectory<SnapLimitedProfile>;

}  // namespace trajectory

VK_CONTAINER_TYPE_NAME(trajectory::ProfileBasedJointTrajectory<trajectory::JerkLimitedProfile>);
VK_CONTAINER_TYPE_NAME(trajectory::ProfileBasedJointTrajectory<trajectory::SnapLimitedProfile>);
