#pragma once
// runtime::SetpointComplianceStage: the stage between the setpoint the
// running program (or a hold) produced for this cycle and the command the
// runtime machine sends to the arm. It lets the safety compliance checker
// look at the setpoint, scale it in time and latch the robot's situation in
// a violation stop; when the checker finds a position-limit violation, the
// checker raises a protective stop and the setpoint becomes a one-cycle
// continuation of the device's current target (code 40, or 41 when it also
// carries the device's speeds outside position control); a stop the time
// scale does not slow goes on in it at its own braking speeds.
//
// The steps, in order: read the device's current target and the checker's
// time scale s; build the checker's record (in position control its speeds
// are offset + speed x s, and while tracking its positions are the device's
// current target positions); the checker's target check; update the stop
// tracker from the device's safety-stop summary; scale the motion data
// (speeds x s, accelerations x s^2); the violation check or, where it does
// not apply, the stop check; the checker's time scale of this cycle from
// the prepared data and the speed fraction, which becomes the new speed
// fraction; the time-scale application of the result.
//
// The stop tracker watches the violation stop: while the device reports
// one and the checker still lets motion proceed (a time scale above zero),
// the stop check looks whether the scaled motion would leave the position
// limits; when it would, the tracker latches until the violation ends or
// the time scale reaches zero.
//
// "RuntimeMachine" thread only; no allocation, records on the stack.

#include <array>
#include <cstdint>

#include "driverH5/safety/checks/ComplianceH5.h"
#include "math/FixedVector.h"
#include "math/Q.h"
#include "vkcontrol/runtime/ApplyTimeScale.h"
#include "vkcontrol/runtime/Setpoint.h"

namespace dev {
class IRobotDevice;
}
namespace motion_control {
class IOffsetProvider;
}

namespace runtime {

class ISpeedFraction;

// The motion data of the moving builtin: positions, speeds, accelerations.
struct MotionData {
  math::Q positions;
  math::Vector6d speeds;
  math::Vector6d accelerations;
};

// What the command computation hands the stage each cycle.
struct SetpointComplianceInput {
  // The cycle's command record.
  Setpoint target;
  MotionData motion;
  // The offset joint speeds of this cycle.
  math::Vector6d offset;
  // The cycle's external-axis commands (the computed target's block, by
  // axis index): positions, then speeds and accelerations at time scale 1.
  std::array<double, 18> axes{};
  // No program motion is being executed.
  bool hold = false;
  std::int32_t controlMode = 0;
  // A trajectory offset is active, or a tracked-frame name is set.
  bool tracking = false;
  dev::IRobotDevice* activeDevice = nullptr;
  bool realRobotActive = true;
  dev::IRobotDevice* robotDevice = nullptr;
  bool robotControlAllowed = false;
  std::int32_t runState = 1;
  // What the checker's time-scale computation takes beyond the record: the
  // motion behind the setpoint, the state flags of the cycle, the forced
  // and smooth flags and the provider whose limit errors a failed scale
  // reports.
  safety::MotionRecord motionRecord;
  safety::ComplianceInput state;
  bool forced = false;
  bool smooth = false;
  motion_control::IOffsetProvider* offsetProvider = nullptr;
  // The target is the one the program's motion wrote in this cycle's
  // program step (not a rest, a brake or a continuation of the runtime's):
  // only such a target was stepped at the motion-time scale.
  bool programMotion = false;
};

class SetpointComplianceStage {
 public:
  // Target codes of the one-cycle continuation after a violation.
  static constexpr std::int32_t CONTINUATION_CODE = 40;
  static constexpr std::int32_t CONTINUATION_WITH_SPEEDS_CODE = 41;
  static constexpr double CONTROL_PERIOD = 0.002;
  static constexpr std::int32_t SAFETY_MODE_VIOLATION = 8;

  struct StopTracker {
    bool stopLatched = false;
    std::int32_t stopState = 0;
  };

