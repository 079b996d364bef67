#pragma once
// builtin::move: the base of the builtins that take over the commanded
// motion for many control cycles and plan it from the last commanded
// setpoint (the planned moves and the freedrive builtins).
//
// Every such builtin shares:
//   - the per-cycle step: the time available is scaled by the safety time
//     scale, the derived advance runs on the scaled time, and the time used
//     is scaled back (a scale of 0 or no number uses up the cycle without
//     advancing, so that no NaN reaches the script thread's time keeping);
//   - the start: freedrive refusal, robot lock, capture of the start
//     setpoint, and whether the arm is still moving without a prepared blend;
//   - the stop-before-start prelude: a move started while the arm moves
//     first brings it to rest, one stop step a cycle, and then starts again
//     from the standstill setpoint;
//   - the report of an overlapping blend: a robot message on the runtime
//     message queue, never an exception.
//
// One object serves every script thread of a program. Whatever a call sets
// up is reset when that call starts (after it has taken the robot lock), so
// nothing of an earlier call and nothing of a call refused by the lock
// reaches the running move.
//
// Runs in the runtime thread inside the calling script thread's step; no
// lock is taken and nothing is allocated per cycle.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "driverH5/safety/checks/ComplianceLimits.h"
#include "errorcodes/ErrorCodes.h"
#include "math/FixedVector.h"
#include "math/Q.h"
#include "math/Transform3d.h"
#include "vkcontrol/motion_control/FrameTracking.h"
#include "vkcontrol/motion_control/StopSteps.h"
#include "vkcontrol/runtime/Setpoint.h"
#include "vkcontrol/runtime/TargetMotionInfo.h"
#include "vkcontrol/runtime/vm/Builtin.h"
#include "vkcontrol/trajectory/MoveLimits.h"

namespace configuration {
class IJointConf;
class IToolConf;
}  // namespace configuration
namespace dev {
class IRobotDevice;
}
namespace runtime {
class Thread;
}
namespace safety {
class ComplianceH5;
}
namespace trajectory {
class BlendTrajectoryH5;
}
namespace motion_control {
class PathOffsetTracker;
namespace frame_tracking {
class FrameTracker;
}
}  // namespace motion_control

namespace builtin {

// Version (1 trapezoidal, 2 jerk-limited profiles), the motion id stamped
// into every setpoint the move writes, and the motion type of its motion
// data.
struct MotionDescriptor {
  std::int32_t version = 0;
  std::int32_t id = 0;
  std::int32_t type = 0;
};

// The form in which a move's target was given.
enum TargetKind : std::int32_t { JOINT_TARGET = 0, POSE_TARGET = 1, NAMED_TARGET = 2 };

// What the moves need of the safety compliance checker: the cycle's time
// scale, the torque evaluation of the move limits (null: the moves plan with
// the configured limits only), and the limit records the blend planners
// take.
class IMoveCompliance {
 public:
  virtual ~IMoveCompliance() = default;
  virtual double timeScale() = 0;
  virtual trajectory::IMoveLimitCompliance* moveLimits() = 0;
  virtual safety::ComplianceLimits safetyLimits() = 0;
  virtual const safety::FlangeLoadLimit* flangeLoadLimit() = 0;
};

// IMoveCompliance over the environment's compliance checker; without a
// checker the scale is 1 and there is no torque evaluation.
class CheckerMoveCompliance final : public IMoveCompliance, public trajectory::IMoveLimitCompliance {
 public:
  void bind(safety::ComplianceH5* checker) { checker_ = checker; }
  double timeScale() override;
  trajectory::IMoveLimitCompliance* moveLimits() override { return checker_ == nullptr ? nullptr : this; }
  safety::ComplianceLimits safetyLimits() override;
  const safety::FlangeLoadLimit* flangeLoadLimit() override;

  double computeTorqueOverload(const math::Q& q, const math::Vector6d& qd, const math::Vector6d& qdd,
                               dev::IRobotDevice& device, bool torqueOnly, bool skipAccelerationTerm,
                               bool firstSet) override;
  math::Vector6d computeJointTorques(const math::Q& q, const math::Vector6d& speeds,
                                     const math::Vector6d& accelerations, const configuration::PayloadData& payload,
                                     const math::Vector6d& deviceVector) override;

 private:
  safety::ComplianceH5* checker_ = nullptr;
};

// The stop steps of the prelude (StopSetpoints.h).
class StopSteps;

// The joint-speed norm above which a move counts as started in motion.
inline constexpr double kStartedInMotionSpeed = 0.01;
// Instructions charged to the calling thread by a move that ends in its
// start.
inline constexpr std::uint32_t kFinishedAtStartInstructions = 67;

class move : public runtime::builtin_fun {
 public:
  ~move() override;

  double step(double available, bool& finished) override;
  // The moves go on while the program lock is missed (a paused program's
  // move is brought to its end by the runtime's stop).
  bool runsWithoutLock() const override { return true; }

  // The derived move's advance of one cycle by dt (already scaled); returns
  // the scaled time used.
  virtual double advance(double dt, bool& finished) = 0;

