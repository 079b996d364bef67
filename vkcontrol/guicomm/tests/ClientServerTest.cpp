// The client TCP server over real loopback sockets: a Python client walks
// the state stream, the read-only twins refuse input, a busy port stops the
// start, and hostile clients never stall the server.

#include <gtest/gtest.h>

#include <chrono>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "message/MessageTable.h"
#include "net/ServerSocket.h"
#include "utility/Log.h"
#include "utility/StopState.h"
#include "vkcontrol/compiler/SyntaxTreeBackend.h"
#include "vkcontrol/compiler/tests/CodeGenTestSupport.h"
#include "driverH5/safety/Setup.h"
#include "vkcontrol/guicomm/SafetyPackages.h"
#include "vkcontrol/guicomm/TCPServer.h"
#include "vkcontrol/guicomm/tests/GuicommTestSupport.h"

namespace {

using guicommtest::FakeClientMachine;

struct ServerRig {
  ServerRig() {
    utility::resetStopStateForTest();
    compiler::setCompilerBackend(&backend);
    guicomm::TCPServerParts parts;
    parts.primaryIntroduction = guicomm::safetyIntroduction(setup);
    server = std::make_unique<guicomm::TCPServer>(&factory, machine, nullptr, guicomm::StateStreamConfiguration{},
                                                  reservation, std::move(parts));
  }
  ~ServerRig() {
    requestShutdown(0);
    server.reset();
    compiler::setCompilerBackend(nullptr);
  }
  int port(uint32_t type) const { return server->getPort(type); }

  compiler::SyntaxTreeBackend backend;
  cgtest::TestBuiltinFactory factory;
  FakeClientMachine machine;
  safety::Setup setup{nullptr};
  guicommtest::PortReservation reservation;
  std::unique_ptr<guicomm::TCPServer> server;
};

std::string runPython(const std::string& arguments, int& status) {
  const std::string command = std::string("python3 ") + GUICOMM_TEST_DIR + "/stream_client.py " + arguments + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string output;
  char buffer[512];
  while (pipe != nullptr && std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  status = pipe != nullptr ? ::pclose(pipe) : -1;
  return output;
}

TEST(StateStream, APythonClientWalksThePackagesAndTheStreamRules) {
  ServerRig rig;
  ASSERT_TRUE(rig.server->isRunning());
  int status = 0;
  const std::string output =
      runPython(std::to_string(rig.port(0)) + " " + std::to_string(rig.port(1)) + " 24", status);
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("OK energy every 11th package"), std::string::npos) << output;
}

TEST(StateStream, SubPackagesFollowTheRobotMode) {
  FakeClientMachine machine;
  guicomm::TCPSender sender(machine, guicomm::StateStreamConfiguration{});
  auto kinds = [&] {
    const size_t length = sender.buildStatePackage();
    const uint8_t* p = sender.outputBuffer();
    EXPECT_EQ(static_cast<size_t>(guicommtest::be32(p)), length);
    std::vector<int> found;
    for (size_t at = 5; at < length; at += static_cast<size_t>(guicommtest::be32(p + at))) found.push_back(p[at + 4]);
    return found;
  };
  machine.robotMode.set(7);
  const std::vector<int> running = kinds();
  // No client was admitted: no configuration data and no payload; the
  // kinematics go out once.
  EXPECT_EQ(running, (std::vector<int>{0, 1, 4, 5, 9, 3, 2, 7, 8, 10, 11, 12, 15}));
  machine.robotMode.set(1);
  EXPECT_EQ(kinds(), (std::vector<int>{0, 1, 4, 9, 3, 2, 7, 8, 11, 12, 15}));
  machine.robotMode.set(0);
  machine.forceMode = true;
  machine.setPayloadMass(2.5);
  EXPECT_EQ(kinds(), (std::vector<int>{0, 1, 4, 9, 2, 7, 8, 11, 12, 13, 14, 15}));
}

TEST(Server, ReadOnlyTwinRefusesInputAndKeepsTheClient) {
  ServerRig rig;
  const int primary = guicommtest::connectTo(rig.port(guicomm::CLIENTTYPE_PRIMARY_CLIENT));
  const int readOnly = guicommtest::connectTo(rig.port(guicomm::CLIENTTYPE_PRIMARY_CLIENT_READ_ONLY));
  ASSERT_GE(primary, 0);
  ASSERT_GE(readOnly, 0);
  ASSERT_TRUE(guicommtest::sendText(readOnly, "def p():\n  x = 1\nend\npower on\n"));
  // The refusal travels as robot message type 6, code 210, to the primary
  // clients (the read-only primary client among them).
  // Bounded by time, not by a count of packages: the state stream keeps
  // coming while a slow (sanitizer) build delivers the refusal.
  bool refused = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!refused && std::chrono::steady_clock::now() < deadline) {
    const std::vector<uint8_t> package = guicommtest::readPackage(primary);
    ASSERT_FALSE(package.empty());
    refused = package[4] == 20 && package[14] == 6 && guicommtest::be32(package.data() + 15) == 210;
  }
  EXPECT_TRUE(refused);
  EXPECT_EQ(rig.machine.programs.mainPrograms.load(), 0);
  EXPECT_TRUE(rig.machine.executedCommands().empty());
  EXPECT_FALSE(guicommtest::readPackage(readOnly).empty());  // still streamed to
  ::close(primary);
  ::close(readOnly);
}

