#pragma once
// What the rest of the controller may ask of the boot system that boots the
// arm's boards and updates their firmware: the overall boot state, the boards
// found on the network (boot nodes) with their devices, and the progress of a
// firmware update. The link to the arm's electronics answers these by
// forwarding to its boot loader.

#include <cstdint>
#include <memory>
#include <vector>

namespace bootloader {

// One device of a boot node (device 1 the board's FPGA, 2 processor A, 4
// processor B).
class BootDevice {
 public:
  // Boot state 13: the device runs its application and answers.
  static constexpr int32_t STATE_ANSWERING = 13;

  BootDevice() = default;
  explicit BootDevice(int32_t bootState, bool updateNeeded = false)
      : bootState_(bootState), updateNeeded_(updateNeeded) {}
  virtual ~BootDevice() = default;

  int32_t getBootState() const { return bootState_; }
  void setBootState(int32_t state) { bootState_ = state; }
  bool needsFirmwareUpdate() const { return updateNeeded_; }
  void setNeedsFirmwareUpdate(bool needed) { updateNeeded_ = needed; }

 private:
  int32_t bootState_ = 0;
  bool updateNeeded_ = false;
};

// One board found on the network.
class IBootNodeData {
 public:
  virtual ~IBootNodeData() = default;
  // 0 when the board has none.
  virtual uint8_t getNetworkId() const = 0;
  virtual uint32_t getBoardType() const = 0;
  virtual int32_t getState() const = 0;
  // Indexed by device number; entries may be empty.
  virtual std::vector<std::shared_ptr<BootDevice>> getDevices() const = 0;
};

using BootNodeList = std::vector<std::shared_ptr<IBootNodeData>>;

class IBootloaderStatusProvider {
 public:
  virtual ~IBootloaderStatusProvider() = default;
  // 1 while the boards boot, 4 booted (the network map may be updated), 6
  // while a firmware update runs.
  virtual int32_t getBootState() = 0;
  virtual BootNodeList getBootNodes() = 0;
  // The node at an index of the node list; empty when out of range.
  virtual std::shared_ptr<IBootNodeData> getBootNode(uint8_t index) = 0;
  // The device of the node with that network id; empty when none.
  virtual std::shared_ptr<BootDevice> getBootDevice(uint8_t networkId, int32_t device) = 0;
  // Firmware update progress in percent (0 when nothing is updated).
  virtual double getUpdateProgress() = 0;
};

}  // namespace bootloader
