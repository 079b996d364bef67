#pragma once
// motion_control::PathOffsetTracker: lets a running program shift its path by
// a small pose offset. The program sets a target offset in one of five
// reference frames; every control cycle the tracker converts it to the base
// frame, low-pass filters it, can advance it at a scaled rate while the motion
// is slowed down, and hands the offset and its velocity to the trajectory
// offsetter. Offset provider 2.
//
// An offset is six doubles: translation (m), then a rotation vector (rad).
// Applying it in the base frame moves a position p to p + dp and a rotation
// R to Rot(dr) * R.

#include <cstdint>
#include <string>

#include "math/FixedVector.h"
#include "math/Matrix.h"
#include "math/Q.h"
#include "math/Transform3d.h"
#include "vkcontrol/kinematics/Links.h"
#include "vkcontrol/motion_control/OffsetProvider.h"

namespace actin::interfaces {
class IWorldModelFrames;
class IActinState;
}  // namespace actin::interfaces

namespace motion_control {

// What the path offset tracker and the functions that find it need of the
// runtime environment.
class IPathOffsetEnvironment {
 public:
  virtual ~IPathOffsetEnvironment() = default;
  // The offset provider at a fixed place (0 to 3), or null.
  virtual IOffsetProvider* getOffsetProvider(int index) = 0;
  // The frame the program's motions are given in; empty when none.
  virtual std::string getMotionFrameName() const = 0;
  // Pose and twist (linear, angular; base axes) relative to "base" of the
  // frame frame tracking follows (the frame tracker's, else the motion
  // frame), from the world model's axis groups.
  virtual void getTrackedFrameMotion(math::Transform3d& pose, math::Vector6d& twist) = 0;
  // The current safety time scale.
  virtual double getSafetyTimeScale() const = 0;
  virtual actin::interfaces::IWorldModelFrames& getWorldModelFrames() = 0;
  virtual actin::interfaces::IActinState& getActinState() = 0;
  // The robot device's current joint positions.
  virtual math::Vector6d getJointPositions() const = 0;
  // The TCP offset in use and the calibrated links of the kinematic model.
  virtual math::Transform3d getTcpOffset() const = 0;
  virtual kinematics::Links getCalibratedLinks() const = 0;
};

class PathOffsetTracker : public IOffsetProvider {
 public:
  enum OffsetType : int32_t { NONE = 0, BASE = 1, TOOL = 2, MOTION = 3, TOOL_POINT = 4, NAMED_FRAME = 5 };
  static constexpr double DEFAULT_MAX_POSITION_OFFSET = 0.1;
  static constexpr double DEFAULT_MAX_ORIENTATION_OFFSET = 0.523598776;

  PathOffsetTracker() = default;

  // Disables the tracker and clears the offsets, the applied one included;
  // the environment, the limits and alpha stay.
  void reset() override;
  bool isEnabled() const override { return enabled_; }
  OffsetUpdate update(const math::Transform3d& pose, const math::Vector6d& speed, double scale,
                      bool scaled) override;
  int getProviderIndex() const override { return PATH_OFFSET_INDEX; }
  errorcodes::ErrorBase getLimitError(int limit) const override;
  bool requiresAccelerationCheck() const override { return true; }
  runtime::RuntimeException makeOverloadException() const override;
  double getTimeStep() const override { return OFFSET_CONTROL_PERIOD; }
  bool tracksMovingFrame() const override { return false; }

  // The target offset expressed in the frame of the given type.
  virtual math::Vector6d getPathOffset(int32_t type);
  // Offset velocity plus the speed, its angular part turned by the applied
  // rotation.
  virtual math::Vector6d applyToSpeed(const math::Vector6d& speed) const;
  virtual bool hasValidOffsetType() const { return isValidOffsetType(type_); }
  // Enabled and attached to an environment.
  bool isActive() const override { return enabled_ && hasEnvironment_; }
  virtual bool isValidOffsetType(int32_t type) const { return type >= BASE && type <= NAMED_FRAME; }
  virtual bool isMotionFrameUndefined(int32_t type) const;

  // Validates and stores a new target offset; applied from the next update.
  // An offset whose lengths are not at most the maxima (NaN included) is
  // refused.
  void setPathOffset(const math::Vector6d& offset, int32_t type, const std::string& frameName);
  void enable();
  void setEnvironment(IPathOffsetEnvironment* environment);
  bool hasEnvironment() const { return hasEnvironment_; }
  void setAlphaFilter(double alpha);
  double getAlphaFilter() const { return alpha_; }
  // Stored unchecked; a NaN maximum refuses every offset.
  void setMaxOffset(double position, double orientation);
  double getMaxPositionOffset() const { return maxPositionOffset_; }
  double getMaxOrientationOffset() const { return maxOrientationOffset_; }
  const math::Vector6d& getOffsetVelocity() const { return offsetVelocity_; }
  // Rotation with columns along the motion direction (type 3).
  math::Rotation3d getMotionFrame() const;
  const math::Transform3d& getTcpPose() const { return tcpPose_; }
  const math::Vector3d& getMotionDirection() const { return motionDirection_; }
  const math::Vector6d& getAppliedOffset() const { return appliedOffset_; }
  const math::Vector6d& getTargetOffset() const { return targetOffset_; }
  const math::Vector6d& getFilteredOffset() const { return filteredOffset_; }
  int32_t getOffsetType() const { return type_; }
  const std::string& getFrameName() const { return frameName_; }

 private:
  math::Rotation3d getRotationBaseToRaw(int32_t type) const;
  math::Vector3d motionDirectionOf(const math::Vector6d& speed) const;

  math::Vector6d rawOffset_;
  math::Vector6d targetOffset_;
  math::Vector6d filteredOffset_;
  math::Vector6d appliedOffset_;
  int32_t type_ = NONE;
  double alpha_ = 1.0;
  std::string frameName_;
  math::Transform3d tcpPose_;
  math::Vector6d tcpSpeed_;
  math::Vector3d motionDirection_;
  math::Vector6d offsetInTcp_;
  math::Vector6d offsetVelocity_;
  IPathOffsetEnvironment* environment_ = nullptr;
  bool hasEnvironment_ = false;
  bool enabled_ = false;
  double maxPositionOffset_ = DEFAULT_MAX_POSITION_OFFSET;
  double maxOrientationOffset_ = DEFAULT_MAX_ORIENTATION_OFFSET;
};

// The environment's provider 2 as a path offset tracker; std::bad_cast when
// it is not one.
PathOffsetTracker& pathOffsetTrackerOf(IPathOffsetEnvironment& environment);
// applyToSpeed when the tracker is enabled, else the speed unchanged.
math::Vector6d applyPathOffsetToSpeed(IPathOffsetEnvironment& environment, const math::Vector6d& speed);
// The joint speeds that produce the offset velocity at q (zero offset
// velocity when the tracker is disabled).
math::Vector6d getPathOffsetJointSpeeds(IPathOffsetEnvironment& environment, const math::Q& q);
inline math::Vector6d pathOffsetJointSpeed(IPathOffsetEnvironment& environment, const math::Q& q) {
  return getPathOffsetJointSpeeds(environment, q);
}

}  // namespace motion_control
