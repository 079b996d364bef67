#include "vkcontrol/VkControl.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <exception>

#include "utility/Log.h"
#include "utility/PThread.h"
#include "utility/StopState.h"
#include "vkcontrol/ServerInfo.h"
#include "driverH5/safety/Setup.h"
#include "vkcontrol/configuration/Configuration.h"
#include "vkcontrol/configuration/JointModel.h"
#include "vkcontrol/configuration/RobotKinematicModel.h"
#include "vkcontrol/startup/CommandLineOptions.h"
#include "vkcontrol/startup/Version.h"

// Components owned for the whole run. Members are destroyed in reverse
// declaration order, so dependents are declared after what they use.
struct VkControl::Components {
  explicit Components(Configuration& configuration) : jointModel(&configuration) {}

  configuration::JointModel jointModel;
  configuration::ParametersConfig parameters;
  std::unique_ptr<configuration::RobotKinematicModel> kinematicModel;
  // Uses the kinematic model: declared after it, destroyed before it.
  std::unique_ptr<safety::Setup> safetySetup;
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
  if (!scriptFile.empty()) {
    scriptMode_ = true;
    scriptFile_ = scriptFile;
  }
}

VkControl::~VkControl() {
  // Dependents go before what they use: the safety set-up before the
  // kinematic model, the kinematic model before the joint model.
  components_->safetySetup.reset();
  components_->kinematicModel.reset();
}

void VkControl::init() {
  // The components created here (dynamics, filter block, devices, runtime
  // machine, builtin factory, interpreter receiver) join as they are built.
}

void VkControl::run() {
  sched_param normal{};
  normal.sched_priority = 0;
  ::pthread_setschedparam(::pthread_self(), SCHED_OTHER, &normal);
  {
    // Each component started here registers with the guard right after its
    // thread started; a later step that throws stops and joins them all.
    StartupGuard started;
    started.dismiss();
  }
  // The main thread waits for the end of the run: a signal or a component's
  // stop request sets the stop state.
  while (!isShutdownRequested()) ::usleep(10000);

  // Wind-down: the last-seen joint positions go back to the configuration
  // folder once every writer has stopped.
  configuration_.saveLastSeenJointPositions();
}

void VkControl::writeServerInfo(const std::string& folder) { writeServerInfoFile(folder); }

void VkControl::handler(int signal) {
  if (signal == SIGINT) {
    utility::signalSafeWrite(STDERR_FILENO, "VkControl::handler caught CTRL-C\n");
  } else if (signal == SIGTERM) {
    utility::signalSafeWrite(STDERR_FILENO, "VkControl::handler caught SIGTERM\n");
  }
  requestShutdown(0);
}

void VkControl::shutdown() { utility::signalSafeWrite(STDERR_FILENO, "VkControl::shutdown\n"); }
