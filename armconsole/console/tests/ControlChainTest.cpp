// The whole handler chain of the control port over a real connection: a
// recording device-0 handler at its head, the six joint views, then
// recording teach-pendant and safety-board handlers, driven by a Python
// client.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "armconsole/arm/Arm.h"
#include "armconsole/arm/tests/FakeArm.h"
#include "armconsole/console/JointView.h"
#include "armconsole/netcontrol/ControlSocket.h"
#include "armconsole/netcontrol/NetHandler.h"
#include "testsupport/TestEnvironment.h"
#include "utility/Log.h"

extern char** environ;

namespace logger {
namespace {

using namespace std::chrono_literals;

// Takes the messages for one device and leaves a log line for each, which the test counts;
// everything else goes to the base class and so along the chain.
class RecordingDevice : public netcontrol::DeviceHandler {
 public:
  explicit RecordingDevice(uint8_t device) : device_(device) {}
  bool handle(const uint8_t* bytes, size_t length) override {
    // A message of one byte is passed on even when that byte names this device, as it has no
    // command.
    if (length >= 2 && bytes[0] == device_) {
      utility::log(utility::LOG_INFO, "RecordingDevice(%u) took %zu bytes, command %u", device_, length, bytes[1]);
      return true;
    }
    return NetHandler::handle(bytes, length);
  }

