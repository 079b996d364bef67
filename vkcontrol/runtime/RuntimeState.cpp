#include "vkcontrol/runtime/RuntimeState.h"

#include "utility/Log.h"

namespace runtime {

namespace {

// Where a paused program counts as moved away from its pause point.
constexpr double kResumeDeviationLimit = 0.09;
// The payload check runs once, 0.2 s after Paused was entered.
constexpr std::uint64_t kPayloadCheckCycle = 100;
// Target code of the hold at the actual position while resuming.
constexpr std::int32_t kResumeHoldCode = 52;
// Speed-scale reason of a program start.
constexpr std::int32_t kStartScaleReason = 1;

// One cycle of the program while it pauses or stops. A program that waits at
// its pause point (the pause or the stop was raised while the arm was being
// brought back there) has not moved since it paused: stepping it would run
// its move on from the pause point while the arm is elsewhere, and the next
// resume would hand the arm to a program further on. The motion that carries
// the arm (the return move, or the hold) brakes instead.
void stepProgramOrItsReturn(IRuntimeStateData& d) {
  if (d.isProgramAtPausePoint()) {
    d.stepMotionAtPausePoint();
  } else {
    d.stepProgram();
  }
}

}  // namespace

const RuntimeStateStopping RuntimeState::stopping;
const RuntimeStateStopped RuntimeState::stopped;
const RuntimeStateRunning RuntimeState::running;
const RuntimeStatePausing RuntimeState::pausing;
const RuntimeStatePaused RuntimeState::paused;
const RuntimeStateResuming RuntimeState::resuming;
const RuntimeStateRetracting RuntimeState::retracting;

// --- the state object -------------------------------------------------------------------

RuntimeState::RuntimeState(std::unique_ptr<IRuntimeStateData> data, IProgramStateChangePublisher* publisher)
    : publisher_(publisher), data_(std::move(data)), current_(&stopped) {}

RuntimeState::~RuntimeState() = default;

void RuntimeState::transitionTo(const RuntimeStateClass& next) {
  current_->onExit(*this);
  const std::int32_t previousId = current_->id();
  current_ = &next;
  entered_ = false;
  cyclesInState_ = 0;
  utility::log(utility::LOG_INFO, "Runtime state change: from %s to %s", run_state::name(previousId),
               run_state::name(next.id()));
  if (publisher_ != nullptr) next.notifyEntered(*publisher_, previousId);
  next.onEnter(*this);
}

RuntimeState* RuntimeState::update() {
  if (!entered_) current_->onEnter(*this);
  ++cyclesInState_;
  current_->update(*this);
  return this;
}

RuntimeState* RuntimeState::pause(bool resumeWhenSafe) {
  current_->pause(*this, resumeWhenSafe);
  return this;
}

RuntimeState* RuntimeState::stop() {
  current_->stop(*this);
  return this;
}

RuntimeState* RuntimeState::resumeIfSafe() {
  current_->resumeIfSafe(*this);
  return this;
}

RuntimeState* RuntimeState::resume() {
  current_->resume(*this);
  return this;
}

RuntimeState* RuntimeState::start() {
  current_->start(*this);
  return this;
}

RuntimeState* RuntimeState::forceStopped() {
  transitionTo(stopped);
  return this;
}

// --- defaults ---------------------------------------------------------------------------

void RuntimeStateClass::onEnter(RuntimeState& s) const { s.markEntered(); }

void RuntimeStateClass::start(RuntimeState& s) const { s.data().resetForceController(); }

// --- Stopping ---------------------------------------------------------------------------

void RuntimeStateStopping::update(RuntimeState& s) const {
  IRuntimeStateData& d = s.data();
  stepProgramOrItsReturn(d);
  if (!d.areExternalAxesStill()) return;
  if (!d.isAtStandstill() && !d.isTimeScaleZero()) return;
  if (d.isRetractionNeeded()) {
    d.freezeTargetAtActual();
    d.setRetractionEndState(run_state::STOPPED);
    s.transitionTo(RuntimeState::retracting);
  } else {
    s.transitionTo(RuntimeState::stopped);
  }
}

// --- Stopped ----------------------------------------------------------------------------

void RuntimeStateStopped::onEnter(RuntimeState& s) const {
  RuntimeStateClass::onEnter(s);
  IRuntimeStateData& d = s.data();
  d.clearPausePoint();
  d.resetAfterStop();
  d.notifyProgramStopped();
  d.endInterpreterMode();
  d.endSpecialControlMode();
  d.stopTracking();
  d.unlockAfterMotion(0);
}

void RuntimeStateStopped::update(RuntimeState& s) const { s.data().holdLastTarget(); }

void RuntimeStateStopped::start(RuntimeState& s) const {
  IRuntimeStateData& d = s.data();
  d.resetForceController();
  if (!d.hasProgram()) return;
  d.notifyProgramStarted();
  d.setSpeedScale(1.0, kStartScaleReason);
  s.transitionTo(RuntimeState::running);
}

// --- Running ----------------------------------------------------------------------------

void RuntimeStateRunning::onEnter(RuntimeState& s) const {
  RuntimeStateClass::onEnter(s);
  s.data().markProgramRan();
  s.data().clearProgramExceptionFlag();
}

void RuntimeStateRunning::update(RuntimeState& s) const {
  IRuntimeStateData& d = s.data();
  if (d.hasProgram()) {
    d.stepProgram();
    if (!d.isProgramFinished()) return;
    // The last move's rest is played to its target at the running time
    // scale; Stopping would ramp the scale down and end it short.
    if (d.isMotionEndPlaying()) return;
  }
  s.transitionTo(RuntimeState::stopping);
}

void RuntimeStateRunning::pause(RuntimeState& s, bool resumeWhenSafe) const {
  s.data().clearPausePoint();
  if (resumeWhenSafe) s.data().requestResumeWhenSafe();
  s.transitionTo(RuntimeState::pausing);
}

void RuntimeStateRunning::stop(RuntimeState& s) const { s.transitionTo(RuntimeState::stopping); }

void RuntimeStateRunning::start(RuntimeState& s) const {
  // A new program was handed over while running.
  s.data().resetForceController();
  s.data().notifyProgramStarted();
}

// --- Pausing ----------------------------------------------------------------------------

void RuntimeStatePausing::onExit(RuntimeState& s) const { s.data().savePausePoint(); }

void RuntimeStatePausing::update(RuntimeState& s) const {
  IRuntimeStateData& d = s.data();
  stepProgramOrItsReturn(d);
  if (!d.canHoldPause()) {
    s.transitionTo(RuntimeState::stopping);
    return;
  }
  std::int32_t retractionEnd;
  if (d.isProgramFinished()) {
    if (!d.isRetractionNeeded()) {
      // A program that ends while the arm slows down to the pause (its last
      // move ran out of time meanwhile) stops once the arm stands, or the
      // time scale has run out, as a stop does: Stopped at once would leave
      // the arm moving.
      if (!d.isAtStandstill() && !d.isTimeScaleZero()) return;
      s.transitionTo(RuntimeState::stopped);
      return;
    }
    retractionEnd = run_state::STOPPED;
  } else {
    if (!d.isAtStandstill() && !d.isTimeScaleZero()) return;  // still decelerating
    if (!d.isRetractionNeeded()) {
      s.transitionTo(RuntimeState::paused);
      return;
    }
    retractionEnd = run_state::PAUSED;
  }
  d.setRetractionEndState(retractionEnd);
  s.transitionTo(RuntimeState::retracting);
}

void RuntimeStatePausing::stop(RuntimeState& s) const { s.transitionTo(RuntimeState::stopping); }

void RuntimeStatePausing::resumeIfSafe(RuntimeState& s) const {
  if (s.data().isSafetyModeNormalOrReduced()) {
    resume(s);
  } else {
    s.data().requestResumeWhenSafe();
  }
}

void RuntimeStatePausing::resume(RuntimeState& s) const {
  IRuntimeStateData& d = s.data();
  if (!d.isRobotControlAllowed()) return;
  if (d.isProgramAtPausePoint()) {
    // The pause came while the arm was being brought back to the pause
    // point: the return goes on from the speeds it braked to (Resuming
    // ramps the fraction up again), then the program.
    d.notifyProgramResumed();
    s.transitionTo(RuntimeState::resuming);
    return;
  }
  // The deceleration simply goes on as a run. The speed fraction goes on
  // from where the pause's ramp has brought it, and the running ramp brings
  // it back to the one asked for: set back at once, it made the time scale
  // jump in this cycle, whose motion was stepped for the pause's scale (a
  // stop in motion time sped the arm up, 0.261 to 0.341 rad/s).
  d.notifyProgramResumed();
  s.transitionTo(RuntimeState::running);
}

// --- Paused -----------------------------------------------------------------------------

void RuntimeStatePaused::onEnter(RuntimeState& s) const {
  RuntimeStateClass::onEnter(s);
  IRuntimeStateData& d = s.data();
  d.notifyProgramPaused();
  // A return move braked by a pause ends where the arm stands; the next
  // resume starts a new one from there.
  d.releaseReturnMove();
  d.endSpecialControlMode();
  d.stopTracking();
  d.unlockAfterMotion(0);
}

void RuntimeStatePaused::update(RuntimeState& s) const {
  if (s.cyclesInState() == kPayloadCheckCycle) s.data().checkPayload();
}

void RuntimeStatePaused::stop(RuntimeState& s) const { s.transitionTo(RuntimeState::stopped); }

void RuntimeStatePaused::resumeIfSafe(RuntimeState& s) const {
  if (s.data().isSafetyModeNormalOrReduced()) {
    resume(s);
  } else {
    s.data().requestResumeWhenSafe();
  }
}

void RuntimeStatePaused::resume(RuntimeState& s) const {
  IRuntimeStateData& d = s.data();
  if (!d.isRobotControlAllowed()) return;
  d.notifyProgramResumed();
  if (d.isPositionDeviationAbove(kResumeDeviationLimit) && !d.canResumeInPlace()) {
    s.transitionTo(RuntimeState::stopped);
  } else {
    s.transitionTo(RuntimeState::resuming);
  }
}

// --- Resuming ---------------------------------------------------------------------------

void RuntimeStateResuming::onEnter(RuntimeState& s) const {
  RuntimeStateClass::onEnter(s);
  IRuntimeStateData& d = s.data();
  d.endSpecialControlMode();
  d.stopTracking();
  d.unlockAfterMotion(0);
  // From here until Running takes over the program stays at its pause point.
  d.setProgramAtPausePoint(true);
  // A return move still braking from a pause raised during it goes on from
  // its speeds; otherwise the arm is held where it stands.
  if (!d.hasReturnMove()) d.holdActualPosition(kResumeHoldCode);
  d.clearBreakPointFlag();
}

void RuntimeStateResuming::onExit(RuntimeState& s) const {
  // A pause or a stop raised now brakes the return move; it stays until the
  // arm stands.
  if (!s.data().isProgramAtPausePoint()) s.data().releaseReturnMove();
}

void RuntimeStateResuming::update(RuntimeState& s) const {
  IRuntimeStateData& d = s.data();
  if (!d.canResumeInPlace()) {
    if (d.isRetractionNeeded()) {
      d.setProgramAtPausePoint(false);
      d.setRetractionEndState(run_state::STOPPED);
      s.transitionTo(RuntimeState::retracting);
      return;
    }
    if (!d.hasProgram()) {
      s.transitionTo(RuntimeState::stopped);
      return;
    }
    bool finished = false;
    if (!d.hasReturnMove()) finished = d.startReturnMove();
    // A move started now but not finished, or one that already ran, is
    // stepped in this same cycle.
    if (!finished && !d.stepReturnMove()) return;
  }
  d.restorePausedState();
  d.setProgramAtPausePoint(false);
  d.rampSpeedFromZero();
  s.transitionTo(RuntimeState::running);
}

void RuntimeStateResuming::pause(RuntimeState& s, bool resumeWhenSafe) const {
  IRuntimeStateData& d = s.data();
  if (!d.hasProgram()) return;
  if (d.hasReturnMove()) d.unlockAfterMotion(1);
  if (resumeWhenSafe) d.requestResumeWhenSafe();
  s.transitionTo(RuntimeState::pausing);
}

void RuntimeStateResuming::stop(RuntimeState& s) const { s.transitionTo(RuntimeState::stopping); }

// --- Retracting -------------------------------------------------------------------------

void RuntimeStateRetracting::onEnter(RuntimeState& s) const {
  RuntimeStateClass::onEnter(s);
  IRuntimeStateData& d = s.data();
  if (d.isRetractionToStop()) d.setRetractionEndState(run_state::STOPPED);
  d.prepareRetraction();
  d.stopTracking();
  d.endSpecialControlMode();
  d.unlockAfterMotion(0);
}

void RuntimeStateRetracting::update(RuntimeState& s) const {
  IRuntimeStateData& d = s.data();
  if (!d.stepRetraction()) return;
  const std::int32_t end = d.retractionEndState();
  if (end == run_state::PAUSED) {
    s.transitionTo(RuntimeState::paused);
  } else if (end == run_state::STOPPED) {
    s.transitionTo(RuntimeState::stopped);
  }
}

void RuntimeStateRetracting::stop(RuntimeState& s) const {
  // The retraction completes, then the program is stopped instead of paused.
  s.data().setRetractionEndState(run_state::STOPPED);
}

}  // namespace runtime
