#pragma once
// The requests other threads make of the arm (joint commands, tool and board
// outputs, special commands, link operations, power on and off) as small
// fixed records, and the bounded mailbox that carries them to the control
// thread.
//
// The mailbox is a ring of preallocated slots with a sequence number each:
// any number of threads post, one thread (the control thread) takes. Posting
// and taking are lock-free and allocate nothing; requests are taken in the
// order their posts claimed a slot. A post into a full ring is refused.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "armconsole/arm/ArmInterfaces.h"

namespace logger {
namespace arm {

enum class RequestKind : uint8_t {
  None,
  PowerOn,
  PowerOff,
  JointCommand,        // index: joint, value: code (the joint's pending command)
  JointGotoRunning,    // index: joint
  JointGotoIdle,       // index: joint
  JointGotoBackdrive,  // index: joint
  ToolVoltage,         // real: volts
  ToolDigitalOutput,   // index, value: level
  ToolDigitalOutputMode,
  ToolAnalogInputDomain,
  ToolCommunicationEnabled,  // value
  ToolSerialSettings,        // serial
  SafetyBoardStandardOutput,      // index: port, value: level
  SafetyBoardConfigurableOutput,  // index: port, value: level
  SafetyBoardOutputs,  // index: the eight configurable outputs, value: the eight standard ones (bit i: output i)
  TeachPendantToggleResetTest,
  LinkRestart,
  LinkSetFolder,  // text
  LinkZeroAllJoints,
  LinkSetBrakeFailurePowerOff,  // value
  LinkResetTpUsb,
  LinkRequestAppInfo,
  LinkRebootBoards,
  LinkSpecialCommand81,
  LinkSpecialCommand88,
  LinkSpecialCommand83,  // index: node, value: argument byte
  SafetyResetProtectiveStop,
  SafetyResetFaultAndViolation,
};

// A short name of the kind, for log lines.
const char* requestKindName(RequestKind kind);

struct ArmRequest {
  static constexpr size_t kTextSize = 256;

  RequestKind kind = RequestKind::None;
  int32_t index = 0;
  int32_t value = 0;
  double real = 0.0;
  SerialSettings serial;
  // Zero-terminated; a longer text is cut to kTextSize - 1 bytes.
  char text[kTextSize] = {};

  static ArmRequest of(RequestKind kind, int32_t index = 0, int32_t value = 0) {
    ArmRequest r;
    r.kind = kind;
    r.index = index;
    r.value = value;
    return r;
  }
  static ArmRequest powerOn() { return of(RequestKind::PowerOn); }
  static ArmRequest powerOff() { return of(RequestKind::PowerOff); }
  static ArmRequest jointCommand(int joint, int32_t code) { return of(RequestKind::JointCommand, joint, code); }
  static ArmRequest toolVoltage(double volts) {
    ArmRequest r = of(RequestKind::ToolVoltage);
    r.real = volts;
    return r;
  }
  static ArmRequest toolSerialSettings(const SerialSettings& settings) {
    ArmRequest r = of(RequestKind::ToolSerialSettings);
    r.serial = settings;
    return r;
  }
  static ArmRequest setFolder(std::string_view folder) {
    ArmRequest r = of(RequestKind::LinkSetFolder);
    const size_t n = folder.size() < kTextSize - 1 ? folder.size() : kTextSize - 1;
    std::memcpy(r.text, folder.data(), n);
    r.text[n] = '\0';
    return r;
  }
};

class RequestMailbox {
 public:
  // The capacity is rounded up to a power of two (at least 2).
  explicit RequestMailbox(size_t capacity = 64);
  RequestMailbox(const RequestMailbox&) = delete;
  RequestMailbox& operator=(const RequestMailbox&) = delete;

  // Any thread. False when the mailbox is full: the request is dropped.
  bool post(const ArmRequest& request);
  // The taking thread only. False when nothing is waiting (or the oldest
  // post has claimed its slot but not yet filled it).
  bool take(ArmRequest& out);

  size_t capacity() const { return mask_ + 1; }

 private:
  struct Slot {
    std::atomic<size_t> sequence{0};
    ArmRequest request;
  };

  std::unique_ptr<Slot[]> slots_;
  size_t mask_;
  alignas(64) std::atomic<size_t> postPosition_{0};
  alignas(64) std::atomic<size_t> takePosition_{0};
};

}  // namespace arm
}  // namespace logger
