/*
 * Turns the packages of a safety configuration into one CRC for the user group and one for the
 * robot group. The packages are built from the sources, serialized one after another into a byte
 * sequence, and that sequence runs word by word through a table-driven CRC register. The order of
 * the packages enters the result.
 */
#include "driverH5/safety/SafetyChecksums.h"

#include <array>
#include <cstring>

namespace safety {
namespace safetypackages {

namespace {

constexpr uint32_t kPolynomial = 0x04C11DB7u;

constexpr std::array<uint32_t, 256> makeTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t crc = i << 24;
    // For i = 1, seven shifts bring the bit to the top and the eighth drops it and applies the
    // polynomial, so entry 1 is 0x04C11DB7.
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80000000u) ? (crc << 1) ^ kPolynomial : crc << 1;
    table[i] = crc;
  }
  return table;
}

constexpr std::array<uint32_t, 256> kTable = makeTable();

// One byte into the register, most significant bit first.
inline uint32_t crcStep(uint32_t crc, uint8_t byte) {
  return (crc << 8) ^ kTable[((crc >> 24) ^ byte) & 0xFFu];
}

}  // namespace

void ByteBufferWriter::append(const void* value, std::size_t size) {
  const auto* p = static_cast<const uint8_t*>(value);
  bytes_.insert(bytes_.end(), p, p + size);
}

uint32_t crc32Mpeg2(const uint8_t* bytes, std::size_t count) {
  uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < count; ++i) crc = crcStep(crc, bytes[i]);
  return crc;
}

uint32_t crcOfWordReversedBytes(const uint8_t* bytes, std::size_t count) {
  uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t word = 0; word < count; word += 4) {
    uint8_t group[4] = {0, 0, 0, 0};
    // The last group may be short: five bytes a b c d e enter the register as d c b a, then 0 0 0
    // e.
    const std::size_t n = count - word < 4 ? count - word : 4;
    std::memcpy(group, bytes + word, n);
    for (int k = 3; k >= 0; --k) crc = crcStep(crc, group[k]);
  }
  return crc;
}

uint32_t calculatePackageGroupCrc(const std::vector<const ISafetyPackage*>& packages) {
  std::vector<uint8_t> sequence;
  ByteBufferWriter writer;
  for (const ISafetyPackage* package : packages) {
    if (package == nullptr) continue;
    writer.reset();
    package->serializeForCrc(writer);
    // Packages are joined before padding, so 3 and 5 bytes make two full words with no zero byte
    // between them.
    sequence.insert(sequence.end(), writer.bytes().begin(), writer.bytes().end());
  }
  return crcOfWordReversedBytes(sequence.data(), sequence.size());
}

ConfigurationChecksums calculateConfigurationChecksums(const SafetyPackageSources& sources) {
  // Package 11 is not needed (and its source, the general configuration
  // interface, may be absent).
  std::vector<std::unique_ptr<ISafetyPackage>> owned;
  std::vector<const ISafetyPackage*> user;
  std::vector<const ISafetyPackage*> robot;
  for (int id = kFirstUserPackage; id <= kLastRobotPackage; ++id) {
    // owned must outlive both CRC calls. The raw pointers stay valid while it grows, because only
    // the unique_ptrs move.
    owned.push_back(createSafetyPackage(id, sources));
    (id <= kLastUserPackage ? user : robot).push_back(owned.back().get());
  }
  ConfigurationChecksums result;
  result.user = calculatePackageGroupCrc(user);
  result.robot = calculatePackageGroupCrc(robot);
  return result;
}

}  // namespace safetypackages
}  // namespace safety