TEST(Server, ABusyPortEndsTheStartWithExitCodeOneAndNoThread) {
  utility::resetStopStateForTest();
  const guicommtest::PortReservation reservation;
  const std::array<int32_t, 8>& ports = reservation.ports();
  net::ServerSocket busy(static_cast<uint16_t>(ports[3]), 0u);
  FakeClientMachine machine;
  {
    guicomm::TCPServer server(nullptr, machine, nullptr, guicomm::StateStreamConfiguration{}, ports);
    EXPECT_FALSE(server.isRunning());
    EXPECT_TRUE(isShutdownRequested());
    EXPECT_EQ(getExitCode(), 1);
    EXPECT_NE(server.getPort(2), 0);  // the sockets opened before stay until destruction
    EXPECT_EQ(server.getPort(4), 0);
  }
}

TEST(Server, HostileClientsNeverStallTheServer) {
  ServerRig rig;
  std::vector<std::thread> clients;
  for (int i = 0; i < 50; ++i) {
    clients.emplace_back([&rig, i] {
      const uint32_t type = static_cast<uint32_t>(i % 8);
      const int fd = guicommtest::connectTo(rig.port(type));
      if (fd < 0) return;
      switch (i % 5) {
        case 0: {  // binary garbage with line feeds
          std::string junk;
          for (int b = 0; b < 4000; ++b) junk.push_back(static_cast<char>((b * 37 + i) & 0xff));
          guicommtest::sendText(fd, junk);
          break;
        }
        case 1: {  // an endless line
          const std::string block(65536, 'z');
          for (int b = 0; b < 20; ++b) guicommtest::sendText(fd, block);
          break;
        }
        case 2:  // a program without its end
          guicommtest::sendText(fd, "def p():\n" + std::string(100000, ' ') + "\n");
          break;
        case 3:  // a huge length prefix, then nothing
          guicommtest::sendText(fd, std::string("\x7f\xff\xff\xff", 4));
          break;
        default:  // connects and leaves at once
          break;
      }
      ::close(fd);
    });
  }
  for (auto& t : clients) t.join();
  // A well-behaved client still gets its introduction and the stream.
  const int fd = guicommtest::connectTo(rig.port(guicomm::CLIENTTYPE_SECONDARY_CLIENT));
  ASSERT_GE(fd, 0);
  const std::vector<uint8_t> first = guicommtest::readPackage(fd);
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first[14], 3);  // version message
  EXPECT_TRUE(guicommtest::waitFor([&] { return rig.server->connectionCount() == 1; }));
  ::close(fd);
}

}  // namespace

