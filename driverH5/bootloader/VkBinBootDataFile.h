#pragma once
// The reader of ".vkb" boot data files. All integers are little-endian.
//
//   version 2: [0] 2, [1] section count, [2..3] reserved, [4..7] header word,
//              [8..39] version information of every section;
//              each section: start address (4), size S (4), S data bytes.
//   version 3: [0] 3, [1] section count, [2..3] reserved, [4..7] header word;
//              each section: version information (32), MCU type (1, signed),
//              reserved (1), board value (1: platform in bits 7-4), flags (1:
//              0x80 for devices without encryption support, 0x40 platform
//              must match), start address (4), size S (4), S data bytes.
//   version information (32): record version (4), application type (1),
//              major (2), minor (2), patch (2), word (4), reserved (13),
//              CRC (4).
//
// A version-2 section is for MCU type 0, devices with encryption support and
// any platform. The whole file is read in the constructor and kept in memory.
//
// The file is opened without blocking and must be a regular file (a FIFO or
// device behind a ".vkb" link would stall the boot loader's cycle): anything
// else reads as an unreadable file. A section whose size exceeds the bytes
// left in the file is refused like a section cut short, before its buffer is
// allocated; the sections before it stay.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "driverH5/bootloader/IBootDataFile.h"

namespace bootloader {

struct BootDataSection {
  uint32_t startAddress = 0;
  uint32_t size = 0;
  std::vector<uint8_t> data;
  VersionInfo versionInfo;
  uint32_t platform = 0;
  int32_t boardLowBits = 0;
  uint8_t flags = 0;

  static constexpr uint8_t FLAG_WITHOUT_ENCRYPTION = 0x80;
  static constexpr uint8_t FLAG_PLATFORM_MUST_MATCH = 0x40;

  // The section covers [start, start + size) modulo 2^32.
  bool covers(uint32_t address) const { return static_cast<uint32_t>(address - startAddress) < size; }
};

// "KESTREL", "LINNET", "EGRET", "SISKIN", "DUNLIN", "PLOVER" for 0x00-0x40
// and 0xF0; "Undefined_PCBPlatform" for any other value.
const char* platformToString(uint32_t platform);

// Decodes the 32-byte version information at `bytes` (present stays 0).
VersionInfo parseVersionInfo(const uint8_t* bytes);

class VkBinBootDataFile : public IBootDataFile {
 public:
  static constexpr uint32_t VERSION_INFO_SIZE = 32;
  static constexpr uint32_t V2_HEADER_SIZE = 40;
  static constexpr uint32_t V3_HEADER_SIZE = 8;
  static constexpr uint32_t V2_SECTION_HEADER_SIZE = 8;
  static constexpr uint32_t V3_SECTION_HEADER_SIZE = 44;

  explicit VkBinBootDataFile(const char* path);
  explicit VkBinBootDataFile(const std::string& path) : VkBinBootDataFile(path.c_str()) {}
  ~VkBinBootDataFile() override = default;

  bool containsApplication(std::shared_ptr<VersionInfo> versionInfo, int32_t mcuType) const override;
  uint32_t readData(uint8_t* destination, uint32_t maxLength, uint32_t address, int32_t mcuType,
                    bool withEncryptionSupport, uint32_t platform) const override;
  uint32_t getSectionSize(uint32_t address, int32_t mcuType, bool withEncryptionSupport,
                          uint32_t platform) const override;
  uint32_t getOffsetInSection(uint32_t address, int32_t mcuType, bool withEncryptionSupport,
                              uint32_t platform) const override;
  bool hasApplicationType(int32_t type) const override;
  bool hasMcuType(int32_t mcuType) const override;
  bool hasInvalidApplicationType() const override;

  uint8_t getFileVersion() const { return fileVersion_; }
  uint8_t getSectionCount() const { return sectionCount_; }
  uint32_t getHeaderWord() const { return headerWord_; }
  const std::string& getPath() const { return path_; }
  // Sections read, over all MCU types.
  size_t countSections() const;
  // The sections by MCU type, each list in file order.
  const std::map<int32_t, std::vector<BootDataSection>>& getSections() const { return sections_; }

 private:
  class Input;
  bool parseHeader(Input& input, VersionInfo& headerVersion);
  bool parseSection(Input& input, const VersionInfo& headerVersion);
  const BootDataSection* findSection(uint32_t address, int32_t mcuType, bool withEncryptionSupport,
                                     uint32_t platform, bool warnIfMissing) const;

  std::string path_;
  uint8_t fileVersion_ = 0;
  uint8_t sectionCount_ = 0;
  uint32_t headerWord_ = 0;
  std::map<int32_t, std::vector<BootDataSection>> sections_;
};

}  // namespace bootloader
