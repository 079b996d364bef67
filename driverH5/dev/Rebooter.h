#pragma once
// The board rebooters: when the link to the arm's electronics restarts, the
// boards of the control box and the arm's periphery are rebooted in a fixed
// order, one rebooter per step:
//   0 PreRebooter      waits for the arm's supply to drop, asks the boards
//                      of the safety system (SCB, teach pendant, IMMI) to stop
//   1 FpgaRebooter     reboots the control box's FPGA, reloads its driver
//   2 TpRebooter       the teach pendant
//   3 IMMIFPGARebooter the IMMI's FPGA
//   4 IMMIRebooter     the IMMI
//   5 ScbRebooter      the safety control board, then its configuration
// Each step either succeeds or throws ExceptInitializeError; rebootSafe turns
// that into a fault of the safety mode handler (source 7) and rebootAll stops
// at the first failure.
//
// All kernel operations (module unload, PCI remove and rescan, the interrupt
// thread's priority) go through platform::kernelops::KernelOps.

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "driverH5/bootloader/IBootLoader.h"
#include "driverH5/bootloader/IBootloaderStatusProvider.h"
#include "driverH5/bootloader/IRebootStrategy.h"
#include "driverH5/dev/IBoardRebooter.h"
#include "driverH5/dev/ISafetyStopModifier.h"
#include "driverH5/dev/ISpecialCommandDevice.h"
#include "errorcodes/ErrorArg.h"
#include "errorcodes/ErrorCodes.h"

namespace lowlevelinterface {
class ICommunicationControl;
class DataSender;
}  // namespace lowlevelinterface
namespace platform {
namespace kernelops {
class KernelOps;
}
}  // namespace platform
namespace safety {
class ISafetyCRC;
}

namespace dev {

class IDataSenderReceiver;
class ISCBToPreRebooter;
class SCB;
class IMMI;

// Boot states of the boot loader.
enum BootStatus : int32_t {
  BOOT_INITIALIZING = 0,
  BOOT_IDLE = 1,
  BOOT_ERROR = 2,
  BOOT_DONE = 3,
  BOOT_BOOTED = 4,
  BOOT_BOOTING = 5,
  BOOT_BOOTLOADING = 6,
  BOOT_UPDATED = 7,
  BOOT_RESTARTING = 8,
};
// "INITIALIZING" ... "RESTARTING"; any other value "Unknown".
const char* bootStatusToString(int32_t state);

class ExceptInitializeError : public std::exception {
 public:
  using Error = errorcodes::ERROR_ARG<errorcodes::ROBOT_INITIALIZE, 354u, void>;
  enum SubCode : uint32_t {
    SCB_FAULT = 1,
    SCB_VIOLATION = 2,
    SCB_UNEXPECTED_STATE = 3,
    SAFETY_CONFIGURATION_NOT_SENT = 4,
    BOOT_STATE_TIMEOUT = 5,
    VOLTAGE_NOT_DROPPED = 6,
    DEVICES_NOT_CLOSED = 7,
    DEVICES_NOT_OPENED = 8,
    PCI_REMOVE_FAILED = 9,
    DRIVER_UNLOAD_FAILED = 10,
    DEVICES_NOT_BACK = 11,
    TP_NOT_BOOTED = 12,
    IMMI_NOT_BOOTED = 13,
    IMMI_FPGA_NOT_BOOTED = 14,
    SCB_NOT_BOOTED = 15,
    PCI_RESCAN_FAILED = 16,
  };
  explicit ExceptInitializeError(uint32_t subCode);
  const char* what() const noexcept override { return text_.c_str(); }
  const Error& getError() const { return error_; }
  uint32_t getSubCode() const { return error_.getSubCode(); }

