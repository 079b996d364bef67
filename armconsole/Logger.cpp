#include "armconsole/Logger.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "armconsole/DriverStack.h"
#include "armconsole/console/ControlData.h"
#include "driverH5/bootloader/BootStatusReport.h"
#include "driverH5/dev/RobotModeHandler.h"
#include "driverH5/lowlevelinterface/CommunicationControl.h"
#include "driverH5/safety/Setup.h"
#include "utility/Log.h"
#include "utility/StopState.h"
#include "utility/SystemUtilities.h"
#include "vkcontrol/configuration/Configuration.h"
#include "vkcontrol/configuration/IJointConf.h"
#include "vkcontrol/startup/Version.h"

namespace logger {

namespace {

std::array<int32_t, 6> jointSizesOf(const configuration::IJointConf& joints) {
  std::array<int32_t, 6> sizes{{-1, -1, -1, -1, -1, -1}};
  for (int i = 0; i < 6; ++i) {
    const JointParameters* p = joints.isJointPresent(i) ? joints.getJoint(i) : nullptr;
    sizes[static_cast<size_t>(i)] = p != nullptr ? p->size : -1;
  }
  return sizes;
}

std::string versionText() {
  char text[96];
  std::snprintf(text, sizeof(text), "%u.%u.%u-%s", getSoftwareVersionMajor(), getSoftwareVersionMinor(),
                getSoftwareVersionPatch(), getSoftwareVersionSuffix());
  return text;
}

// The console judges a bus that stops answering by its own rule (readArm:
// a stall up to kBusLost is survived); the link's lost flag is a channel
// that ended.
dev::LLInterfaceOptions consoleLinkOptions(dev::LLInterfaceOptions options) {
  options.stalledBusLimit = std::chrono::milliseconds(0);
  return options;
}

}  // namespace

// ---- construction ------------------------------------------------------------------------
Logger::Logger(uint8_t jointSelection, configuration::RobotKinematicModel& model, ::Configuration& configuration,
               const LoggerOptions& options)
    : Logger(&configuration, &model, nullptr, configuration, jointSelection, options) {}

Logger::Logger(const arm::ArmDevices& devices, const configuration::IJointConf& joints, const LoggerOptions& options)
    : Logger(nullptr, nullptr, &devices, joints, 0, options) {}

Logger::Logger(::Configuration* configuration, configuration::RobotKinematicModel* model,
               const arm::ArmDevices* devices, const configuration::IJointConf& joints, uint8_t jointSelection,
               const LoggerOptions& options)
    : powerDownTimeLimit_(options.powerDownTimeLimit),
      controlThread_(this, utility::PThread::SCHEDULER_FIFO, kControlThreadPriority, "ControlThread", kStackSize),
      // The driver stack reads "safety.conf" before it builds the safety
      // objects; the link gets the bus folder of the environment.
      stack_(configuration != nullptr
                 ? std::make_unique<DriverStack>(*configuration, *model, driverMessages_,
                                                 lowlevelinterface::XillybusDev::getDeviceDirectory(),
                                                 consoleLinkOptions(options.linkOptions))
                 : nullptr),
      joints_(joints),
      jointSelection_(jointSelection),
      arm_(devices != nullptr ? *devices : stack_->devices(), jointSizesOf(joints)),
      toolView_(arm_),
      driverMessageLog_(std::make_unique<DriverMessageHandler>(&driverMessages_, options.logFolder)),
      ownLog_(std::make_unique<LoggerLogHandler>(options.logFolder)),
      internalLogScreen_(std::make_unique<ControllerLogScreen>(ownLog_.get())),
      terminalView_(std::make_unique<TerminalView>(options.terminalInput, options.terminalOutput)),
      firmwareFolder_(utility::getEnvOrDefault("VK_BINDIR", "/root") + "/firmware"),
      controlSocket_(std::make_unique<netcontrol::ControlSocket>(&loggerHandler_, options.controlPort,
                                                                 options.controlAddress)),
      powerState_(arm_.devices().link) {
  loggerHandler_.addCommandHandler(&powerOnHandler_);
  loggerHandler_.addCommandHandler(&powerOffHandler_);
  loggerHandler_.addCommandHandler(&restartHandler_);
  loggerHandler_.addCommandHandler(&deleteCalibrationHandler_);
  loggerHandler_.addCommandHandler(&setFirmwarePathHandler_);
  loggerHandler_.addCommandHandler(&deleteCompensationHandler_);

  statusScreen_ = std::make_unique<StatusScreen>(arm_, driverMessageLog_.get(), ownLog_.get(), &toolView_, &joints_,
                                                 versionText(), options.addressInterface);
  for (uint8_t i = 0; i < 6; ++i) {
    jointViews_[i] = std::make_unique<JointView>(arm_, i);
    statusScreen_->setJointView(i, jointViews_[i].get());
    netcontrol::ControlSocket::appendHandler(&loggerHandler_, jointViews_[i]->getDeviceHandler());
  }
  applySafetySpeedLimits();
  netcontrol::ControlSocket::appendHandler(&loggerHandler_, statusScreen_->getTeachPendantDeviceHandler());
  netcontrol::ControlSocket::appendHandler(&loggerHandler_, statusScreen_->getSCBDeviceHandler());

  systemLogScreen_ = std::make_unique<MessageScreen>(driverMessageLog_.get());
  BootloaderScreen::ReportSource report = options.bootReport;
  if (!report) {
    // The boot system guards its own state; the console thread reads it.
    bootloader::IBootloaderStatusProvider* provider = &arm_.devices().link.getBootStatusProvider();
    report = [provider] { return bootloader::formatBootStatus(*provider); };
  }
  bootloaderScreen_ = std::make_unique<BootloaderScreen>(arm_, std::move(report));

  terminalView_->setScreen(0, statusScreen_.get(), true);
  terminalView_->setScreen(2, systemLogScreen_.get(), false);
  terminalView_->setScreen(3, internalLogScreen_.get(), false);
  terminalView_->setScreen(1, bootloaderScreen_.get(), false);
}

Logger::~Logger() {
  stop();
  controlThread_.join();
  restartThread_.join();
  if (controlSocket_) controlSocket_->stop();
  if (terminalView_) terminalView_->stop();
  // The views and screens go before the arm they read; the link and the
  // boards (the stack) after everything that uses them; the log threads
  // last, stopped and joined before their handlers are released.
  bootloaderScreen_.reset();
  systemLogScreen_.reset();
  for (auto& v : jointViews_) v.reset();
  statusScreen_.reset();
  controlSocket_.reset();
  terminalView_.reset();
  internalLogScreen_.reset();
  stack_.reset();
  stopLogThreads();
}

// ---- running -----------------------------------------------------------------------------
void Logger::start() {
  terminalView_->start();
  controlSocket_->start();
  if (!arm_.devices().link.open()) {
    // Nothing can reach the arm: the loop ends at once, without a power
    // down over a link that is not there.
    utility::log(utility::LOG_ERROR, "Logger::%s - The link to the arm did not open; quitting", "start");
    linkNotOpened_.store(true);
    stopRequested_.store(true);
  }
  controlThread_.start();
  controlThread_.join();
}

void Logger::join() { controlThread_.join(); }

void Logger::stop() { stopRequested_.store(true); }

void Logger::stopLogThreads() {
  if (driverMessageLog_) driverMessageLog_->stop();
  if (ownLog_) ownLog_->stop();
}

void Logger::setFirmwareFolder(const std::string& folder) {
  utility::AutoLock lock(firmwareFolderMutex_);
  firmwareFolder_ = folder;
}

std::string Logger::getFirmwareFolder() const {
  utility::AutoLock lock(firmwareFolderMutex_);
  return firmwareFolder_;
}

bool Logger::needsRestart() {
  if (restarted_.load() || armPowered_) return false;
  // The restart boots the control box's boards that wait in their boot
  // loader when the daemon starts. Once the arm has been powered, boards
  // in their boot loader are the arm's own (the joints and the tool come up
  // in theirs at every power-up): the link boots them (ARM_BOOTING), and a
  // restart then would reboot the safety board under a powered arm and
  // fail on joints that wait for the link's start.
  if (arm_.devices().robotMode.isPowered()) {
    armPowered_ = true;
    return false;
  }
  const std::shared_ptr<bootloader::IBootNodeData> entry = arm_.devices().link.getBootEntry(0);
  if (!entry) return false;
  const std::vector<std::shared_ptr<bootloader::BootDevice>> devices = entry->getDevices();
  return !devices.empty() && devices[0] && devices[0]->getState() != kBootedState;
}

void Logger::applySafetySpeedLimits() {
  // The normal mode's joint speed limits: a jog is never faster than the
  // controller itself may move the joint. Read here, on the thread that
  // reloads the safety set, and handed to the views.
  if (!stack_) return;
  const std::array<double, 6>& limits = stack_->safetySetup().getNormalModeLimits().getMaxJointSpeed();
  for (size_t i = 0; i < jointViews_.size(); ++i) jointViews_[i]->setSafetySpeedLimit(limits[i]);
}

void Logger::restartBoards() {
  arm::ILink& link = arm_.devices().link;
  statusScreen_->clearRestartRequest();
  link.setFolder(getFirmwareFolder());
  arm::ISafetyModeSource& safetyMode = arm_.devices().safetyMode;
  safetyMode.resetProtectiveStop();
  safetyMode.resetFaultAndViolation();
  restarted_.store(true);
  restarting_.store(true);
  try {
    restartThread_.start();
  } catch (const std::exception& e) {
    utility::log(utility::LOG_WARNING, "Logger::%s - No thread for the restart (%s); restarting in the cycle",
                 "restartBoards", e.what());
    runRestart();
    endRestart();
  }
}

void* Logger::RestartJob::run() {
  logger_->runRestart();
  return nullptr;
}

void Logger::runRestart() {
  arm::ILink& link = arm_.devices().link;
  link.restart();
  link.stopBlockAndFlush();
  restarting_.store(false);
}

void Logger::holdDuringRestart() {
  // The link is the restart's: no read, no send, no request carried out.
  // The status goes out once per hand-off period as the arm last was, and
  // a quit is taken (the loop ends once the restart has).
  std::this_thread::sleep_for(kRestartHoldPeriod);
  pushControlData();
  if (terminalView_->isQuitRequested() || isShutdownRequested()) stopRequested_.store(true);
}

void Logger::endRestart() {
  if (restartThread_.isRunning()) restartThread_.join();
  // The restart reloaded the safety set.
  applySafetySpeedLimits();
}

void Logger::pushControlData() {
  fillControlData(arm_.snapshot(), controlData_);
  controlSocket_->pushData(controlData_);
}

bool Logger::readArm() {
  arm::ILink& link = arm_.devices().link;
  const auto started = std::chrono::steady_clock::now();
  link.read();
  const auto now = std::chrono::steady_clock::now();
  if (link.isBusLost()) {
    // The link's own flag: the bus's control channel ended (its other side
    // gone). Seen at once, also in the power-down phase, where the robot
    // mode the link then shows (DISCONNECTED) would read as unpowered.
    utility::log(utility::LOG_ERROR, "Logger::%s - The arm's bus went away (its control channel ended); quitting",
                 "readArm");
    busGone_.store(true);
    busEnded_.store(true);
    stopRequested_.store(true);
    return false;
  }
  // A state is handed over every 2 ms; a read that took this long waited
  // out the hand-off's time-out, and only then is the bus looked at.
  if (now - started < kBusSilence) {
    silent_ = false;
    return true;
  }
  if (!silent_) {
    silent_ = true;
    silentSince_ = started;
  }
  if (!link.isBusPresent()) {
    utility::log(utility::LOG_ERROR,
                 "Logger::%s - The arm's bus went away (its devices left their folder); quitting", "readArm");
    busGone_.store(true);
  } else if (now - silentSince_ >= kBusLost) {
    // The devices are still in their folder, but the other side is gone
    // (the bus emulator killed): writes fail, nothing is handed over.
    utility::log(utility::LOG_ERROR,
                 "Logger::%s - The arm's bus went away (nothing answered on its devices for %lld ms); quitting",
                 "readArm",
                 static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(now - silentSince_).count()));
    busGone_.store(true);
    busSilent_.store(true);
  } else {
    return true;
  }
  stopRequested_.store(true);
  return false;
}

