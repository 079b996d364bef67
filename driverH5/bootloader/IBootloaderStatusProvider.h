#pragma once
// What the rest of the controller may ask of the boot system that boots the
// arm's boards and updates their firmware: the overall boot state, the boards
// found on the network (boot nodes) with their devices, and the progress of a
// firmware update. The link to the arm's electronics answers these by
// forwarding to its boot loader.

#include <cstdint>
#include <memory>
#include <vector>

#include "driverH5/bootloader/BootDeviceData.h"

namespace bootloader {

// One board found on the network.
class IBootNodeData {
 public:
  virtual ~IBootNodeData() = default;
  // The node's bus number (its node slot, 0-14).
  virtual uint8_t getNetworkId() const = 0;
  // The PCB type value: the whole byte the board reports, its platform in
  // the high nibble.
  virtual uint32_t getBoardType() const = 0;
  virtual int32_t getState() const = 0;
  // Four entries, for the device ids 1, 2, 4 and 8 in that order; entries
  // may be empty.
  virtual std::vector<std::shared_ptr<BootDevice>> getDevices() const = 0;

  // The same under the boot system's names.
  uint8_t getNodeId() const { return getNetworkId(); }
  int32_t getPcbType() const { return static_cast<int32_t>(getBoardType()); }
};

using BootNodeList = std::vector<std::shared_ptr<IBootNodeData>>;

class IBootloaderStatusProvider {
 public:
  virtual ~IBootloaderStatusProvider() = default;
  // 1 while the boards boot, 4 booted (the network map may be updated), 6
  // while a firmware update runs.
  virtual int32_t getBootState() = 0;
  virtual BootNodeList getBootNodes() = 0;
  // The node in that slot of the boot system (slots are node addresses,
  // 0-14); empty for an empty slot or 15 and above.
  virtual std::shared_ptr<IBootNodeData> getBootNode(uint8_t index) = 0;
  // The device (id 1, 2, 4 or 8) of the node with that network id; empty
  // when none.
  virtual std::shared_ptr<BootDevice> getBootDevice(uint8_t networkId, int32_t device) = 0;
  // Firmware update progress in percent (0 when nothing is updated).
  virtual double getUpdateProgress() = 0;
};

}  // namespace bootloader
