/*
 * Lets the client interfaces be tested over loopback without a robot. FakeClientMachine answers
 * state queries from fields that a test can change, and its device mock reads some of the same
 * fields. A command passed to execute() is recorded and echoed as a text message on the machine's
 * queue, while programs are only counted by FakeProgramHandler. Reservation, connecting, sending
 * and reading are separate helpers, and package reads and condition waits are bounded by a
 * time-out. State that several threads may touch is either atomic or guarded by a mutex for its
 * group.
 */
#pragma once
// Test doubles of the client interfaces: a runtime machine seen through
// runtime::IClientInterfaceMachine over a gmock arm, a recording program
// handler, free loopback ports and small socket helpers.

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "driverH5/dev/simulated/SimulatedModes.h"
#include "driverH5/dev/tests/MockRobotDevice.h"
#include "message/RuntimeMessageQueue.h"
#include "message/TextMessage.h"
#include "vkcontrol/runtime/ControlCommand.h"
#include "vkcontrol/runtime/IClientInterfaceMachine.h"
#include "vkcontrol/runtime/SharedVariables.h"

namespace guicommtest {

class FakeProgramHandler : public runtime::IProgramHandler {
 public:
  bool hasRoomForSecondary() override { return room.load(); }
  std::mutex& getProgramHandOverMutex() override { return mutex; }
  void setPrimaryProgram(std::unique_ptr<runtime::Program> program, bool) override {
    // The program is never run: it is counted if not null and destroyed when the parameter goes
    // out of scope.
    if (program) ++mainPrograms;
  }
  void addSecondaryProgram(std::unique_ptr<runtime::Program> program) override {
    if (program) ++secondaryPrograms;
  }
  runtime::SharedVariables& getSharedVariables() override { return shared; }
  bool areSecondaryProgramsBusy() override { return false; }

  std::atomic<bool> room{true};
  std::atomic<int> mainPrograms{0};
  std::atomic<int> secondaryPrograms{0};
  std::mutex mutex;
  runtime::SharedVariables shared;
};

class FakeClientMachine : public runtime::IClientInterfaceMachine {
 public:
  // The queue receives the device's address, and device is declared before queue, so the mock is
  // already constructed at this point.
  FakeClientMachine() : queue(nullptr, &device, nullptr) {
    using ::testing::Return;
    using ::testing::ReturnRef;
    // ReturnRef hands out the member itself, so a later robotMode.set() is seen by the next call
    // without a new ON_CALL.
    ON_CALL(device, getRobotMode()).WillByDefault(ReturnRef(robotMode));
    ON_CALL(device, getSafetyStopAccessor()).WillByDefault(ReturnRef(stops));
    // The lambda reads the clock at each call; a plain Return(clock.load()) would stay at the
    // initial 1000.
    ON_CALL(device, getTimestampUs()).WillByDefault([this] { return clock.load(); });
    ON_CALL(device, getSafetyVersionValue()).WillByDefault(Return(3));
  }

  dev::IRobotDevice* getRobotDevice() override { return &device; }
  dev::RealRobotDevice* getRealRobotDevice() override { return &device; }
  dev::IRobotDevice* getActiveDevice() override { return &device; }
  runtime::IProgramHandler& getProgramHandler() override { return programs; }
  void execute(runtime::ControlCommand& command) override {
    {
      // The lock covers only the recording and is released before the push, so executedCommands()
      // never waits for the queue. Recording comes first, so whoever sees the echoed text also
      // finds the command in the list.
      std::lock_guard<std::mutex> lock(commandsMutex);
      commands.push_back(command.kind);
    }
    const std::string text = "command " + std::to_string(command.kind);
    queue.push(message::TextMessage(text.c_str()));
  }
  message::RuntimeMessageQueue& getRuntimeMessageQueue() override { return queue; }
  message::MessageQueue* getEnvironmentMessageQueue() override { return nullptr; }
  message::MessageQueue* getRtDataMessageQueue() override { return nullptr; }
  modbuscomm::IModbusStatusReport* getModbusStatusReport() override { return nullptr; }
  std::int32_t getRunState() override { return runState.load(); }
  std::int32_t getControlMode() override { return 0; }
  double getSpeedScaling() override { return 1.0; }
  double getTargetSpeedFraction() override { return 1.0; }
  double getTargetSpeedFractionLimit() override { return 1.0; }
  std::uint8_t getSpeedLimitHandlerState() override { return 0; }
  bool isFreedriveButtonEnabled() override { return false; }
  bool isFreedriveIOEnabled() override { return false; }
  bool isForceModeActive() override { return forceMode.load(); }
  std::uint8_t getSingularitySeverity() override { return 1; }
  std::uint8_t getSingularityType() override { return 2; }
  Payload getPayload() override {
    std::lock_guard<std::mutex> lock(payloadMutex);
    return payload;
  }
  void setPayloadMass(double mass) {
    std::lock_guard<std::mutex> lock(payloadMutex);
    payload.mass = mass;
  }
  bool getCalibrationInfo(CalibrationInfo& info) override {
    std::lock_guard<std::mutex> lock(calibrationMutex);
    // Until setCalibration() has been called, this reports that there is no record and leaves info
    // untouched.
    if (!hasCalibration) return false;
    info = calibration;
    return true;
  }
  void setCalibration(const CalibrationInfo& info) {
    std::lock_guard<std::mutex> lock(calibrationMutex);
    calibration = info;
    // Set under the same lock as the record, so a reader cannot see the flag without the data that
    // belongs to it.
    hasCalibration = true;
  }
  std::vector<std::int32_t> executedCommands() {
    // The caller gets a copy made under the lock and can compare it while further commands arrive.
    std::lock_guard<std::mutex> lock(commandsMutex);
    return commands;
  }