void Logger::cycle() {
  if (restartThread_.isRunning()) {
    if (restarting_.load()) {
      holdDuringRestart();
      return;
    }
    endRestart();
  }
  arm::ILink& link = arm_.devices().link;
  arm_.drainRequests(&powerState_);
  if (statusScreen_->isFirmwareFolderRequested()) {
    statusScreen_->clearFirmwareFolderRequest();
    link.setFolder(getFirmwareFolder());
  }
  // Once restarted, needsRestart is false: a request alone restarts.
  if (statusScreen_->isRestartRequested() || needsRestart()) restartBoards();
  powerState_.cycle(statusScreen_->isPowerCycling());
  powerState_.robotMode(arm_.devices().robotMode.getMode());
  if (!readArm()) return;
  arm_.publishSnapshot();
  const int32_t robotMode = arm_.devices().robotMode.getMode();
  targetSpeeds_ = math::Vector6d{};
  // On the way to off the link takes the joints to IDLE and then to ready
  // for power off: a joint mode asked for before (RUNNING) would take them
  // back every cycle, and the safety board's power off would be forced.
  // Requests are dropped instead, as a joint that is off drops them.
  const bool poweringOff = powerState_.getState() == PowerStateId::ToOff;
  const bool stopped = JointView::isSafetyStop(arm_.devices().safetyMode.getSafetyMode());
  for (auto& view : jointViews_) {
    view->setSafetyStopped(stopped);
    if (poweringOff) {
      view->clearRequestedMode();
      view->updateSpeed(targetSpeeds_, robotMode);
    } else {
      view->updateControl(targetSpeeds_, robotMode);
    }
  }
  arm_.devices().joints.setTargetSpeeds(targetSpeeds_, false);
  pushControlData();
  link.send(1);
  if (terminalView_->isQuitRequested() || isShutdownRequested()) stopRequested_.store(true);
}

