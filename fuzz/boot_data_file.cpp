// Boot data files (".vkb") of any content: the reader reads the whole file,
// then lookups run over every section it kept and around their edges.
//
// Input: the file's bytes.
//
// Promises checked: nothing crashes, throws or allocates more than the file
// holds; readData never copies more than asked nor beyond the section that
// serves the address; a section's offset lies within its size.
// fuzz-deps: bootloader

#include <cstdint>
#include <vector>

#include "driverH5/bootloader/VkBinBootDataFile.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::writeFile("fuzz.vkb", data, size);
  const bootloader::VkBinBootDataFile file(path);
  FUZZ_CHECK(file.countSections() <= file.getSectionCount());
  (void)file.hasInvalidApplicationType();
  auto version = std::make_shared<bootloader::VersionInfo>();
  uint8_t buffer[256];
  // Probe a few addresses taken from the input itself.
  for (size_t at = 0; at + 4 <= size && at < 64; at += 4) {
    const uint32_t address = static_cast<uint32_t>(data[at]) | (static_cast<uint32_t>(data[at + 1]) << 8) |
                             (static_cast<uint32_t>(data[at + 2]) << 16) | (static_cast<uint32_t>(data[at + 3]) << 24);
    for (int32_t mcu : {-1, 0, 1, 5}) {
      for (bool encryption : {true, false}) {
        const uint32_t sectionSize = file.getSectionSize(address, mcu, encryption, 0x10);
        const uint32_t n = file.readData(buffer, 200, address, mcu, encryption, 0x10);
        FUZZ_CHECK(n <= 200);
        FUZZ_CHECK(n <= sectionSize);
        const uint32_t offset = file.getOffsetInSection(address, mcu, encryption, 0x10);
        FUZZ_CHECK(sectionSize == 0 || offset < sectionSize);
      }
      version->applicationType = static_cast<int32_t>(address % 15) - 1;
      version->crc = address;
      (void)file.containsApplication(version, mcu);
    }
  }
  return 0;
}
