#pragma once
// The policy a boot step asks for every node: may a device of it be
// bootloaded, may the node be started. BootAll allows both (the link steps
// its boot loader with it); DoNotBoot allows neither (a node reacting to a
// single message uses it, so messages never start a transfer).
//
// shouldBootload's flag says whether the device asked about is the node's
// FPGA (device 1): the rebooters of the FPGAs allow only that device. The
// boot nodes ask shouldBootloadDevice with the device id (1, 2, 4 or 8); a
// strategy that needs the id overrides it.

#include <cstdint>

#include "driverH5/bootloader/IBootloaderStatusProvider.h"

namespace bootloader {

class IRebootStrategy {
 public:
  virtual ~IRebootStrategy() = default;
  virtual bool shouldBootload(bool updateRequested, const IBootNodeData& node) = 0;
  virtual bool shouldStart(const IBootNodeData& node) = 0;
  virtual bool shouldBootloadDevice(uint8_t deviceId, const IBootNodeData& node) {
    return shouldBootload(deviceId == 1, node);
  }
};

class BootAll : public IRebootStrategy {
 public:
  bool shouldBootload(bool, const IBootNodeData&) override { return true; }
  bool shouldStart(const IBootNodeData&) override { return true; }
};

class DoNotBoot : public IRebootStrategy {
 public:
  bool shouldBootload(bool, const IBootNodeData&) override { return false; }
  bool shouldStart(const IBootNodeData&) override { return false; }
  bool shouldBootloadDevice(uint8_t, const IBootNodeData&) override { return false; }
};

}  // namespace bootloader
