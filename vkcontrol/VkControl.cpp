#include "vkcontrol/VkControl.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cinttypes>
#include <cstdio>
#include <exception>
#include <iostream>
#include <stdexcept>

#include "utility/Log.h"
#include "utility/PThread.h"
#include "utility/StopState.h"
#include "vkcontrol/ClientInterfaceMachine.h"
#include "vkcontrol/ServerInfo.h"
#include "driverH5/dev/DeviceConstants.h"
#include "driverH5/dev/RealRobotDevice.h"
#include "driverH5/dev/RealRobotDeviceH5.h"
#include "driverH5/dev/RobotKinematicCalibrationFileHandlerV0.h"
#include "driverH5/dev/factory/ComplianceAdapter.h"
#include "driverH5/dev/factory/RobotDeviceFactory.h"
#include "driverH5/dev/simulated/SimulationDevice.h"
#include "driverH5/safety/Setup.h"
#include "driverH5/safety/checks/ComplianceH5.h"
#include "driverH5/safety/checks/ComplianceParametersForRobotType.h"
#include "driverH5/lowlevelinterface/DataDataProvider.h"
#include "vkcontrol/configuration/CalibrationDataWriter.h"
#include "vkcontrol/configuration/Configuration.h"
#include "vkcontrol/configuration/IArmCalibrationFileHandler.h"
#include "vkcontrol/configuration/JointModel.h"
#include "vkcontrol/configuration/ReadWriteCalibrationConfH5.h"
#include "vkcontrol/configuration/RobotKinematicModel.h"
#include "vkcontrol/kinematics/Dynamics.h"
#include "vkcontrol/motion_control/MotionFilterBlock.h"
#include "vkcontrol/builtin/BuiltinFactory.h"
#include "vkcontrol/builtin/StopSetpoints.h"
#include "vkcontrol/builtin/Movej.h"
#include "vkcontrol/compiler/CompilerBackend.h"
#include "vkcontrol/compiler/SyntaxTreeBackend.h"
#include "vkcontrol/guicomm/RuntimeMessageQueueAdapter.h"
#include "vkcontrol/guicomm/SafetyPackages.h"
#include "vkcontrol/guicomm/TCPRTSender.h"
#include "vkcontrol/guicomm/TCPInterpreterReceiver.h"
#include "vkcontrol/guicomm/TCPServer.h"
#include "vkcontrol/modbuscomm/ModbusServer.h"
#include "driverH5/dev/IRobotMode.h"
#include "vkcontrol/runtime/ControlCommand.h"
#include "vkcontrol/runtime/ControlCommandExecution.h"
#include "vkcontrol/runtime/DHParameterHandler.h"
#include "vkcontrol/runtime/ForceControlComponents.h"
#include "vkcontrol/runtime/Freedrive.h"
#include "vkcontrol/motion_control/force_control/JointPositionDeviationHandler.h"
#include "vkcontrol/runtime/InterpreterReceiver.h"
#include "vkcontrol/runtime/RuntimeMachine.h"
#include "vkcontrol/runtime/ScriptFileLoader.h"
#include "vkcontrol/actin/external_axes/ExternalAxesBus.h"
#include "vkcontrol/actin/wrapper/ActinWrapper.h"
#include "vkcontrol/guicomm/hmc/HmcFrontEnd.h"
#include "vkcontrol/guicomm/hmc/RuntimeMachineHmcAccess.h"
#include "vkcontrol/startup/CommandLineOptions.h"
#include "vkcontrol/startup/StartupConstants.h"
#include "vkcontrol/startup/Version.h"
#include "vkcontrol/vada/RTDataExchange.h"
#include "vkcontrol/vada/VADATCPConnection.h"

