/*
 * Drives the run-state machine and reports its changes to clients. Each cycle step() lets the
 * current state update and then applies one request, and each of these calls returns the state to
 * go on with. The notify methods fill a message and push it once. A break point hit index links
 * three of them: notifyBreakPointHit() reports it, notifyResumed() uses it up, and
 * clearBreakPointHit() drops it.
 */
#include "vkcontrol/runtime/ProgramPlayer.h"

#include "utility/Log.h"
#include "vkcontrol/runtime/BreakPointHandler.h"
#include "vkcontrol/runtime/RuntimeState.h"
#include "vkcontrol/runtime/vm/Program.h"
#include "vkcontrol/runtime/vm/RuntimeEnvironment.h"

namespace runtime {

ProgramPlayer::ProgramPlayer(BreakPointHandler* breakPoints, IRuntimeMessageQueue* queue,
                             IRobotControlAllowed* robotControl)
    : ProgramPlayerBase(nullptr), breakPoints_(breakPoints), queue_(queue), robotControl_(robotControl) {}

ProgramPlayer::~ProgramPlayer() = default;

void ProgramPlayer::setState(RuntimeStateBase* state) {
  state_ = state;
  ProgramPlayerBase::setState(state);
}

void ProgramPlayer::step() {
  // Returning before takeRequest() leaves a request raised early in place until a state is set.
  if (state_ == nullptr) return;
  state_ = state_->update();
  // Taking the request also clears it, so one that the state ignores, or an invalid value, is not
  // tried again next cycle. It meets the state that update() returned, not the one the cycle began
  // with.
  const std::uint8_t r = takeRequest();
  switch (r) {
    case NONE: break;
    case RESUME: state_ = state_->resume(); break;
    case START: state_ = state_->start(); break;
    case PAUSE_FLAG1: state_ = state_->pause(true); break;
    case RESUME_IF_ALLOWED: state_ = state_->resumeIfSafe(); break;
    case PAUSE_FLAG0: state_ = state_->pause(false); break;
    case STOP: state_ = state_->stop(); break;
    default: utility::log(utility::LOG_ERROR, "ProgramRequest has invalid value: %d", static_cast<int>(r)); break;
  }
  // The base holds its own state pointer, which must follow each change made above.
  ProgramPlayerBase::setState(state_);
}

void ProgramPlayer::clearBreakPointHit() {
  if (breakPoints_ != nullptr) breakPoints_->setHitIndex(-1);
}

void ProgramPlayer::sendKey(Program* program, const char* title, const char* failure) {
  keyMessage_.set(title, program->getName().c_str(), 0, 0);
  // A null queue takes the same path as a refused push: the failure is logged and the message is
  // not offered again.
  if (queue_ == nullptr || !queue_->pushWithoutListener(keyMessage_)) utility::log(utility::LOG_ERROR, "%s", failure);
}

void ProgramPlayer::notifyStarted(Program* program) {
  if (program == nullptr) return;
  sendKey(program, "PROGRAM_XXX_STARTED", "Failed to push program started message as queue was full.");
}

void ProgramPlayer::notifyPaused(Program* program) {
  if (program == nullptr) return;
  sendKey(program, "PROGRAM_XXX_PAUSED", "Failed to push program paused message as queue was full.");
}

void ProgramPlayer::notifyStopped(Program* program) {
  if (program == nullptr) return;
  sendKey(program, "PROGRAM_XXX_STOPPED", "Failed to push program stopped message as queue was full.");
  // Runs whether or not the message was accepted.
  program->abortAsyncWork();
}

void ProgramPlayer::notifyResumed(Program* program) {
  if (program == nullptr) return;
  sendKey(program, "PROGRAM_XXX_RESUMED", "Failed to push program resumed message as queue was full.");
  if (breakPoints_ == nullptr) return;
  const std::int32_t hit = breakPoints_->getHitIndex();
  // -1 means that the pause did not come from a break point, so there is no label to record.
  if (hit == -1) return;
  const std::int32_t slot = breakPoints_->getStoppedThread();
  const std::int32_t threadId = program->threadDefIndexOf(slot);
  if (IThreadLabelRecorder* labels = program->labelRecorder()) labels->recordLabel(slot, threadId, hit);
  // Reset even without a recorder; otherwise the next ordinary resume would record the same label
  // again.
  breakPoints_->setHitIndex(-1);
}

void ProgramPlayer::notifyBreakPointHit(Program* program) {
  if (program == nullptr || breakPoints_ == nullptr) return;
  const std::int32_t hit = breakPoints_->getHitIndex();
  // The index is only read here and stays set, because notifyResumed() needs it later.
  if (hit == -1) return;
  breakPointMessage_.set(program->labelIdOf(hit));
  if (queue_ == nullptr || !queue_->pushWithoutListener(breakPointMessage_)) {
    utility::log(utility::LOG_ERROR, "Cannot send breakpoint notification as queue is full.");
  }
}

}  // namespace runtime
