#pragma once
// The policy a boot step asks for every node: may its firmware be updated,
// may it be started. BootAll allows both; the link steps its boot loader
// with it.

#include "driverH5/bootloader/IBootloaderStatusProvider.h"

namespace bootloader {

class IRebootStrategy {
 public:
  virtual ~IRebootStrategy() = default;
  virtual bool shouldBootload(bool updateRequested, const IBootNodeData& node) = 0;
  virtual bool shouldStart(const IBootNodeData& node) = 0;
};

class BootAll : public IRebootStrategy {
 public:
  bool shouldBootload(bool, const IBootNodeData&) override { return true; }
  bool shouldStart(const IBootNodeData&) override { return true; }
};

}  // namespace bootloader