  // The planned duration (the time at which the move hands over).
  double getDuration() const { return duration_; }
  double getFinalTime() const { return duration_; }
  const MotionDescriptor& getMotionDescriptor() const { return motionDescriptor_; }
  const runtime::Setpoint& getCurrentSetpoint() const { return setpoint_; }
  bool isRestartPending() const { return restartPending_; }
  bool isStartedInMotion() const { return startedInMotion_; }
  double getStartSpeedNorm() const { return startSpeedNorm_; }
  double getElapsedTime() const { return elapsedTime_; }
  TargetKind getTargetKind() const { return targetKind_; }

  // The compliance seam; null returns to the environment's checker.
  void setMoveCompliance(IMoveCompliance* compliance) { complianceOverride_ = compliance; }
  // The stop steps of the prelude; null returns to the joint- and
  // tool-space stops on the environment.
  void setStopSteps(motion_control::IStopSteps* steps) { stopStepsOverride_ = steps; }

 protected:
  move(MotionDescriptor descriptor, const configuration::IJointConf* jointConf,
       const configuration::IToolConf* toolConf);

  // Which moves the stop-before-start prelude brings to rest first.
  enum class StopFirst {
    // Every move started in motion (startedInMotion_): the joint and linear
    // moves.
    WHEN_STARTED_IN_MOTION,
    // Only a move whose planning asked for it (stoppingFirst_): the process
    // and circular moves, when their blend out of the arm's speed is one the
    // joints cannot turn. A restart that asks for it again planned nothing,
    // and the move ends there.
    WHEN_PLANNED,
  };

  // The shared start (freedrive refusal, robot lock, start setpoint).
  void startBase(bool& finished);
  // For a move that plans from where it starts, run after startBase: when
  // the call starts inside a cycle nothing has driven yet (the program slept
  // up to here while the arm still moved: a blend's rest, a move that ended
  // moving), the computed target's setpoint is moved on at its speed over
  // the part of the cycle before the call, so that the plan starts where the
  // arm is at the call and the cycle's step agrees with its speed (the
  // start setpoint is taken again from there).
  void startAtCallTime();
  // The stop-before-start prelude, run once a cycle at the top of the
  // derived advance before its own planning, with the step's motion time dt
  // and the cycle's state of the tracked frame (null: none tracked). True
  // when the prelude took this cycle: `used` is the motion time it used, and
  // `finished` is set when the move ended in its restart (or the restart
  // planned nothing). False: the move steps its own motion. A stop step
  // advances by the time given, not a full period: a call that starts inside
  // a cycle adds no second advance.
  bool stopFirst(StopFirst which, double dt, const motion_control::frame_tracking::FrameState* trackedFrame,
                 bool& finished, double& used);
  // Called after each stop step the prelude writes (a move that publishes
  // its motion info while the arm comes to rest).
  virtual void stopStepWritten() {}
  // The start run again from rest after the prelude; true when the move
  // finished in it.
  virtual bool restart() = 0;
  // The blend the previous move prepared, taken over by this move's start
  // (its pending mark cleared). A start that fails after that gives it back
  // (giveBlendBack, a no-op when none was taken), so that the runtime plays
  // the previous move's rest on while the program stops. startBase forgets
  // a blend taken by an earlier start.
  void takePreparedBlend();
  void giveBlendBack();
  // Pushes the warning as a robot message and releases the robot (keeping
  // the blend).
  void reportBlendOverlap(const errorcodes::ErrorBase& warning);
  // Releases the robot when the calling thread (or no thread) holds it;
  // another thread's lock is left alone and logged.
  void unlockRobotAfterMotion(std::int32_t continueMotionState);
  // The checks of the target's frame names against its kind.
  void checkReferenceFrame(TargetKind kind, const std::string& frameName) const;
  void checkGoalName(TargetKind kind, const std::string& goalName) const;
  // A pose expressed in a world-model frame, in the base frame. A frame
  // that hangs below the flange is taken at the tool pose of the computed
  // target's current waypoint; any other frame is taken from the world model
  // and, while the frame tracker tracks a frame, carried back by the
  // tracker's displacement (the tracker moves every commanded pose along).
  math::Vector6d poseToBase(const math::Vector6d& pose, const std::string& frameName) const;
  // The tool pose of the computed target's current waypoint: its first
  // segment's joint target by forward kinematics or its pose target; the
  // device's target tool pose when the segment holds no motion.
  math::Transform3d targetWaypointPose(dev::IRobotDevice& device) const;
  // The frame tracker and the path offset at their places, or null.
  motion_control::frame_tracking::FrameTracker* findFrameTracker() const;
  motion_control::PathOffsetTracker* findPathOffset() const;

  runtime::IRuntimeEnvironment& env() const;
  runtime::IComputedTarget& target() const;
  trajectory::BlendTrajectoryH5& blendBuilder() const;
  IMoveCompliance& compliance();
  motion_control::IStopSteps& stopSteps();
  double currentTimeScale() { return compliance().timeScale(); }

