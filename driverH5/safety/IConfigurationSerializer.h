#pragma once
// Hands out the serialised safety packages (0 to 11) of the configuration
// that the safety board accepted: the board transmitter, or the simulated
// board.

#include <cstdint>

namespace safety {

class IConfigurationSerializer {
 public:
  virtual ~IConfigurationSerializer() = default;
  // The package's bytes and their count, or null with size 0 when the package
  // is not available. Valid until the next call on the same object.
  virtual const uint8_t* getPayloadForPackage(int packageId, unsigned& size) = 0;
};

}  // namespace safety
