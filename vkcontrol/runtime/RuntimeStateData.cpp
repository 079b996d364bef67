/*
 * Answers the questions of the run states and carries out their actions on the environment, the
 * robot device and the machine behind them. The states decide when something happens; the methods
 * here decide how, and share the pause point and the return move. Leaving Pausing fills the pause
 * point, Resuming moves the arm back to it when it cannot go on in place, and restorePausedState
 * puts the saved modes back and drops it. Methods that read the pause point throw when none is
 * saved, so they depend on that order. The device is required and its absence throws, while most
 * other parts of the environment are optional and are tested for null where they are used.
 */
#include "vkcontrol/runtime/RuntimeStateData.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>

#include "driverH5/dev/IRobotDevice.h"
#include "driverH5/dev/RealRobotDevice.h"
#include "driverH5/safety/checks/ComplianceH5.h"
#include "errorcodes/ErrorCodes.h"
#include "message/RobotDriverMessage.h"
#include "utility/Log.h"
#include "utility/StopState.h"
#include "vkcontrol/actin/external_axes/ExternalAxesBus.h"
#include "vkcontrol/actin/wrapper/IAxisGroup.h"
#include "vkcontrol/motion_control/FrameTracker.h"
#include "vkcontrol/motion_control/IJointPositionDeviationHandler.h"
#include "vkcontrol/motion_control/ITrajectoryOffsetterControl.h"
#include "vkcontrol/runtime/BreakPointHandler.h"
#include "vkcontrol/runtime/ErrorCodeMessageHandler.h"
#include "vkcontrol/runtime/IForceControlAccess.h"
#include "vkcontrol/runtime/ProgramPlayer.h"
#include "vkcontrol/runtime/RuntimeEnvironment.h"
#include "vkcontrol/runtime/WrongPayloadCheckers.h"
#include "vkcontrol/runtime/vm/Program.h"

