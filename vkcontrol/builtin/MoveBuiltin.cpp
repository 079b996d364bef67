/*
 * Takes a motion builtin from its start through its cycles to the last setpoint it writes, with a
 * second layer that carries a tracked frame along. A start captures the commanded setpoint in
 * startBase; each cycle step scales the time and calls the derived advance, where stopFirst may
 * spend the cycle on a stop step, rerun the start or let the move go on. The tracking layer hinges
 * on the frame name posted in the environment: trackedStartSetpoint posts it, and the setpoint
 * writers or the failure path clear it as the tracker takes over again. The compliance scale links
 * motion time to real time throughout.
 */
#include "vkcontrol/builtin/MoveBuiltin.h"

#include <cmath>
#include <cstdint>

#include "driverH5/dev/IRobotDevice.h"
#include "driverH5/safety/checks/ComplianceH5.h"
#include "errorcodes/ErrorCodes.h"
#include "exceptions/ScriptExceptions.h"
#include "utility/Log.h"
#include "vkcontrol/actin/wrapper/IActinState.h"
#include "vkcontrol/actin/wrapper/IAxisGroup.h"
#include "vkcontrol/actin/wrapper/IWorldModelFrames.h"
#include "vkcontrol/builtin/CallStartCoast.h"
#include "vkcontrol/builtin/FrameTrackingBuiltins.h"
#include "vkcontrol/builtin/MotionWarnings.h"
#include "vkcontrol/builtin/StopSetpoints.h"
#include "vkcontrol/configuration/IJointConf.h"
#include "vkcontrol/configuration/RobotKinematicModel.h"
#include "vkcontrol/kinematics/InverseKinematics.h"
#include "vkcontrol/kinematics/Kinematics.h"
#include "vkcontrol/motion_control/BrakingHandler.h"
#include "vkcontrol/motion_control/FrameTracker.h"
#include "vkcontrol/motion_control/ITrajectoryOffsetterControl.h"
#include "vkcontrol/motion_control/PathOffsetTracker.h"
#include "vkcontrol/runtime/ApplyTimeScale.h"
#include "vkcontrol/runtime/ComputedTarget.h"
#include "vkcontrol/runtime/IComputedTarget.h"
#include "vkcontrol/runtime/vm/RuntimeEnvironment.h"
#include "vkcontrol/runtime/vm/Thread.h"
#include "vkcontrol/trajectory/BlendTrajectoryH5.h"

