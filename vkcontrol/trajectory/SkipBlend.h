#pragma once
// trajectory::SkipBlend: the "blend" of a move pair that is not blended. It
// runs a copy of the first move's segment to its end and then the second's.
// A joint segment is sampled directly; a Cartesian segment is followed by a
// stepper that the blend creates on the segment's first step (CLIK for
// motion version 1, inverse kinematics at every step otherwise). Under frame
// tracking a moving frame is accepted only while a Cartesian segment is
// active.
//
// The steppers point into the blend's own segments, so a copy re-seats them
// on its own copies of the segments (copying and moving are safe at any
// time).

#include <optional>

#include "math/FixedVector.h"
#include "math/Transform3d.h"
#include "vkcontrol/trajectory/BlendInterfaces.h"
#include "vkcontrol/trajectory/CartesianTrajectoryStepper.h"
#include "vkcontrol/trajectory/JointOrPoseVector.h"
#include "vkcontrol/trajectory/TrajectorySegmentVariant.h"

namespace trajectory {

class SkipBlend : public IBlend {
 public:
  static constexpr int32_t kOrigin = 72;
  static constexpr int32_t kOriginJerkLimited = 79;

  // Copies both segments. A tracked frame in the optional is taken over: its
  // inverse becomes the switch frame inverse and the optional is emptied.
  SkipBlend(const JointSetpoint& setpoint, const TrajectorySegmentVariant& firstSegment, int32_t firstMotionVersion,
            const TrajectorySegmentVariant& secondSegment, int32_t secondMotionVersion,
            std::optional<math::Transform3d>* trackedFrame = nullptr);
  SkipBlend(const SkipBlend& other);
  SkipBlend& operator=(const SkipBlend& other);
  ~SkipBlend() override = default;

  // First plus second segment.
  double getDuration() const override;
  BlendStepResult step(double dt, const JointSetpoint& previous, const math::Transform3d& tcp,
                       const kinematics::Links& links) override;
  // Throws runtime_exception::unknownRuntimeErrorException when the segment
  // active on entry is a joint segment.
  BlendStepResult stepInMovingFrame(double dt, const JointSetpoint& previous, const math::Transform3d& tcp,
                                    const kinematics::Links& links, const math::Transform3d& frame,
                                    const math::Vector6d& frameSpeed) override;

  double getTime() const { return mT; }
  double firstSegmentDuration() const;
  bool isInFirstSegment() const { return mT < firstSegmentDuration(); }
  // Joint distance of a joint segment, getLength of a Cartesian one; first
  // then second.
  math::Vector2d segmentLengths() const;
  math::Vector2d getPathLength() const { return segmentLengths(); }
  // Joint positions or tool pose, on the first segment before its end, else
  // on the second.
  JointOrPoseVector positionAt(double t) const;
  JointOrPoseVector pointAt(double t) const { return positionAt(t); }
  // Joint segment: norm of the joint speeds (accelerations); Cartesian
  // segment: its profile's speed (acceleration) at t plus the window start.
  double firstSegmentSpeed(double t) const;
  double getPathVelocity(double t) const { return firstSegmentSpeed(t); }
  double firstSegmentAcceleration(double t) const;
  void setSwitchFrame(const math::Transform3d& frame) { mSwitchFrameInverse = frame.inverse(); }
  const math::Transform3d& getSwitchFrameInverse() const { return mSwitchFrameInverse; }
  const JointSetpoint& getLastSetpoint() const { return mLastSetpoint; }
  const CartesianTrajectoryStepperVariant& getFirstStepper() const { return mFirstStepper; }
  const CartesianTrajectoryStepperVariant& getSecondStepper() const { return mSecondStepper; }
  bool isFrameMode() const { return mFrameMode; }

 private:
  void rebindSteppers();
  static bool isCartesian(const TrajectorySegmentVariant& segment) { return segment.holds<CartTrajectorySegment>(); }

  double mT = 0.0;
  TrajectorySegmentVariant mFirstSegment;
  CartesianTrajectoryStepperVariant mFirstStepper;
  int32_t mFirstMotionVersion;
  TrajectorySegmentVariant mSecondSegment;
  CartesianTrajectoryStepperVariant mSecondStepper;
  int32_t mSecondMotionVersion;
  JointSetpoint mLastSetpoint;
  bool mFrameMode = false;
  math::Transform3d mFrame;
  math::Vector6d mFrameSpeed;
  math::Transform3d mSwitchFrameInverse;
};

}  // namespace trajectory

VK_CONTAINER_TYPE_NAME(trajectory::SkipBlend);
