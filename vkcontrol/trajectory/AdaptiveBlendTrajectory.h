#pragma once
// trajectory::AdaptiveBlendTrajectory: the combined trajectory of a
// fixed-orientation circular move that starts while the tool still moves or
// turns. The position follows the circular move's position motion. The
// orientation starts with the rotation the tool already has (the first
// rotation motion) and cross-fades, by t / D1, into a re-aimed rotation:
//
// - while t is before the blend-in time it re-aims every cycle (but for a
//   last step that starts less than half of itself before it), from the
//   orientation the arm actually has (forward kinematics of the integrated
//   joints, seen from the moving frame), at X, the arc-following
//   orientation at the end of the blend-in: the tool turns at a rate that
//   changes at a constant rate so that it reaches X at the blend-in time
//   turning exactly as the arc does there (the rate the arc-following
//   rotation starts with). What is left of the turn closes with the square
//   of the time left, and its rate with the time left, so the rate runs on
//   into the arc's without a step: a joint's speed never changes at once;
// - at the first step with t >= the blend-in time it switches, once, to the
//   rotation from X to the end orientation about the circle's normal, whose
//   angle profile is the position's speed profile divided by the radius.
//
// The motion records and the position profile belong to the circular move
// and must outlive this object; the second rotation record is written by
// the switch. Copies would point into the source's rotation and profiles,
// so the class is neither copyable nor movable. Nothing allocates in init
// or step.

#include "math/FixedVector.h"
#include "math/Matrix.h"
#include "math/Q.h"
#include "vkcontrol/trajectory/CombinedTrajectory.h"
#include "vkcontrol/trajectory/MotionRecords.h"
#include "vkcontrol/trajectory/ProfileSection.h"
#include "vkcontrol/trajectory/RotationInterpolation.h"
#include "vkcontrol/trajectory/TargetVelProfile.h"

namespace trajectory {

class AdaptiveBlendTrajectory : public HybridBlendTrajectory {
 public:
  AdaptiveBlendTrajectory();
  AdaptiveBlendTrajectory(const AdaptiveBlendTrajectory&) = delete;
  AdaptiveBlendTrajectory& operator=(const AdaptiveBlendTrajectory&) = delete;
  AdaptiveBlendTrajectory(AdaptiveBlendTrajectory&&) = delete;
  AdaptiveBlendTrajectory& operator=(AdaptiveBlendTrajectory&&) = delete;
  ~AdaptiveBlendTrajectory() override = default;

  // Restarts at time 0 from the start setpoint (its speeds seed the first
  // step's acceleration). startOrientation is the circular move's start
  // orientation Rs, arcNormal the circle's normal in Rs's frame, and
  // blendTarget the arc-following orientation X at blendInTime.
  // stoppingProfile, when given, is the speed profile of a path that ends
  // at rest: the arc-following rotation then follows it in step and comes
  // to rest with the path.
  void init(const PathMotionRecord* positionMotion, const RotationMotionRecord* firstRotation,
            RotationMotionRecord* secondRotation, const JointSetpoint& start,
            const math::Rotation3d& startOrientation, const math::Rotation3d& endOrientation,
            const math::Vector3d& arcNormal, const math::Rotation3d& blendTarget, double blendInTime,
            double arcRadius, const TargetVelProfile* positionProfile,
            const VelocityProfile* stoppingProfile = nullptr);
  // The same from joint positions at rest.
  void init(const PathMotionRecord* positionMotion, const RotationMotionRecord* firstRotation,
            RotationMotionRecord* secondRotation, const math::Q& startJoints,
            const math::Rotation3d& startOrientation, const math::Rotation3d& endOrientation,
            const math::Vector3d& arcNormal, const math::Rotation3d& blendTarget, double blendInTime,
            double arcRadius, const TargetVelProfile* positionProfile);

  // Re-aims (t before the blend-in time) or switches to the arc (t >=
  // blend-in time, once), then runs the base step.
  double step(double dt, JointSetpoint& setpoint, const math::Transform3d& tcp,
              const kinematics::Links& links) override;
  // The position motion's speed with, while blending, (1 - w) times the
  // first rotation's rate plus w times the re-aimed one (up to the switch)
  // or the arc-following one (after it).
  math::Vector6d getTcpVelocity(double t) const override;
  // t / D1 in [0, 1]; 0 when D1 is 0, t is negative or the ratio is not a
  // number.
  double getBlendFactor(double t) const override;

  bool isFollowingArc() const { return followingArc_; }
  // The turn left to X at the last re-aim, or from X to the end orientation
  // after the switch.
  const RotationInterpolation& getAdaptiveRotation() const { return adaptiveRotation_; }
  // The re-aimed rotation's rate at t (frame axes), up to the blend-in
  // time; the arc-following rate there after it. Zero before the first
  // re-aim.
  math::Vector3d getReaimedRate(double t) const;
  // The rate the arc-following rotation starts with at the blend-in time,
  // which the re-aimed rotation runs into.
  const math::Vector3d& getArcEntryRate() const { return arcEntryRate_; }
  // The time of the last re-aim (-1 before the first).
  double getReaimTime() const { return reaimTime_; }
  const TargetVelProfile& getArcFollowProfile() const { return arcFollowProfile_; }
  const math::Rotation3d& getBlendTargetOrientation() const { return blendTargetOrientation_; }
  double getBlendInTime() const { return blendInTime_; }

 private:
  void reaim(double t, const math::Transform3d& tcp, const kinematics::Links& links);
  void switchToArc(double t);
  // The arc-following rotation's rate at t as the switch sets it up.
  math::Vector3d arcRate(double t) const;

  bool followingArc_ = false;
  RotationInterpolation adaptiveRotation_;
  // The re-aimed rotation: its rate at the re-aim and the constant change
  // of that rate, up to the blend-in time.
  math::Vector3d reaimRate_;
  math::Vector3d reaimAcceleration_;
  double reaimTime_ = -1.0;
  math::Vector3d arcEntryRate_;
  TargetVelProfile arcFollowProfile_;
  ProfileSection arcStopSection_;
  const TargetVelProfile* positionProfile_ = nullptr;
  const VelocityProfile* stoppingProfile_ = nullptr;
  RotationMotionRecord* secondRotation_ = nullptr;
  math::Rotation3d blendTargetOrientation_;
  double blendInTime_ = 0.0;
  double arcRadius_ = 0.0;
  math::Vector3d arcNormal_;
  math::Rotation3d endOrientation_;
};

}  // namespace trajectory