namespace {

// Sleeps about `seconds`, ending early when a stop is requested.
void sleepUnlessStopped(double seconds) {
  for (int i = 0; i < static_cast<int>(seconds * 100.0) && !isShutdownRequested(); ++i) ::usleep(10000);
}

constexpr std::int32_t ROBOT_MODE_RUNNING = 7;

// Waits up to about `seconds` for the active arm to report robot mode
// running; ends early on a stop request. A timeout is logged.
void waitForRunningArm(runtime::RuntimeMachine& machine, double seconds) {
  for (int i = 0; i < static_cast<int>(seconds * 100.0) && !isShutdownRequested(); ++i) {
    if (machine.getActiveDevice().getRobotMode().getReportedMode() == ROBOT_MODE_RUNNING) return;
    ::usleep(10000);
  }
  if (!isShutdownRequested()) {
    utility::log(utility::LOG_WARNING, "VkControl: the arm is not running after %.0f s; the script starts anyway",
                 seconds);
  }
}

}  // namespace

// Components owned for the whole run. Members are destroyed in reverse
// declaration order, so dependents are declared after what they use.
struct VkControl::Components {
  explicit Components(Configuration& configuration) : jointModel(&configuration) {}

  configuration::JointModel jointModel;
  configuration::ParametersConfig parameters;
  std::unique_ptr<configuration::RobotKinematicModel> kinematicModel;
  // Uses the kinematic model: declared after it, destroyed before it.
  std::unique_ptr<safety::Setup> safetySetup;
  // The compliance checker on the set-up: declared after it, reset before it.
  std::unique_ptr<safety::ComplianceH5> compliance;
  // The checker as the devices call it: declared after it, reset before it.
  std::unique_ptr<dev::ComplianceAdapter> complianceAdapter;
  // The simulated arm keeps no calibration copy on its joints.
  configuration::AbsentArmCalibrationCopy armCalibrationCopy;
  std::unique_ptr<configuration::ReadWriteCalibrationConfH5> calibrationReadWriter;
  // The arm's dynamics and the motion filter block built on it; both use the
  // kinematic model.
  std::unique_ptr<kinematics::Dynamics> dynamics;
  std::unique_ptr<motion_control::avd::MotionFilterBlock> motionFilter;
  // The devices use the configuration, the models and the safety set-up:
  // declared after them, reset before them.
  std::unique_ptr<dev::AbstractRobotDevice> robotDevice;
  std::unique_ptr<dev::SimulationDevice> simulationDevice;
  // The runtime's robot-message rings on both devices, their listener (the
  // runtime's pause-on-error-code handler, attached once the runtime machine
  // exists) and the rings as the runtime machine pushes into them. The
  // machine pushes into them: declared before it, destroyed after it.
  PauseOnErrorCodeListener messageListener;
  std::unique_ptr<message::RuntimeMessageQueue> messageQueue;
  std::unique_ptr<guicomm::RuntimeMessageQueueAdapter> messageQueueAdapter;
  // The builtins of the programs that clients send, and the compiler that
  // builds those programs (installed for the process while it lives).
  std::unique_ptr<builtin::BuiltinFactory> builtinFactory;
  compiler::SyntaxTreeBackend compilerBackend;
  // The run-time changes of the kinematic calibration, applied by the
  // control cycle, and what the control commands reach besides the machine:
  // both outlive it.
  std::unique_ptr<runtime::DHParameterHandler> dhHandler;
  runtime::ControlCommandServices commandServices;
  // The control cycle on both devices; it also serves the calibration data
  // writer's view of the runtime.
  std::unique_ptr<runtime::RuntimeMachine> runtimeMachine;
  // Freedrive: the control commands' settings, driven by the machine's
  // cycle, on the machine and its environment; destroyed before the machine.
  std::unique_ptr<runtime::Freedrive> freedrive;
  // The stop steps of the machine's braking, on its environment.
  std::unique_ptr<builtin::StopSteps> stopSteps;
  // The machine's move back to the pause point and its retraction.
  std::unique_ptr<builtin::JointMove> returnMove;
  std::unique_ptr<builtin::JointMove> retractionMove;
  std::unique_ptr<configuration::CalibrationDataWriter> calibrationWriter;
  // Runs the runtime machine's cycle.
  std::unique_ptr<utility::PThread> runtimeThread;
  // The runtime machine as the client interfaces see it, and the client TCP
  // server on it: destroyed before the machine and the rings.
  std::unique_ptr<ClientInterfaceMachine> clientMachine;
  // Interpreter mode: the receiver that compiles the interpreter port's
  // statements into the running program, and its thread. Its connections
  // (the client server's) go before it, and it goes before the machine.
  std::unique_ptr<runtime::MachineInterpreterHost> interpreterHost;
  std::unique_ptr<runtime::InterpreterReceiver> interpreterReceiver;
  std::unique_ptr<utility::PThread> interpreterThread;
  // The hmc front end on the runtime machine, used by the client server and
  // the script loader: declared before the server, destroyed after it.
  std::unique_ptr<hmc::RuntimeMachineHmcAccess> hmcAccess;
  std::unique_ptr<hmc::HmcExecutor> hmcExecutor;
  std::unique_ptr<guicomm::TCPServer> clientServer;
  // The Modbus TCP server on the runtime environment's register map, and
  // its thread; both go before the runtime machine.
  std::unique_ptr<modbuscomm::ModbusServer> modbusServer;
  std::unique_ptr<utility::PThread> modbusThread;
};

