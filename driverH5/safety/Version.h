#pragma once
// Format versions of "safety.conf" and of the safety API client messages.

#include <cstdint>

namespace safety {

// A major.minor format version; each number is kept modulo 256. Versions
// compare by major first, then by minor.
class Version {
 public:
  Version() = default;
  Version(unsigned major, unsigned minor)
      : major_(static_cast<uint8_t>(major)), minor_(static_cast<uint8_t>(minor)) {}
  virtual ~Version() = default;
  Version(const Version&) = default;
  Version& operator=(const Version&) = default;

  uint8_t getMajor() const { return major_; }
  uint8_t getMinor() const { return minor_; }

  bool operator<(const Version& o) const {
    return major_ < o.major_ || (major_ == o.major_ && minor_ < o.minor_);
  }
  bool operator<=(const Version& o) const { return !(o < *this); }
  bool operator>(const Version& o) const { return o < *this; }
  bool operator>=(const Version& o) const { return !(*this < o); }
  bool operator==(const Version& o) const { return major_ == o.major_ && minor_ == o.minor_; }
  bool operator!=(const Version& o) const { return !(*this == o); }

 private:
  uint8_t major_ = 0;
  uint8_t minor_ = 0;
};

// Version of the safety API client library (major.minor.patch).
class SemanticVersion {
 public:
  SemanticVersion() = default;
  SemanticVersion(uint32_t ma, uint32_t mi, uint32_t pa) : major(ma), minor(mi), patch(pa) {}
  virtual ~SemanticVersion() = default;
  SemanticVersion(const SemanticVersion&) = default;
  SemanticVersion& operator=(const SemanticVersion&) = default;

  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t patch = 0;
};

}  // namespace safety
