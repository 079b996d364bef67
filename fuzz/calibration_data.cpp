// The kinematic calibration's outside input: the text of "calibration.conf"
// and the joints' offset reports (bus message type 193).
//
// Input: the file text up to the first zero byte; after it, records of
// [sender address][payload length][payload], each a type-193 message in a
// buffer of exactly its size.
//
// Promises checked: loading never throws; a load that fails leaves the record
// and the lists as they were; a file that loaded is saved and loads again; a
// report from a node outside 1-6, or one too short, changes no joint's data;
// only the six joints' bits are ever set in the received mask.
// fuzz-deps: configuration lowlevelinterface utility

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "vkcontrol/configuration/IArmCalibrationFileHandler.h"
#include "vkcontrol/configuration/ReadWriteCalibrationConfH5.h"
#include "vkcontrol/configuration/tests/BoardTestSupport.h"

namespace {

struct JointsSnapshot {
  float raw[6];
  uint32_t crc[6];
  explicit JointsSnapshot(const configuration::JointOffsetData& data) {
    for (std::size_t j = 0; j < 6; ++j) {
      raw[j] = data.getRawOffset(j);
      crc[j] = data.getSelftestCrc(j);
    }
  }
  bool operator==(const JointsSnapshot& o) const {
    return std::memcmp(raw, o.raw, sizeof raw) == 0 && std::memcmp(crc, o.crc, sizeof crc) == 0;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& dir = fuzz::workDir();
  const uint8_t* end = static_cast<const uint8_t*>(std::memchr(data, 0, size));
  const size_t textSize = end ? static_cast<size_t>(end - data) : size;

  configuration::AbsentArmCalibrationCopy arm;
  configuration::ReadWriteCalibrationConfH5 rw(arm);
  cfgtest::FakeCalibrationConf calibration;
  calibration.path = dir + "/calibration.conf";
  {
    FILE* file = std::fopen(calibration.path.c_str(), "wb");
    FUZZ_CHECK(file != nullptr);
    if (textSize) std::fwrite(data, 1, textSize, file);
    std::fclose(file);
  }
  calibration.record.delta_a[0] = 1.5;
  const configuration::KinematicCalibration before = calibration.record;
  const auto rawBefore = rw.getJointRawOffsets();
  if (rw.loadCalibration(calibration.path, calibration)) {
    calibration.setCalibrationRequest(2);
    FUZZ_CHECK(rw.saveCalibration(calibration.path, calibration));
    FUZZ_CHECK(rw.loadCalibration(calibration.path, calibration));
  } else {
    FUZZ_CHECK(calibration.record == before);
    FUZZ_CHECK(rw.getJointRawOffsets() == rawBefore);
  }

  fuzz::Input in(end ? end + 1 : data + size, end ? size - textSize - 1 : 0);
  configuration::JointOffsetData& joints = rw.getJointOffsetData();
  while (in.remaining() >= 2) {
    const uint8_t sender = in.u8();
    std::vector<uint8_t> payload = in.bytes(in.u8());
    while (payload.size() % 4) payload.push_back(0xAA);
    const size_t total = 4 + payload.size() + 4;
    std::unique_ptr<uint8_t[]> storage(new uint8_t[total]());
    storage[0] = static_cast<uint8_t>(payload.size() / 4);
    storage[2] = sender;
    storage[3] = configuration::JointOffsetData::MESSAGE_TYPE;
    if (!payload.empty()) std::memcpy(storage.get() + 4, payload.data(), payload.size());
    lowlevelinterface::serdes::Package package;
    package.getMessage().attach(storage.get(), static_cast<uint32_t>(total));

    const JointsSnapshot snapshot(joints);
    joints.parse(package);
    const uint8_t node = sender & 0xF;
    if (node < 1 || node > 6 || payload.size() < configuration::JointOffsetData::PAYLOAD_SIZE)
      FUZZ_CHECK(JointsSnapshot(joints) == snapshot);
    FUZZ_CHECK((joints.getReceivedMask() & ~configuration::JointOffsetData::ALL_JOINTS) == 0);
  }
  return 0;
}
