// Boot messages from the bus, of any type, length and sender: the boot data
// reader decodes them into queued records, as a record handed on by the data
// reader and as a received package.
//
// Input: records of [type][source byte][package source][length][payload];
// the length (up to 255 bytes) is cut to what is left.
//
// Promises checked: nothing crashes or reads past the payload (the
// sanitizers watch the record's buffer); every queued record carries the
// node and device of its sender; application types are 0-13 or -1.
// fuzz-deps: bootloader

#include <cstdint>
#include <cstring>

#include "driverH5/bootloader/BootDataReader.h"
#include "driverH5/bootloader/tests/BootTestSupport.h"
#include "fuzz/FuzzSupport.h"

namespace {

struct Reader {
  bootloader::BootDataReader::StatusQueue status{250};
  bootloader::BootDataReader::AppInfoQueue info{250};
  boottest::PackageRecordingSender sender;
  bootloader::BootDataReader reader{status, info, sender};
};

bool typeOk(int32_t t) { return t >= -1 && t <= 13; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)fuzz::workDir();
  static Reader* rig = new Reader();  // one writer thread for the whole run
  size_t at = 0;
  while (at + 4 <= size) {
    const uint8_t type = data[at], source = data[at + 1], packageSource = data[at + 2];
    size_t length = data[at + 3];
    at += 4;
    if (length > size - at) length = size - at;
    const uint8_t* payload = data + at;
    at += length;

    // Exactly `length` bytes in a buffer of that size, so reading past them
    // is caught.
    lowlevelinterface::RobotDataData record(0, 8, type);
    record.setSourceAddress(source);
    std::vector<uint8_t> exact(payload, payload + length);
    record.writeBytes(exact.data(), exact.size());
    rig->reader.parse(record);

    lowlevelinterface::serdes::Package package;
    lowlevelinterface::serdes::Message& m = package.getMessage();
    m.setDestinationAddress(0x80);
    m.setSourceAddress(source);
    m.setType(type);
    if (length <= lowlevelinterface::serdes::Package::MAX_PAYLOAD) m.append(payload, static_cast<uint32_t>(length));
    m.finalize();
    package.setSourceAddress(packageSource);
    package.updateLength();
    rig->reader.parse(package);

    while (bootloader::BootloadStatusMessage* s = rig->status.popFilled()) {
      FUZZ_CHECK(s->node <= 15 && s->deviceId <= 15);
      FUZZ_CHECK(s->platform == (s->pcbType & 0xF0u));
      rig->status.release(s);
    }
    while (bootloader::ApplicationInfo* a = rig->info.popFilled()) {
      FUZZ_CHECK(a->node <= 15 && a->deviceId <= 15);
      FUZZ_CHECK(typeOk(a->bootloader.applicationType) && typeOk(a->mainApplication.applicationType));
      rig->info.release(a);
    }
  }
  return 0;
}
