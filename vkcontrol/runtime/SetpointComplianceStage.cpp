#include "vkcontrol/runtime/SetpointComplianceStage.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "driverH5/dev/IRobotDevice.h"
#include "driverH5/dev/ISafetyStopAccessor.h"
#include "driverH5/safety/checks/ComplianceReadings.h"
#include "vkcontrol/runtime/IControlMode.h"
#include "vkcontrol/runtime/RuntimeMachineInterfaces.h"
#include "vkcontrol/runtime/vm/Program.h"

namespace runtime {

namespace {

// The largest motion time (s) the positions are re-timed by: half of the
// largest change of the scale in one cycle (a motion that starts from rest
// at a scale the joints' deceleration cuts in its first cycle).
constexpr double kLargestMotionTimeLead = 0.5 * SetpointComplianceStage::CONTROL_PERIOD;
// Below this joint speed (rad/s per unit scale) the motion is next to rest
// and is not re-timed.
constexpr double kSmallestRetimedSpeed = 1e-6;
// A joint whose speed along the motion is at least this share of the
// fastest joint's moves along with it, and its step is re-timed too.
constexpr double kAlongShare = 0.1;
// A step this close (rad) to the new speed's over the cycle is a motion
// that steps with its speed.
constexpr double kSteppedTolerance = 1e-12;

// The checker's time scale counts as zero below this in absolute value.
constexpr double kZeroTimeScale = 4.440892098500626e-16;

bool isZeroScale(double s) { return !(std::fabs(s) >= kZeroTimeScale); }

// The longest way (rad) a joint goes in one cycle from speed v0 to speed v1
// with its acceleration within a: full acceleration, then full
// deceleration.
double longestStep(double v0, double v1, double a) {
  const double t = SetpointComplianceStage::CONTROL_PERIOD;
  const double peak = 0.5 * (v0 + v1 + a * t);
  const double t1 = std::clamp((peak - v0) / a, 0.0, t);
  return 0.5 * (v0 + peak) * t1 + 0.5 * (peak + v1) * (t - t1);
}

// The external axes' commands into a checker's record, their speeds and
// accelerations at time scale k (speeds x k, accelerations x k^2).
void putAxes(safety::TrajectoryTarget& record, const std::array<double, 18>& axes, double k) {
  for (unsigned i = 0; i < 6; ++i) {
    record.axisPositions[i] = axes[i];
    record.axisSpeeds[i] = axes[6 + i] * k;
    record.axisAccelerations[i] = axes[12 + i] * k * k;
  }
}

bool anyStop(const dev::safetymode::SafetyStatus& s) {
  return s.protectiveStopped || s.threePositionEnablingStopped || s.safeguardStopped || s.emergencyStopped ||
         s.violation || s.fault;
}

}  // namespace

SetpointComplianceStage::SetpointComplianceStage(safety::IComplianceErrorSink& errorSink,
                                                 safety::ComplianceH5& compliance, ISpeedFraction& speedFraction)
    : errorSink_(errorSink), compliance_(compliance), speedFraction_(speedFraction) {}

Setpoint SetpointComplianceStage::finaliseSetpoint(const SetpointComplianceInput& in, ApplyTimeScale& timeScale) {
  if (in.activeDevice == nullptr) {
    throw std::invalid_argument("runtime::SetpointComplianceStage::finaliseSetpoint needs the active device");
  }
  dev::IRobotDevice& active = *in.activeDevice;
  dev::IRobotDevice& checkedDevice = in.realRobotActive && in.robotDevice != nullptr ? *in.robotDevice : active;
  // The checks below see one copy of the calibrated links, and those at the
  // same positions (the target check's stops, the torque search) share the
  // link transforms.
  const kinematics::Dynamics::LinksHold hold(compliance_.getDynamics());

  // 1. The device's current target and the checker's time scale.
  const Setpoint deviceTarget = active.getLastCommand();
  const double s = compliance_.getComplianceResult().getScale();

  // 2. The record the checker looks at. Its scalable speeds are the
  // trajectory's speeds at the requested fraction x, not at the current
  // scale s: the checker answers with a scale relative to x, which becomes
  // the scale the motion runs at. Speeds already multiplied by s would have
  // it applied twice, and the scale would settle at the square root of the
  // one a limit needs.
  const double x = speedFraction_.getSpeedFraction();
  safety::TrajectoryTarget record;
  record.positions = in.target.positions;
  record.scalableSpeeds = in.target.speeds;
  record.accelerations = in.target.accelerations;
  record.motionKind = in.target.targetCode;
  // The axes as commanded; the limiter scales their speeds itself.
  putAxes(record, in.axes, 1.0);
  if (in.controlMode == control_mode::POSITION) {
    for (unsigned j = 0; j < 6; ++j) record.scalableSpeeds[j] = in.offset[j] + in.target.speeds[j] * x;
    if (in.tracking) record.positions = deviceTarget.positions;
  }

  // 3. The target check. Its readings of the device serve the violation
  // check below too when both look at the active device: nothing between
  // the two reports an error or commands the device.
  const safety::ComplianceReadings checkedReadings = safety::ComplianceReadings::read(checkedDevice);
  lastTargetCheck_ = compliance_.checkTrajectory(record, x, checkedReadings);
  const auto positionLimitError = [&](const safety::TrajectoryTarget& target, const math::Vector6d& speeds) {
    if (&checkedDevice == &active)
      return compliance_.checkPositionLimits(target, speeds, checkedReadings, &active.getAxisGroup());
    return compliance_.checkPositionLimits(target, speeds, active);
  };

  // 4. The stop tracker.
  const dev::safetymode::SafetyStatus summary = active.getSafetyStopAccessor().getSafetyStatus();
  const bool watched = summary.violation;
  if (isZeroScale(s) || !watched) stopTracker_.stopLatched = false;
  stopTracker_.stopState = isZeroScale(s) ? 0 : 1;
  if (stopTracker_.stopLatched || (anyStop(summary) && summary.safetyMode != SAFETY_MODE_VIOLATION)) {
    stopTracker_.stopState = 0;
  }

  // 5. The result, and the motion data scaled in time.
  Setpoint result = in.target;
  MotionData scaled = in.motion;
  // A stop's own speeds go out as they are (the time scale, and so the
  // slider, does not slow them): the position limits see them so, or a stop
  // under a lowered slider would be raised only once it needs more than the
  // joints' deceleration.
  const double k = ApplyTimeScale::isUnscaledCommandKind(in.target.targetCode) ? 1.0 : s;
  for (unsigned j = 0; j < 6; ++j) {
    scaled.speeds[j] = in.motion.speeds[j] * k;
    scaled.accelerations[j] = in.motion.accelerations[j] * k * k;
  }
  safety::TrajectoryTarget scaledRecord;
  scaledRecord.positions = scaled.positions;
  scaledRecord.scalableSpeeds = scaled.speeds;
  scaledRecord.accelerations = scaled.accelerations;
  scaledRecord.motionKind = result.targetCode;
  // The axes' limits are checked on their motion as it will run.
  putAxes(scaledRecord, in.axes, s);

  // 6. The violation check, or the stop check where it does not apply.
  if (in.robotControlAllowed && in.controlMode != control_mode::JOINT_TORQUE && !in.hold) {
    const errorcodes::ErrorBase violation = positionLimitError(scaledRecord, scaled.speeds);
    if (!violation.isOk()) {
      errorSink_.reportError(violation, true);
      // One cycle on along the device's current target.
      result.positions = deviceTarget.positions + deviceTarget.speeds * CONTROL_PERIOD;
      result.modified = true;
      result.targetCode = CONTINUATION_CODE;
      if (in.controlMode != control_mode::POSITION) {
        result.speeds = deviceTarget.speeds;
        result.targetCode = CONTINUATION_WITH_SPEEDS_CODE;
      }
    }
  } else if (stopTracker_.stopState == 1 && watched) {
    if (positionLimitError(scaledRecord, scaled.speeds).isError()) {
      stopTracker_.stopLatched = true;
      stopTracker_.stopState = 0;
    }
  }

  // 7. The time scale of this cycle becomes the new speed fraction.
  safety::ComplianceCycleInput cycle;
  cycle.target = record;
  cycle.motion = in.motionRecord;
  cycle.state = in.state;
  // The speeds of the program's command: those the time scale multiplies,
  // or a stop's own, which it leaves (the checker's ramps then work from the
  // speeds the arm has, and a stop raised during the stop takes over from
  // them).
  if (in.controlMode == control_mode::POSITION && isProgramMovingRunState(in.runState)) {
    cycle.trajectorySpeeds = in.target.speeds;
    cycle.unscaledSpeeds = ApplyTimeScale::isUnscaledCommandKind(in.target.targetCode);
  }
  const double fraction = compliance_.checkCycle(cycle, active, in.forced, in.target.targetCode,
                                                 speedFraction_.getSpeedFraction(), in.offsetProvider, errorSink_,
                                                 in.smooth);
  speedFraction_.setSpeedFraction(fraction);

  // 8. The time-scale application. The speeds go out at this cycle's
  // scale, but the program stepped its motions by the scale it was handed
  // before the scale was known. Where the step of the joint that moves most
  // is then one that no motion from the last command's speed reaches within
  // the joint's deceleration (the scale fell or rose more than the motion
  // foresaw: a start from rest, a stop ramp where the joint speeds change
  // fast along the path), the positions are re-timed: moved back or on
  // along the motion, in motion time, to the nearest step that is reached.
  // That lead is handed back to the program as a lower (or higher) scale
  // next cycle (motionStepScale).
  const double scale = compliance_.getComplianceResult().getScale();
  Setpoint command = timeScale.apply(active, result, scale);
  const bool continuation =
      result.targetCode == CONTINUATION_CODE || result.targetCode == CONTINUATION_WITH_SPEEDS_CODE;
  if (continuation && result.targetCode == CONTINUATION_CODE) {
    // One cycle on from the device's target with the speeds of this cycle:
    // the motion's at this cycle's scale, which the stop ramp keeps from
    // falling faster than the joints may brake, the position stepping by the
    // mean of the two speeds, as a motion between them does; or a stop's
    // own (the kinds the scale does not slow brake by themselves), stepping
    // with its new speed as the stop does, so that its next step follows on.
    if (ApplyTimeScale::isUnscaledCommandKind(in.target.targetCode)) {
      command.speeds = in.target.speeds;
      command.positions = deviceTarget.positions + command.speeds * CONTROL_PERIOD;
    } else {
      command.positions =
          deviceTarget.positions + (deviceTarget.speeds + command.speeds) * (0.5 * CONTROL_PERIOD);
    }
  }
  // A motion stepped at the full scale, with the full scale last cycle and
  // now and nothing left over from a lead, ran in real time: its command is
  // the one it wrote. Moving it along the motion here would send the arm
  // positions that the computed target's record does not hold, and a stop
  // that starts from the record (a blended move's stop before its start, a
  // stopj) would start from positions the arm was not sent.
  const bool realTime = programStepScale_ == 1.0 && s == 1.0 && scale == 1.0 && motionTimeLead_ == 0.0 && !offPath_;
  if (programStepped_ && in.programMotion && !continuation && !realTime && timeScale.scalesSpeeds(result) &&
      std::isfinite(scale)) {
    const math::Q untimed = command.positions;
    // Only once a continuation has left the motion's path across it do the
    // joints step each to their own reach, until the motion is back.
    math::Vector6d corrections;
    math::Vector6d* const own = offPath_ ? &corrections : nullptr;
    double lead = retimedLead(deviceTarget, result, command.speeds, untimed, s, scale, own);
    command.positions = untimed + result.speeds * (-lead) + corrections;
    // The tool spheres and the elbow were checked at the positions the
    // motion wrote; where they run above their limits at the re-timed ones,
    // the speeds come down by the little that takes, and the positions are
    // re-timed to them.
    const double f = compliance_.toolAndElbowSpeedFactor(command.positions, untimed, command.speeds);
    if (f < 1.0) {
      command.speeds = command.speeds * f;
      lead = retimedLead(deviceTarget, result, command.speeds, untimed, s, scale, own);
      command.positions = untimed + result.speeds * (-lead) + corrections;
    }
    offPath_ = offPath_ && corrections.norm() > 0.0;
    motionTimeLead_ = lead;
    untimedPositions_ = untimed;
    retimedPositions_ = command.positions;
    retimed_ = true;
  } else {
    motionTimeLead_ = 0.0;
    offPath_ = continuation && in.programMotion;
    // A hold of the last re-timed command (a halted program goes on from
    // where the command went out) keeps the positions the motion wrote for
    // it: the next hold, and the motion when it runs on, start from there.
    retimed_ = retimed_ && command.positions == retimedPositions_;
  }
  // At rest there is nothing to re-time.
  bool atRest = true;
  for (unsigned j = 0; j < 6; ++j) {
    if (result.speeds[j] != 0.0) atRest = false;
  }
  if (atRest) motionTimeLead_ = 0.0;
  programStepped_ = false;
  programStepScale_ = 0.0;
  return command;
}

double SetpointComplianceStage::retimedLead(const Setpoint& last, const Setpoint& motion,
                                            const math::Vector6d& speeds, const math::Q& untimed,
                                            double lastScale, double scale, math::Vector6d* corrections) const {
  if (corrections != nullptr) *corrections = math::Vector6d();
  unsigned fastest = 0;
  for (unsigned j = 1; j < 6; ++j) {
    if (std::fabs(motion.speeds[j]) > std::fabs(motion.speeds[fastest])) fastest = j;
  }
  const double pathSpeed = motion.speeds[fastest];
  // Next to rest there is nothing to re-time.
  if (!(std::fabs(pathSpeed) > kSmallestRetimedSpeed) || !std::isfinite(pathSpeed)) return 0.0;
  const configuration::IJointConf* joints = compliance_.getJointConf();
  if (joints == nullptr) return 0.0;
  const math::Vector6d a = joints->getJointAccelerationLimits();
  // A motion that steps with its new speed stays as it is. Any other is
  // moved along the motion to where the scales put it: the motion stepped
  // by the program's step scale, the command's motion time advances by the
  // mean of the last and this cycle's scale (plus what was left over last
  // cycle), so that the positions advance as the speeds they go out with
  // integrate to, also while the scale changes from cycle to cycle. That
  // lead is kept within the leads that put the step of every joint moving
  // along with the fastest one between the shortest and the longest way
  // from the last speed to the new one within the joint's acceleration
  // limit, at no more than the faster of the two speeds; where no lead
  // does, the fastest joint's nearest such step.
  const auto stepOf = [&](unsigned j) {
    return untimed.getTotalAngle(j) - last.positions.getTotalAngle(j);
  };
  if (std::fabs(stepOf(fastest) - speeds[fastest] * CONTROL_PERIOD) <= kSteppedTolerance) return 0.0;
  double fewest = -kLargestMotionTimeLead;
  double most = kLargestMotionTimeLead;
  double fastestLead = 0.0;
  // Each joint's reachable step, for the joints that move along.
  std::array<double, 6> lows{};
  std::array<double, 6> highs{};
  std::array<bool, 6> along{};
  for (unsigned j = 0; j < 6; ++j) {
    const double r = motion.speeds[j];
    if (!(std::fabs(r) >= kAlongShare * std::fabs(pathSpeed)) || !(a[j] > 0.0) || !std::isfinite(a[j])) continue;
    const double v0 = last.speeds[j];
    const double v1 = speeds[j];
    const double step = stepOf(j);
    const double fastestSpeed = std::max(std::fabs(v0), std::fabs(v1)) * CONTROL_PERIOD;
    double low = std::max(-longestStep(-v0, -v1, a[j]), -fastestSpeed);
    double high = std::min(longestStep(v0, v1, a[j]), fastestSpeed);
    if (!(low <= high)) low = high = 0.5 * (v0 + v1) * CONTROL_PERIOD;
    // A step with the last speed, as a drive that takes the speeds as the
    // positions' feed-forward follows it, is reached too, and so is any step
    // between it and the new speed's within the acceleration's half step:
    // a motion that steps its positions with the speed before (a servo
    // stream's tracking law) would otherwise stand just outside the range
    // whenever its speed changes, be held back by a lead in every cycle
    // and, stepped short by that lead in the next, fall behind its speeds
    // for as long as its speed keeps changing.
    const double held = v0 * CONTROL_PERIOD;
    const double halfStep = 0.5 * a[j] * CONTROL_PERIOD * CONTROL_PERIOD;
    const double slower = std::min(v0, v1) * CONTROL_PERIOD;
    const double faster = std::max(v0, v1) * CONTROL_PERIOD;
    low = std::min(low, std::max(slower, held - halfStep));
    high = std::max(high, std::min(faster, held + halfStep));
    lows[j] = low;
    highs[j] = high;
    along[j] = true;
    // The leads that put this joint's step within [low, high].
    double from = (step - high) / r;
    double to = (step - low) / r;
    if (from > to) std::swap(from, to);
    fewest = std::max(fewest, from);
    most = std::min(most, to);
    if (j == fastest) fastestLead = (step - std::clamp(step, low, high)) / r;
  }
  const double preferred =
      motionTimeLead_ + (programStepScale_ - 0.5 * (lastScale + scale)) * CONTROL_PERIOD;
  const double lead = fewest <= most ? std::clamp(std::isfinite(preferred) ? preferred : 0.0, fewest, most)
                                     : fastestLead;
  // A motion that ends inside the cycle, or one that jumps, is not re-timed
  // by more than this.
  if (!std::isfinite(lead)) return 0.0;
  const double kept = std::clamp(lead, -kLargestMotionTimeLead, kLargestMotionTimeLead);
  // No one lead reaches every joint's step where the command left the
  // motion's path across it (a violation's continuation steps each joint by
  // the mean of its two speeds, the motion by its own): each joint that
  // the fastest one's lead leaves out of reach steps to the nearest step it
  // reaches, and the motion finds its way back over the cycles after.
  if (corrections != nullptr && !(fewest <= most) && kept == lead) {
    for (unsigned j = 0; j < 6; ++j) {
      if (!along[j]) continue;
      const double step = stepOf(j) - motion.speeds[j] * kept;
      (*corrections)[j] = std::clamp(step, lows[j], highs[j]) - step;
    }
  }
  return kept;
}

double SetpointComplianceStage::motionStepScale(double lastScale) const {
  if (!(lastScale > 0.0)) return 0.0;
  // This cycle's scale is not known before the program steps: the last one
  // stands for it, less the lead. Above 1 only to catch up with a lead below
  // zero (motions behind the commanded path after the scale rose). A
  // program that runs on is always stepped, at no less than half the last
  // scale: what is left of the lead is taken back in the cycles after.
  return std::clamp(lastScale - motionTimeLead_ / CONTROL_PERIOD, 0.5 * lastScale, 2.0);
}

}  // namespace runtime