namespace builtin {

namespace rex = runtime_exception;

namespace {

// The inverse kinematics of a tracked start.
constexpr double kIkTolerance = 1e-10;
constexpr int kIkIterations = 15;
// Below this time step no acceleration is differenced from speeds.
constexpr double kSmallestDifferencingStep = 1e-9;
// Below this scale the frame state provider refuses to advance.
constexpr double kSmallestFrameTimeScale = 1e-12;
// The world model's time step when the device has none to tell.
constexpr double kDefaultWorldModelTimeStep = 0.002;

}  // namespace

// ---- compliance seam ---------------------------------------------------------


double CheckerMoveCompliance::timeScale() {
  return checker_ == nullptr ? 1.0 : checker_->getComplianceResult().getScale();
}

// There is no null test here because moveLimits() hands out this object only while a checker is
// bound; a caller must come through it.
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

// Null stands for no limit record; otherwise the caller gets a pointer to the record itself, not a
// copy.
const safety::FlangeLoadLimit* CheckerMoveCompliance::flangeLoadLimit() {
  return checker_ == nullptr ? nullptr : &checker_->getFrameRecord();
}

// ---- move --------------------------------------------------------------------

move::move(MotionDescriptor descriptor, const configuration::IJointConf* jointConf,
           const configuration::IToolConf* toolConf)
    : motionDescriptor_(descriptor),
      jointConf_(jointConf),
      toolConf_(toolConf),
      stopSteps_(std::make_unique<StopSteps>()) {}

// Defined here because the header only forward-declares StopSteps, and destroying the unique_ptr
// needs the complete type.
move::~move() = default;

// Turns a missing environment into a script exception that names the builtin, so callers can use
// the reference without a test. Methods that must also work without an environment ask
// environment() directly.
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

// The checker is bound again on each call, so a changed environment or checker takes effect at
// once. An override wins and leaves the binding untouched.
IMoveCompliance& move::compliance() {
  if (complianceOverride_ != nullptr) return *complianceOverride_;
  checkerCompliance_.bind(environment() == nullptr ? nullptr : environment()->getComplianceChecker());
  return checkerCompliance_;
}

motion_control::IStopSteps& move::stopSteps() {
  if (stopStepsOverride_ != nullptr) return *stopStepsOverride_;
  stopSteps_->bind(environment());
  return *stopSteps_;
}

// With 0.002 s available and a scale of 0.5, advance gets 0.001 s of motion time. If the move ends
// after 0.0004 of it, 0.0008 s is returned and the thread keeps 0.0012 s for what follows.
double move::step(double available, bool& finished) {
  const double scale = currentTimeScale();
  // A halted (or undefined) scale: the move stays where it is, writes its
  // setpoint for this cycle and uses the whole cycle. Dividing by the scale
  // would hand 0/0 to the thread's time keeping.
  if (!(scale > 0.0)) {
    // The derived advance still runs and may set finished; its return value is dropped because the
    // whole cycle counts as used.
    advance(0.0, finished);
    return available;
  }
  const double used = advance(available * scale, finished);
  return used / scale;
}

// The freedrive test comes before the lock, so a refused call leaves the robot lock as it was. The
// fields are reset only after lockRobot() has returned.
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
  // The stop-before-start scales the start speeds to real time. A record
  // whose speeds are real already (one the cycle sends unscaled, as a
  // braking step's) keeps them: scaling it again would cut the speed in one
  // cycle. The record a new program takes from the arm's last command is in
  // motion time, as every other.
  const bool realSpeeds = runtime::ApplyTimeScale::isUnscaledCommandKind(sp.targetCode);
  // The factor is applied to the first stop step: a motion-time speed of 0.4 at scale 0.5 brakes
  // from 0.2, while a real speed of 0.2 gets the factor 1 and stays 0.2.
  timeScaleAtStart_ = realSpeeds ? 1.0 : currentTimeScale();
  const double n = startJointSpeeds_.norm();
  // A pending blend rules out the stop, since this move can then take over the arm's speed through
  // the blend. The comparison is strict: a norm of exactly 0.01 counts as standing still.
  startedInMotion_ = n > kStartedInMotionSpeed && !blendBuilder().isBlendPending();
  startSpeedNorm_ = n;
  blendTaken_ = false;
}

void move::takePreparedBlend() {
  blendBuilder().setBlendPending(false);
  blendTaken_ = true;
}

// Clearing blendTaken_ makes a second call harmless: it cannot mark the blend pending again.
void move::giveBlendBack() {
  if (blendTaken_) blendBuilder().setBlendPending(true);
  blendTaken_ = false;
}

void move::startAtCallTime() {
  constexpr double kCyclePeriod = 0.002;
  runtime::Thread* thread = env().getCurrentThread();
  if (thread == nullptr) return;
  const double scale = currentTimeScale();
  if (!(scale > 0.0)) return;
  runtime::Setpoint sp;
  // The time already gone in the cycle is the period minus what the thread has left: with 0.0015 s
  // remaining, the coast covers 0.0005 s. When it returns false, the start captured by startBase
  // stands.
  if (!coastToCallStart(target(), kCyclePeriod - thread->getRemainingTime(), scale, sp)) return;
  // Only the positions move on; the speeds and accelerations from startBase remain in force.
  setpoint_.positions = sp.positions;
  startJointPositions_ = sp.positions;
}

