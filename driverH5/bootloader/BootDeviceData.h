#pragma once
// What readers may see of one board device in the firmware update: its boot
// state and what it last reported. Device 1 is the board's FPGA, 2 processor
// A, 4 processor B.
//
// Every field is published for readers on any thread (the boot status
// sender, the device layer): scalars are atomics and the version records are
// immutable copies, replaced whole, never changed in place. The copies are
// handed over under a lock that the writer only tries: when a reader holds
// it, the node's next publish hands them over (the update thread never
// waits for a reader). The boot device state machine (BootDeviceStateMachine)
// writes them on the boot loader's update thread. A plain BootDevice, built
// from a state, stands in for a device in tests of the readers.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "driverH5/bootloader/VersionInfo.h"

namespace bootloader {

// Boot states of devices, nodes and the overall boot state.
enum BootState : int32_t {
  STATE_INITIALIZING = 0,
  STATE_IDLE = 1,
  STATE_ERROR = 2,
  STATE_DONE = 3,
  STATE_BOOTED = 4,
  STATE_BOOTING = 5,
  STATE_BOOTLOADING = 6,
  STATE_UPDATED = 7,
  STATE_RESTARTING = 8,
};

class BootDevice {
 public:
  // Not a device state: the link's missing-node check compares with it, so
  // that check never matches (devices have the states 0-8 only).
  static constexpr int32_t STATE_ANSWERING = 13;

  BootDevice() = default;
  explicit BootDevice(int32_t bootState, bool updateNeeded = false)
      : state_(bootState), updateNeeded_(updateNeeded) {}
  virtual ~BootDevice() = default;
  BootDevice(const BootDevice&) = delete;
  BootDevice& operator=(const BootDevice&) = delete;

  int32_t getState() const { return state_.load(); }
  int32_t getBootState() const { return getState(); }
  // The device's own state from its last message; 255 before the first.
  int32_t getReportedState() const { return reportedState_.load(); }
  // Whether the last decision found that the device needs new firmware.
  bool needsFirmwareUpdate() const { return updateNeeded_.load(); }
  uint32_t getPcbType() const { return pcbType_.load(); }
  uint32_t getMcuType() const { return mcuType_.load(); }
  uint8_t getBoardRevision() const { return boardRevision_.load(); }
  bool isValidated() const { return validated_.load(); }
  uint8_t getNodeId() const { return nodeId_.load(); }
  uint8_t getDeviceId() const { return deviceId_.load(); }
  uint32_t getAddress() const { return address_.load(); }
  uint32_t getBytesSent() const { return bytesSent_.load(); }
  // The size of the section being sent; 0 without a file to send from.
  uint32_t getTotalSize() const { return totalSize_.load(); }
  // Bytes sent x 100 / total size; 0 when the total is 0.
  float getProgressPercent() const {
    const uint32_t total = getTotalSize();
    return total == 0 ? 0.0f : static_cast<float>(getBytesSent()) * 100.0f / static_cast<float>(total);
  }
  // Copies of the last reported records; empty before the first
  // application information and after a bootload dropped them.
  std::shared_ptr<VersionInfo> getBootloaderVersion() const {
    std::lock_guard<std::mutex> lock(versionsMutex_);
    return bootloaderVersion_;
  }
  std::shared_ptr<VersionInfo> getMainAppVersion() const {
    std::lock_guard<std::mutex> lock(versionsMutex_);
    return mainAppVersion_;
  }
  // Hands version copies still pending to readers; false when a reader
  // held the lock (writer's thread).
  bool publishPendingVersions() {
    if (!versionsPending_) return true;
    std::unique_lock<std::mutex> lock(versionsMutex_, std::try_to_lock);
    if (!lock.owns_lock()) return false;
    bootloaderVersion_ = pendingBootloader_;
    mainAppVersion_ = pendingMain_;
    versionsPending_ = false;
    return true;
  }
  // The same, waiting for the lock (outside the control cycle).
  void publishPendingVersionsNow() {
    if (!versionsPending_) return;
    std::lock_guard<std::mutex> lock(versionsMutex_);
    bootloaderVersion_ = pendingBootloader_;
    mainAppVersion_ = pendingMain_;
    versionsPending_ = false;
  }

  // For stand-ins.
  void setBootState(int32_t state) { state_.store(state); }
  void setNeedsFirmwareUpdate(bool needed) { updateNeeded_.store(needed); }

 protected:
  void publishIdentity(uint8_t node, uint8_t deviceId) {
    nodeId_.store(node);
    deviceId_.store(deviceId);
  }
  void setState(int32_t state) { state_.store(state); }
  void setReportedState(int32_t state) { reportedState_.store(state); }
  void setPcbType(uint32_t value) { pcbType_.store(value); }
  void setMcuType(uint32_t value) { mcuType_.store(value); }
  void setBoardRevision(uint8_t value) { boardRevision_.store(value); }
  void setValidated(bool value) { validated_.store(value); }
  void setAddress(uint32_t value) { address_.store(value); }
  void setBytesSent(uint32_t value) { bytesSent_.store(value); }
  void setTotalSize(uint32_t value) { totalSize_.store(value); }
  void publishVersions(const std::shared_ptr<VersionInfo>& bootloader, const std::shared_ptr<VersionInfo>& main) {
    pendingBootloader_ = bootloader ? std::make_shared<VersionInfo>(*bootloader) : nullptr;
    pendingMain_ = main ? std::make_shared<VersionInfo>(*main) : nullptr;
    versionsPending_ = true;
    publishPendingVersions();
  }

 private:
  std::atomic<int32_t> state_{STATE_INITIALIZING};
  std::atomic<int32_t> reportedState_{255};
  std::atomic<bool> updateNeeded_{false};
  std::atomic<uint32_t> pcbType_{0};
  std::atomic<uint32_t> mcuType_{0};
  std::atomic<uint8_t> boardRevision_{0};
  std::atomic<bool> validated_{false};
  std::atomic<uint8_t> nodeId_{0};
  std::atomic<uint8_t> deviceId_{0};
  std::atomic<uint32_t> address_{0};
  std::atomic<uint32_t> bytesSent_{0};
  std::atomic<uint32_t> totalSize_{0};
  mutable std::mutex versionsMutex_;
  std::shared_ptr<VersionInfo> bootloaderVersion_;  // versionsMutex_
  std::shared_ptr<VersionInfo> mainAppVersion_;     // versionsMutex_
  // The writer's copies not yet handed over (writer's thread only).
  std::shared_ptr<VersionInfo> pendingBootloader_;
  std::shared_ptr<VersionInfo> pendingMain_;
  bool versionsPending_ = false;
};

// The read-only face of a boot device.
using IBootDeviceData = BootDevice;

// "Initializing" ... "Restarting"; "Unknown" for any other value.
inline const char* bootStateToString(int32_t state) {
  switch (state) {
    case STATE_INITIALIZING: return "Initializing";
    case STATE_IDLE: return "Idle";
    case STATE_ERROR: return "Error";
    case STATE_DONE: return "Done";
    case STATE_BOOTED: return "Booted";
    case STATE_BOOTING: return "Booting";
    case STATE_BOOTLOADING: return "Bootloading";
    case STATE_UPDATED: return "Updated";
    case STATE_RESTARTING: return "Restarting";
    default: return "Unknown";
  }
}

}  // namespace bootloader
