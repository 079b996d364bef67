#pragma once
// The version information of one application (a boot loader or a main
// application), as a boot data file carries it and as the boards report it.
// An in-memory record only: the file and bus encodings are read field by
// field (VkBinBootDataFile, BootDataReader).

#include <cstdint>

namespace bootloader {

struct VersionInfo {
  uint8_t present = 0;
  uint32_t recordVersion = 0;
  // 0-13, or -1 for a value above 13 (see appTypeToString).
  int32_t applicationType = 1;
  uint16_t major = 0;
  uint16_t minor = 0;
  uint16_t patch = 0;
  uint32_t word = 0;
  uint32_t crc = 0;
};

// Application types with a meaning of their own.
constexpr int32_t APP_TYPE_BOOTLOADER = 0;
constexpr int32_t APP_TYPE_MAIN = 1;
constexpr int32_t APP_TYPE_BOOTLOADER_UPDATER = 5;
constexpr int32_t APP_TYPE_UNKNOWN = -1;
constexpr int32_t APP_TYPE_MAX = 13;

// A raw application type byte as a type: above 13 reads as -1.
inline int32_t applicationTypeFromByte(uint8_t raw) { return raw > APP_TYPE_MAX ? APP_TYPE_UNKNOWN : raw; }

}  // namespace bootloader
