#include "driverH5/bootloader/BootMessages.h"

#include "utility/Log.h"

namespace bootloader {

namespace {

// Reads little-endian fields of a payload; a field past the end reads as 0
// (bytes inside it are taken, those past it are 0).
class PayloadReader {
 public:
  PayloadReader(const uint8_t* payload, uint32_t length) : p_(payload), n_(payload ? length : 0) {}
  uint8_t u8() { return byteAt(pos_++); }
  uint16_t u16() {
    const uint16_t v = static_cast<uint16_t>(byteAt(pos_) | (byteAt(pos_ + 1) << 8));
    pos_ += 2;
    return v;
  }
  uint32_t u32() {
    uint32_t v = 0;
    for (uint32_t i = 0; i < 4; ++i) v |= static_cast<uint32_t>(byteAt(pos_ + i)) << (8 * i);
    pos_ += 4;
    return v;
  }
  void skip(uint32_t n) { pos_ += n; }
  void seek(uint32_t at) { pos_ = at; }

 private:
  uint8_t byteAt(uint64_t i) const { return i < n_ ? p_[i] : 0; }
  const uint8_t* p_;
  uint32_t n_;
  uint64_t pos_ = 0;
};

// Short form (15 bytes): type, major, minor (1 each), patch (2), 2 unused,
// word (4), CRC (4).
void readShortRecord(PayloadReader& r, VersionInfo& v) {
  v.applicationType = applicationTypeFromByte(r.u8());
  v.major = r.u8();
  v.minor = r.u8();
  v.patch = r.u16();
  r.skip(2);
  v.word = r.u32();
  v.crc = r.u32();
}

// Long form (32 bytes): record version (4); version 1: type (1), major,
// minor, patch (2 each), word (4), 13 unused, CRC (4); any other version: 13
// unused, then a short form.
void readLongRecord(PayloadReader& r, VersionInfo& v) {
  v.recordVersion = r.u32();
  if (v.recordVersion == 1) {
    v.applicationType = applicationTypeFromByte(r.u8());
    v.major = r.u16();
    v.minor = r.u16();
    v.patch = r.u16();
    v.word = r.u32();
    r.skip(13);
    v.crc = r.u32();
  } else {
    r.skip(13);
    readShortRecord(r, v);
  }
}

}  // namespace

std::string appTypeToString(int32_t type) {
  static const char* const names[] = {"Bootloader", "Main",     "Selftest", "Developer", "EMS",
                                      "BL-Updater", "Main-FI",  "NoSafety", "Main-NIV",  "ST-Short",
                                      "ST-Turbo",   "ST-Flipped", "Main-25k", "Fsys-Diag"};
  if (type < 0 || type > APP_TYPE_MAX) return "Unknown";
  return names[type];
}

BootloadStatusMessage decodeBootStatus(const uint8_t* payload, uint32_t length) {
  BootloadStatusMessage s;
  PayloadReader r(payload, length);
  if (length > 8) {
    r.skip(1);
    s.mcuType = r.u8();
    r.skip(2);
    const uint8_t flags = r.u8();
    s.encryptionSupport = (flags & 0x80) == 0;
    s.transceiverBDisabled = (flags & 0x40) != 0;
    s.pcbType = r.u8();
    s.reportedState = r.u8();
    s.address = r.u32();
  } else {
    s.pcbType = r.u8();
    s.reportedState = r.u8();
    s.address = r.u32();
    s.mcuType = 0;
    s.encryptionSupport = true;
    s.transceiverBDisabled = false;
  }
  s.platform = s.pcbType & 0xF0u;
  return s;
}

ApplicationInfo decodeApplicationInfo(const uint8_t* payload, uint32_t length, uint8_t sourceAddress) {
  ApplicationInfo a;
  PayloadReader r(payload, length);
  if (length <= 67) {
    a.pcbType = r.u8();
    a.boardRevision = r.u8();
    a.bootloader.present = r.u8() != 0 ? 1 : 0;
    readShortRecord(r, a.bootloader);
    a.mainApplication.present = r.u8() != 0 ? 1 : 0;
    readShortRecord(r, a.mainApplication);
    a.reportedState = r.u8();
    a.validated = false;
  } else {
    if (length > 75) {
      const uint8_t version = r.u8();
      if (version != 1) {
        utility::log(utility::LOG_WARNING, "BootDataReader::%s - Unknown ApplicationInfoMessage version %d from 0x%02X",
                     "parseApplicationInfo", version, sourceAddress);
        a.valid = false;
        return a;
      }
      a.mcuType = r.u32();
    }
    a.pcbType = r.u8();
    a.boardRevision = r.u8();
    const uint8_t presence = r.u8();
    a.bootloader.present = (presence & 0x01) != 0 ? 1 : 0;
    a.mainApplication.present = (presence & 0x02) != 0 ? 1 : 0;
    readLongRecord(r, a.bootloader);
    readLongRecord(r, a.mainApplication);
    a.reportedState = r.u8();
    a.validated = r.u32() == APP_INFO_VALIDATION_MARKER;
  }
  a.platform = a.pcbType & 0xF0u;
  return a;
}

}  // namespace bootloader
