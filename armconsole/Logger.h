#pragma once
// The console daemon's top-level object. It owns the arm's driver stack (or,
// in tests, is handed the arm seam's devices), the arm seam with its
// snapshot and mailbox, the power state machine, the two log threads, the
// console view with its four screens and the control socket with its
// handler chain: device 0 (this Logger's six commands), joints 0 to 5, the
// teach pendant, the safety control board.
//
// Its thread "ControlThread" (SCHED_FIFO 53, 1 MiB stack) runs the control
// loop, once per hand-off of the arm's state by the link:
//   1. apply every request the other threads posted to the arm's mailbox;
//   2. hand the firmware folder to the boot loader when that was requested;
//   3. restart the boards when requested, or once without a request in the
//      first cycle in which the first device of the boot system's first
//      node reports a boot state other than Booted (4), as long as the arm
//      has not been powered since the start (later, boards in their boot
//      loader are the arm's joints and tool, which the link boots). The
//      restart runs on its own thread; until it has ended every cycle only
//      pushes the last status, once per hand-off period, and takes a quit;
//   4. step the power state machine with the power cycling flag, then with
//      the robot mode;
//   5. read (blocks until the next state), publish the arm's snapshot;
//   6. the six joint views compute the target speeds (target type 0); while
//      the power state is on its way to off they request no joint mode and
//      drop the requested ones;
//   7. push the status message, send with command cycle 1;
//   8. on the console's quit or a process stop request, leave the loop.
// Then the power-down phase: joints still moving are stopped for up to 51
// cycles (a countdown byte from 50 lowered by 6 per moving cycle, wrapping
// below 0), then the arm is powered off until the robot mode reports it
// unpowered. Every cycle of the phase sends the joint views' velocities
// (braking, then zero) to the joints, so the arm never keeps the last jog
// velocity. The phase has a time limit (LoggerOptions::powerDownTimeLimit):
// when the arm has not reported unpowered by then, the failure is logged,
// the daemon stops as it would otherwise and powerDownFailed is set (the
// entry exits with status 1).
// A bus that goes away under the daemon (the link's lost flag: its control
// channel ended; a read that waited out the hand-off time-out, the bus's
// devices gone from their folder; or reads that handed over nothing for
// kBusLost, the devices still there but nobody on their other side) ends
// the loop or the power-down phase at once, with busGone set (the entry restores the terminal, says so and exits with
// status 2). A link that does not open at the start ends the loop before
// its first cycle, without a power-down phase (exit status 2 as well).
// Only then are the low-level threads told to stop (not earlier: once told,
// the link's read hands over no more states, and the phase would wait out
// its time limit without seeing the arm power down), and the console view,
// the link and the control socket stopped, in that order.
//
// Every other thread reaches the arm only through the mailbox (power on and
// off included); the firmware folder is kept under a lock.
//
// Calling order: construct, start (returns when the loop has ended), join,
// stopLogThreads before the process ends. stop may be called from any
// thread; a process stop request (SIGINT) is read at the start of run and
// in every cycle.

#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "armconsole/arm/Arm.h"
#include "armconsole/arm/PowerStateMachine.h"
#include "armconsole/console/BootloaderScreen.h"
#include "armconsole/console/JointView.h"
#include "armconsole/console/LogScreen.h"
#include "armconsole/console/StatusScreen.h"
#include "armconsole/console/TerminalView.h"
#include "armconsole/console/ToolView.h"
#include "armconsole/log/LogThreads.h"
#include "armconsole/netcontrol/ControlDataMessage.h"
#include "armconsole/netcontrol/ControlSocket.h"
#include "armconsole/netcontrol/NetHandler.h"
#include "driverH5/dev/LLInterface.h"
#include "utility/Mutex.h"
#include "utility/PThread.h"

class Configuration;
namespace configuration {
class IJointConf;
class RobotKinematicModel;
}  // namespace configuration

namespace logger {

class DriverStack;

struct LoggerOptions {
  // The control socket (port 0: any free one, for tests).
  uint16_t controlPort = netcontrol::ControlSocket::kDefaultPort;
  uint32_t controlAddress = 0;
  // The folder of "log.txt" and "internal.log".
  std::string logFolder = logger::logFolder();
  // The console's terminal.
  int terminalInput = STDIN_FILENO;
  int terminalOutput = STDOUT_FILENO;
  // The interface whose address the status screen shows.
  std::string addressInterface = "eth0";
  // The real driver stack's link options (tests: port 0 for its servers).
  dev::LLInterfaceOptions linkOptions{};
  // The boot report of the boot loader screen; empty: the link's boot
  // status (tests over fakes give a fixed text).
  BootloaderScreen::ReportSource bootReport;
  // How long the power-down phase may wait for the arm to report itself
  // unpowered (the link forces the safety board's power-off after 3 s).
  std::chrono::milliseconds powerDownTimeLimit{20000};
};

class Logger : public utility::Runnable {
 public:
  static constexpr uint32_t kDriverMessageCapacity = 256;
  static constexpr int32_t kControlThreadPriority = 53;
  static constexpr int32_t kStackSize = 0x100000;
  static constexpr uint8_t kPowerDownCountdown = 50;
  // A read this long handed over no state (the link's hand-off waits 300 ms).
  static constexpr std::chrono::milliseconds kBusSilence{250};
  // Reads that handed over nothing for this long, on a bus whose devices
  // are still there: the other side is gone (three hand-off time-outs).
  static constexpr std::chrono::milliseconds kBusLost{750};
  // The status period while the boards restart: the hand-off period.
  static constexpr std::chrono::milliseconds kRestartHoldPeriod{2};
  static constexpr int32_t kBootedState = 4;