namespace runtime {

namespace {

constexpr int kSafetyModeNormal = 1;
constexpr int kSafetyModeReduced = 2;
constexpr int kStandstillTargetType = 1;
// 253 does not fit into a signed byte; the cast keeps its bits, so the value sent is -3.
constexpr std::int8_t kRuntimeSource = static_cast<std::int8_t>(253);
constexpr std::int32_t kPayloadWarningLevel = 2;
// The room kept for the frame name of a pause point.
constexpr std::size_t kFrameNameRoom = 256;
// Codes of leaving a special control mode.
constexpr std::int32_t kLeaveForceModeCode = 2;
constexpr std::int32_t kLeaveForceModeFlagCode = 61;
constexpr std::int32_t kLeaveJointTorqueCode = 3;
constexpr std::int32_t kLeaveFreedriveCode = 5;
constexpr std::int32_t kLeaveOtherCode = 0;

// Runs inside the initialiser list, so a missing move fails the construction and the later calls
// on returnMove_ need no null test.
std::unique_ptr<IJointMove> required(std::unique_ptr<IJointMove> move) {
  if (move == nullptr) throw std::invalid_argument("runtime::RuntimeStateData needs its two joint moves");
  return move;
}

}  // namespace

RuntimeStateData::RuntimeStateData(IRunStateFacilitator& machine, RuntimeEnvironment& environment,
                                   std::unique_ptr<IJointMove> returnMove, std::unique_ptr<IJointMove> retractionMove)
    : machine_(machine),
      env_(environment),
      returnMove_(required(std::move(returnMove))),
      retraction_(&environment, CONTROL_PERIOD, required(std::move(retractionMove))) {
  returnMove_->setEnvironment(&env_);
  pausePoint_.frameName.reserve(kFrameNameRoom);
}

RuntimeStateData::~RuntimeStateData() = default;

// ---- helpers ------------------------------------------------------------------------

dev::IRobotDevice& RuntimeStateData::device() {
  // Callers use the reference without a test, so a missing device ends the call with an exception.
  // checkPayload asks the environment itself, because there a missing device is no error.
  dev::IRobotDevice* d = env_.getRobotDevice();
  if (d == nullptr) throw std::logic_error("runtime::RuntimeStateData: the environment has no robot device");
  return *d;
}

const RuntimeStateData::PausePoint& RuntimeStateData::requirePausePoint() const {
  // The pause point is a plain member with a flag beside it. restorePausedState drops it by
  // clearing the flag alone, so the old contents remain in memory and must not be read past this
  // check.
  if (!hasPausePoint_) throw std::bad_optional_access();
  return pausePoint_;
}

const RuntimeStateData::PausePoint& RuntimeStateData::pausePoint() const { return requirePausePoint(); }

motion_control::frame_tracking::FrameTracker* RuntimeStateData::frameTracker() {
  // Gives null when the slot is empty or holds a provider of another type, so each caller tests
  // the result.
  return dynamic_cast<motion_control::frame_tracking::FrameTracker*>(
      env_.getOffsetProvider(motion_control::FRAME_TRACKER_INDEX));
}

double RuntimeStateData::timeScale() {
  const safety::ComplianceH5* compliance = env_.getComplianceChecker();
  // Without a compliance checker motion runs at full scale, which agrees with isTimeScaleZero
  // answering false in that case.
  return compliance == nullptr ? 1.0 : compliance->getComplianceResult().getScale();
}

bool RuntimeStateData::isTrajectoryOffsetActive() {
  const motion_control::ITrajectoryOffsetterControl* control = env_.getTrajectoryOffsetterControl();
  // True as soon as a provider is selected, even if it is not active yet; isCurrentOffsetActive
  // asks for the stronger condition. canHoldPause depends on the difference.
  return control != nullptr && control->hasSelectedProvider();
}

bool RuntimeStateData::isCurrentOffsetActive() {
  const motion_control::ITrajectoryOffsetterStatus* status = env_.getTrajectoryOffsetterStatus();
  return status != nullptr && status->isSelectedProviderActive();
}

void RuntimeStateData::handTimeScale(double scale, std::int32_t reason) {
  if (safety::IComplianceTimeScale* receiver = env_.getComplianceTimeScale()) {
    const safety::ComplianceResult result(scale, reason);
    receiver->setTimeScale(result, result);
  }
}

// ---- questions ------------------------------------------------------------------------

bool RuntimeStateData::isPositionDeviationAbove(double limit) {
  const PausePoint& p = requirePausePoint();
  const math::Q actual = device().getActualJointPositions();
  // One joint is enough, the deviations are not summed. With the resume limit of 0.09, a single
  // joint that is 0.10 off gives true although the other five match, while 0.05 on all six gives
  // false.
  for (unsigned j = 0; j < 6; ++j) {
    const double d = std::fabs(p.position.getTotalAngle(j) - actual.getTotalAngle(j));
    // A position that is not a number is too far away.
    if (!(d <= limit)) return true;
  }
  return false;
}

bool RuntimeStateData::isRetractionNeeded() {
  IControlMode* mode = env_.getControlMode();
  // A countdown of the deviation handler matters in position control only; in any other mode the
  // arm is not retracted.
  if (mode == nullptr || mode->getMode() != control_mode::POSITION) return false;
  motion_control::IJointPositionDeviationHandler* handler = machine_.getDeviationHandler();
  return handler != nullptr && handler->isCountingDown();
}

bool RuntimeStateData::isTimeScaleZero() {
  const safety::ComplianceH5* compliance = env_.getComplianceChecker();
  // With no checker this cannot end a deceleration, and the states then wait for isAtStandstill
  // alone.
  return compliance != nullptr && compliance->isStandingStill();
}

bool RuntimeStateData::isAtStandstill() {
  // The target speeds are tested, not the measured ones, and all six joints must be within the
  // limit.
  const math::Vector6d qd = device().getTargetJointSpeeds(kStandstillTargetType);
  for (unsigned j = 0; j < 6; ++j) {
    // A speed that is not a number is not standing still.
    if (!(std::fabs(qd[j]) <= STANDSTILL_SPEED)) return false;
  }
  return true;
}

bool RuntimeStateData::areExternalAxesStill() {
  dev::IRobotDevice& d = device();
  // With the bus disabled the axis groups are not asked, so Stopping is not held up by them.
  if (!d.getExternalAxesBus().isEnabled()) return true;
  return !d.getAxisGroup().isAnyAxisGroupMoving();
}

bool RuntimeStateData::hasProgram() { return machine_.getCurrentProgram() != nullptr; }

bool RuntimeStateData::isProgramFinished() {
  Program* program = machine_.getCurrentProgram();
  // No program counts as finished. Pausing therefore ends in Stopped and not in Paused when the
  // program is gone, once the arm stands.
  return program == nullptr || program->isFinished();
}

bool RuntimeStateData::canHoldPause() {
  // The order of the tests decides. A tracked frame that belongs to an axis group can be held, and
  // so can an active offset. A provider that is selected but not active cannot, nor can a tracked
  // frame name without axis groups. With no tracking at all the pause holds. On false, Pausing
  // turns into a stop.
  if (env_.hasTrackedFrameName() &&
      !device().getAxisGroup().getAxisGroupsOfFrame(env_.getTrackedFrameName()).empty()) {
    return true;
  }
  if (isCurrentOffsetActive()) return true;
  if (isTrajectoryOffsetActive()) return false;
  return !env_.hasTrackedFrameName();
}

bool RuntimeStateData::isSafetyModeNormalOrReduced() {
  const int mode = device().getSafetyMode();
  return mode == kSafetyModeNormal || mode == kSafetyModeReduced;
}

bool RuntimeStateData::canResumeInPlace() {
  const PausePoint& p = requirePausePoint();
  // True lets Resuming skip the return move and lets Paused accept a deviation above its limit. A
  // force mode flag that is set does not help a pause point saved in position control: the saved
  // mode must be force mode too.
  if (p.controlMode == control_mode::FREEDRIVE) return true;
  IForceControlAccess* force = env_.getForceControlAccess();
  if (force != nullptr && force->isForceModeFlagSet()) return p.controlMode == control_mode::FORCE;
  return false;
}

bool RuntimeStateData::isForceModeResumeBlocked() {
  const PausePoint& p = requirePausePoint();
  IForceControlAccess* force = env_.getForceControlAccess();
  // For a pause point saved in force mode this is the exact opposite of canResumeInPlace; for
  // other modes it is false. A missing force control access counts as blocked.
  return p.controlMode == control_mode::FORCE && !(force != nullptr && force->isForceModeFlagSet());
}

// Asked when Retracting is entered: if true, a retraction that was begun for a pause ends in
// Stopped instead of Paused.
bool RuntimeStateData::isRetractionToStop() { return isCurrentOffsetActive() || env_.hasTrackedFrameName(); }

// ---- the pause point --------------------------------------------------------------------

void RuntimeStateData::savePausePoint() {
  // The first save wins. When a pause interrupts the return move, Pausing is left a second time
  // with the arm somewhere on the way; saving again would replace the point the program waits at
  // with that position.
  if (hasPausePoint_) return;
  PausePoint& p = pausePoint_;
  dev::IRobotDevice& d = device();
  IControlMode* mode = env_.getControlMode();
  p.controlMode = mode == nullptr ? control_mode::POSITION : mode->getMode();
  // This position is the goal of the return move and the reference for the deviation test. Outside
  // position control the arm's actual position is taken, with an active offset the last command,
  // and otherwise the computed target.
  if (p.controlMode != control_mode::POSITION) {
    p.position = d.getActualJointPositions();
  } else if (isCurrentOffsetActive()) {
    p.position = d.getLastCommand().positions;
  } else {
    p.position = env_.computedTarget().getSetpoint().positions;
  }
  IForceControlAccess* force = env_.getForceControlAccess();
  // Must be read before the next state is entered: the enter hooks of Paused, Stopped and
  // Retracting set this flag to 0 through endSpecialControlMode, and also return to position
  // control and end tracking. The exit hook of Pausing runs before them.
  p.forceFlag = force == nullptr ? 0 : force->getPausePointFlag();
  p.lockHolder = env_.getRobotLockHolder();
  // The pause point object is reused, so a kind left from an earlier pause would make
  // restorePausedState start tracking again.
  p.trackingKind = NO_TRACKING;
  motion_control::frame_tracking::FrameTracker* tracker = frameTracker();
  if (tracker != nullptr && tracker->isTracking()) {
    p.trackingKind = FRAME_TRACKER;
    p.frameName = tracker->getFrameName();
    p.framePose = tracker->getInitialFramePose();
    p.frameState = tracker->getFrameStateProvider();
  } else if (env_.hasTrackedFrameName()) {
    p.trackingKind = FRAME_NAME;
    p.frameName = env_.getTrackedFrameName();
  }
  // Set last, so an exception further up leaves no half-filled pause point that counts as saved.
  hasPausePoint_ = true;
}

void RuntimeStateData::restorePausedState() {
  const PausePoint& p = requirePausePoint();
  env_.setControlMode(p.controlMode);
  if (IForceControlAccess* force = env_.getForceControlAccess()) force->setPausePointFlag(p.forceFlag);
  // Throws lockRobotException when another thread took the robot; the pause
  // point then stays.
  if (p.lockHolder != nullptr) env_.lockRobot(p.lockHolder);
  if (p.trackingKind == FRAME_NAME) {
    env_.setTrackedFrameName(p.frameName);
  } else if (p.trackingKind == FRAME_TRACKER) {
    motion_control::frame_tracking::FrameTracker* tracker = frameTracker();
    motion_control::ITrajectoryOffsetterControl* control = env_.getTrajectoryOffsetterControl();
    if (tracker != nullptr && control != nullptr) {
      // The saved initial pose is handed back and not the frame's present pose, so tracking keeps
      // the reference it had before the pause.
      tracker->setTrackedFrame(p.frameName, p.framePose, device().getTime(), &p.frameState);
      control->selectProvider(motion_control::FRAME_TRACKER_INDEX);
      Setpoint s;
      s.positions = p.position;
      s.index = -1;
      s.targetCode = TRACKING_RESTORE_CODE;
      s.modified = true;
      env_.computedTarget().update(s);
    }
  }
  // From here on canResumeInPlace would throw; Resuming therefore goes to Running within the same
  // update.
  hasPausePoint_ = false;
}

bool RuntimeStateData::startReturnMove() {
  const PausePoint& p = requirePausePoint();
  env_.unlockRobotAfterMotion(continue_motion::KEEP_BLEND);
  returnMove_->configure(p.position, RETURN_ACCELERATION, RETURN_SPEED, 0.0, 0.0);
  // Set before the start, so that a move which is finished at once is still released when Resuming
  // is left. A result of true means just that, and Resuming then does not step it.
  hasReturnMove_ = true;
  return returnMove_->start();
}

// The time scale shortens the step in motion time, not the path: at a scale of 0.5 a cycle
// advances the move by half a control period, at 0 it stands still. Returns true once the move is
// done.
bool RuntimeStateData::stepReturnMove() { return returnMove_->step(timeScale() * CONTROL_PERIOD); }

void RuntimeStateData::stepMotionAtPausePoint() {
  // The hold written when Resuming began stays in the computed target by
  // itself; a finished return move left the arm at the pause point.
  if (hasReturnMove_) returnMove_->step(timeScale() * CONTROL_PERIOD);
}

void RuntimeStateData::releaseReturnMove() {
  // Both the exit hook of Resuming and the enter hook of Paused come here, so a call without a
  // move must do nothing. Once the flag is cleared, the next resume holds the arm and plans a new
  // move.
  if (!hasReturnMove_) return;
  returnMove_->release();
  hasReturnMove_ = false;
}

// ---- actions --------------------------------------------------------------------------

void RuntimeStateData::requestResumeWhenSafe() {
  // The wish is not stored here but raised as a request to the player. Pausing and Paused raise it
  // again whenever resumeIfSafe finds a safety mode that is neither normal nor reduced.
  if (ProgramPlayer* player = env_.getPlayer()) player->raiseRequest(ProgramPlayerBase::RESUME_IF_ALLOWED);
}

void RuntimeStateData::resetAfterStop() {
  // A program start hands over a scale of 1.0 again through setSpeedScale.
  handTimeScale(0.0, RAMP_REASON);
  if (ErrorCodeMessageHandler* handler = env_.getErrorCodeMessageHandler()) handler->clear();
  freezeTargetAtActual();
  const Setpoint target = device().getLastCommand();
  // Comes after the freeze, so a modified last command replaces the actual position that the
  // freeze may have written.
  if (target.modified) env_.computedTarget().update(target);
  env_.setPositionDeviationWarningEnabled(false);
  if (BreakPointHandler* breakPoints = env_.getBreakPoints()) {
    breakPoints->clearBreakPoints();
    breakPoints->setHitIndex(-1);
    breakPoints->setStoppedThread(0);
  }
  clearBreakPointFlag();
  // The first update runs this hook before any program was started. Without the programRan_ test,
  // a machine set to quit after its program would shut down right there.
  if (machine_.isQuitWhenProgramDone() && programRan_) requestShutdown(0);
}

void RuntimeStateData::holdLastTarget() { env_.computedTarget().setFromDeviceTarget(HOLD_LAST_TARGET_CODE); }

void RuntimeStateData::notifyProgramStarted() {
  if (ProgramPlayer* player = env_.getPlayer()) player->notifyStarted(machine_.getCurrentProgram());
}

void RuntimeStateData::notifyProgramPaused() {
  if (ProgramPlayer* player = env_.getPlayer()) {
    Program* program = machine_.getCurrentProgram();
    player->notifyPaused(program);
    player->notifyBreakPointHit(program);
  }
}

void RuntimeStateData::notifyProgramStopped() {
  if (ProgramPlayer* player = env_.getPlayer()) player->notifyStopped(machine_.getCurrentProgram());
}

void RuntimeStateData::notifyProgramResumed() {
  if (ProgramPlayer* player = env_.getPlayer()) player->notifyResumed(machine_.getCurrentProgram());
}

void RuntimeStateData::endInterpreterMode() {
  if (env_.getInterpreterState() != 0) env_.setInterpreterState(3);
}

void RuntimeStateData::freezeTargetAtActual() {
  if (auto* encoders = env_.getEncoderManager()) encoders->reset();
  // The encoders are reset in either case, but the target is rewritten only when an offset
  // provider is being removed. The test also guarantees that the control used next is not null.
  if (!isTrajectoryOffsetActive()) return;
  env_.getTrajectoryOffsetterControl()->clearProviders();
  env_.computedTarget().setFromDeviceActual(FREEZE_CODE);
}

void RuntimeStateData::unlockAfterMotion(std::int32_t continueState) { env_.unlockRobotAfterMotion(continueState); }

void RuntimeStateData::endSpecialControlMode() {
  IForceControlAccess* force = env_.getForceControlAccess();
  // Done before the early return below, so the flag is cleared in position control as well.
  if (force != nullptr) force->setPausePointFlag(0);
  IControlMode* mode = env_.getControlMode();
  const std::int32_t m = mode == nullptr ? control_mode::POSITION : mode->getMode();
  // In position control the computed target is left alone; rewriting it would disturb a hold or a
  // return move in progress.
  if (m == control_mode::POSITION) return;
  std::int32_t code = kLeaveOtherCode;
  switch (m) {
    case control_mode::FORCE:
      code = force != nullptr && force->isForceModeFlagSet() ? kLeaveForceModeFlagCode : kLeaveForceModeCode;
      break;
    case control_mode::JOINT_TORQUE: code = kLeaveJointTorqueCode; break;
    case control_mode::FREEDRIVE: code = kLeaveFreedriveCode; break;
    default: break;
  }
  // Back to position control from where the arm is and how it moves.
  env_.computedTarget().setFromDeviceActualMotion(code);
  // The target is written first, so position control does not begin with a target from before the
  // special mode.
  env_.setControlMode(control_mode::POSITION);
}

bool RuntimeStateData::stepRetraction() {
  double fraction = machine_.getSpeedFraction();
  const bool done = retraction_.step(fraction);
  // The fraction written back is capped at the one asked for: 0.8 with a target of 0.5 is stored
  // as 0.5.
  machine_.setSpeedFraction(std::min(fraction, machine_.getTargetSpeedFraction()));
  return done;
}

void RuntimeStateData::prepareRetraction() {
  const math::Q actual = device().getActualJointPositions();
  motion_control::IJointPositionDeviationHandler* handler = machine_.getDeviationHandler();
  // Without a handler both arguments are the actual position, so there is no distance to retract.
  retraction_.setTarget(handler == nullptr ? actual : handler->compensate(actual), actual);
}

void RuntimeStateData::checkPayload() {
  if (!machine_.isPayloadCheckEnabled()) return;
  // Only the arm's electronics report motor currents.
  auto* arm = dynamic_cast<dev::RealRobotDevice*>(env_.getRobotDevice());
  if (arm == nullptr) return;
  const math::Vector6d minimum = arm->getMinimumCurrents();
  const math::Vector6d maximum = arm->getMaximumCurrents();
  const math::Vector6d target = arm->getTargetCurrents();
  const math::Vector6d actual = arm->getActualCurrents();
  if (!WrongPayloadChecker::currentsOutsideWindow(minimum, maximum, target, actual, PAYLOAD_BAND)) return;
  const message::RobotDriverMessage m(errorcodes::PAYLOAD_PROBABLY_WRONG(), arm->getTimestampUs(), kRuntimeSource,
                                      kPayloadWarningLevel);
  IRuntimeMessageQueue* queue = env_.getMessageQueue();
  // A missing queue is treated like a full one: the warning is logged and lost, since Paused makes
  // this check once per pause.
  if (queue == nullptr || !queue->push(m)) {
    utility::log(utility::LOG_ERROR, "Cannot send robot driver message as queue is full.");
  }
}

void RuntimeStateData::restoreSpeedFraction() { machine_.setSpeedFraction(machine_.getTargetSpeedFraction()); }

void RuntimeStateData::setSpeedScale(double scale, std::int32_t reason) {
  // Only the speed fraction is capped. A start with scale 1.0 and a target fraction of 0.4 sets
  // the fraction to 0.4 but hands 1.0 to the time scale.
  machine_.setSpeedFraction(std::min(scale, machine_.getTargetSpeedFraction()));
  handTimeScale(scale, reason);
}

void RuntimeStateData::clearProgramExceptionFlag() {
  Program* program = machine_.getCurrentProgram();
  // A hidden program leaves the flag as it was, so running one does not wipe out an error recorded
  // earlier.
  if (program != nullptr && !program->isHidden()) machine_.clearProgramErrorFlag();
}

void RuntimeStateData::stopTracking() {
  motion_control::frame_tracking::FrameTracker* tracker = frameTracker();
  // Same order as in savePausePoint: a running tracker comes first, and the frame name is looked
  // at only when there is none.
  if (tracker != nullptr && tracker->isTracking()) {
    if (motion_control::ITrajectoryOffsetterControl* control = env_.getTrajectoryOffsetterControl()) {
      control->clearProviders();
    }
    // Holds the device's target, unlike freezeTargetAtActual, which takes the actual position.
    env_.computedTarget().setFromDeviceTarget(FREEZE_CODE);
  } else if (env_.hasTrackedFrameName()) {
    env_.setTrackedFrameName(std::string());
  }
}

void RuntimeStateData::holdActualPosition(std::int32_t code) { env_.computedTarget().setFromDeviceActual(code); }

void RuntimeStateData::clearBreakPointFlag() {
  if (Program* program = machine_.getCurrentProgram()) program->setBreakpointHit(false);
}

void RuntimeStateData::resetForceController() {
  // Stopped calls this before it looks for a program, so the reset happens even when the start
  // then comes to nothing.
  if (IForceControlAccess* force = env_.getForceControlAccess()) force->resetForStart(0);
}

}  // namespace runtime
