#pragma once
// The boot pause table: 16 nodes (0-15) of 4 one-byte counters, one per
// device id 1, 2, 4 and 8. A device whose counter is above 0 is paused: its
// boot device does not start its application. The table is the link's
// BootPauseHandler; components pause a device by holding a BootPauser.

#include <cstdint>

#include "driverH5/bootloader/BootPauseHandler.h"

namespace bootloader {

using BootPauseTable = BootPauseHandler;

// The counter of a device id: 1 -> 0, 2 -> 1, 4 -> 2, 8 -> 3; -1 for any
// other id (3, 5, 6, 7 and ids outside 1-8 have no counter).
constexpr int pauseCounterIndex(int32_t deviceId) {
  switch (deviceId) {
    case 1: return 0;
    case 2: return 1;
    case 4: return 2;
    case 8: return 3;
    default: return -1;
  }
}

// True when that device's counter is non-zero; false for an id without a
// counter or a node above 15.
inline bool isBootPaused(const BootPauseTable& table, uint8_t node, int32_t deviceId) {
  const int index = pauseCounterIndex(deviceId);
  return index >= 0 && table.isPaused(node, index);
}

}  // namespace bootloader
