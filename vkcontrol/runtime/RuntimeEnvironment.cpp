/*
 * Connects script builtins and motion code to the controller's components, and keeps the state
 * they share from cycle to cycle. The constructor wires the offset providers and runs the same
 * reset as a new program; from then on beginCycle opens a cycle by updating compliance and copying
 * the setpoint into the path values. Two kinds of pointer matter: parts_ holds the borrowed
 * components, while robotDevice_ is the active device and can be switched or null. Outer methods
 * answer a missing component with a default, null or no action, whereas the nested frame-tracking
 * environment throws, because it hands out references.
 */
#include "vkcontrol/runtime/RuntimeEnvironment.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "driverH5/dev/IRobotDevice.h"
#include "driverH5/dev/simulated/SimulationDevice.h"
#include "driverH5/safety/checks/ComplianceH5.h"
#include "errorcodes/ErrorCodes.h"
#include "exceptions/ScriptExceptions.h"
#include "message/RobotDriverMessage.h"
#include "utility/Log.h"
#include "vkcontrol/actin/wrapper/IAxisGroup.h"
#include "vkcontrol/configuration/IJointConf.h"
#include "vkcontrol/configuration/ILinkConf.h"
#include "vkcontrol/configuration/RobotKinematicModel.h"
#include "vkcontrol/kinematics/Dynamics.h"
#include "vkcontrol/motion_control/FrameTracker.h"
#include "vkcontrol/motion_control/ITrajectoryOffsetterControl.h"
#include "vkcontrol/motion_control/PathOffsetTracker.h"
#include "vkcontrol/runtime/BreakPointHandler.h"
#include "vkcontrol/runtime/IForceControlAccess.h"
#include "vkcontrol/runtime/ProgramPlayer.h"
#include "vkcontrol/runtime/vm/Thread.h"