bool Logger::anyJointMoving() {
  for (auto& view : jointViews_)
    if (!view->isStopped()) return true;
  return false;
}

void Logger::powerDown() {
  arm::ILink& link = arm_.devices().link;
  countdown_ = kPowerDownCountdown;
  const auto deadline = std::chrono::steady_clock::now() + powerDownTimeLimit_;
  // A joint jogged slower than counts as moving would otherwise keep its
  // target velocity through the power-off; for a still joint the stop only
  // clears the target.
  if (!shutDown_.load())
    for (auto& view : jointViews_) view->stop();
  while (!shutDown_.load() && !busGone_.load()) {
    if (!readArm()) return;
    arm_.publishSnapshot();
    const int32_t robotMode = arm_.devices().robotMode.getMode();
    powerState_.robotMode(robotMode);
    if (countdown_ != 0 && anyJointMoving()) {
      // One step per joint view, as an unsigned byte: 50, 44, ... 2, 252, ... 0.
      for (auto& view : jointViews_) {
        view->stop();
        countdown_ = static_cast<uint8_t>(countdown_ - 1);
      }
    } else {
      powerState_.powerOff();
    }
    // The views' braking velocities, zero once a joint is still: without
    // them the joints would keep the velocity of the last loop cycle. No
    // joint mode is requested here: the link is powering the joints off,
    // and a joint set running before the quit would be asked for RUNNING
    // again every cycle.
    targetSpeeds_ = math::Vector6d{};
    for (auto& view : jointViews_) view->updateSpeed(targetSpeeds_, robotMode);
    arm_.devices().joints.setTargetSpeeds(targetSpeeds_, false);
    if (!arm_.devices().robotMode.isPowered()) shutDown_.store(true);
    link.send(1);
    if (!shutDown_.load() && std::chrono::steady_clock::now() >= deadline) {
      utility::log(utility::LOG_ERROR,
                   "Logger::%s - The arm did not report power off within %lld ms; quitting with the arm in %s",
                   "powerDown", static_cast<long long>(powerDownTimeLimit_.count()),
                   dev::robotModeToString(arm_.devices().robotMode.getMode()));
      powerDownFailed_.store(true);
      return;
    }
  }
}

