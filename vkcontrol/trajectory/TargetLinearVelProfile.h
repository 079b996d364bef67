#pragma once
// TargetLinearVelProfile: six axes ramp together from their start speeds to
// their target speeds in one ramp time T, then hold the target speeds (joint
// or tool speed moves). A plain value of 25 doubles, no virtual operations.
// Positions are displacements from the start.

#include "math/Vector6d.h"

namespace trajectory {

class TargetLinearVelProfile {
 public:
  // All values 0.
  void clear();
  // T = max |vt - vs| / |A| (0 when A is 0: the speeds switch at once).
  void initJoint(double acceleration, const math::Vector6d& startSpeeds, const math::Vector6d& targetSpeeds);
  // Three linear then three angular components, each part ramped with its
  // own acceleration; T is the longer of the two ramps.
  void initTool(double linearAcceleration, double angularAcceleration, const math::Vector6d& startSpeeds,
                const math::Vector6d& targetSpeeds);
  // The shorter name the motion builtins use for the joint form.
  void init(double acceleration, const math::Vector6d& startSpeeds, const math::Vector6d& targetSpeeds) {
    initJoint(acceleration, startSpeeds, targetSpeeds);
  }
  // The common tail of both inits: accelerations and ramp displacements for
  // the speed change over the ramp time already set; without a ramp time the
  // start speeds become the target speeds.
  void initJointSpace(const math::Vector6d& speedChange);

  // Each throws std::out_of_range for t < 0.
  math::Vector6d getPos(double t) const;
  math::Vector6d getVel(double t) const;
  math::Vector6d getAcc(double t) const;
  double getRampTime() const { return T_; }
  double getRampDuration() const { return T_; }

 private:
  math::Vector6d vs_;
  math::Vector6d a_;
  math::Vector6d d_;
  math::Vector6d vt_;
  double T_ = 0.0;
};

}  // namespace trajectory
