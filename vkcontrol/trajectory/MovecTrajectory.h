#pragma once
// Circular move trajectories. A circular move takes the tool from its
// current pose along the circle through a via point to an end pose, at a
// Cartesian acceleration a and speed v, and leads the orientation on the
// way. MovecTrajectory plans the path, the speed profile and the rotations;
// its two variants differ in how the orientation is led:
//
// - MovecTrajectoryUnconstrained: from the current orientation to the end
//   pose's orientation (a combined trajectory that re-targets the end
//   orientation from the arm's actual orientation);
// - MovecTrajectoryFixed: the orientation turns with the arc about the
//   circle's normal, so that it stays fixed relative to the arc; the end
//   pose's orientation is not used.
//
// A move from rest follows the circle (or the straight line, when the via
// point lies on the ray from the start towards the end). A move that
// starts while the tool still moves first blends from its direction of
// travel into the circle (or into the line) and carries its present
// rotation on for a while. The object does not step itself: planMove builds
// a combined trajectory, which the caller steps each control cycle.
//
// Every sub-object is a member, built once and re-initialised in place by
// each plan, so planning and stepping allocate nothing. Paths, motion
// records and combined trajectories point at sibling members; the objects
// are therefore neither copyable nor movable. planMove raises nothing of
// its own: the errors of the paths and profiles pass through and leave a
// partly planned object, which must be planned again before use.

#include <type_traits>

#include "math/FixedVector.h"
#include "math/Matrix.h"
#include "math/Q.h"
#include "math/Transform3d.h"
#include "vkcontrol/trajectory/AdaptiveBlendTrajectory.h"
#include "vkcontrol/trajectory/CombinedTrajectory.h"
#include "vkcontrol/trajectory/HMCBlendTraj.h"
#include "vkcontrol/trajectory/JointSetpoint.h"
#include "vkcontrol/trajectory/MotionRecords.h"
#include "vkcontrol/trajectory/PositionPath.h"
#include "vkcontrol/trajectory/ProfileSection.h"
#include "vkcontrol/trajectory/RectProfile.h"
#include "vkcontrol/trajectory/RotationInterpolation.h"
#include "vkcontrol/trajectory/TargetStopProfile.h"
#include "vkcontrol/trajectory/TargetVelProfile.h"

namespace trajectory {

class MovecTrajectory {
 public:
  MovecTrajectory(const MovecTrajectory&) = delete;
  MovecTrajectory& operator=(const MovecTrajectory&) = delete;
  MovecTrajectory(MovecTrajectory&&) = delete;
  MovecTrajectory& operator=(MovecTrajectory&&) = delete;

 protected:
  MovecTrajectory();

  // The orientation the blend-in ends with, from the current pose; sets
  // the end orientation and both rotation interpolations.
  virtual math::Rotation3d computeTargetOrientation(const math::Transform3d& currentPose) = 0;
  virtual void setupOrientationProfiles(double a, double v) = 0;
  virtual BaseCombinedTrajectory* buildCombinedTrajectory(const JointSetpoint& start) = 0;

 public:
  // The time over which the present rotation is carried on.
  virtual double getOrientationBlendTime() const = 0;
  // Half the duration of the position motion.
  virtual double getHalfDuration() const;
  virtual ~MovecTrajectory() = default;

  // Plans the move. start holds the joints at the start (its speeds seed
  // the first step's acceleration); startPose is where the nominal circle
  // starts (the blend corner of a moving start), currentPose the tool pose
  // of the start joints; startVelocity the tool's linear and angular speed
  // there; blendInDistance the chord along the circle over which a moving
  // start blends in.
  virtual void planMove(const JointSetpoint& start, const math::Transform3d& startPose,
                        const math::Transform3d& currentPose, const math::Transform3d& endPose,
                        const math::Vector3d& viaPoint, const math::Vector6d& startVelocity,
                        double blendInDistance, double a, double v) = 0;
  // The same from joint positions (the start record with zero speeds).
  void planMove(const math::Q& startJoints, const math::Transform3d& startPose, const math::Transform3d& currentPose,
                const math::Transform3d& endPose, const math::Vector3d& viaPoint, const math::Vector6d& startVelocity,
                double blendInDistance, double a, double v);
  // Whether the next plans end at rest at the end point (a move without
  // blend out): the speed along the path then brakes to a stop at the end
  // of the path, and the orientation motions come to rest with it. Without
  // it the speed cruises to the end of the path, where the next move takes
  // over. Off until set.
  void setStopAtEnd(bool stop) { stopAtEnd_ = stop; }
  bool stopsAtEnd() const { return stopAtEnd_; }
  // True while the combined trajectory still blends its orientation
  // (always true for one that does not blend); false before the first plan.
  virtual bool isBlending() const = 0;

