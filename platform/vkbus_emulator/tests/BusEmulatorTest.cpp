#include "platform/vkbus_emulator/BusEmulator.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/kernelops/KernelOps.h"
#include "platform/vkbus_emulator/BoardModels.h"
#include "testsupport/TestEnvironment.h"

using namespace platform::vkbus;
using namespace std::chrono_literals;

namespace {

// The controller's side of the pipes, reduced to raw reads and writes.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

int openDevice(const BusEmulator& bus, const char* name, int flags) {
  const int fd = ::open(bus.devicePath(name).c_str(), flags | O_CLOEXEC);
  EXPECT_GE(fd, 0) << name << ": " << std::strerror(errno);
  return fd;
}

void writeAll(int fd, const Bytes& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    ASSERT_GT(n, 0) << std::strerror(errno);
    done += static_cast<size_t>(n);
  }
}

// Reads until the decoder yields a frame; nullopt after the timeout or at
// end of file.
std::optional<DecodedFrame> readFrame(int fd, FrameStreamDecoder& decoder, std::chrono::milliseconds timeout = 5s) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (auto frame = decoder.next()) return frame;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    uint8_t chunk[4096];
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) return std::nullopt;
    decoder.feed(chunk, static_cast<size_t>(n));
  }
}

// True when nothing at all waits in the pipe (the descriptor is non-blocking).
bool pipeEmpty(int fd) {
  uint8_t byte;
  return ::read(fd, &byte, 1) < 0 && errno == EAGAIN;
}

uint32_t socOf(const DecodedFrame& frame) { return getLe32(frame.payload.data()); }

std::vector<DecodedPackage> packagesOf(const DecodedFrame& frame) {
  std::vector<DecodedPackage> out;
  for (const Bytes& nested : frame.nested) {
    auto package = decodePackage(nested.data(), nested.size());
    EXPECT_TRUE(package);
    if (package) out.push_back(*package);
  }
  return out;
}

bool hasStatusFrom(const DecodedFrame& frame, int node) {
  for (const auto& p : packagesOf(frame)) {
    if (nodeOf(p.message.message.source) == node) return true;
  }
  return false;
}

Bytes commandPackage(uint8_t packageDestination, uint8_t messageDestination, uint8_t type, const Bytes& payload,
                     bool breakCrc = false) {
  Bytes message = encodeMessage({messageDestination, CONTROLLER_ADDRESS, type, payload});
  if (breakCrc) message.back() ^= 0x80;
  return encodePackage(packageDestination, CONTROLLER_ADDRESS, message);
}

JointCommand jointCommand(int joint) {
  JointCommand c;
  c.bytes = {4, 0, 0, 1};
  c.values[0] = 0.25f * static_cast<float>(joint);
  c.values[8] = 1.0f;
  return c;
}

class BusEmulatorTest : public ::testing::Test {
 protected:
  void SetUp() override { signal(SIGPIPE, SIG_IGN); }
  std::string busRoot() const { return vktest::testDir() + "/bus"; }
  std::string busDir() const { return busRoot() + "/dev/"; }
};

}  // namespace

TEST_F(BusEmulatorTest, CreatesTheDevicesAndRemovesThemWhenDestroyed) {
  {
    BusEmulator bus(busDir());
    EXPECT_EQ(bus.directory(), busDir());
    for (const char* name : {ROBOT_CONTROL_UP, ROBOT_CONTROL_DOWN, DATA_UP, DATA_DOWN, PRIORITY_DATA_UP,
                             PRIORITY_DATA_DOWN}) {
      struct stat st;
      ASSERT_EQ(::lstat(bus.devicePath(name).c_str(), &st), 0) << name;
      EXPECT_TRUE(S_ISFIFO(st.st_mode)) << name;
    }
    for (const char* name : {STATUS_DEVICE, CONFIG_DEVICE}) {
      struct stat st;
      ASSERT_EQ(::lstat(bus.devicePath(name).c_str(), &st), 0) << name;
      EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
      EXPECT_EQ(st.st_size, 64) << name;
    }
    // The controller's opens find the other side at once: a non-blocking
    // write-only open fails with ENXIO when a pipe has no reader.
    for (const char* name : {ROBOT_CONTROL_DOWN, DATA_DOWN, PRIORITY_DATA_DOWN, ROBOT_CONTROL_UP}) {
      Fd fd(openDevice(bus, name, O_WRONLY | O_NONBLOCK));
    }
    for (const char* name : {ROBOT_CONTROL_UP, DATA_UP, PRIORITY_DATA_UP}) {
      Fd fd(openDevice(bus, name, O_RDONLY));
    }

    // A second emulator on the same directory refuses and removes nothing.
    EXPECT_THROW(BusEmulator second(busDir()), std::runtime_error);
    struct stat st;
    EXPECT_EQ(::lstat(bus.devicePath(DATA_UP).c_str(), &st), 0);
  }
  struct stat st;
  EXPECT_NE(::lstat(busRoot().c_str(), &st), 0) << "the created folders are removed too";
  EXPECT_EQ(::lstat(vktest::testDir().c_str(), &st), 0) << "a folder that existed stays";
}