namespace runtime {

namespace {

// Passed to each target getter of the device, so that positions, speeds and TCP pose describe the
// same kind of target.
constexpr int kTargetType = 0;
// The unsupported-motion-version message: a time stamp with every bit set,
// source 7, report level 2.
constexpr std::uint64_t kVersionMessageTimestamp = std::numeric_limits<std::uint64_t>::max();
constexpr std::int8_t kVersionMessageSource = 7;
constexpr std::int32_t kVersionMessageLevel = 2;
// Rooms reserved for the two Modbus signal lists, so that the builtins that
// add names rarely allocate.
constexpr std::size_t kModbusSignalRoom = 64;

// All three views are dereferenced below, so one missing view means no dynamics at all; the
// computed target is then built with a null dynamics pointer.
std::unique_ptr<kinematics::Dynamics> makeDynamics(const RuntimeEnvironmentParts& p) {
  if (p.jointConf == nullptr || p.linkConf == nullptr || p.kinematicModel == nullptr) return nullptr;
  return std::make_unique<kinematics::Dynamics>(*p.jointConf, *p.linkConf, *p.kinematicModel, p.wristInertiaFloor,
                                                p.jointConf->getJointAccelerationLimits());
}

// The list comes back empty with its capacity kept: returning it moves or elides the vector, where
// a copy could drop the reserved room.
std::vector<std::string> reservedList() {
  std::vector<std::string> list;
  list.reserve(kModbusSignalRoom);
  return list;
}

}  // namespace

// Members are built in their declaration order in the class, not in the order listed here.
// dynamics_ must stay declared before computedTarget_, and screwDriving_ before
// screwDriverControl_, because the later one receives the earlier. computedTarget_ and
// payloadTransition_ get this while later members do not exist yet, so their constructors must not
// read those members through it.
RuntimeEnvironment::RuntimeEnvironment(const RuntimeEnvironmentParts& parts)
    : parts_(parts),
      dynamics_(makeDynamics(parts)),
      computedTarget_(parts.realDevice, parts.jointConf, parts.toolConf, dynamics_.get(), this),
      encoderManager_(parts.realDevice),
      frameTracking_(*this),
      screwDriving_(*this),
      screwDriverControl_(0.0, 0.0, screwDriving_),
      robotDevice_(parts.realDevice),
      modbusFreedriveSignals_(reservedList()),
      modbusRunStateChoiceSignals_(reservedList()),
      fallbackForceModeParameters_(motion_control::ForceControlSettings{}),
      jointPositionHistory_(JOINT_POSITION_HISTORY_LENGTH, math::Q()),
      payloadTransition_(parts.realDevice, this),
      gravityHandler_(parts.linkConf),
      motionVersion1Unsupported_(parts.motionVersion1Unsupported) {
  connectOffsetProviders();
  resetPerProgramState();
}

void RuntimeEnvironment::connectOffsetProviders() {
  // The frame tracker and the path offset tracker reach the controller
  // through this environment.
  if (parts_.offsetterControl == nullptr) return;
  // The cast gives null both for an empty provider slot and for a provider of another type, so
  // either is skipped. The tracker receives the address of a member, which ties its use of that
  // address to the lifetime of this object.
  if (auto* tracker = dynamic_cast<motion_control::frame_tracking::FrameTracker*>(
          parts_.offsetterControl->getProvider(motion_control::FRAME_TRACKER_INDEX))) {
    tracker->setEnvironment(&frameTracking_);
  }
  if (auto* path = dynamic_cast<motion_control::PathOffsetTracker*>(
          parts_.offsetterControl->getProvider(motion_control::PATH_OFFSET_INDEX))) {
    path->setEnvironment(&frameTracking_);
  }
}

void RuntimeEnvironment::setForceControl(IForceControlAccess* forceControl,
                                         motion_control::ITrajectoryOffsetterControl* offsetterControl,
                                         motion_control::ITrajectoryOffsetterStatus* offsetterStatus,
                                         motion_control::OffsetHandler* offsetHandler) {
  parts_.forceControl = forceControl;
  parts_.offsetterControl = offsetterControl;
  parts_.offsetterStatus = offsetterStatus;
  parts_.offsetHandler = offsetHandler;
  // Has to follow the assignments above, since it looks the providers up through the new
  // parts_.offsetterControl.
  connectOffsetProviders();
}

// Defined here, where kinematics::Dynamics is a complete type; the header only declares it, and
// unique_ptr needs the full type to delete it.
RuntimeEnvironment::~RuntimeEnvironment() = default;

// ---- robot lock -------------------------------------------------------------------

void RuntimeEnvironment::lockRobot(Thread* thread) {
  // The lock is a plain flag and not a mutex: it arbitrates between script threads and does not
  // block. A thread that finds it held by another gets an exception instead of waiting.
  if (!robotLocked_) {
    robotLocked_ = true;
    robotLockHolder_ = thread;
    return;
  }
  // Locking again is accepted but not counted: after two lockRobot calls by one thread, a single
  // unlockRobot frees the robot.
  if (robotLockHolder_ == thread) return;
  throw runtime_exception::lockRobotException();
}

void RuntimeEnvironment::unlockRobot(std::int32_t continueMotionState) {
  // Released before the state is examined, so an unknown state still frees the robot; it is then
  // logged, and both the continuation flag and the pending blend stay as they were.
  robotLocked_ = false;
  robotLockHolder_ = nullptr;
  // Two independent things may outlive a motion. END_MOTION drops both, KEEP_BLEND drops only the
  // continuation flag, and KEEP_CONTINUATION drops only the pending blend.
  switch (continueMotionState) {
    case continue_motion::END_MOTION:
      motionContinuationPending_ = false;
      computedTarget_.getBlendBuilder().clearBlendPending();
      break;
    case continue_motion::KEEP_BLEND:
      motionContinuationPending_ = false;
      break;
    case continue_motion::KEEP_CONTINUATION:
      computedTarget_.getBlendBuilder().clearBlendPending();
      break;
    default:
      utility::log(utility::LOG_ERROR, "Undefined ContinueMotionState when unlocking robot after motion");
      break;
  }
}

// ---- components and per-cycle operations ---------------------------------------------

IPauseCallback* RuntimeEnvironment::getProgramPlayer() { return parts_.programPlayer; }

// The conversion to the interface needs the full BreakPointHandler type, which the header only
// forward-declares.
IBreakPointHandler* RuntimeEnvironment::getBreakPointHandler() { return parts_.breakPointHandler; }

ErrorCodeMessageHandler* RuntimeEnvironment::getErrorCodeMessageHandler() {
  // A handler that was given is still withheld while there is no message queue, so callers must
  // expect null in both cases.
  return parts_.messageQueue == nullptr ? nullptr : parts_.errorCodeMessageHandler;
}

void RuntimeEnvironment::beginCycle(double speedFraction) {
  // Relaxed order is enough for a bare count; no other data may be published by relying on it.
  cycleCount_.fetch_add(1, std::memory_order_relaxed);
  computedTarget_.startCycle();
  if (parts_.compliance != nullptr && robotDevice_ != nullptr) {
    // Must run before the scale is read below, so that pathTimeScale_ reflects this cycle's
    // compliance result.
    parts_.compliance->updateState(robotDevice_->getTargetJointPositions(kTargetType),
                                   robotDevice_->getTargetJointSpeeds(kTargetType), speedFraction);
  }
  // Copied right after the cycle is started, so later changes to the computed target do not alter
  // the path values that getPathTargetPositions and getPathTargetSpeeds return.
  const Setpoint& setpoint = computedTarget_.getSetpoint();
  pathTargetPositions_ = setpoint.positions;
  pathTargetSpeeds_ = setpoint.speeds;
  if (robotDevice_ != nullptr) pathTcpOffset_ = robotDevice_->getTcp();
  if (parts_.compliance != nullptr) pathTimeScale_ = parts_.compliance->getComplianceResult().getScale();
  payloadTransition_.step();
  gravityHandler_.update();
  updateDirectTorqueParameters();
}

// Runs from the constructor and from resetForNewProgram. It leaves the motion version, tracked
// frame name, last executed statement id, clear-on-end flag, cycle count and active device
// untouched, so these carry over from one program to the next.
void RuntimeEnvironment::resetPerProgramState() {
  robotLocked_ = false;
  robotLockHolder_ = nullptr;
  motionContinuationPending_ = false;
  computedTarget_.getBlendBuilder().clearBlendPending();
  if (robotDevice_ != nullptr) {
    actin::interfaces::IAxisGroup& axes = robotDevice_->getAxisGroup();
    // Frees each group by name, whichever thread or program locked it; otherwise a lock could
    // outlive the program that took it.
    for (const std::string& group : axes.getAxisGroupNames()) axes.unlockAxisGroup(group, 0.0);
  }
  // The whole servo record: six angles and six revolution counters.
  auxiliaryRecord_ = AuxiliaryRecord{};
  // Without a compliance checker the neutral factor 1.0 is used.
  computedTarget_.resetToDevice(parts_.compliance != nullptr ? parts_.compliance->getComplianceResult().getScale()
                                                               : 1.0);
  // Needs the queue and its emptying function together; with only one of them given, the queue is
  // left alone.
  if (parts_.replyQueue != nullptr && parts_.resetReplyQueue != nullptr) parts_.resetReplyQueue(*parts_.replyQueue);
  controlMode_.setMode(control_mode::POSITION);
  if (parts_.offsetterControl != nullptr) parts_.offsetterControl->clearProviders();
  compiledStatementCount_.store(0);
  releasedStatementCount_.store(0);
  skipRequestCount_.store(0);
  skipDoneCount_.store(0);
  interpreterState_.store(0);
}

// Resets the same five counters as the per-program reset, without touching motion, locks or
// offsets. Each store is atomic but the group is not: another thread reading midway can see a
// compiled count of 0 beside the previous released count.
void RuntimeEnvironment::resetInterpreterMode() {
  compiledStatementCount_.store(0);
  releasedStatementCount_.store(0);
  skipRequestCount_.store(0);
  skipDoneCount_.store(0);
  interpreterState_.store(0);
}

motion_control::IOffsetProvider* RuntimeEnvironment::getOffsetProvider(int index) {
  return parts_.offsetterControl == nullptr ? nullptr : parts_.offsetterControl->getProvider(index);
}

motion_control::IFrameTrackingDevice* RuntimeEnvironment::findFrameTrackingDevice() {
  // The object returned is the same for every device: it looks up robotDevice_ at each call, so a
  // pointer kept by a caller follows later setRobotDevice switches.
  return robotDevice_ == nullptr ? nullptr : &frameTracking_;
}

void RuntimeEnvironment::setScrewDriverControl(motion_control::ScrewDriverControl* control) {
  // Null and the address of the built-in control both restore the default, so the getters below
  // never return null. An override is not owned and must stay alive until it is replaced.
  screwDriverOverride_ = control == &screwDriverControl_ ? nullptr : control;
}

motion_control::ScrewDriverControl* RuntimeEnvironment::getScrewDriverControl() {
  return screwDriverOverride_ != nullptr ? screwDriverOverride_ : &screwDriverControl_;
}

const motion_control::ScrewDriverControl* RuntimeEnvironment::getScrewDriverControl() const {
  return screwDriverOverride_ != nullptr ? screwDriverOverride_ : &screwDriverControl_;
}

// ---- force control ------------------------------------------------------------------

motion_control::ForceModeParameters* RuntimeEnvironment::getForceModeParameters() {
  motion_control::ForceModeParameters* p =
      parts_.forceControl != nullptr ? parts_.forceControl->getForceModeParameters() : nullptr;
  // Never null, which ScrewDrivingEnvironment relies on when it dereferences the result. The
  // fallback serves both a missing force control and one that answers null; values written to it
  // are not carried over when setForceControl supplies a real one.
  return p != nullptr ? p : &fallbackForceModeParameters_;
}

const motion_control::ForceModeParameters* RuntimeEnvironment::getForceModeParameters() const {
  const motion_control::ForceModeParameters* p =
      parts_.forceControl != nullptr ? parts_.forceControl->getForceModeParameters() : nullptr;
  // Must choose the same object as the non-const overload, or readers and writers would see
  // different parameters.
  return p != nullptr ? p : &fallbackForceModeParameters_;
}

motion_control::LockAxesParameters* RuntimeEnvironment::getLockAxesParameters() {
  // Unlike the force-mode parameters there is no fallback here, so callers have to check for null.
  return parts_.forceControl != nullptr ? parts_.forceControl->getLockAxesParameters() : nullptr;
}

const motion_control::LockAxesParameters* RuntimeEnvironment::getLockAxesParameters() const {
  return parts_.forceControl != nullptr ? parts_.forceControl->getLockAxesParameters() : nullptr;
}

bool RuntimeEnvironment::isLockAxesActive() {
  return parts_.forceControl != nullptr && parts_.forceControl->isLockAxesActive();
}

bool RuntimeEnvironment::isLockAxesBlocking() {
  return parts_.forceControl != nullptr && parts_.forceControl->isLockAxesBlocking();
}

bool RuntimeEnvironment::getDirectTorqueParametersValue() {
  return parts_.forceControl != nullptr && parts_.forceControl->getDirectTorqueParametersValue();
}

void RuntimeEnvironment::setDirectTorqueParametersValue(const math::Vector6d& torques, bool frictionCompensation) {
  if (parts_.forceControl != nullptr) parts_.forceControl->setDirectTorqueParametersValue(torques, frictionCompensation);
}

void RuntimeEnvironment::updateDirectTorqueParameters() {
  // Called at the end of beginCycle, and does nothing without force control.
  if (parts_.forceControl != nullptr) parts_.forceControl->updateDirectTorqueParameters();
}

void RuntimeEnvironment::stopDirectTorque() {
  if (parts_.forceControl != nullptr) parts_.forceControl->stopDirectTorque();
}

motion_control::ComplianceControllerTorque* RuntimeEnvironment::getTorqueController() {
  return parts_.forceControl != nullptr ? parts_.forceControl->getTorqueController() : nullptr;
}

motion_control::ComplianceControllerForce* RuntimeEnvironment::getForceController() {
  return parts_.forceControl != nullptr ? parts_.forceControl->getForceController() : nullptr;
}

// ---- device values ----------------------------------------------------------------

math::Transform3d RuntimeEnvironment::getTcpOffset() {
  // With no device the caller gets a default transform and cannot tell it from a real one; the
  // frame-tracking getTcpOffset throws instead.
  return robotDevice_ == nullptr ? math::Transform3d() : robotDevice_->getTcp();
}

math::Vector6d RuntimeEnvironment::getTcpPose() {
  return robotDevice_ == nullptr ? math::Vector6d() : robotDevice_->getTargetTcpPose(kTargetType);
}

configuration::PayloadData RuntimeEnvironment::getPayload() {
  return robotDevice_ == nullptr ? configuration::PayloadData() : robotDevice_->getPayloadData();
}

bool RuntimeEnvironment::isMoveContinuationCurrent() {
  if (robotDevice_ == nullptr) return false;
  // With a stored time of 12.000, device time 12.0005 differs by 0.0005 and counts as current,
  // while 12.002 differs by 0.002 and does not. The initial -1.0 cannot match a device time of
  // zero or more.
  return std::fabs(robotDevice_->getTime() - moveContinuationTime_) < CONTINUATION_TIME_TOLERANCE;
}

bool RuntimeEnvironment::currentThreadFlag() {
  return currentThread_ != nullptr && currentThread_->currentThreadFlag();
}

// Judges the active device, so the answer can change after setRobotDevice. A null device casts to
// null and gives false.
bool RuntimeEnvironment::isSimulated() { return dynamic_cast<dev::SimulationDevice*>(robotDevice_) != nullptr; }

void RuntimeEnvironment::setRobotDevice(dev::IRobotDevice* device) {
  robotDevice_ = device;
  // The payload transition keeps its own device pointer, so both must change together. The device
  // is borrowed, never deleted here.
  payloadTransition_.setDevice(device);
}

void RuntimeEnvironment::setRunState(std::unique_ptr<IRuntimeState> state) {
  if (runState_ != nullptr) {
    throw std::logic_error("runtime::RuntimeEnvironment::setRunState: the run state object is handed over once");
  }
  runState_ = std::move(state);
  // getRunStateSlot hands out the address of this pointer, so a reader can take it before the
  // state exists and sees null until now. Handing over null leaves runState_ empty, and a later
  // hand-over is still accepted.
  runStateSlot_ = runState_.get();
}

void RuntimeEnvironment::setMotionVersion(std::uint32_t version) {
  // Only version 1 on a flagged robot type is refused; other values are stored unchecked. After a
  // refusal the earlier setting stays: from the default 2, a request for 1 leaves 2.
  if (!motionVersion1Unsupported_ || version != 1) {
    motionVersion_ = version;
    return;
  }
  const errorcodes::ErrorBase error =
      errorcodes::MOTION_VERSION_NOT_SUPPORTED::UNSUPPORTED_FOR_ROBOT_TYPE(1u).getError();
  const message::RobotDriverMessage m(error, kVersionMessageTimestamp, kVersionMessageSource, kVersionMessageLevel);
  // A missing queue is handled like a rejected push; the null test must come first. The refusal
  // itself is logged below in either case.
  if (parts_.messageQueue == nullptr || !parts_.messageQueue->push(m)) {
    utility::log(utility::LOG_ERROR, "Failed to push unsupported version message as queue was full.");
  }
  utility::log(utility::LOG_ERROR,
               "Motion version %u not supported for this robot type - the Motion version is not being changed.", 1u);
}

// ---- the frame tracking and path offset environment ----------------------------------

dev::IRobotDevice& RuntimeEnvironment::FrameTrackingEnvironment::device() const {
  // Checked on each call because the active device may be switched or cleared between calls, and a
  // reference cannot express its absence.
  if (env_.robotDevice_ == nullptr) {
    throw runtime_exception::unknownRuntimeErrorException("Frame tracking has no robot device");
  }
  return *env_.robotDevice_;
}

void RuntimeEnvironment::FrameTrackingEnvironment::getTrackedFrameMotion(math::Transform3d& pose,
                                                                        math::Vector6d& twist) {
  // Sources in order of priority: a tracker that follows a moving frame, then the frame named by
  // the script, then a default pose and twist. A missing offsetter gives a null provider, which
  // the cast passes on as null.
  const auto* tracker =
      dynamic_cast<const motion_control::frame_tracking::FrameTracker*>(getOffsetProvider(motion_control::FRAME_TRACKER_INDEX));
  if (tracker != nullptr && tracker->tracksMovingFrame()) {
    pose = tracker->getFramePose();
    twist = tracker->getFrameTwist();
    return;
  }
  const std::string& name = env_.trackedFrameName_;
  // Returns before device() is called, so having no frame to track does not throw even without a
  // robot device.
  if (name.empty()) {
    pose = math::Transform3d();
    twist = math::Vector6d();
    return;
  }
  actin::interfaces::IAxisGroup& axes = device().getAxisGroup();
  pose = axes.getPose(name, "base");
  // Mixes the live computed target with the time scale stored by beginCycle, so the twist is
  // current only once the cycle has been opened.
  twist = axes.getVelocityFromAxisMotion(env_.computedTarget_, name, "base", env_.pathTimeScale_);
}

actin::interfaces::IWorldModelFrames& RuntimeEnvironment::FrameTrackingEnvironment::getWorldModelFrames() {
  return device().getWorldModelFrames();
}

actin::interfaces::IActinState& RuntimeEnvironment::FrameTrackingEnvironment::getActinState() {
  return device().getActinState();
}

actin::interfaces::IAxisGroup& RuntimeEnvironment::FrameTrackingEnvironment::getAxisGroup() {
  return device().getAxisGroup();
}

math::Vector6d RuntimeEnvironment::FrameTrackingEnvironment::getJointPositions() const {
  // Uses the actual joint positions, whereas beginCycle feeds the compliance checker with target
  // ones.
  return device().getActualJointPositions().toVector();
}

math::Transform3d RuntimeEnvironment::FrameTrackingEnvironment::getTcpOffset() const { return device().getTcp(); }

kinematics::Links RuntimeEnvironment::FrameTrackingEnvironment::getCalibratedLinks() const {
  // The links come from the configuration and not from the active device, so this works without a
  // device but throws without a kinematic model.
  if (env_.parts_.kinematicModel == nullptr) {
    throw runtime_exception::unknownRuntimeErrorException("Frame tracking has no kinematic model");
  }
  return env_.parts_.kinematicModel->getCalibratedLinks();
}

double RuntimeEnvironment::FrameTrackingEnvironment::getDeviceTime() const { return device().getTime(); }

}  // namespace runtime
