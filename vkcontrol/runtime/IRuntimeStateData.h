#pragma once
// What the run states ask and do: every question a run state asks (is the
// arm at standstill, has the program finished) and every action it takes
// (tell the clients that the program paused, hold the robot, start the move
// back to the pause point) is one operation of this interface. The runtime
// machine's state data implements it over the machine, its environment and
// the robot device; the run states never touch those directly.
// Header-only.

#include <cstdint>

namespace runtime {

class IRuntimeStateData {
 public:
  virtual ~IRuntimeStateData() = default;

  // Some joint is more than `limit` rad away from the saved pause point.
  virtual bool isPositionDeviationAbove(double limit) = 0;
  virtual bool isRetractionNeeded() = 0;
  virtual bool isTimeScaleZero() = 0;
  virtual bool isAtStandstill() = 0;
  virtual bool areExternalAxesStill() = 0;
  virtual bool hasProgram() = 0;
  virtual bool isProgramFinished() = 0;
  // The last move of a finished program still has its rest to play (a
  // blend handed over, or a rest of its own): the program ends once the arm
  // stands at the move's target.
  virtual bool isMotionEndPlaying() { return false; }
  virtual bool canHoldPause() = 0;
  virtual void savePausePoint() = 0;
  virtual void clearPausePoint() = 0;
  // Raises the program player's request 4 (resume when safe).
  virtual void requestResumeWhenSafe() = 0;
  virtual bool isRobotControlAllowed() = 0;
  virtual bool isSafetyModeNormalOrReduced() = 0;
  virtual void restorePausedState() = 0;
  // Starts the move back to the pause point; true when it finished at once.
  virtual bool startReturnMove() = 0;
  virtual void stepProgram() = 0;
  virtual void resetAfterStop() = 0;
  virtual void holdLastTarget() = 0;
  virtual void notifyProgramStarted() = 0;
  virtual void notifyProgramPaused() = 0;
  virtual void notifyProgramStopped() = 0;
  virtual void notifyProgramResumed() = 0;
  virtual void endInterpreterMode() = 0;
  virtual void freezeTargetAtActual() = 0;
  virtual bool canResumeInPlace() = 0;
  virtual bool isForceModeResumeBlocked() = 0;
  virtual void markProgramRan() = 0;
  // One cycle of the return move; true when it finished.
  virtual bool stepReturnMove() = 0;
  virtual void releaseReturnMove() = 0;
  // The environment's unlock after motion with continue-motion state 0, 1 or 2.
  virtual void unlockAfterMotion(std::int32_t continueState) = 0;
  virtual void endSpecialControlMode() = 0;
  // One cycle of the retraction; true when it is done.
  virtual bool stepRetraction() = 0;
  virtual void prepareRetraction() = 0;
  virtual void setRetractionEndState(std::int32_t stateId) = 0;
  virtual std::int32_t retractionEndState() = 0;
  virtual bool hasReturnMove() = 0;
  virtual void checkPayload() = 0;
  virtual void restoreSpeedFraction() = 0;
  virtual void rampSpeedFromZero() = 0;
  virtual void setSpeedScale(double scale, std::int32_t reason) = 0;
  virtual void clearProgramExceptionFlag() = 0;
  virtual void stopTracking() = 0;
  virtual bool isRetractionToStop() = 0;
  virtual void holdActualPosition(std::int32_t code) = 0;
  virtual void clearBreakPointFlag() = 0;
  virtual void resetForceController() = 0;
  // The program waits at its pause point while the arm is brought back
  // there (from Resuming on, through a pause or a stop raised before the
  // return ends): the program is not stepped, the return move or the hold
  // carries the arm.
  virtual void setProgramAtPausePoint(bool /*held*/) {}
  virtual bool isProgramAtPausePoint() { return false; }
  // One cycle of the motion in progress while the program waits at its
  // pause point: the return move at this cycle's time scale (which the
  // pause or the stop ramps down), or the hold where none runs.
  virtual void stepMotionAtPausePoint() {}
};

}  // namespace runtime