  // The checker reports its protective stops through the error sink (the
  // runtime machine's); none of them is owned.
  SetpointComplianceStage(safety::IComplianceErrorSink& errorSink, safety::ComplianceH5& compliance,
                          ISpeedFraction& speedFraction);

  // The cycle's final command record. An exception of the checker (a
  // failed scale without a provider to report it) leaves the stage.
  Setpoint finaliseSetpoint(const SetpointComplianceInput& input, ApplyTimeScale& timeScale);

  // The time scale the program steps its motions by this cycle: the last
  // cycle's scale (`lastScale`, the checker's) less what the motions ran
  // ahead of the commanded path (the motion-time lead, in periods), within
  // [half the last scale, 2]; 0 when the last scale is not above 0.
  double motionStepScale(double lastScale) const;
  // The program is stepped this cycle with this motion-time scale; a scale
  // of 0 or less steps nothing.
  void noteProgramStep(double scale) {
    programStepScale_ = scale;
    programStepped_ = scale > 0.0;
  }
  // A new program starts from the arm's command: nothing runs ahead.
  void resetMotionTimeLead() {
    motionTimeLead_ = 0.0;
  }
  double motionTimeLead() const { return motionTimeLead_; }
  // The positions the program's motion wrote for the command given
  // (`lastCommand`, the device's last target): where the stage re-timed them
  // the command stands back along the motion, and a record repeated from
  // that cycle is where the motion was, not a motion that moved on.
  const math::Q& untimedPositions(const math::Q& lastCommand) const {
    return retimed_ && lastCommand == retimedPositions_ ? untimedPositions_ : lastCommand;
  }
  // The other way: where the command of the positions a motion wrote
  // (`positions`) went out, re-timed.
  const math::Q& commandedPositions(const math::Q& positions) const {
    return retimed_ && positions == untimedPositions_ ? retimedPositions_ : positions;
  }

  const StopTracker& stopTracker() const { return stopTracker_; }
  // The result of the last target check.
  const safety::ComplianceResult& lastTargetCheck() const { return lastTargetCheck_; }

 private:
  // The motion time (s) the positions a motion wrote (`untimed`) go back by.
  // Preferred: the lead that puts the command where the motion is at the
  // motion time the scales describe (the command's motion time advancing
  // each cycle by the mean of the last cycle's scale `lastScale` and this
  // cycle's `scale`, times T, as the speeds that go out with them
  // integrate), so that the positions follow the integral of the speeds over
  // any window, also while the scale changes. It is kept to the steps of the
  // joints that move along with the fastest one that their speeds reach from
  // the last command's (`last`) within the joints' acceleration limits, or
  // else the nearest such step of the fastest joint; then, where
  // `corrections` is given, the step each such joint still needs to reach
  // its own (zero where the one lead reached them all).
  // `motion` carries the motion's unscaled speeds, `speeds` the command's.
  double retimedLead(const Setpoint& last, const Setpoint& motion, const math::Vector6d& speeds,
                     const math::Q& untimed, double lastScale, double scale,
                     math::Vector6d* corrections = nullptr) const;

  safety::IComplianceErrorSink& errorSink_;
  safety::ComplianceH5& compliance_;
  StopTracker stopTracker_;
  ISpeedFraction& speedFraction_;
  safety::ComplianceResult lastTargetCheck_;
  // The motion time (s) by which the program's motions are ahead of the
  // commanded path, and the motion-time scale the program stepped by this
  // cycle (its motions advanced by it times the control period).
  double motionTimeLead_ = 0.0;
  double programStepScale_ = 0.0;
  bool programStepped_ = false;
  // The last command went out re-timed: its positions and the ones the
  // motion wrote.
  bool retimed_ = false;
  // The last command was a violation's continuation of program motion (or
  // a command re-timed after one that still had joints out of the one
  // lead's reach): the command has left the motion's path across it.
  bool offPath_ = false;
  math::Q retimedPositions_;
  math::Q untimedPositions_;
};

}  // namespace runtime
