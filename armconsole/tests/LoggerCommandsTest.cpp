// The Logger's commands (device 0), the teach pendant's and the safety
// board's over a real connection from a Python client, and the calibration
// reset they share with the status screen's key.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "armconsole/tests/LoggerTestSupport.h"
#include "utility/Log.h"

extern char** environ;

namespace logger {
namespace {

using namespace std::chrono_literals;
using test::LoggerRig;

int runPeer(uint16_t port, const std::vector<std::string>& actions) {
  std::vector<std::string> args = {"python3", CONTROL_PEER_PY, std::to_string(port)};
  args.insert(args.end(), actions.begin(), actions.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, "python3", &files, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  if (rc != 0) return -1;
  int status = 0;
  if (!vktest::waitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 60s)) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string hex(const std::vector<uint8_t>& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// One framed message: its length byte, then the payload.
std::string framed(std::vector<uint8_t> payload) {
  payload.insert(payload.begin(), static_cast<uint8_t>(payload.size()));
  return hex(payload);
}

// Offers one payload to the daemon's handler chain, as the receiver does.
bool ControlSocketOffer(Logger& logger, const uint8_t (&payload)[2]) {
  return netcontrol::ControlSocket::offer(&logger.loggerHandler(), payload, sizeof(payload));
}

TEST(LoggerCommands, EveryCommandOverTheWire) {
  LoggerRig rig;
  Logger& logger = rig.build();
  utility::LogCapture capture;
  logger.controlSocket().start();
  ASSERT_TRUE(vktest::waitFor([&] { return logger.controlSocket().getListeningPort() != 0; }));

  std::vector<uint8_t> firmware(203, 'f');
  firmware[0] = 0;
  firmware[1] = 5;
  firmware[2] = 0xFF;  // names 255 bytes: 200 are taken
  std::vector<uint8_t> shortFirmware = {0, 5, 3, 'a', 'b', 'c'};
  const std::vector<std::vector<uint8_t>> messages = {
      {0, 1},                // power on
      {0, 2},                // power off
      {0, 3},                // restart request
      {0, 5},                // compensation reset: joint 5, command 78
      firmware,              // firmware folder
      shortFirmware,         // command 5 with 4 argument bytes: nobody
      {0, 1, 0},             // an argument byte too many
      {0},                   // too short for device 0: "No known handler"
      {2, 1},                // the pendant's reset test
      {2, 1, 0},             // refused
      {3, 0, 0x0F, 0xF0},    // safety board outputs
      {3, 0, 0xFF},          // one byte short
      {3, 7, 0, 0},          // no command 7
      {9, 9},                // nobody
  };
  std::string all;
  for (const auto& m : messages) all += framed(m);
  std::thread peer([&] { EXPECT_EQ(runPeer(logger.controlSocket().getListeningPort(), {"send:" + all, "sleep:4"}), 0); });
  const bool seen = vktest::waitFor(
      [&] { return capture.count("ControlSocket::Receiver::receive - No known handler for message") == 2; }, 40s);
  peer.join();
  ASSERT_TRUE(seen);

  EXPECT_TRUE(capture.contains("Logger::PowerOnHandler::execute - Power on"));
  EXPECT_TRUE(capture.contains("Logger::PowerOffHandler::execute - Power off"));
  EXPECT_TRUE(capture.contains("Logger::RestartHandler::execute - Restart"));
  EXPECT_TRUE(capture.contains("Logger::DeleteForceTorqueCompensationHandler::execute - Delete Compensation"));
  const std::string folder(200, 'f');
  EXPECT_TRUE(capture.contains("Logger::SetFirmwarePathHandler::execute - Set Firmware Path: " + folder.substr(0, 40)));
  EXPECT_EQ(logger.getFirmwareFolder(), folder);
  EXPECT_EQ(capture.count("Logger::LoggerHandler::handle - No handler found for command"), 2u);
  EXPECT_TRUE(capture.contains("TeachPendantView::RebootToggleHandler::execute"));
  EXPECT_EQ(capture.count("TeachPendantView::TPHandler::handle - No handler found for command"), 1u);
  EXPECT_TRUE(capture.contains("SCBView::SetIOHandler::execute - CIOs: f, DIO: f0"));
  EXPECT_TRUE(capture.contains("SCBView::SCBHandler::handle - No handler found for command 0"));
  EXPECT_TRUE(capture.contains("SCBView::SCBHandler::handle - No handler found for command 7"));

  // Nothing reached the arm yet: the control thread applies the requests.
  EXPECT_EQ(rig.fake.calls.count("resetStates"), 0u);
  EXPECT_TRUE(logger.statusScreen().isRestartRequested());
  EXPECT_TRUE(logger.statusScreen().isFirmwareFolderRequested());
  rig.fake.calls.clear();
  rig.cycleThroughRestart();
  const auto& calls = rig.fake.calls;
  EXPECT_EQ(calls.count("resetStates"), 1u) << "power on from Off (ToBooting sees mode 3 once more)";
  EXPECT_EQ(calls.count("setZeroCommand 5 78"), 1u);
  for (int j = 0; j < 5; ++j) EXPECT_EQ(calls.count("setZeroCommand " + std::to_string(j) + " 78"), 0u);
  EXPECT_EQ(calls.count("toggleResetTest"), 1u);
  EXPECT_EQ(calls.count("setFolder " + folder), 2u) << "the firmware folder request and the restart";
  EXPECT_EQ(calls.count("restart"), 1u);
  for (unsigned port = 0; port < 8; ++port) {
    EXPECT_EQ(calls.count("setConfigurableDigitalOutput " + std::to_string(port) + (port < 4 ? " 1" : " 0")), 1u);
    EXPECT_EQ(calls.count("setStandardDigitalOutput " + std::to_string(port) + (port >= 4 ? " 1" : " 0")), 1u);
  }
  logger.controlSocket().stop();
}

// A power request the mailbox refuses (full until the control thread's next
// cycle) logs the refusal only; once the cycle has emptied it, the request
// is taken and logged.
TEST(LoggerCommands, APowerRequestIsLoggedOnlyWhenTheMailboxTakesIt) {
  LoggerRig rig;
  Logger& logger = rig.build();
  while (logger.arm().post(arm::ArmRequest::of(arm::RequestKind::JointGotoBackdrive, 0))) {
  }
  utility::LogCapture capture;
  const uint8_t powerOn[] = {0, 1};
  const uint8_t powerOff[] = {0, 2};
  ASSERT_TRUE(ControlSocketOffer(logger, powerOn));
  ASSERT_TRUE(ControlSocketOffer(logger, powerOff));
  EXPECT_FALSE(capture.contains("Logger::PowerOnHandler::execute - Power on"));
  EXPECT_FALSE(capture.contains("Logger::PowerOffHandler::execute - Power off"));
  EXPECT_EQ(capture.count("refused: mailbox full"), 2u);

  logger.cycle();
  ASSERT_TRUE(ControlSocketOffer(logger, powerOn));
  ASSERT_TRUE(ControlSocketOffer(logger, powerOff));
  EXPECT_EQ(capture.count("Logger::PowerOnHandler::execute - Power on"), 1u);
  EXPECT_EQ(capture.count("Logger::PowerOffHandler::execute - Power off"), 1u);
}

// The calibration reset of command 4 (and of the key): joint command 77 to
// every joint first, then "calibration.conf" moved to a stamped name in the
// same folder; without the file only the joint commands go out.
TEST(LoggerCommands, TheCalibrationResetMovesTheFileAsideAndTellsEveryJoint) {
  LoggerRig rig;
  Logger& logger = rig.build();
  const std::string source = vktest::confDir() + "/calibration.conf";
  vktest::writeFile(source, "[calibration]\n");
  const uint8_t command[] = {0, 4};
  utility::LogCapture capture;
  ASSERT_TRUE(netcontrol::ControlSocket::offer(&logger.loggerHandler(), command, sizeof command));
  logger.cycle();
  for (int j = 0; j < 6; ++j) EXPECT_EQ(rig.fake.calls.count("setZeroCommand " + std::to_string(j) + " 77"), 1u);
  EXPECT_FALSE(std::filesystem::exists(source));
  std::vector<std::string> backups;
  for (const auto& e : std::filesystem::directory_iterator(vktest::confDir()))
    if (e.path().filename().string().rfind("calibration.conf.bak_", 0) == 0) backups.push_back(e.path().string());
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_TRUE(std::regex_match(backups[0], std::regex(".*/calibration\\.conf\\.bak_\\d{2}-\\d{2}-\\d{4}_\\d{2}:\\d{2}:\\d{2}")))
      << backups[0];
  EXPECT_TRUE(capture.contains("Logger::DeleteRobotKinematicCalibrationHandler::execute - Delete Calibration"));
  EXPECT_TRUE(capture.contains("Moved " + source + " to " + backups[0]));

  // Again: no file, so the joints get their command and nothing is logged.
  rig.fake.calls.clear();
  utility::LogCapture second;
  logger.statusScreen().handleKey(logger.statusScreen().keyAltCtrlK);
  logger.cycle();
  EXPECT_EQ(rig.fake.calls.count("setZeroCommand 0 77"), 1u);
  EXPECT_FALSE(second.contains("Moved "));
}

}  // namespace
}  // namespace logger