StartupGuard::~StartupGuard() {
  if (dismissed_) return;
  // An exit code that a component already stored stays.
  requestShutdown(getExitCode() != 0 ? getExitCode() : 1);
  for (auto it = started_.rbegin(); it != started_.rend(); ++it) {
    try {
      it->stopAndJoin();
    } catch (const std::exception& e) {
      utility::log(utility::LOG_ERROR, "VkControl: stopping %s after a failed start-up failed: %s", it->name.c_str(),
                   e.what());
    } catch (...) {
      utility::log(utility::LOG_ERROR, "VkControl: stopping %s after a failed start-up failed", it->name.c_str());
    }
  }
}

void StartupGuard::started(std::string name, std::function<void()> stopAndJoin) {
  started_.push_back(Started{std::move(name), std::move(stopAndJoin)});
}

VkControl::VkControl(const std::string& scriptFile, Configuration& configuration)
    : configuration_(configuration), components_(std::make_unique<Components>(configuration)) {
  std::printf("%s\n", getComponentVersionText().c_str());
  std::fflush(stdout);
  writeServerInfo(configuration_.getConfigurationFolder());
  // Throws when the configuration names no robot type.
  components_->parameters = configuration_.getParametersConfig();
  components_->kinematicModel =
      std::make_unique<configuration::RobotKinematicModel>(&configuration_, &configuration_, &configuration_);
  // "safety.conf" is first read when the control cycle starts.
  safety::Setup::setConfigurationFolderOption(getCommandLineOptions().confFolder);
  components_->safetySetup = std::make_unique<safety::Setup>(components_->kinematicModel.get());
  // The checker's six sub-records for the configured robot type: the
  // dynamics record of the parameter set and the checks' own records.
  components_->compliance = std::make_unique<safety::ComplianceH5>(
      configuration_, configuration_, configuration_, safety::complianceParametersFor(components_->parameters),
      *components_->kinematicModel, *components_->safetySetup);
  components_->complianceAdapter = std::make_unique<dev::ComplianceAdapter>(*components_->compliance);
  // The kinematic calibration: its reader/writer takes the joints' offset
  // reports and compares with the copy stored on the arm's joints (none on
  // the simulated arm); "calibration.conf" is loaded once and the calibrated
  // links follow it (a missing file is logged; the checks report it later).
  configuration::IArmCalibrationFileHandler& armCalibrationCopy =
      getCommandLineOptions().simulated
          ? static_cast<configuration::IArmCalibrationFileHandler&>(components_->armCalibrationCopy)
          : *dev::RobotKinematicCalibrationFileHandlerV0::getInstance();
  components_->calibrationReadWriter = std::make_unique<configuration::ReadWriteCalibrationConfH5>(armCalibrationCopy);
  dev::datadatareader::DataDataProvider::instance()->subscribe(
      &components_->calibrationReadWriter->getJointOffsetData());
  components_->calibrationReadWriter->loadCalibration(configuration_.getCalibrationFilePath(), configuration_);
  components_->kinematicModel->updateCalibratedLinks();
  if (!scriptFile.empty()) {
    scriptMode_ = true;
    scriptFile_ = scriptFile;
  }
}

