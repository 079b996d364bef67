#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "calibserver/client/ControllerConnection.h"
#include "calibserver/comm/tests/CalibTestSupport.h"
#include "calibserver/plate_and_program_correction/PlateCalibrationProtocol.h"
#include "calibserver/plate_and_program_correction/tests/PlateTouches.h"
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
      settle();
    });
  }
  // Two packages the controller sent after this moment have arrived.
  void settle() {
    for (int package = 0; package < 2; ++package) {
      const uint64_t seen = protocol->controller->getState().stateTimestamp.get();
      EXPECT_TRUE(
          vktest::waitFor([&] { return protocol->controller->getState().stateTimestamp.get() != seen; }, kLong));
    }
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
      } else if (type == 0x209) {
        r.iv();
        for (int n = r.i(); n > 0; --n) r.d();
      } else {
        ADD_FAILURE() << "unexpected reply type " << type;
        break;
      }
    }
    return all;
  }

  // A calibration of the rig's touches that the protocol takes: plate
  // nodes (17) or the same touches as tool positions (1).
  void calibration(int subType) {
    pair.send(subType == 17 ? platetest::nodeRequest(platetest::deviatedSelection(), platetest::rigTouches())
                            : platetest::vectorRequest(platetest::toolPositionSelection(), platetest::rigTouches()));
    EXPECT_TRUE(protocol->handlePacket(static_cast<char>(subType)));
    const std::string t = texts();
    EXPECT_EQ(t.find("The calibration is refused"), std::string::npos) << t;
    EXPECT_NE(t.find("Largest position error with the DH values sent: "), std::string::npos) << t;
    EXPECT_TRUE(protocol->fitApplicable) << subType;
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
    calibration(c.subType);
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
    // The controller holds the model's values, written in the form of the
    // controller's own list: a of the sign it had, theta near its own.
    const controllerSim::dhSet dh = sim.currentDh(0);
    const kinematicsCalib::DHParameterList model =
        kinematicsCalib::nearestForm(protocol->robot.getDH(true), protocol->factoryDH);
    for (int j = 0; j < 6; ++j) {
      EXPECT_EQ(dh.a[static_cast<size_t>(j)], model.get(j).a) << j;
      EXPECT_EQ(dh.theta[static_cast<size_t>(j)], model.get(j).theta) << j;
      EXPECT_NEAR(dh.a[static_cast<size_t>(j)], protocol->factoryDH.get(j).a, 0.01) << j;
      EXPECT_NEAR(dh.theta[static_cast<size_t>(j)], protocol->factoryDH.get(j).theta, 0.05) << j;
    }
  }
}

// Only a fit this connection made and that was not refused goes to the
// controller, and only until a later calibration request fails: before any
// calibration the model is the factory chain, which would overwrite the
// controller's calibration.
TEST_F(PlateController, ApplySendsOnlyAResultOfThisConnection) {
  const int lines = sim.dhSetLines(0);
  EXPECT_TRUE(apply({1, 2, 3, 4, 5, 6}));
  EXPECT_NE(texts().find("Can not apply the calibration: no calibration was made on this connection\n"),
            std::string::npos);
  calibration(17);
  EXPECT_TRUE(apply({1, 2, 3, 4, 5, 6}));
  EXPECT_NE(texts().find("\nCalibration applied to the controller\n"), std::string::npos);
  EXPECT_EQ(sim.dhSetLines(0), lines + 31);
  emptyCalibration(17);
  EXPECT_TRUE(apply({1, 2, 3, 4, 5, 6}));
  EXPECT_NE(texts().find("Can not apply the calibration: the last calibration was refused\n"), std::string::npos);
  // The refused applies did not wait for the controller: nothing was sent.
  EXPECT_EQ(sim.dhSetLines(0), lines + 31);
}

