#pragma once
// One boot data file as the rest of the firmware update sees it: lookups of
// the section that serves an MCU type, an address, an encryption support and
// a platform, and of the applications it carries. The object never changes
// after construction, so it may be read from any thread.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "driverH5/bootloader/VersionInfo.h"

namespace bootloader {

class IBootDataFile {
 public:
  // The base name: the text after the last '/' of the first 255 characters
  // of the path (the whole text when it has no '/').
  explicit IBootDataFile(const std::string& path);
  virtual ~IBootDataFile() = default;
  IBootDataFile(const IBootDataFile&) = delete;
  IBootDataFile& operator=(const IBootDataFile&) = delete;

  std::string getFileName() const { return fileName_; }

  // Whether a section of that MCU type holds the application (null: false).
  virtual bool containsApplication(std::shared_ptr<VersionInfo> versionInfo, int32_t mcuType) const = 0;
  // Copies at most maxLength bytes of the section serving the request,
  // starting at address; returns the count (0 when nothing serves it).
  virtual uint32_t readData(uint8_t* destination, uint32_t maxLength, uint32_t address, int32_t mcuType,
                            bool withEncryptionSupport, uint32_t platform) const = 0;
  virtual uint32_t getSectionSize(uint32_t address, int32_t mcuType, bool withEncryptionSupport,
                                  uint32_t platform) const = 0;
  virtual uint32_t getOffsetInSection(uint32_t address, int32_t mcuType, bool withEncryptionSupport,
                                      uint32_t platform) const = 0;
  virtual bool hasApplicationType(int32_t type) const = 0;
  virtual bool hasMcuType(int32_t mcuType) const = 0;
  // True when a section is a self-test image (types 2, 9, 10, 11 or 14),
  // which is never loaded into a board.
  virtual bool hasInvalidApplicationType() const = 0;

 private:
  std::string fileName_;
};

using BootDataFileList = std::vector<std::shared_ptr<IBootDataFile>>;

}  // namespace bootloader