namespace {

TEST(SafetyPackages, ToleranceAndSetUpPackagesOfTheIntroduction) {
  safety::Setup setup{nullptr};
  uint8_t buffer[message::Message::MAX_SIZE] = {};
  EXPECT_EQ(guicomm::writeSafetyTolerancesPackage(buffer, setup), 181u);
  EXPECT_EQ(guicommtest::be32(buffer), 181);
  EXPECT_EQ(buffer[4], 24);
  // Without a loaded configuration nothing is written: flag 0, length 6.
  EXPECT_EQ(guicomm::writeSafetySetupPackage(buffer, setup), 6u);
  EXPECT_EQ(buffer[4], 23);
  EXPECT_EQ(buffer[5], 0);
  auto hook = guicomm::safetyIntroduction(setup);
  EXPECT_EQ(hook(0, buffer), 181u);
  EXPECT_EQ(hook(1, buffer), 6u);
  EXPECT_EQ(hook(2, buffer), 0u);
  EXPECT_EQ(guicomm::writeUserConfigParameters(buffer, 0, setup), 0u);
}

}  // namespace

namespace {

// netcat as the peer: a control command and a program sent as plain text
// lines to the secondary port reach the runtime.
// A secondary client that sends and never reads (its receive buffer small,
// so that its replies back up at once): once a reply does not go out whole,
// nothing more is sent to it, its link stays and what it sends still runs.
TEST(Server, AClientThatNeverReadsItsRepliesKeepsItsLinkAndItsInputRuns) {
  ServerRig rig;
  utility::LogCapture log;
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const int small = 4096;
  ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(rig.port(guicomm::CLIENTTYPE_SECONDARY_CLIENT)));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Programs that do not compile: each one's error goes back to the client.
  const std::string bad = "def p():\n  x = = 1\nend\n";
  const bool backedUp = guicommtest::waitFor(
      [&] { return guicommtest::sendText(fd, bad) && log.contains("not sent whole"); }, std::chrono::seconds(60));
  ASSERT_TRUE(backedUp);
  ASSERT_TRUE(guicommtest::sendText(fd, "power on\n"));
  EXPECT_TRUE(guicommtest::waitFor([&] {
    return rig.machine.executedCommands() == std::vector<std::int32_t>{runtime::control_command::POWER_ON};
  }));
  EXPECT_EQ(rig.server->connectionCount(), 1u);
  EXPECT_FALSE(log.contains("connection closed"));
  ::close(fd);
}

TEST(Server, NetcatDrivesTheSecondaryPort) {
  ServerRig rig;
  const std::string command = "printf 'power on\\ndef p():\\n  x = 1\\nend\\n' | nc -q 1 127.0.0.1 " +
                              std::to_string(rig.port(guicomm::CLIENTTYPE_SECONDARY_CLIENT)) + " > /dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_TRUE(guicommtest::waitFor([&] { return rig.machine.programs.mainPrograms.load() == 1; }));
  EXPECT_EQ(rig.machine.executedCommands(), (std::vector<std::int32_t>{runtime::control_command::POWER_ON}));
}

}  // namespace

#include "message/TextMessage.h"
#include "vkcontrol/guicomm/RuntimeMessageQueueAdapter.h"

namespace {

TEST(RuntimeQueueAdapter, TheRuntimeSideReachesTheRingsTheSenderDrains) {
  FakeClientMachine machine;
  guicomm::RuntimeMessageQueueAdapter adapter(machine.queue);
  EXPECT_TRUE(adapter.push(message::RobotDriverMessage(errorcodes::ErrorBase(210, 0), 5, -3, 2)));
  EXPECT_TRUE(adapter.pushWithoutListener(message::TextMessage("k")));
  EXPECT_TRUE(adapter.pushLowPriority(message::TextMessage("l")));
  adapter.setLabelsInFlight(true);
  EXPECT_TRUE(machine.queue.threadLabelsPending().load());
  machine.queue.clearPendingFlags();
  EXPECT_FALSE(adapter.areLabelsInFlight());
  int main = 0;
  for (auto& q = machine.queue.getMainQueue(); !q.isEmpty(); q.pop()) ++main;
  EXPECT_EQ(main, 2);
  EXPECT_FALSE(machine.queue.getLowPriorityQueue().isEmpty());
}

}  // namespace

#include <cmath>