safety::ComplianceH5& VkControl::getCompliance() { return *components_->compliance; }

VkControl::~VkControl() {
  // Dependents go before what they use: the calibration writer before the
  // reader/writer, the safety set-up before the kinematic model, the
  // kinematic model before the joint model.
  components_->modbusThread.reset();
  components_->modbusServer.reset();
  components_->clientServer.reset();
  components_->interpreterThread.reset();
  components_->interpreterReceiver.reset();
  components_->interpreterHost.reset();
  components_->clientMachine.reset();
  runtime::installControlCommandExecutors(nullptr);
  if (components_->runtimeMachine) {
    components_->runtimeMachine->setDhHandler(nullptr);
    components_->runtimeMachine->setFreedrive(nullptr);
    components_->runtimeMachine->setJointMoves(nullptr, nullptr);
  }
  components_->freedrive.reset();
  components_->runtimeThread.reset();
  components_->calibrationWriter.reset();
  components_->runtimeMachine.reset();
  // The programs compiled through the backend are gone with the machine.
  compiler::setCompilerBackend(nullptr);
  components_->builtinFactory.reset();
  components_->messageQueueAdapter.reset();
  components_->messageQueue.reset();
  components_->simulationDevice.reset();
  components_->robotDevice.reset();
  components_->motionFilter.reset();
  components_->dynamics.reset();
  components_->calibrationReadWriter.reset();
  components_->complianceAdapter.reset();
  components_->compliance.reset();
  components_->safetySetup.reset();
  components_->kinematicModel.reset();
}

