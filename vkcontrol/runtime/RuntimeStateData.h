#pragma once
// runtime::RuntimeStateData: what the run states ask and do, over the
// runtime machine, its environment and the robot device the machine drives
// now. It keeps the little that outlives a single run state: the pause
// point, the move back to it, the retraction handler and the end state of
// a retraction.
//
// The pause point records where the program was when it paused (the control
// mode, the position, the force controller's byte flag, the thread that held
// the robot and the frame tracking in force) so that resuming can bring the
// arm back and restore them. The operations that need it throw
// std::bad_optional_access while none is saved.
//
// "RuntimeMachine" thread only, from the run states. The return move and the
// retraction move are built once, at construction, and reused; the pause
// point keeps room for a frame name, so saving one allocates nothing.

#include <cstdint>
#include <memory>
#include <string>

#include "math/Q.h"
#include "math/Transform3d.h"
#include "utility/NonCopyable.h"
#include "vkcontrol/motion_control/FrameTracking.h"
#include "vkcontrol/runtime/IJointMove.h"
#include "vkcontrol/runtime/IRuntimeStateData.h"
#include "vkcontrol/runtime/RetractionHandler.h"

namespace dev {
class IRobotDevice;
}
namespace motion_control {
class IJointPositionDeviationHandler;
namespace frame_tracking {
class FrameTracker;
}
}  // namespace motion_control

namespace runtime {

class Program;
class RuntimeEnvironment;
class Thread;

// The runtime machine as the run-state data sees it.
class IRunStateFacilitator {
 public:
  virtual ~IRunStateFacilitator() = default;
  // The primary program being run; null when there is none.
  virtual Program* getCurrentProgram() = 0;
  // One step of the primary program (the machine's program step).
  virtual std::int32_t stepPrimaryProgram() = 0;
  // The applied speed fraction.
  virtual double getSpeedFraction() = 0;
  virtual void setSpeedFraction(double fraction) = 0;
  // The speed fraction the clients asked for, the upper limit of the
  // applied one.
  virtual double getTargetSpeedFraction() = 0;
  virtual bool isRobotControlAllowed() = 0;
  // Clears the program-failed-with-an-exception flag.
  virtual void clearProgramErrorFlag() = 0;
  // The controller ends once the primary program has run.
  virtual bool isQuitWhenProgramDone() = 0;
  // The payload is checked after a pause.
  virtual bool isPayloadCheckEnabled() = 0;
  // Null when the machine has none.
  virtual motion_control::IJointPositionDeviationHandler* getDeviationHandler() = 0;
  // The motion-end stage still has the rest of a move to play (see
  // RuntimeMachine::isMotionEndPlaying).
  virtual bool isMotionEndPlaying() { return false; }
};

class RuntimeStateData final : public IRuntimeStateData, public utility::NonCopyable {
 public:
  // The move back to the pause point: acceleration 0.2 rad/s^2, speed
  // 0.1 rad/s.
  static constexpr double RETURN_ACCELERATION = 0.2;
  static constexpr double RETURN_SPEED = 0.1;
  static constexpr double CONTROL_PERIOD = 0.002;
  // Joint target speeds at most this (rad/s) are at standstill.
  static constexpr double STANDSTILL_SPEED = 1e-6;
  // The scale motion restarts from, so that the compliance checker ramps
  // it up (2000 times the double-precision epsilon).
  static constexpr double RAMP_START_SCALE = 4.440892098500626e-13;
  static constexpr std::int32_t RAMP_REASON = 62;
  // The payload check accepts currents within this share of the way from
  // the target current towards each expected limit.
  static constexpr double PAYLOAD_BAND = 0.3;
  // Target codes.
  static constexpr std::int32_t HOLD_LAST_TARGET_CODE = 49;
  static constexpr std::int32_t FREEZE_CODE = 50;
  static constexpr std::int32_t TRACKING_RESTORE_CODE = 52;

  // Tracking kinds of a pause point.
  enum TrackingKind : std::int32_t { NO_TRACKING = 0, FRAME_NAME = 1, FRAME_TRACKER = 2 };