// Works as a small state machine over successive cycles. While startedInMotion_ is set, each call
// writes one stop step; the step that reaches rest swaps it for restartPending_. The next call
// runs restart() and, if the move goes on, returns false so that the move plans and steps in that
// same cycle.
bool move::stopFirst(StopFirst which, double dt, const motion_control::frame_tracking::FrameState* trackedFrame,
                     bool& finished, double& used) {
  if (which == StopFirst::WHEN_PLANNED && !stoppingFirst_) return false;
  if (startedInMotion_) {
    runtime::Setpoint sp = target().getSetpoint();
    // Braking works on real speeds, so the local copy is converted here; the computed target's own
    // record stays unchanged until update().
    sp.speeds = sp.speeds * timeScaleAtStart_;
    bool done = false;
    runtime::Setpoint next;
    if (jointConf_ != nullptr) {
      motion_control::TorqueStopInputs inputs;
      if (trackedFrame != nullptr) {
        inputs.frame = *trackedFrame;
        inputs.tracked = true;
      }
      next = motion_control::stopStep(*jointConf_, stopSteps(), sp, trackedFrame != nullptr ? &inputs : nullptr,
                                      done);
    } else {
      // Without a joint configuration the deceleration step is called directly. The tracked
      // frame's state is not passed on this path, and index and modified are set here by hand.
      next = stopSteps().decelerateStopStep(sp, 1.0, 0.75, done);
      next.index = -1;
      next.modified = true;
    }
    // The stop steps integrate real time, a full period each; the time
    // given is motion time (real time times the scale). A step that starts
    // where another motion ended inside the cycle gets only the rest.
    const double scale = currentTimeScale();
    // At a halted scale, step() passes a dt of 0, which says nothing about the real time gone by.
    // The stop step is then taken whole, so the arm still comes to rest.
    if (scale > 0.0) next = partOfStopStep(sp, next, stopStepFraction(target(), dt, scale), done);
    // The setpoint written below carries real speeds, so the start's scale may apply only once.
    // Were 0.5 kept, each following cycle would halve the speed again on top of the braking.
    timeScaleAtStart_ = 1.0;
    setpoint_ = next;
    restartPending_ = done;
    startedInMotion_ = !done;
    target().update(setpoint_);
    stopStepWritten();
    // The stop step claims all the motion time given, even when the arm reaches rest in it, so the
    // restart waits for the next call.
    used = dt;
    return true;
  }
  if (restartPending_) {
    // restartPending_ is cleared only after restart() returns, so code run by the restart can
    // still tell it from a first start.
    const bool finishedAtRestart = restart();
    restartPending_ = false;
    if (finishedAtRestart) {
      // The restart found the arm at the target: the move ended in that
      // start, and there is nothing to step.
      finished = true;
      used = 0.0;
      return true;
    }
  }
  if (which == StopFirst::WHEN_PLANNED && stoppingFirst_) {
    // The restart asked to stop first again: it planned nothing to step.
    finished = true;
    used = 0.0;
    return true;
  }
  // The arm needs no stop, or the restart has planned a motion: the caller goes on with the full
  // dt.
  return false;
}

void move::reportBlendOverlap(const errorcodes::ErrorBase& warning) {
  // False covers a missing queue as well as a full one. Either way the robot is released below, so
  // a lost message does not keep the lock.
  if (!pushMotionWarning(env().getMessageQueue(), warning)) {
    utility::log(utility::LOG_ERROR, "%s", "Failed to push blend overlap message as queue was full.");
  }
  unlockRobotAfterMotion(runtime::continue_motion::KEEP_BLEND);
}

void move::unlockRobotAfterMotion(std::int32_t continueMotionState) {
  runtime::IRuntimeEnvironment& e = env();
  runtime::Thread* holder = e.getRobotLockHolder();
  // A null holder passes this test, so the continue-motion state still reaches the environment
  // when no thread holds the lock.
  if (holder != nullptr && holder != e.getCurrentThread()) {
    utility::log(utility::LOG_WARNING, "%s: robot lock held by another thread is left alone", name.c_str());
    return;
  }
  e.unlockRobot(continueMotionState);
}

