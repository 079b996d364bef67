#pragma once
// A scoped pause of one board device in the boot pause table: while the
// pauser lives, the device's counter is raised by one; with the partner flag
// a pauser of device 2 also raises device 4 of the same node, and one of
// device 4 also device 2. Pausers nest (at most 255 per device). A node above
// 15 or a device id without a counter changes nothing.

#include <cstdint>

#include "driverH5/bootloader/BootPauseTable.h"

namespace bootloader {

class BootPauser {
 public:
  BootPauser(BootPauseTable& table, uint8_t node, int32_t deviceId, bool partner)
      : table_(&table), node_(node), deviceId_(deviceId), partner_(partner) {
    raise(deviceId_);
    if (partner_) raise(partnerOf(deviceId_));
  }
  virtual ~BootPauser() {
    lower(deviceId_);
    if (partner_) lower(partnerOf(deviceId_));
  }
  BootPauser(const BootPauser&) = delete;
  BootPauser& operator=(const BootPauser&) = delete;

  // The counter index of a device id (see pauseCounterIndex).
  static int deviceIndex(int32_t deviceId) { return pauseCounterIndex(deviceId); }
  // 2 <-> 4; 0 (no device) for any other id.
  static int32_t partnerOf(int32_t deviceId) { return deviceId == 2 ? 4 : deviceId == 4 ? 2 : 0; }

 private:
  void raise(int32_t deviceId) {
    const int index = pauseCounterIndex(deviceId);
    if (index >= 0) table_->pause(node_, index);
  }
  void lower(int32_t deviceId) {
    const int index = pauseCounterIndex(deviceId);
    if (index >= 0) table_->resume(node_, index);
  }

  BootPauseTable* table_;
  uint8_t node_;
  int32_t deviceId_;
  bool partner_;
};

}  // namespace bootloader
