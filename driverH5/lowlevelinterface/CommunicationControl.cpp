/*
 * Locates the bus's device folder, resets the FPGA when devices are missing from it, and holds the
 * channels that work on those devices. ensureBusRunning probes the folder first and starts a reset
 * only on a miss; the reset then repeats the same probe after each PCI remove and rescan.
 * CommunicationControl builds all its channels on one folder path ending in '/', and hands the
 * robot control calls to a manager built on the control reader and writer.
 */
#include "driverH5/lowlevelinterface/CommunicationControl.h"

#include <sys/stat.h>

#include <cstdlib>
#include <exception>
#include <thread>

#include "driverH5/lowlevelinterface/Exceptions.h"
#include "platform/kernelops/KernelOps.h"
#include "utility/Log.h"
#include "utility/StopState.h"
#include "utility/SystemUtilities.h"

namespace lowlevelinterface {

// ---- XillybusDev ------------------------------------------------------------

namespace XillybusDev {

namespace {
std::string withSlash(std::string dir) {
  // An empty name becomes "/", and "/tmp/bus" becomes "/tmp/bus/", so a device name can be
  // appended directly.
  if (dir.empty() || dir.back() != '/') dir.push_back('/');
  return dir;
}
}  // namespace

std::string getDeviceDirectory() {
  const char* value = std::getenv(DEVICE_DIRECTORY_VARIABLE);
  // A variable set to an empty string counts as unset; withSlash would otherwise turn it into the
  // root folder.
  if (value != nullptr && *value != '\0') return withSlash(value);
  return DEFAULT_DEVICE_DIRECTORY;
}

std::string getSimulatedDeviceDirectory() { return SIMULATED_DEVICE_DIRECTORY; }

bool xillybusDeviceReady(const std::string& directory, bool logMissing) {
  const std::string dir = withSlash(directory);
  if (!utility::isDirectory(dir)) {
    if (logMissing) utility::log(utility::LOG_ERROR, "XillybusDev::%s: VKBus directory not found", "xillybusDeviceReady");
    return false;
  }
  for (const char* name : DEVICE_NAMES) {
    const std::string path = dir + name;
    struct stat st {};
    // Only existence is checked: nothing is opened, so the probe cannot block on a device or pipe,
    // and success does not promise that a later open works.
    if (::stat(path.c_str(), &st) != 0) {
      if (logMissing) {
        utility::log(utility::LOG_ERROR, "XillybusDev::%s: Device '%s' not found", "xillybusDeviceReady",
                     path.c_str());
      }
      // The first missing name ends the probe, so one call logs at most one device.
      return false;
    }
  }
  return true;
}

bool xillybusDeviceReady(bool logMissing) { return xillybusDeviceReady(getDeviceDirectory(), logMissing); }

}  // namespace XillybusDev

// ---- Fpgatools ----------------------------------------------------------------

Fpgatools::Fpgatools(std::string directory, platform::kernelops::KernelOps* ops, std::chrono::microseconds attemptDelay)
    : directory_(std::move(directory)),
      ops_(ops != nullptr ? *ops : platform::kernelops::forBusDirectory(directory_)),
      attemptDelay_(attemptDelay) {}

// Uses the kernel operations picked in the constructor: the caller's, or those forBusDirectory
// returns for this folder.
bool Fpgatools::writeSysfs(const std::string& path) { return ops_.writeSysfs(path); }

bool Fpgatools::ResetFPGA() {
  try {
    // The loop has no condition of its own, so at least one full remove, rescan and probe takes
    // place.
    for (int attempt = 1;; ++attempt) {
      // A failed remove is only logged; the rescan below still runs.
      if (!writeSysfs(PCI_REMOVE_PATH)) {
        utility::log(utility::LOG_WARNING, "Fpgatools::%s - Failed to remove FPGA device (file '%s' didn't open)",
                     "ResetFPGA", PCI_REMOVE_PATH);
      }
      if (!writeSysfs(PCI_RESCAN_PATH)) {
        utility::log(utility::LOG_WARNING, "Fpgatools::%s - Failed to reload FPGA device (file '%s' didn't open)",
                     "ResetFPGA", PCI_RESCAN_PATH);
      }
      if (attemptDelay_.count() > 0) std::this_thread::sleep_for(attemptDelay_);
      // Missing devices are logged on a single attempt, so the retries don't repeat the same
      // error.
      if (XillybusDev::xillybusDeviceReady(directory_, attempt == LOGGED_ATTEMPT)) return true;
      // Tested after the probe, so a shutdown request ends the retries but does not hide a bus
      // that has just come up.
      if (attempt >= RESET_ATTEMPTS || isLowLevelShutdownRequested()) break;
    }
  } catch (const DeviceException& e) {
    utility::log(utility::LOG_ERROR, "%s throw a DeviceException: %s", "ResetFPGA", e.what());
  } catch (const std::exception& e) {
    utility::log(utility::LOG_ERROR, "%s throw an exception: %s", "ResetFPGA", e.what());
  }
  // Reached after the last attempt, a shutdown request or a caught exception; this last probe
  // alone decides the result and logs what is missing.
  return XillybusDev::xillybusDeviceReady(directory_, true);
}

void Fpgatools::ensureBusRunning() {
  if (XillybusDev::xillybusDeviceReady(directory_, false)) {
    utility::log(utility::LOG_INFO, "VKbus was found");
    return;
  }
  utility::log(utility::LOG_INFO, "VKbus not found, reseting FPGA");
  if (ResetFPGA()) {
    utility::log(utility::LOG_INFO, "VKbus is now running");
    return;
  }
  utility::log(utility::LOG_ERROR, "Failed to start VKbus");
  // A normal return therefore means that a probe found all the listed devices; otherwise the
  // caller gets this exception.
  throw DeviceException("Failed to locate and start VKbus");
}

// ---- CommunicationControl -------------------------------------------------------

CommunicationControl::CommunicationControl(const std::string& directory, const INetworkMap& networkMap)
    : directory_(charinterface::devicePath(directory, "")),
      regReader_(directory_ + "status"),
      regWriter_(directory_ + "config"),
      ctrlCharDevReader_(directory_ + "robot_ctrl_us"),
      ctrlCharDevWriter_(directory_ + "robot_ctrl_ds"),
      robotControlManager_(networkMap, ctrlCharDevReader_, ctrlCharDevWriter_),
      dataDataSender_(directory_, "data_ds", networkMap, charinterface::DATA_CAPACITY),
      dataDataReceiver_(directory_, "data_us", charinterface::DATA_CAPACITY),
      priorityDataSender_(directory_, "pdata_ds", networkMap, charinterface::PRIORITY_DATA_CAPACITY),
      priorityDataReceiver_(directory_, "pdata_us", charinterface::PRIORITY_DATA_CAPACITY) {}

int CommunicationControl::openRobotControl() { return robotControlManager_.open(); }

void CommunicationControl::closeRobotControl() { robotControlManager_.close(); }

bool CommunicationControl::sendRobotControl(const RobotControlDataTx& command) {
  return robotControlManager_.send(command);
}

int CommunicationControl::receiveRobotControl(RobotControlDataRx& status) {
  return robotControlManager_.receive(status);
}

// Reports without closing anything. The states are all read while the table is built, and the loop
// goes on past an open device so that each one still open is logged.
bool CommunicationControl::isAllDevicesClosed() {
  const struct {
    bool closed;
    const char* name;
  } devices[] = {
      {dataDataReceiver_.isClosed(), "dataDataReceiver"},
      {priorityDataReceiver_.isClosed(), "priorityDataReceiver"},
      {dataDataSender_.isClosed(), "dataDataSender"},
      {priorityDataSender_.isClosed(), "priorityDataSender"},
      {ctrlCharDevReader_.isClosed(), "ctrlCharDevReader"},
      {ctrlCharDevWriter_.isClosed(), "ctrlCharDevWriter"},
      {regWriter_.isClosed(), "regWriter"},
      {regReader_.isClosed(), "regReader"},
  };
  bool allClosed = true;
  for (const auto& device : devices) {
    if (device.closed) continue;
    utility::log(utility::LOG_ERROR, "CommunicationControl::%s: %s failed to close", "isAllDevicesClosed", device.name);
    allClosed = false;
  }
  return allClosed;
}

}  // namespace lowlevelinterface