void VkControl::init() {
  // The components created here (dynamics, filter block, devices, runtime
  // machine, builtin factory, interpreter receiver) join as they are built.
  //
  // The arm's dynamics, then the motion filter block on the control period.
  components_->dynamics = std::make_unique<kinematics::Dynamics>(
      configuration_, configuration_, *components_->kinematicModel, components_->parameters.wristInertiaFloor,
      configuration_.getJointAccelerationLimits());
  components_->motionFilter = std::make_unique<motion_control::avd::MotionFilterBlock>(
      dev::getControlPeriod(), *components_->dynamics, components_->parameters, *components_->kinematicModel);
  components_->motionFilter->reset(math::Q(), math::Transform3d());
  //
  // The main device: the simulated arm when the controller runs simulated
  // (the period option as given: 0 or less selects 2000 us), otherwise the
  // real arm on the bus folder (VKCONTROL_BUS_DIR, else "/dev/vkbus/").
  {
    dev::RobotDeviceInputs inputs;
    inputs.configuration = &configuration_;
    inputs.safetySetup = components_->safetySetup.get();
    inputs.compliance = components_->complianceAdapter.get();
    inputs.jointModel = &components_->jointModel;
    inputs.kinematicModel = components_->kinematicModel.get();
    inputs.parameters = &components_->parameters;
    inputs.motionFilter = components_->motionFilter.get();
    inputs.impactDetection = dev::kImpactDetectionParameters;
    // The runtime machine's thread opens the link and reads "safety.conf"
    // (its re-initialisation restarts the arm) before its first cycle.
    components_->robotDevice = dev::createRobotDevice(inputs, getCommandLineOptions().simulated,
                                                      getCommandLineOptions().simCyclePeriod);
  }
  // The simulation device beside the main device, on the control period.
  components_->simulationDevice = std::make_unique<dev::SimulationDevice>(
      components_->kinematicModel.get(), &configuration_, &configuration_, dev::kImpactDetectionParameters,
      components_->safetySetup.get(), dev::getControlPeriod());
  //
  // The world model, tolerant of failure: the arm in the kit from the
  // calibrated links and the joint limits, on the control period, copied
  // into the simulation device. Without it the controller runs on and every
  // world-model operation reports that the model is not set up.
  if (components_->robotDevice) {
    try {
      actin::interfaces::IActinSetup& setup = components_->robotDevice->getActinSetup();
      setup.setupSystem(configuration_, components_->kinematicModel->getCalibratedLinks(),
                        configuration_.getConfigurationFolder());
      setup.setSystemTime(dev::getControlPeriod());
      components_->robotDevice->copyWorldModelTo(*components_->simulationDevice);
    } catch (const std::exception& e) {
      utility::log(utility::LOG_ERROR, "Actin could NOT be properly initialized and Actin usage will be disabled:  %s",
                   e.what());
    }
    // The external-axes bus of the arm's device, and the simulated bus of the
    // simulation device, each on its own: the simulated bus does not depend
    // on the shared memory. Both stay disabled until a script defines an axis.
    // Configuring opens or creates the segment and the synchronisation object,
    // so it needs no external-axes process running and logs nothing when it
    // succeeds.
    try {
      actin::ExternalAxesBusConfig bus;
      bus.configFile = getCommandLineOptions().loadEabConfig;
      bus.segmentName = "";
      bus.syncChannelName = startup::kExternalAxesBusSyncName;
      bus.livenessThreshold = 0.5;
      bus.idleTolerance = getCommandLineOptions().eabIdleTolerance;
      components_->robotDevice->getExternalAxesBus().configure(bus);
    } catch (const std::exception& e) {
      utility::log(utility::LOG_ERROR, "The external axis bus could NOT be enabled: %s", e.what());
    }
    try {
      components_->simulationDevice->getExternalAxesBus().useSimulation();
    } catch (const std::exception& e) {
      utility::log(utility::LOG_ERROR, "The external axis bus could NOT be enabled: %s", e.what());
    }
    if (!getCommandLineOptions().saveEabConfig.empty() && components_->robotDevice->getExternalAxesBus().isConfigured()) {
      try {
        components_->robotDevice->getExternalAxesBus().save(getCommandLineOptions().saveEabConfig);
      } catch (const std::exception& e) {
        utility::log(utility::LOG_ERROR, "The external axis bus could NOT be saved: %s", e.what());
      }
    }
  }
  //
  // The runtime machine on the arm's device and the simulation device.
  auto* arm = dynamic_cast<dev::RealRobotDevice*>(components_->robotDevice.get());
  if (arm == nullptr) throw std::logic_error("VkControl::init: the robot device is not a whole arm");
  components_->messageQueue = std::make_unique<message::RuntimeMessageQueue>(
      &components_->messageListener, arm, components_->simulationDevice.get());
  components_->messageQueueAdapter =
      std::make_unique<guicomm::RuntimeMessageQueueAdapter>(*components_->messageQueue);
  components_->runtimeMachine = std::make_unique<runtime::RuntimeMachine>(
      *arm, *components_->simulationDevice, configuration_, *components_->compliance, *components_->kinematicModel,
      *components_->calibrationReadWriter, *components_->safetySetup, components_->motionFilter.get(), false,
      components_->messageQueueAdapter.get());
  components_->messageListener.attach(&components_->runtimeMachine->getErrorCodeHandler());
  components_->dhHandler = std::make_unique<runtime::DHParameterHandler>(
      configuration_, configuration_, *components_->kinematicModel, *components_->calibrationReadWriter);
  components_->runtimeMachine->setDhHandler(components_->dhHandler.get());
  // Freedrive, driven by the cycle with the machine's drift check, and the
  // stop steps of the machine's braking.
  components_->freedrive = std::make_unique<runtime::Freedrive>(
      *components_->runtimeMachine, components_->runtimeMachine->getEnvironment(),
      &components_->runtimeMachine->getFreedrivePayloadChecker());
  components_->runtimeMachine->setFreedrive(components_->freedrive.get());
  components_->stopSteps = std::make_unique<builtin::StopSteps>(components_->runtimeMachine->getEnvironment());
  components_->runtimeMachine->setStopSteps(*components_->stopSteps);
  // The joint moves of the return to the pause point and of the retraction,
  // and the safety packages the re-initialisation sends after the safety
  // version.
  components_->returnMove = std::make_unique<builtin::JointMove>(&configuration_, &configuration_);
  components_->retractionMove = std::make_unique<builtin::JointMove>(&configuration_, &configuration_);
  components_->runtimeMachine->setJointMoves(components_->returnMove.get(), components_->retractionMove.get());
  components_->runtimeMachine->setSafetyPackageWriters(&guicomm::writeSafetyTolerancesPackage,
                                                       &guicomm::writeSafetySetupPackage);
  // The control commands of clients and script files, on the machine.
  components_->commandServices.dhHandler = components_->dhHandler.get();
  components_->commandServices.freedrive = components_->freedrive.get();
  components_->commandServices.safetySetup = components_->safetySetup.get();
  components_->commandServices.jointConf = &configuration_;
  components_->commandServices.paths = runtime::CommandPathPolicy(
      runtime::defaultCommandPathRoots(configuration_.getConfigurationFolder()), configuration_.getConfigurationFolder());
  runtime::installControlCommandExecutors(&components_->commandServices);
  components_->runtimeMachine->prepareKinematics();
  components_->clientMachine = std::make_unique<ClientInterfaceMachine>(
      *components_->runtimeMachine, *components_->messageQueue, &configuration_);
  components_->interpreterHost = std::make_unique<runtime::MachineInterpreterHost>(*components_->runtimeMachine);
  components_->interpreterReceiver = std::make_unique<runtime::InterpreterReceiver>(*components_->interpreterHost);
  //
  // The builtins of client programs, on the configuration, the models, the
  // safety set-up and the runtime machine's parts: the path-offset builtins
  // on its trajectory offsetter, is_within_safety_limits on the computed
  // target, position_deviation_protective_stop on its deviation handler.
  components_->builtinFactory = std::make_unique<builtin::BuiltinFactory>(
      &configuration_, &configuration_, components_->parameters, &configuration_, components_->kinematicModel.get(),
      &configuration_, components_->safetySetup.get(),
      &components_->runtimeMachine->getForceControl().getTrajectoryOffsetter(),
      components_->runtimeMachine->getEnvironment().getComputedTarget(),
      dynamic_cast<motion_control::JointPositionDeviationHandler*>(
          components_->runtimeMachine->getDeviationHandler()));
  compiler::setCompilerBackend(&components_->compilerBackend);
  components_->hmcAccess = std::make_unique<hmc::RuntimeMachineHmcAccess>(*components_->runtimeMachine);
  hmc::HmcContext hmcContext;
  hmcContext.parameters = components_->parameters;
  hmcContext.jointConf = &configuration_;
  hmcContext.linkConf = &configuration_;
  hmcContext.toolConf = &configuration_;
  hmcContext.setup = components_->safetySetup.get();
  hmcContext.factory = components_->builtinFactory.get();
  components_->hmcExecutor = std::make_unique<hmc::HmcExecutor>(*components_->hmcAccess, std::move(hmcContext));
}

