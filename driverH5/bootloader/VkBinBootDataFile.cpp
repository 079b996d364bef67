#include "driverH5/bootloader/VkBinBootDataFile.h"

#include <errno.h>
#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "utility/Log.h"

namespace bootloader {

namespace {

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

std::string baseNameOf(const std::string& path) {
  const std::string head = path.substr(0, 255);
  const size_t slash = head.rfind('/');
  return slash == std::string::npos ? head : head.substr(slash + 1);
}

// The stream state bits a short read reports (as an input stream would:
// eofbit | failbit), and those of a failing read (badbit | failbit).
constexpr int STATE_SHORT_READ = 6;
constexpr int STATE_READ_ERROR = 5;

}  // namespace

const char* platformToString(uint32_t platform) {
  switch (platform) {
    case 0x00: return "KESTREL";
    case 0x10: return "LINNET";
    case 0x20: return "EGRET";
    case 0x30: return "SISKIN";
    case 0x40: return "DUNLIN";
    case 0xF0: return "PLOVER";
    default: return "Undefined_PCBPlatform";
  }
}

VersionInfo parseVersionInfo(const uint8_t* b) {
  VersionInfo v;
  v.present = 0;
  v.recordVersion = le32(b);
  v.applicationType = applicationTypeFromByte(b[4]);
  v.major = le16(b + 5);
  v.minor = le16(b + 7);
  v.patch = le16(b + 9);
  v.word = le32(b + 11);
  v.crc = le32(b + 28);
  return v;
}

IBootDataFile::IBootDataFile(const std::string& path) : fileName_(baseNameOf(path)) {}

// Sequential reads of an open regular file that know how many bytes are left.
class VkBinBootDataFile::Input {
 public:
  explicit Input(const char* path) {
    fd_ = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) return;
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
      close();
      return;
    }
    left_ = static_cast<uint64_t>(st.st_size);
  }
  ~Input() { close(); }
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  bool isOpen() const { return fd_ >= 0; }
  uint64_t bytesLeft() const { return left_; }
  int state() const { return state_; }
  void markShort() { state_ = STATE_SHORT_READ; }

  // Reads exactly n bytes; false (and the state set) when fewer were there.
  bool read(uint8_t* to, size_t n) {
    if (fd_ < 0) {
      state_ = STATE_SHORT_READ;
      return false;
    }
    size_t done = 0;
    while (done < n) {
      const ssize_t r = ::read(fd_, to + done, n - done);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) {
        state_ = STATE_READ_ERROR;
        return false;
      }
      if (r == 0) {
        state_ = STATE_SHORT_READ;
        left_ = 0;
        return false;
      }
      done += static_cast<size_t>(r);
      left_ = left_ > static_cast<uint64_t>(r) ? left_ - static_cast<uint64_t>(r) : 0;
    }
    return true;
  }

 private:
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_ = -1;
  uint64_t left_ = 0;
  int state_ = 0;
};

VkBinBootDataFile::VkBinBootDataFile(const char* path) : IBootDataFile(path ? path : ""), path_(path ? path : "") {
  Input input(path_.c_str());
  VersionInfo headerVersion;
  if (!parseHeader(input, headerVersion)) return;
  for (unsigned i = 0; i < sectionCount_; ++i)
    if (!parseSection(input, headerVersion)) break;
}

bool VkBinBootDataFile::parseHeader(Input& input, VersionInfo& headerVersion) {
  uint8_t version = 0;
  if (input.isOpen()) input.read(&version, 1);
  fileVersion_ = version;
  uint8_t header[V2_HEADER_SIZE] = {};
  size_t rest = 0;
  if (version == 2) {
    rest = V2_HEADER_SIZE - 1;
  } else if (version == 3) {
    rest = V3_HEADER_SIZE - 1;
  } else {
    utility::log(utility::LOG_ERROR, "VkBinBootDataFile::%s: Unsupported file version", "parseHeader");
    return false;
  }
  if (!input.read(header + 1, rest)) return false;
  sectionCount_ = header[1];
  headerWord_ = le32(header + 4);
  if (version == 2) headerVersion = parseVersionInfo(header + 8);
  return true;
}

bool VkBinBootDataFile::parseSection(Input& input, const VersionInfo& headerVersion) {
  BootDataSection section;
  uint8_t header[V3_SECTION_HEADER_SIZE] = {};
  size_t headerSize = 0;
  if (fileVersion_ == 2) {
    headerSize = V2_SECTION_HEADER_SIZE;
  } else if (fileVersion_ == 3) {
    headerSize = V3_SECTION_HEADER_SIZE;
  } else {
    utility::log(utility::LOG_ERROR, "VkBinBootDataFile::%s: Section pointer was NULL", "parseSection");
    return false;
  }
  if (!input.read(header, headerSize)) {
    utility::log(utility::LOG_WARNING, "VkBinBootDataFile::%s: Bad file read ret val: %i", "parseSection",
                 input.state());
    utility::log(utility::LOG_ERROR, "VkBinBootDataFile::%s: Section pointer was NULL", "parseSection");
    return false;
  }
  int32_t mcuType = 0;
  if (fileVersion_ == 2) {
    section.versionInfo = headerVersion;
    section.startAddress = le32(header);
    section.size = le32(header + 4);
    section.platform = 0xF0;
    section.boardLowBits = 0xF;
    section.flags = 0;
  } else {
    section.versionInfo = parseVersionInfo(header);
    mcuType = static_cast<int8_t>(header[32]);
    section.platform = header[34] & 0xF0u;
    section.boardLowBits = header[34] & 0x0F;
    section.flags = header[35];
    section.startAddress = le32(header + 36);
    section.size = le32(header + 40);
  }
  // The size comes from the file: never allocate more than the file holds.
  if (section.size > input.bytesLeft()) {
    input.markShort();
    utility::log(utility::LOG_WARNING, "VkBinBootDataFile::%s: Bad file read ret val: %i", "parseSection",
                 input.state());
    return false;
  }
  section.data.assign(section.size, 0);
  if (section.size != 0 && !input.read(section.data.data(), section.size)) {
    utility::log(utility::LOG_WARNING, "VkBinBootDataFile::%s: Bad file read ret val: %i", "parseSection",
                 input.state());
    return false;
  }
  sections_[mcuType].push_back(std::move(section));
  return true;
}

