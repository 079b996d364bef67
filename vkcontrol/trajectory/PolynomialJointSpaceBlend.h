#pragma once
// trajectory::PolynomialJointSpaceBlend: one fifth-degree polynomial per
// joint from the first move's position, speed and acceleration to the
// second move's. Its duration is the longest per-joint time a trapezoid joint
// blend between the two states needs under the moves' limits (every joint's
// speed limit at least 0.2 times the largest of all). Under frame tracking
// the motion is carried along with the frame's displacement since the start.
//
// The quintic over the trapezoid's time goes past the trapezoid's speeds and
// accelerations, so the duration is then stretched (in steps of 5 %, up to
// four times, then refined) to the shortest that keeps every joint within
// its speed limit and the acceleration limit (or what the boundary states
// themselves already have, where that is more). When no duration up to four
// times does, meetsLimits() is false and the builder runs the moves one
// after the other.
//
// A duration below 1e-9 (or not finite), or coefficients that are not finite,
// cannot be a polynomial: such a blend produces the end state at every time,
// never NaN setpoints.

#include "math/FixedVector.h"
#include "math/Transform3d.h"
#include "vkcontrol/trajectory/BlendInterfaces.h"

namespace trajectory {

// One end of a joint-space blend: the state there and the move's limits.
struct JointBlendBoundary {
  math::Vector6d position;
  math::Vector6d velocity;
  math::Vector6d acceleration;
  math::Vector6d speeds;
  double accelerationLimit = 0.0;
};

class PolynomialJointSpaceBlend : public IJointSpaceBlend {
 public:
  static constexpr int32_t kOrigin = 73;
  static constexpr double kMinimumDuration = 1e-9;

  PolynomialJointSpaceBlend(const JointBlendBoundary& start, const JointBlendBoundary& end);

  double getDuration() const override { return mDuration; }
  BlendStepResult step(double dt, const JointSetpoint& previous, const math::Transform3d& tcp,
                       const kinematics::Links& links) override;
  BlendStepResult stepInMovingFrame(double dt, const JointSetpoint& previous, const math::Transform3d& tcp,
                                    const kinematics::Links& links, const math::Transform3d& frame,
                                    const math::Vector6d& frameSpeed) override;
  // Sampled at 50 steps of T/50 (strictly before T) once, then cached.
  double getPathLength() const override;
  JointState getJointState(double t) const override;

  void setStartFrame(const math::Transform3d& frame) { mStartFrameInverse = frame.inverse(); }
  double getTime() const { return mT; }
  // Whether the blend holds its end state instead of a polynomial.
  bool isDegenerate() const { return mDegenerate; }
  // Whether every joint stays within its limits over the whole blend (false:
  // the blend must not be used).
  bool meetsLimits() const { return mMeetsLimits; }
  // The trapezoid blend's time, before any stretching.
  double getPlannedDuration() const { return mPlannedDuration; }

  static constexpr double kStretchStep = 0.05;
  static constexpr int kStretchSteps = 60;  // up to four times the planned duration
  static constexpr int kRefinements = 6;

 private:
  math::Vector6d positionsAt(double t) const;
  // Whether the quintic from S to E over T keeps each joint's speed and
  // acceleration within the given limits (exact extremes, not samples).
  static bool fits(const JointBlendBoundary& S, const JointBlendBoundary& E, double T,
                   const math::Vector6d& speedLimits, const math::Vector6d& accelerationLimits);

  math::Vector6d mA0, mA1, mA2, mA3, mA4, mA5;
  double mT = 0.0;
  double mDuration = 0.0;
  math::Transform3d mStartFrameInverse;
  mutable double mPathLength = 0.0;
  mutable bool mPathLengthValid = false;
  bool mDegenerate = false;
  bool mMeetsLimits = true;
  double mPlannedDuration = 0.0;
  JointState mEnd;
};

}  // namespace trajectory

VK_CONTAINER_TYPE_NAME(trajectory::PolynomialJointSpaceBlend);