TEST_F(PlateController, ApplyFailures) {
  emptyCalibration(17);
  // Five checksums: nothing goes to the controller.
  const int lines = sim.dhSetLines(0);
  EXPECT_FALSE(apply({1, 2, 3, 4, 5}));
  EXPECT_TRUE(calibtest::hasLine("comm::receiveIntVector - Failed to receive joint_checksum[5]"));
  // A controller that keeps one value off by 1e-9: ten attempts, then the
  // failure text.
  // The request was read whole and answered: handled, the connection goes on.
  calibration(17);
  sim.setValueOffByOne(0, true);
  EXPECT_TRUE(apply({1, 2, 3, 4, 5, 6}));
  // Every line went out: the controller may hold them, and the front end is
  // told so before the failure.
  const std::string said = texts();
  EXPECT_NE(said.find("\nThe controller was sent 31 of the 31 lines of the apply but did not report the values: its DH "
                      "values may be partly changed; check them\n\nCalibration was NOT applied to the controller, try "
                      "again\n"),
            std::string::npos)
      << said;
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
  // The controller's kinematics after the save have arrived (a new
  // identifier would reload the factory values, and with them the fit).
  settle();
  calibration(17);
  EXPECT_TRUE(apply({1, 2, 3, 4, 5, 6}));
  EXPECT_NE(texts().find("\nCalibration applied to the controller\n"), std::string::npos);
  sim.setStatusDelay(0, 1 << 30);
  const size_t before = sim.transcript(0).size();
  expectedLines = sim.dhSetLines(0) + 1;
  EXPECT_TRUE(protocol->handlePacket(5));
  EXPECT_NE(texts().find("\nCalibration status was NOT applied to the controller, try again\n"), std::string::npos);
  EXPECT_EQ(sim.transcript(0).substr(before), "dh set status 2\n");
  EXPECT_EQ(sim.dhSaves(0), 1);

  EXPECT_TRUE(protocol->handlePacket(6));
  EXPECT_NE(texts().find("\nReload the default calibration from the controller\n"), std::string::npos);
  EXPECT_TRUE(vktest::waitFor([&] { return sim.transcript(0).find("dh load\n") != std::string::npos; }, kLong));
}

// The arm of a controller's DH values (theta, a, d, alpha per joint, each
// link Rz(theta + q) Tz(d) Tx(a) Rx(alpha)) at the joint positions.
math::Vector3d controllerFlange(const controllerSim::dhSet& dh, const double* q) {
  math::Transform3d t;
  for (size_t i = 0; i < 6; ++i) {
    const double ct = std::cos(dh.theta[i] + q[i]), st = std::sin(dh.theta[i] + q[i]);
    const double ca = std::cos(dh.alpha[i]), sa = std::sin(dh.alpha[i]);
    const math::Transform3d link(math::Rotation3d(ct, -st * ca, st * sa, st, ct * ca, -ct * sa, 0, sa, ca),
                                 math::Vector3d(dh.a[i] * ct, dh.a[i] * st, dh.d[i]));
    t = t * link;
  }
  return t.translation;
}