  // The combined trajectory of the last plan; null before the first.
  BaseCombinedTrajectory* getCombinedTrajectory() const { return activeCombined_; }
  const PathMotionRecord& getPositionMotion() const { return positionMotion_; }
  // For r > 0 the time at which the tool's straight-line distance to the
  // end of the path has fallen to r; else the duration of the move.
  double getBlendOutTime(double blendRadius) const;
  // The end position followed by the rotation vector of the end orientation.
  math::Vector6d getEndPose() const;

  // Lengths of the path pieces: the straight path of a collinear move (0
  // otherwise), the first composite and the first arc.
  double getStraightLength() const;
  double getFirstCompositeLength() const { return firstComposite_.getLength(); }
  double getFirstArcLength() const { return firstArc_.getLength(); }

  // The pieces the axis-group moves read.
  const CircularPositionPath& firstArc() const { return firstArc_; }
  const CompositePositionPath& firstComposite() const { return firstComposite_; }
  const LinePositionPath& straightPath() const { return straightPath_; }
  bool viaCollinear() const { return viaCollinear_; }
  const CircularPositionPath& getCircleArc() const { return circleArc_; }
  const PositionPath* getActivePath() const { return activePath_; }
  bool isStartFromRest() const { return startsFromRest_; }
  // The cruising speed profile along the path (planned by every plan).
  const TargetVelProfile& getPositionProfile() const { return positionProfile_; }
  // The speed profile the position motion follows: the stopping one for a
  // plan that ends at rest, else the cruising one.
  const VelocityProfile& getPathSpeedProfile() const { return *pathSpeedProfile_; }
  const RotationInterpolation& getBlendInRotation() const { return blendInRotation_; }
  const RotationInterpolation& getMainRotation() const { return mainRotation_; }
  const RotationMotionRecord& getBlendInOrientationMotion() const { return blendInOrientationMotion_; }
  const RectProfile& getMainRotationProfile() const { return mainRotationProfile_; }
  const math::Transform3d& getCircleFrame() const { return circleFrame_; }
  const math::Rotation3d& getEndOrientation() const { return endOrientation_; }
  double getBlendInTime() const { return blendInTime_; }
  double getArcAngle() const { return arcAngle_; }
  double getArcRadius() const { return arcRadius_; }
  // The length of the angular start speed, 0 below 0.01 rad/s.
  double getStartAngularSpeed() const;

  // The names other parts of the controller use.
  void init(const JointSetpoint& start, const math::Transform3d& corner, const math::Transform3d& startTransform,
            const math::Transform3d& endTransform, const math::Vector3d& via, const math::Vector6d& startTwist,
            double blendDistance, double a, double v) {
    planMove(start, corner, startTransform, endTransform, via, startTwist, blendDistance, a, v);
  }
  double endTime(double blendRadius) const { return getBlendOutTime(blendRadius); }
  bool isInFirstOrientationSegment() const { return isBlending(); }
  double orientationBlendTime() const { return getOrientationBlendTime(); }
  double defaultOrientationWindow() const { return getHalfDuration(); }

 protected:
  // The steps every variant's planMove runs, in order: store, reset, path,
  // position profile, blend-in time, target orientation, orientation
  // profiles, combined trajectory.
  void planSteps(const JointSetpoint& start, const math::Transform3d& startPose, const math::Transform3d& currentPose,
                 const math::Transform3d& endPose, const math::Vector3d& viaPoint,
                 const math::Vector6d& startVelocity, double blendInDistance, double a, double v);
  // Builds the path from the current position; true when it begins with a
  // blend-in into the circle.
  bool buildPath(const math::Vector3d& viaPoint, const math::Vector3d& currentPosition, double blendInDistance);
  // The shared part of both orientation rules: the target that carries the
  // present rotation on over the given time from R0.
  math::Rotation3d continuedRotation(const math::Rotation3d& R0, double time) const;
  // The main rotation's duration after a first rotation lasting f:
  // min(D, max(2^-52, D - f)), D the duration of the position motion.
  double mainRotationDuration(double f) const;
  // The end of the speed ramp of the profile the position motion follows.
  double pathRampEndTime() const;
  // True when the position motion follows the stopping profile.
  bool stopping() const { return pathSpeedProfile_ == &stopProfile_; }