  // ---- device 0 of the control socket --------------------------------------
  class LoggerHandler : public netcontrol::DeviceHandler {
   public:
    bool handle(const uint8_t* bytes, size_t length) override;
  };

  class LoggerCommandHandler : public netcontrol::CommandHandler {
   public:
    LoggerCommandHandler(uint8_t command, uint32_t argumentLength, Logger* logger)
        : CommandHandler(command, argumentLength), logger_(logger) {}

   protected:
    Logger* logger_;
  };

  class PowerOnHandler : public LoggerCommandHandler {
   public:
    explicit PowerOnHandler(Logger* logger) : LoggerCommandHandler(1, 0, logger) {}
    void execute(const uint8_t* arguments) override;
  };
  class PowerOffHandler : public LoggerCommandHandler {
   public:
    explicit PowerOffHandler(Logger* logger) : LoggerCommandHandler(2, 0, logger) {}
    void execute(const uint8_t* arguments) override;
  };
  class RestartHandler : public LoggerCommandHandler {
   public:
    explicit RestartHandler(Logger* logger) : LoggerCommandHandler(3, 0, logger) {}
    void execute(const uint8_t* arguments) override;
  };
  class DeleteRobotKinematicCalibrationHandler : public LoggerCommandHandler {
   public:
    explicit DeleteRobotKinematicCalibrationHandler(Logger* logger) : LoggerCommandHandler(4, 0, logger) {}
    void execute(const uint8_t* arguments) override;
  };
  // Byte 0 the text's length n (above 200: 200), bytes 1 to n the text.
  class SetFirmwarePathHandler : public LoggerCommandHandler {
   public:
    static constexpr uint32_t kArgumentLength = 201;
    static constexpr uint8_t kMaxTextLength = 200;
    explicit SetFirmwarePathHandler(Logger* logger) : LoggerCommandHandler(5, kArgumentLength, logger) {}
    void execute(const uint8_t* arguments) override;
  };
  class DeleteForceTorqueCompensationHandler : public LoggerCommandHandler {
   public:
    explicit DeleteForceTorqueCompensationHandler(Logger* logger) : LoggerCommandHandler(5, 0, logger) {}
    void execute(const uint8_t* arguments) override;
  };

  // The daemon: builds the driver stack from the configuration (the joint
  // selection is kept and not used).
  Logger(uint8_t jointSelection, configuration::RobotKinematicModel& model, ::Configuration& configuration,
         const LoggerOptions& options = {});
  // Over given devices (tests): no driver stack.
  Logger(const arm::ArmDevices& devices, const configuration::IJointConf& joints, const LoggerOptions& options);
  // Stops what still runs (the log threads last).
  ~Logger() override;
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // Starts the console, the control socket and the link, then runs the
  // control thread until the loop has ended.
  void start();
  void join();
  // Any thread: the loop ends after its current cycle.
  void stop();
  void* run() override;
  // Stops both log threads after they have written what is queued.
  void stopLogThreads();

  // One control cycle (steps 1 to 8 above); the loop's body.
  void cycle();
  // The power-down phase; returns when the arm is unpowered or, with
  // powerDownFailed set, when the time limit has passed.
  void powerDown();
  void pushControlData();
  bool needsRestart();
  // The link's read, and whether the bus is still there: the link's lost
  // flag after the read, a read that waited out the hand-off time-out on a
  // bus whose devices have gone, or reads that handed over nothing for
  // kBusLost, set busGone and end the loop (and the power-down phase).
  bool readArm();

  void setFirmwareFolder(const std::string& folder);
  std::string getFirmwareFolder() const;

