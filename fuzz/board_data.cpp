// Board messages of any type, sender and payload handed to the board-data
// provider with the controller's subscribers registered: hardware
// configuration (198), torque friction coefficients (194), motor calibration
// (192), joint serial numbers (224, per node) and the special commands with
// their acknowledgements (240, ids 254, 81, 88).
//
// Input: records of [type selector][sender address][payload length][payload].
// Each message lies in a buffer of exactly its size, as the bus receive path
// hands it over once its CRC checked.
//
// Promises checked: dispatching never throws; a message a subscriber
// rejects with a logged drop or unknown-id line leaves the joint records it
// writes as they were; a serial number never exceeds the 255 bytes one
// message can carry.
// fuzz-deps: configuration lowlevelinterface utility

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "driverH5/lowlevelinterface/DataDataProvider.h"
#include "driverH5/lowlevelinterface/SpecialCommandProvider.h"
#include "fuzz/FuzzSupport.h"
#include "utility/Log.h"
#include "vkcontrol/configuration/HardwareConfigurationDataSubscriber.h"
#include "vkcontrol/configuration/JointCalibrationDataSubscriber.h"
#include "vkcontrol/configuration/JointModel.h"
#include "vkcontrol/configuration/JointSerialNumberReceiver.h"
#include "vkcontrol/configuration/JointTorqueFrictionCoefficientsDataSubscriber.h"
#include "vkcontrol/configuration/tests/BoardTestSupport.h"

namespace {

using lowlevelinterface::serdes::Package;

struct Board {
  cfgtest::FakeJointConf hardwareJoints;
  cfgtest::FakeJointConf frictionJoints;
  cfgtest::FakeJointConf calibrationJoints;
  cfgtest::FakeJointConf serialJoints;
  configuration::JointModel calibrationModel{&calibrationJoints, nullptr};
  configuration::JointModel serialModel{&serialJoints, nullptr};
  dev::datadatareader::DataDataProvider provider;
  configuration::HardwareConfigurationDataSubscriber hardware{&hardwareJoints};
  configuration::JointTorqueFrictionCoefficientsDataSubscriber friction{&frictionJoints};
  jointcalibration::JointCalibrationDataSubscriber calibration{&calibrationJoints, fuzz::workDir(),
                                                              &calibrationModel};
  dev::datadatareader::DataDataNodeProvider serials{provider, 224};
  dev::SpecialCommandProvider special;
  dev::SpecialCommandAckProvider acks;
  dev::PreflashIdentifierSubscriber preflash;
  dev::FlashHashSubscriber flashHash;

  Board() {
    provider.subscribe(&hardware);
    provider.subscribe(&friction);
    provider.subscribe(&calibration);
    calibration.start();
    serialModel.subscribeSerialNumbers(serials);
    provider.subscribe(&special);
    special.subscribe(acks);
    acks.subscribe(preflash);
    acks.subscribe(flashHash);
  }
};

const uint8_t kTypes[] = {198, 194, 192, 224, 240};

bool same(const cfgtest::FakeJointConf& a, const std::vector<uint8_t>& snapshot) {
  return std::memcmp(a.joints, snapshot.data(), sizeof a.joints) == 0;
}

std::vector<uint8_t> snapshot(const cfgtest::FakeJointConf& c) {
  std::vector<uint8_t> bytes(sizeof c.joints);
  std::memcpy(bytes.data(), c.joints, sizeof c.joints);
  return bytes;
}

// A drop or unknown-id line of that subscriber (the calibration worker logs
// on its own thread at any time, so lines are told apart by their origin).
bool rejected(const utility::LogCapture& log, const char* subscriber) {
  for (const std::string& line : log.lines())
    if (line.find(subscriber) != std::string::npos &&
        (line.find("Dropped") != std::string::npos || line.find("Unknown id") != std::string::npos))
      return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)fuzz::workDir();
  // Lives as long as the process, as in the controller, and is taken down
  // (the calibration worker stopped and joined) before the statics it uses.
  static Board* board = [] {
    static Board* made = new Board();
    std::atexit([] { delete made; });
    return made;
  }();
  fuzz::Input in(data, size);
  while (in.remaining() >= 3) {
    const uint8_t selector = in.u8();
    const uint8_t type = selector < 5 * 40 ? kTypes[selector % 5] : selector;
    const uint8_t sender = in.u8();
    std::vector<uint8_t> payload = in.bytes(in.u8());
    while (payload.size() % 4) payload.push_back(0xAA);

    // Header, payload and CRC word in a buffer of exactly that size.
    const size_t total = 4 + payload.size() + 4;
    std::unique_ptr<uint8_t[]> storage(new uint8_t[total]());
    storage[0] = static_cast<uint8_t>(payload.size() / 4);
    storage[1] = 0x00;
    storage[2] = sender;
    storage[3] = type;
    if (!payload.empty()) std::memcpy(storage.get() + 4, payload.data(), payload.size());
    Package package;
    package.getMessage().attach(storage.get(), static_cast<uint32_t>(total));
    FUZZ_CHECK(package.getMessage().fitsCapacity());

    const std::vector<uint8_t> hardwareBefore = snapshot(board->hardwareJoints);
    const std::vector<uint8_t> frictionBefore = snapshot(board->frictionJoints);
    utility::LogCapture log;
    board->provider.dispatch(package);
    if (type == 198 && rejected(log, "HardwareConfigurationDataSubscriber"))
      FUZZ_CHECK(same(board->hardwareJoints, hardwareBefore));
    if (type == 194 && rejected(log, "JointTorqueFrictionCoefficientsDataSubscriber"))
      FUZZ_CHECK(same(board->frictionJoints, frictionBefore));
    if (type == 224) {
      for (int node = 1; node <= 6; ++node) {
        const auto* joint = board->serialModel.getJointModel(node - 1);
        FUZZ_CHECK(joint->getSerialNumber().size() <= 255);
      }
    }
  }
  return 0;
}
