#pragma once
// TargetLinearVelProfile: six axes ramp together from their start speeds to
// their target speeds in one ramp time T, then hold the target speeds (joint
// or tool speed moves). A plain value of 25 doubles, no virtual operations.
// Positions are displacements from the start.

#include "math/Matrix.h"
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
  // The tool form: the rotation by which the angular speed (components 3 to
  // 5, in the frame the speeds are given in) turns a pose from time t0 to
  // t1 (0 <= t0 <= t1, else std::out_of_range). The angular speed changes
  // linearly in the ramp and is held after it; each linear piece is
  // integrated in steps of at most kTurnStep with the two leading terms of
  // their Magnus series, exact to the fourth order in the step, so that a
  // pose turned by it cycle after cycle turns at the profile's angular
  // speed however that speed changes its axis. (The rotation vector of
  // getPos's angular part turns a pose so only while the angular speed
  // keeps its direction.) A call over one control cycle takes one or two
  // steps.
  math::Rotation3d rotationBetween(double t0, double t1) const;
  static constexpr double kTurnStep = 0.002;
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
