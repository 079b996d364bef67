#pragma once
// The bus devices: the directory of the FPGA bridge's eight character
// devices, the check that they are present, the FPGA reset that makes them
// reappear, and the object that owns every channel on them.

#include <chrono>
#include <memory>
#include <string>

#include "driverH5/lowlevelinterface/CharDevice.h"
#include "driverH5/lowlevelinterface/DataChannel.h"
#include "driverH5/lowlevelinterface/INetworkMap.h"
#include "driverH5/lowlevelinterface/RegisterChannel.h"
#include "driverH5/lowlevelinterface/RobotControl.h"

namespace platform {
namespace kernelops {
class KernelOps;
}
}  // namespace platform

namespace lowlevelinterface {

namespace XillybusDev {

constexpr const char* DEFAULT_DEVICE_DIRECTORY = "/dev/vkbus/";
constexpr const char* SIMULATED_DEVICE_DIRECTORY = "/dev/vkbus_sim/";
// Environment variable that replaces the bus directory (tests, running
// against a bus emulator without hardware).
constexpr const char* DEVICE_DIRECTORY_VARIABLE = "VKCONTROL_BUS_DIR";

// The bus directory with a trailing '/': $VKCONTROL_BUS_DIR when set and not
// empty, else "/dev/vkbus/".
std::string getDeviceDirectory();
// "/dev/vkbus_sim/".
std::string getSimulatedDeviceDirectory();

// The eight devices, in the order the readiness check visits them.
constexpr const char* DEVICE_NAMES[8] = {"config",   "data_ds",       "data_us",       "pdata_ds",
                                         "pdata_us", "robot_ctrl_ds", "robot_ctrl_us", "status"};

// True when the directory exists and holds all eight devices.
bool xillybusDeviceReady(const std::string& directory, bool logMissing);
// The same for getDeviceDirectory().
bool xillybusDeviceReady(bool logMissing);

}  // namespace XillybusDev

// Starts the bus: resets the FPGA (PCI remove and rescan) until the devices
// are present. Kernel operations go through the platform interface chosen
// for the bus directory.
class Fpgatools {
 public:
  static constexpr const char* PCI_REMOVE_PATH = "/sys/bus/pci/devices/0000:01:00.0/remove";
  static constexpr const char* PCI_RESCAN_PATH = "/sys/bus/pci/rescan";
  static constexpr int RESET_ATTEMPTS = 40;
  static constexpr int LOGGED_ATTEMPT = 11;

  // ops null: platform::kernelops::forBusDirectory(directory).
  explicit Fpgatools(std::string directory = XillybusDev::getDeviceDirectory(),
                     platform::kernelops::KernelOps* ops = nullptr,
                     std::chrono::microseconds attemptDelay = std::chrono::milliseconds(500));

  // Up to 40 remove/rescan attempts (fewer when the low-level stop is
  // requested); true when the devices are present at the end.
  bool ResetFPGA();
  // Returns when the bus is there (after a reset if needed); throws
  // DeviceException "Failed to locate and start VKbus" otherwise.
  void ensureBusRunning();
  // Writes '1' to a sysfs file; false when it could not be opened.
  bool writeSysfs(const std::string& path);

 private:
  std::string directory_;
  platform::kernelops::KernelOps& ops_;
  std::chrono::microseconds attemptDelay_;
};

class ICommunicationControl {
 public:
  virtual ~ICommunicationControl() = default;
  virtual int openRobotControl() = 0;
  virtual void closeRobotControl() = 0;
  virtual bool sendRobotControl(const RobotControlDataTx& command) = 0;
  virtual int receiveRobotControl(RobotControlDataRx& status) = 0;
  // Waits up to timeoutMs for a control frame to begin arriving, so that a
  // receiving thread can poll its stop flag: > 0 ready, 0 time-out, < 0 not
  // open. Channels that cannot wait answer ready at once.
  virtual int waitForRobotControl(int timeoutMs) {
    (void)timeoutMs;
    return 1;
  }
  virtual DataReceiver* getDataDataReceiver() = 0;
  virtual DataSender* getDataDataSender() = 0;
  virtual DataReceiver* getPriorityDataReceiver() = 0;
  virtual DataSender* getPriorityDataSender() = 0;
  virtual charinterface::RegisterReader* getRegisterReader() = 0;
  virtual charinterface::RegisterWriter* getRegisterWriter() = 0;
  virtual void openRegisterReader() = 0;
  virtual void openRegisterWriter() = 0;
  virtual void closeRegisterReader() = 0;
  virtual void closeRegisterWriter() = 0;
  virtual bool isAllDevicesClosed() = 0;

  // Other name used by callers.
  DataSender* getDataSender() { return getDataDataSender(); }
};

class CommunicationControl : public ICommunicationControl {
 public:
  // Builds the channels on `directory` (given with or without its trailing
  // '/'); opens nothing.
  CommunicationControl(const std::string& directory, const INetworkMap& networkMap);
  ~CommunicationControl() override = default;

  int openRobotControl() override;
  void closeRobotControl() override;
  bool sendRobotControl(const RobotControlDataTx& command) override;
  int receiveRobotControl(RobotControlDataRx& status) override;
  int waitForRobotControl(int timeoutMs) override { return robotControlManager_.waitForFrame(timeoutMs); }
  DataReceiver* getDataDataReceiver() override { return &dataDataReceiver_; }
  DataSender* getDataDataSender() override { return &dataDataSender_; }
  DataReceiver* getPriorityDataReceiver() override { return &priorityDataReceiver_; }
  DataSender* getPriorityDataSender() override { return &priorityDataSender_; }
  charinterface::RegisterReader* getRegisterReader() override { return &regReader_; }
  charinterface::RegisterWriter* getRegisterWriter() override { return &regWriter_; }
  void openRegisterReader() override { regReader_.open(); }
  void openRegisterWriter() override { regWriter_.open(); }
  void closeRegisterReader() override { regReader_.close(); }
  void closeRegisterWriter() override { regWriter_.close(); }
  bool isAllDevicesClosed() override;

  // The directory with its trailing '/'.
  const std::string& getDirectory() const { return directory_; }

 private:
  std::string directory_;
  charinterface::RegisterReader regReader_;
  charinterface::RegisterWriter regWriter_;
  charinterface::XillybusSyncReader ctrlCharDevReader_;
  charinterface::XillybusSyncWriter ctrlCharDevWriter_;
  RobotControlManager robotControlManager_;
  DataSender dataDataSender_;
  DataReceiver dataDataReceiver_;
  DataSender priorityDataSender_;
  DataReceiver priorityDataReceiver_;
};

}  // namespace lowlevelinterface
