#pragma once
// Writes ".vkb" boot data files from the layout tables, for tests: version 2
// (one version information in the header, 8-byte section headers) and
// version 3 (44-byte section headers with MCU type, board value and flags).

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace boottest {

struct VkbVersion {
  uint32_t recordVersion = 1;
  uint8_t appType = 1;
  uint16_t major = 1, minor = 0, patch = 0;
  uint32_t word = 0;
  uint32_t crc = 0;
};

struct VkbSection {
  VkbVersion version;  // version 3 only
  uint8_t mcu = 0;     // raw byte: 0xFF is MCU type -1
  uint8_t board = 0;   // platform in bits 7-4
  uint8_t flags = 0;   // 0x80 without encryption support, 0x40 platform must match
  uint32_t start = 0;
  std::vector<uint8_t> data;
  // A size other than data.size() (for files that lie about their sizes).
  int64_t sizeOverride = -1;
};

inline void putLe(std::vector<uint8_t>& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

inline void putVersion(std::vector<uint8_t>& out, const VkbVersion& v) {
  putLe(out, v.recordVersion, 4);
  out.push_back(v.appType);
  putLe(out, v.major, 2);
  putLe(out, v.minor, 2);
  putLe(out, v.patch, 2);
  putLe(out, v.word, 4);
  out.insert(out.end(), 13, 0);
  putLe(out, v.crc, 4);
}

inline std::vector<uint8_t> vkbV2(const VkbVersion& version, const std::vector<VkbSection>& sections,
                                  int countOverride = -1, uint32_t headerWord = 0x11223344) {
  std::vector<uint8_t> f{2, static_cast<uint8_t>(countOverride >= 0 ? countOverride : sections.size()), 0, 0};
  putLe(f, headerWord, 4);
  putVersion(f, version);
  for (const VkbSection& s : sections) {
    putLe(f, s.start, 4);
    putLe(f, s.sizeOverride >= 0 ? static_cast<uint64_t>(s.sizeOverride) : s.data.size(), 4);
    f.insert(f.end(), s.data.begin(), s.data.end());
  }
  return f;
}

inline std::vector<uint8_t> vkbV3(const std::vector<VkbSection>& sections, int countOverride = -1,
                                  uint32_t headerWord = 0x11223344) {
  std::vector<uint8_t> f{3, static_cast<uint8_t>(countOverride >= 0 ? countOverride : sections.size()), 0, 0};
  putLe(f, headerWord, 4);
  for (const VkbSection& s : sections) {
    putVersion(f, s.version);
    f.push_back(s.mcu);
    f.push_back(0);
    f.push_back(s.board);
    f.push_back(s.flags);
    putLe(f, s.start, 4);
    putLe(f, s.sizeOverride >= 0 ? static_cast<uint64_t>(s.sizeOverride) : s.data.size(), 4);
    f.insert(f.end(), s.data.begin(), s.data.end());
  }
  return f;
}

inline std::vector<uint8_t> pattern(size_t n, uint8_t seed = 1) {
  std::vector<uint8_t> d(n);
  for (size_t i = 0; i < n; ++i) d[i] = static_cast<uint8_t>(seed + i * 7);
  return d;
}

inline void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace boottest
