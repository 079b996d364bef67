#include "vkcontrol/runtime/RunStateIds.h"
#include "vkcontrol/runtime/vm/ProgramPlayerBase.h"
#include "vkcontrol/builtin/StopSetpoints.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>

#include "driverH5/dev/ISafetyStopAccessor.h"
#include "driverH5/dev/IRobotDevice.h"
#include "driverH5/safety/checks/ComplianceH5.h"
#include "exceptions/ScriptExceptions.h"
#include "math/Matrix.h"
#include "utility/Log.h"
#include "vkcontrol/configuration/RobotKinematicModel.h"
#include "vkcontrol/kinematics/InverseKinematics.h"
#include "vkcontrol/kinematics/Kinematics.h"
#include "vkcontrol/kinematics/MovingFrame.h"
#include "vkcontrol/runtime/IComputedTarget.h"
#include "vkcontrol/runtime/SetpointComplianceStage.h"
#include "vkcontrol/runtime/vm/RuntimeEnvironment.h"
#include "vkcontrol/trajectory/TargetLinearVelProfile.h"

namespace builtin {

namespace rex = runtime_exception;
using math::Vector3d;
using math::Vector6d;
using motion_control::frame_tracking::FrameState;

namespace {

constexpr double kIkTolerance = 1e-10;
constexpr int kIkIterations = 15;
// While a safety stop is in force the joint stop decelerates this much
// harder.
constexpr double kSafetyStopDecelerationFactor = 5.0;
// The retries of the tool-space stop divide the ratio by these margins.
constexpr double kThirdAttemptMargin = 1.01;
constexpr double kFourthAttemptMargin = 1.025;
// A ramp shortened to end within a cycle is stretched by this margin.
constexpr double kShortRampMargin = 1.01;
constexpr const char* kStoplFailure = "stopl unable to generate valid setpoint";

bool atStandstill(const Vector6d& speeds) {
  for (double v : speeds) {
    if (!(std::fabs(v) <= kStandstillSpeed)) return false;
  }
  return true;
}

double largestMagnitude(const Vector6d& v) {
  double m = 0.0;
  for (double x : v) m = std::max(m, std::fabs(x));
  return m;
}

bool safetyStopActive(dev::IRobotDevice& device) { return device.getSafetyStopAccessor().isStopActive(); }

runtime::Setpoint restingAt(const runtime::Setpoint& previous) {
  runtime::Setpoint r;
  r.positions = previous.positions;
  r.index = -1;
  return r;
}

Vector3d linearPart(const Vector6d& v) { return Vector3d(v[0], v[1], v[2]); }
Vector3d angularPart(const Vector6d& v) { return Vector3d(v[3], v[4], v[5]); }

double torqueOverload(const LinearStopContext& context, const runtime::Setpoint& candidate) {
  if (context.torques == nullptr || context.device == nullptr) return 0.0;
  dev::IRobotDevice& device = *context.device;
  return context.torques->computeTorqueOverload(device.getTargetJointPositions(0), candidate.speeds,
                                                candidate.accelerations, device, false, safetyStopActive(device),
                                                false);
}

[[noreturn]] void failStopl(const char* line) {
  utility::log(utility::LOG_ERROR, "%s", line);
  throw rex::singularityException(kStoplFailure);
}

}  // namespace

// ---- speed profiles ----------------------------------------------------------------

void initJointSpeedProfile(trajectory::TargetLinearVelProfile& profile, double a, const Vector6d& start,
                           const Vector6d& target) {
  profile.initJoint(a, start, target);
  if (profile.getRampTime() == 0.0) profile.initJoint(a, start, start);
}

void initToolSpeedProfile(trajectory::TargetLinearVelProfile& profile, double a, double aRot, const Vector6d& start,
                          const Vector6d& target) {
  profile.initTool(a, aRot, start, target);
  if (profile.getRampTime() == 0.0) profile.initTool(a, aRot, start, start);
}

// ---- joint-space stop -----------------------------------------------------------

namespace {
// The fastest joint's deceleration that takes no joint, slowing along its
// speed, beyond its acceleration limit (a limit of 0 or less is none);
// infinite without any limit.
double decelerationWithinLimits(const Vector6d& speeds, const Vector6d& accelerationLimits) {
  const double fastest = largestMagnitude(speeds);
  double deceleration = std::numeric_limits<double>::infinity();
  for (int j = 0; j < 6; ++j) {
    const double speed = std::fabs(speeds[j]);
    if (speed > 0.0 && accelerationLimits[j] > 0.0) {
      deceleration = std::min(deceleration, accelerationLimits[j] * fastest / speed);
    }
  }
  return deceleration;
}
}  // namespace

Vector6d jointStopDeceleration(dev::IRobotDevice& device, trajectory::IMoveLimitCompliance* torques,
                               const runtime::Setpoint& previous, double a, double factor,
                               const Vector6d& accelerationLimits) {
  const double vmax = largestMagnitude(previous.speeds);
  // Nothing moves: nothing to decelerate (and no 0/0 below).
  if (!(vmax > kStandstillSpeed)) return Vector6d();
  const bool stopFlag = safetyStopActive(device);
  double deceleration = std::fabs(a);
  if (stopFlag) {
    // During a safety stop the stop brakes five times harder than asked, but
    // the factor takes no joint beyond its acceleration limit (a stop asked
    // harder than that keeps its own deceleration). Where a position limit's
    // stop needs the arm at rest sooner, the program's stop that takes over
    // follows the checker's stop ramp: the harder of the two wins, again up
    // to the joints' limits.
    const double harder = deceleration * kSafetyStopDecelerationFactor;
    deceleration = std::min(harder, std::max(deceleration, decelerationWithinLimits(previous.speeds,
                                                                                    accelerationLimits)));
  }
  // A deceleration of 0 gives T = inf and so no deceleration at all.
  const double T = vmax / deceleration;
  const Vector6d acc0 = -previous.speeds / T;
  const math::Q qNext = device.getTargetJointPositions(0) + previous.speeds * kStopPeriod;
  const double ratio =
      torques == nullptr ? 0.0 : torques->computeTorqueOverload(qNext, previous.speeds, acc0, device, false, stopFlag,
                                                                false);
  if (ratio > factor) return acc0 * (factor / ratio);
  return acc0;
}

Vector6d jointStopDeceleration(dev::IRobotDevice& device, safety::ComplianceH5& compliance,
                               const runtime::Setpoint& previous, double a, double factor) {
  trajectory::ComplianceMoveLimits<safety::ComplianceH5> torques(compliance);
  const configuration::IJointConf* joints = compliance.getJointConf();
  return jointStopDeceleration(device, &torques, previous, a, factor,
                               joints != nullptr ? joints->getJointAccelerationLimits() : Vector6d());
}

Vector6d jointAccelerationLimits(runtime::IRuntimeEnvironment& env) {
  const safety::ComplianceH5* checker = env.getComplianceChecker();
  const configuration::IJointConf* joints = checker != nullptr ? checker->getJointConf() : nullptr;
  return joints != nullptr ? joints->getJointAccelerationLimits() : Vector6d();
}

double stopStepFraction(const runtime::IComputedTarget& target, double given, double scale) {
  if (!target.isUpdated()) return 1.0;
  const double period = scale * kStopPeriod;
  if (!(period > 0.0)) return 1.0;
  const double asked = given / period;
  const runtime::Setpoint& before = target.getPreviousSetpoint();
  const runtime::Setpoint& now = target.getSetpoint();
  const Vector6d q0 = before.positions.toVector();
  const Vector6d q1 = now.positions.toVector();
  unsigned fastest = 0;
  double best = 0.0;
  for (unsigned j = 0; j < 6; ++j) {
    const double mean = 0.5 * (before.speeds[j] + now.speeds[j]);
    if (std::fabs(mean) > std::fabs(best)) {
      best = mean;
      fastest = j;
    }
  }
  if (!(std::fabs(best) > 1e-6)) return asked;
  const double used = (q1[fastest] - q0[fastest]) / best;
  if (!(used >= 0.0) || !(used <= period)) return asked;
  return std::max(asked, 1.0 - used / period);
}

Vector6d stopStartSpeeds(const Vector6d& speeds, const Vector6d& commanded, const Vector6d& limits) {
  double k = 1.0;
  for (int j = 0; j < 6; ++j) {
    if (!(limits[j] > 0.0)) continue;
    const double allowed = std::fmax(limits[j], std::fabs(commanded[j]));
    const double v = std::fabs(speeds[j]);
    if (v > allowed) k = std::fmin(k, allowed / v);
  }
  return k < 1.0 ? speeds * k : speeds;
}

Vector6d stopStartSpeeds(runtime::IRuntimeEnvironment& env, const Vector6d& speeds) {
  dev::IRobotDevice* device = env.getRobotDevice();
  const safety::ComplianceH5* checker = env.getComplianceChecker();
  if (device == nullptr || checker == nullptr) return speeds;
  return stopStartSpeeds(speeds, device->getLastCommand().speeds, checker->getEnforcedJointSpeedLimits());
}

bool replacedByTheChecker(dev::IRobotDevice& device, const runtime::IComputedTarget& target,
                          runtime::Setpoint& sent) {
  // A record written in this cycle (a motion that ended inside it) has not
  // been sent yet: the stop goes on from it.
  if (target.isUpdated()) return false;
  sent = device.getLastCommand();
  if (sent.targetCode != runtime::SetpointComplianceStage::CONTINUATION_CODE &&
      sent.targetCode != runtime::SetpointComplianceStage::CONTINUATION_WITH_SPEEDS_CODE) {
    return false;
  }
  for (unsigned j = 0; j < 6; ++j) {
    if (!std::isfinite(sent.positions.getTotalAngle(j)) || !std::isfinite(sent.speeds[j])) return false;
  }
  return true;
}

namespace {

// The command went out for the record: a motion's (not a stop's own, nor a
// continuation of the checker), the same kind, each joint within a period's
// travel of it along the record's speed (the most re-timing moves it).
bool sentForRecord(const runtime::Setpoint& sent, const runtime::Setpoint& record) {
  if (sent.targetCode != record.targetCode || sent.targetCode == kScaledJointStopCode ||
      sent.targetCode == kScaledToolStopCode || sent.targetCode == runtime::SetpointComplianceStage::CONTINUATION_CODE ||
      sent.targetCode == runtime::SetpointComplianceStage::CONTINUATION_WITH_SPEEDS_CODE) {
    return false;
  }
  for (unsigned j = 0; j < 6; ++j) {
    const double d = sent.positions.getTotalAngle(j) - record.positions.getTotalAngle(j);
    if (!(std::fabs(d) <= std::fabs(record.speeds[j]) * kStopPeriod)) return false;
  }
  return true;
}

}  // namespace

Vector6d retimedCommandOffset(dev::IRobotDevice& device, const runtime::IComputedTarget& target) {
  const runtime::Setpoint sent = device.getLastCommand();
  // The record the command went out for: the one the cycle began with.
  const runtime::Setpoint& record = target.getPreviousSetpoint();
  if (!sentForRecord(sent, record)) return Vector6d();
  Vector6d d;
  for (unsigned j = 0; j < 6; ++j) d[j] = sent.positions.getTotalAngle(j) - record.positions.getTotalAngle(j);
  return d;
}

Vector6d noFasterThanSent(dev::IRobotDevice& device, const runtime::IComputedTarget& target, const Vector6d& speeds) {
  const runtime::Setpoint sent = device.getLastCommand();
  if (!sentForRecord(sent, target.getPreviousSetpoint())) return speeds;
  Vector6d v = speeds;
  for (unsigned j = 0; j < 6; ++j) {
    const double out = sent.speeds[j];
    if (std::isfinite(out) && out * v[j] > 0.0 && std::fabs(v[j]) > std::fabs(out)) v[j] = out;
  }
  return v;
}

Vector6d retimedCommandOffset(dev::IRobotDevice& device, const runtime::IComputedTarget& target,
                              const runtime::Setpoint& from) {
  const runtime::Setpoint sent = device.getLastCommand();
  bool atCommand = true;
  for (unsigned j = 0; j < 6; ++j) {
    atCommand = atCommand && from.positions.getTotalAngle(j) == sent.positions.getTotalAngle(j);
  }
  if (atCommand) return Vector6d();
  return retimedCommandOffset(device, target);
}

bool programSlowsToRest(runtime::IRuntimeEnvironment& env) {
  const auto* player = dynamic_cast<const runtime::ProgramPlayerBase*>(env.getProgramPlayer());
  if (player == nullptr) return false;
  const std::int32_t state = player->currentStateId();
  return state == runtime::run_state::PAUSING || state == runtime::run_state::STOPPING;
}

runtime::Setpoint partOfStopStep(const runtime::Setpoint& from, const runtime::Setpoint& full, double fraction,
                                 bool& finished) {
  // A full cycle's time computed back through the scale may miss 1 by a
  // rounding error: that is the full step.
  if (!(fraction < 1.0 - 1e-9)) return full;
  const double t = fraction > 0.0 ? fraction * kStopPeriod : 0.0;
  const Vector6d acceleration = (full.speeds - from.speeds) / kStopPeriod;
  runtime::Setpoint r = full;
  r.speeds = from.speeds + acceleration * t;
  // The mean of the two speeds over the part: positions follow the speeds.
  r.positions = from.positions + (from.speeds + r.speeds) * (0.5 * t);
  r.accelerations = acceleration;
  finished = false;
  return r;
}

runtime::Setpoint jointStopSetpoint(dev::IRobotDevice& device, trajectory::IMoveLimitCompliance* torques,
                                    const runtime::Setpoint& previous, double a, double factor, bool& finished,
                                    const Vector6d& accelerationLimits) {
  if (atStandstill(previous.speeds)) {
    finished = true;
    return restingAt(previous);
  }
  const Vector6d acc = jointStopDeceleration(device, torques, previous, a, factor, accelerationLimits);
  const Vector6d dv = acc * kStopPeriod;
  runtime::Setpoint r;
  r.index = -1;
  // A comparison with a NaN is false: such a cycle becomes the last one and
  // leaves the arm at rest rather than writing NaN.
  if (previous.speeds.norm() > dv.norm()) {
    r.speeds = previous.speeds + dv;
    r.positions = previous.positions + r.speeds * kStopPeriod;
    r.accelerations = acc;
    finished = false;
    return r;
  }
  r.positions = previous.positions;
  r.accelerations = -previous.speeds / kStopPeriod;
  finished = true;
  return r;
}

runtime::Setpoint jointStopSetpoint(dev::IRobotDevice& device, safety::ComplianceH5& compliance,
                                    const runtime::Setpoint& previous, double a, double factor, bool& finished) {
  trajectory::ComplianceMoveLimits<safety::ComplianceH5> torques(compliance);
  const configuration::IJointConf* joints = compliance.getJointConf();
  return jointStopSetpoint(device, &torques, previous, a, factor, finished,
                           joints != nullptr ? joints->getJointAccelerationLimits() : Vector6d());
}

// ---- tool-space stop --------------------------------------------------------------

LinearStopContext linearStopContext(runtime::IRuntimeEnvironment& env) {
  LinearStopContext c;
  c.device = env.getRobotDevice();
  safety::ComplianceH5* checker = env.getComplianceChecker();
  c.scale = checker == nullptr ? 1.0 : checker->getComplianceResult().getScale();
  if (checker != nullptr) {
    // The stop's joint speeds are held within the limits in force.
    c.jointSpeedLimits = checker->getEnforcedJointSpeedLimits();
    if (const configuration::IJointConf* joints = checker->getJointConf()) {
      c.jointAccelerationLimits = joints->getJointAccelerationLimits();
    }
  }
  const configuration::RobotKinematicModel* model = env.getKinematicModel();
  if (model == nullptr) throw rex::unknownRuntimeErrorException("stop called without kinematic model");
  c.links = model->getCalibratedLinks();
  c.tcp = env.getTcpOffset();
  c.frameTrackingEnabled = env.hasTrackedFrameName();
  return c;
}

Vector6d jointSpeedRelativeToFrame(const math::Transform3d& tcp, const kinematics::Links& links, const math::Q& q,
                                   const Vector6d& qd, const FrameState& frame) {
  return qd - motion_control::frame_tracking::frameFollowingJointSpeed(tcp, links, q, q, frame);
}

runtime::Setpoint linearStopCandidate(const LinearStopContext& context, const runtime::Setpoint& previous,
                                      double& decelerationA, double& decelerationB, double a, double aRot,
                                      const FrameState& frame, bool tracked) {
  FrameState moving;
  math::Transform3d frameAhead;
  if (tracked) {
    moving.pose = frame.pose;
    moving.twist = frame.twist * context.scale;
    frameAhead = kinematics::advanceTransform(moving.pose, moving.twist, kStopPeriod);
  }
  const math::Transform3d poseInBase = kinematics::forwardKinematics(previous.positions, context.tcp, context.links);
  const math::Transform3d pose = tracked ? moving.pose.inverse() * poseInBase : poseInBase;
  Vector6d speed = kinematics::forwardVelocity(previous.positions, previous.speeds, context.tcp, context.links);
  if (tracked) speed = kinematics::speedInMovingFrame(moving.pose, moving.twist, pose, speed);

  trajectory::TargetLinearVelProfile profile;
  initToolSpeedProfile(profile, a, aRot, speed, Vector6d());
  const double T = profile.getRampTime();
  if (T < kStopPeriod && T > std::numeric_limits<double>::min()) {
    // The stop ends within this cycle: stretch the rest of the ramp to about
    // one cycle, and keep the lower decelerations for the cycles after.
    const double k = (T / kStopPeriod) * kShortRampMargin;
    decelerationA = a * k;
    decelerationB = aRot * k;
    initToolSpeedProfile(profile, decelerationA, decelerationB, speed, Vector6d());
  }

  const Vector6d d = profile.getPos(kStopPeriod);
  math::Transform3d next;
  next.rotation = math::rotationVectorToMatrix(angularPart(d)) * pose.rotation;
  next.translation = pose.translation + linearPart(d);
  const math::Transform3d targetInBase = tracked ? frameAhead * next : next;

  std::int32_t status = 0;
  const math::Q q = kinematics::inverseKinematicsNumerical(targetInBase, previous.positions, context.tcp,
                                                           context.links, status, nullptr, nullptr, kIkTolerance,
                                                           kIkTolerance, kIkIterations);
  if (status != 0) failStopl("stopl: Inverse kinematics unable to find solution");

  Vector6d v = profile.getVel(kStopPeriod);
  if (tracked) v = kinematics::speedFromMovingFrame(next.translation, v, frameAhead, moving.twist);

  runtime::Setpoint r;
  r.index = -1;
  r.positions = q;
  r.speeds = kinematics::inverseVelocity(q, v, context.tcp, context.links);
  r.accelerations = (r.speeds - previous.speeds) / kStopPeriod;
  return r;
}

namespace {
// A joint that the candidate runs above its limit (a limit of 0 or less is
// none) and no slower than before: the tool stop does not bring it back
// within (a joint once over, or at its limit by a rounding, counts as much
// as one that crosses it now). A speed that is not a number is one.
bool speedsAJointPastItsLimit(const Vector6d& candidate, const Vector6d& previous, const Vector6d& limits) {
  for (int j = 0; j < 6; ++j) {
    if (!(limits[j] > 0.0)) continue;
    const double v = std::fabs(candidate[j]);
    if (!(v <= limits[j]) && !(v < std::fabs(previous[j]))) return true;
  }
  return false;
}
}  // namespace

namespace {
// The arm's singular poses: the wrist's first and last axes in line (wrist 2
// at 0 or pi), the arm stretched or folded (elbow at 0 or pi).
constexpr double kSingularSine = 0.01;
bool atSingularPose(const math::Q& q) {
  return !(std::fabs(std::sin(q.getTotalAngle(4))) >= kSingularSine) ||
         !(std::fabs(std::sin(q.getTotalAngle(2))) >= kSingularSine);
}
runtime::Setpoint jointStopWithinLimits(const LinearStopContext& context, const runtime::Setpoint& previous,
                                        double a, double factor, bool& finished);
}  // namespace

runtime::Setpoint linearStopSetpoint(const LinearStopContext& context, const runtime::Setpoint& previous, double& a,
                                     double& aRot, double factor, const FrameState& frame, bool tracked,
                                     bool& finished) {
  if (atStandstill(previous.speeds) && !context.frameTrackingEnabled) {
    finished = true;
    return restingAt(previous);
  }
  if (!tracked && context.jointStop != nullptr && *context.jointStop > 0.0 && context.device != nullptr) {
    // Gone over to joint space: the stop ends there.
    return jointStopSetpoint(*context.device, context.torques, previous, *context.jointStop, factor, finished,
                             context.jointAccelerationLimits);
  }
  runtime::Setpoint candidate = linearStopCandidate(context, previous, a, aRot, a, aRot, frame, tracked);
  double ratio = torqueOverload(context, candidate);
  if (ratio > factor) {
    // Up to three retries with lower decelerations, for this cycle only.
    const double margins[3] = {1.0, kThirdAttemptMargin, kFourthAttemptMargin};
    double attemptA = a;
    double attemptB = aRot;
    for (double margin : margins) {
      const double k = factor / (ratio * margin);
      attemptA *= k;
      attemptB *= k;
      candidate = linearStopCandidate(context, previous, a, aRot, attemptA, attemptB, frame, tracked);
      ratio = torqueOverload(context, candidate);
      if (!(ratio > factor)) break;
    }
    if (ratio > factor) {
      // No tool-space step within the torques: at a singular pose that is
      // the singularity's error; elsewhere the stop goes on in joint space
      // (below), which brakes every joint within its limits.
      if (tracked || context.device == nullptr || atSingularPose(previous.positions)) {
        failStopl("stopl: Unable to generate setpoint with valid accelerations");
      }
      return jointStopWithinLimits(context, previous, a, factor, finished);
    }
  }

  if (!tracked && speedsAJointPastItsLimit(candidate.speeds, previous.speeds, context.jointSpeedLimits) &&
      context.device != nullptr) {
    return jointStopWithinLimits(context, previous, a, factor, finished);
  }

  finished = false;
  if (atStandstill(candidate.speeds) && !context.frameTrackingEnabled) {
    finished = true;
  } else if (tracked) {
    FrameState moving = frame;
    moving.twist = frame.twist * context.scale;
    const Vector6d relative =
        jointSpeedRelativeToFrame(context.tcp, context.links, candidate.positions, candidate.speeds, moving);
    finished = relative.norm() < kRestRelativeToFrame;
  }
  return candidate;
}

namespace {
// The stop goes on in joint space, every joint slowing along its speed,
// the fastest at the deceleration that takes no joint beyond its
// acceleration limit (the joint stop checks the torques as well). The tool
// stop's own time to rest is no measure here: its rotational ramp may take
// seconds, in which the joints would travel far off the tool's path.
runtime::Setpoint jointStopWithinLimits(const LinearStopContext& context, const runtime::Setpoint& previous,
                                        double a, double factor, bool& finished) {
  double deceleration = decelerationWithinLimits(previous.speeds, context.jointAccelerationLimits);
  if (!std::isfinite(deceleration)) deceleration = std::max(a, kStandstillSpeed);
  // The joint stop brakes harder during a safety stop: not beyond the
  // joints' limits here.
  if (safetyStopActive(*context.device)) deceleration /= kSafetyStopDecelerationFactor;
  // Back on the tool's path the joints would have to turn towards it
  // again: the stop stays in joint space to its end.
  if (context.jointStop != nullptr) *context.jointStop = deceleration;
  return jointStopSetpoint(*context.device, context.torques, previous, deceleration, factor, finished,
                           context.jointAccelerationLimits);
}
}  // namespace

runtime::Setpoint linearStopSetpoint(runtime::IRuntimeEnvironment& env, const runtime::Setpoint& previous, double& a,
                                     double& aRot, double factor, const FrameState& frame, bool tracked,
                                     bool& finished) {
  LinearStopContext context = linearStopContext(env);
  CheckerMoveCompliance torques;
  torques.bind(env.getComplianceChecker());
  context.torques = torques.moveLimits();
  return linearStopSetpoint(context, previous, a, aRot, factor, frame, tracked, finished);
}

// ---- the stop steps of the braking code ----------------------------------------------

trajectory::IMoveLimitCompliance* StopSteps::torques() {
  if (torquesOverride_ != nullptr) return torquesOverride_;
  checker_.bind(env_ == nullptr ? nullptr : env_->getComplianceChecker());
  return checker_.moveLimits();
}

trajectory::JointSetpoint StopSteps::decelerateStopStep(const trajectory::JointSetpoint& setpoint,
                                                        double deceleration, double factor, bool& standstill) {
  dev::IRobotDevice* device = env_ == nullptr ? nullptr : env_->getRobotDevice();
  if (device == nullptr) {
    return motion_control::decelerateStopStepStandIn(setpoint, deceleration, factor, standstill);
  }
  return jointStopSetpoint(*device, torques(), setpoint, deceleration, factor, standstill,
                           jointAccelerationLimits(*env_));
}

trajectory::JointSetpoint StopSteps::torqueLimitedStopStep(const trajectory::JointSetpoint& setpoint,
                                                           double firstLimit, double secondLimit, double factor,
                                                           const motion_control::TorqueStopInputs* inputs,
                                                           bool& standstill) {
  const FrameState frame = inputs != nullptr ? inputs->frame : FrameState{};
  const bool tracked = inputs != nullptr && inputs->tracked;
  if (env_ == nullptr) return decelerateStopStep(setpoint, firstLimit, factor, standstill);
  try {
    LinearStopContext context = linearStopContext(*env_);
    context.torques = torques();
    double a = firstLimit;
    double aRot = secondLimit;
    return linearStopSetpoint(context, setpoint, a, aRot, factor, frame, tracked, standstill);
  } catch (const std::exception& e) {
    // The braking code must get a setpoint every cycle: a tool-space stop
    // that cannot continue goes on as a joint-space stop.
    utility::log(utility::LOG_ERROR, "tool-space stop continues in joint space: %s", e.what());
    return decelerateStopStep(setpoint, firstLimit, factor, standstill);
  }
}

}  // namespace builtin
