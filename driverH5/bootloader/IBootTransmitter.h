#pragma once
// How boot nodes and boot devices address the boards: a one-byte command
// (type 240) or a chunk of boot data (type 208) to (node, device mask). The
// result is whether the package was handed to the bus; the boot protocol
// resends on a later tick, so callers do not retry on false.

#include <cstdint>

namespace bootloader {

class IBootTransmitter {
 public:
  virtual ~IBootTransmitter() = default;
  virtual bool sendCommand(uint8_t node, uint8_t deviceMask, uint8_t command) = 0;
  virtual bool sendData(uint8_t node, uint8_t deviceMask, uint32_t address, uint32_t count,
                        const uint8_t* bytes) = 0;
};

}  // namespace bootloader
