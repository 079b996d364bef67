#pragma once
// Test doubles of what the runtime's components reach outside themselves:
//   FakeRobotDevice        a scriptable arm: plain state fields behind the
//                          device operations (no mock bookkeeping, so that
//                          the no-allocation tests can call them), every
//                          other operation a NiceMock default;
//   FakeSafetyStops        the device's safety-stop summary, set by field;
//   RecordingMessageQueue  the runtime message queue, recording every
//                          message pushed into each of its channels;
//   EventLog               one ordered record of calls from several doubles
//                          and of log lines.

#include <gmock/gmock.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "driverH5/dev/ISafetyStopAccessor.h"
#include "driverH5/dev/tests/MockRobotDevice.h"
#include "message/KeyMessage.h"
#include "message/Message.h"
#include "message/RobotDriverMessage.h"
#include "utility/Log.h"
#include "vkcontrol/configuration/PayloadData.h"
#include "vkcontrol/runtime/vm/Program.h"
#include "vkcontrol/runtime/vm/RuntimeEnvironment.h"
#include "vkcontrol/runtime/vm/TextTables.h"

namespace runtimetest {

class FakeSafetyStops : public dev::safetymode::ISafetyStopAccessor {
 public:
  bool isStopped() const override {
    return status.protectiveStopped || status.emergencyStopped || status.safeguardStopped || status.violation ||
           status.fault;
  }
  bool isProtectiveStopped() const override { return status.protectiveStopped; }
  bool isAnySafeguardStopped() const override { return status.safeguardStopped; }
  bool isSafeguardStopped() const override { return status.safeguardStopped; }
  bool isThreePositionEnablingStopped() const override { return status.threePositionEnablingStopped; }
  bool isAnyEmergencyStopped() const override { return status.emergencyStopped; }
  bool isRobotEmergencyStopped() const override { return status.emergencyStopped; }
  bool isSystemEmergencyStopped() const override { return false; }
  bool isAutomaticModeSafeguardStopped() const override { return false; }
  bool isViolation() const override { return status.violation; }
  bool isBrakePinFailure() const override { return false; }
  bool isFault() const override { return status.fault; }
  dev::safetymode::SafetyStatus getSafetyStatus() const override { return status; }
  bool isFaultProtectiveStopOrViolation() const override {
    return status.fault || status.protectiveStopped || status.violation;
  }

  dev::safetymode::SafetyStatus status;
};

// Its constructor and destructor are compiled once (tests/support/RuntimeTestSupport.cpp),
// so the mock's vtable is not rebuilt in every test file.
class FakeRobotDevice : public testing::NiceMock<dev::MockRealRobotDevice> {
 public:
  FakeRobotDevice();
  ~FakeRobotDevice() override;

  struct Fault {
    std::uint8_t source;
    int code;
    int subCode;
  };

  math::Vector6d getMinimumCurrents() override { return minimumCurrents; }
  math::Vector6d getMaximumCurrents() override { return maximumCurrents; }
  math::Vector6d getTargetCurrents() override { return targetCurrents; }
  math::Vector6d getActualCurrents() override { return actualCurrents; }
  void fault(std::uint8_t source, int code, int subCode) override { faults.push_back({source, code, subCode}); }
  configuration::PayloadData getPayloadData() override { return payload; }
  void setPayload(const configuration::PayloadData& p) override {
    payload = p;
    ++payloadWrites;
  }
  int getEncoderCount(int index) override { return encoderCounts[static_cast<std::size_t>(index)]; }
  int setEncoderCounterMode(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) override {
    return acceptsDecoder ? 1 : 0;
  }
  dev::safetymode::ISafetyStopAccessor& getSafetyStopAccessor() override { return stops; }
  int setStandardDigitalOutput(unsigned port, bool level) override { return record("standard", port, level); }
  int setToolDigitalOutput(unsigned port, bool level) override { return record("tool", port, level); }
  int setConfigurableDigitalOutput(unsigned port, bool level) override { return record("configurable", port, level); }
  int setStandardAnalogOutput(unsigned port, double value) override { return record("analog", port, value); }
  void setEuromapOutput(std::uint8_t bit, bool level) override { record("euromap", bit, level); }

  // The outputs written, by kind and index, with the last value written.
  std::map<std::pair<std::string, unsigned>, double> outputs;
  int outputWrites = 0;

