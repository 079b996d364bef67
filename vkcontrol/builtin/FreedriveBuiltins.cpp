#include "vkcontrol/builtin/FreedriveBuiltins.h"

#include <cmath>
#include <string>

#include "driverH5/safety/checks/FreedriveParameters.h"
#include "exceptions/ScriptExceptions.h"
#include "vkcontrol/motion_control/ITrajectoryOffsetterControl.h"
#include "vkcontrol/motion_control/force_control/ComplianceControllerForce.h"
#include "vkcontrol/runtime/IComputedTarget.h"
#include "vkcontrol/runtime/IControlMode.h"
#include "vkcontrol/runtime/vm/RuntimeEnvironment.h"
#include "vkcontrol/runtime/vm/ValueStack.h"
#include "vkcontrol/runtime/vm/ValueTypes.h"

namespace builtin {

namespace rex = runtime_exception;

namespace {

// The freedrive moves' motion descriptor: version 1, id 27, type 0.
constexpr MotionDescriptor kFreedriveDescriptor{1, 27, 0};

motion_control::LockAxesParameters& lockAxesOf(runtime::IRuntimeEnvironment& e, const std::string& function) {
  motion_control::LockAxesParameters* lock = e.getLockAxesParameters();
  if (lock == nullptr) throw rex::unknownRuntimeErrorException(function + " called without lock-axes parameters");
  return *lock;
}

}  // namespace

// ---- freedrive_mode --------------------------------------------------------------

freedrive_mode::freedrive_mode(const configuration::IJointConf* jointConf, const configuration::IToolConf* toolConf)
    : move(kFreedriveDescriptor, jointConf, toolConf) {
  name = builtinName(ID);
  requiredArgumentCount = 0;
  optionalArgumentCount = 2;
  argumentNames = {"freeAxes", "feature"};
}

void freedrive_mode::pushDefaultArguments(runtime::ValueStack& heap) {
  heap.pushNumberList(math::Vector6d(1.0, 1.0, 1.0, 1.0, 1.0, 1.0));
  heap.pushString("base");
}

void freedrive_mode::popArguments(runtime::ValueStack& stack) {
  // The feature first (it is on top), then the selection vector. Nothing
  // reaches the running call: the values go to the staged arguments.
  FreedriveArguments s;
  if (stack.empty()) throw rex::invalidArgumentValueException(name, "pose", "Neither a pose or \"tool\" or \"base\"");
  const std::uint32_t type = stack.typeFromTop(0);
  if (type == runtime::RUNTIME_VARIABLE_TYPE_POSE) {
    s.featurePose = stack.popPose();
    s.featureKind = 0;
  } else if (runtime::isStringType(type)) {
    const std::string feature = stack.popString();
    if (feature == "base") {
      s.featurePose = math::Vector6d();
    } else if (feature == "tool") {
      s.featureKind = 1;
    } else {
      // The script's text is only a value of the message.
      throw rex::invalidArgumentValueException(name, "pose", feature);
    }
  } else {
    throw rex::invalidArgumentValueException(name, "pose", "Neither a pose or \"tool\" or \"base\"");
  }
  const math::Vector6d selection = stack.popList6();
  bool all = true;
  for (unsigned i = 0; i < 6; ++i) {
    // A NaN is neither 0 nor 1.
    if (!(selection[i] == 0.0 || selection[i] == 1.0)) {
      throw rex::invalidArgumentValueException(name, "selection vector", "Only 1 or 0 allowed");
    }
    s.freeAxes[i] = selection[i] != 0.0;
    all = all && s.freeAxes[i];
  }
  s.allAxesFree = all;
  staged_ = s;
}

void freedrive_mode::popDefaults() {
  runtime::ValueStack defaults("freedrive defaults", nullptr, 0x1000, false);
  freedrive_mode::pushDefaultArguments(defaults);
  freedrive_mode::popArguments(defaults);
}

void freedrive_mode::init(bool& finished) {
  env().lockRobot();
  finished = false;
  args_ = staged_;
}

double freedrive_mode::step(double available, bool& finished) {
  runtime::IRuntimeEnvironment& e = env();
  const motion_control::ITrajectoryOffsetterStatus* offsetter = e.getTrajectoryOffsetterStatus();
  if (offsetter != nullptr && offsetter->isOffsetting()) throw rex::trajectoryInstructionInFreedriveModeException();
  const runtime::Setpoint& sp = target().getSetpoint();
  for (double v : sp.speeds) {
    if (std::fabs(v) > kFreedriveStandstillSpeed) return available;
  }
  motion_control::LockAxesParameters& lock = lockAxesOf(e, name);
  lock.setFreedriveRequested(true);
  e.setSkipIncorrectPayloadCheck(skipsIncorrectPayloadCheck());
  if (args_.allAxesFree) {
    lock.stageFreedrive(false, args_.freeAxes, args_.featureKind, args_.featurePose);
    e.setControlMode(runtime::control_mode::FREEDRIVE);
  } else {
    e.setControlMode(2);
    lock.stageFreedrive(true, args_.freeAxes, args_.featureKind, args_.featurePose);
  }
  lock.applyStaged();
  args_ = FreedriveArguments();
  finished = true;
  return available;
}

// ---- teach_mode and freedrive_mode_no_incorrect_payload_check ---------------------

teach_mode::teach_mode(const configuration::IJointConf* jointConf, const configuration::IToolConf* toolConf)
    : freedrive_mode(jointConf, toolConf) {
  name = builtinName(ID);
  optionalArgumentCount = 0;
  argumentNames.clear();
}

void teach_mode::popArguments(runtime::ValueStack&) { popDefaults(); }

freedrive_mode_no_incorrect_payload_check::freedrive_mode_no_incorrect_payload_check(
    const configuration::IJointConf* jointConf, const configuration::IToolConf* toolConf)
    : freedrive_mode(jointConf, toolConf) {
  name = builtinName(ID);
  optionalArgumentCount = 0;
  argumentNames.clear();
}

void freedrive_mode_no_incorrect_payload_check::popArguments(runtime::ValueStack&) { popDefaults(); }

// ---- end_freedrive_mode and end_teach_mode -------------------------------------------

end_freedrive_mode::end_freedrive_mode() : end_freedrive_mode(ID) {}

end_freedrive_mode::end_freedrive_mode(std::int32_t id) {
  name = builtinName(id);
  requiredArgumentCount = 0;
  optionalArgumentCount = 1;
  argumentNames = {"a"};
}

void end_freedrive_mode::pushDefaultArguments(runtime::ValueStack& heap) { heap.pushFloat(5.0); }

void end_freedrive_mode::init(bool& finished) {
  runtime::IRuntimeEnvironment& e = env();
  runtime::Thread* holder = e.getRobotLockHolder();
  if (running_ && holder != nullptr && holder != e.getCurrentThread()) throw rex::lockRobotException();
  started_ = false;
  running_ = false;
  finished = false;
}

double end_freedrive_mode::step(double available, bool& finished) {
  if (!started_) {
    runtime::IRuntimeEnvironment& e = env();
    motion_control::LockAxesParameters& lock = lockAxesOf(e, name);
    if (lock.isFreedriveRequested()) {
      // Freedrive moved the arm by hand: the commanded setpoint becomes the
      // measured state, and the lock taken by the freedrive call is freed.
      target().setSetpointFromActual(0);
      e.unlockRobot(runtime::continue_motion::END_MOTION);
      lock.setFreedriveRequested(false);
    }
    e.setControlMode(runtime::control_mode::POSITION);
    torque_limited_stopj::init(finished);
    setTorqueFactorLimit(kTorqueFactorLimit);
    started_ = true;
    running_ = true;
  }
  // The whole period, not scaled by the safety scale.
  const double used = torque_limited_stopj::advance(available, finished);
  if (finished) running_ = false;
  return used;
}

// ---- get_freedrive_status -------------------------------------------------------------

get_freedrive_status::get_freedrive_status() {
  name = builtinName(ID);
  requiredArgumentCount = 0;
  optionalArgumentCount = 0;
}

std::int32_t get_freedrive_status::forceControllerStatus() {
  runtime::IRuntimeEnvironment* e = environment();
  motion_control::ComplianceControllerForce* controller = e == nullptr ? nullptr : e->getForceController();
  return controller == nullptr ? 0 : controller->getFreedriveStatus();
}

void get_freedrive_status::init(bool& finished) {
  runtime::IRuntimeEnvironment* e = environment();
  status_ = e != nullptr && e->isLockAxesActive() ? forceControllerStatus() : 0;
  finished = true;
}

void get_freedrive_status::pushResult(runtime::ValueStack& stack) { stack.pushInt(status_); }

}  // namespace builtin