guicomm::StateStreamConfiguration VkControl::stateStreamConfiguration() const {
  guicomm::StateStreamConfiguration state;
  const std::array<Configuration::JointLimits, 6> limits = configuration_.getJointLimits();
  const math::Vector6d speeds = configuration_.getJointSpeedLimits();
  const math::Vector6d accelerations = configuration_.getJointAccelerationLimits();
  const double* a = configuration_.getA();
  const double* d = configuration_.getD();
  const double* alpha = configuration_.getAlpha();
  for (size_t i = 0; i < 6; ++i) {
    state.jointMinimum[i] = limits[i].minPosition;
    state.jointMaximum[i] = limits[i].maxPosition;
    state.jointMaxSpeed[i] = speeds[static_cast<int>(i)];
    state.jointMaxAcceleration[i] = accelerations[static_cast<int>(i)];
    state.dhA[i] = a[i];
    state.dhD[i] = d[i];
    state.dhAlpha[i] = alpha[i];
    state.calibrationChecksums[i] = components_->calibrationReadWriter->getJointChecksum(i);
    state.secondChecksums[i] = state.calibrationChecksums[i];
  }
  state.defaultJointSpeed = configuration_.getDefaultJointSpeed();
  state.defaultJointAcceleration = configuration_.getDefaultJointAcceleration();
  state.defaultToolSpeed = configuration_.getDefaultToolSpeed();
  state.defaultToolAcceleration = configuration_.getDefaultToolAcceleration();
  state.equivalentRadius = configuration_.getEquivalentRadius();
  state.robotType = static_cast<uint32_t>(configuration_.getRobotType());
  state.elbowRadius = configuration_.getElbowRadius();
  state.euromap67Enabled = components_->safetySetup->isEuromap67Enabled();
  return state;
}