TEST_F(BusEmulatorTest, LockstepSendsOneControlFramePerStep) {
  BusEmulator bus(busDir());
  JointStatus joint3;
  joint3.byte0 = 253;
  joint3.word2 = -7;
  joint3.words3to17[14] = 1.5f;
  bus.setJointStatus(3, joint3);
  ToolStatus tool;
  tool.flags = 0x0201;
  bus.setToolStatus(tool);

  Fd up(openDevice(bus, ROBOT_CONTROL_UP, O_RDONLY | O_NONBLOCK));
  FrameStreamDecoder decoder(FrameKind::Control, ROBOT_CONTROL_CAPACITY);
  EXPECT_TRUE(pipeEmpty(up.get())) << "nothing goes up before the first step";
  for (uint32_t cycle = 1; cycle <= 3; ++cycle) {
    bus.step();
    auto frame = readFrame(up.get(), decoder);
    ASSERT_TRUE(frame) << cycle;
    ASSERT_EQ(frame->payload.size(), 4u);
    EXPECT_EQ(socOf(*frame), cycle);
    EXPECT_FALSE(frame->nestedMalformed);
    const auto packages = packagesOf(*frame);
    ASSERT_EQ(packages.size(), 7u);
    for (size_t i = 0; i < 7; ++i) {
      const auto& p = packages[i];
      const int node = static_cast<int>(i) + 1;
      const uint8_t device = node == 7 ? TOOL_DEVICE : JOINT_DEVICE;
      EXPECT_TRUE(p.message.crcOk);
      EXPECT_EQ(p.destination, CONTROLLER_ADDRESS);
      EXPECT_EQ(p.source, address(device, static_cast<uint8_t>(node + 1))) << "static chain: network id node + 1";
      EXPECT_EQ(p.message.message.source, address(device, static_cast<uint8_t>(node)));
      EXPECT_EQ(p.message.message.destination, CONTROLLER_ADDRESS);
    }
    auto status = decodeJointStatus(packages[2].message.message.payload);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->byte0, 253);
    EXPECT_EQ(status->word2, -7);
    EXPECT_EQ(status->words3to17[14], 1.5f);
    auto toolBack = decodeToolStatus(packages[6].message.message.payload);
    ASSERT_TRUE(toolBack);
    EXPECT_EQ(toolBack->flags, 0x0201);
    EXPECT_TRUE(pipeEmpty(up.get())) << "exactly one frame per step";
  }
  EXPECT_EQ(bus.framesSent(), 3u);
  EXPECT_EQ(bus.socCount(), 3u);
}

TEST_F(BusEmulatorTest, UpstreamFaults) {
  BusEmulator bus(busDir());
  Fd up(openDevice(bus, ROBOT_CONTROL_UP, O_RDONLY | O_NONBLOCK));
  FrameStreamDecoder decoder(FrameKind::Control, ROBOT_CONTROL_CAPACITY);

  // A frame with a flipped CRC byte is skipped by a resynchronising reader,
  // and so is garbage before the next one.
  bus.corruptNextFrame();
  bus.step();
  bus.injectGarbageBeforeNextFrame({0x00, 0x00, 0x2F, 0xFF, 0x13});
  bus.step();
  auto frame = readFrame(up.get(), decoder);
  ASSERT_TRUE(frame);
  EXPECT_EQ(socOf(*frame), 2u);
  EXPECT_GT(decoder.skippedBytes(), 5u);

  // Lost cycles: the start-of-cycle count jumps.
  bus.skipCycles(3);
  bus.step();
  frame = readFrame(up.get(), decoder);
  ASSERT_TRUE(frame);
  EXPECT_EQ(socOf(*frame), 6u);

  // A status missing for two cycles, a status with a wrong message CRC.
  bus.dropStatus(3, 2);
  bus.corruptNextStatus(5);
  for (int cycle = 0; cycle < 3; ++cycle) {
    bus.step();
    frame = readFrame(up.get(), decoder);
    ASSERT_TRUE(frame);
    EXPECT_EQ(hasStatusFrom(*frame, 3), cycle == 2) << cycle;
    for (const auto& p : packagesOf(*frame)) {
      const bool corrupted = cycle == 0 && nodeOf(p.message.message.source) == 5;
      EXPECT_EQ(p.message.crcOk, !corrupted) << "cycle " << cycle;
    }
  }

  // A node without a network id sends nothing.
  auto map = bus.networkMap();
  map[7] = -1;
  bus.setNetworkMap(map);
  bus.step();
  frame = readFrame(up.get(), decoder);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->nested.size(), 6u);
  EXPECT_FALSE(hasStatusFrom(*frame, 7));
}