void* Logger::run() {
  running_.store(true);
  shutDown_.store(false);
  // A stop requested before the loop began (an early SIGINT) is kept.
  if (isShutdownRequested()) stopRequested_.store(true);
  arm::ILink& link = arm_.devices().link;
  if (!linkNotOpened_.load()) link.stopBlockAndFlush();
  while (!stopRequested_.load()) cycle();
  if (restartThread_.isRunning()) endRestart();
  if (!linkNotOpened_.load()) powerDown();
  // Only now, not on the quit: once it is requested the link's read hands
  // over no more states, and the power-down phase needs them to see the arm
  // stop and power off.
  requestLowLevelShutdown();
  terminalView_->stop();
  link.close();
  controlSocket_->stop();
  running_.store(false);
  return nullptr;
}

// ---- device 0 --------------------------------------------------------------------------------
bool Logger::LoggerHandler::handle(const uint8_t* bytes, size_t length) {
  if (length < 2 || bytes[0] != 0) return NetHandler::handle(bytes, length);
  if (!handleCommand(bytes + 1, length - 1)) {
    utility::log(utility::LOG_WARNING, "Logger::LoggerHandler::%s - No handler found for command", "handle");
  }
  return true;
}

// Logged only once the request is taken: a refused one leaves the mailbox's
// warning, never a success line.
void Logger::PowerOnHandler::execute(const uint8_t*) {
  if (logger_->arm().post(arm::ArmRequest::powerOn()))
    utility::log(utility::LOG_INFO, "Logger::PowerOnHandler::%s - Power on", "execute");
}