void VkControl::run() {
  sched_param normal{};
  normal.sched_priority = 0;
  ::pthread_setschedparam(::pthread_self(), SCHED_OTHER, &normal);
  runtime::RuntimeMachine& machine = *components_->runtimeMachine;
  auto* realArm = dynamic_cast<dev::RealRobotDeviceH5*>(components_->robotDevice.get());
  // The runtime thread may wait in the link's read: wake it, then join it.
  auto stopRuntime = [this, realArm] {
    if (!components_->runtimeThread) return;
    if (realArm != nullptr) realArm->stopBlockingReceive();
    components_->runtimeThread->join();
  };
  {
    // Each component started here registers with the guard right after its
    // thread started; a later step that throws stops and joins them all.
    StartupGuard started;
    // The client TCP server opens every client port first: a port that
    // cannot be bound has requested the stop with exit code 1, and then no
    // thread of the controller has started.
    {
      guicomm::TCPServerParts parts;
      parts.hmc = components_->hmcExecutor.get();
      parts.primaryIntroduction = guicomm::safetyIntroduction(*components_->safetySetup);
      parts.makeInterpreterReceiver = [this]() -> std::unique_ptr<guicomm::IReceiver> {
        return std::make_unique<guicomm::TCPInterpreterReceiver>(*components_->clientMachine, &configuration_,
                                                                 components_->builtinFactory.get(),
                                                                 *components_->interpreterReceiver);
      };
      // VADA clients (30004) and the real-time stream (30003, 30013) are
      // clients of the runtime machine's real-time data hub.
      vada::RTDataExchange* hub = &machine.getRtDataExchange();
      const safety::Setup* setup = components_->safetySetup.get();
      parts.makeVadaConnection = [hub, setup](std::unique_ptr<net::ServerSocket> socket) {
        return std::make_unique<vada::VADATCPConnection>(hub, std::move(socket), setup);
      };
      parts.realTimeSender = std::make_unique<guicomm::TCPRTSender>(*hub);
      components_->clientServer = std::make_unique<guicomm::TCPServer>(
          components_->builtinFactory.get(), *components_->clientMachine, &configuration_,
          stateStreamConfiguration(), getCommandLineOptions().clientPorts, std::move(parts));
    }
    if (!components_->clientServer->isRunning()) {
      machine.shutdownWorkers();
      return;
    }
    started.started("client TCP server", [this] { components_->clientServer->join(); });
    components_->runtimeThread = std::make_unique<utility::PThread>(
        &machine, utility::PThread::SCHEDULER_FIFO, runtime::RuntimeMachine::THREAD_PRIORITY, "RuntimeMachine",
        runtime::RuntimeMachine::THREAD_STACK_BYTES);
    // The machine knows its thread before the thread runs (it reads it).
    machine.setThread(components_->runtimeThread.get());
    components_->runtimeThread->start();
    started.started("runtime machine", stopRuntime);
    components_->interpreterThread = std::make_unique<utility::PThread>(
        components_->interpreterReceiver.get(), utility::PThread::SCHEDULER_OTHER, 0, "InterpreterReceiver", 0x100000);
    components_->interpreterThread->start();
    started.started("interpreter receiver", [this] {
      components_->interpreterReceiver->requestStop();
      components_->interpreterThread->join();
    });
    // The Modbus TCP server (port 502) on the environment's register map.
    // Without the port its thread ends at once; the controller runs on.
    components_->modbusServer = std::make_unique<modbuscomm::ModbusServer>(machine.getEnvironment());
    components_->modbusThread = std::make_unique<utility::PThread>(
        components_->modbusServer.get(), utility::PThread::SCHEDULER_OTHER, 0, "ModbusServer",
        modbuscomm::ModbusServer::THREAD_STACK_BYTES);
    components_->modbusThread->start();
    started.started("Modbus server", [this] {
      components_->modbusServer->requestStop();
      components_->modbusThread->join();
    });
    components_->calibrationWriter = std::make_unique<configuration::CalibrationDataWriter>(
        &configuration_, &configuration_, &configuration_, &machine, &components_->jointModel);
    started.started("calibration data writer", [this] {
      components_->calibrationWriter->stop();
      components_->calibrationWriter->join();
    });
    started.dismiss();
  }
  if (getCommandLineOptions().simulated) {
    // The simulated arm needs no client to run: it is powered on and its
    // brakes released once the cycle runs.
    utility::log(utility::LOG_INFO, "Powering on simulated arm");
    sleepUnlessStopped(1.0);
    machine.requestPowerOn();
    machine.requestBrakeRelease();
    sleepUnlessStopped(1.0);
    utility::log(utility::LOG_INFO, "Powered on simulated arm");
    // A script's first motion needs the arm running; waiting is bounded and
    // ends on a stop request.
    if (scriptMode_) waitForRunningArm(machine, 30.0);
  }
  if (scriptMode_ && !isShutdownRequested()) loadScript(scriptFile_);
  // The main thread waits for the end of the run: a signal or a component's
  // stop request sets the stop state.
  while (!isShutdownRequested()) ::usleep(10000);

  // Wind-down: the runtime thread brakes and powers the arm off and ends;
  // the link closes once it has left the link's read. The calibration data
  // writer ends after the stop request; the last-seen joint positions go
  // back to the configuration folder once every writer has stopped.
  // The client server's threads end on the stop request; its connections
  // go when it is destroyed.
  // The Modbus server's thread ends on the stop request, once its
  // connections have ended.
  components_->modbusThread->join();
  components_->clientServer->join();
  components_->interpreterThread->join();
  stopRuntime();
  machine.shutdownWorkers();
  if (realArm != nullptr) realArm->shutdown();
  utility::log(utility::LOG_INFO, "VkControl: the device cycle ran %" PRIu64 " cycles", machine.getCycleCount());
  components_->calibrationWriter->join();
  configuration_.saveLastSeenJointPositions();
  components_->calibrationWriter.reset();
}

