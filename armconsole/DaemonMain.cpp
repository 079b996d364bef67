#include "armconsole/DaemonMain.h"

#include <signal.h>

#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <system_error>

#include "armconsole/Logger.h"
#include "armconsole/log/LogThreads.h"
#include "driverH5/lowlevelinterface/CommunicationControl.h"
#include "utility/Log.h"
#include "utility/StopState.h"
#include "vkcontrol/configuration/ConfigurationManager.h"
#include "vkcontrol/configuration/RobotKinematicModel.h"
#include "vkcontrol/startup/Version.h"

namespace logger {

namespace {

std::atomic<Logger*> theLogger{nullptr};

}  // namespace

void signalHandler(int) {
  // Lock-free stores only.
  requestShutdown(0);
  if (Logger* logger = theLogger.load()) logger->stop();
}

int runDaemon(int argc, char** argv, IControllerStopper& stopper) {
  // Before anything logs: the console belongs to the console view, and log
  // lines wait in the queue for the daemon's own log thread.
  utility::stopConsoleLogger();
  // Before any thread of the daemon runs: the terminal's character set.
  std::setlocale(LC_ALL, "");

  // SIGINT, SIGTERM and a hang-up of the terminal (SIGHUP: a remote session
  // dropped, the window closed) all quit as the Escape key does: the joints
  // stopped and the arm powered off first. Their default action would end
  // the daemon at once and leave the arm powered with nobody driving it. A
  // start that ignores hang-ups (nohup) keeps ignoring them.
  struct sigaction action {};
  action.sa_handler = signalHandler;
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SIGINT);
  sigaddset(&action.sa_mask, SIGTERM);
  sigaddset(&action.sa_mask, SIGHUP);
  action.sa_flags = 0;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  struct sigaction hangUp {};
  if (::sigaction(SIGHUP, nullptr, &hangUp) == 0 && hangUp.sa_handler != SIG_IGN) {
    ::sigaction(SIGHUP, &action, nullptr);
  }
  // A write to a bus whose other side has gone (the bus emulator stopped)
  // or to a control client that left fails with EPIPE, which the link and
  // the control socket report; the default action would end the daemon at
  // once and leave the terminal on the console's screen.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);

  const DaemonOptions options = parseOptions(argc, argv, stdout);
  if (options.action == DaemonOptions::Action::Exit) return options.exitCode;

  const std::string folder = logFolder();
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) {
    std::fprintf(stderr, "armconsole: cannot create the log folder %s: %s; running without log files\n",
                 folder.c_str(), error.message().c_str());
  }

  stopper.stopController();

  ConfigurationManager& manager = *ConfigurationManager::getInstance();
  if (!manager.isLoaded()) {
    printPendingLogMessages(stdout);
    return 1;
  }
  Configuration& configuration = manager.getConfiguration();
  auto model = std::make_unique<configuration::RobotKinematicModel>(&configuration, &configuration, &configuration);
  std::unique_ptr<Logger> logger;
  try {
    logger = std::make_unique<Logger>(options.jointSelection, *model, configuration);
  } catch (const std::exception& e) {
    utility::log(utility::LOG_ERROR, "armconsole: the daemon could not be built: %s", e.what());
    printPendingLogMessages(stdout);
    return 1;
  }
  theLogger.store(logger.get());
  logger->start();
  logger->join();
  theLogger.store(nullptr);
  const bool poweredDown = !logger->isPowerDownFailed();
  const bool busGone = logger->isBusGone();
  const bool busSilent = logger->isBusSilent();
  const bool busEnded = logger->isBusEnded();
  const bool linkNotOpened = logger->isLinkNotOpened();
  const long long limitMs = static_cast<long long>(logger->getPowerDownTimeLimit().count());
  // Everything stopped and joined before the process's exit handlers run;
  // the log threads write what is still queued, last.
  logger.reset();
  model.reset();
  // The console view has left the terminal by now.
  if (linkNotOpened) {
    std::fprintf(stderr, "armconsole: the link to the arm did not open (bus devices in %s)\n",
                 lowlevelinterface::XillybusDev::getDeviceDirectory().c_str());
    return 2;
  }
  if (busGone) {
    std::fprintf(stderr, "armconsole: the arm's bus went away (%s %s); the arm was not powered down from here\n",
                 busEnded    ? "its control channel ended in"
                 : busSilent ? "nothing answered on its devices in"
                             : "its devices left",
                 lowlevelinterface::XillybusDev::getDeviceDirectory().c_str());
    return 2;
  }
  if (!poweredDown) {
    // The console view has left the terminal by now.
    std::fprintf(stderr, "armconsole: the arm did not report power off within %lld ms\n", limitMs);
    return 1;
  }
  return 0;
}

}  // namespace logger
