/*
 * Restarts the controller's boards in a fixed order and waits for them to reach the wanted boot
 * states. buildRebooters fills a map keyed by step number, and rebootAll walks it in key order and
 * ends at the first failure. A step reports failure by throwing ExceptInitializeError, which
 * rebootSafe turns into a fault on the stop modifier unless the controller is stopping. The waits
 * step the boot control themselves and then poll the state, so they need no other thread to drive
 * it. A stop request cuts the waits short.
 */
#include "driverH5/dev/Rebooter.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "driverH5/dev/IMMI.h"
#include "driverH5/dev/LLInterface.h"
#include "driverH5/dev/SCB.h"
#include "driverH5/dev/SafetyConfigurationTransmitter.h"
#include "driverH5/lowlevelinterface/CommunicationControl.h"
#include "driverH5/safety/Setup.h"
#include "platform/kernelops/KernelOps.h"
#include "utility/ControllerTime.h"
#include "utility/Log.h"
#include "utility/StopState.h"

namespace dev {

namespace {

using Device = shared::device::DeviceAddress_t;

constexpr int32_t REBOOT_COMMAND = 36;
constexpr int32_t STOP_SAFETY_SYSTEM_COMMAND = 43;

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
void sleepUs(int us) { std::this_thread::sleep_for(std::chrono::microseconds(us)); }
// The boards' reboot ends on the low-level stop and on the process stop: a
// controller asked to stop while its boards reboot (no arm powered) does not
// wait out the boards' time-outs.
bool shutdownRequested() { return isLowLevelShutdownRequested() || isShutdownRequested(); }

// Repeats setCommand(36) and sendCommand until it went out or the shutdown
// request is set.
template <class Send>
void sendRebootUntilSent(ISpecialCommandDevice& board, Send send) {
  while (!shutdownRequested()) {
    board.setCommand(REBOOT_COMMAND);
    sleepMs(1);
    if (send()) return;
  }
}

}  // namespace

// Serves the log lines only; a state outside the list is printed as "Unknown" rather than treated
// as an error.
const char* bootStatusToString(int32_t state) {
  switch (state) {
    case BOOT_INITIALIZING: return "INITIALIZING";
    case BOOT_IDLE: return "IDLE";
    case BOOT_ERROR: return "ERROR";
    case BOOT_DONE: return "DONE";
    case BOOT_BOOTED: return "BOOTED";
    case BOOT_BOOTING: return "BOOTING";
    case BOOT_BOOTLOADING: return "BOOTLOADING";
    case BOOT_UPDATED: return "UPDATED";
    case BOOT_RESTARTING: return "RESTARTING";
    default: return "Unknown";
  }
}

ExceptInitializeError::ExceptInitializeError(uint32_t subCode)
    : error_(subCode), text_("Robot initialize error, sub-code " + std::to_string(subCode)) {}

// Gives an empty pointer when no node with this network id has been reported. Null entries in the
// list are skipped, and the first match wins.
std::shared_ptr<bootloader::IBootNodeData> findBootNode(bootloader::IBootloaderStatusProvider& status,
                                                        uint8_t networkId) {
  for (const auto& node : status.getBootNodes())
    if (node && node->getNetworkId() == networkId) return node;
  return {};
}

namespace {
// Takes the first non-null device, which need not be the one at index 0. An unknown node and a
// node without devices both give an empty pointer.
std::shared_ptr<bootloader::BootDevice> firstDevice(bootloader::IBootloaderStatusProvider& status,
                                                    uint8_t networkId) {
  const auto node = findBootNode(status, networkId);
  if (!node) return {};
  for (const auto& device : node->getDevices())
    if (device) return device;
  return {};
}
}  // namespace

// A result of 0 also stands for "no such node or device yet", so callers can poll without checking
// for presence first.
int32_t firstDeviceState(bootloader::IBootloaderStatusProvider& status, uint8_t networkId) {
  const auto device = firstDevice(status, networkId);
  return device ? device->getBootState() : 0;
}

bool firstDeviceNeedsUpdate(bootloader::IBootloaderStatusProvider& status, uint8_t networkId) {
  const auto device = firstDevice(status, networkId);
  // A device that has not been reported counts as needing an update. The rebooters that skip an
  // up-to-date board therefore go on with the reboot when they know nothing about it.
  return !device || device->needsFirmwareUpdate();
}

int32_t processorNodeState(bootloader::IBootloaderStatusProvider& status, uint8_t networkId) {
  const auto node = findBootNode(status, networkId);
  if (!node) return 0;
  const auto devices = node->getDevices();
  // Answers with the node's state only once the devices at index 1 and 2 are both present. With
  // just the device at index 0 reported, the result stays 0.
  if (devices.size() < 3 || !devices[1] || !devices[2]) return 0;
  return node->getState();
}

// ---- Rebooter -------------------------------------------------------------------

Rebooter::Rebooter(const RebooterContext& context, std::unique_ptr<bootloader::IRebootStrategy> policy)
    : link_(context.link),
      bootControl_(context.bootControl),
      bootStatus_(context.bootStatus),
      communication_(context.communication),
      stopModifier_(context.stopModifier),
      policy_(std::move(policy)) {}

Rebooter::~Rebooter() = default;

bool Rebooter::rebootSafe() {
  try {
    reboot();
    // A reboot() that returned normally during a stop still counts as not done, because its loops
    // may have ended early. rebootAll tells this false from a failure by asking for the stop
    // request itself.
    return !isShutdownRequested();
  } catch (const ExceptInitializeError& e) {
    // A step the controller's stop cut short is no board failure.
    if (isShutdownRequested()) return false;
    stopModifier_.fault(FAULT_SOURCE, e.getError(), utility::getControllerTimeUs());
    return false;
  }
}

void Rebooter::reportPowerupFailure() {
  stopModifier_.fault(FAULT_SOURCE, errorcodes::ErrorBase(errorcodes::ROBOT_POWERUP_FAILURE::ERROR_CODE, 0u),
                      utility::getControllerTimeUs());
}

// Advances the boot control by one step under this rebooter's own policy. The state read
// afterwards through getBootState is what the waits compare.
int32_t Rebooter::bootStep() {
  NoBooting none;
  return bootControl_.step(policy_ ? *policy_ : static_cast<bootloader::IRebootStrategy&>(none));
}

// Fetched anew on every call rather than kept, since FpgaRebooter closes and reopens the link in
// the middle of its work. The pointer is dereferenced unchecked, so the communication must have a
// sender by then.
lowlevelinterface::DataSender& Rebooter::dataSender() { return *communication_.getDataDataSender(); }

bool Rebooter::targetReached(int32_t target, int32_t current) {
  // BOOTING lasts from the start command to the board's first report of its
  // running application. A board that answers the start at once reports
  // BOOTED within the same boot step, so its BOOTING is never seen: a device
  // that is BOOTED has been started, which is what a wait for BOOTING asks.
  return current == target || (target == BOOT_BOOTING && current == BOOT_BOOTED);
}

// Waits for the target state in at most VERIFY_STEPS rounds of about 1 ms plus the boot step.
// Returning means the target was reached; running out of rounds or a stop request both end in the
// throw, so callers need no result to check.
void Rebooter::verifyBootStatus(int32_t target) {
  bootStep();
  int32_t previous = getBootState();
  int32_t current = previous;
  for (int i = 0; i < VERIFY_STEPS; ++i) {
    if (shutdownRequested()) break;
    sleepMs(1);
    bootStep();
    current = getBootState();
    // A board found loading firmware is followed to the end inside this one round, so a long
    // update does not use up the rounds left for reaching the target.
    if (current == BOOT_BOOTLOADING) {
      // previous takes the state the update ended in, so the change log below reports only what
      // happened after it.
      previous = performUpdateFirmware();
      bootStep();
      link_.updateRobotMode();
      sleepMs(1);
      current = getBootState();
    }
    if (current != previous) {
      utility::log(utility::LOG_DEBUG, "Rebooter::%s - States changed - Prev: %s - New: %s", "verifyBootStatus",
                   bootStatusToString(previous), bootStatusToString(current));
      previous = current;
    }
    if (targetReached(target, current)) {
      utility::log(utility::LOG_DEBUG, "Rebooter::%s - target state achieved - Target: %s - Actual: %s",
                   "verifyBootStatus", bootStatusToString(target), bootStatusToString(current));
      return;
    }
  }
  utility::log(utility::LOG_ERROR, "Rebooter::%s - Verification of boot status failed (Target: %s - Actual: %s)",
               "verifyBootStatus", bootStatusToString(target), bootStatusToString(current));
  throw ExceptInitializeError(ExceptInitializeError::BOOT_STATE_TIMEOUT);
}

int32_t Rebooter::performUpdateFirmware() {
  utility::log(utility::LOG_INFO, "Rebooter::%s: Updating Firmware...", "performUpdateFirmware");
  link_.updateRobotMode();
  // Has no time limit: it ends when the state leaves BOOTLOADING or a stop is requested. The robot
  // mode is refreshed in each round so that it keeps following the update.
  while (getBootState() == BOOT_BOOTLOADING && !shutdownRequested()) {
    bootStep();
    bootControl_.clearNodesExceptFpgaTpImmi();
    link_.updateRobotMode();
    sleepMs(1);
  }
  utility::log(utility::LOG_INFO, "Rebooter::%s: Done Updating Firmware!", "performUpdateFirmware");
  link_.updateRobotMode();
  return getBootState();
}

// ---- dependency rebooters ---------------------------------------------------------

DependencyRebooter::DependencyRebooter(bootloader::IBootloaderStatusProvider& bootStatus,
                                       ISpecialCommandDevice& board)
    : bootStatus_(bootStatus), board_(board) {}

// A board that is still BOOTED has not obeyed the reboot yet. Once the attempts are used up the
// answer is false even then, which lets the caller's loop finish.
bool DependencyRebooter::needsReboot() { return getBootState() == BOOT_BOOTED && attempts_ != 0; }

// Tries just once, unlike sendRebootUntilSent: the caller's loop comes back for the next try, so
// one board that can't be reached does not hold up the others.
bool DependencyRebooter::sendReboot(lowlevelinterface::DataSender& sender) {
  board_.setCommand(REBOOT_COMMAND);
  return board_.sendCommand(sender);
}

void DependencyRebooter::reboot(lowlevelinterface::DataSender& sender) {
  if (getBootState() == BOOT_IDLE || attempts_ == 0) {
    attempts_ = 0;
    return;
  }
  // A command that did not go out costs no attempt; only sent reboots are counted down.
  if (!sendReboot(sender)) return;
  --attempts_;
  utility::log(utility::LOG_DEBUG, "DependencyRebooter::%s - reboot sent to %s attempts remaining %i", "reboot",
               getName().c_str(), attempts_);
  // Giving up is only logged. The board is then treated as ready and the sequence goes on to the
  // next step.
  if (attempts_ == 0)
    utility::log(utility::LOG_WARNING, "DependencyRebooter::%s - Timeout waiting for %s A/B to stop", "reboot",
                 getName().c_str());
}

// ---- PreRebooter -------------------------------------------------------------------

PreRebooter::PreRebooter(const RebooterContext& context, ISCBToPreRebooter& scb)
    : Rebooter(context, nullptr), scb_(scb) {}

void PreRebooter::addDependencyRebooter(std::unique_ptr<DependencyRebooter> rebooter) {
  utility::log(utility::LOG_DEBUG, "PreRebooter::%s - Adding rebooter for %s", "addDependencyRebooter",
               rebooter->getName().c_str());
  dependants_.push_back(std::move(rebooter));
}

void PreRebooter::reboot() {
  utility::log(utility::LOG_DEBUG, "PreRebooter::%s - Reboot requested...", "reboot");
  // Read once before the wait: mode 0 skips the voltage check altogether, and a later change of
  // mode does not shorten the wait.
  const int32_t mode = scb_.getScbMode();
  const double start = utility::getControllerTimeSeconds();
  if (mode != 0) {
    // A voltage without a number is not known to have dropped: wait on, as
    // for a voltage that is too high, until the time-out.
    while (!(scb_.getRobotVoltage() <= MAX_REBOOT_VOLTAGE)) {
      // A stop request leaves the wait without throwing. The call after it still sends the stop
      // command, but its own loop then ends before asking any board to reboot.
      if (shutdownRequested()) break;
      const float voltage = scb_.getRobotVoltage();
      utility::log(utility::LOG_DEBUG, "PreRebooter::%s - Robot voltage too high to reboot, currently: %f, mode: %s",
                   "reboot", static_cast<double>(voltage), scbModeToString(mode));
      link_.stopBlockAndFlush();
      link_.stopBlockAndFlush();
      link_.read();
      link_.send(-1);
      // Measured from before the first round, so the limit covers the whole wait, including the
      // time spent in the link calls.
      const double waited = utility::getControllerTimeSeconds() - start;
      if (waited >= VOLTAGE_TIMEOUT_SECONDS) {
        utility::log(utility::LOG_ERROR,
                     "PreRebooter::%s - Timeout while waiting for arm to power down, voltage: %fV, mode: %s, waiting "
                     "time: %fs",
                     "reboot", static_cast<double>(scb_.getRobotVoltage()), scbModeToString(mode), waited);
        throw ExceptInitializeError(ExceptInitializeError::VOLTAGE_NOT_DROPPED);
      }
    }
  }
  rebootDependantSafetySystem();
}

void PreRebooter::rebootDependantSafetySystem() {
  utility::log(utility::LOG_DEBUG, "PreRebooter::%s - Starting, has %zu rebooters", "rebootDependantSafetySystem",
               dependants_.size());
  // Nodes known from before are dropped ahead of the stop command, so the loop below judges the
  // boards by what is reported from here on. The 10 ms pause and one boot step give the first
  // reports time to arrive.
  bootControl_.clearNodes();
  dataSender().sendSpecialCommand(15, Device::DEVICE_15, static_cast<uint8_t>(STOP_SAFETY_SYSTEM_COMMAND));
  sleepMs(10);
  NoBooting none;
  bootControl_.step(none);
  std::vector<bool> ready(dependants_.size(), false);
  for (auto& dependant : dependants_) dependant->resetAttempts();
  // Repeats about every 50 ms until all boards are ready in the same pass. With two attempts, a
  // board that stays BOOTED gets a reboot in passes one and two if both go out, and pass three
  // marks it ready. There are as many sends as attempts, so a board whose sends keep failing keeps
  // the loop running.
  while (!shutdownRequested()) {
    for (size_t i = 0; i < dependants_.size(); ++i) {
      DependencyRebooter& dependant = *dependants_[i];
      if (dependant.needsReboot()) {
        utility::log(utility::LOG_DEBUG, "PreRebooter::%s - Requesting %s to reboot", "rebootDependantSafetySystem",
                     dependant.getName().c_str());
        dependant.reboot(dataSender());
        // Takes back an earlier ready mark, because a board can turn up as BOOTED after it was
        // passed over in a previous round.
        ready[i] = false;
      } else if (!ready[i]) {
        utility::log(utility::LOG_DEBUG, "PreRebooter::%s - %s ready", "rebootDependantSafetySystem",
                     dependant.getName().c_str());
        ready[i] = true;
      }
    }
    bootControl_.step(none);
    sleepMs(50);
    bool allReady = true;
    for (bool r : ready) allReady = allReady && r;
    if (allReady) break;
  }
  utility::log(utility::LOG_DEBUG, "PreRebooter::%s - Done", "rebootDependantSafetySystem");
}

// ---- FpgaRebooter -------------------------------------------------------------------

FpgaRebooter::FpgaRebooter(const RebooterContext& context, std::string busDirectory,
                           platform::kernelops::KernelOps* ops)
    : Rebooter(context, std::make_unique<RebootOnlyFpga>()), busDirectory_(std::move(busDirectory)), ops_(ops) {}

// Operations handed to the constructor take precedence; with null, the ones belonging to the bus
// directory are looked up on each use.
platform::kernelops::KernelOps& FpgaRebooter::ops() {
  return ops_ != nullptr ? *ops_ : platform::kernelops::forBusDirectory(busDirectory_);
}

void FpgaRebooter::reboot() {
  // Gives the board up to 200 rounds of 10 ms, about 2 s plus the boot steps, to leave
  // INITIALIZING before its state decides the path below.
  for (int i = 0; i < 200 && getBootState() == BOOT_INITIALIZING && !shutdownRequested(); ++i) {
    bootStep();
    sleepMs(10);
  }
  // A running FPGA with current firmware is left alone, which also spares the driver reload. Its
  // device is the first one on node 0.
  if (getBootState() == BOOT_BOOTED && !firstDeviceNeedsUpdate(bootStatus_, 0)) return;
  // From IDLE the board can be started directly. From any other state it is told to reboot first,
  // and the driver is cycled once here and once more after the start, so this path reloads it
  // twice.
  if (getBootState() != BOOT_IDLE) {
    link_.resetReaders();
    dataSender().sendSpecialCommand(0, Device::DEVICE_1, static_cast<uint8_t>(REBOOT_COMMAND));
    bootControl_.clearNodes();
    rebootRepeatableSteps();
  }
  link_.resetReaders();
  // Waits for the start, not for the finished boot; targetReached accepts BOOTED here as well.
  verifyBootStatus(BOOT_BOOTING);
  rebootRepeatableSteps();
}

// The order matters: the devices are closed before the module is unloaded, since the kernel
// refuses to unload a module in use. The PCI device is removed after that, and a rescan then
// brings it back for the link to open. A failure in any of these steps throws, but a failed
// priority change is only logged.
void FpgaRebooter::rebootRepeatableSteps() {
  link_.close();
  if (!communication_.isAllDevicesClosed()) {
    utility::log(utility::LOG_ERROR, "FpgaRebooter::%s - Not all devices are closed!!!", "rebootRepeatableSteps");
    throw ExceptInitializeError(ExceptInitializeError::DEVICES_NOT_CLOSED);
  }
  unloadXillybusDrivers();
  // Stopping, the driver stays unloaded: nothing more goes to the bus.
  if (isShutdownRequested()) return;
  sleepMs(100);
  hotplugRemoveFpgaDevice();
  loadXillybusDrivers();
  openCommunicationDevices();
  setXillybusIRQPriority();
}

void FpgaRebooter::unloadXillybusDrivers() {
  const int rc = ops().unloadModule(DRIVER_MODULE);
  if (rc != 0) {
    utility::log(utility::LOG_ERROR, "FpgaRebooter::%s - Failed to unload xillybus drivers (%s)",
                 "unloadXillybusDrivers", std::strerror(rc));
    throw ExceptInitializeError(ExceptInitializeError::DRIVER_UNLOAD_FAILED);
  }
  // A successful unload may leave device nodes visible for a moment, so their disappearance is
  // polled every 100 ms. If they outlast the tries, this only warns and the sequence continues.
  for (int i = 0; i < DRIVER_TRIES; ++i) {
    if (!lowlevelinterface::XillybusDev::xillybusDeviceReady(busDirectory_, false)) return;
    if (shutdownRequested()) return;
    sleepMs(100);
  }
  utility::log(utility::LOG_WARNING, "FpgaRebooter::%s - Failed to unload xillybus drivers", "unloadXillybusDrivers");
}

// Removes the device from the PCI bus through sysfs, so that the later rescan discovers it afresh
// instead of keeping the old entry.
void FpgaRebooter::hotplugRemoveFpgaDevice() {
  const char* path = lowlevelinterface::Fpgatools::PCI_REMOVE_PATH;
  if (!ops().writeSysfs(path)) {
    utility::log(utility::LOG_ERROR, "FpgaRebooter::%s - Failed to hotplug remove FPGA device (file '%s' didn't open)",
                 "hotplugRemoveFpgaDevice", path);
    throw ExceptInitializeError(ExceptInitializeError::PCI_REMOVE_FAILED);
  }
  sleepUs(100);
}

void FpgaRebooter::loadXillybusDrivers() {
  const char* path = lowlevelinterface::Fpgatools::PCI_RESCAN_PATH;
  // Readiness is tested before each rescan, so no further rescan is written once the devices are
  // back. The test after the loop covers the last rescan, and also decides the outcome when a stop
  // request ended the loop.
  for (int i = 0; i < DRIVER_TRIES && !shutdownRequested(); ++i) {
    if (lowlevelinterface::XillybusDev::xillybusDeviceReady(busDirectory_, false)) return;
    if (!ops().writeSysfs(path)) {
      utility::log(utility::LOG_ERROR,
                   "FpgaRebooter::%s - Failed rescanning for Xilibus devices (file '%s' didn't open)",
                   "loadXillybusDrivers", path);
      throw ExceptInitializeError(ExceptInitializeError::PCI_RESCAN_FAILED);
    }
    sleepMs(100);
  }
  if (lowlevelinterface::XillybusDev::xillybusDeviceReady(busDirectory_, true)) return;
  utility::log(utility::LOG_ERROR, "FpgaRebooter::%s - Failed loading xillybus drivers (maximum number of tries exceeded)",
               "loadXillybusDrivers");
  throw ExceptInitializeError(ExceptInitializeError::DEVICES_NOT_BACK);
}

void FpgaRebooter::openCommunicationDevices() {
  if (!link_.open()) {
    utility::log(utility::LOG_ERROR, "FpgaRebooter::%s - Failed opening communication device (node didn't open)",
                 "openCommunicationDevices");
    throw ExceptInitializeError(ExceptInitializeError::DEVICES_NOT_OPENED);
  }
}

// The kernel creates the interrupt thread when the driver claims its interrupt, so a reload brings
// a new thread and the priority has to be set each time. Failing to do so is logged and tolerated,
// as the boards can still be rebooted without it.
void FpgaRebooter::setXillybusIRQPriority() {
  platform::kernelops::KernelOps& kernel = ops();
  // Only the kernel's interrupt thread of the driver qualifies, never a
  // process that merely carries the name.
  const pid_t pid = kernel.findInterruptThreadByCommand(IRQ_THREAD_TEXT);
  if (pid <= 0) {
    utility::log(utility::LOG_WARNING, "FpgaRebooter::%s - Failed to get pid for %s", "setXillybusIRQPriority",
                 IRQ_THREAD_TEXT);
    return;
  }
  int priority = 0;
  // Reading the priority first acts as a check that the thread can be queried; the value read does
  // not influence the one set.
  if (const int rc = kernel.getSchedulingPriority(pid, priority); rc != 0) {
    utility::log(utility::LOG_WARNING, "FpgaRebooter::%s - Failed to get sched param for %d (%s)",
                 "setXillybusIRQPriority", static_cast<int>(pid), std::strerror(rc));
    return;
  }
  if (const int rc = kernel.setSchedulingPriority(pid, IRQ_PRIORITY); rc != 0) {
    utility::log(utility::LOG_WARNING, "FpgaRebooter::%s - Unable to set xillybus IRQ priority (%s)",
                 "setXillybusIRQPriority", std::strerror(rc));
    return;
  }
  utility::log(utility::LOG_INFO, "FpgaRebooter::%s - Xillybus IRQ priority was set to: %d on pid: %d",
               "setXillybusIRQPriority", IRQ_PRIORITY, static_cast<int>(pid));
}

// ---- TpRebooter ---------------------------------------------------------------------

TpRebooter::TpRebooter(const RebooterContext& context, ISpecialCommandDevice& teachPendant,
                       const safety::ISafetyCRC& setup)
    : Rebooter(context, std::make_unique<RebootOnlyTP>()), teachPendant_(teachPendant), setup_(setup) {}

int32_t TpRebooter::getBootState() {
  // A pendant that is not configured reports BOOTED, so nothing waits for a board that is not
  // there. The flag is refreshed at the start of each reboot().
  if (!teachPendantConfigured_) return BOOT_BOOTED;
  const auto node = findBootNode(bootStatus_, 13);
  return node ? node->getState() : 0;
}

void TpRebooter::reboot() {
  utility::log(utility::LOG_DEBUG, "TpRebooter::%s - Reboot requested...", "reboot");
  teachPendantConfigured_ = setup_.isTeachPendantEnabled();
  if (!teachPendantConfigured_) return;
  const int32_t state = getBootState();
  // A pendant in the middle of loading firmware is not interrupted. The plain return counts as
  // success, so the sequence moves on to the next board.
  if (state == BOOT_BOOTLOADING) {
    utility::log(utility::LOG_WARNING, "TpRebooter::%s - Skipping reboot, TP in BootStatus: %u", "reboot",
                 static_cast<unsigned>(state));
    return;
  }
  sendRebootUntilSent(teachPendant_, [&] { return teachPendant_.sendCommand(dataSender()); });
  sleepMs(10);
  utility::log(utility::LOG_DEBUG, "TpRebooter::%s - Validating BOOTED", "reboot");
  try {
    verifyBootStatus(BOOT_BOOTED);
  } catch (const ExceptInitializeError&) {
    throw ExceptInitializeError(ExceptInitializeError::TP_NOT_BOOTED);
  }
  utility::log(utility::LOG_DEBUG, "TpRebooter::%s - Complete", "reboot");
}

// ---- IMMI rebooters ------------------------------------------------------------------

IMMIFPGARebooter::IMMIFPGARebooter(const RebooterContext& context, IMMI& immi, const safety::ISafetyCRC& setup)
    : Rebooter(context, std::make_unique<RebootOnlyIMMIFPGA>()), immi_(immi), setup_(setup) {}

void IMMIFPGARebooter::reboot() {
  utility::log(utility::LOG_DEBUG, "IMMIFPGARebooter::%s - Reboot requested...", "reboot");
  immiConfigured_ = setup_.isEuromap67Enabled();
  if (!immiConfigured_) {
    utility::log(utility::LOG_DEBUG, "IMMIFPGARebooter::%s - Skipping reboot as IMMI not configured", "reboot");
    return;
  }
  // Wraps all of the steps, so a failed wait for IDLE and a failed wait for BOOTED give the same
  // sub-code.
  try {
    rebootSteps();
  } catch (const ExceptInitializeError&) {
    throw ExceptInitializeError(ExceptInitializeError::IMMI_FPGA_NOT_BOOTED);
  }
}

void IMMIFPGARebooter::rebootSteps() {
  // Needs both conditions: a BOOTED board that has an update pending, or whose device is unknown,
  // is rebooted all the same.
  if (getBootState() == BOOT_BOOTED && !firstDeviceNeedsUpdate(bootStatus_, 14)) {
    utility::log(utility::LOG_DEBUG, "IMMIFPGARebooter::%s - FPGA is up-to-date and booted, skipping.", "reboot");
    return;
  }
  // A board already in IDLE needs no reboot command and goes straight to the wait for BOOTED.
  // Otherwise IDLE is awaited first, which shows that the command took effect before the new boot
  // is judged.
  if (getBootState() != BOOT_IDLE) {
    utility::log(utility::LOG_DEBUG, "IMMIFPGARebooter::%s - Sending reboot", "reboot");
    sendRebootUntilSent(immi_, [&] { return immi_.sendCommandToDevice(dataSender(), 1); });
    sleepMs(10);
    utility::log(utility::LOG_DEBUG, "IMMIFPGARebooter::%s - Validating IDLE", "reboot");
    verifyBootStatus(BOOT_IDLE);
    utility::log(utility::LOG_DEBUG, "IMMIFPGARebooter::%s - Complete", "reboot");
  }
  utility::log(utility::LOG_DEBUG, "IMMIFPGARebooter::%s - Validating booted", "reboot");
  verifyBootStatus(BOOT_BOOTED);
  utility::log(utility::LOG_DEBUG, "IMMIFPGARebooter::%s - Reboot success", "reboot");
}

IMMIRebooter::IMMIRebooter(const RebooterContext& context, ISpecialCommandDevice& immi,
                           const safety::ISafetyCRC& setup)
    : Rebooter(context, std::make_unique<RebootOnlyIMMI>()), immi_(immi), setup_(setup) {}

// Has no shortcut for a board that is up to date: whenever the interface is enabled, the reboot is
// sent and BOOTED awaited.
void IMMIRebooter::reboot() {
  utility::log(utility::LOG_DEBUG, "IMMIRebooter::%s - Reboot requested...", "reboot");
  immiConfigured_ = setup_.isEuromap67Enabled();
  if (!immiConfigured_) {
    utility::log(utility::LOG_DEBUG, "IMMIRebooter::%s - Skipping reboot as IMMI not configured", "reboot");
    return;
  }
  utility::log(utility::LOG_DEBUG, "IMMIRebooter::%s - Sending reboot", "reboot");
  sendRebootUntilSent(immi_, [&] { return immi_.sendCommand(dataSender()); });
  sleepMs(10);
  utility::log(utility::LOG_DEBUG, "IMMIRebooter::%s - Validating BOOTED", "reboot");
  try {
    verifyBootStatus(BOOT_BOOTED);
  } catch (const ExceptInitializeError&) {
    throw ExceptInitializeError(ExceptInitializeError::IMMI_NOT_BOOTED);
  }
  utility::log(utility::LOG_DEBUG, "IMMIRebooter::%s - Complete", "reboot");
}

// ---- ScbRebooter --------------------------------------------------------------------

ScbRebooter::ScbRebooter(const RebooterContext& context, SCB& scb, safety::ISafetyCRC& setup)
    : Rebooter(context, std::make_unique<RebootAll>()), scb_(scb), setup_(setup) {}

// Node 0 must have been reported before the provider's overall boot state is passed on; until then
// the result is 0.
int32_t ScbRebooter::getBootState() { return findBootNode(bootStatus_, 0) ? bootStatus_.getBootState() : 0; }

// The safety configuration goes out only after both processors report mode 1. The flush, read and
// send at the end then refresh the state through the link, so that what follows does not work on
// data queued during the reboot.
void ScbRebooter::reboot() {
  utility::log(utility::LOG_DEBUG, "ScbRebooter::%s - Reboot requested...", "reboot");
  performBootStep();
  checkStateOfProcessors(1);
  sendSafetyConfiguration();
  utility::log(utility::LOG_DEBUG, "ScbRebooter::%s - Flushing runtime queue", "reboot");
  link_.stopBlockAndFlush();
  utility::log(utility::LOG_DEBUG, "ScbRebooter::%s - Updating state using read command", "reboot");
  link_.read();
  link_.send(-1);
  utility::log(utility::LOG_DEBUG, "ScbRebooter::%s - Complete", "reboot");
}

void ScbRebooter::performBootStep() {
  utility::log(utility::LOG_DEBUG, "ScbRebooter::%s - Performing Boot step", "performBootStep");
  sendRebootUntilSent(scb_, [&] { return scb_.sendCommand(dataSender()); });
  utility::log(utility::LOG_DEBUG, "ScbRebooter::%s - Reboot sent, cleaning internal states", "performBootStep");
  // The resets follow the send loop, so stops and faults raised while the command was still being
  // retried are cleared too. Doing this before the loop would let them survive into the new boot.
  stopModifier_.resetProtectiveStop();
  stopModifier_.resetFaultAndViolation();
  scb_.clearStates();
  sleepMs(10);
  utility::log(utility::LOG_DEBUG, "ScbRebooter::%s - Validating BOOTED", "performBootStep");
  try {
    verifyBootStatus(BOOT_BOOTED);
  } catch (const ExceptInitializeError&) {
    throw ExceptInitializeError(ExceptInitializeError::SCB_NOT_BOOTED);
  }
}

void ScbRebooter::checkStateOfProcessors(int32_t expected) {
  int32_t a = 0;
  int32_t b = 0;
  for (int i = 0; i < PROCESSOR_POLLS && !shutdownRequested(); ++i) {
    sleepMs(10);
    // Without a register reader the poll goes by the modes from the last update instead of
    // failing.
    if (auto* registers = communication_.getRegisterReader()) scb_.update(*registers, setup_.getSafetyIOConfiguration());
    a = scb_.getSCBModeA();
    b = scb_.getSCBModeB();
    // Both processors must show the expected mode in the same poll. A = 1 with B = 0 keeps
    // waiting, while A = 1 with B = 4 throws at once, since the fault and violation modes are not
    // waited out.
    if (a == expected && b == expected) return;
    if (a == 4 || b == 4) {
      utility::log(utility::LOG_ERROR, "ScbRebooter::%s - SCB entered fault state. A: %d, B:%d",
                   "checkStateOfProcessors", a, b);
      throw ExceptInitializeError(ExceptInitializeError::SCB_FAULT);
    }
    if (a == 6 || b == 6) {
      utility::log(utility::LOG_ERROR, "ScbRebooter::%s - SCB entered violation state. A: %d, B:%d",
                   "checkStateOfProcessors", a, b);
      throw ExceptInitializeError(ExceptInitializeError::SCB_VIOLATION);
    }
  }
  utility::log(utility::LOG_ERROR,
               "ScbRebooter::%s - SCB processors are not in expected state. Expected %d, was A: %d, B:%d",
               "checkStateOfProcessors", expected, a, b);
  throw ExceptInitializeError(ExceptInitializeError::SCB_UNEXPECTED_STATE);
}

void ScbRebooter::sendSafetyConfiguration() {
  utility::log(utility::LOG_DEBUG, "ScbRebooter::%s - Transmitting safety configuration", "sendSafetyConfiguration");
  // Retries without a pause. The transmitter is fetched again on each try, so one that is null at
  // first uses up a try but can still appear for the next.
  for (size_t i = 0; i < TRANSMIT_TRIES; ++i) {
    auto* transmitter = safetyconfiguration::SafetyParameterFactory::getInstance()->getTransmitter();
    if (transmitter != nullptr && transmitter->transmit()) return;
    utility::log(utility::LOG_DEBUG, "ScbRebooter::%s - Tranmission failed, retrying. Cnt: %zu/%zu",
                 "sendSafetyConfiguration", i, TRANSMIT_TRIES);
  }
  throw ExceptInitializeError(ExceptInitializeError::SAFETY_CONFIGURATION_NOT_SENT);
}

// ---- the sequence ---------------------------------------------------------------------

bool rebootAll(std::map<int32_t, std::unique_ptr<IBoardRebooter>>& rebooters) {
  // std::map iterates in ascending key order, and that order is the reboot sequence. Steps after a
  // failure are not run.
  for (auto& [step, rebooter] : rebooters) {
    (void)step;
    // The stop request is tested first, so no further board is touched once the controller is
    // stopping.
    const bool rebooted = !isShutdownRequested() && rebooter->rebootSafe();
    if (!rebooted && isShutdownRequested()) {
      utility::log(utility::LOG_INFO, "Rebooting ended: the controller stops");
      return false;
    }
    if (!rebooted) {
      utility::log(utility::LOG_ERROR, "Rebooting failed - Controller FAULTed");
      return false;
    }
  }
  return true;
}

// The keys 0 to 5 set the order: the safety boards are taken down first, then the FPGA that
// carries the bus is restarted, and the remaining boards follow, with the SCB last because it
// receives the safety configuration.
std::map<int32_t, std::unique_ptr<IBoardRebooter>> buildRebooters(const RebooterContext& context,
                                                                  const RebooterBoards& boards,
                                                                  const std::string& busDirectory,
                                                                  platform::kernelops::KernelOps* ops) {
  std::map<int32_t, std::unique_ptr<IBoardRebooter>> rebooters;
  auto pre = std::make_unique<PreRebooter>(context, boards.scb);
  pre->addDependencyRebooter(std::make_unique<SCBDependencyRebooter>(context.bootStatus, boards.scb));
  pre->addDependencyRebooter(std::make_unique<TPDependencyRebooter>(context.bootStatus, boards.teachPendant));
  pre->addDependencyRebooter(std::make_unique<IMMIDependencyRebooter>(context.bootStatus, boards.immi));
  // The dependants are added before the move, as the map only offers the general IBoardRebooter
  // interface afterwards.
  rebooters[0] = std::move(pre);
  rebooters[1] = std::make_unique<FpgaRebooter>(context, busDirectory, ops);
  rebooters[2] = std::make_unique<TpRebooter>(context, boards.teachPendant, boards.setup);
  rebooters[3] = std::make_unique<IMMIFPGARebooter>(context, boards.immi, boards.setup);
  rebooters[4] = std::make_unique<IMMIRebooter>(context, boards.immi, boards.setup);
  rebooters[5] = std::make_unique<ScbRebooter>(context, boards.scb, boards.setup);
  return rebooters;
}

}  // namespace dev
