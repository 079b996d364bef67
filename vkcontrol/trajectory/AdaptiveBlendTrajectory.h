#pragma once
// trajectory::AdaptiveBlendTrajectory: the combined trajectory of a
// fixed-orientation circular move that starts while the tool still moves or
// turns. The position follows the circular move's position motion. The
// orientation starts with the rotation the tool already has (the first
// rotation motion) and cross-fades, by t / D1, into the second rotation
// motion, which this class rewrites:
//
// - while t < D1 it re-aims every cycle, from the orientation the arm
//   actually has (forward kinematics of the integrated joints, seen from
//   the moving frame), at X, the arc-following orientation at the end of
//   the blend-in, at the constant rate that reaches X at the blend-in time;
// - from D1 to the blend-in time it keeps the last re-aimed rotation;
// - at the first step with t >= the blend-in time it switches, once, to the
//   rotation from X to the end orientation about the circle's normal, whose
//   angle profile is the position's speed profile divided by the radius.
//
// The motion records and the position profile belong to the circular move
// and must outlive this object; the second rotation record is written by
// every re-aim and by the switch. Copies would point into the source's
// rotation and profiles, so the class is neither copyable nor movable.
// Nothing allocates in init or step.

#include "math/FixedVector.h"
#include "math/Matrix.h"
#include "math/Q.h"
#include "vkcontrol/trajectory/CombinedTrajectory.h"
#include "vkcontrol/trajectory/MotionRecords.h"
#include "vkcontrol/trajectory/ProfileSection.h"
#include "vkcontrol/trajectory/RectProfile.h"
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

  // Re-aims (t < D1) or switches to the arc (t >= blend-in time, once),
  // then runs the base step.
  double step(double dt, JointSetpoint& setpoint, const math::Transform3d& tcp,
              const kinematics::Links& links) override;
  // t / D1 in [0, 1]; 0 when D1 is 0, t is negative or the ratio is not a
  // number.
  double getBlendFactor(double t) const override;

  bool isFollowingArc() const { return followingArc_; }
  const RotationInterpolation& getAdaptiveRotation() const { return adaptiveRotation_; }
  const RectProfile& getRetargetProfile() const { return retargetProfile_; }
  const TargetVelProfile& getArcFollowProfile() const { return arcFollowProfile_; }
  const math::Rotation3d& getBlendTargetOrientation() const { return blendTargetOrientation_; }
  double getBlendInTime() const { return blendInTime_; }

 private:
  void reaim(double t, const math::Transform3d& tcp, const kinematics::Links& links);
  void switchToArc(double t);

  bool followingArc_ = false;
  RotationInterpolation adaptiveRotation_;
  RectProfile retargetProfile_{0.0, 0.0, 0.0, true};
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
