#pragma once
// Frame tracking: where a tracked world-model frame is and how fast it moves
// (the tracked frame state providers), and the functions that move velocities
// between the base frame, a moving frame and joint space.
//
// A frame carried by an external axis group other than the robot base's is
// read from the world model's axis groups, its velocity from the axis motion
// (the axis alternative). Any other frame is read from the world model's
// frames and its velocity estimated by differencing its pose over the
// device's time (the world alternative).

#include <optional>
#include <string>
#include <variant>

#include "math/FixedVector.h"
#include "math/Q.h"
#include "math/Transform3d.h"
#include "vkcontrol/kinematics/Links.h"
#include "vkcontrol/motion_control/PathOffsetTracker.h"

namespace runtime {
class IComputedTarget;
}
namespace actin::interfaces {
class IAxisGroup;
}

namespace motion_control {

// What frame tracking needs of the robot device: the world model and the
// device time (its cycle count times its cycle period, in seconds).
class IFrameTrackingDevice {
 public:
  virtual ~IFrameTrackingDevice() = default;
  virtual actin::interfaces::IWorldModelFrames& getWorldModelFrames() = 0;
  virtual actin::interfaces::IAxisGroup& getAxisGroup() = 0;
  virtual double getDeviceTime() const = 0;
};

// The runtime environment as the frame tracker and the frame-tracking
// functions see it.
class IFrameTrackingEnvironment : public IPathOffsetEnvironment {
 public:
  virtual IFrameTrackingDevice& getFrameTrackingDevice() = 0;
  virtual const runtime::IComputedTarget& getComputedTarget() = 0;
};

namespace frame_tracking {

// A frame relative to "base" and its twist (linear m/s, then angular rad/s,
// base axes).
struct FrameState {
  math::Transform3d pose;
  math::Vector6d twist;
};

struct WorldFrameState {
  WorldFrameState() = default;
  WorldFrameState(std::string name, const math::Transform3d& pose, double lastTime_)
      : frameName(std::move(name)), lastTime(lastTime_), state{pose, math::Vector6d()} {}
  std::string frameName;
  // Device time of the last accepted update, s.
  double lastTime = 0.0;
  FrameState state;
};

struct AxisFrameState {
  AxisFrameState() = default;
  explicit AxisFrameState(std::string name) : frameName(std::move(name)) {}
  std::string frameName;
  FrameState state;
};

class TrackedFrameStateProvider {
 public:
  // An empty world alternative: no name, identity pose, zero twist, time 0.
  TrackedFrameStateProvider() = default;
  TrackedFrameStateProvider(const TrackedFrameStateProvider&) = default;
  TrackedFrameStateProvider& operator=(const TrackedFrameStateProvider&) = default;
  virtual ~TrackedFrameStateProvider() = default;

  // Advances the active alternative; std::bad_variant_access when there is
  // none.
  virtual void update(IFrameTrackingDevice& device, const runtime::IComputedTarget& computedTarget, double scale);
  virtual const FrameState& getState() const;

  void setWorldFrame(const std::string& name, const math::Transform3d& pose, double lastTime);
  void setAxisFrame(const std::string& name);
  bool isAxisFrame() const { return std::holds_alternative<AxisFrameState>(frame_); }
  // No alternative, as after a failed assignment.
  void clearFrame() { frame_ = std::monostate(); }
  bool isValueless() const { return std::holds_alternative<std::monostate>(frame_); }
  // Name of the active alternative's frame; empty when there is none.
  std::string getFrameName() const;

 private:
  std::variant<WorldFrameState, AxisFrameState, std::monostate> frame_;
};

// A motion's copy of the tracker's provider, advanced with the program's time
// scale. The actual twist is the one the tool follows at the current speed,
// the nominal one the twist at full speed.
class TrackedFrameStateSetpointProvider : public TrackedFrameStateProvider {
 public:
  explicit TrackedFrameStateSetpointProvider(const TrackedFrameStateProvider& source)
      : TrackedFrameStateProvider(source) {}

  // The base update at scale 1, then the two views. A world frame with a time
  // scale below 1e-12 (or NaN) raises unknownRuntimeErrorException after the
  // base state has been advanced.
  void update(IFrameTrackingDevice& device, const runtime::IComputedTarget& computedTarget,
              double timeScale) override;
  // The actual state; std::bad_variant_access when there is no alternative.
  const FrameState& getState() const override;
  const FrameState& getNominalState() const { return nominal_; }

 private:
  FrameState actual_;
  FrameState nominal_;
};

// (v_f + w_f x (p - p_f), w_f): the velocity of the point P if it were fixed
// to the frame.
math::Vector6d frameVelocityAtPose(const math::Transform3d& pose, const FrameState& frame);
// x - frameVelocityAtPose(P, frame).
math::Vector6d relativeSpeed(const math::Transform3d& pose, const math::Vector6d& toolSpeed,
                             const FrameState& frame);
// Joint speeds at qJ that make the TCP at qPose follow the frame.
math::Vector6d frameFollowingJointSpeed(IPathOffsetEnvironment& environment, const math::Q& qPose,
                                        const math::Q& qJ, const FrameState& frame);
math::Vector6d frameFollowingJointSpeed(const math::Transform3d& tcp, const kinematics::Links& links,
                                        const math::Q& qPose, const math::Q& qJ, const FrameState& frame);
// Joint speeds of the tool's motion relative to the frame.
math::Vector6d removeFrameMotionFromJointSpeed(IPathOffsetEnvironment& environment, const math::Q& q,
                                               const math::Vector6d& qd, const math::Q& qJ, const FrameState& frame);
inline math::Vector6d jointSpeedRelativeToFrame(IPathOffsetEnvironment& environment, const math::Q& q,
                                                const math::Vector6d& qd, const math::Q& qJ,
                                                const FrameState& frame) {
  return removeFrameMotionFromJointSpeed(environment, q, qd, qJ, frame);
}
// Joint speeds of a motion given relative to the frame (qRel, qdRel, moved
// by D) plus the frame's own motion.
math::Vector6d addFrameMotionToJointSpeed(const math::Transform3d& tcp, const kinematics::Links& links,
                                          const math::Q& q, const math::Q& qRel, const math::Vector6d& qdRel,
                                          const math::Transform3d& displacement, const FrameState& frame);
// frameFollowingJointSpeed with the path offset applied to the frame's
// velocity (unchanged while the path offset tracker is disabled).
math::Vector6d frameFollowingJointSpeedWithPathOffset(IPathOffsetEnvironment& environment, const math::Q& qPose,
                                                      const math::Q& qJ, const FrameState& frame);
inline math::Vector6d frameFollowingJointSpeedWithOffset(IPathOffsetEnvironment& environment, const math::Q& qPose,
                                                         const math::Q& qJ, const FrameState& frame) {
  return frameFollowingJointSpeedWithPathOffset(environment, qPose, qJ, frame);
}

struct FrameAxisGroupInfo {
  std::optional<std::string> frameGroup;
  std::optional<std::string> baseGroup;
  // The two differ, an empty answer counting as a value of its own.
  bool differ = false;
};
// Which axis groups carry the frame and "base".
FrameAxisGroupInfo frameAxisGroupInfo(IFrameTrackingEnvironment& environment, const std::string& frameName);

}  // namespace frame_tracking
}  // namespace motion_control