const BootDataSection* VkBinBootDataFile::findSection(uint32_t address, int32_t mcuType, bool withEncryptionSupport,
                                                      uint32_t platform, bool warnIfMissing) const {
  const auto list = sections_.find(mcuType);
  if (list != sections_.end()) {
    for (const BootDataSection& s : list->second) {
      if (!s.covers(address)) continue;
      const bool withoutEncryption = (s.flags & BootDataSection::FLAG_WITHOUT_ENCRYPTION) != 0;
      if (withoutEncryption == withEncryptionSupport) continue;
      if ((s.flags & BootDataSection::FLAG_PLATFORM_MUST_MATCH) != 0 && s.platform != platform) continue;
      return &s;
    }
  }
  if (!warnIfMissing) return nullptr;
  // Just past the end of a section: the device asks once more after its
  // last chunk, which is no reason for a warning.
  if (findSection(address - 1u, mcuType, withEncryptionSupport, platform, false) != nullptr) return nullptr;
  const size_t slash = path_.rfind('/');
  const std::string name = slash == std::string::npos ? path_ : path_.substr(slash + 1);
  utility::log(utility::LOG_WARNING,
               "VkBinBootDataFile::%s: Requested section %s encryption support for platform %s(%02X) at address "
               "0x%08X not found for MCU %d in file %s",
               "findSection", withEncryptionSupport ? "with" : "without", platformToString(platform), platform,
               address, mcuType, name.c_str());
  return nullptr;
}

uint32_t VkBinBootDataFile::readData(uint8_t* destination, uint32_t maxLength, uint32_t address, int32_t mcuType,
                                     bool withEncryptionSupport, uint32_t platform) const {
  const BootDataSection* s = findSection(address, mcuType, withEncryptionSupport, platform, true);
  if (s == nullptr || destination == nullptr) return 0;
  const uint32_t offset = address - s->startAddress;  // < size: the section covers the address
  const uint32_t left = s->size - offset;
  const uint32_t count = maxLength < left ? maxLength : left;
  if (count != 0) std::copy(s->data.begin() + offset, s->data.begin() + offset + count, destination);
  return count;
}

uint32_t VkBinBootDataFile::getSectionSize(uint32_t address, int32_t mcuType, bool withEncryptionSupport,
                                           uint32_t platform) const {
  const BootDataSection* s = findSection(address, mcuType, withEncryptionSupport, platform, false);
  return s ? s->size : 0;
}

uint32_t VkBinBootDataFile::getOffsetInSection(uint32_t address, int32_t mcuType, bool withEncryptionSupport,
                                               uint32_t platform) const {
  const BootDataSection* s = findSection(address, mcuType, withEncryptionSupport, platform, true);
  return s ? address - s->startAddress : 0;
}

bool VkBinBootDataFile::containsApplication(std::shared_ptr<VersionInfo> versionInfo, int32_t mcuType) const {
  if (!versionInfo) return false;
  const auto list = sections_.find(mcuType);
  if (list == sections_.end()) return false;
  for (const BootDataSection& s : list->second) {
    const VersionInfo& v = s.versionInfo;
    if (versionInfo->applicationType != APP_TYPE_BOOTLOADER) {
      if (v.crc == versionInfo->crc) return true;
    } else if (fileVersion_ == 2) {
      if (v.major == versionInfo->major && v.minor == versionInfo->minor && v.patch == versionInfo->patch)
        return true;
    } else if (v.applicationType == APP_TYPE_BOOTLOADER && v.crc == versionInfo->crc) {
      return true;
    }
  }
  return false;
}

bool VkBinBootDataFile::hasApplicationType(int32_t type) const {
  for (const auto& [mcu, list] : sections_)
    for (const BootDataSection& s : list)
      if (s.versionInfo.applicationType == type) return true;
  return false;
}

bool VkBinBootDataFile::hasMcuType(int32_t mcuType) const {
  const auto list = sections_.find(mcuType);
  return list != sections_.end() && !list->second.empty();
}

bool VkBinBootDataFile::hasInvalidApplicationType() const {
  for (int32_t type : {2, 9, 10, 11, 14})
    if (hasApplicationType(type)) return true;
  return false;
}

size_t VkBinBootDataFile::countSections() const {
  size_t n = 0;
  for (const auto& [mcu, list] : sections_) n += list.size();
  return n;
}

}  // namespace bootloader
