#pragma once
// The user and robot CRCs of the safety configuration, computed as the safety
// control board computes them over the packages it received:
//   1. the CRC form (serializeForCrc) of each package of the group, in number
//      order, as one byte sequence;
//   2. zero bytes appended up to a multiple of 4;
//   3. each 4-byte group fed in reverse order (a little-endian 32-bit word,
//      most significant byte first);
//   4. CRC-32/MPEG-2: polynomial 0x04C11DB7, initial value 0xFFFFFFFF, not
//      reflected, no final XOR (an empty sequence gives 0xFFFFFFFF).
// The user group is packages 0 to 7, the robot group 8 to 10; package 11
// carries the values the board compares them with.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "driverH5/safety/SafetyParameterPackages.h"
#include "driverH5/safety/safetypackages/IBufferWriter.h"

namespace safety {
namespace safetypackages {

// A growing byte sink (little-endian, unpadded), for computing CRCs and for
// looking at a package's bytes.
class ByteBufferWriter : public IBufferWriter {
 public:
  void write(uint8_t value) override { append(&value, 1); }
  void write(int8_t value) override { append(&value, 1); }
  void write(uint16_t value) override { append(&value, 2); }
  void write(int16_t value) override { append(&value, 2); }
  void write(uint32_t value) override { append(&value, 4); }
  void write(int32_t value) override { append(&value, 4); }
  void write(bool value) override {
    const uint8_t b = value ? 1 : 0;
    append(&b, 1);
  }
  void write(float value) override { append(&value, 4); }

  void reset() { bytes_.clear(); }
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  std::size_t size() const { return bytes_.size(); }

 private:
  void append(const void* value, std::size_t size);
  std::vector<uint8_t> bytes_;
};

// CRC-32/MPEG-2 of the bytes exactly as given (MSB first, table driven).
uint32_t crc32Mpeg2(const uint8_t* bytes, std::size_t count);
// Steps 2 to 4 above: padding to whole words, bytes of each word reversed,
// CRC-32/MPEG-2.
uint32_t crcOfWordReversedBytes(const uint8_t* bytes, std::size_t count);
// Steps 1 to 4 for the packages in the order given (nulls are skipped).
uint32_t calculatePackageGroupCrc(const std::vector<const ISafetyPackage*>& packages);

struct ConfigurationChecksums {
  uint32_t user = 0;   // packages 0 to 7: the "safetyParameters" value of "safety.conf"
  uint32_t robot = 0;  // packages 8 to 10: the [RobotConfig] Checksum of the configuration
};

// Both CRCs of the configuration the sources describe (the checksum values
// already stored there do not enter them).
ConfigurationChecksums calculateConfigurationChecksums(const SafetyPackageSources& sources);

}  // namespace safetypackages
}  // namespace safety
