#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "armconsole/netcontrol/ControlDataMessage.h"
#include "armconsole/netcontrol/ControlSocket.h"
#include "armconsole/netcontrol/NetHandler.h"
#include "testsupport/TestEnvironment.h"
#include "utility/Log.h"

extern char** environ;

namespace logger {
namespace netcontrol {
namespace {

using namespace std::chrono_literals;

// A Python client of the control port, run as its own process.
class Peer {
 public:
  Peer(uint16_t port, std::vector<std::string> actions) {
    static int counter = 0;
    output_ = vktest::testDir() + "/peer" + std::to_string(counter++) + ".out";
    std::vector<std::string> args = {"python3", CONTROL_PEER_PY, std::to_string(port)};
    args.insert(args.end(), actions.begin(), actions.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (::posix_spawnp(&pid_, "python3", &files, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&files);
  }
  ~Peer() {
    if (pid_ > 0 && !finished_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // The exit status (-1 when it did not end within the bound).
  int wait(std::chrono::milliseconds bound = 20s) {
    int status = 0;
    if (pid_ <= 0) return -1;
    if (!vktest::waitFor([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, bound)) return -1;
    finished_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string output() const { return vktest::readFile(output_); }
  bool printed(const std::string& text) const { return output().find(text) != std::string::npos; }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::istringstream in(output());
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

 private:
  pid_t pid_ = -1;
  bool finished_ = false;
  std::string output_;
};

std::vector<uint8_t> fromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

ControlDataMessage goldenMessage() {
  ControlDataMessage m;
  m.robotMode = -1;
  m.safetyBoardStatus = 0x1234;  // the low byte goes out
  m.safetyMode = 5;
  m.teachPendantMode = 253;
  m.jointModes = {253, 255, 238, 247, 1, 0};
  m.actualPositions = math::Q(math::Vector6d(0.0, 0.0, -M_PI / 2, 0.0, 0.0, 0.0));
  m.targetPositions.setJoint(1, 1.25, 3);
  m.targetSpeeds[4] = -0.5;
  m.actualSpeeds[0] = 0.125;
  m.motorTemperatures[3] = 41.5;
  m.jointSizes = {2, 2, 1, 0, 0, jointSizeByte(-1)};
  m.targetCurrents[2] = 0.75;
  m.actualCurrents[5] = -2.5;
  return m;
}

void expectGoldenBody(const std::vector<uint8_t>& b) {
  ASSERT_EQ(b.size(), 353u);
  EXPECT_EQ(b[0], 1);
  EXPECT_EQ(b[1], 0xFF);  // robot mode -1
  EXPECT_EQ(b[2], 0x34);
  EXPECT_EQ(b[3], 5);
  EXPECT_EQ(b[352], 253);
  const size_t blocks[6] = {4, 62, 120, 178, 236, 294};
  const uint8_t modes[6] = {253, 255, 238, 247, 1, 0};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(b[blocks[i]], modes[i]) << i;
  // -pi/2 goes out as its angle part 3pi/2; the revolution count is lost.
  EXPECT_DOUBLE_EQ(readBigEndianDouble(&b[120 + 17]), 3 * M_PI / 2);
  EXPECT_DOUBLE_EQ(readBigEndianDouble(&b[62 + 1]), 1.25);
  EXPECT_DOUBLE_EQ(readBigEndianDouble(&b[236 + 9]), -0.5);
  EXPECT_DOUBLE_EQ(readBigEndianDouble(&b[4 + 25]), 0.125);
  EXPECT_DOUBLE_EQ(readBigEndianDouble(&b[178 + 33]), 41.5);
  EXPECT_EQ(b[294 + 41], 255);  // size -1
  EXPECT_EQ(b[4 + 41], 2);
  EXPECT_DOUBLE_EQ(readBigEndianDouble(&b[120 + 42]), 0.75);
  EXPECT_DOUBLE_EQ(readBigEndianDouble(&b[344]), -2.5);  // joint 5's actual current, the last double
}

TEST(ControlDataMessage, SerialisesFieldByFieldIntoTheFixedBody) {
  uint8_t buffer[kControlDataBufferCapacity];
  std::memset(buffer, 0xAA, sizeof(buffer));
  ASSERT_EQ(serializeControlData(goldenMessage(), buffer, sizeof(buffer)), 353u);
  expectGoldenBody(std::vector<uint8_t>(buffer, buffer + 353));
  EXPECT_EQ(buffer[353], 0xAA);  // nothing beyond the body
  EXPECT_EQ(serializeControlData(goldenMessage(), buffer, 352), 0u);
  EXPECT_EQ(jointSizeByte(7), 7);
  EXPECT_EQ(jointSizeByte(-1), 255);
}

// A handler that records what reached it and takes what matches.
class RecordingDevice : public DeviceHandler {
 public:
  explicit RecordingDevice(uint8_t device) : device_(device) {}
  bool handle(const uint8_t* bytes, size_t length) override {
    if (length >= 2 && bytes[0] == device_) {
      seen.emplace_back(bytes, bytes + length);
      count.fetch_add(1);
      return true;
    }
    return NetHandler::handle(bytes, length);
  }
  // Read seen only after count (the receiver's thread writes both).
  std::vector<std::vector<uint8_t>> seen;
  std::atomic<size_t> count{0};

 private:
  uint8_t device_;
};

class RecordingCommand : public CommandHandler {
 public:
  RecordingCommand(uint8_t command, uint32_t arguments) : CommandHandler(command, arguments) {}
  void execute(const uint8_t* arguments) override {
    executed.emplace_back(arguments, arguments + getArgumentLength());
  }
  std::vector<std::vector<uint8_t>> executed;
};

TEST(HandlerChain, CommandsMatchExactLengthThenByteAndDevicesPassOnWhatIsNotTheirs) {
  DeviceHandler device;
  RecordingCommand a(5, 0), b(5, 2), c(7, 1);
  device.addCommandHandler(&a);
  device.addCommandHandler(&b);
  device.addCommandHandler(&c);
  EXPECT_EQ(a.getNext(), &b);
  EXPECT_EQ(b.getNext(), &c);
  struct Case {
    std::vector<uint8_t> bytes;
    bool taken;
    size_t a, b, c;
  };
  const std::vector<Case> cases = {
      {{5}, true, 1, 0, 0},
      {{5, 9, 8}, true, 1, 1, 0},
      {{7, 3}, true, 1, 1, 1},
      {{5, 1}, false, 1, 1, 1},     // no handler of that length and byte
      {{7}, false, 1, 1, 1},        // too short for 7
      {{6}, false, 1, 1, 1},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(device.handleCommand(k.bytes.data(), k.bytes.size()), k.taken);
    EXPECT_EQ(a.executed.size(), k.a);
    EXPECT_EQ(b.executed.size(), k.b);
    EXPECT_EQ(c.executed.size(), k.c);
  }
  EXPECT_EQ(b.executed[0], (std::vector<uint8_t>{9, 8}));

  RecordingDevice zero(0), two(2), three(3);
  ControlSocket::appendHandler(&zero, &two);
  ControlSocket::appendHandler(&zero, &three);
  EXPECT_EQ(zero.getNext(), &two);
  EXPECT_EQ(two.getNext(), &three);
  utility::LogCapture capture;
  const uint8_t forThree[] = {3, 1};
  const uint8_t forNobody[] = {4, 1};
  EXPECT_TRUE(ControlSocket::offer(&zero, forThree, 2));
  EXPECT_EQ(three.seen.size(), 1u);
  EXPECT_FALSE(ControlSocket::offer(&zero, forNobody, 2));
  EXPECT_FALSE(ControlSocket::offer(nullptr, forNobody, 2));
  EXPECT_EQ(capture.count("ControlSocket::Receiver::receive - No known handler for message"), 2u);
}

class ControlSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    socket_ = std::make_unique<ControlSocket>(&device0_, 0, INADDR_LOOPBACK);
    socket_->start();
    ASSERT_TRUE(vktest::waitFor([&] { return socket_->getListeningPort() != 0; }));
    port_ = socket_->getListeningPort();
  }
  void TearDown() override { socket_.reset(); }

  // Pushes the message every 2 ms until done() or the bound passes.
  template <class Done>
  bool pushUntil(Done done, const ControlDataMessage& m = goldenMessage()) {
    return vktest::waitFor([&] {
      socket_->pushData(m);
      std::this_thread::sleep_for(2ms);
      return done();
    }, 20s);
  }

  RecordingDevice device0_{0};
  std::unique_ptr<ControlSocket> socket_;
  uint16_t port_ = 0;
};

TEST_F(ControlSocketTest, ThreadsCarryTheirNames) {
  EXPECT_EQ(socket_->getServerThread().getName(), "LoggerControlSocket");
  EXPECT_EQ(socket_->getReceiverThread().getName(), "LoggerControlSocketReceiver");
  EXPECT_EQ(socket_->getTransmitterThread().getName(), "LoggerControlSocketTransmitter");
  EXPECT_TRUE(socket_->isRunning());
  EXPECT_TRUE(socket_->isReceiverRunning());
  EXPECT_TRUE(socket_->isTransmitterRunning());
}

TEST_F(ControlSocketTest, APythonClientReadsEveryStatusMessageAsLengthThenTheGoldenBody) {
  // No client: messages are dropped silently.
  socket_->pushData(goldenMessage());
  Peer peer(port_, {"read:5"});
  ASSERT_TRUE(vktest::waitFor([&] { return socket_->hasClient(); }, 20s));
  ASSERT_TRUE(pushUntil([&] { return peer.lines().size() >= 6; }));
  ASSERT_EQ(peer.wait(), 0) << peer.output();
  const auto lines = peer.lines();
  ASSERT_EQ(lines.size(), 6u);
  for (size_t i = 1; i < lines.size(); ++i) {
    std::istringstream in(lines[i]);
    std::string tag, hex;
    int length = 0;
    in >> tag >> length >> hex;
    EXPECT_EQ(tag, "msg");
    EXPECT_EQ(length, 357);  // 00 00 01 65
    const auto body = fromHex(hex);
    ASSERT_FALSE(body.empty());
    EXPECT_EQ(body[0], 0x01);
    expectGoldenBody(body);
  }
}

TEST_F(ControlSocketTest, ASecondClientDropsTheFirstWhichSeesItsConnectionClosed) {
  Peer first(port_, {"read:1", "waitclose:15"});
  ASSERT_TRUE(vktest::waitFor([&] { return socket_->hasClient(); }, 20s));
  ASSERT_TRUE(pushUntil([&] { return first.printed("msg 357"); }));
  Peer second(port_, {"read:2"});
  ASSERT_TRUE(pushUntil([&] { return second.lines().size() >= 3; }));
  EXPECT_EQ(second.wait(), 0);
  EXPECT_EQ(first.wait(), 0);
  EXPECT_TRUE(first.printed("closed")) << first.output();
}

// A raw client that connects with a tiny receive buffer and never reads.
int connectNonReader(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  int small = 1024;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST_F(ControlSocketTest, AClientThatNeverReadsIsBehindWhilePushDataNeverWaitsAndANewClientIsServed) {
  const int slow = connectNonReader(port_);
  ASSERT_GE(slow, 0);
  ASSERT_TRUE(vktest::waitFor([&] { return socket_->hasClient(); }, 20s));
  utility::LogCapture capture;
  // The transmitter blocks in its send once the socket buffers are full.
  // Stuck is when 21 messages still wait after a pause without pushes (a
  // transmitter that can send empties the queue in that time).
  ASSERT_TRUE(vktest::waitFor([&] {
    const auto end = std::chrono::steady_clock::now() + 20ms;
    while (std::chrono::steady_clock::now() < end) {
      socket_->pushData(goldenMessage());
      std::this_thread::yield();
    }
    std::this_thread::sleep_for(50ms);
    return socket_->getWaitingCount() == 21;
  }, 60s));
  // From then on every push is dropped and returns at once. The line comes
  // with the first drop, then at most once a second with the count dropped
  // since, not once per push.
  const char* const behind = "ControlSocket::pushData - Client is behind";
  const size_t before = capture.count(behind);
  for (int i = 0; i < 20; ++i) socket_->pushData(goldenMessage());
  const size_t after = capture.count(behind);
  EXPECT_GE(after, 1u);
  EXPECT_LE(after, before + 1);
  EXPECT_EQ(socket_->getWaitingCount(), 21);
  // The fill above may itself have dropped pushes for more than a second on
  // a loaded machine, and logged a count line already.
  const char* const counted = "status messages dropped since)";
  const size_t countedBefore = capture.count(counted);
  std::this_thread::sleep_for(1100ms);
  for (int i = 0; i < 20; ++i) socket_->pushData(goldenMessage());
  EXPECT_EQ(capture.count(behind), after + 1) << "one line for the next second's drops";
  EXPECT_EQ(capture.count(counted), countedBefore + 1);

  // A new client replaces the stuck one and receives status messages.
  Peer fresh(port_, {"read:2"});
  ASSERT_TRUE(pushUntil([&] { return fresh.lines().size() >= 3; })) << fresh.output();
  EXPECT_EQ(fresh.wait(), 0);
  ::close(slow);
}

TEST_F(ControlSocketTest, StopEndsTheThreadsWithAStuckClientAndADestructionThatJoins) {
  const int slow = connectNonReader(port_);
  ASSERT_GE(slow, 0);
  ASSERT_TRUE(vktest::waitFor([&] { return socket_->hasClient(); }, 20s));
  // Until the transmitter is stuck in its send under its lock.
  ASSERT_TRUE(vktest::waitFor([&] {
    const auto end = std::chrono::steady_clock::now() + 20ms;
    while (std::chrono::steady_clock::now() < end) {
      socket_->pushData(goldenMessage());
      std::this_thread::yield();
    }
    std::this_thread::sleep_for(50ms);
    return socket_->getWaitingCount() == 21;
  }, 60s));
  socket_->stop();
  RecordProperty("cancelled_threads", socket_->getCancelCount());
  EXPECT_TRUE(vktest::waitFor([&] {
    return !socket_->isRunning() && !socket_->isReceiverRunning() && !socket_->isTransmitterRunning();
  }));
  socket_.reset();  // joins all three
  ::close(slow);
}

TEST_F(ControlSocketTest, CommandsReachTheChainAndUnknownOnesAreReported) {
  utility::LogCapture capture;
  // [2, 0, 1] for device 0; [1, 0] for nobody; an empty message for nobody.
  Peer peer(port_, {"send:020001" "0100" "00", "sleep:1.5"});
  ASSERT_TRUE(vktest::waitFor([&] { return capture.count("No known handler for message") >= 2; }, 20s));
  EXPECT_EQ(peer.wait(), 0);
  ASSERT_EQ(device0_.seen.size(), 1u);
  EXPECT_EQ(device0_.seen[0], (std::vector<uint8_t>{0, 1}));
}

// A client that sends a length byte and only part of its payload, then
// leaves: its connection ends at once, and the next client's commands and
// status messages go through.
TEST_F(ControlSocketTest, ATruncatedMessageFromAClientThatLeavesEndsThatClientOnly) {
  utility::LogCapture capture;
  Peer truncated(port_, {"send:050102"});  // length 5, two payload bytes
  ASSERT_EQ(truncated.wait(), 0) << truncated.output();
  // It stays until the daemon closes (a close with unread status messages
  // would reset the connection and lose the command).
  Peer next(port_, {"send:020001", "read:2", "waitclose:20"});
  ASSERT_TRUE(pushUntil([&] { return next.lines().size() >= 3; })) << next.output();
  ASSERT_TRUE(vktest::waitFor([&] { return device0_.count.load() == 1; }, 20s));
  ASSERT_EQ(device0_.seen.size(), 1u);
  EXPECT_EQ(device0_.seen[0], (std::vector<uint8_t>{0, 1}));
  // Ended by its close (or, had the next client come first, replaced).
  EXPECT_LE(capture.count("connection closed after 2 of 5 payload bytes"), 1u);
  EXPECT_EQ(capture.count("incomplete message"), 0u);
}

// A client that stays connected without completing its message is dropped
// after a second and sees its connection closed; a new client replaces one
// whose message is still incomplete without waiting for it.
TEST_F(ControlSocketTest, AnIncompleteMessageDropsItsClientAfterASecondAndANewClientNeverWaitsForIt) {
  utility::LogCapture capture;
  Peer stalled(port_, {"send:0501", "waitclose:15"});
  ASSERT_EQ(stalled.wait(), 0) << stalled.output();
  EXPECT_TRUE(stalled.printed("closed")) << stalled.output();
  EXPECT_EQ(capture.count("incomplete message: 1 of 5 payload bytes within 1000 ms"), 1u);

  // The replaced client's wait ends with its connection, not at the bound.
  Peer waiting(port_, {"send:0501", "waitclose:15"});
  ASSERT_TRUE(vktest::waitFor([&] { return waiting.printed("connected"); }, 20s));
  Peer next(port_, {"send:020001", "read:1", "waitclose:20"});
  ASSERT_TRUE(pushUntil([&] { return next.lines().size() >= 2; })) << next.output();
  ASSERT_TRUE(vktest::waitFor([&] { return device0_.count.load() == 1; }, 20s));
  EXPECT_EQ(waiting.wait(), 0);
  EXPECT_TRUE(waiting.printed("closed"));
  ASSERT_EQ(device0_.seen.size(), 1u);
}

}  // namespace
}  // namespace netcontrol
}  // namespace logger