// A stand-in for a controller that is slow to send its first package: it
// listens on a loopback address of its own (port 30002), and once released
// joins its client to the simulated controller and passes the bytes both
// ways.
class HeldBackController {
 public:
  explicit HeldBackController(const std::string& target) : target_(target) {
    std::random_device seed;
    std::mt19937 random(seed());
    for (int attempt = 0; attempt < 200 && address.empty(); ++attempt) {
      const std::string a = "127." + std::to_string(1 + random() % 254) + "." + std::to_string(random() % 256) + "." +
                            std::to_string(2 + random() % 252);
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in sa{};
      sa.sin_family = AF_INET;
      sa.sin_port = htons(30002);
      const int one = 1;
      (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      if (::inet_pton(AF_INET, a.c_str(), &sa.sin_addr) == 1 &&
          ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 && ::listen(fd, 4) == 0) {
        listener_ = fd;
        address = a;
      } else {
        ::close(fd);
      }
    }
    thread_ = std::thread([this] { run(); });
  }
  ~HeldBackController() {
    stop_.store(true);
    thread_.join();
    if (listener_ >= 0) ::close(listener_);
  }
  void release() { released_.store(true); }

  std::string address;

 private:
  // Relays every connection the controller client makes (it reconnects
  // after a receive time-out on a loaded machine), each held back until the
  // release.
  void run() {
    while (!stop_.load()) {
      int client = -1;
      while (!stop_.load() && client < 0) {
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, 20) == 1) client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      }
      while (!stop_.load() && !released_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in sa{};
      sa.sin_family = AF_INET;
      sa.sin_port = htons(30002);
      (void)::inet_pton(AF_INET, target_.c_str(), &sa.sin_addr);
      const bool joined =
          !stop_.load() && client >= 0 && ::connect(server, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
      char buffer[65536];
      while (joined && !stop_.load()) {
        pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        if (::poll(p, 2, 20) <= 0) continue;
        bool open = true;
        for (int k = 0; k < 2 && open; ++k) {
          if ((p[k].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
          const ssize_t n = ::recv(p[k].fd, buffer, sizeof buffer, 0);
          open = n > 0 && ::send(p[1 - k].fd, buffer, static_cast<size_t>(n), MSG_NOSIGNAL) == n;
        }
        if (!open) break;
      }
      ::close(server);
      if (client >= 0) ::close(client);
    }
  }

  std::string target_;
  int listener_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<bool> released_{false};
  std::thread thread_;
};

// A plate calibration sent the moment the front end's connection opens,
// before the controller's configuration has arrived: it is fitted on the
// controller's factory values, applied, and the controller then holds the
// probe's true arm; a later request keeps the fit.
TEST_F(PlateController, AnEarlyCalibrationIsFittedOnTheFactoryValuesAndApplied) {
  wiretest::SocketPair early;
  HeldBackController slow(address);
  ASSERT_FALSE(slow.address.empty());
  const std::string host = slow.address;
  auto fresh = std::make_unique<plateCalib::plateCalibrationProtocol>(
      early.served, 2, [host] { return std::make_unique<client::controllerConnection>(host); });
  // A loaded machine may take the controller's first package past the
  // shipped five seconds; the test shows the wait, not its bound.
  fresh->setConfigurationWaitMsForTest(30000);
  fresh->setVerifyPauseForTest([&] {
    EXPECT_TRUE(vktest::waitFor([&] { return sim.dhSetLines(0) >= expectedLines.load(); }, kLong));
    for (int package = 0; package < 2; ++package) {
      const uint64_t seen = fresh->controller->getState().stateTimestamp.get();
      EXPECT_TRUE(
          vktest::waitFor([&] { return fresh->controller->getState().stateTimestamp.get() != seen; }, kLong));
    }
  });
  const wiretest::Builder request = platetest::nodeRequest(platetest::deviatedSelection(), platetest::rigTouches());
  ASSERT_EQ(fresh->controller->getControllerGeneration(), -1);
  early.send(request);
  // The controller's first package comes a moment after the request.
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    slow.release();
  });
  EXPECT_TRUE(fresh->handlePacket(17));
  releaser.join();
  std::string replies;
  for (wiretest::Reader r = early.replies(); !r.atEnd();) {
    const int type = r.i();
    if (type == 0x200) {
      replies += r.s();
    } else if (type == 0x204) {
      replies += "<code " + std::to_string(r.i()) + ">";
    } else if (type == 0x209) {
      r.iv();
      for (int n = r.i(); n > 0; --n) r.d();
    } else {
      FAIL() << "reply type " << type;
    }
  }
  const size_t loaded = replies.find("Factory DH values loaded");
  ASSERT_NE(loaded, std::string::npos) << replies;
  EXPECT_LT(loaded, replies.find("#"));
  platetest::expectRecovered(fresh->robot);

  wiretest::Builder checksums;
  checksums.iv({1, 2, 3, 4, 5, 6});
  early.send(checksums);
  expectedLines = sim.dhSetLines(0) + 31;
  EXPECT_TRUE(fresh->handlePacket(3));
  std::string applied;
  for (wiretest::Reader r = early.replies(); !r.atEnd();) {
    if (r.i() == 0x200) applied += r.s();
  }
  EXPECT_NE(applied.find("\nCalibration applied to the controller\n"), std::string::npos) << applied;

  // The controller's chain against the probe's true arm.
  kinematicsCalib::BIRCH_KIN_A truth{"Truth"};
  for (const calibrationRig::dhDeviation& d : calibrationRig::plateProbe::deviations()) {
    platetest::param(truth, d.joint, d.name)->value += d.delta;
  }
  const double poses[3][6] = {{0, -1.2, 1.4, -0.8, 1.5, 0.3}, {1.6, -0.7, 0.9, -1.9, -1.2, 2.0},
                              {-2.4, -1.9, 2.1, 0.4, 0.8, -1.1}};
  const controllerSim::dhSet dh = sim.currentDh(0);
  for (const double* q : poses) {
    math::Transform3d t;
    for (int i = 0; i < 6; ++i) t = t * truth.getJoint(i)->transform(q[i]);
    const math::Vector3d got = controllerFlange(dh, q);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], t.translation[k], 1e-4) << k;
  }

  // The next request finds the same configuration: the fit stays.
  EXPECT_TRUE(fresh->handlePacket(7));
  std::string listing;
  for (wiretest::Reader r = early.replies(); !r.atEnd();) {
    r.i();
    listing += r.s();
  }
  EXPECT_EQ(listing.find("Factory DH values loaded"), std::string::npos);
  platetest::expectRecovered(fresh->robot);
  fresh.reset();
}

}  // namespace
