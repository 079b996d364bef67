#include "vkcontrol/builtin/FrameTrackingBuiltins.h"

#include <typeinfo>

#include "driverH5/dev/DeviceConstants.h"
#include "driverH5/dev/IRobotDevice.h"
#include "exceptions/ScriptExceptions.h"
#include "vkcontrol/actin/wrapper/IActinState.h"
#include "vkcontrol/actin/wrapper/IAxisGroup.h"
#include "vkcontrol/actin/wrapper/IWorldModelFrames.h"
#include "vkcontrol/motion_control/FrameTracker.h"
#include "vkcontrol/motion_control/ITrajectoryOffsetterControl.h"
#include "vkcontrol/motion_control/OffsetProvider.h"
#include "vkcontrol/motion_control/force_control/OffsetHandler.h"
#include "vkcontrol/runtime/IComputedTarget.h"
#include "vkcontrol/runtime/vm/RuntimeEnvironment.h"
#include "vkcontrol/runtime/vm/Thread.h"
#include "vkcontrol/runtime/vm/ValueStack.h"

namespace builtin::world_model {

namespace rex = runtime_exception;
using motion_control::frame_tracking::FrameTracker;

namespace {

dev::IRobotDevice& deviceOf(runtime::IRuntimeEnvironment* env, const std::string& function) {
  dev::IRobotDevice* device = env == nullptr ? nullptr : env->getRobotDevice();
  if (device == nullptr) throw rex::unknownRuntimeErrorException(function + ": no active robot device");
  return *device;
}

// Provider 3 as the frame tracker; std::bad_cast when it is none.
FrameTracker& trackerOf(motion_control::ITrajectoryOffsetterControl* control, const std::string& function) {
  if (control == nullptr) throw rex::unknownRuntimeErrorException(function + ": no trajectory offsetter");
  motion_control::IOffsetProvider* provider = control->getProvider(motion_control::FRAME_TRACKER_INDEX);
  if (provider == nullptr) throw std::bad_cast();
  return dynamic_cast<FrameTracker&>(*provider);
}

}  // namespace

runtime::Setpoint extrapolatedTargetSetpoint(runtime::IRuntimeEnvironment& env, double dt) {
  dev::IRobotDevice& device = deviceOf(&env, "extrapolatedTargetSetpoint");
  const math::Vector6d speeds = device.getTargetJointSpeeds(0);
  runtime::Setpoint setpoint;
  setpoint.positions = device.getTargetJointPositions(0) + math::Q(speeds * (dev::getControlPeriod() - dt));
  setpoint.speeds = speeds;
  setpoint.accelerations = device.getTargetJointAccelerations(0);
  setpoint.targetCode = -1;
  setpoint.originDetail = {0, 78, 0};
  setpoint.modified = true;
  return setpoint;
}

void stopFrameTracking(runtime::IRuntimeEnvironment& env) {
  motion_control::ITrajectoryOffsetterControl* control = env.getOffsetterControl();
  if (control == nullptr) return;
  motion_control::IOffsetProvider* pathOffset = control->getProvider(motion_control::PATH_OFFSET_INDEX);
  motion_control::IOffsetProvider* tracker = control->getProvider(motion_control::FRAME_TRACKER_INDEX);
  const bool trackerEnabled = tracker != nullptr && tracker->isEnabled();
  if (pathOffset != nullptr && pathOffset->isEnabled()) {
    control->selectProvider(motion_control::PATH_OFFSET_INDEX);
    if (trackerEnabled) tracker->reset();
    return;
  }
  if (trackerEnabled) {
    tracker->reset();
    if (motion_control::OffsetHandler* handler = env.getOffsetHandler()) handler->onControlModeChanged();
  }
}

frame_tracking_enable::frame_tracking_enable(motion_control::ITrajectoryOffsetterControl* offsetterControl)
    : offsetterControl_(offsetterControl) {
  name = builtinName(ID);
  requiredArgumentCount = 1;
  optionalArgumentCount = 0;
}

void frame_tracking_enable::popArguments(runtime::ValueStack& stack) { name_ = stack.popString(); }

void frame_tracking_enable::init(bool& finished) {
  runtime::IRuntimeEnvironment* env = environment();
  if (env == nullptr) throw rex::unknownRuntimeErrorException(name + ": no runtime environment");
  if (env->isLockAxesEngaged()) throw rex::trajectoryInstructionInFreedriveModeException();
  // The offsetter given at construction; the environment's when none was.
  motion_control::ITrajectoryOffsetterControl* control =
      offsetterControl_ != nullptr ? offsetterControl_ : env->getOffsetterControl();
  FrameTracker& tracker = trackerOf(control, name);
  if (tracker.isEnabled()) {
    // Tracking this name already: nothing changes, and the base step
    // completes the call.
    if (tracker.getFrameName() == name_) return;
    throw rex::frameTrackingAlreadyEnabledException();
  }
  dev::IRobotDevice& device = deviceOf(env, name);
  if (device.getActinState().isBelowFlange(name_)) throw rex::frameOrWaypointDependentOnRobotException(name_);
  finished = true;
  if (env->hasTrackedFrameName()) {
    if (env->getTrackedFrameName() == name_) return;
    throw rex::frameTrackingAlreadyEnabledException();
  }
  const actin::interfaces::IAxisGroup& axes = device.getAxisGroups();
  if (name_ != "world" && !device.getWorldModelFrames().isFrame(name_) && !axes.isAxisGroup(name_) &&
      !axes.isAxis(name_)) {
    throw rex::worldModelObjectDoesNotExistException("frame/axis_group/axis", name_);
  }
  runtime::Thread* thread = env->getCurrentThread();
  tracker.trackFrame(name_, thread == nullptr ? 0.0 : thread->getTimeValue());
  control->selectProvider(motion_control::FRAME_TRACKER_INDEX);
}

frame_tracking_disable::frame_tracking_disable() {
  name = builtinName(ID);
  requiredArgumentCount = 0;
  optionalArgumentCount = 0;
}

double frame_tracking_disable::step(double available, bool& finished) {
  runtime::IRuntimeEnvironment* env = environment();
  if (env == nullptr) throw rex::unknownRuntimeErrorException(name + ": no runtime environment");
  FrameTracker& tracker = trackerOf(env->getOffsetterControl(), name);
  if (tracker.isEnabled()) {
    if (tracker.hasAppliedOffset()) {
      runtime::IComputedTarget* target = computedTarget();
      if (target == nullptr) throw rex::unknownRuntimeErrorException(name + ": no computed target");
      target->update(extrapolatedTargetSetpoint(*env, available));
    }
    stopFrameTracking(*env);
  }
  finished = true;
  return 0.0;
}

}  // namespace builtin::world_model