// The pose conversion is run only for its exceptions: a zero pose is enough to make an unknown
// frame name fail, and the result is dropped. For the other target kinds a name must be empty, so
// even "base" is refused.
void move::checkReferenceFrame(TargetKind kind, const std::string& frameName) const {
  if (kind == POSE_TARGET) {
    // The base frame needs no world model: nothing to check.
    if (frameName != "base") poseToBase(math::Vector6d(), frameName);
    return;
  }
  if (!frameName.empty()) throw rex::referenceCoordinateSystemInvalidException();
}

// Mirrors checkReferenceFrame for the goal: only a named target may carry a name, which has to
// resolve, while a name on a joint or pose target means the arguments do not fit together.
void move::checkGoalName(TargetKind kind, const std::string& goalName) const {
  if (kind == NAMED_TARGET) {
    if (goalName != "base") poseToBase(math::Vector6d(), goalName);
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

// A pose in "base" needs no device, but it still goes through the tracker correction at the end. A
// frame below the flange returns early without that correction.
math::Vector6d move::poseToBase(const math::Vector6d& pose, const std::string& frameName) const {
  math::Vector6d p = pose;
  if (frameName != "base") {
    dev::IRobotDevice* device = environment() == nullptr ? nullptr : environment()->getRobotDevice();
    if (device == nullptr) {
      throw rex::unknownRuntimeErrorException(name + ": no world model for frame \"" + frameName + "\"");
    }
    if (device->getWorldModelState().isBelowFlange(frameName)) {
      // A frame carried by the tool: its pose is where the tool will be
      // when this move starts, the current waypoint.
      const math::Transform3d waypoint = targetWaypointPose(*device);
      // A pose given in "tcp" is already relative to the tool; any other frame below the flange is
      // converted to it first, so that the waypoint can be multiplied from the left.
      const math::Transform3d inTcp =
          frameName == "tcp" ? math::Transform3d(pose)
                             : device->getWorldModelFrames().convertPose(math::Transform3d(pose), frameName, "tcp");
      return (waypoint * inTcp).toPose();
    }
    // An unknown name raises the world model's own exception.
    const math::Transform3d frame = device->getWorldModelFrames().getRelativePoseAt(frameName, "base");
    p = (frame * math::Transform3d(pose)).toPose();
  }
  const motion_control::frame_tracking::FrameTracker* tracker = findFrameTracker();
  if (tracker != nullptr && tracker->isTracking()) {
    // The displacement is taken out here because the tracker adds it again to what is commanded.
    // With pure shifts along x, a goal at 0.6 and a displacement of 0.2 give 0.4, which the
    // tracker carries back to 0.6.
    p = (tracker->trackedFrameTransform().inverse() * math::Transform3d(p)).toPose();
  }
  return p;
}

math::Transform3d move::targetWaypointPose(dev::IRobotDevice& device) const {
  runtime::IRuntimeEnvironment& e = env();
  const runtime::TargetMotionSegment& segment = target().getMotionInfo().firstSegment();
  if (segment.kind == runtime::TargetMotionSegment::JOINT_TARGET) {
    const configuration::RobotKinematicModel* model = e.getKinematicModel();
    if (model == nullptr) throw rex::unknownRuntimeErrorException(name + " called without kinematic model");
    // A joint waypoint becomes a pose with the present tool offset, whereas a Cartesian waypoint
    // below is returned as it was stored.
    return kinematics::forwardKinematics(segment.target, e.getTcpOffset(), model->getCalibratedLinks());
  }
  if (segment.kind == runtime::TargetMotionSegment::CARTESIAN_TARGET) {
    return math::Transform3d(segment.poseTarget());
  }
  return math::Transform3d(device.getTargetTcpPose(0));
}

motion_control::frame_tracking::FrameTracker* move::findFrameTracker() const {
  if (environment() == nullptr) return nullptr;
  // The cast yields null both for an empty place and for a provider of another type, so callers
  // need only one test.
  return dynamic_cast<motion_control::frame_tracking::FrameTracker*>(
      environment()->getOffsetProvider(motion_control::FRAME_TRACKER_INDEX));
}

motion_control::PathOffsetTracker* move::findPathOffset() const {
  if (environment() == nullptr) return nullptr;
  return dynamic_cast<motion_control::PathOffsetTracker*>(
      environment()->getOffsetProvider(motion_control::PATH_OFFSET_INDEX));
}

// ---- frame tracking ------------------------------------------------------------

using motion_control::frame_tracking::FrameState;

// The answer comes from the environment's posted name, not from this object, so it turns false as
// soon as releasePostedFrame() has run.
bool builtin_with_frame_tracking<move>::frameTracked() const {
  return environment() != nullptr && environment()->hasTrackedFrameName();
}

math::Transform3d builtin_with_frame_tracking<move>::trackingTcp() const { return env().getTcpOffset(); }

kinematics::Links builtin_with_frame_tracking<move>::trackingLinks() const {
  const configuration::RobotKinematicModel* model = env().getKinematicModel();
  if (model == nullptr) throw rex::unknownRuntimeErrorException(name + " called without kinematic model");
  return model->getCalibratedLinks();
}

double builtin_with_frame_tracking<move>::worldModelTimeStep() const {
  dev::IRobotDevice* device = env().getRobotDevice();
  if (device == nullptr) return kDefaultWorldModelTimeStep;
  return device->getAxisGroupInterface().getTimeStep();
}

math::Vector6d builtin_with_frame_tracking<move>::frameFollowingSpeed(const math::Q& q,
                                                                     const FrameState& frameState) const {
  return motion_control::frame_tracking::frameFollowingJointSpeed(trackingTcp(), trackingLinks(), q, q, frameState);
}

// Call this after the cycle's accelerations are computed, since it replaces the previous speeds
// they are differenced against. Zeros are stored without a posted frame, so that an old frame's
// speed cannot leak into a later difference.
void builtin_with_frame_tracking<move>::storeFrameSpeeds(const math::Q& q, const FrameState& frameState) {
  if (!frameTracked()) {
    previousFrameSpeed_ = math::Vector6d();
    previousFrameSpeedScaled_ = math::Vector6d();
    return;
  }
  previousFrameSpeed_ = frameFollowingSpeed(q, frameState);
  // This is the speed per world-model step, the form used for axis groups: 0.5 per second at a
  // step of 0.002 s becomes 0.001.
  previousFrameSpeedScaled_ = previousFrameSpeed_ * worldModelTimeStep();
}

// Each call at a running scale advances the provider, so a caller that needs the state twice in a
// cycle should keep the returned value rather than ask again.
FrameState builtin_with_frame_tracking<move>::trackedFrameState() {
  if (!frameStateProvider_.has_value() || frameStateProvider_->isValueless()) return FrameState{};
  runtime::IRuntimeEnvironment& e = env();
  motion_control::IFrameTrackingDevice* device = e.findFrameTrackingDevice();
  if (device == nullptr) throw rex::unknownRuntimeErrorException("Frame tracking has no robot device");
  const runtime::IComputedTarget* ct = e.getComputedTarget();
  if (ct == nullptr) throw rex::unknownRuntimeErrorException("Frame tracking has no computed target");
  const double scale = currentTimeScale();
  // While the safety halts the motion the frame's state is kept as it was:
  // the provider refuses a scale of 0, and a halted move must not fail.
  if (scale > kSmallestFrameTimeScale) frameStateProvider_->update(*device, *ct, scale);
  return frameStateProvider_->getState();
}

// The takeover is arranged so that it can be undone. The work that may fail, such as the inverse
// kinematics and the frame state, runs before the tracker is reset; a failure there clears the
// posted name and leaves the tracker tracking.
runtime::Setpoint builtin_with_frame_tracking<move>::trackedStartSetpoint() {
  runtime::Setpoint result = setpoint_;
  motion_control::frame_tracking::FrameTracker* tracker = findFrameTracker();
  if (tracker == nullptr || !tracker->isTracking()) return result;
  motion_control::PathOffsetTracker* pathOffset = findPathOffset();
  const bool offsetActive = pathOffset != nullptr && pathOffset->isEnabled();
  runtime::IRuntimeEnvironment& e = env();
  motion_control::ITrajectoryOffsetterControl* offsetter = e.getTrajectoryOffsetterControl();

  e.setTrackedFrameName(tracker->getFrameName());
  try {
    frameStateProvider_.reset();
    frameStateProvider_.emplace(tracker->getStateProvider());
    const math::Transform3d tcp = trackingTcp();
    const kinematics::Links links = trackingLinks();
    dev::IRobotDevice* device = e.getRobotDevice();
    // The device's target joints serve as the reference posture: they seed the inverse kinematics
    // and are the point at which the path offset's velocity is turned into joint speeds.
    const math::Q q = device != nullptr ? device->getTargetJointPositions(0) : setpoint_.positions;
    if (tracker->isFollowing()) {
      if (!offsetActive) {
        std::int32_t status = 0;
        // The computed setpoint does not contain the tracker's displacement, so the true start is
        // solved from the tracked tool pose. A solve that does not converge refuses the move
        // instead of planning from a wrong place.
        const math::Q solved = kinematics::inverseKinematics(tracker->getTrackedToolPose(), q, tcp, links, status,
                                                             true, nullptr, nullptr, kIkTolerance, kIkTolerance,
                                                             kIkIterations);
        if (status != kinematics::IK_SUCCESS) throw rex::invKinConvergenceException(name);
        result.positions = solved;
      } else {
        // The runtime's tracking motion with the path offset on top has
        // already been commanded: the move starts where that motion is now.
        result.positions =
            device != nullptr ? world_model::frameTrackingSetpoint(e, 0.0).positions : setpoint_.positions;
      }
    }
    if (offsetActive && offsetter != nullptr) {
      offsetter->setJointSpeedOffset(kinematics::inverseVelocity(q, pathOffset->getOffsetVelocity(), tcp, links));
    }
    const FrameState state = trackedFrameState();
    // From here the speeds include the frame's motion, so the plan starts from the arm's total
    // joint speed: 0.1 of its own plus 0.3 of following gives 0.4. The writers subtract the
    // following part again when they hand the frame back.
    result.speeds += motion_control::frame_tracking::frameFollowingJointSpeed(tcp, links, result.positions,
                                                                              result.positions, state);
  } catch (...) {
    // The move did not take the tracking over: nothing stays posted.
    releasePostedFrame();
    // An empty provider also tells handBackTrackingAfterFailure() that this move carries no frame,
    // so it does nothing after this path.
    frameStateProvider_.reset();
    throw;
  }
  // The runtime's own tracking ends; this move carries the frame now.
  if (offsetActive && offsetter != nullptr) offsetter->selectProvider(motion_control::PATH_OFFSET_INDEX);
  if (tracker->isTracking()) tracker->reset();
  // The thread's tracking value is 0 while the move carries the frame.
  if (runtime::Thread* thread = e.getCurrentThread()) {
    // A value still saved from an earlier takeover is written back before the new one is read.
    // With a thread value of 2, a second takeover would otherwise save the 0 set by the first, and
    // the 2 would be lost.
    restoreThreadTrackingValue();
    savedThreadTrackingValue_ = thread->getTrackingValue();
    thread->setTrackingValue(0);
    trackingValueThread_ = thread;
  }
  return result;
}

// Restarts the tracker from the given frame state, sets its joint speed offset, and only then
// clears the posted frame. The returned setpoint holds the move's own share of the motion;
// setpoint_ itself is not changed here.
runtime::Setpoint builtin_with_frame_tracking<move>::computeTrackedSetpoint(const FrameState& frameState,
                                                                           const runtime::Setpoint& previous,
                                                                           double dt, bool axisGroup) {
  runtime::Setpoint result = setpoint_;
  if (!frameTracked()) return result;
  runtime::IRuntimeEnvironment& e = env();
  const double k = worldModelTimeStep();
  runtime::Thread* thread = e.getCurrentThread();
  const double t = thread != nullptr ? thread->getRemainingTime() : 0.0;
  // Held by value, because releasePostedFrame() empties the name in the environment further down.
  const std::string frameName = e.getTrackedFrameName();
  motion_control::frame_tracking::FrameTracker* tracker = findFrameTracker();
  const math::Transform3d tcp = trackingTcp();
  const kinematics::Links links = trackingLinks();

  if (tracker != nullptr) {
    tracker->restartTrackingFrom(frameName, frameState.pose, t,
                                 frameStateProvider_.has_value() ? &*frameStateProvider_ : nullptr);
  }
  const math::Vector6d f =
      motion_control::frame_tracking::frameFollowingJointSpeed(tcp, links, setpoint_.positions, setpoint_.positions,
                                                               frameState);
  motion_control::ITrajectoryOffsetterControl* offsetter = e.getTrajectoryOffsetterControl();
  if (offsetter != nullptr && tracker != nullptr) {
    // The tracker's offset speed from here on: the frame's speed at the
    // tool (at the cycle's scale, with the path offset on top) in joints at
    // the device's target.
    dev::IRobotDevice* device = e.getRobotDevice();
    const math::Q qJ = device != nullptr ? device->getTargetJointPositions(0) : setpoint_.positions;
    FrameState scaled = frameState;
    // Only this copy is scaled: at a scale of 0.5, a frame speed of 0.2 counts as 0.1 for the
    // offset. The state that f was computed from keeps its full twist, matching the motion-time
    // speeds of the setpoint.
    scaled.twist *= currentTimeScale();
    math::Vector6d frameSpeed = motion_control::frame_tracking::frameVelocityAtPose(
        kinematics::forwardKinematics(setpoint_.positions, tcp, links), scaled);
    const motion_control::PathOffsetTracker* pathOffset = findPathOffset();
    if (pathOffset != nullptr && pathOffset->isEnabled()) frameSpeed = pathOffset->applyToSpeed(frameSpeed);
    offsetter->setJointSpeedOffset(kinematics::inverseVelocity(qJ, frameSpeed, tcp, links));
    offsetter->selectProvider(motion_control::FRAME_TRACKER_INDEX);
  }
  // From here frameTracked() is false, so a later writer in the same cycle does not subtract the
  // frame's speed a second time. A storeFrameSpeeds() call after this point stores zeros.
  releasePostedFrame();

  // An axis group counts its speeds per world-model step, the others per second. The current and
  // previous following speeds must use the same unit, or the acceleration below would mix them.
  const math::Vector6d following = axisGroup ? f * k : f;
  const math::Vector6d previousFollowing = axisGroup ? previousFrameSpeedScaled_ : previousFrameSpeed_;
  result.speeds = setpoint_.speeds - following;
  // A vanishing step leaves the accelerations as they were rather than
  // dividing by (almost) zero.
  if (dt > kSmallestDifferencingStep) {
    // The previous setpoint is expected with the frame's motion still in its speeds, so its own
    // following speed is removed before differencing. For example, (0.5 - 0.2) - (0.46 - 0.2) =
    // 0.04, and over 0.002 s that gives 20.
    result.accelerations = (result.speeds - (previous.speeds - previousFollowing)) / dt;
  }
  return result;
}

void builtin_with_frame_tracking<move>::writeTrackedSetpoint(const FrameState& frameState,
                                                             const runtime::Setpoint& previous, double dt,
                                                             const runtime::TargetMotionSegment& motionInfo) {
  // After this, setpoint_ holds the speeds without the frame's share, so the next cycle must not
  // use it as a previous setpoint that still contains them.
  setpoint_ = computeTrackedSetpoint(frameState, previous, dt, false);
  target().update(setpoint_, motionInfo);
}

void builtin_with_frame_tracking<move>::writeCurrentSetpoint(std::int32_t motionId,
                                                             const runtime::TargetMotionSegment& motionInfo) {
  // The work is done on a copy, so an exception from the frame state or the kinematics leaves
  // setpoint_ as it was.
  runtime::Setpoint r = setpoint_;
  if (frameTracked()) {
    runtime::IRuntimeEnvironment& e = env();
    const FrameState state = trackedFrameState();
    // Only the speeds are corrected; the accelerations go out as the move left them, since there
    // is no previous setpoint to difference against.
    r.speeds -= frameFollowingSpeed(setpoint_.positions, state);
    runtime::Thread* thread = e.getCurrentThread();
    const double t = thread != nullptr ? thread->getRemainingTime() : 0.0;
    const std::string frameName = e.getTrackedFrameName();
    motion_control::frame_tracking::FrameTracker* tracker = findFrameTracker();
    if (tracker != nullptr) {
      tracker->restartTrackingAt(frameName, t);
      if (motion_control::ITrajectoryOffsetterControl* offsetter = e.getTrajectoryOffsetterControl()) {
        offsetter->selectProvider(motion_control::FRAME_TRACKER_INDEX);
      }
    }
    releasePostedFrame();
  }
  setpoint_ = r;
  setpoint_.targetCode = motionId;
  setpoint_.originDetail = {};
  setpoint_.modified = true;
  target().update(setpoint_, motionInfo);
}

// Meant for use while a start's own exception is being handled, so errors are logged and swallowed
// here: one that escaped a noexcept function would terminate the program.
void builtin_with_frame_tracking<move>::handBackTrackingAfterFailure() noexcept {
  try {
    // A posted name alone does not prove ownership, as another move may have posted it. The
    // provider in this object shows that this move took the frame over.
    if (!frameTracked() || !frameStateProvider_.has_value()) return;
    runtime::IRuntimeEnvironment& e = env();
    // The name is copied before the release below clears it; restartTrackingAt() needs it
    // afterwards.
    const std::string frameName = e.getTrackedFrameName();
    releasePostedFrame();
    frameStateProvider_.reset();
    motion_control::frame_tracking::FrameTracker* tracker = findFrameTracker();
    // If the start failed before the tracker was reset, it is still tracking and is left alone;
    // restarting it would discard its present state.
    if (tracker != nullptr && !tracker->isTracking()) {
      runtime::Thread* thread = e.getCurrentThread();
      tracker->restartTrackingAt(frameName, thread != nullptr ? thread->getRemainingTime() : 0.0);
    }
  } catch (const std::exception& ex) {
    utility::log(utility::LOG_ERROR, "%s: frame tracking could not be handed back: %s", name.c_str(), ex.what());
  } catch (...) {
    utility::log(utility::LOG_ERROR, "%s: frame tracking could not be handed back", name.c_str());
  }
}

// The posted name and the thread's tracking value belong together and are undone together. The
// second step also runs without an environment, because the thread pointer is kept in this object.
void builtin_with_frame_tracking<move>::releasePostedFrame() {
  if (environment() != nullptr) environment()->setTrackedFrameName(std::string());
  restoreThreadTrackingValue();
}

// The null pointer marks that nothing is saved, so repeated calls do not overwrite a value the
// script has set since. The saved thread must still exist when this runs.
void builtin_with_frame_tracking<move>::restoreThreadTrackingValue() {
  if (trackingValueThread_ == nullptr) return;
  trackingValueThread_->setTrackingValue(savedThreadTrackingValue_);
  trackingValueThread_ = nullptr;
}

}  // namespace builtin