  ::testing::NiceMock<dev::MockRealRobotDevice> device;
  dev::SimulationRobotMode robotMode{7};
  dev::SimulationSafetyStopAccessor stops;
  std::atomic<uint64_t> clock{1000};
  std::atomic<std::int32_t> runState{1};
  std::atomic<bool> forceMode{false};
  FakeProgramHandler programs;
  message::RuntimeMessageQueue queue;
  std::mutex payloadMutex;
  Payload payload;
  std::mutex commandsMutex;
  std::vector<std::int32_t> commands;
  std::mutex calibrationMutex;
  bool hasCalibration = false;
  CalibrationInfo calibration;
};

// Eight free loopback ports, each held by a bound socket until the
// reservation ends. The holders set SO_REUSEADDR and never listen, so the
// server under test (which sets it too) can bind and listen on them, while
// no other process's bind to port 0 or outgoing connection takes one in the
// meantime: releasing the ports before the server bound them raced with
// the tests that run beside it. It converts to the port array, so a
// reservation made in the server's constructor call lasts until the server
// has bound its ports.
class PortReservation {
 public:
  PortReservation() {
    for (size_t i = 0; i < ports_.size(); ++i) {
      // Close-on-exec keeps the holders out of child programs that a test starts, which could
      // otherwise hold the ports beyond the reservation.
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      fds_[i] = fd;
      const int one = 1;
      ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      // The port is left at 0, so the kernel picks a free one at bind; getsockname then tells
      // which. Earlier sockets stay open during the loop, which keeps the eight ports distinct.
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
      socklen_t length = sizeof address;
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
      ports_[i] = ntohs(address.sin_port);
    }
  }
  ~PortReservation() {
    for (int fd : fds_) {
      if (fd >= 0) ::close(fd);
    }
  }
  // A copy would close the same descriptors a second time, perhaps after the process had reused
  // their numbers for other sockets.
  PortReservation(const PortReservation&) = delete;
  PortReservation& operator=(const PortReservation&) = delete;

  const std::array<int32_t, 8>& ports() const { return ports_; }
  // The reference points into the reservation, so it must not be kept after the reservation ends.
  operator const std::array<int32_t, 8>&() const { return ports_; }

 private:
  std::array<int32_t, 8> ports_{};
  std::array<int, 8> fds_{};
};

// The class can be neither copied nor moved; this works because the returned temporary is
// constructed directly in the caller's object.
inline PortReservation freePorts() { return PortReservation(); }

// A blocking loopback client, -1 on failure.
inline int connectTo(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

inline bool sendText(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    // A send may take only part of the text, so the loop goes on from done. MSG_NOSIGNAL turns a
    // closed peer into an error return instead of a SIGPIPE that would end the test process. The
    // call blocks while the peer's buffers are full, with no time-out. On false, part of the text
    // may already have gone out.
    const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Reads exactly n bytes within the deadline; false on time-out or close.
inline bool readExact(int fd, uint8_t* out, size_t n, std::chrono::milliseconds timeout) {
  // One deadline covers all n bytes, so a peer that sends a byte now and then cannot extend the
  // wait.
  const auto until = std::chrono::steady_clock::now() + timeout;
  size_t done = 0;
  while (done < n) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    // A poll that times out or is interrupted goes back to the deadline check above, which ends
    // the loop once no whole millisecond is left.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t r = ::recv(fd, out + done, n - done, 0);
    if (r <= 0) return false;
    done += static_cast<size_t>(r);
  }
  return true;
}

// One package [int32 length][type][body]; empty on time-out.
inline std::vector<uint8_t> readPackage(int fd, std::chrono::milliseconds timeout = std::chrono::milliseconds(3000)) {
  uint8_t head[4];
  if (!readExact(fd, head, 4, timeout)) return {};
  const uint32_t length = (uint32_t(head[0]) << 24) | (uint32_t(head[1]) << 16) | (uint32_t(head[2]) << 8) | head[3];
  // The length counts its own four bytes and the type byte, so 5 is the smallest valid value; the
  // upper bound of 1 MiB keeps a wrong prefix from causing a huge allocation. A prefix of 00 00 00
  // 06 gives a package of 6 bytes, of which 2 are still to be read.
  if (length < 5 || length > 1u << 20) return {};
  std::vector<uint8_t> package(length);
  std::copy(head, head + 4, package.begin());
  // The rest gets a fresh time-out, so a call can take up to twice the given time. After a failure
  // here the prefix is already consumed, and the next read would not start at a package boundary.
  if (!readExact(fd, package.data() + 4, length - 4, timeout)) return {};
  return package;
}

// Waits for the condition, at most the time-out.
inline bool waitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds timeout = std::chrono::milliseconds(30000)) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    // The condition is called about every 2 ms until it holds, so any side effect in it, such as
    // sending text, is repeated.
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // One last check catches a condition that came true during the final sleep, and gives a zero
  // time-out one evaluation.
  return condition();
}

inline int32_t be32(const uint8_t* p) {
  // The bytes are widened to unsigned before shifting, as a first byte of 0x80 or more would not
  // fit a signed int. FF FF FF FF comes out as -1.
  return static_cast<int32_t>((uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]);
}

}  // namespace guicommtest