 private:
  Error error_;
  std::string text_;
};

// ---- reboot policies -------------------------------------------------------
class RebootAll : public bootloader::IRebootStrategy {
 public:
  bool shouldBootload(bool, const bootloader::IBootNodeData&) override { return true; }
  bool shouldStart(const bootloader::IBootNodeData&) override { return true; }
};
class NoBooting : public bootloader::IRebootStrategy {
 public:
  bool shouldBootload(bool, const bootloader::IBootNodeData&) override { return false; }
  bool shouldStart(const bootloader::IBootNodeData&) override { return false; }
};
// Board type codes of the boot nodes.
constexpr uint32_t BOOT_NODE_TYPE_FPGA = 8;
constexpr uint32_t BOOT_NODE_TYPE_TP = 9;
constexpr uint32_t BOOT_NODE_TYPE_IMMI = 11;
class RebootOnlyFpga : public bootloader::IRebootStrategy {
 public:
  bool shouldBootload(bool flag, const bootloader::IBootNodeData& node) override {
    return flag && node.getBoardType() == BOOT_NODE_TYPE_FPGA;
  }
  bool shouldStart(const bootloader::IBootNodeData& node) override {
    return node.getBoardType() == BOOT_NODE_TYPE_FPGA;
  }
};
class RebootOnlyTP : public bootloader::IRebootStrategy {
 public:
  bool shouldBootload(bool, const bootloader::IBootNodeData& node) override {
    return node.getBoardType() == BOOT_NODE_TYPE_TP;
  }
  bool shouldStart(const bootloader::IBootNodeData& node) override { return node.getBoardType() == BOOT_NODE_TYPE_TP; }
};
class RebootOnlyIMMIFPGA : public bootloader::IRebootStrategy {
 public:
  bool shouldBootload(bool flag, const bootloader::IBootNodeData& node) override {
    return flag && node.getBoardType() == BOOT_NODE_TYPE_IMMI;
  }
  bool shouldStart(const bootloader::IBootNodeData& node) override {
    return node.getBoardType() == BOOT_NODE_TYPE_IMMI;
  }
};
class RebootOnlyIMMI : public bootloader::IRebootStrategy {
 public:
  bool shouldBootload(bool, const bootloader::IBootNodeData& node) override {
    return node.getBoardType() == BOOT_NODE_TYPE_IMMI;
  }
  bool shouldStart(const bootloader::IBootNodeData& node) override {
    return node.getBoardType() == BOOT_NODE_TYPE_IMMI;
  }
};

// Boot node helpers: the node with that network id among the boot nodes.
std::shared_ptr<bootloader::IBootNodeData> findBootNode(bootloader::IBootloaderStatusProvider& status,
                                                        uint8_t networkId);
// The state of the node's first device; 0 when there is no node or device.
int32_t firstDeviceState(bootloader::IBootloaderStatusProvider& status, uint8_t networkId);
// The first device needs a firmware update (a missing node or device counts
// as needing one).
bool firstDeviceNeedsUpdate(bootloader::IBootloaderStatusProvider& status, uint8_t networkId);
// The node's state when it has devices at positions 1 and 2; else 0.
int32_t processorNodeState(bootloader::IBootloaderStatusProvider& status, uint8_t networkId);

// What every rebooter works with (none owned).
struct RebooterContext {
  IDataSenderReceiver& link;
  bootloader::IBootLoaderToRebooter& bootControl;
  bootloader::IBootloaderStatusProvider& bootStatus;
  lowlevelinterface::ICommunicationControl& communication;
  safetymode::ISafetyStopModifier& stopModifier;
};

// ---- the rebooter family -----------------------------------------------------
class Rebooter : public IBoardRebooter {
 public:
  static constexpr int8_t FAULT_SOURCE = 7;
  static constexpr int VERIFY_STEPS = 5000;

  Rebooter(const RebooterContext& context, std::unique_ptr<bootloader::IRebootStrategy> policy);
  ~Rebooter() override;

  // reboot; false after raising its ExceptInitializeError as a fault.
  bool rebootSafe() override;
  virtual void reboot() = 0;
  virtual int32_t getBootState() = 0;
  void reportPowerupFailure();

 protected:
  // Boot steps until getBootState reaches the target (firmware updates on
  // the way are carried out); throws sub-code 5 otherwise.
  // A wait for BOOTING also ends at BOOTED (see targetReached).
  void verifyBootStatus(int32_t target);
  static bool targetReached(int32_t target, int32_t current);
  int32_t performUpdateFirmware();
  int32_t bootStep();
  lowlevelinterface::DataSender& dataSender();

  IDataSenderReceiver& link_;
  bootloader::IBootLoaderToRebooter& bootControl_;
  bootloader::IBootloaderStatusProvider& bootStatus_;
  lowlevelinterface::ICommunicationControl& communication_;
  safetymode::ISafetyStopModifier& stopModifier_;
  std::unique_ptr<bootloader::IRebootStrategy> policy_;
};

// A board of the safety system that the pre-rebooter asks to stop.
class DependencyRebooter {
 public:
  static constexpr int32_t ATTEMPTS = 500;

  DependencyRebooter(bootloader::IBootloaderStatusProvider& bootStatus, ISpecialCommandDevice& board);
  virtual ~DependencyRebooter() = default;
  bool needsReboot();
  virtual void reboot(lowlevelinterface::DataSender& sender);
  void resetAttempts() { attempts_ = ATTEMPTS; }
  virtual std::string getName() const = 0;
  virtual int32_t getBootState() = 0;
  virtual bool sendReboot(lowlevelinterface::DataSender& sender);
  int32_t getAttempts() const { return attempts_; }