  math::Vector6d minimumCurrents, maximumCurrents, targetCurrents, actualCurrents;
  std::vector<Fault> faults;
  configuration::PayloadData payload;
  int payloadWrites = 0;
  std::array<int, 2> encoderCounts{};
  bool acceptsDecoder = true;
  FakeSafetyStops stops;

 private:
  int record(const char* kind, unsigned port, double value) {
    outputs[{kind, port}] = value;
    ++outputWrites;
    return 0;
  }
};

// One entry per message pushed: the channel, the robot message type, the
// package bytes and the message's log form.
class RecordingMessageQueue : public runtime::IRuntimeMessageQueue {
 public:
  struct Record {
    std::string channel;
    int type;
    std::vector<std::uint8_t> bytes;
    std::string text;
  };

  bool push(const message::RobotDriverMessage& m) override {
    if (refusePush) return false;
    driverMessages.push_back(m);
    return add("push", m);
  }
  bool pushWithoutListener(const message::Message& m) override {
    if (refuseWithoutListener) return false;
    return add("quiet", m);
  }
  bool pushLowPriority(const message::Message& m) override {
    if (lowPriorityRoom == 0) return false;
    if (lowPriorityRoom > 0) --lowPriorityRoom;
    return add("low", m);
  }
  bool areLabelsInFlight() override { return labelsInFlight; }
  void setLabelsInFlight(bool v) override { labelsInFlight = v; }
  bool areGlobalsInFlight() override { return globalsInFlight; }
  void setGlobalsInFlight(bool v) override { globalsInFlight = v; }

  std::vector<Record> inChannel(const std::string& channel) const {
    std::vector<Record> r;
    for (const Record& x : records) {
      if (x.channel == channel) r.push_back(x);
    }
    return r;
  }

  bool refusePush = false;
  bool refuseWithoutListener = false;
  int lowPriorityRoom = -1;  // -1: no limit
  bool labelsInFlight = false;
  bool globalsInFlight = false;
  std::vector<Record> records;
  std::vector<message::RobotDriverMessage> driverMessages;

 private:
  bool add(const char* channel, const message::Message& m) {
    std::vector<std::uint8_t> buffer(message::Message::MAX_SIZE);
    const std::size_t n = m.serialize(buffer.data());
    buffer.resize(n);
    records.push_back({channel, m.getRobotMessageType(), std::move(buffer), m.toString()});
    return true;
  }
};

// Calls of several doubles and log lines, in the order they happened.
class EventLog {
 public:
  EventLog() { utility::setLogCaptureForTest(&EventLog::sink, this); }
  ~EventLog() { utility::setLogCaptureForTest(nullptr, nullptr); }
  EventLog(const EventLog&) = delete;
  EventLog& operator=(const EventLog&) = delete;

  void add(std::string e) { events.push_back(std::move(e)); }
  void clear() { events.clear(); }
  std::vector<std::string> events;

 private:
  static void sink(void* self, int, std::uint64_t, const char* text) {
    static_cast<EventLog*>(self)->add(std::string("log:") + text);
  }
};

// The tables a program refers to (the compiler's environment owns them in
// the controller); they must outlive the programs made with them.
struct ProgramParts {
  runtime::ConstantStringTable strings;
  std::vector<std::int32_t> labelIds{0, 10, 20};
  std::vector<std::int32_t> labelNames{0, 0, 0};
};

// A small program (4 KiB stacks) with the given name.
template <class P = runtime::Program, class... Extra>
std::unique_ptr<P> makeProgram(ProgramParts& parts, const std::string& name, Extra&&... extra) {
  auto p = std::make_unique<P>(std::forward<Extra>(extra)..., nullptr, std::vector<runtime::ConstantValue>{},
                               &parts.strings, &parts.labelIds, &parts.labelNames, true, 0x1000u, 0x1000u);
  p->setDefinitionName(name);
  return p;
}

// Big-endian reads of a package.
inline std::uint32_t be32At(const std::vector<std::uint8_t>& b, std::size_t at) {
  return (std::uint32_t(b[at]) << 24) | (std::uint32_t(b[at + 1]) << 16) | (std::uint32_t(b[at + 2]) << 8) |
         std::uint32_t(b[at + 3]);
}

}  // namespace runtimetest
