/*
 * Runs motion builtins against a private simulated device and runtime environment. A caller first
 * places a setpoint, then starts a move and steps or advances it until finished, reading the
 * outcome from target(). Placing and stepping both open a fresh cycle through beginCycle, and a
 * second move started afterwards continues from the target the first one left.
 */
#include "vkcontrol/guicomm/hmc/SimulationSandbox.h"

#include <exception>

#include "driverH5/dev/factory/RobotDeviceFactory.h"
#include "driverH5/dev/simulated/SimulationDevice.h"
#include "utility/Log.h"
#include "vkcontrol/builtin/MoveBuiltin.h"
#include "vkcontrol/actin/wrapper/IActinSetup.h"
#include "vkcontrol/configuration/RobotKinematicModel.h"

namespace hmc {

// Default for machines that need no thread change: it copies directly on the calling thread. An
// exception from the copy passes to the caller, and the sandbox constructor catches it.
bool IHmcMachine::copyWorldModelTo(dev::AbstractRobotDevice& target) {
  if (!getRobotDevice().getActinSetup().isSetUp()) return false;
  getRobotDevice().copyWorldModelTo(target);
  return true;
}

// The environment receives raw pointers to the device, the error handler and the message adapter,
// so it is built last and released first.
SimulationSandbox::SimulationSandbox(IHmcMachine& machine, const configuration::IJointConf* jointConf,
                                     configuration::ILinkConf* linkConf, const configuration::IToolConf* toolConf,
                                     const configuration::ParametersConfig& parameters, safety::ISafetyCRC* setup)
    : device_(std::make_unique<dev::SimulationDevice>(&machine.getKinematicModel(), jointConf, toolConf,
                                                      dev::kImpactDetectionParameters, setup, kCycleTime)),
      errorCodes_(machine.getPauseCallback()),
      listener_(errorCodes_),
      messages_(&listener_, device_.get(), nullptr),
      messageAdapter_(messages_),
      moveCompliance_(compliance_),
      thread_(nullptr, nullptr, 1, 0x1000, false) {
  // The world model of the live arm; without one the sandbox runs on and
  // world-model operations report that the model is not set up.
  try {
    (void)machine.copyWorldModelTo(*device_);
  } catch (const std::exception& e) {
    utility::log(utility::LOG_WARNING, "hmc simulation: world model not copied: %s", e.what());
  }
  runtime::RuntimeEnvironmentParts parts;
  parts.realDevice = device_.get();
  parts.jointConf = jointConf;
  parts.linkConf = linkConf;
  parts.toolConf = toolConf;
  parts.kinematicModel = &machine.getKinematicModel();
  parts.wristInertiaFloor = parameters.wristInertiaFloor;
  parts.errorCodeMessageHandler = &errorCodes_;
  parts.messageQueue = &messageAdapter_;
  environment_ = std::make_unique<runtime::RuntimeEnvironment>(parts);
  // The TCP is taken once; a later change in the live environment does not reach this sandbox.
  device_->setTcp(machine.getEnvironmentTcp());
}

SimulationSandbox::~SimulationSandbox() {
  // The environment goes before the device and the rings it refers to.
  environment_.reset();
}

void SimulationSandbox::placeAt(const math::Q& q, bool keepSpeeds, int32_t targetCode,
                                const std::array<int32_t, 3>& detail) {
  // Device and setpoint must both get q, or the move would start from a target that differs from
  // the simulated arm.
  device_->setActualJointPositions(q);
  // Starts from the current setpoint, so fields not set below keep their values, including the
  // speeds when keepSpeeds is true.
  runtime::Setpoint sp = target().getSetpoint();
  sp.positions = q;
  if (!keepSpeeds) sp.speeds = math::Vector6d();
  sp.index = -1;
  sp.targetCode = targetCode;
  sp.originDetail = detail;
  sp.modified = true;
  beginCycle();
  target().setSetpoint(sp);
}

void SimulationSandbox::placeSetpoint(const runtime::Setpoint& record) {
  beginCycle();
  target().setSetpoint(record);
}

// Opens the target's cycle, gives the thread a new time budget of 0.008 s and makes it current.
void SimulationSandbox::beginCycle() {
  environment_->computedTarget().startCycle();
  thread_.beginCycle(kCycleTime);
  environment_->setCurrentThread(&thread_);
}

// Compliance and environment must be set before init, which already runs the builtin's code. No
// new cycle is opened here, so init works in the one left by the last placement or step. finished
// is cleared first, and init may set it at once.
void SimulationSandbox::start(builtin::move& move, bool& finished) {
  move.setMoveCompliance(&moveCompliance_);
  move.setEnvironment(environment_.get());
  environment_->setCurrentThread(&thread_);
  finished = false;
  move.init(finished);
}

double SimulationSandbox::advance(builtin::move& move, double dt, bool& finished) {
  beginCycle();
  return move.advance(dt, finished);
}

double SimulationSandbox::step(builtin::move& move, double available, bool& finished) {
  beginCycle();
  return move.step(available, finished);
}

}  // namespace hmc
