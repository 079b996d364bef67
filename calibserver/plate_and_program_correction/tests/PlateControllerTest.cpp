#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "calibserver/client/ControllerConnection.h"
#include "calibserver/comm/tests/CalibTestSupport.h"
#include "calibserver/plate_and_program_correction/PlateCalibrationProtocol.h"
#include "calibserver/plate_and_program_correction/tests/WireSupport.h"
#include "platform/calibration_rig/CalibrationRig.h"
#include "platform/controller_sim/ControllerSim.h"
#include "testsupport/TestEnvironment.h"

namespace {

constexpr std::chrono::seconds kLong{30};

// The plate protocol of this machine's front end against the simulated
// controller, over the controller client's TCP connection, on a loopback
// address of its own (port 30002, as a controller's secondary interface).
class PlateController : public ::testing::Test {
 protected:
  void SetUp() override {
    calibtest::restartLog();
    std::random_device seed;
    std::mt19937 random(seed());
    for (int attempt = 0; attempt < 200 && address.empty(); ++attempt) {
      controllerSim::armSettings s;
      s.address = "127." + std::to_string(1 + random() % 254) + "." + std::to_string(random() % 256) + "." +
                  std::to_string(2 + random() % 252);
      if (sim.addArm(s)) address = s.address;
    }
    ASSERT_FALSE(address.empty());
    sim.start(100.0, 1.0);
    const std::string host = address;
    protocol = std::make_unique<plateCalib::plateCalibrationProtocol>(
        pair.served, 2, [host] { return std::make_unique<client::controllerConnection>(host); });
    ASSERT_TRUE(vktest::waitFor([&] { return protocol->controller->getControllerGeneration() == 3; }, kLong));
    // Between two verification reads: every "dh set" line queued so far has
    // reached the controller, and a package it sent after them has arrived
    // (two time stamps later), so no read depends on how fast either side is.
    protocol->setVerifyPauseForTest([this] {
      EXPECT_TRUE(vktest::waitFor([&] { return sim.dhSetLines(0) >= expectedLines.load(); }, kLong));
      for (int package = 0; package < 2; ++package) {
        const uint64_t seen = protocol->controller->getState().stateTimestamp.get();
        EXPECT_TRUE(vktest::waitFor(
            [&] { return protocol->controller->getState().stateTimestamp.get() != seen; }, kLong));
      }
    });
  }
  void TearDown() override {
    protocol.reset();
    sim.stop();
  }

  // The texts (0x200) of the replies so far.
  std::string texts() {
    wiretest::Reader r = pair.replies();
    std::string all;
    while (!r.atEnd()) {
      const int type = r.i();
      if (type == 0x200) {
        all += r.s();
      } else if (type == 0x204) {
        r.i();
      } else {
        ADD_FAILURE() << "unexpected reply type " << type;
        break;
      }
    }
    return all;
  }

  // A plate request without measurements: the check fails, and the
  // calibration type is the request's.
  void emptyCalibration(int subType) {
    wiretest::Builder b;
    b.i(6);
    for (int j = 0; j < 6; ++j) b.i(0);
    b.i(0);
    pair.send(b);
    EXPECT_TRUE(protocol->handlePacket(static_cast<char>(subType)));
    EXPECT_NE(texts().find("No measurements received\n"), std::string::npos);
  }

  bool apply(const std::vector<int>& checksums) {
    wiretest::Builder b;
    b.iv(checksums);
    pair.send(b);
    expectedLines = sim.dhSetLines(0) + (checksums.size() == 6 ? 31 : 0);
    return protocol->handlePacket(3);
  }