void Logger::PowerOffHandler::execute(const uint8_t*) {
  if (logger_->arm().post(arm::ArmRequest::powerOff()))
    utility::log(utility::LOG_INFO, "Logger::PowerOffHandler::%s - Power off", "execute");
}

void Logger::RestartHandler::execute(const uint8_t*) {
  utility::log(utility::LOG_INFO, "Logger::RestartHandler::%s - Restart", "execute");
  logger_->statusScreen().requestRestart();
}

void Logger::DeleteRobotKinematicCalibrationHandler::execute(const uint8_t*) {
  utility::log(utility::LOG_INFO, "Logger::DeleteRobotKinematicCalibrationHandler::%s - Delete Calibration",
               "execute");
  logger_->statusScreen().deleteRobotKinematicCalibration();
}

void Logger::SetFirmwarePathHandler::execute(const uint8_t* arguments) {
  // The length byte may name more than the 200 text bytes the argument holds.
  const size_t length = arguments[0] > kMaxTextLength ? kMaxTextLength : arguments[0];
  const std::string folder(reinterpret_cast<const char*>(arguments + 1), length);
  utility::log(utility::LOG_INFO, "Logger::SetFirmwarePathHandler::%s - Set Firmware Path: %s", "execute",
               folder.c_str());
  // The control thread hands it to the boot loader in its next cycle.
  logger_->setFirmwareFolder(folder);
  logger_->statusScreen().requestFirmwareFolder();
}

void Logger::DeleteForceTorqueCompensationHandler::execute(const uint8_t*) {
  utility::log(utility::LOG_INFO, "Logger::DeleteForceTorqueCompensationHandler::%s - Delete Compensation", "execute");
  logger_->statusScreen().deleteForceTorqueCompensation();
}

}  // namespace logger