 private:
  uint8_t device_;
};

// Runs the Python client to its end and returns its exit status, or -1 when it cannot be spawned,
// overruns 30 s or is ended by a signal. It blocks, so the test calls it on a separate thread.
int runPeer(uint16_t port, const std::vector<std::string>& actions) {
  std::vector<std::string> args = {"python3", CONTROL_PEER_PY, std::to_string(port)};
  args.insert(args.end(), actions.begin(), actions.end());
  std::vector<char*> argv;
  // argv points into the strings of args, so args must not change from here until the spawn; the
  // list has to end with a null pointer.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  // Descriptor 1 is the client's standard output, which is discarded; its error output still
  // appears with the test's.
  posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, "python3", &files, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  if (rc != 0) return -1;
  int status = 0;
  // Polling with WNOHANG bounds the wait. On a timeout the client is killed and then waited for,
  // so that no zombie process stays behind.
  if (!vktest::waitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 30s)) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Gives the 16 hex digits of a double in big-endian order, as the messages carry it: 0.25 becomes
// "3fd0000000000000".
std::string hexDouble(double value) {
  uint8_t bytes[8];
  netcontrol::writeBigEndianDouble(value, bytes);
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

TEST(ControlChain, EveryMessageReachesItsHandlerOverTheWire) {
  arm::test::FakeArm fake;
  arm::Arm armSeam(fake.devices(), {0, 0, 0, 0, 0, 0});
  RecordingDevice device0(0), pendant(2), safetyBoard(3);
  std::vector<std::unique_ptr<JointView>> views;
  // Port 0 lets the system pick a free port. The socket is declared after the handlers and the
  // views, so it is destroyed before them, also when an ASSERT leaves the test early.
  netcontrol::ControlSocket socket(&device0, 0, INADDR_LOOPBACK);
  for (int i = 0; i < 6; ++i) {
    views.push_back(std::make_unique<JointView>(armSeam, static_cast<uint8_t>(i)));
    netcontrol::ControlSocket::appendHandler(&device0, views.back()->getDeviceHandler());
  }
  netcontrol::ControlSocket::appendHandler(&device0, &pendant);
  netcontrol::ControlSocket::appendHandler(&device0, &safetyBoard);
  // A starting speed other than 0.25 shows that the later value came from the message.
  views[2]->setTargetSpeed(0.75);
  armSeam.publishSnapshot();

  // Capturing begins before the socket starts, so no log line of the receiver is missed.
  utility::LogCapture capture;
  socket.start();
  // The port reads 0 until the socket listens, and the client needs the real number.
  ASSERT_TRUE(vktest::waitFor([&] { return socket.getListeningPort() != 0; }));
  const std::string nan = hexDouble(std::nan("")), inf = hexDouble(INFINITY);
  // Each string begins with a length byte that does not count itself: "0b" is 11, for device 1,
  // joint 2, command 1 and the 8 bytes of a double; "13" is 19, for three bytes and two doubles.
  const std::vector<std::string> messages = {
      "020001",                                              // device 0, command 1
      "0100",                                                // [0]: too short for device 0
      "020100",                                              // [1, 0]: too short for a joint
      "0b010201" + hexDouble(0.25),                          // joint 2 target speed
      "13010004" + hexDouble(1.0) + hexDouble(2.0),          // joint 0 limits
      "03010305", "03010306",                                // joint 3 running, then idle
      "03010103",                                            // joint 1 without rotation limit
      "0701040100000000",                                    // joint 4, 4 argument bytes
      "03010705",                                            // joint 7: nobody
      "0b010201" + nan,                                      // refused
      "0b010002" + inf,                                      // refused
      "13010004" + inf + hexDouble(2.0),                     // refused
      "020201", "020301",                                    // pendant, safety board
  };
  // Everything goes out as one block, so the receiver has to find the message borders from the
  // length bytes. Fifteen messages at 100 ms each take about 1.5 s, well within the client's 4 s.
  std::string all;
  for (const auto& m : messages) all += m;
  // The receiver takes one message per 100 ms pass; the client stays until
  // the last one has been offered.
  std::thread peer([&] { EXPECT_EQ(runPeer(socket.getListeningPort(), {"send:" + all, "sleep:4"}), 0); });
  // The safety board's message is the last one sent, so its log line shows that the earlier ones
  // have been taken.
  const bool allSeen = vktest::waitFor([&] { return capture.contains("RecordingDevice(3) took"); }, 30s);
  // Joined before the ASSERT, because a failed ASSERT returns at once and destroying a joinable
  // std::thread terminates the program.
  peer.join();
  ASSERT_TRUE(allSeen);

  EXPECT_EQ(capture.count("RecordingDevice(0) took 2 bytes, command 1"), 1u);
  // The three are [0], [1, 0] and the one for joint 7. Joint 4's message does reach its view,
  // which logs an unknown command of its own.
  EXPECT_EQ(capture.count("ControlSocket::Receiver::receive - No known handler for message"), 3u);
  EXPECT_TRUE(capture.contains("JointView::SetSpeedHandler::execute - Tgt Speed set to 0.250000"));
  EXPECT_DOUBLE_EQ(views[2]->getTargetVelocity(), 0.25);
  EXPECT_TRUE(capture.contains("JointView::SpeedAndAccelLimitHandler::execute - vMax: 1.0000, aMax: 2.0000"));
  EXPECT_TRUE(capture.contains("JointView::GotoRunningHandler::execute - Go to Running"));
  EXPECT_TRUE(capture.contains("JointView::GotoIdleHandler::execute - Go to Idle"));
  EXPECT_EQ(views[3]->getRequestedMode(), 255);
  EXPECT_TRUE(capture.contains("JointView::IgnoreRotationLimitHandler::execute - Disabled rotation limit"));
  // Joint 1 has lost its limits while joint 0 keeps both, so the command acted on the addressed
  // joint alone.
  EXPECT_EQ(views[1]->getRotationLimitCount(), 0);
  EXPECT_EQ(views[0]->getRotationLimitCount(), 2);
  EXPECT_TRUE(capture.contains("JointView::JointHandler(4)::handle - No handler found for command"));
  EXPECT_TRUE(capture.contains("SetSpeedHandler::execute - Refused target speed"));
  EXPECT_TRUE(capture.contains("SetPositionHandler::execute - Refused target position"));
  EXPECT_TRUE(capture.contains("SpeedAndAccelLimitHandler::execute - Refused limits"));
  // The infinite position was the only one sent, so no position may have been accepted and joint 0
  // has no ramp running.
  EXPECT_FALSE(capture.contains("Tgt position set to"));
  EXPECT_TRUE(views[0]->getRamp().isDone());
  EXPECT_EQ(capture.count("RecordingDevice(2) took 2 bytes, command 1"), 1u);
  // Joint 2's running ramp was not started and its speed is still 0.25.
  EXPECT_DOUBLE_EQ(views[2]->getTargetVelocity(), 0.25);

  // Later ramps of joint 0 use its new limits: 1 rad from rest,
  // r = min(1.0 / 1.5, sqrt(2.0 / 6)).
  fake.setMeasured(0, 1.0, 0, 0.0);
  // The new measured position reaches the view through the snapshot, so it is published before the
  // target is set.
  armSeam.publishSnapshot();
  views[0]->setTargetPosition(2.0f);
  const CSpline ramp = views[0]->getRamp();
  EXPECT_FLOAT_EQ(ramp.getVMax(), 1.0f);
  EXPECT_FLOAT_EQ(ramp.getAMax(), 2.0f);
  // 1.0 / 1.5 is about 0.667 and sqrt(2.0 / 6) about 0.577, so here the acceleration limit decides
  // the rate.
  EXPECT_NEAR(ramp.getRate(), std::min(1.0 / 1.5, std::sqrt(2.0 / 6.0)), 1e-6);
  socket.stop();
}

}  // namespace
}  // namespace logger