  // For the entry and tests.
  bool isRunning() const { return running_.load(); }
  bool isStopRequested() const { return stopRequested_.load(); }
  bool isShutDown() const { return shutDown_.load(); }
  // The power-down phase ended at its time limit with the arm still powered.
  bool isPowerDownFailed() const { return powerDownFailed_.load(); }
  // The arm's bus went away under the daemon (its devices left their
  // folder): the loop ended without powering the arm down, which nothing
  // could reach any more.
  bool isBusGone() const { return busGone_.load(); }
  // Of a bus gone: its devices stayed in their folder, but nothing was
  // handed over on them for kBusLost.
  bool isBusSilent() const { return busSilent_.load(); }
  // Of a bus gone: the link saw its control channel end.
  bool isBusEnded() const { return busEnded_.load(); }
  // The link to the arm did not open at the start: the loop ended at once.
  bool isLinkNotOpened() const { return linkNotOpened_.load(); }
  std::chrono::milliseconds getPowerDownTimeLimit() const { return powerDownTimeLimit_; }
  bool isRestarted() const { return restarted_.load(); }
  // The boards' restart runs (on its own thread).
  bool isRestarting() const { return restarting_.load(); }
  uint8_t getJointSelection() const { return jointSelection_; }
  uint8_t getPowerDownCountdown() const { return countdown_; }
  arm::Arm& arm() { return arm_; }
  PowerStateMachine& powerState() { return powerState_; }
  StatusScreen& statusScreen() { return *statusScreen_; }
  TerminalView& terminalView() { return *terminalView_; }
  netcontrol::ControlSocket& controlSocket() { return *controlSocket_; }
  LoggerHandler& loggerHandler() { return loggerHandler_; }
  JointView& jointView(size_t index) { return *jointViews_[index]; }
  ToolView& toolView() { return toolView_; }
  DriverMessageHandler& driverMessageLog() { return *driverMessageLog_; }
  LoggerLogHandler& ownLog() { return *ownLog_; }
  dev::LLInterface::DriverMessageQueue& driverMessages() { return driverMessages_; }
  DriverStack* driverStack() { return stack_.get(); }
  const utility::PThread& controlThread() const { return controlThread_; }

 private:
  Logger(::Configuration* configuration, configuration::RobotKinematicModel* model, const arm::ArmDevices* devices,
         const configuration::IJointConf& joints, uint8_t jointSelection, const LoggerOptions& options);
  // Starts the boards' restart on its own thread; the cycles that follow
  // only publish the status until it has ended (endRestart).
  void restartBoards();
  void runRestart();
  void holdDuringRestart();
  void endRestart();
  void applySafetySpeedLimits();
  bool anyJointMoving();

  // 1
  std::atomic<bool> running_{false};
  std::atomic<bool> stopRequested_{false};
  std::atomic<bool> shutDown_{false};
  std::atomic<bool> restarted_{false};
  std::atomic<bool> powerDownFailed_{false};
  std::atomic<bool> busGone_{false};
  std::atomic<bool> busSilent_{false};
  std::atomic<bool> busEnded_{false};
  std::atomic<bool> linkNotOpened_{false};
  const std::chrono::milliseconds powerDownTimeLimit_;
  // 2, 3
  utility::PThread controlThread_;
  dev::LLInterface::DriverMessageQueue driverMessages_{kDriverMessageCapacity};
  // The driver stack (the arm's boards, safety objects and link), or none.
  std::unique_ptr<DriverStack> stack_;
  const configuration::IJointConf& joints_;
  const uint8_t jointSelection_;
  arm::Arm arm_;
  ToolView toolView_;
  std::unique_ptr<DriverMessageHandler> driverMessageLog_;
  std::unique_ptr<LoggerLogHandler> ownLog_;
  std::unique_ptr<ControllerLogScreen> internalLogScreen_;
  std::unique_ptr<TerminalView> terminalView_;
  mutable utility::Mutex firmwareFolderMutex_{"logger::Logger::firmwareFolder"};
  std::string firmwareFolder_;  // guarded by firmwareFolderMutex_
  LoggerHandler loggerHandler_;
  std::unique_ptr<netcontrol::ControlSocket> controlSocket_;
  PowerOnHandler powerOnHandler_{this};
  PowerOffHandler powerOffHandler_{this};
  RestartHandler restartHandler_{this};
  DeleteRobotKinematicCalibrationHandler deleteCalibrationHandler_{this};
  SetFirmwarePathHandler setFirmwarePathHandler_{this};
  DeleteForceTorqueCompensationHandler deleteCompensationHandler_{this};
  PowerStateMachine powerState_;
  std::unique_ptr<StatusScreen> statusScreen_;
  std::array<std::unique_ptr<JointView>, 6> jointViews_;
  std::unique_ptr<MessageScreen> systemLogScreen_;
  std::unique_ptr<BootloaderScreen> bootloaderScreen_;
  // The control thread's.
  netcontrol::ControlDataMessage controlData_;
  math::Vector6d targetSpeeds_{};
  // The boards' restart reboots the boards one after the other and waits
  // for each (seconds when one does not answer): it runs on this thread
  // while the control thread, touching no link, publishes the last status
  // once per hand-off period and keeps the requests for after it.
  class RestartJob : public utility::Runnable {
   public:
    explicit RestartJob(Logger* logger) : logger_(logger) {}
    void* run() override;

   private:
    Logger* logger_;
  };
  RestartJob restartJob_{this};
  utility::PThread restartThread_{&restartJob_, utility::PThread::SCHEDULER_OTHER, 0, "BoardRestart", kStackSize};
  std::atomic<bool> restarting_{false};
  // The arm has been powered since the start: no restart without a request
  // (the control thread's).
  bool armPowered_ = false;
  // Since when the reads have handed over nothing (the control thread's).
  bool silent_ = false;
  std::chrono::steady_clock::time_point silentSince_{};
  uint8_t countdown_ = kPowerDownCountdown;
};

}  // namespace logger
