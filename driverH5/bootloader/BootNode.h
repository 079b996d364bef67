#pragma once
// One board of the arm in the firmware update: its devices (ids 1, 2, 4
// and 8 in four slots), its state, and the decisions its kind changes (see
// BootNodeKinds.h). The boot system creates it on the board's first message
// and calls it on the boot loader's update thread.
//
// Readers on other threads reach it through IBootNodeData: its state is an
// atomic, and getDevices hands out the device slots as the last tick
// published them (the tick publishes with a try-lock and retries on the next
// tick while a reader holds the lock, so it never waits for a reader).
//
// Log lines begin "BootNode(0x<node>)::<operation> - ".

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "driverH5/bootloader/BootDeviceStateMachine.h"
#include "driverH5/bootloader/BootMessages.h"
#include "driverH5/bootloader/BootPauseTable.h"
#include "driverH5/bootloader/IBootDataFile.h"
#include "driverH5/bootloader/IBootTransmitter.h"
#include "driverH5/bootloader/IBootloaderStatusProvider.h"
#include "driverH5/bootloader/IRebootStrategy.h"
#include "driverH5/dev/ISafetyStopModifier.h"

namespace bootloader {

// The device slot of a device id: 1 -> 0, 2 -> 1, 4 -> 2, 8 -> 3; -1 for
// every other id.
constexpr int deviceSlotOf(int32_t deviceId) { return pauseCounterIndex(deviceId); }
constexpr uint8_t DEVICE_ID_OF_SLOT[4] = {1, 2, 4, 8};

class BootNode : public IBootNodeData {
 public:
  using Device = std::shared_ptr<BootDeviceStateMachine>;
  static constexpr double THROTTLE_S = 0.01;
  // Device index in names that names the node itself.
  static constexpr uint8_t NODE_NAME_INDEX = 255;

  // Asks every device of the board for its application information.
  BootNode(uint8_t nodeId, IBootTransmitter& transmitter, int32_t pcbType, const BootDataFileList& files,
           const BootPauseTable& pauseTable, dev::safetymode::ISafetyStopModifier& stopModifier);
  ~BootNode() override = default;
  BootNode(const BootNode&) = delete;
  BootNode& operator=(const BootNode&) = delete;

  // IBootNodeData, for readers on any thread.
  uint8_t getNetworkId() const override { return nodeId_; }
  uint32_t getBoardType() const override { return static_cast<uint32_t>(pcbType_); }
  int32_t getState() const override { return state_.load(); }
  std::vector<std::shared_ptr<BootDevice>> getDevices() const override;
  // The published device of that id; empty for an id without a slot.
  std::shared_ptr<BootDevice> getPublishedDevice(int32_t deviceId) const;

  // Kind-specific decisions (defaults for the joint-like boards).
  virtual bool isValidated() const = 0;
  virtual void startProcessors();
  virtual bool boot(bool onlyWhenUpdating);
  virtual bool isBooted();
  virtual bool isStarting() const;
  virtual bool isReadyToStart();
  virtual bool isUpdatingBootloader() const;
  virtual bool skipsStartDelay() const { return false; }
  virtual void updateDatafiles();
  virtual void clearFiles();
  // True when the node knows every device it must; otherwise asks for the
  // missing ones (at most every 10 ms) and returns false.
  virtual bool requestMissingDevices() = 0;
  virtual std::string getDeviceName(uint8_t deviceIndex) const = 0;
  virtual bool allowsParallelBootload() const { return true; }
  virtual void onDeviceBootloading(uint8_t deviceId) { (void)deviceId; }

  // Messages of the board's devices; neither starts a transfer.
  void handleBootStatus(const BootloadStatusMessage& status);
  void handleAppInfo(const ApplicationInfo& info);
  // One tick's decisions for every device, bootloading where the strategy
  // allows.
  void updateState(IRebootStrategy& strategy);
  // The device of that id, created on first use; empty (with a warning) for
  // an id without a slot.
  Device getDevice(int32_t deviceId, uint8_t node, uint32_t pcbType, uint32_t platform);
  // The live device of that id (update thread); empty when none.
  Device findDevice(int32_t deviceId) const;
  // Command 43 to the devices of the mask; false when throttled.
  bool requestAppInfo(uint8_t mask);

  bool isAllReady() const { return allReady_; }
  // Hands the device slots to readers; false when a reader held the lock
  // (the next tick tries again). Called at the end of every tick.
  bool publish();
  // The same, waiting for the lock (outside the control cycle).
  void publishNow();

 protected:
  Device slot(int index) const { return devices_[index]; }
  IBootTransmitter& transmitter() { return transmitter_; }
  void setState(int32_t state) { state_.store(state); }

 private:
  DoNotBoot noBoot_;
  std::array<Device, 4> devices_{};
  const BootDataFileList& files_;
  const BootPauseTable& pauseTable_;
  dev::safetymode::ISafetyStopModifier& stopModifier_;
  IBootTransmitter& transmitter_;
  std::atomic<int32_t> state_{STATE_IDLE};
  const int32_t pcbType_;
  const uint8_t nodeId_;
  std::array<double, 3> lastRequest_{0.0, 0.0, 0.0};
  bool allReady_ = true;

  mutable std::mutex publishMutex_;
  std::array<Device, 4> published_{};
  bool publishPending_ = true;
};

}  // namespace bootloader