void VkControl::writeServerInfo(const std::string& folder) { writeServerInfoFile(folder); }

void VkControl::loadScript(const std::string& fileName) {
  runtime::RuntimeMachine& machine = *components_->runtimeMachine;
  runtime::ScriptFileLoader::Hooks hooks;
  hooks.executeControlCommand = [&machine](runtime::ControlCommand& command) { command.execute(machine); };
  // hmc lines of the file are answered and their replies dropped.
  hooks.executeHmc = [this](const std::string& line) {
    std::vector<uint8_t> reply;
    return components_->hmcExecutor->execute(line, reply);
  };
  hooks.isStopRequested = [] { return isShutdownRequested(); };
  hooks.afterStatement = [] { ::usleep(100000); };
  runtime::ScriptFileLoader loader(machine, components_->builtinFactory.get(), &configuration_, std::move(hooks),
                                   std::cout, std::cerr);
  const runtime::ScriptFileLoader::Result result = loader.load(fileName);
  utility::log(utility::LOG_INFO, "VkControl: script %s: %s", fileName.c_str(),
               runtime::ScriptFileLoader::resultName(result));
  if (result == runtime::ScriptFileLoader::Result::COMPILE_ERROR) requestShutdown(1);
}

void VkControl::handler(int signal) {
  if (signal == SIGINT) {
    utility::signalSafeWrite(STDERR_FILENO, "VkControl::handler caught CTRL-C\n");
  } else if (signal == SIGTERM) {
    utility::signalSafeWrite(STDERR_FILENO, "VkControl::handler caught SIGTERM\n");
  } else if (signal == SIGHUP) {
    utility::signalSafeWrite(STDERR_FILENO, "VkControl::handler caught SIGHUP\n");
  }
  requestShutdown(0);
}

void VkControl::shutdown() { utility::signalSafeWrite(STDERR_FILENO, "VkControl::shutdown\n"); }