  calibtest::CoutCapture out;
  calibrationRig::rig rig;
  controllerSim::controllerSim sim{rig};
  std::string address;
  wiretest::SocketPair pair;
  std::atomic<int> expectedLines{0};
  std::unique_ptr<plateCalib::plateCalibrationProtocol> protocol;
};

// The "dh" lines the controller received after `from` bytes of its transcript.
std::vector<std::string> linesAfter(const std::string& transcript, size_t from) {
  std::vector<std::string> lines;
  std::istringstream in(transcript.substr(from));
  for (std::string l; std::getline(in, l);) {
    if (l.rfind("dh ", 0) == 0) lines.push_back(l);
  }
  return lines;
}

TEST_F(PlateController, ApplySendsEveryValueWithTheStatusOfTheCalibrationType) {
  const struct {
    int subType;
    const char* status;
  } cases[] = {{17, "dh set status 3"}, {1, "dh set status 1"}};
  for (const auto& c : cases) {
    emptyCalibration(c.subType);
    const size_t before = sim.transcript(0).size();
    // A checksum with the top bit set comes back unsigned and still matches.
    EXPECT_TRUE(apply({11, 12, 13, 14, 15, -16})) << c.subType;
    EXPECT_NE(texts().find("\nCalibration applied to the controller\n"), std::string::npos) << c.subType;
    const std::vector<std::string> lines = linesAfter(sim.transcript(0), before);
    ASSERT_EQ(lines.size(), 31u) << c.subType;
    for (int j = 0; j < 6; ++j) {
      const size_t at = static_cast<size_t>(5 * j);
      EXPECT_EQ(lines[at], "dh set checksum " + std::to_string(j) + " " + std::to_string(j == 5 ? -16 : 11 + j));
      for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(lines[at + 1 + static_cast<size_t>(k)].rfind("dh set value " + std::to_string(4 * j + 3 - k) + " ", 0),
                  0u)
            << lines[at + 1 + static_cast<size_t>(k)];
      }
    }
    EXPECT_EQ(lines[30], c.status);
    // The controller holds the model's values.
    const controllerSim::dhSet dh = sim.currentDh(0);
    const kinematicsCalib::DHParameterList model = protocol->robot.getDH(true);
    for (int j = 0; j < 6; ++j) {
      EXPECT_EQ(dh.a[static_cast<size_t>(j)], model.get(j).a) << j;
      EXPECT_EQ(dh.theta[static_cast<size_t>(j)], model.get(j).theta) << j;
    }
  }
}

TEST_F(PlateController, ApplyFailures) {
  emptyCalibration(17);
  // Five checksums: nothing goes to the controller.
  const int lines = sim.dhSetLines(0);
  EXPECT_FALSE(apply({1, 2, 3, 4, 5}));
  EXPECT_TRUE(calibtest::hasLine("comm::receiveIntVector - Failed to receive joint_checksum[5]"));
  // A controller that keeps one value off by 1e-9: ten attempts, then the
  // failure text.
  sim.setValueOffByOne(0, true);
  EXPECT_FALSE(apply({1, 2, 3, 4, 5, 6}));
  EXPECT_NE(texts().find("\nCalibration was NOT applied to the controller, try again\n"), std::string::npos);
  EXPECT_EQ(sim.dhSetLines(0), lines + 31);
  size_t mismatches = 0;
  for (const std::string& line : calibtest::logLines()) mismatches += line.rfind("a:     ", 0) == 0 ? 1 : 0;
  EXPECT_EQ(mismatches, 10u);
}

TEST_F(PlateController, SaveWaitsForTheStatusThenSavesAndReloadLoads) {
  expectedLines = sim.dhSetLines(0) + 1;
  EXPECT_TRUE(protocol->handlePacket(5));
  std::string t = texts();
  EXPECT_NE(t.find("\nCalibration status applied to the controller\n"), std::string::npos) << t;
  EXPECT_NE(t.find("\nSaved as default calibration on the controller\n"), std::string::npos) << t;
  EXPECT_TRUE(vktest::waitFor([&] { return sim.dhSaves(0) == 1; }, kLong));
  EXPECT_NE(sim.transcript(0).find("dh set status 2\ndh set status 2\ndh save\n"), std::string::npos);

  // A controller that never reports status 2 (it reports the status 3 of an
  // apply): ten reads, no "dh save".
  emptyCalibration(17);
  EXPECT_TRUE(apply({1, 2, 3, 4, 5, 6}));
  texts();
  sim.setStatusDelay(0, 1 << 30);
  const size_t before = sim.transcript(0).size();
  expectedLines = sim.dhSetLines(0) + 1;
  EXPECT_FALSE(protocol->handlePacket(5));
  EXPECT_NE(texts().find("\nCalibration status was NOT applied to the controller, try again\n"), std::string::npos);
  EXPECT_EQ(sim.transcript(0).substr(before), "dh set status 2\n");
  EXPECT_EQ(sim.dhSaves(0), 1);

  EXPECT_TRUE(protocol->handlePacket(6));
  EXPECT_NE(texts().find("\nReload the default calibration from the controller\n"), std::string::npos);
  EXPECT_TRUE(vktest::waitFor([&] { return sim.transcript(0).find("dh load\n") != std::string::npos; }, kLong));
}

}  // namespace
