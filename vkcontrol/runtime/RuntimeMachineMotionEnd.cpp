// The motion-end stage of the runtime machine's arm command (see
// MotionEndHandler.h).

#include "driverH5/dev/IRobotDevice.h"
#include "vkcontrol/motion_control/force_control/OffsetHandler.h"
#include "vkcontrol/runtime/RuntimeMachine.h"

namespace runtime {

namespace {

constexpr int kLastCommandTargetType = 0;

}  // namespace

bool RuntimeMachine::motionEndPlaysRests(std::int32_t controlMode, std::int32_t live) {
  motion_control::OffsetHandler* offsets = environment_->getOffsetHandler();
  // Only the plain joint-position command: force, freedrive, retraction, path
  // offsets and tracked frames compute their targets themselves.
  return controlMode == control_mode::POSITION && live != run_state::RETRACTING && !freedriveFollowsSpeedFraction() &&
         (offsets == nullptr || !offsets->hasOffset()) && !environment_->hasTrackedFrameName();
}

bool RuntimeMachine::isMotionEndPlaying() {
  const IControlMode* mode = environment_->getControlMode();
  if (mode == nullptr || !motionEndPlaysRests(mode->getMode(), getRunState())) return false;
  // A standing arm has nothing left to play (and a mark no stage reads
  // holds no program).
  if (isAtStandstill()) return false;
  if (motionEnd_.isPlaying()) return true;
  ComputedTarget& target = environment_->computedTarget();
  // Handed over in this cycle's program step: the stage starts it below.
  if (target.getBlendBuilder().isBlendPending()) return true;
  const IMotionRest* rest = target.resolveMotionRest();
  return rest != nullptr && rest->hasRest();
}

bool RuntimeMachine::commandMotionEnd(dev::IRobotDevice& active, std::int32_t controlMode, std::int32_t live,
                                      Setpoint& record) {
  ComputedTarget& target = environment_->computedTarget();
  if (!motionEndPlaysRests(controlMode, live)) {
    motionEnd_.reset();
    target.setMotionRest(nullptr);
    suspendedRest_ = nullptr;
    return false;
  }
  // A rest registered this cycle may still have part of its plan to do:
  // from here on every read sees the rest to play, or none.
  target.resolveMotionRest();
  MotionEndHandler::Input in;
  in.lastPositions = active.getTargetJointPositions(kLastCommandTargetType);
  // Driven: a builtin wrote this cycle's record (a hold of the last target
  // does not count), or the record has moved on from the last command. A
  // record left from an earlier cycle stands where the arm was commanded.
  const Setpoint& current = target.getSetpoint();
  // A record left from an earlier cycle stands where the arm was commanded,
  // or where its motion was before the command was re-timed to the scale.
  in.driven = (target.isUpdated() && current.targetCode != RuntimeStateData::HOLD_LAST_TARGET_CODE) ||
              current.positions != complianceStage_.untimedPositions(in.lastPositions);
  // A pausing program is still stepped: a move that hands its rest over
  // while the arm slows down has it played on, slowed by the time scale.
  in.mayPlayRest = live == run_state::RUNNING || live == run_state::STOPPING || live == run_state::PAUSING;
  // A rest being played follows the time scale while the program runs,
  // pauses or stops. A pause keeps it: while the program is Paused and while
  // it returns to the pause point (Resuming) the rest waits, and once the
  // program runs again it is played on from where the pause held it. A
  // stopped program forgets it; whatever speed is left is braked away.
  const bool suspended = live == run_state::PAUSED || live == run_state::RESUMING;
  if (suspended && motionEnd_.isPlaying()) {
    if (motionEnd_.mode() == MotionEndHandler::Mode::PLAYING_MOVE_REST && target.getMotionRest() != nullptr) {
      suspendedRest_ = target.getMotionRest();
    }
    target.setMotionRest(nullptr);
    return false;
  }
  if (live != run_state::RUNNING && live != run_state::STOPPING && live != run_state::PAUSING && !suspended) {
    if (motionEnd_.isPlaying()) motionEnd_.reset();
    target.setMotionRest(nullptr);
    suspendedRest_ = nullptr;
  }
  if (suspendedRest_ != nullptr) {
    // Running again after a pause: the move's rest is the one to play on.
    if (motionEnd_.mode() == MotionEndHandler::Mode::PLAYING_MOVE_REST && !in.driven) {
      target.setMotionRest(suspendedRest_);
    }
    suspendedRest_ = nullptr;
  }
  in.moveRest = target.getMotionRest();
  in.timeScale = compliance_.getComplianceResult().getScale();
  in.lastSpeeds = active.getTargetJointSpeeds(kLastCommandTargetType);
  in.current = target.getSetpoint();
  in.previousPositions = target.getPreviousSetpoint().positions;
  Setpoint out;
  if (!motionEnd_.step(in, target.getBlendBuilder(), out)) return false;
  target.update(out);
  // The update forgets a move's rest; one still being played stays.
  if (motionEnd_.mode() == MotionEndHandler::Mode::PLAYING_MOVE_REST) target.setMotionRest(in.moveRest);
  record = out;
  return true;
}

}  // namespace runtime