TEST_F(BusEmulatorTest, DecodesTheCommandFrameTheControllerWrites) {
  BusEmulator bus(busDir());
  Fd down(openDevice(bus, ROBOT_CONTROL_DOWN, O_WRONLY));

  std::vector<Bytes> packages;
  for (uint8_t joint = 1; joint <= 6; ++joint) {
    // Joint 2 unaddressed, joint 3 with a broken message CRC.
    const uint8_t packageDestination = joint == 2 ? UNADDRESSED_JOINT_DESTINATION : address(JOINT_DEVICE, joint + 1);
    packages.push_back(commandPackage(packageDestination, address(JOINT_DEVICE, joint), JOINT_COMMAND_TYPE,
                                      encodeJointCommand(jointCommand(joint)), joint == 3));
  }
  ToolCommand tool;
  tool.word8 = 115200;
  tool.word11 = 12.0f;
  packages.push_back(commandPackage(address(TOOL_DEVICE, 8), address(TOOL_DEVICE, TOOL_NODE), TOOL_COMMAND_TYPE,
                                    encodeToolCommand(tool)));
  Bytes stream = {0xFF, 0x00, 0x00};  // garbage the reader must skip
  const Bytes frame = encodeControlFrame({}, packages);
  stream.insert(stream.end(), frame.begin(), frame.end());
  writeAll(down.get(), stream);

  ASSERT_TRUE(bus.waitForCommandFrames(0, 5000ms));
  CommandFrame commands = bus.lastCommands();
  EXPECT_EQ(commands.sequence, 1u);
  EXPECT_FALSE(commands.malformed);
  EXPECT_EQ(commands.crcErrors, 1u);
  EXPECT_EQ(commands.packages.size(), 7u);
  for (int joint = 1; joint <= 6; ++joint) {
    SCOPED_TRACE(joint);
    const JointCommandSlot& slot = commands.joints[static_cast<size_t>(joint - 1)];
    EXPECT_EQ(slot.received, joint != 3);
    EXPECT_EQ(slot.crcError, joint == 3);
    EXPECT_EQ(slot.addressed(), joint != 2 && joint != 3);
    if (joint != 3) {
      EXPECT_EQ(slot.command.bytes, (std::array<uint8_t, 4>{4, 0, 0, 1}));
      EXPECT_EQ(slot.command.values[0], 0.25f * static_cast<float>(joint));
    }
  }
  EXPECT_EQ(commands.joints[1].packageDestination, UNADDRESSED_JOINT_DESTINATION);
  EXPECT_TRUE(commands.tool.received);
  EXPECT_EQ(commands.tool.command.word8, 115200u);
  EXPECT_EQ(commands.tool.command.word11, 12.0f);
  EXPECT_EQ(bus.skippedDownstreamBytes(Channel::RobotControl), 3u);

  // Next frame: no message for joint 1, a message of another type; joint 1
  // keeps its last command but is not received this cycle.
  packages.erase(packages.begin());
  packages.push_back(commandPackage(0x21, 0x21, 99, {1, 2, 3}));
  writeAll(down.get(), encodeControlFrame({}, packages));
  ASSERT_TRUE(bus.waitForCommandFrames(1, 5000ms));
  commands = bus.lastCommands();
  EXPECT_EQ(commands.sequence, 2u);
  EXPECT_FALSE(commands.joints[0].received);
  EXPECT_FALSE(commands.joints[0].crcError);
  EXPECT_EQ(commands.joints[0].command.values[0], 0.25f);
  EXPECT_EQ(commands.unknownMessages, 1u);
}

