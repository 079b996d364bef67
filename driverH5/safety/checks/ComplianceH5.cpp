/*
 * Reduces each cycle's commanded motion to one time scale, passing it through a chain of limiters
 * that share the state held here. updateState must run first in a cycle: it refreshes the links,
 * the kinematic state and the memo that the later checks read. checkPositionLimits then leaves any
 * remaining stopping time in stopRamp, and updatePlaneState picks the active limit set. checkCycle
 * reads both while it computes, corrects, smooths and ramps the scale, and hands the result over
 * at its end. The remaining methods answer queries with the same limiters, mostly through a torque
 * calculator built per call by makeCalculator.
 */
#include "driverH5/safety/checks/ComplianceH5.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

#include "driverH5/dev/IRobotDevice.h"
#include "driverH5/safety/SafetyLimits.h"
#include "errorcodes/ErrorCodes.h"
#include "exceptions/ScriptExceptions.h"
#include "math/Constants.h"
#include "math/VectorFunctions.h"
#include "utility/Log.h"
#include "vkcontrol/motion_control/OffsetProvider.h"

namespace safety {

namespace {

// A speed fraction at or below this is one run down to zero.
constexpr double kFractionRunDown = 1e-12;

using math::Q;
using math::Vector6d;

// The length of one control cycle in seconds; the ramps below turn an acceleration limit into a
// speed change per cycle by multiplying with it.
constexpr double kDt = kControlPeriod;
// A stopping time at or below this counts as no time left, so rounding noise around zero still
// reads as being at the limit.
constexpr double kZero = math::SOLVER_EPS;
constexpr double kPi = 3.141592653589793;

}  // namespace

// Chooses between the two load parameter sets by motion-kind code. A code outside the table, such
// as the -1 that checkTarget writes into its copy, selects the second set, so callers must pass
// the target's real kind.
bool ComplianceH5::usesFirstParameterSet(int32_t motionKind) {
  // A constant table: the choice allocates nothing.
  static constexpr std::array<int32_t, 7> kFirstSetKinds{65, 66, 67, 68, 75, 79, 80};
  return std::find(kFirstSetKinds.begin(), kFirstSetKinds.end(), motionKind) != kFirstSetKinds.end();
}

// Unpacks the parameter record and delegates to the constructor below, so the members are wired in
// one place.
ComplianceH5::ComplianceH5(const configuration::IGeometryConf& geometryConf, const configuration::IJointConf& jointConf_,
                           const configuration::ILinkConf& linkConf, const ComplianceParameters& p,
                           const configuration::RobotKinematicModel& model, Setup& setup_)
    : ComplianceH5(geometryConf, jointConf_, linkConf, p.dynamics, p.firstLoadSet, p.secondLoadSet, p.forceLimitation,
                   p.guardTorques, p.powerModel, p.settings, model, setup_) {}

// Many members keep pointers or references to their siblings: the plane checker, kinematic state
// and clamping checker to links, the trajectory limiter to dynamics, kinematicState and
// forceLimitation. The object must therefore stay at one address. C++ initialises members in the
// order the class declares them, not in the order of this list, so a member must be declared after
// those it uses. The configuration objects, the model and the setup are not owned and must outlive
// the checker.
ComplianceH5::ComplianceH5(const configuration::IGeometryConf& geometryConf, const configuration::IJointConf& jointConf_,
                           const configuration::ILinkConf& linkConf,
                           const configuration::WristInertiaFloor& dynamicsParameters,
                           const LoadParameterSet& firstLoadSet, const LoadParameterSet& secondLoadSet,
                           const ForceLimitationParameters& forceLimitationParameters,
                           const GuardTorqueParameters& guardTorqueParameters,
                           const PowerModelParameters& powerModelParameters, const ComplianceSettings& settings,
                           const configuration::RobotKinematicModel& model, Setup& setup_)
    : setup(&setup_),
      jointConf(&jointConf_),
      model(&model),
      dynamics(jointConf_, linkConf, model, dynamicsParameters, jointConf_.getJointMaxAccelerations()),
      links(model.getCalibratedLinks()),
      planeChecker(setup_, geometryConf, links),
      positionLimitChecker(&geometryConf, &jointConf_, &model, &setup_),
      consistencyChecker(jointConf_.getJointMaxAccelerations()),
      forceLimitation(forceLimitationParameters, &jointConf_, &model, &geometryConf),
      kinematicState(&setup_.getToolSpheres().getSpheres(), &links, geometryConf.getElbowRadius()),
      complianceSettings(settings),
      toolWrenchLimit(std::nullopt),
      loadParameterSets{firstLoadSet, secondLoadSet},
      trajectoryLimiter(&dynamics, powerModelParameters, &jointConf_, &linkConf, &kinematicState, &model, &setup_,
                        complianceSettings, &forceLimitation),
      clampingChecker(dynamics, geometryConf, jointConf_, linkConf, model, links, positionLimitChecker,
                      guardTorqueParameters, setup_, trajectoryLimiter) {
  // The list above sets only the parameter sets; this call also derives loadTables from them,
  // which every torque calculator needs.
  setLoadParameterSets(firstLoadSet, secondLoadSet);
}

// ---- manual high speed ---------------------------------------------------

void ComplianceH5::updateManualHighSpeed(dev::IRobotDevice& device, const Vector6d& speeds, bool a, bool b) {
  updateManualHighSpeed(ComplianceReadings::read(device), speeds, a, b);
}

// Feeds the enabling inputs and the fastest linear speed of the arm to the speed limit handler,
// then publishes the handler's limit. The speed comes from kinematicState, so it belongs to the
// positions last given to updateState.
void ComplianceH5::updateManualHighSpeed(const ComplianceReadings& device, const Vector6d& speeds, bool active,
                                         bool override) {
  const double maxSpeed = kinematicState.getMaxLinearSpeed(speeds);
  speedLimitHandler.update(device.enablingPressed, device.operationalModeInput, device.teachPendantButton,
                           device.teachPendantInputType, device.timestampUs, maxSpeed, active, override);
  // Written on every call, also when the limit has not changed, so the setup follows the handler
  // without a separate change signal.
  setup->getSafetyAPILimitHolder().setGeneralSpeedLimit(speedLimitHandler.getLimit());
}

void ComplianceH5::setSpeedFraction(double fraction) {
  // Written as a negated range test so that a NaN fraction is refused too. A refused value is
  // logged and the previous fraction stays in force.
  if (!(fraction >= kMinSpeedFraction && fraction <= 1.0)) {
    utility::log(utility::LOG_ERROR, "%f is not a valid speed fraction. Must be between %f and 1.0", fraction,
                 kMinSpeedFraction);
    return;
  }
  speedFraction = fraction;
}

// ---- position limits -------------------------------------------------------

TorqueOverloadCalculatorH5 ComplianceH5::makeCalculator(const ComplianceReadings& device, int set) {
  // Builds a calculator for one query. It is given the addresses of dynamics and stopMemo and must
  // not outlive this object. The argument set indexes both the parameter sets and their tables, so
  // it has to be 0 or 1 and the two always belong together.
  TorqueOverloadCalculatorH5 calculator(jointConf, device.payload, device.appliedTcpWrench, &dynamics, device.stopped,
                                        device.stopStatus, loadParameterSets[set], loadTables[set], toolWrenchLimit);
  // The key keeps memo entries of different parameter sets apart: generation 3 gives 6 for set 0
  // and 7 for set 1, and the next generation starts at 8. Without the generation a result computed
  // with replaced parameters could be taken for a current one.
  calculator.useMemo(&stopMemo, this, 2 * loadSetGeneration + static_cast<std::uint64_t>(set));
  return calculator;
}

errorcodes::ErrorBase ComplianceH5::checkPositionLimits(const TrajectoryTarget& target, const Vector6d& speeds,
                                                        dev::IRobotDevice& device) {
  return checkPositionLimits(target, speeds, ComplianceReadings::read(device), &device.getAxisGroup());
}

// Asks the position checker for the time left before a limit must stop the motion, and returns its
// error. Beyond the return value it has side effects that checkCycle depends on: the time goes to
// the smooth transition, and a raised stop is recorded in stopRamp.
errorcodes::ErrorBase ComplianceH5::checkPositionLimits(const TrajectoryTarget& target, const Vector6d& speeds,
                                                        const ComplianceReadings& device,
                                                        const actin::interfaces::IAxisGroup* axisGroup) {
  const int set = setIndex(usesFirstParameterSet(target.motionKind));
  TorqueOverloadCalculatorH5 calculator = makeCalculator(device, set);
  ExternalAxisState axes;
  axes.positions = target.axisPositions;
  axes.speeds = target.axisSpeeds;
  axes.accelerations = target.axisAccelerations;
  const StoppingTime t =
      positionLimitChecker.checkAll(target.positions, speeds, axes, kinematicState, axisGroup, calculator);
  // Passed on with or without an error, so a time from an earlier cycle does not linger in the
  // transition.
  trajectoryLimiter.getSmoothTransition().setPositionStoppingTime(t.getTime());
  // A stop raised here must end within the time the limit leaves.
  if (t.getError().isError()) {
    // Repeated stops keep the shortest time: 0.30 s followed by 0.25 s leaves 0.25 s, and a later
    // 0.40 s does not lengthen it. The time stays finite until applyStopRamp resets the record,
    // and a finite value is what marks a position stop in checkCycle.
    stopRamp.positionTime = std::fmin(stopRamp.positionTime, t.getTime());
    // Latched for the whole stop, because an external axis's stop has to end within its time,
    // while a stop of the arm follows the joints' acceleration limits.
    if (t.getError().getCode() == errorcodes::EXTERNAL_AXES::ERROR_CODE) stopRamp.axisStop = true;
  }
  // Kept as a plain pointer for applyStopRamp, which reads the axes' acceleration limits through
  // it. It may be null; otherwise the axis group has to stay alive until the ramp has run.
  stopRampAxes = axisGroup;
  return t.getError();
}

// Probes the position itself, independent of the arm's real motion: the joints are given a tiny
// speed first one way, then the other, and a limit that leaves no stopping time in either
// direction counts as reached. Both signs are needed because a joint at its upper limit is still
// free to move down.
bool ComplianceH5::isAtJointPositionLimit(const Q& positions) {
  const SafetyLimitsH5& limits = setup->getActiveLimits();
  for (const double speed : {0.002, -0.002}) {
    const Vector6d qd(speed, speed, speed, speed, speed, speed);
    const Q next = positions + qd * kDt;
    const StoppingTime t = positionLimitChecker.checkJointLimits(positions, qd, next, limits.getMaxJointPosition(),
                                                                 limits.getMinJointPosition());
    if (t.getTime() <= kZero) return true;
  }
  return false;
}

// Returns the factor by which a speed accepted at the position checked must shrink to suit the
// position q. If the scale is 0.4 at q and 0.8 at checked, the result is 0.5. It is 1 when q
// allows the full speed.
double ComplianceH5::toolAndElbowSpeedFactor(const Q& q, const Q& checked, const Vector6d& qd) const {
  const SafetyLimitsH5& limits = setup->getActiveLimits();
  const double here = trajectoryLimiter.toolAndElbowSpeedScale(q, qd, Vector6d(), limits).getScale();
  // A scale that is not a number gives no usable bound, so the answer is to stand still.
  if (!std::isfinite(here)) return 0.0;
  if (here >= 1.0) return 1.0;
  // A speed the check passed above the limit (a descent into a stricter
  // set, which has its own ramp) is kept, not cut at once.
  const double there = trajectoryLimiter.toolAndElbowSpeedScale(checked, qd, Vector6d(), limits).getScale();
  // Here a non-finite value falls back to 1, which makes the factor equal to the scale at q alone.
  // The clamp also keeps a scale above 1 from tightening the result.
  const double passed = std::isfinite(there) ? std::clamp(there, 0.0, 1.0) : 1.0;
  // Keeps a zero out of the division below.
  if (!(passed > 0.0)) return 1.0;
  return std::clamp(here / passed, 0.0, 1.0);
}

Vector6d ComplianceH5::getEnforcedJointSpeedLimits() const {
  return enforcedJointSpeedLimits(jointConf, setup->getActiveLimits());
}

Vector6d ComplianceH5::enforcedJointSpeedLimits(const configuration::IJointConf* joints, const SafetyLimitsH5& set) {
  Vector6d limits = joints != nullptr ? joints->getJointSpeedLimits() : Vector6d();
  const std::array<double, 6>& enforced = set.getMaxJointSpeed();
  for (int j = 0; j < 6; ++j) {
    // The lower of two positive limits wins: a joint limit of 3.1 with 2.0 in the set gives 2.0. A
    // zero, negative or NaN entry in the set is ignored, and a joint limit that is not positive is
    // replaced by the set's value.
    if (enforced[j] > 0.0 && (!(limits[j] > 0.0) || enforced[j] < limits[j])) limits[j] = enforced[j];
  }
  return limits;
}

// The Cartesian counterpart of isAtJointPositionLimit, with the same two probing speeds, tested
// against the tool planes and the elbow planes.
bool ComplianceH5::isAtCartesianPositionLimit(const Q& positions) {
  for (const double speed : {0.002, -0.002}) {
    const Vector6d qd(speed, speed, speed, speed, speed, speed);
    // Worked on as a copy, since updating the member would replace the cycle's kinematic state,
    // which other checks still read.
    SafetyKinematicState trial = kinematicState;
    trial.update(positions, qd);
    if (positionLimitChecker.checkToolPlanes(trial, qd).getTime() <= kZero) return true;
    if (positionLimitChecker.checkElbowPlanes(trial, qd).getTime() <= kZero) return true;
  }
  return false;
}

bool ComplianceH5::isToolOrientationOutsideLimit(const math::Transform3d& pose) {
  const SafetyLimitsH5& limits = setup->getActiveLimits();
  const double limit = limits.getMaximumTcpOrientationDeviation();
  // The angle between two vectors cannot exceed pi, so a limit that large restricts nothing and
  // the test is skipped.
  if (limit >= kPi) return false;
  // A zero tool direction (no tool sphere set loaded) has no orientation;
  // the angle to it would read as a false 90 degrees.
  const math::Vector3d& direction = setup->getToolSpheres().getToolDirection();
  if (!direction.isNonZero()) return false;
  const math::Vector3d u = pose.rotation * direction;
  const std::array<double, 3>& w = limits.getTcpOrientationVector();
  // Inclusive: a deviation exactly equal to the limit already counts as outside.
  return limit <= math::angleBetween(u, math::Vector3d(w[0], w[1], w[2]));
}

// Returns true when a stop was reported. The recording in stopRamp happens inside
// checkPositionLimits, whether or not the error reaches a sink.
bool ComplianceH5::checkAndReportPositionLimits(const TrajectoryTarget& target, const Vector6d& speeds,
                                                dev::IRobotDevice& device, IComplianceErrorSink& errorSink) {
  const errorcodes::ErrorBase error = checkPositionLimits(target, speeds, device);
  if (error.isOk()) return false;
  errorSink.reportError(error, true);
  return true;
}

// ---- time scale --------------------------------------------------------------

bool ComplianceH5::isStandingStill() const {
  // Judges by the last time scale, not by joint speeds. The bound is twice the double epsilon, so
  // only a scale that is zero up to rounding counts.
  return std::fabs(trajectoryLimiter.getTimeScale().getScale()) < 4.440892098500626e-16;
}

ComplianceResult ComplianceH5::checkTrajectory(const TrajectoryTarget& target, double x, dev::IRobotDevice& device) {
  return checkTrajectory(target, x, ComplianceReadings::read(device));
}

ComplianceResult ComplianceH5::checkTrajectory(const TrajectoryTarget& target, double x,
                                               const ComplianceReadings& device) {
  return checkTarget(target, MotionRecord(), x, device);
}

// Common path of the trajectory and setpoint queries. It evaluates the target against the active
// limits and returns the result without handing it over as the cycle's time scale.
ComplianceResult ComplianceH5::checkTarget(const TrajectoryTarget& target, const MotionRecord& motion, double x,
                                           const ComplianceReadings& device) {
  // The load set must be chosen from the original target: the copy's kind becomes -1 just below,
  // which would select the second set for every motion.
  TorqueOverloadCalculatorH5 calculator = makeCalculator(device, setIndex(usesFirstParameterSet(target.motionKind)));
  TrajectoryTarget copy = target;
  copy.motionKind = -1;
  return trajectoryLimiter.checkTrajectory(copy, motion, x, device, setup->getActiveLimits(), calculator,
                                           complianceSettings, true, true, complianceSettings.curveType, false);
}

// ---- the force-control layer ---------------------------------------------------

ComplianceResult ComplianceH5::checkSetpoint(const runtime::Setpoint& setpoint, const SetpointMotion& motion,
                                             dev::IRobotDevice& device) {
  return checkSetpoint(setpoint, motion, ComplianceReadings::read(device));
}

// Turns a setpoint into a target at full scale. Unscalable speeds and external axes keep the
// target's defaults, so they play no part, and the setpoint's target code serves as the motion
// kind that selects the load set.
ComplianceResult ComplianceH5::checkSetpoint(const runtime::Setpoint& setpoint, const SetpointMotion& motion,
                                             const ComplianceReadings& device) {
  TrajectoryTarget target;
  target.positions = setpoint.positions;
  target.scalableSpeeds = motion.speeds;
  target.accelerations = motion.accelerations;
  target.motionKind = setpoint.targetCode;
  return checkTarget(target, motion.motion, 1.0, device);
}

ComplianceResult ComplianceH5::checkSetpoint(const runtime::Setpoint& setpoint, dev::IRobotDevice& device) {
  return checkSetpoint(setpoint, ComplianceReadings::read(device));
}

// Without a separate motion the setpoint's own speeds and accelerations are checked, with an empty
// motion record.
ComplianceResult ComplianceH5::checkSetpoint(const runtime::Setpoint& setpoint, const ComplianceReadings& device) {
  SetpointMotion own;
  own.speeds = setpoint.speeds;
  own.accelerations = setpoint.accelerations;
  return checkSetpoint(setpoint, own, device);
}

// Applies a step given along the axes of the pose's reference frame. The translation is added
// directly, and the rotation is multiplied from the left, so it turns the tool about those fixed
// axes while its point stays where the translation put it.
math::Transform3d ComplianceH5::advancedPose(const Vector6d& pose, const Vector6d& step) {
  math::Transform3d advanced(pose);
  advanced.translation = advanced.translation + step.getTranslation();
  const math::Vector3d w = step.getRotation();
  // A rotation vector close to zero has no usable axis; skipping it leaves the orientation exactly
  // as it was.
  if (w.norm() > 1e-10) advanced.rotation = math::rotationVectorToMatrix(w) * advanced.rotation;
  return advanced;
}

math::Transform3d ComplianceH5::limitCartesianStep(dev::IRobotDevice& device, const Vector6d& step,
                                                   const std::array<double, 3>& freeAxes) {
  return limitCartesianStep(device.getTcp(), device.getTargetTcpPose(0), step, freeAxes);
}

// The requested pose is the target TCP pose advanced by the step; step and freeAxes are passed
// along too, since the plane limiting needs the direction of the request as well as its end point.
math::Transform3d ComplianceH5::limitCartesianStep(const math::Transform3d& tcp, const Vector6d& targetTcpPose,
                                                   const Vector6d& step, const std::array<double, 3>& freeAxes) const {
  return limitCartesianStep(tcp, targetTcpPose, advancedPose(targetTcpPose, step), step, freeAxes);
}

Vector6d ComplianceH5::getJointTorqueLimits(const Q& positions, const Vector6d& setpointSpeeds,
                                            const Vector6d& /*actualSpeeds*/) {
  return checkForceLimits(positions, setpointSpeeds);
}

// ---- the static limit tests of a position ----------------------------------------

bool ComplianceH5::violatesJointLimits(const Q& positions) const {
  const SafetyLimitsH5& limits = setup->getActiveLimits();
  const Q& lo = limits.getMinJointPosition();
  const Q& hi = limits.getMaxJointPosition();
  for (unsigned j = 0; j < 6; ++j) {
    // The bounds themselves are allowed here, and no speed or stopping distance is considered,
    // unlike in isAtJointPositionLimit.
    const double p = positions.getTotalAngle(j);
    // A NaN position is outside every range.
    if (!(p >= lo.getTotalAngle(j) && p <= hi.getTotalAngle(j))) return true;
  }
  return false;
}

bool ComplianceH5::violatesPoseLimits(const math::Transform3d& tcpPose, const Vector6d& tcpOffset) {
  // The TCP pose is the flange pose times the tool offset, so multiplying by the inverse offset
  // from the right recovers the flange. The orientation test expects that pose, because the tool
  // direction it rotates is given relative to the flange.
  const math::Transform3d flange = tcpPose * math::Transform3d(tcpOffset).inverse();
  return isToolOrientationOutsideLimit(flange);
}

// ---- trigger planes ----------------------------------------------------------

void ComplianceH5::updatePlaneState(bool flag, const TrajectoryTarget& target, const Vector6d& motionA,
                                    const Vector6d& motionB, dev::IRobotDevice& device) {
  updatePlaneState(flag, target, motionA, motionB, ComplianceReadings::read(device));
}

// Decides which limit set the setup should use. Trigger planes are watched only while flag is set
// and the device reports mode 1; any other mode passes straight through to the setup.
void ComplianceH5::updatePlaneState(bool flag, const TrajectoryTarget& target, const Vector6d& motionA,
                                    const Vector6d& motionB, const ComplianceReadings& device) {
  int32_t mode = device.safetyMode;
  if (flag && mode == 1) {
    TorqueOverloadCalculatorH5 calculator = makeCalculator(device, setIndex(usesFirstParameterSet(target.motionKind)));
    const TriggerPlaneState state = planeChecker.checkTriggerPlanes(
        target, motionA, motionB, device, trajectoryLimiter, calculator, complianceSettings, userValue);
    trajectoryLimiter.getSmoothTransition().setPlaneState(state.anyMarked, state.slowdownTime);
    // One marked plane is enough: mode 1 becomes 2, and it stays 1 when none is marked. The
    // slowdown time was given to the smooth transition just before, so the scale can come down
    // along with the switch.
    mode = 1 + (state.anyMarked ? 1 : 0);
  }
  // Without the watch the setup follows the device's safety mode; a switch
  // the setup cannot make this cycle it carries out on the next one.
  setup->updateLimits(mode);
}

// ---- torque-controlled modes -------------------------------------------------

void ComplianceH5::addGuardTorques(dev::IRobotDevice& device, int kind, Vector6d& torques, bool firstSet) {
  const int set = setIndex(firstSet);
  clampingChecker.addGuardTorques(device, kind, torques, loadParameterSets[set], loadTables[set], toolWrenchLimit);
}

void ComplianceH5::addGuardTorques(const ComplianceReadings& device, int kind, Vector6d& torques, bool firstSet) {
  // The same index picks the parameter set and its table; mixing them would compare torques with
  // limits derived from other parameters.
  const int set = setIndex(firstSet);
  clampingChecker.addGuardTorques(device, kind, torques, loadParameterSets[set], loadTables[set], toolWrenchLimit);
}

// ---- setpoint and joint commands ---------------------------------------------

Vector6d ComplianceH5::checkForceLimits(const Q& positions, const Vector6d& speeds) {
  // Tries to hold the setup for the duration of the computation, so that limits and tool spheres
  // come from the same state. The result must be tested, as the guard may not have obtained the
  // lock.
  Setup::CycleGuard guard(*setup);
  if (guard.ownsLock()) {
    return forceLimitation.computeTorqueLimits(positions, speeds, setup->getActiveLimits(), setup->getToolSpheres());
  }
  // The limit sets and spheres are being rebuilt: the tightest limits, from
  // the joints' torque windows alone.
  Vector6d windowMin;
  // These bounds come from the joint configuration, which does not depend on the sets being
  // rebuilt, so this path reads nothing from the setup.
  Vector6d windowMax;
  for (int j = 0; j < 6; ++j) {
    windowMin[j] = jointConf->getJoint(j)->torque_window_min;
    windowMax[j] = jointConf->getJoint(j)->torque_window_max;
  }
  SafetySpheres none;
  none.clear();
  // The three zeros take the place of the set's scalar limits and the cleared spheres that of the
  // tool geometry. The caller still gets a usable torque range in this cycle.
  return forceLimitation.computeTorqueLimits(positions, speeds, 0.0, 0.0, 0.0, windowMin, windowMax, none);
}

Vector6d ComplianceH5::getComplianceTolerances() const {
  const double t = kComplianceTolerance;
  return Vector6d(t, t, t, t, t, t);
}

Vector6d ComplianceH5::getWideComplianceTolerances() const { return getComplianceTolerances() * 5.0; }

// ---- the cycle -----------------------------------------------------------------

void ComplianceH5::updateState(const Q& positions, const Vector6d& speeds, double x) {
  // The calibrated links may have changed (a new calibration): this
  // cycle's copy.
  links = model->getCalibratedLinks();
  // Memo entries describe the previous cycle's readings, so they are dropped before any check of
  // this cycle can ask for them. The links are refreshed even earlier, since kinematicState.update
  // computes with them.
  stopMemo.clear();
  trajectoryLimiter.beginCycle();
  kinematicState.update(positions, speeds);
  trajectoryLimiter.rememberTimeScale();
  trajectoryLimiter.getPreventer().update(positions, speeds, x);
  SmoothTransitionHandler& transition = trajectoryLimiter.getSmoothTransition();
  transition.setSpeeds(speeds);
  // Still the scale of the last completed cycle; checkCycle sets the new one later, so speeds and
  // scale given to the transition belong together.
  transition.setScale(trajectoryLimiter.getTimeScale().getScale());
}

double ComplianceH5::checkCycle(const ComplianceCycleInput& input, dev::IRobotDevice& device, bool forced,
                                int32_t code, double x, motion_control::IOffsetProvider* offsetProvider,
                                IComplianceErrorSink& errorSink, bool smooth) {
  return checkCycle(input, ComplianceReadings::read(device), forced, code, x, offsetProvider, errorSink, smooth);
}

// Runs one cycle and returns the time value of the computed results, not the final scale, which
// goes to the trajectory limiter through setTimeScale. The order matters: errors are looked at
// before smoothing, and the stop ramp comes after it so that the ramp has the last word.
double ComplianceH5::checkCycle(const ComplianceCycleInput& input, const ComplianceReadings& device, bool forced,
                                int32_t code, double x, motion_control::IOffsetProvider* offsetProvider,
                                IComplianceErrorSink& errorSink, bool smooth) {
  trajectoryLimiter.getSmoothTransition().update(device.reducedModeInput, device.timestampUs, input.state);
  CycleResults results = computeCycleResults(input, forced, input.state.stateCode == 6, code, device, x);
  const int32_t setType = setup->getActiveLimits().getLimitSetType();
  // The age of the active set has to be brought up to date before keepJointSpeedLimits, which
  // measures the time allowed for a descent from the moment the set took effect.
  if (setType != limitSetType) {
    limitSetType = setType;
    limitSetAge = 0.0;
  } else {
    limitSetAge += kDt;
  }
  // In a stop the stop ramp keeps them.
  if (!device.stopped && !std::isfinite(stopRamp.positionTime)) {
    results.main = keepJointSpeedLimits(results.main, input, device);
    // A speed fraction run down to zero by a stopping or pausing program
    // while the joints still move takes the scale down no faster than the
    // joints' acceleration limits allow: where the motion's joint speeds are
    // far above its scale (next to the edge of the reach) the fraction
    // reaches zero before they do.
    if (!results.main.hasError() && x <= kFractionRunDown) {
      // Capped by the previous scale, so this floor can slow a decrease but not raise the scale
      // again. If the joints could go down to 0.46 but the last scale was 0.4, the floor is 0.4.
      const double floor = std::fmin(decelerationFloor(input.trajectorySpeeds, device.commandedSpeeds),
                                     trajectoryLimiter.getTimeScale().getScale());
      if (floor > results.main.getScale()) {
        results.main = ComplianceResult::withError(floor, results.main.getErrorCode(),
                                                   SmoothTransitionHandler::kTransitionReason);
      }
    }
  }
  if (results.main.hasError()) {
    // Without an offset provider nothing can supply the limit error, so the condition goes to the
    // caller as an exception. That leaves the method before setTimeScale, and the previous scale
    // remains.
    if (offsetProvider == nullptr) throw runtime_exception::pathOffsetNotEnabledException();
    errorSink.reportError(offsetProvider->getLimitError(results.main.getErrorCode()), true);
  }
  if (smooth || complianceSettings.alwaysSmooth) {
    results.main = smoothScaleIncrease({results.main, results.secondary});
  }
  // The configured power limit exceeded even where the scaled motion
  // stands: a protective stop, named in the log once per occurrence.
  const bool powerUnmeetable = trajectoryLimiter.isPowerLimitUnmeetable();
  if (powerUnmeetable) {
    // Only the log line is limited to once per occurrence; the protective stop itself is reported
    // in every cycle in which the condition holds. The flag follows the condition below, so a new
    // occurrence is logged again.
    if (!powerStopReported) {
      utility::log(utility::LOG_ERROR,
                   "The power limit of %.1f W cannot be kept: the motion the time scale does not slow exceeds it",
                   setup->getActiveLimits().getMaxPower());
    }
    errorSink.reportError(errorcodes::POWER_LIMIT_PROTECTIVE_STOP(), true);
  }
  powerStopReported = powerUnmeetable;
  const bool running = input.state.stateCode == kRunningStateCode;
  // Only the program's motions are held: the rest of it runs on.
  zeroPowerProgramStep = running && setup->getActiveLimits().getMaxPower() <= 0.0 && x > kMinSpeedFraction &&
                         !device.stopped && !std::isfinite(stopRamp.positionTime);
  // The notice goes out on the first held cycle and again only after the hold has ended in
  // between, since powerHoldTold copies this value at the end.
  const bool heldByPower = trajectoryLimiter.isHeldByZeroPower() && running && programMotionActive;
  if (heldByPower && !powerHoldTold) {
    char text[64];
    std::snprintf(text, sizeof text, "The power limit of %.1f W keeps the arm still",
                  setup->getActiveLimits().getMaxPower());
    errorSink.reportNotice(kPowerHoldNoticeTitle, text);
  }
  powerHoldTold = heldByPower;
  results.main = applyStopRamp(results.main, input, device);
  // Comes last because the smoothing and the ramp read the previous scale from the trajectory
  // limiter.
  setTimeScale(results.main, results.secondary);
  return results.timeValue;
}

// Sorts the cycle by stop flags, hold mode and the two force flags into one way of computing the
// scale. The flags are first reduced to an outcome, so each branch below handles a single case.
CycleResults ComplianceH5::computeCycleResults(const ComplianceCycleInput& input, bool forced, bool retracting,
                                               int32_t code, const ComplianceReadings& device, double x) {
  CycleResults r;
  r.main = ComplianceResult(x, -1);
  r.secondary = ComplianceResult(x, -1);
  r.timeValue = x;
  const ComplianceInput& s = input.state;
  const bool flags04 = s.stopFlags[0] || s.stopFlags[1] || s.stopFlags[2] || s.stopFlags[3] || s.stopFlags[4];
  const bool flag5 = s.stopFlags[5];
  // A retracting cycle is treated like a forced one in the choice below; the two differ again only
  // through retractingEnd.
  const bool fr = forced || retracting;
  const bool hold = s.holdMode == 1 || s.holdMode == 2;
  const bool retractingEnd = retracting && s.endCode == 3;

  enum class Outcome { Full, FullZero, FullRetract, Hold, TorqueAndPower };
  Outcome outcome;
  if (flags04 && fr && s.holdMode == 0) {
    outcome = Outcome::FullRetract;
  } else if (flags04 && hold) {
    outcome = Outcome::Hold;
  } else if (flags04 && !fr && s.holdMode == 0) {
    outcome = Outcome::FullZero;
  } else if (!flags04 && fr && s.holdMode == 0) {
    outcome = flag5 ? Outcome::FullRetract : Outcome::Full;
  } else if (!flags04 && fr && hold) {
    outcome = Outcome::Hold;
  } else if (!flags04 && !fr && s.holdMode == 0 && flag5) {
    outcome = Outcome::FullZero;
  } else if (!flags04 && !fr && hold && flag5) {
    outcome = Outcome::Hold;
  } else {
    // Everything not matched above ends here, for example a cycle that is neither forced nor
    // retracting and has no stop flag set, whatever its hold mode.
    outcome = Outcome::TorqueAndPower;
  }
  // With a stop flag set, the requested speed survives only for a retracting cycle with end code
  // 3. Any other such cycle is computed with 0, so the switch below does not meet FullRetract any
  // more.
  if (outcome == Outcome::FullRetract) outcome = retractingEnd ? Outcome::Full : Outcome::FullZero;

  switch (outcome) {
    case Outcome::Full:
    case Outcome::FullZero:
    case Outcome::FullRetract: {
      const double v = outcome == Outcome::Full ? x : 0.0;
      r.timeValue = v;
      const std::pair<ComplianceResult, ComplianceResult> scales = computeTimeScale(input, code, v, device);
      // The order of the pair is swapped against CycleResults: its second element is the main
      // scale and its first the secondary one. The secondary is scaled by x even when v is 0.
      r.main = scales.second;
      r.secondary = scales.first.scaledBy(x);
      break;
    }
    case Outcome::Hold:
      // Hold mode 2 repeats both scales of the last cycle. Mode 1 keeps the starting values, which
      // are x for both.
      if (s.holdMode == 2) {
        r.main = trajectoryLimiter.getTimeScale();
        r.secondary = trajectoryLimiter.getSecondaryTimeScale();
      }
      break;
    case Outcome::TorqueAndPower: {
      // The input is const and shared with the later steps, so the motion that the scale does not
      // control is cleared in a copy. What remains to be limited is the scalable part of the
      // target.
      ComplianceCycleInput copy = input;
      copy.state.motionDataA = {};
      copy.state.auxValue = 0;
      copy.target.unscalableSpeeds = Vector6d();
      copy.target.axisSpeeds = {};
      copy.target.axisAccelerations = {};
      r.main = limitByTorqueAndPower(copy, ComplianceResult(0.0, 62), x, device);
      // smoothScaleIncrease uses the secondary scale as the level to climb to, so in this case it
      // works towards the full scale of 1.
      r.secondary = ComplianceResult(1.0, -1);
      break;
    }
  }
  return r;
}

// Hands the trajectory limiter the active set and also sets 2 and 1 by number, in that order. The
// load set, its table and the calculator share one index so that they agree.
std::pair<ComplianceResult, ComplianceResult> ComplianceH5::computeTimeScale(const ComplianceCycleInput& input,
                                                                             int32_t /*code*/, double x,
                                                                             const ComplianceReadings& device) {
  const int set = setIndex(usesFirstParameterSet(input.target.motionKind));
  TorqueOverloadCalculatorH5 calculator = makeCalculator(device, set);
  return trajectoryLimiter.computeTimeScale(input.target, input.motion, x, device, setup->getActiveLimits(),
                                            setup->getSafetyLimits(2), setup->getSafetyLimits(1), complianceSettings,
                                            toolWrenchLimit, loadParameterSets[set], calculator, loadTables[set]);
}

ComplianceResult ComplianceH5::limitByTorqueAndPower(const ComplianceCycleInput& input,
                                                     const ComplianceResult& reference, double x,
                                                     const ComplianceReadings& device) {
  const int set = setIndex(usesFirstParameterSet(input.target.motionKind));
  TorqueOverloadCalculatorH5 calculator = makeCalculator(device, set);
  return trajectoryLimiter.limitByTorqueAndPower(input.target, reference, ComplianceResult(1.0, -1), x, device,
                                                 setup->getActiveLimits(), complianceSettings, toolWrenchLimit,
                                                 loadParameterSets[set], calculator, loadTables[set]);
}

// Returns main unchanged if no joint exceeds its limit, a lower scale if the joints can still
// descend in time, or an error result if they cannot. Example: a joint with trajectory speed 2
// rad/s, now moving at 2, under a limit of 1.5 that may lose 0.1 rad/s per cycle. The limit asks
// for scale 0.75, deceleration permits 0.95, and 0.95 is used for this cycle.
ComplianceResult ComplianceH5::keepJointSpeedLimits(const ComplianceResult& main, const ComplianceCycleInput& input,
                                                   const ComplianceReadings& device) const {
  if (main.hasError() || input.unscaledSpeeds) return main;
  // The torque and power search may hold the scale above what a joint speed
  // limit asks (the acceleration interval, the bounded decrease), and a
  // stricter limit set (the reduced one) may take effect while the joints
  // run above its limits. The scale falls to the limits at no more than the
  // joints' acceleration limits allow, without an error; only a speed that
  // this descent cannot bring within the limit in the mode ramp's time
  // since the set took effect stops the move with the joint speed error.
  const std::array<double, 6>& limit = setup->getActiveLimits().getMaxJointSpeed();
  const Vector6d& v = input.trajectorySpeeds;
  const Vector6d& w = device.commandedSpeeds;
  const Vector6d aMax = jointConf != nullptr ? jointConf->getJointMaxAccelerations() : Vector6d();
  int over = -1;
  // The loop ends at the first joint found, whose index goes into the error result. The 1e-9
  // margin keeps a scale of exactly limit divided by speed from counting as an excess through
  // rounding.
  for (int j = 0; j < 6 && over < 0; ++j) {
    if (std::fabs(v[j] * main.getScale()) > std::fabs(limit[j]) + 1e-9) over = j;
  }
  if (over < 0) return main;
  double limited = main.getScale();
  double floor = 0.0;
  for (int i = 0; i < 6; ++i) {
    const double speed = std::fabs(v[i]);
    if (!(speed > 0.0)) continue;
    limited = std::fmin(limited, std::fabs(limit[i]) / speed);
    // Only a joint whose commanded and trajectory speeds share a sign sets a floor. For a
    // reversing joint a larger scale would mean a larger change of speed, so a floor would harden
    // the braking.
    if (v[i] * w[i] > 0.0 && aMax[i] > 0.0) floor = std::fmax(floor, (std::fabs(w[i]) - aMax[i] * kDt) / speed);
  }
  const double scale = std::fmin(main.getScale(), std::fmax(limited, floor));
  double needed = 0.0;
  for (int i = 0; i < 6; ++i) {
    if (!(aMax[i] > 0.0)) continue;
    // The time the slowest joint still needs after this cycle: one that remains 0.4 rad/s above
    // its limit and can brake at 8 rad/s² needs 0.05 s. Joints without a positive acceleration
    // limit are left out, as they would divide by zero.
    needed = std::fmax(needed, (std::fabs(v[i]) * scale - std::fabs(limit[i])) / aMax[i]);
  }
  if (needed > kLimitSetDescentTime - limitSetAge + 1e-12) {
    // Carries the scale that meets the limits at once, without the deceleration floor, together
    // with the first joint found over its limit.
    return ComplianceResult::withError(limited, 1, reason::kNone, over);
  }
  // The scale is only ever lowered here. If the deceleration floor lies at or above main, the
  // descent cannot go faster than main already does.
  if (!(scale < main.getScale())) return main;
  return ComplianceResult::withError(scale, main.getErrorCode(), SmoothTransitionHandler::kTransitionReason);
}

double ComplianceH5::decelerationFloor(const Vector6d& v, const Vector6d& w) const {
  // The lowest scale of the trajectory speeds v at which no joint slows
  // from its commanded speed w by more than its acceleration limit in one
  // cycle (a joint that reverses is best served by less).
  const Vector6d aMax = jointConf != nullptr ? jointConf->getJointMaxAccelerations() : Vector6d();
  double slowest = 0.0;
  for (int j = 0; j < 6; ++j) {
    const double speed = std::fabs(v[j]);
    if (!(speed > 1e-12)) continue;
    // With a commanded speed of 1.0, a trajectory speed of 2.0 and 0.08 rad/s to lose per cycle,
    // the joint needs at least (1.0 - 0.08) / 2.0 = 0.46. The largest value over the joints wins,
    // and a negative one leaves the zero in place.
    if (v[j] * w[j] > 0.0 && aMax[j] > 0.0) slowest = std::fmax(slowest, (std::fabs(w[j]) - aMax[j] * kDt) / speed);
  }
  return slowest;
}

// Replaces the computed scale during a stop by one that falls as fast as joints and external axes
// can follow. It can lie above main, which may already be zero, as well as below it. The state in
// stopRamp spans several cycles and is cleared once the stop is over.
ComplianceResult ComplianceH5::applyStopRamp(const ComplianceResult& main, const ComplianceCycleInput& input,
                                             const ComplianceReadings& device) {
  const bool positionStop = std::isfinite(stopRamp.positionTime);
  // Until the device reports a stop a position limit raised, the ramp runs
  // on that stop alone; once the device's stop ends, so does the ramp.
  if (!device.stopped && (!positionStop || stopRamp.stopSeen)) {
    stopRamp = StopRamp();
    return main;
  }
  if (device.stopped) stopRamp.stopSeen = true;
  // The scale the arm ran at in the last cycle. The result is capped by it below, so the scale
  // cannot rise during a stop.
  const double previous = trajectoryLimiter.getTimeScale().getScale();
  if (!stopRamp.active) {
    stopRamp.active = true;
    stopRamp.startScale = previous;
    stopRamp.cycles = 0.0;
    stopRamp.positionCycles = 0.0;
  }
  // Runs once per external-axis stop, since positionCycles is at least 1 afterwards. It restarts
  // the count, because the ramp may already be running when the axis stop arrives. Rounding down
  // lets the ramp end within the time rather than after it, and the minimum of 1 avoids a division
  // by zero.
  if (positionStop && stopRamp.axisStop && stopRamp.positionCycles == 0.0) {
    stopRamp.positionCycles = std::fmax(1.0, std::floor(stopRamp.positionTime / kDt));
    stopRamp.startScale = previous;
    stopRamp.cycles = 0.0;
  }
  stopRamp.cycles += 1.0;
  const Vector6d& v = input.trajectorySpeeds;
  const Vector6d& w = device.commandedSpeeds;
  const std::array<double, 6>& limit = setup->getActiveLimits().getMaxJointSpeed();
  // The lowest scale at which no joint slows by more than its acceleration
  // limit in one cycle (a joint that reverses is best served by less), and
  // the highest that keeps every joint within its speed limit.
  double slowest = decelerationFloor(v, w);
  double fastest = previous;
  for (int j = 0; j < 6; ++j) {
    const double speed = std::fabs(v[j]);
    if (!(speed > 1e-12)) continue;
    fastest = std::fmin(fastest, std::fabs(limit[j]) / speed);
  }
  // The external axes, whose commanded speeds are their trajectory's times
  // the scale: none slows by more than its own acceleration limit allows
  // (a still arm would otherwise drop the scale, and stop the axes, at once).
  if (stopRampAxes != nullptr) {
    for (unsigned i = 0; i < 6; ++i) {
      const double speed = std::fabs(input.target.axisSpeeds[i]);
      if (!(speed > 1e-12)) continue;
      const std::optional<actin::AxisLimits> axis = stopRampAxes->getAxisLimitsAt(i);
      if (!axis || !(axis->maxAcceleration > 0.0)) continue;
      // Commanded axis speed is speed times scale, so one cycle may take at most maxAcceleration *
      // kDt / speed off the scale. With a scale of 0.5, an axis speed of 0.2 and 0.01 to lose per
      // cycle, the floor is 0.45.
      slowest = std::fmax(slowest, previous - axis->maxAcceleration * kDt / speed);
    }
  }
  // A stop of a limit of the arm is raised early enough for this ramp to
  // end before the limit (the position-limit checker's stop rule): it never
  // brakes harder than the joints allow, whatever time the limit leaves. An
  // external axis's stop keeps its own rule: the ramp ends within the time
  // its limit left.
  double scale = std::fmin(slowest, fastest);
  if (stopRamp.positionCycles > 0.0) {
    const double left = std::fmax(0.0, stopRamp.positionCycles - stopRamp.cycles);
    // Falls in equal steps and reaches zero in the last allotted cycle. From 0.8 over four cycles
    // it gives 0.6, 0.4, 0.2 and 0, the first step coming at once because cycles was already
    // increased.
    scale = std::fmin(scale, stopRamp.startScale * left / stopRamp.positionCycles);
  }
  scale = std::fmax(0.0, std::fmin(scale, previous));
  // Neither lower nor higher means equal, and then main is returned as it is, with its own reason.
  if (!(scale < main.getScale()) && !(scale > main.getScale())) return main;
  return ComplianceResult::withError(scale, main.getErrorCode(), SmoothTransitionHandler::kTransitionReason);
}

// Limits how fast the scale may rise; a decrease passes at once. The pair holds the wanted scale
// and the secondary scale c, which is the level the rise is measured against. rampActive remembers
// between cycles that a rise is being held back.
ComplianceResult ComplianceH5::smoothScaleIncrease(const std::pair<ComplianceResult, ComplianceResult>& results) {
  const ComplianceResult& next = results.first;
  const double n = next.getScale();
  const double c = results.second.getScale();
  const double p = trajectoryLimiter.getTimeScale().getScale();
  if (n <= p) {
    rampActive = false;
    return next;
  }
  const double t = 0.85 * c;
  // Rises that stay within 85 percent of c are let through, unless a ramp is already running,
  // which has to be finished first.
  if (n <= t && !rampActive) return next;
  const double w = c - t;
  // w is 15 percent of c, so this catches a zero or negative c, which would make the division
  // below meaningless.
  if (w <= 0.0 || w > 1.0) {
    rampActive = false;
    return next;
  }
  const double slope = (c - p) / w;
  const double step = kDt * c * 0.15;
  double h = 0.5 * w;
  // From below t, one cycle goes at most to half a band short of c, less one step. With c = 1 and
  // p = 0.5 that is 0.925 - step, however large n is.
  if (p < t) h = c - h - p - step;
  // Inside the band the slope drops below 1 as p nears c, so the increments shrink: with c = n = 1
  // and p = 0.9 the slope is 2/3 and the scale moves by about 0.067 plus step. The constant step
  // keeps the approach from stalling just short of c.
  const double candidate = std::fmin(1.0, p + std::fmin(h, (n - p) * slope + step));
  if (n <= candidate) {
    rampActive = false;
    return next;
  }
  rampActive = true;
  // If the wanted scale was itself below 1, its own reason is kept, so that the limit behind it
  // stays visible; the smoothing is named as the cause only when nothing else held the scale down.
  const int32_t reason = n < 1.0 ? next.getReason() : kSmoothIncreaseReason;
  ComplianceResult held = ComplianceResult::withError(candidate, next.getErrorCode(), reason, next.getIndex());
  return ComplianceResult(held, next.getReasonBits());
}

// ---- dynamics for the planners ---------------------------------------------------

double ComplianceH5::computeTorqueOverload(const Q& q, const Vector6d& qd, const Vector6d& qdd,
                                           dev::IRobotDevice& device, bool torqueOnly, bool skipAccelerationTerm,
                                           bool firstSet) {
  return computeTorqueOverload(q, qd, qdd, ComplianceReadings::read(device), torqueOnly, skipAccelerationTerm,
                               firstSet);
}

// Returns the worse of two figures: the largest joint overload and, unless it is skipped, the
// acceleration ratio. The ratio is taken between the speeds now and one cycle later at constant
// acceleration, so qd has to be the speed at the start of that cycle.
double ComplianceH5::computeTorqueOverload(const Q& q, const Vector6d& qd, const Vector6d& qdd,
                                           const ComplianceReadings& device, bool torqueOnly,
                                           bool skipAccelerationTerm, bool firstSet) {
  TorqueOverloadCalculatorH5 calculator = makeCalculator(device, setIndex(firstSet));
  double overload = calculator.getWorstJointOverload(q, qd, qdd, torqueOnly, skipAccelerationTerm, false).value;
  if (!skipAccelerationTerm) {
    overload = std::fmax(overload, dynamics.getMaxAccelerationRatioBetween(qd, qd + qdd * kDt, kDt));
  }
  return overload;
}

// The torques at constant speed: accelerations are passed as zero, so no torque for speeding up
// the arm is included.
Vector6d ComplianceH5::computeJointTorques(const Q& q, const Vector6d& speeds,
                                           const configuration::PayloadData& payload, const Vector6d& extra) {
  return computeJointTorques(q, speeds, Vector6d(), payload, extra);
}

Vector6d ComplianceH5::computeJointTorques(const Q& q, const Vector6d& speeds, const Vector6d& accelerations,
                                           const configuration::PayloadData& payload, const Vector6d& extra) {
  return dynamics.getTorques(q, speeds, accelerations, payload, extra, true, false);
}

// ---- parameter sets ----------------------------------------------------------------

void ComplianceH5::setLoadParameterSets(const LoadParameterSet& first, const LoadParameterSet& second) {
  loadParameterSets = {first, second};
  // A new generation changes the memo key of both sets, so calculators built from now on cannot
  // match entries made with the old parameters.
  ++loadSetGeneration;
  stopMemo.clear();
  for (int i = 0; i < 2; ++i) {
    // The tables are rebuilt for both sets on every call. A set not marked valid gets default
    // limits, so a calculator finds a filled table in either case.
    if (loadParameterSets[i].valid) {
      initLimits(loadTables[i], loadParameterSets[i]);
    } else {
      initDefaultLimits(loadTables[i]);
    }
  }
}

}  // namespace safety