  MotionDescriptor motionDescriptor_;
  const configuration::IJointConf* jointConf_;
  const configuration::IToolConf* toolConf_;
  double timeScaleAtStart_ = 1.0;
  bool restartPending_ = false;
  bool startedInMotion_ = false;
  // The move's planning asked for the arm to come to rest first (see
  // StopFirst::WHEN_PLANNED).
  bool stoppingFirst_ = false;
  // This start took the previous move's prepared blend (takePreparedBlend).
  bool blendTaken_ = false;
  double startSpeedNorm_ = 0.0;
  math::Transform3d startTransform_;
  math::Transform3d targetTransform_;
  runtime::Setpoint setpoint_;
  math::Q targetJointPositions_;
  math::Vector6d targetPose_;
  math::Q startJointPositions_;
  math::Vector6d startJointSpeeds_;
  double elapsedTime_ = 0.0;
  double duration_ = 0.0;
  TargetKind targetKind_ = JOINT_TARGET;
  std::string goalName_;
  std::string referenceFrameName_;

 private:
  IMoveCompliance* complianceOverride_ = nullptr;
  CheckerMoveCompliance checkerCompliance_;
  motion_control::IStopSteps* stopStepsOverride_ = nullptr;
  // Built with the move, bound to the environment when used.
  std::unique_ptr<StopSteps> stopSteps_;
};

// builtin_with_frame_tracking<move>: the base of the planned moves. A move
// that starts while the frame tracker tracks a frame takes the tracking over
// for its own duration: it posts the frame's name in the environment (so
// isFrameTrackingEnabled is true), keeps a copy of the tracker's frame state
// provider and advances it once a cycle, adds the frame's motion to its own
// setpoints, and hands the tracking back to the tracker with the last
// setpoint it writes. Whichever of the two writers runs first with the frame
// posted hands it back; the other then finds nothing posted.
template <class Base>
class builtin_with_frame_tracking;

template <>
class builtin_with_frame_tracking<move> : public move {
 public:
  using FrameState = motion_control::frame_tracking::FrameState;

  ~builtin_with_frame_tracking() override = default;

  const math::Vector6d& getPreviousFrameSpeed() const { return previousFrameSpeed_; }
  const math::Vector6d& getPreviousFrameSpeedScaled() const { return previousFrameSpeedScaled_; }

 protected:
  using move::move;

  // A frame is posted by this move (or another one of the program).
  bool frameTracked() const;
  // This cycle's state of the tracked frame: the move's provider advanced
  // by one cycle. Identity and zero without a provider.
  virtual FrameState trackedFrameState();
  // The start setpoint of a move started while the tracker tracks a frame;
  // takes the tracking over (see the class comment). The move's setpoint
  // unchanged when the tracker is not tracking.
  runtime::Setpoint trackedStartSetpoint();
  // The move's setpoint with the frame's motion taken out of its speeds, and
  // the tracking handed back to the tracker from the given frame state. The
  // setpoint unchanged when no frame is posted.
  runtime::Setpoint computeTrackedSetpoint(const FrameState& frameState, const runtime::Setpoint& previous,
                                           double dt, bool axisGroup);
  // Writes computeTrackedSetpoint's setpoint as the move's.
  void writeTrackedSetpoint(const FrameState& frameState, const runtime::Setpoint& previous, double dt,
                            const runtime::TargetMotionSegment& motionInfo);
  // Writes the move's setpoint, stamped with motionId; a posted frame is
  // handed back to the tracker at the frame's current pose first.
  void writeCurrentSetpoint(std::int32_t motionId, const runtime::TargetMotionSegment& motionInfo);
  // After a failed start: a frame this move took over goes back to the
  // tracker at the frame's current pose, so that a refused move never ends
  // the tracking. Never throws.
  void handBackTrackingAfterFailure() noexcept;
  // Joint speeds at q that make the tool follow the frame.
  math::Vector6d frameFollowingSpeed(const math::Q& q, const FrameState& frameState) const;
  // The frame-following speeds of the cycle's setpoint, stored for the next
  // cycle's accelerations (zero without a posted frame).
  void storeFrameSpeeds(const math::Q& q, const FrameState& frameState);
  // The world model's time step (0.002 s without an axis group).
  double worldModelTimeStep() const;
  // The tool offset and calibrated links the frame-tracking speeds use.
  math::Transform3d trackingTcp() const;
  kinematics::Links trackingLinks() const;

  std::optional<motion_control::frame_tracking::TrackedFrameStateSetpointProvider> frameStateProvider_;
  math::Vector6d previousFrameSpeed_;
  math::Vector6d previousFrameSpeedScaled_;
  // The calling thread's tracking value, saved when the move takes a frame
  // over (the thread's value is 0 while the move carries the frame), and the
  // thread it belongs to until it is written back (null when nothing is
  // saved).
  std::int32_t savedThreadTrackingValue_ = 0;
  runtime::Thread* trackingValueThread_ = nullptr;

 private:
  // Clears the posted frame and writes the saved tracking value back.
  void releasePostedFrame();
  void restoreThreadTrackingValue();
};

}  // namespace builtin
