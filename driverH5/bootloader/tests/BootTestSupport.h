#pragma once
// Test doubles of the firmware update: a fake clock, a recording stop
// modifier, a recording transmitter and the shared recording sender.

#include <cstdint>
#include <vector>

#include "driverH5/bootloader/BootClock.h"
#include "driverH5/bootloader/IBootTransmitter.h"
#include "driverH5/dev/ISafetyStopModifier.h"
#include "driverH5/lowlevelinterface/DataChannel.h"
#include "driverH5/lowlevelinterface/Serdes.h"
#include "driverH5/lowlevelinterface/tests/RecordingDataSender.h"

namespace boottest {

// Integer microseconds that do not start at 0 (a clock at 0 would block the
// first throttled command). Installed for its lifetime.
class FakeBootClock : public bootloader::IBootClock {
 public:
  explicit FakeBootClock(uint64_t startUs = 1000000000ull) : nowUs_(startUs) { bootloader::setBootClock(this); }
  ~FakeBootClock() override { bootloader::setBootClock(nullptr); }
  double getMonotonicSeconds() override { return static_cast<double>(nowUs_) / 1e6; }
  uint64_t getControllerTimeUs() override { return nowUs_; }
  void advanceUs(uint64_t us) { nowUs_ += us; }
  void advanceMs(uint64_t ms) { nowUs_ += ms * 1000; }
  uint64_t nowUs() const { return nowUs_; }

 private:
  uint64_t nowUs_;
};

struct RaisedError {
  int8_t source;
  uint32_t code, subCode, argument;
  uint64_t timeUs;
};

class RecordingStopModifier : public dev::safetymode::ISafetyStopModifier {
 public:
  void protectiveStop(const errorcodes::ErrorBase&, uint64_t) override {}
  void protectiveStop(uint32_t, uint32_t, uint64_t) override {}
  void resetProtectiveStop() override {}
  void fault(int8_t source, const errorcodes::ErrorBase& e, uint64_t ts) override {
    raised.push_back({source, e.getCode(), e.getSubCode(), e.getArgument(), ts});
  }
  void fault(int8_t source, uint32_t code, uint32_t subCode, uint64_t ts, int32_t, uint32_t data) override {
    raised.push_back({source, code, subCode, data, ts});
  }
  void resetFaultAndViolation() override {}
  size_t count(uint32_t subCode) const {
    size_t n = 0;
    for (const auto& r : raised)
      if (r.subCode == subCode) ++n;
    return n;
  }
  std::vector<RaisedError> raised;
};

struct SentCommand {
  uint8_t node, mask, command;
};
struct SentData {
  uint8_t node, mask;
  uint32_t address, count;
  std::vector<uint8_t> bytes;
};

class RecordingTransmitter : public bootloader::IBootTransmitter {
 public:
  bool sendCommand(uint8_t node, uint8_t mask, uint8_t command) override {
    commands.push_back({node, mask, command});
    return true;
  }
  bool sendData(uint8_t node, uint8_t mask, uint32_t address, uint32_t count, const uint8_t* bytes) override {
    data.push_back({node, mask, address, count, std::vector<uint8_t>(bytes, bytes + count)});
    return true;
  }
  size_t count(uint8_t command, int node = -1, int mask = -1) const {
    size_t n = 0;
    for (const auto& c : commands)
      if (c.command == command && (node < 0 || c.node == node) && (mask < 0 || c.mask == mask)) ++n;
    return n;
  }
  void clear() {
    commands.clear();
    data.clear();
  }
  std::vector<SentCommand> commands;
  std::vector<SentData> data;
};

// Keeps every package and record handed to it; nothing reaches a device.
using PackageRecordingSender = llitest::RecordingDataSender;

}  // namespace boottest