namespace {

// Answers every special command with [254, command] from the addressed node.
class AckingBoard : public BoardModel {
 public:
  void onMessage(const ReceivedMessage& received, UpstreamSink& upstream) override {
    const BusMessage& m = received.package.message.message;
    if (m.type != SPECIAL_COMMAND_TYPE || m.payload.empty()) return;
    upstream.sendMessage(received.channel, {CONTROLLER_ADDRESS, m.destination, SPECIAL_COMMAND_TYPE,
                                            {254, m.payload[0]}});
  }
  void onCycle(uint32_t soc, std::vector<BusMessage>& statuses, UpstreamSink&) override {
    statuses.front().payload[0] = static_cast<uint8_t>(soc);  // joint 1's first status byte
  }
};

}  // namespace

TEST_F(BusEmulatorTest, DataChannelsAndBoardModels) {
  BusEmulator bus(busDir());
  bus.addBoardModel(std::make_shared<AckingBoard>());
  Fd dataDown(openDevice(bus, DATA_DOWN, O_WRONLY));
  Fd dataUp(openDevice(bus, DATA_UP, O_RDONLY | O_NONBLOCK));
  Fd priorityDown(openDevice(bus, PRIORITY_DATA_DOWN, O_WRONLY));
  Fd priorityUp(openDevice(bus, PRIORITY_DATA_UP, O_RDONLY | O_NONBLOCK));
  Fd ctrlUp(openDevice(bus, ROBOT_CONTROL_UP, O_RDONLY | O_NONBLOCK));

  // The special command 0x21 to node 3, device 6, exactly as the controller
  // frames it, on the data channel.
  const Bytes special = {0x01, 0x63, 0x80, 0xF0, 0x21, 0xAA, 0xAA, 0xAA, 0x14, 0x06, 0x91, 0x6A};
  writeAll(dataDown.get(), encodeDataFrame(encodePackage(address(6, 4), CONTROLLER_ADDRESS, special)));
  ASSERT_TRUE(BusEmulator::waitFor([&] { return bus.receivedMessageCount(Channel::Data) == 1; }, 30s));
  auto received = bus.receivedMessages(Channel::Data);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].channel, Channel::Data);
  EXPECT_EQ(received[0].package.destination, 0x64);
  EXPECT_TRUE(received[0].package.message.crcOk);
  EXPECT_EQ(received[0].package.message.message.destination, 0x63);
  EXPECT_EQ(received[0].package.message.message.payload[0], 0x21);

  // The board model's acknowledgement comes back up on the same channel,
  // from the node's network id.
  FrameStreamDecoder dataDecoder(FrameKind::Data, DATA_CAPACITY);
  auto ack = readFrame(dataUp.get(), dataDecoder);
  ASSERT_TRUE(ack);
  auto ackPackage = decodePackage(ack->payload.data(), ack->payload.size());
  ASSERT_TRUE(ackPackage);
  EXPECT_EQ(ackPackage->source, address(6, 4));
  EXPECT_TRUE(ackPackage->message.crcOk);
  EXPECT_EQ(ackPackage->message.message.payload[0], 254);
  EXPECT_EQ(ackPackage->message.message.payload[1], 0x21);

  // A broken message CRC on the priority channel is recorded as such.
  Bytes broken = special;
  broken[4] = 0x22;
  writeAll(priorityDown.get(), encodeDataFrame(encodePackage(address(6, 4), CONTROLLER_ADDRESS, broken)));
  ASSERT_TRUE(BusEmulator::waitFor([&] { return bus.receivedMessageCount(Channel::PriorityData) == 1; }, 30s));
  EXPECT_FALSE(bus.receivedMessages(Channel::PriorityData)[0].package.message.crcOk);
  EXPECT_EQ(bus.receivedMessageCount(Channel::Data), 1u);

  // Up-stream messages from the scenario, one of them corrupted on purpose.
  FrameStreamDecoder priorityDecoder(FrameKind::Data, PRIORITY_DATA_CAPACITY);
  bus.corruptNextMessage(Channel::PriorityData);
  for (bool expectOk : {false, true}) {
    ASSERT_TRUE(bus.sendMessage(Channel::PriorityData, {CONTROLLER_ADDRESS, address(4, TOOL_NODE), 7, Bytes(10, 3)}));
    auto frame = readFrame(priorityUp.get(), priorityDecoder);
    ASSERT_TRUE(frame);
    auto package = decodePackage(frame->payload.data(), frame->payload.size());
    ASSERT_TRUE(package);
    EXPECT_EQ(package->source, address(4, 8));
    EXPECT_EQ(package->message.crcOk, expectOk);
  }
  // Too large for the priority channel; unknown source node; no such channel.
  EXPECT_FALSE(bus.sendMessage(Channel::PriorityData, {CONTROLLER_ADDRESS, address(4, 7), 7, Bytes(101, 0)}));
  EXPECT_FALSE(bus.sendMessage(Channel::Data, {CONTROLLER_ADDRESS, address(4, 9), 7, {}}));
  EXPECT_FALSE(bus.sendMessage(Channel::RobotControl, {CONTROLLER_ADDRESS, address(4, 7), 7, {}}));
  EXPECT_TRUE(pipeEmpty(priorityUp.get()));
  EXPECT_TRUE(pipeEmpty(dataUp.get()));

  // The model's cycle hook edits the status before it goes up.
  bus.step();
  bus.step();
  FrameStreamDecoder ctrlDecoder(FrameKind::Control, ROBOT_CONTROL_CAPACITY);
  readFrame(ctrlUp.get(), ctrlDecoder);
  auto frame = readFrame(ctrlUp.get(), ctrlDecoder);
  ASSERT_TRUE(frame);
  EXPECT_EQ(packagesOf(*frame)[0].message.message.payload[0], 2);
}