  struct PausePoint {
    std::int32_t controlMode = 0;
    math::Q position;
    std::uint8_t forceFlag = 0;
    Thread* lockHolder = nullptr;
    std::int32_t trackingKind = NO_TRACKING;
    std::string frameName;
    // The frame pose tracking started at, and the tracker's frame state.
    math::Transform3d framePose;
    motion_control::frame_tracking::TrackedFrameStateProvider frameState;
  };

  // The return move and the retraction move are taken over; neither may be
  // null (std::invalid_argument).
  RuntimeStateData(IRunStateFacilitator& machine, RuntimeEnvironment& environment,
                   std::unique_ptr<IJointMove> returnMove, std::unique_ptr<IJointMove> retractionMove);
  ~RuntimeStateData() override;

  bool isPositionDeviationAbove(double limit) override;
  bool isRetractionNeeded() override;
  bool isTimeScaleZero() override;
  bool isAtStandstill() override;
  bool areExternalAxesStill() override;
  bool hasProgram() override;
  bool isProgramFinished() override;
  bool isMotionEndPlaying() override { return machine_.isMotionEndPlaying(); }
  bool canHoldPause() override;
  void savePausePoint() override;
  // Nothing waits at a cleared pause point any more.
  void clearPausePoint() override {
    hasPausePoint_ = false;
    programAtPausePoint_ = false;
    releaseReturnMove();
  }
  void requestResumeWhenSafe() override;
  bool isRobotControlAllowed() override { return machine_.isRobotControlAllowed(); }
  bool isSafetyModeNormalOrReduced() override;
  void restorePausedState() override;
  bool startReturnMove() override;
  void stepProgram() override { machine_.stepPrimaryProgram(); }
  void resetAfterStop() override;
  void holdLastTarget() override;
  void notifyProgramStarted() override;
  void notifyProgramPaused() override;
  void notifyProgramStopped() override;
  void notifyProgramResumed() override;
  void endInterpreterMode() override;
  void freezeTargetAtActual() override;
  bool canResumeInPlace() override;
  bool isForceModeResumeBlocked() override;
  void markProgramRan() override { programRan_ = true; }
  bool stepReturnMove() override;
  void releaseReturnMove() override;
  void unlockAfterMotion(std::int32_t continueState) override;
  void endSpecialControlMode() override;
  bool stepRetraction() override;
  void prepareRetraction() override;
  void setRetractionEndState(std::int32_t stateId) override { retractionEnd_ = stateId; }
  std::int32_t retractionEndState() override { return retractionEnd_; }
  bool hasReturnMove() override { return hasReturnMove_; }
  void checkPayload() override;
  void restoreSpeedFraction() override;
  void rampSpeedFromZero() override { setSpeedScale(RAMP_START_SCALE, RAMP_REASON); }
  void setSpeedScale(double scale, std::int32_t reason) override;
  void clearProgramExceptionFlag() override;
  void stopTracking() override;
  bool isRetractionToStop() override;
  void holdActualPosition(std::int32_t code) override;
  void clearBreakPointFlag() override;
  void resetForceController() override;
  void setProgramAtPausePoint(bool held) override { programAtPausePoint_ = held; }
  bool isProgramAtPausePoint() override { return programAtPausePoint_; }
  void stepMotionAtPausePoint() override;

  // For the tests.
  bool hasPausePoint() const { return hasPausePoint_; }
  const PausePoint& pausePoint() const;
  bool programRan() const { return programRan_; }
  RetractionHandler& retractionHandler() { return retraction_; }

 private:
  dev::IRobotDevice& device();
  const PausePoint& requirePausePoint() const;
  motion_control::frame_tracking::FrameTracker* frameTracker();
  // The compliance checker's current time scale (1 without a checker).
  double timeScale();
  bool isTrajectoryOffsetActive();
  bool isCurrentOffsetActive();
  void handTimeScale(double scale, std::int32_t reason);

  IRunStateFacilitator& machine_;
  RuntimeEnvironment& env_;
  bool programRan_ = false;
  std::unique_ptr<IJointMove> returnMove_;
  bool hasReturnMove_ = false;
  bool programAtPausePoint_ = false;
  PausePoint pausePoint_;
  bool hasPausePoint_ = false;
  RetractionHandler retraction_;
  std::int32_t retractionEnd_ = -1;
};

}  // namespace runtime