 protected:
  bootloader::IBootloaderStatusProvider& bootStatus_;
  ISpecialCommandDevice& board_;
  int32_t attempts_ = 0;
};
class SCBDependencyRebooter : public DependencyRebooter {
 public:
  using DependencyRebooter::DependencyRebooter;
  std::string getName() const override { return "SCB"; }
  int32_t getBootState() override { return processorNodeState(bootStatus_, 0); }
};
class TPDependencyRebooter : public DependencyRebooter {
 public:
  using DependencyRebooter::DependencyRebooter;
  std::string getName() const override { return "TP"; }
  int32_t getBootState() override { return processorNodeState(bootStatus_, 13); }
};
class IMMIDependencyRebooter : public DependencyRebooter {
 public:
  using DependencyRebooter::DependencyRebooter;
  std::string getName() const override { return "IMMI"; }
  int32_t getBootState() override { return processorNodeState(bootStatus_, 14); }
};

class PreRebooter : public Rebooter {
 public:
  static constexpr float MAX_REBOOT_VOLTAGE = 2.0f;
  static constexpr double VOLTAGE_TIMEOUT_SECONDS = 3.0;

  PreRebooter(const RebooterContext& context, ISCBToPreRebooter& scb);
  void reboot() override;
  int32_t getBootState() override { return BOOT_BOOTED; }
  // Takes ownership; the order of the calls is the order of the passes.
  void addDependencyRebooter(std::unique_ptr<DependencyRebooter> rebooter);

 private:
  void rebootDependantSafetySystem();

  ISCBToPreRebooter& scb_;
  std::vector<std::unique_ptr<DependencyRebooter>> dependants_;
};

class FpgaRebooter : public Rebooter {
 public:
  static constexpr const char* DRIVER_MODULE = "xillybus_pcie";
  static constexpr const char* IRQ_THREAD_TEXT = "xillybu";
  static constexpr int IRQ_PRIORITY = 79;
  static constexpr int DRIVER_TRIES = 250;

  // ops null: platform::kernelops::forBusDirectory(busDirectory).
  FpgaRebooter(const RebooterContext& context, std::string busDirectory,
               platform::kernelops::KernelOps* ops = nullptr);
  void reboot() override;
  int32_t getBootState() override { return firstDeviceState(bootStatus_, 0); }

 private:
  void rebootRepeatableSteps();
  void unloadXillybusDrivers();
  void hotplugRemoveFpgaDevice();
  void loadXillybusDrivers();
  void openCommunicationDevices();
  void setXillybusIRQPriority();
  platform::kernelops::KernelOps& ops();

  std::string busDirectory_;
  platform::kernelops::KernelOps* ops_;
};

class TpRebooter : public Rebooter {
 public:
  TpRebooter(const RebooterContext& context, ISpecialCommandDevice& teachPendant, const safety::ISafetyCRC& setup);
  void reboot() override;
  int32_t getBootState() override;

 private:
  ISpecialCommandDevice& teachPendant_;
  const safety::ISafetyCRC& setup_;
  bool teachPendantConfigured_ = false;
};

class IMMIFPGARebooter : public Rebooter {
 public:
  IMMIFPGARebooter(const RebooterContext& context, IMMI& immi, const safety::ISafetyCRC& setup);
  void reboot() override;
  int32_t getBootState() override { return firstDeviceState(bootStatus_, 14); }

 private:
  void rebootSteps();
  IMMI& immi_;
  const safety::ISafetyCRC& setup_;
  bool immiConfigured_ = false;
};

class IMMIRebooter : public Rebooter {
 public:
  IMMIRebooter(const RebooterContext& context, ISpecialCommandDevice& immi, const safety::ISafetyCRC& setup);
  void reboot() override;
  int32_t getBootState() override { return processorNodeState(bootStatus_, 14); }

 private:
  ISpecialCommandDevice& immi_;
  const safety::ISafetyCRC& setup_;
  bool immiConfigured_ = false;
};

class ScbRebooter : public Rebooter {
 public:
  static constexpr int PROCESSOR_POLLS = 200;
  static constexpr size_t TRANSMIT_TRIES = 3;

  ScbRebooter(const RebooterContext& context, SCB& scb, safety::ISafetyCRC& setup);
  void reboot() override;
  int32_t getBootState() override;

 private:
  void performBootStep();
  void checkStateOfProcessors(int32_t expected);
  void sendSafetyConfiguration();

  SCB& scb_;
  safety::ISafetyCRC& setup_;
};

// Runs every rebooter's rebootSafe in ascending step order; false at the
// first failure ("Rebooting failed - Controller FAULTed").
bool rebootAll(std::map<int32_t, std::unique_ptr<IBoardRebooter>>& rebooters);

// The six steps of a restart, with the dependency rebooters (SCB, TP, IMMI)
// registered with the pre-rebooter.
struct RebooterBoards {
  SCB& scb;
  ISpecialCommandDevice& teachPendant;
  IMMI& immi;
  safety::ISafetyCRC& setup;
};
std::map<int32_t, std::unique_ptr<IBoardRebooter>> buildRebooters(const RebooterContext& context,
                                                                  const RebooterBoards& boards,
                                                                  const std::string& busDirectory,
                                                                  platform::kernelops::KernelOps* ops = nullptr);

}  // namespace dev