TEST_F(BusEmulatorTest, FreeRunningSendsFramesOnItsOwn) {
  BusEmulator::Options options;
  options.mode = BusEmulator::Mode::FreeRunning;
  BusEmulator bus(busDir(), options);
  EXPECT_THROW(bus.step(), std::logic_error);
  Fd up(openDevice(bus, ROBOT_CONTROL_UP, O_RDONLY | O_NONBLOCK));
  FrameStreamDecoder decoder(FrameKind::Control, ROBOT_CONTROL_CAPACITY);
  auto first = readFrame(up.get(), decoder);
  ASSERT_TRUE(first);
  bus.skipCycles(2);
  // Successive counts rise; the frames the emulator skips never go up.
  uint32_t last = socOf(*first);
  bool sawJump = false;
  for (int i = 0; i < 20; ++i) {
    auto frame = readFrame(up.get(), decoder);
    ASSERT_TRUE(frame);
    const uint32_t soc = socOf(*frame);
    EXPECT_GT(soc, last);
    if (soc - last == 3) sawJump = true;
    last = soc;
  }
  EXPECT_TRUE(sawJump || bus.discardedUpstreamBytes() > 0);
}

TEST_F(BusEmulatorTest, BrokenChannelGivesEndOfFileAndBrokenPipe) {
  BusEmulator bus(busDir());
  Fd up(openDevice(bus, ROBOT_CONTROL_UP, O_RDONLY));
  Fd down(openDevice(bus, ROBOT_CONTROL_DOWN, O_WRONLY));
  FrameStreamDecoder decoder(FrameKind::Control, ROBOT_CONTROL_CAPACITY);

  bus.breakChannel(Channel::RobotControl);
  uint8_t byte;
  EXPECT_EQ(::read(up.get(), &byte, 1), 0) << "end of file";
  EXPECT_EQ(::write(down.get(), "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
  bus.step();  // nothing to write to
  EXPECT_EQ(bus.framesSent(), 0u);

  bus.restoreChannel(Channel::RobotControl);
  bus.step();
  auto frame = readFrame(up.get(), decoder);
  ASSERT_TRUE(frame);
  EXPECT_EQ(socOf(*frame), 2u);
  writeAll(down.get(), encodeControlFrame({}, {}));
  EXPECT_TRUE(bus.waitForCommandFrames(0, 5000ms));
}

TEST_F(BusEmulatorTest, UnplugAndPlugLikeAnFpgaReset) {
  BusEmulator bus(busDir());
  Fd oldUp(openDevice(bus, ROBOT_CONTROL_UP, O_RDONLY));
  Fd oldDown(openDevice(bus, DATA_DOWN, O_WRONLY));
  bus.unplugDevices();
  const char* all[] = {STATUS_DEVICE,      CONFIG_DEVICE, ROBOT_CONTROL_UP, ROBOT_CONTROL_DOWN,
                       DATA_UP,            DATA_DOWN,     PRIORITY_DATA_UP, PRIORITY_DATA_DOWN};
  struct stat st;
  for (const char* name : all) EXPECT_NE(::lstat(bus.devicePath(name).c_str(), &st), 0) << name;
  EXPECT_EQ(::lstat(busDir().c_str(), &st), 0) << "the directory stays";
  uint8_t byte;
  EXPECT_EQ(::read(oldUp.get(), &byte, 1), 0);
  EXPECT_EQ(::write(oldDown.get(), "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);

  bus.plugDevices();
  for (const char* name : all) EXPECT_EQ(::lstat(bus.devicePath(name).c_str(), &st), 0) << name;
  Fd up(openDevice(bus, ROBOT_CONTROL_UP, O_RDONLY | O_NONBLOCK));
  Fd down(openDevice(bus, ROBOT_CONTROL_DOWN, O_WRONLY));
  bus.step();
  FrameStreamDecoder decoder(FrameKind::Control, ROBOT_CONTROL_CAPACITY);
  ASSERT_TRUE(readFrame(up.get(), decoder));
  writeAll(down.get(), encodeControlFrame({}, {}));
  EXPECT_TRUE(bus.waitForCommandFrames(0, 5000ms));
}

TEST_F(BusEmulatorTest, RegisterSpaces) {
  BusEmulator bus(busDir());
  bus.writeStatusRegister(16, {1, 2, 3, 4});
  Fd status(openDevice(bus, STATUS_DEVICE, O_RDONLY));
  uint8_t read4[4] = {};
  ASSERT_EQ(::pread(status.get(), read4, 4, 16), 4);
  EXPECT_EQ(Bytes(read4, read4 + 4), (Bytes{1, 2, 3, 4}));

  Fd config(openDevice(bus, CONFIG_DEVICE, O_WRONLY));
  const uint8_t fan[4] = {0x10, 0x20, 0x30, 0x40};
  ASSERT_EQ(::pwrite(config.get(), fan, 4, 48), 4);
  EXPECT_EQ(bus.readConfigRegister(48, 4), Bytes(fan, fan + 4));
  EXPECT_EQ(bus.readConfigRegister(60, 4), Bytes(4, 0));

  EXPECT_THROW(bus.writeStatusRegister(61, {0, 0, 0, 0}), std::out_of_range);
  EXPECT_THROW(bus.readConfigRegister(65, 0), std::out_of_range);
  EXPECT_NO_THROW(bus.writeStatusRegister(60, {0, 0, 0, 0}));
}

// Lockstep: the first command frame after a control frame answers it;
// the extra ones the controller writes before the next step are drained and
// answer nothing, so they never release the next frame early.
TEST_F(BusEmulatorTest, LockstepCountsOnlyTheFirstCommandFrameAsTheAnswer) {
  // The drain ends as soon as the reader has taken every byte; its bound is
  // generous so that a reader thread held back by a loaded machine still
  // takes the extra frame before the step.
  BusEmulator::Options options;
  options.drainTime = std::chrono::seconds(5);
  BusEmulator bus(busDir(), options);
  Fd up(openDevice(bus, ROBOT_CONTROL_UP, O_RDONLY | O_NONBLOCK));
  Fd down(openDevice(bus, ROBOT_CONTROL_DOWN, O_WRONLY));
  FrameStreamDecoder decoder(FrameKind::Control, ROBOT_CONTROL_CAPACITY);
  const Bytes command = encodeControlFrame({}, {});
  for (int k = 1; k <= 3; ++k) {
    SCOPED_TRACE(k);
    bus.step();
    ASSERT_TRUE(readFrame(up.get(), decoder));
    // The answer, then a runtime command and a hold command of the same cycle.
    for (int i = 0; i < 3; ++i) writeAll(down.get(), command);
    ASSERT_TRUE(bus.waitForCommandFrames(static_cast<uint64_t>(3 * k - 1), 5000ms));
    EXPECT_EQ(bus.answeredFrames(), static_cast<uint64_t>(k));
    EXPECT_EQ(bus.extraCommandFrames(), static_cast<uint64_t>(2 * k));
  }
  // An extra frame written just before the next step is drained first: the
  // step's answer is still outstanding.
  writeAll(down.get(), command);
  EXPECT_FALSE(bus.stepAndWaitForAnswer(50ms));
  EXPECT_EQ(bus.answeredFrames(), 3u);
  EXPECT_EQ(bus.extraCommandFrames(), 7u);
  EXPECT_EQ(bus.unansweredSteps(), 1u);
  ASSERT_TRUE(readFrame(up.get(), decoder));
  writeAll(down.get(), command);
  EXPECT_TRUE(vktest::waitFor([&] { return bus.answeredFrames() == 4; }));
}

namespace {

// A command frame for joint 1 at `angle` (1 rad/s), stamped with the
// controller's packet counter.
Bytes joint1Command(float angle, uint8_t counter) {
  JointCommand c;
  c.bytes = {1, counter, 0, 0};
  c.values[0] = angle;
  c.values[1] = 1.0f;
  return encodeControlFrame({}, {commandPackage(address(JOINT_DEVICE, 2), address(JOINT_DEVICE, 1),
                                                JOINT_COMMAND_TYPE, encodeJointCommand(c))});
}

// Joint 1's status in a control frame.
std::optional<JointStatus> joint1Status(const DecodedFrame& frame) {
  for (const DecodedPackage& p : packagesOf(frame)) {
    const BusMessage& m = p.message.message;
    if (m.source == address(JOINT_DEVICE, 1)) return decodeJointStatus(m.payload);
  }
  return std::nullopt;
}

}  // namespace

// The pace of the standalone emulator's lockstep: the next frame goes up
// once the answer to the last one is counted (at once when it is behind its
// schedule). A joint moving at 1 rad/s must then move in every frame. Two
// ways the pace went on without the answer's targets and showed a cycle in
// which every joint stood still (speed exactly 0, the position half a
// runtime step along):
//  - a late runtime command of the previous cycle, which repeats the last
//    answer's targets and its packet counter, arriving after the frame went
//    up and before the frame's answer, was counted as the answer;
//  - the answer was counted before the board models had taken it.
TEST_F(BusEmulatorTest, LockstepPaceWaitsForTheAnswersTargets) {
  BusEmulator::Options options;
  options.drainTime = std::chrono::seconds(5);
  BusEmulator bus(busDir(), options);
  ArmState arm;
  arm.armPowered = true;
  auto joint = std::make_shared<JointBoard>(arm, 1, JointBoard::Options{});
  joint->setMode(boardmode::RUNNING);
  joint->holdMode(true);
  bus.addBoardModel(joint);
  Fd up(openDevice(bus, ROBOT_CONTROL_UP, O_RDONLY | O_NONBLOCK));
  Fd down(openDevice(bus, ROBOT_CONTROL_DOWN, O_WRONLY));
  FrameStreamDecoder decoder(FrameKind::Control, ROBOT_CONTROL_CAPACITY);
  uint64_t commandFrames = 0;
  auto write = [&](float angle, uint8_t counter) {
    writeAll(down.get(), joint1Command(angle, counter));
    ASSERT_TRUE(bus.waitForCommandFrames(commandFrames++, 5000ms));
  };
  // The loop's pace: the next step once the answer is counted.
  auto paceAndStep = [&](uint64_t answered) {
    ASSERT_TRUE(vktest::waitFor([&] { return bus.answeredFrames() >= answered; }));
    bus.step();
  };

  bus.step();
  ASSERT_TRUE(readFrame(up.get(), decoder));
  write(0.001f, 1);  // the answer to frame 1
  paceAndStep(1);
  auto frame = readFrame(up.get(), decoder);
  ASSERT_TRUE(frame);
  EXPECT_NEAR(joint1Status(*frame).value().words3to17[1], 1.0f, 1e-3f);

  // Frame 2 is up. The runtime's command of the last cycle comes late: the
  // answer's targets and counter again. Then (the loop behind its schedule)
  // the answer to frame 2 only if that was not counted as it.
  write(0.001f, 1);
  if (bus.answeredFrames() < 2) write(0.002f, 2);
  paceAndStep(2);
  frame = readFrame(up.get(), decoder);
  ASSERT_TRUE(frame);
  EXPECT_EQ(bus.answeredFrames(), 2u);
  EXPECT_EQ(bus.extraCommandFrames(), 1u);
  EXPECT_NEAR(joint1Status(*frame).value().words3to17[1], 1.0f, 1e-3f) << "a frame with the joint standing still";

  // Frame 3 is up; its answer arrives while the board models are busy (a
  // loaded machine): it is not counted until they have taken it.
  std::atomic<bool> countedWhileBusy{false};
  std::thread busyModels([&] {
    bus.withModels([&] {
      writeAll(down.get(), joint1Command(0.003f, 3));
      countedWhileBusy = vktest::waitFor([&] { return bus.answeredFrames() >= 3; }, 200ms);
    });
  });
  busyModels.join();
  ++commandFrames;
  EXPECT_FALSE(countedWhileBusy.load()) << "the answer counted before the board models had it";
  paceAndStep(3);
  frame = readFrame(up.get(), decoder);
  ASSERT_TRUE(frame);
  EXPECT_NEAR(joint1Status(*frame).value().words3to17[1], 1.0f, 1e-3f) << "a frame with the joint standing still";

  // A frame that goes unanswered lets the next answer count whatever its
  // counter (a controller started again counts from where it starts).
  bus.step();
  ASSERT_TRUE(readFrame(up.get(), decoder));
  write(0.004f, 3);
  EXPECT_EQ(bus.answeredFrames(), 4u);
}

// The host side of a reset: the kernel operations of a bus folder write
// request files that the emulator follows as a real reset would. A remove
// or a module unload takes the devices away; the rescan that completes the
// needed count brings them back (0: never).
TEST_F(BusEmulatorTest, FollowsTheResetRequestsOfTheBusFolder) {
  struct Case {
    uint32_t rescansToReplug;
    int rescans;
    bool unload;
    bool pluggedAtEnd;
  } cases[] = {{1, 1, false, true}, {3, 2, false, false}, {3, 3, false, true}, {0, 5, false, false}, {1, 1, true, true}};
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(index);
    const std::string dir = busRoot() + "/case" + std::to_string(index++) + "/";
    BusEmulator bus(dir);
    bus.setRescansToReplug(c.rescansToReplug);
    platform::kernelops::BusDirectoryKernelOps ops(dir);
    if (c.unload) {
      EXPECT_EQ(ops.unloadModule("xillybus_pcie"), 0);
    } else {
      EXPECT_TRUE(ops.writeSysfs("/sys/bus/pci/devices/0000:01:00.0/remove"));
    }
    ASSERT_TRUE(vktest::waitFor([&] { return !bus.pluggedIn(); }));
    struct stat st;
    EXPECT_NE(::lstat(bus.devicePath(CONFIG_DEVICE).c_str(), &st), 0);
    for (int r = 0; r < c.rescans; ++r) {
      EXPECT_TRUE(ops.writeSysfs("/sys/bus/pci/rescan"));
      ASSERT_TRUE(vktest::waitFor([&] { return bus.kernelRequests().size() == static_cast<size_t>(r + 2); }));
    }
    EXPECT_EQ(bus.pluggedIn(), c.pluggedAtEnd);
    EXPECT_EQ(::lstat(bus.devicePath(ROBOT_CONTROL_UP).c_str(), &st) == 0, c.pluggedAtEnd);
    EXPECT_EQ(bus.kernelRequests().front(), c.unload ? "unload_xillybus_pcie" : "sysfs_remove");
    // Each request was taken: its file is gone.
    EXPECT_NE(::lstat((ops.controlDirectory() + "/sysfs_rescan").c_str(), &st), 0);
  }
  // A request left from an earlier run is discarded, not followed.
  const std::string stale = busRoot() + "/stale/";
  std::filesystem::create_directories(stale);
  ASSERT_TRUE(platform::kernelops::BusDirectoryKernelOps(stale).writeSysfs("/sys/bus/pci/devices/0000:01:00.0/remove"));
  {
    BusEmulator bus(stale);
    bus.step();
    EXPECT_TRUE(bus.pluggedIn());
    EXPECT_TRUE(bus.kernelRequests().empty());
    struct stat st;
    EXPECT_NE(::lstat((stale + ".kernelops/sysfs_remove").c_str(), &st), 0);
  }
  // Everything the emulator created is gone, the request files included.
  struct stat st;
  EXPECT_NE(::lstat((busRoot() + "/case0/.kernelops").c_str(), &st), 0);
}

// The config space is watched: a change made through the device reaches
// the board models with the changed span.
TEST_F(BusEmulatorTest, ConfigSpaceChangesReachTheBoardModels) {
  struct Recorder : BoardModel {
    void onConfigWrite(const Bytes& space, size_t offset, size_t size) override {
      std::lock_guard<std::mutex> lock(mutex);
      spans.push_back({offset, size});
      last = space;
    }
    std::mutex mutex;
    std::vector<std::pair<size_t, size_t>> spans;
    Bytes last;
  };
  BusEmulator bus(busDir());
  auto recorder = std::make_shared<Recorder>();
  bus.addBoardModel(recorder);
  Fd config(openDevice(bus, CONFIG_DEVICE, O_WRONLY));
  const uint8_t encoder[4] = {0xFF, 0x03, 0x09, 0x02};
  ASSERT_EQ(::pwrite(config.get(), encoder, 4, 16), 4);
  ASSERT_TRUE(vktest::waitFor([&] { return bus.configChanges() == 1; }));
  const uint8_t fan[4] = {0x80, 0, 0, 0};
  ASSERT_EQ(::pwrite(config.get(), fan, 1, 48), 1);
  ASSERT_TRUE(vktest::waitFor([&] { return bus.configChanges() == 2; }));
  std::lock_guard<std::mutex> lock(recorder->mutex);
  EXPECT_EQ(recorder->spans, (std::vector<std::pair<size_t, size_t>>{{16, 4}, {48, 1}}));
  EXPECT_EQ(recorder->last[48], 0x80);
  EXPECT_EQ(bus.watchedConfigSpace(), recorder->last);
}
