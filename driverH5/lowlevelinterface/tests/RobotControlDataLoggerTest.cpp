// The robot-control data logger: the stream record's layout, a client on
// loopback receiving records, the scope command reaching the bus, a second
// client replacing the first, the command-line parsing and repeated stops.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "driverH5/lowlevelinterface/CommunicationControl.h"
#include "driverH5/lowlevelinterface/RobotControlDataLogger.h"
#include "driverH5/lowlevelinterface/tests/TableMap.h"
#include "platform/kernelops/KernelOps.h"
#include "platform/vkbus_emulator/BusEmulator.h"
#include "testsupport/TestEnvironment.h"
#include "utility/Log.h"

using namespace lowlevelinterface;
using namespace std::chrono_literals;
namespace vkbus = platform::vkbus;

namespace {

uint32_t be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
double beDouble(const uint8_t* p) {
  const uint64_t bits = (uint64_t{be32(p)} << 32) | be32(p + 4);
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

void fill(RobotControlDataRx& rx, RobotControlDataTx& tx) {
  for (uint32_t j = 0; j < 6; ++j) {
    for (uint32_t w = 0; w < 21; ++w) rx.joints[j].setWord(w, 0x01000000u * (j + 1) + w);
    for (uint32_t w = 14; w <= 17; ++w) rx.joints[j].setFloat(w, 0.5f * static_cast<float>(w + 10 * j));
    for (uint32_t w = 0; w < 12; ++w) tx.joints[j].setWord(w, 0x0A000000u * (j + 1) + 0x100u * w + 7);
  }
  for (uint32_t w = 0; w < 29; ++w) rx.tool.setWord(w, 0xC0000000u + w);
  rx.socCount = 0x11223344u;
  rx.handOffStatus = 0xABCD;
  rx.cycleBalance = 0x0102;
  tx.trailing = 0x7F00FF0B;
}

}  // namespace

TEST(RobotControlDataLoggerPacket, FieldsAtTheirOffsetsBigEndian) {
  RobotControlDataRx rx;
  RobotControlDataTx tx;
  fill(rx, tx);
  uint8_t p[LOGGER_PACKET_SIZE];
  buildLoggerPacket(rx, tx, p);
  EXPECT_EQ(be32(p), 838u);
  EXPECT_EQ(p[4], 3);
  EXPECT_EQ(p[5], rx.joints[0].getByte(0));
  EXPECT_EQ(p[6 + 5], rx.joints[5].getByte(1));
  EXPECT_EQ(p[12 + 2], 0x01);  // word 1 low byte of joint 3
  EXPECT_EQ(be32(p + 18 + 4 * 5), 0x06000002u);
  // Words 3..13 grouped by word: word 4 of joint 2 is the 8th value.
  EXPECT_EQ(be32(p + 42 + 4 * (6 * 1 + 1)), 0x02000004u);
  // Word 15 of joint 3 as a double.
  EXPECT_EQ(beDouble(p + 306 + 8 * (6 * 1 + 2)), 0.5 * (15 + 20));
  EXPECT_EQ(be32(p + 498), 0x01000012u);         // word 18 of joint 1
  EXPECT_EQ(be16(p + 522 + 2 * 5), 0x0013);      // word 19 of joint 6, low 16 bits
  EXPECT_EQ(p[534], tx.joints[0].getByte(1));
  EXPECT_EQ(p[547 + 5], tx.joints[5].getByte(4));
  EXPECT_EQ(be32(p + 553 + 4 * (6 * 8 + 5)), 0x3C000A07u);  // command word 10 of joint 6
  EXPECT_EQ(be16(p + 769), 0x0102);
  EXPECT_EQ(p[771], 0x0B);
  const uint32_t toolOrder[12] = {3, 2, 4, 24, 25, 26, 27, 20, 21, 22, 23, 19};
  for (size_t k = 0; k < 12; ++k) EXPECT_EQ(be32(p + 772 + 4 * k), 0xC0000000u + toolOrder[k]) << k;
  EXPECT_EQ(be32(p + 820), 0x11223344u);
  EXPECT_EQ(be16(p + 824), 0xABCD);
  EXPECT_EQ(be32(p + 834), 0xC0000012u);  // tool word 18, the last field
}

namespace {

class RecordingReceiver : public RobotControlDataReceiver {
 public:
  RecordingReceiver() : RobotControlDataReceiver(nullptr, 10) {}
  void sendScopeSelect(const std::array<uint8_t, 4>& values) override { sent.push_back(values); }
  std::vector<std::array<uint8_t, 4>> sent;
};

}  // namespace

TEST(RobotControlDataLoggerCommand, ScopeSelectLines) {
  struct Case {
    const char* line;
    bool sends;
    std::array<uint8_t, 4> values;
    const char* logged;
  } cases[] = {
      {"scope select [1,2,3,4]\n", true, {1, 2, 3, 4}, nullptr},
      {"scope select [1,x,3,4]\n", true, {1, 0, 3, 4},
       "RobotControlDataReceiver: Trying to convert string 'x' to integer failed: "},
      {"scope select [300,-1,2]\n", true, {0x2C, 0xFF, 2, 0}, nullptr},  // truncated; a missing value is 0
      {"scope select [99999999999,1,1,1]\n", true, {0, 1, 1, 1}, "to integer failed"},
      {"scope select 1,2\n", true, {0, 0, 0, 0}, nullptr},  // no brackets
      {"scope list\n", false, {}, "RobotControlDataReceiver: no match2 on list"},
      {"hello\n", false, {}, "RobotControlDataReceiver: no match1 on hello"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    utility::LogCapture log;
    RecordingReceiver r;
    r.handleLine(c.line);
    ASSERT_EQ(r.sent.size(), c.sends ? 1u : 0u);
    if (c.sends) {
      EXPECT_EQ(r.sent[0], c.values);
    }
    if (c.logged != nullptr) {
      EXPECT_TRUE(log.contains(c.logged));
    }
  }
}

namespace {

int connectTo(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The address the logger logs for the client on `fd`: its own end, as the
// logger sees the peer.
std::string peerText(int fd) {
  sockaddr_in a{};
  socklen_t length = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
  return "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
}

// Reads exactly n bytes within the time-out; false on time-out or close.
bool readExactly(int fd, uint8_t* out, size_t n, int timeoutMs = 3000) {
  size_t got = 0;
  while (got < n) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return false;
    const ssize_t r = ::recv(fd, out + got, n - got, 0);
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

struct LoggerFixture : ::testing::Test {
  LoggerFixture() {
    ::signal(SIGPIPE, SIG_IGN);
    platform::kernelops::setOverride(&ops);
  }
  ~LoggerFixture() override { platform::kernelops::setOverride(nullptr); }
  static RobotControlDataLogger::Settings loopback() {
    RobotControlDataLogger::Settings s;
    s.port = 0;
    s.ipv4Address = INADDR_LOOPBACK;
    s.commandPollPeriodMs = 20;
    return s;
  }
  const std::string busDir = vktest::testDir() + "/bus";
  platform::kernelops::RecordingKernelOps ops;
  vkbus::BusEmulator emulator{busDir};
  llitest::TableMap map;
  CommunicationControl control{busDir, map};
};

}  // namespace

TEST_F(LoggerFixture, ClientGetsRecordsSendsScopeSelectAndIsReplacedByASecondClient) {
  utility::LogCapture log;
  RobotControlDataLogger logger(control.getDataDataSender(), loopback());
  logger.start();
  ASSERT_TRUE(vkbus::BusEmulator::waitFor([&] { return logger.getListeningPort() != 0; }, 30s));
  RobotControlDataRx rx;
  rx.socCount = 5;
  logger.logReceived(rx);  // no client: nothing queued or posted

  const int first = connectTo(logger.getListeningPort());
  ASSERT_GE(first, 0);
  ASSERT_TRUE(vkbus::BusEmulator::waitFor([&] { return logger.getConnectionCount() == 1; }, 30s));
  // Each accepted client is logged with both ends' addresses.
  const std::string server = "127.0.0.1:" + std::to_string(logger.getListeningPort());
  EXPECT_EQ(log.count("Socket \"RobotControlDataLoggerServerSocket\"  server with address " + server +
                      " connected to " + peerText(first)),
            1u);
  RobotControlDataTx tx;
  tx.trailing = 0x22;
  logger.logCommand(tx);
  rx.socCount = 42;
  logger.logReceived(rx);
  uint8_t p[LOGGER_PACKET_SIZE];
  ASSERT_TRUE(readExactly(first, p, sizeof p));
  EXPECT_EQ(be32(p), 838u);
  EXPECT_EQ(be32(p + 820), 42u);  // the record of before the client is not sent
  EXPECT_EQ(p[771], 0x22);

  const std::string line = "scope select [1,2,3,4]\n";
  ASSERT_EQ(::send(first, line.data(), line.size(), 0), static_cast<ssize_t>(line.size()));
  ASSERT_TRUE(vkbus::BusEmulator::waitFor([&] { return emulator.receivedMessageCount(vkbus::Channel::Data) > 0; },
                                          3000ms));
  const auto messages = emulator.receivedMessages(vkbus::Channel::Data);
  const vkbus::BusMessage& m = messages.back().package.message.message;
  EXPECT_EQ(m.type, 240);
  EXPECT_EQ(m.destination, 0x2F);  // device 2, node 15
  EXPECT_EQ(m.source, 0x80);
  ASSERT_GE(m.payload.size(), 5u);
  EXPECT_EQ(std::vector<uint8_t>(m.payload.begin(), m.payload.begin() + 5),
            (std::vector<uint8_t>{0x31, 1, 2, 3, 4}));

  const int second = connectTo(logger.getListeningPort());
  ASSERT_GE(second, 0);
  ASSERT_TRUE(vkbus::BusEmulator::waitFor([&] { return logger.getConnectionCount() == 2; }, 30s));
  // A listener logs the first accept, then at most one a second: the
  // second client's line comes only when a second has passed.
  EXPECT_LE(log.count("Socket \"RobotControlDataLoggerServerSocket\"  server with address " + server +
                      " connected to " + peerText(second)),
            1u);
  uint8_t byte;
  EXPECT_FALSE(readExactly(first, &byte, 1));  // the first connection was closed
  logger.logReceived(rx);
  EXPECT_TRUE(readExactly(second, p, sizeof p));
  ::close(first);
  ::close(second);
  logger.stop();
}

TEST_F(LoggerFixture, StopAndStartHundredTimesWithAClient) {
  RobotControlDataLogger logger(control.getDataDataSender(), loopback());
  for (int k = 0; k < 100; ++k) {
    SCOPED_TRACE(k);
    logger.start();
    if (k % 10 == 0) {
      ASSERT_TRUE(vkbus::BusEmulator::waitFor([&] { return logger.getListeningPort() != 0; }, 30s));
      const int fd = connectTo(logger.getListeningPort());
      ASSERT_TRUE(vkbus::BusEmulator::waitFor([&] { return logger.getConnectionCount() > 0; }, 30s));
      logger.logReceived(RobotControlDataRx{});
      if (fd >= 0) ::close(fd);
    }
    logger.stop();
    EXPECT_FALSE(logger.isRunning());
  }
}

TEST_F(LoggerFixture, ClientThatNeverReadsIsReportedBehindAndStopStillEnds) {
  utility::LogCapture log;
  auto logger = std::make_unique<RobotControlDataLogger>(control.getDataDataSender(), loopback());
  logger->start();
  ASSERT_TRUE(vkbus::BusEmulator::waitFor([&] { return logger->getListeningPort() != 0; }, 30s));
  const int fd = connectTo(logger->getListeningPort());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(vkbus::BusEmulator::waitFor([&] { return logger->getConnectionCount() == 1; }, 30s));
  RobotControlDataRx rx;
  // The socket buffers fill, the sender thread blocks in its write, and the
  // queue of 20 records runs full.
  for (int k = 0; k < 200000 && logger->getSender().getBehindCount() == 0; ++k) {
    logger->logReceived(rx);
    if (k % 1000 == 999) std::this_thread::sleep_for(1ms);
  }
  const uint32_t behind = logger->getSender().getBehindCount();
  ASSERT_GT(behind, 0u);
  // A further record dropped while the queue is full is one more cycle
  // behind (the sender thread may still take a few records out).
  for (int k = 0; k < 100; ++k) logger->logReceived(rx);
  const uint32_t after = logger->getSender().getBehindCount();
  EXPECT_GT(after, behind);
  EXPECT_LE(after, behind + 100);
  for (uint32_t n = behind; n <= after; ++n) {
    ASSERT_EQ(log.count("RobotControlData client is " + std::to_string(n) + " cycles behind"), 1u) << n;
  }
  // Destroying the logger shuts the client down, which ends the blocked write.
  logger.reset();
  ::close(fd);
}