namespace {

double be64double(const uint8_t* p) {
  uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits = (bits << 8) | p[i];
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// The elbow position of the safety data is the translation of the first two
// links at the actual joint positions: with d1 = 0.2, alpha1 = pi/2,
// a2 = -0.4 and q = (0, q1, ...) it lies at (-0.4 cos q1, 0, 0.2 - 0.4 sin q1).
// Away from a singularity the dexterity is positive.
TEST(StateStream, ElbowPositionAndDexterityComeFromTheLinks) {
  FakeClientMachine machine;
  guicomm::StateStreamConfiguration config;
  config.dhD = {0.2, 0, 0, 0.1, 0.1, 0.1};
  config.dhA = {0, -0.4, -0.4, 0, 0, 0};
  config.dhAlpha = {M_PI / 2, 0, 0, M_PI / 2, -M_PI / 2, 0};
  config.elbowRadius = 0.07;
  const double q1 = -1.2;
  ON_CALL(machine.device, getActualJointPositions())
      .WillByDefault(::testing::Return(math::Q::fromRaw(math::Vector6d(0.0, q1, 1.5, -1.0, 1.2, 0.3))));
  guicomm::TCPSender sender(machine, config);
  const size_t length = sender.buildStatePackage();
  const uint8_t* p = sender.outputBuffer();
  const uint8_t* safety = nullptr;
  const uint8_t* force = nullptr;
  for (size_t at = 5; at < length; at += static_cast<size_t>(guicommtest::be32(p + at))) {
    if (p[at + 4] == 10) safety = p + at;
    if (p[at + 4] == 7) force = p + at;
  }
  ASSERT_NE(safety, nullptr);
  ASSERT_NE(force, nullptr);
  EXPECT_NEAR(be64double(safety + 11), -0.4 * std::cos(q1), 1e-12);
  EXPECT_NEAR(be64double(safety + 19), 0.0, 1e-12);
  EXPECT_NEAR(be64double(safety + 27), 0.2 - 0.4 * std::sin(q1), 1e-12);
  EXPECT_EQ(be64double(safety + 35), 0.07);
  const double dexterity = be64double(force + 53);
  EXPECT_TRUE(std::isfinite(dexterity));
  EXPECT_GT(dexterity, 1e-6);
}

}  // namespace

#include "message/GlobalVariablesSetupMessage.h"

namespace {

// Reads packages up to the first state package, which shows the sender has
// admitted the client (the introduction comes before it); false when the
// stream ends or 40 packages pass without one.
bool readUntilAdmitted(int fd) {
  for (int i = 0; i < 40; ++i) {
    const std::vector<uint8_t> package = guicommtest::readPackage(fd);
    if (package.empty()) return false;
    if (package[4] == 16) return true;
  }
  return false;
}

// A message that can only travel as serialised chunks, pushed by mistake,
// is dropped; the stream and the messages behind it go on.
TEST(StateStream, AMessageThatCannotBeSerialisedIsDropped) {
  ServerRig rig;
  const int fd = guicommtest::connectTo(rig.port(guicomm::CLIENTTYPE_PRIMARY_CLIENT));
  ASSERT_GE(fd, 0);
  // Messages go to admitted clients only.
  ASSERT_TRUE(readUntilAdmitted(fd));
  const std::vector<std::string> names{"a"};
  rig.machine.queue.push(message::GlobalVariablesSetupMessage(&names, 1));
  rig.machine.queue.push(message::TextMessage("after"));
  bool sawText = false;
  for (int i = 0; i < 40 && !sawText; ++i) {
    const std::vector<uint8_t> package = guicommtest::readPackage(fd);
    ASSERT_FALSE(package.empty());
    sawText = package[4] == 20 && package[14] == 0;
  }
  EXPECT_TRUE(sawText);
  ::close(fd);
}

}  // namespace

#include <unordered_set>

#include "message/GlobalVariablesUpdateMessage.h"
#include "message/SerializedMessage.h"
#include "vkcontrol/runtime/GlobalVariableValues.h"
#include "vkcontrol/runtime/vm/ValueStack.h"

namespace {

// The runtime's global-variable update, queued as the runtime machine
// queues it (serialised chunks into the low-priority ring, then the flag),
// reaches a primary client byte for byte; the sender clears the flag once
// it has sent the queued messages.
TEST(StateStream, GlobalVariableUpdatesReachThePrimaryClientAndClearTheFlag) {
  ServerRig rig;
  const int fd = guicommtest::connectTo(rig.port(guicomm::CLIENTTYPE_PRIMARY_CLIENT));
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(readUntilAdmitted(fd));

  runtime::ValueStack heap("Program HEAP", nullptr, 1 << 16, false);
  heap.pushInt(0);  // a constant before the globals
  heap.pushInt(42);
  heap.pushString("hello");
  const std::vector<int32_t> entries{1, -1, 0, 2};
  guicomm::RuntimeMessageQueueAdapter adapter(rig.machine.queue);
  runtime::GlobalVariableValues values(heap, &adapter);
  std::unordered_set<int32_t> reported;
  message::GlobalVariablesUpdateMessage update(&entries, &values, &reported, 0x0102030405060708ull);
  message::SerializedMessage package;
  const auto chunk = update.serializeFrom(0, 0, package.buffer());
  ASSERT_EQ(chunk.next, entries.size());
  package.setLength(chunk.length);
  ASSERT_TRUE(adapter.pushLowPriority(package));
  adapter.setGlobalsInFlight(true);

  std::vector<uint8_t> received;
  for (int i = 0; i < 40 && received.empty(); ++i) {
    std::vector<uint8_t> next = guicommtest::readPackage(fd);
    ASSERT_FALSE(next.empty());
    if (next[4] == 25 && next.size() > 13 && next[13] == 1) received = std::move(next);
  }
  const std::vector<uint8_t> body{0, 0, 15, 0, 0, 0, 42, 10, 0, 10, 4, 0, 5, 'h', 'e', 'l', 'l', 'o', 10};
  std::vector<uint8_t> expected{0, 0, 0, static_cast<uint8_t>(14 + body.size()), 25, 1, 2, 3, 4, 5, 6, 7, 8, 1};
  expected.insert(expected.end(), body.begin(), body.end());
  EXPECT_EQ(received, expected);
  EXPECT_TRUE(guicommtest::waitFor([&] { return !adapter.areGlobalsInFlight(); }, std::chrono::seconds(30)));
  ::close(fd);
}

}  // namespace

namespace {

// The kinematics information follows the calibration record as it is at
// each package: the status, the stored checksums and, from the second
// (reported) checksum set, the downgrade of status 2 to 1 on a mismatch.
TEST(StateStream, KinematicsInformationFollowsTheCalibrationRecord) {
  FakeClientMachine machine;
  guicomm::StateStreamConfiguration config;
  config.calibrationStatus = 9;  // the configured fallback, never sent here
  guicomm::TCPSender sender(machine, config);
  auto kinematics = [&]() -> std::vector<uint8_t> {
    const size_t length = sender.buildStatePackage();
    const uint8_t* p = sender.outputBuffer();
    for (size_t at = 5; at < length; at += static_cast<size_t>(guicommtest::be32(p + at)))
      if (p[at + 4] == 5) return std::vector<uint8_t>(p + at, p + at + guicommtest::be32(p + at));
    return {};
  };
  struct Case {
    uint32_t status;
    uint32_t reportedFourth;
    uint32_t sent;
  };
  for (const Case c : {Case{2, 4, 2}, Case{2, 0xFFFFFFFF, 1}, Case{3, 7, 3}, Case{1, 4, 1}, Case{0, 4, 0}}) {
    SCOPED_TRACE(c.status * 100 + c.sent);
    runtime::IClientInterfaceMachine::CalibrationInfo info;
    info.status = c.status;
    info.checksums = {1, 2, 3, 4, 5, 6};
    info.secondChecksums = {1, 2, 3, c.reportedFourth, 5, 6};
    machine.setCalibration(info);
    const std::vector<uint8_t> sub = kinematics();
    ASSERT_EQ(sub.size(), 225u);
    for (int j = 0; j < 6; ++j) EXPECT_EQ(guicommtest::be32(sub.data() + 5 + 4 * j), j + 1);
    EXPECT_EQ(static_cast<uint32_t>(guicommtest::be32(sub.data() + 221)), c.sent);
    // Unchanged, the next package leaves the sub-package out.
    EXPECT_TRUE(kinematics().empty());
  }
}

}  // namespace