  CircularPositionPath firstArc_;
  CircularPositionPath secondArc_;
  CircularPositionPath circleArc_;
  CompositePositionPath firstComposite_;
  CompositePositionPath fullComposite_;
  LinePositionPath straightPath_;
  const PositionPath* activePath_ = nullptr;
  TargetVelProfile positionProfile_;
  TargetStopProfile stopProfile_;
  const VelocityProfile* pathSpeedProfile_ = &positionProfile_;
  bool stopAtEnd_ = false;
  PathMotionRecord positionMotion_;
  RotationInterpolation blendInRotation_;
  RotationInterpolation mainRotation_;
  RotationMotionRecord blendInOrientationMotion_;
  RectProfile blendInRotationProfile_{0.0, 0.0, 0.0, true};
  RectProfile mainRotationProfile_{0.0, 0.0, 0.0, true};
  BaseCombinedTrajectory* activeCombined_ = nullptr;
  math::Transform3d startPose_;
  math::Transform3d endPose_;
  math::Transform3d circleFrame_;
  math::Rotation3d endOrientation_;
  math::Vector3d startLinearVelocity_;
  math::Vector3d startAngularVelocity_;
  double blendInTime_ = 0.0;
  double arcAngle_ = 0.0;
  double arcRadius_ = 0.0;
  bool startsFromRest_ = false;
  bool viaCollinear_ = false;
};

class MovecTrajectoryFixed : public MovecTrajectory {
 public:
  MovecTrajectoryFixed();
  ~MovecTrajectoryFixed() override = default;

  using MovecTrajectory::planMove;
  void planMove(const JointSetpoint& start, const math::Transform3d& startPose, const math::Transform3d& currentPose,
                const math::Transform3d& endPose, const math::Vector3d& viaPoint, const math::Vector6d& startVelocity,
                double blendInDistance, double a, double v) override;
  bool isBlending() const override;
  // The end of the position ramp for a start from rest without rotation,
  // else half the blend-in time.
  double getOrientationBlendTime() const override;

  bool isRestWithoutRotation() const { return restWithoutRotation_; }
  const math::Vector3d& getArcNormal() const { return arcNormal_; }
  const AdaptiveBlendTrajectory& getAdaptiveBlend() const { return adaptiveBlend_; }
  const TargetVelProfile& getArcRotationProfile() const { return arcRotationProfile_; }
  const RotationMotionRecord& getMainOrientationMotion() const { return mainOrientationMotion_; }

  // The name the motion builtins use.
  math::Vector6d endPose() const { return getEndPose(); }

 protected:
  math::Rotation3d computeTargetOrientation(const math::Transform3d& currentPose) override;
  void setupOrientationProfiles(double a, double v) override;
  BaseCombinedTrajectory* buildCombinedTrajectory(const JointSetpoint& start) override;

 private:
  AdaptiveBlendTrajectory adaptiveBlend_;
  BaseCombinedTrajectory plainCombined_;
  RotationMotionRecord mainOrientationMotion_;
  TargetVelProfile arcRotationProfile_;
  // The main rotation of a plan that ends at rest: in step with the path.
  ProfileSection mainStopSection_;
  bool restWithoutRotation_ = false;
  math::Vector3d arcNormal_;
};

class MovecTrajectoryUnconstrained : public MovecTrajectory {
 public:
  MovecTrajectoryUnconstrained() = default;
  ~MovecTrajectoryUnconstrained() override = default;

  using MovecTrajectory::planMove;
  void planMove(const JointSetpoint& start, const math::Transform3d& startPose, const math::Transform3d& currentPose,
                const math::Transform3d& endPose, const math::Vector3d& viaPoint, const math::Vector6d& startVelocity,
                double blendInDistance, double a, double v) override;
  bool isBlending() const override;
  // Half the blend-in time.
  double getOrientationBlendTime() const override;

  const CombinedTrajectory& getCombined() const { return combinedTrajectory_; }

 protected:
  math::Rotation3d computeTargetOrientation(const math::Transform3d& currentPose) override;
  // Sets the constant-rate profiles; its combined trajectory re-targets the
  // end orientation itself, so no record uses the main rotation.
  void setupOrientationProfiles(double a, double v) override;
  BaseCombinedTrajectory* buildCombinedTrajectory(const JointSetpoint& start) override;

 private:
  CombinedTrajectory combinedTrajectory_;
};

// Copies would point into their source (see above).
static_assert(!std::is_copy_constructible_v<MovecTrajectoryFixed> && !std::is_move_constructible_v<MovecTrajectoryFixed>);
static_assert(!std::is_copy_constructible_v<MovecTrajectoryUnconstrained> &&
              !std::is_move_constructible_v<MovecTrajectoryUnconstrained>);
static_assert(!std::is_copy_assignable_v<MovecTrajectoryFixed> && !std::is_copy_assignable_v<MovecTrajectoryUnconstrained>);
static_assert(!std::is_copy_constructible_v<AdaptiveBlendTrajectory> &&
              !std::is_move_constructible_v<AdaptiveBlendTrajectory>);

}  // namespace trajectory
