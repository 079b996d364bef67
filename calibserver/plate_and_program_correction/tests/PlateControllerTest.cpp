#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "calibserver/client/ControllerConnection.h"
#include "calibserver/client/tests/FakeController.h"
#include "calibserver/comm/tests/CalibTestSupport.h"
#include "calibserver/plate_and_program_correction/PlateCalibrationProtocol.h"
#include "calibserver/plate_and_program_correction/tests/WireSupport.h"
#include "testsupport/TestEnvironment.h"

namespace {

using namespace fakecontroller;

// A controller behind a real TCP connection: it reads the "dh" commands the
// client sends and reports the values in its robot-state packages, as a
// controller does after applying them.
class DhController {
 public:
  DhController() {
    worker = std::thread([this] { run(); });
  }
  ~DhController() {
    stop = true;
    worker.join();
  }
  FakeController fake;
  std::atomic<int> statusReports{0};

 private:
  void run() {
    size_t parsed = 0;
    uint64_t stamp = 1000;
    while (!stop) {
      const std::string all = fake.received();
      size_t end = all.rfind('\n');
      if (end != std::string::npos && end + 1 > parsed) {
        std::istringstream in(all.substr(parsed, end + 1 - parsed));
        parsed = end + 1;
        for (std::string line; std::getline(in, line);) apply(line);
      }
      // The robot state goes out all the time, as a controller sends it.
      if (fake.hasClient()) {
        Bytes b;
        for (int i = 0; i < 6; ++i) putU32(b, checksum[i]);
        for (const double* set : {theta, a, d, alpha}) {
          for (int i = 0; i < 6; ++i) putF64(b, set[i]);
        }
        putU32(b, static_cast<uint32_t>(status));
        fake.send(robotState({kind0(3, ++stamp), subPackage(5, b)}));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  void apply(const std::string& line) {
    std::istringstream in(line);
    std::string dh, set, what;
    in >> dh >> set >> what;
    if (what == "checksum") {
      int j = 0;
      long long v = 0;
      in >> j >> v;
      if (j >= 0 && j < 6) checksum[j] = static_cast<uint32_t>(v);
    } else if (what == "value") {
      int k = 0;
      double v = 0;
      in >> k >> v;
      if (k < 0 || k >= 24) return;
      double* sets[4] = {d, a, alpha, theta};  // index 4j, 4j+1, 4j+2, 4j+3
      sets[k % 4][k / 4] = v;
    } else if (what == "status") {
      in >> status;
      ++statusReports;
    }
  }

  std::atomic<bool> stop{false};
  std::thread worker;
  uint32_t checksum[6] = {};
  double theta[6] = {}, a[6] = {}, d[6] = {}, alpha[6] = {};
  int status = 0;
};

TEST(PlateController, ApplyAndSaveOverTheSecondaryInterface) {
  calibtest::restartLog();
  calibtest::CoutCapture out;
  DhController controller;
  ASSERT_TRUE(controller.fake.bound());
  wiretest::SocketPair pair;
  const std::string host = controller.fake.address();
  plateCalib::plateCalibrationProtocol protocol(
      pair.served, 2, [host] { return std::make_unique<client::controllerConnection>(host); });
  ASSERT_TRUE(vktest::waitFor([&] { return protocol.controller->isConnected(); }));

  wiretest::Builder sums;
  sums.iv({11, 12, 13, 14, 15, -16});
  pair.send(sums);
  EXPECT_TRUE(protocol.handlePacket(3));
  wiretest::Reader r = pair.replies();
  std::string texts;
  while (!r.atEnd()) {
    EXPECT_EQ(r.i(), 0x200);
    texts += r.s();
  }
  EXPECT_NE(texts.find("\nCalibration applied to the controller\n"), std::string::npos) << texts;
  const std::string sent = controller.fake.received();
  EXPECT_NE(sent.find("dh set checksum 5 -16\n"), std::string::npos);
  EXPECT_NE(sent.find("dh set status 1\n"), std::string::npos);
  // The configuration identifier now is the protocol's: the next request
  // does not load factory values.
  EXPECT_EQ(protocol.controller->getState().kinematicsId.get(), protocol.configurationId);

  EXPECT_TRUE(protocol.handlePacket(5));
  EXPECT_TRUE(vktest::waitFor([&] { return controller.fake.received().find("dh save\n") != std::string::npos; }));
  r = pair.replies();
  texts.clear();
  while (!r.atEnd()) {
    EXPECT_EQ(r.i(), 0x200);
    texts += r.s();
  }
  EXPECT_NE(texts.find("\nSaved as default calibration on the controller\n"), std::string::npos) << texts;
  EXPECT_TRUE(protocol.handlePacket(6));
  EXPECT_TRUE(vktest::waitFor([&] { return controller.fake.received().find("dh load\n") != std::string::npos; }));
}

}  // namespace
