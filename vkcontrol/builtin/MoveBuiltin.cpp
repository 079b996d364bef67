#include "vkcontrol/builtin/MoveBuiltin.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "driverH5/dev/IRobotDevice.h"
#include "driverH5/safety/checks/ComplianceH5.h"
#include "errorcodes/ErrorCodes.h"
#include "exceptions/ScriptExceptions.h"
#include "message/RobotDriverMessage.h"
#include "utility/Log.h"
#include "vkcontrol/actin/wrapper/IWorldModelFrames.h"
#include "vkcontrol/configuration/IJointConf.h"
#include "vkcontrol/motion_control/BrakingHandler.h"
#include "vkcontrol/runtime/IComputedTarget.h"
#include "vkcontrol/runtime/vm/RuntimeEnvironment.h"
#include "vkcontrol/trajectory/BlendTrajectoryH5.h"

namespace builtin {

namespace rex = runtime_exception;

namespace {

// Robot messages of blend warnings: no timestamp (all bits set), the
// runtime's source number and report level 2.
constexpr std::uint64_t kNoTimestamp = std::numeric_limits<std::uint64_t>::max();
constexpr std::int8_t kRuntimeSource = static_cast<std::int8_t>(253 - 256);
constexpr std::int32_t kWarningReportLevel = 2;

}  // namespace

// ---- compliance seam ---------------------------------------------------------


double CheckerMoveCompliance::timeScale() {
  return checker_ == nullptr ? 1.0 : checker_->getComplianceResult().getScale();
}

double CheckerMoveCompliance::computeTorqueOverload(const math::Q& q, const math::Vector6d& qd,
                                                    const math::Vector6d& qdd, dev::IRobotDevice& device,
                                                    bool torqueOnly, bool skipAccelerationTerm, bool firstSet) {
  return checker_->computeTorqueOverload(q, qd, qdd, device, torqueOnly, skipAccelerationTerm, firstSet);
}

math::Vector6d CheckerMoveCompliance::computeJointTorques(const math::Q& q, const math::Vector6d& speeds,
                                                          const math::Vector6d& accelerations,
                                                          const configuration::PayloadData& payload,
                                                          const math::Vector6d& deviceVector) {
  return checker_->computeJointTorques(q, speeds, accelerations, payload, deviceVector);
}

safety::ComplianceLimits CheckerMoveCompliance::safetyLimits() {
  return checker_ == nullptr ? safety::ComplianceLimits() : checker_->getSafetyLimits();
}

const safety::FlangeLoadLimit* CheckerMoveCompliance::flangeLoadLimit() {
  return checker_ == nullptr ? nullptr : &checker_->getFrameRecord();
}

// ---- stop steps --------------------------------------------------------------

trajectory::JointSetpoint StandInStopSteps::decelerateStopStep(const trajectory::JointSetpoint& setpoint,
                                                               double deceleration, double factor,
                                                               bool& standstill) {
  return motion_control::decelerateStopStepStandIn(setpoint, deceleration, factor, standstill);
}

trajectory::JointSetpoint StandInStopSteps::torqueLimitedStopStep(const trajectory::JointSetpoint& setpoint,
                                                                  double firstLimit, double, double factor,
                                                                  const motion_control::TorqueStopInputs*,
                                                                  bool& standstill) {
  return motion_control::decelerateStopStepStandIn(setpoint, firstLimit, factor, standstill);
}

// ---- move --------------------------------------------------------------------

move::move(MotionDescriptor descriptor, const configuration::IJointConf* jointConf,
           const configuration::IToolConf* toolConf)
    : motionDescriptor_(descriptor), jointConf_(jointConf), toolConf_(toolConf) {}

runtime::IRuntimeEnvironment& move::env() const {
  runtime::IRuntimeEnvironment* e = environment();
  if (e == nullptr) throw rex::unknownRuntimeErrorException(name + " called without runtime environment");
  return *e;
}

runtime::IComputedTarget& move::target() const {
  runtime::IComputedTarget* t = env().getComputedTarget();
  if (t == nullptr) throw rex::unknownRuntimeErrorException(name + " called without computed target");
  return *t;
}

trajectory::BlendTrajectoryH5& move::blendBuilder() const { return target().getBlendBuilder(); }

IMoveCompliance& move::compliance() {
  if (complianceOverride_ != nullptr) return *complianceOverride_;
  checkerCompliance_.bind(environment() == nullptr ? nullptr : environment()->getComplianceChecker());
  return checkerCompliance_;
}

motion_control::IStopSteps& move::stopSteps() {
  return stopStepsOverride_ != nullptr ? *stopStepsOverride_ : standInStopSteps_;
}

double move::step(double available, bool& finished) {
  const double scale = currentTimeScale();
  // A halted (or undefined) scale: the move stays where it is, writes its
  // setpoint for this cycle and uses the whole cycle. Dividing by the scale
  // would hand 0/0 to the thread's time keeping.
  if (!(scale > 0.0)) {
    advance(0.0, finished);
    return available;
  }
  const double used = advance(available * scale, finished);
  return used / scale;
}

void move::startBase(bool& finished) {
  runtime::IRuntimeEnvironment& e = env();
  // Freedrive, and force mode with locked axes, both answer 1.
  if (e.isInSpecialControlMode() == 1) throw rex::trajectoryInstructionInFreedriveModeException();
  finished = false;
  e.lockRobot();
  elapsedTime_ = 0.0;
  const runtime::Setpoint& sp = target().getSetpoint();
  setpoint_.positions = sp.positions;
  setpoint_.speeds = sp.speeds;
  setpoint_.accelerations = sp.accelerations;
  setpoint_.index = -1;
  setpoint_.marked = false;
  setpoint_.targetCode = 0;
  setpoint_.originDetail = {};
  setpoint_.modified = true;
  startJointPositions_ = sp.positions;
  startJointSpeeds_ = sp.speeds;
  timeScaleAtStart_ = currentTimeScale();
  const double n = startJointSpeeds_.norm();
  startedInMotion_ = n > kStartedInMotionSpeed && !blendBuilder().isBlendPending();
  startSpeedNorm_ = n;
}

move::Prelude move::stopBeforeStart() {
  if (startedInMotion_) {
    runtime::Setpoint sp = target().getSetpoint();
    sp.speeds = sp.speeds * timeScaleAtStart_;
    bool done = false;
    runtime::Setpoint next;
    if (jointConf_ != nullptr) {
      next = motion_control::stopStep(*jointConf_, stopSteps(), sp, nullptr, done);
    } else {
      next = stopSteps().decelerateStopStep(sp, 1.0, 0.75, done);
      next.index = -1;
      next.modified = true;
    }
    timeScaleAtStart_ = 1.0;
    setpoint_ = next;
    restartPending_ = done;
    startedInMotion_ = !done;
    target().update(setpoint_);
    return Prelude::HANDLED;
  }
  if (restartPending_) {
    const bool finishedAtRestart = restart();
    restartPending_ = false;
    return finishedAtRestart ? Prelude::FINISHED_AT_RESTART : Prelude::NOT_HANDLED;
  }
  return Prelude::NOT_HANDLED;
}

void move::reportBlendOverlap(const errorcodes::ErrorBase& warning) {
  const message::RobotDriverMessage m(warning, kNoTimestamp, kRuntimeSource, kWarningReportLevel);
  runtime::IRuntimeMessageQueue* queue = env().getMessageQueue();
  if (queue == nullptr || !queue->push(m)) {
    utility::log(utility::LOG_ERROR, "%s", "Failed to push blend overlap message as queue was full.");
  }
  unlockRobotAfterMotion(runtime::continue_motion::KEEP_BLEND);
}

void move::unlockRobotAfterMotion(std::int32_t continueMotionState) {
  runtime::IRuntimeEnvironment& e = env();
  runtime::Thread* holder = e.getRobotLockHolder();
  if (holder != nullptr && holder != e.getCurrentThread()) {
    utility::log(utility::LOG_WARNING, "%s: robot lock held by another thread is left alone", name.c_str());
    return;
  }
  e.unlockRobot(continueMotionState);
}

void move::checkReferenceFrame(TargetKind kind, const std::string& frameName) const {
  if (kind == POSE_TARGET) {
    poseToBase(math::Vector6d(), frameName);
    return;
  }
  if (!frameName.empty()) throw rex::referenceCoordinateSystemInvalidException();
}

void move::checkGoalName(TargetKind kind, const std::string& goalName) const {
  if (kind == NAMED_TARGET) {
    poseToBase(math::Vector6d(), goalName);
    return;
  }
  if (!goalName.empty()) {
    // The name is a value of the message, never part of its form.
    std::string text = "The inputs to a move command have become internally mangled. Received goal name: \"";
    text += goalName;
    text += "\" Expected: Null";
    throw rex::unknownRuntimeErrorException(text);
  }
}

math::Vector6d move::poseToBase(const math::Vector6d& pose, const std::string& frameName) const {
  if (frameName == "base") return pose;
  dev::IRobotDevice* device = environment() == nullptr ? nullptr : environment()->getRobotDevice();
  if (device == nullptr) throw rex::unknownRuntimeErrorException(name + ": no world model for frame \"" + frameName + "\"");
  // An unknown name raises the world model's own exception.
  const math::Transform3d frame = device->getWorldModelFrames().getRelativePoseAt(frameName, "base");
  return (frame * math::Transform3d(pose)).toPose();
}

}  // namespace builtin
