/*
 * Carries the traffic between the control thread and all others: posted requests come in through
 * the mailbox and become device calls, and device state goes out as published snapshots. A request
 * posted by another thread waits until drainRequests takes it and hands it to apply, which picks
 * one device or power machine call by its kind. In the other direction publishSnapshot fills a
 * private scratch copy first and stores it whole. The scratch copy and the cycle counter have no
 * lock, so draining and publishing belong to a single thread.
 */
#include "armconsole/arm/Arm.h"

#include "armconsole/arm/PowerStateMachine.h"
#include "utility/Log.h"

namespace logger {
namespace arm {

Arm::Arm(const ArmDevices& devices, const std::array<int32_t, 6>& jointSizes, size_t mailboxCapacity)
    : devices_(devices), jointSizes_(jointSizes), mailbox_(mailboxCapacity) {
  scratch_.jointSizes = jointSizes_;
  // Publishing once here gives a reader that calls snapshot before the first cycle the configured
  // joint sizes.
  published_.store(scratch_);
}

void Arm::publishSnapshot() {
  captureSnapshot(devices_, scratch_);
  // Set after the capture, because the sizes come from the configuration given at construction and
  // must hold whatever the capture leaves in scratch_.
  scratch_.jointSizes = jointSizes_;
  // Incremented before use, so the first captured state goes out as cycle 1.
  scratch_.cycle = ++cycle_;
  published_.store(scratch_);
}

bool Arm::post(const ArmRequest& request) {
  // A refused request is not kept or retried; the caller learns of it from the false result and
  // has to post again.
  if (mailbox_.post(request)) return true;
  utility::log(utility::LOG_WARNING, "Arm::%s - Request %s refused: mailbox full", "post",
               requestKindName(request.kind));
  return false;
}

size_t Arm::drainRequests(PowerStateMachine* machine) {
  // At most one ring's worth per cycle, so posts that keep arriving cannot
  // hold the control thread here.
  size_t applied = 0;
  ArmRequest request;
  // The count is tested before take, since take removes the request: with a capacity of 64, the
  // 65th stays queued for the next call instead of being taken and lost.
  while (applied < mailbox_.capacity() && mailbox_.take(request)) {
    apply(request, machine);
    ++applied;
  }
  return applied;
}

void Arm::apply(const ArmRequest& r, PowerStateMachine* machine) {
  const ArmDevices& d = devices_;
  switch (r.kind) {
    case RequestKind::None:
      break;
    case RequestKind::PowerOn:
    case RequestKind::PowerOff:
      if (machine == nullptr) {
        utility::log(utility::LOG_WARNING, "Arm::%s - Request %s dropped: no power state machine", "apply",
                     requestKindName(r.kind));
      } else if (r.kind == RequestKind::PowerOn) {
        machine->powerOn();
      } else {
        machine->powerOff();
      }
      break;
    case RequestKind::JointCommand:
      // A joint index outside 0 to 5 is ignored without a log line, here and in the three joint
      // cases below.
      if (r.index >= 0 && r.index < 6) d.joints.setZeroCommand(r.index, r.value);
      break;
    case RequestKind::JointGotoRunning:
      if (r.index >= 0 && r.index < 6) d.joints.gotoRunning(r.index);
      break;
    case RequestKind::JointGotoIdle:
      if (r.index >= 0 && r.index < 6) d.joints.gotoIdle(r.index);
      break;
    case RequestKind::JointGotoBackdrive:
      if (r.index >= 0 && r.index < 6) d.joints.gotoBackdrive(r.index);
      break;
    case RequestKind::ToolVoltage:
      d.tool.setToolVoltage(r.real);
      break;
    case RequestKind::ToolDigitalOutput:
      d.tool.setDigitalOutput(r.index, r.value != 0);
      break;
    case RequestKind::ToolDigitalOutputMode:
      d.tool.setDigitalOutputMode(r.index, r.value);
      break;
    case RequestKind::ToolAnalogInputDomain:
      d.tool.setAnalogInputDomain(r.index, r.value);
      break;
    case RequestKind::ToolCommunicationEnabled:
      d.tool.setCommunicationInterfaceEnabled(r.value);
      break;
    case RequestKind::ToolSerialSettings:
      d.tool.setSerialSettings(r.serial);
      break;
    case RequestKind::SafetyBoardStandardOutput:
      d.safetyBoard.setStandardDigitalOutput(static_cast<unsigned>(r.index), r.value != 0);
      break;
    case RequestKind::SafetyBoardConfigurableOutput:
      d.safetyBoard.setConfigurableDigitalOutput(static_cast<unsigned>(r.index), r.value != 0);
      break;
    case RequestKind::SafetyBoardOutputs:
      // All sixteen at once, so no other request lands between them.
      for (unsigned port = 0; port < 8; ++port) {
        // Bit n of value is standard output n, and bit n of index is configurable output n. With
        // value 5 (binary 101), standard outputs 0 and 2 go high and the other six low; bits above
        // 7 are ignored.
        d.safetyBoard.setStandardDigitalOutput(port, ((static_cast<uint32_t>(r.value) >> port) & 1u) != 0);
        d.safetyBoard.setConfigurableDigitalOutput(port, ((static_cast<uint32_t>(r.index) >> port) & 1u) != 0);
      }
      break;
    case RequestKind::TeachPendantToggleResetTest:
      d.teachPendant.toggleResetTest();
      break;
    case RequestKind::LinkRestart:
      d.link.restart();
      break;
    case RequestKind::LinkSetFolder: {
      char text[ArmRequest::kTextSize];
      std::memcpy(text, r.text, sizeof(text));
      // The request is const, so the text is terminated in a local copy; a text that fills the
      // whole buffer loses its last character rather than being read past the end.
      text[sizeof(text) - 1] = '\0';
      d.link.setFolder(text);
      break;
    }
    case RequestKind::LinkZeroAllJoints:
      d.link.zeroAllJoints();
      break;
    case RequestKind::LinkSetBrakeFailurePowerOff:
      d.link.setBrakeFailurePowerOff(r.value != 0);
      break;
    case RequestKind::LinkResetTpUsb:
      d.link.resetTpUsb();
      break;
    case RequestKind::LinkRequestAppInfo:
      d.link.requestAppInfo();
      break;
    case RequestKind::LinkRebootBoards:
      d.link.rebootBoards();
      break;
    case RequestKind::LinkSpecialCommand81:
      d.link.sendSpecialCommand81();
      break;
    case RequestKind::LinkSpecialCommand88:
      d.link.sendSpecialCommand88();
      break;
    case RequestKind::LinkSpecialCommand83:
      // The argument keeps only the low byte of value, so 256 is sent as 0.
      d.link.sendSpecialCommand83(static_cast<int8_t>(r.index), static_cast<uint8_t>(r.value));
      break;
    case RequestKind::SafetyResetProtectiveStop:
      d.safetyMode.resetProtectiveStop();
      break;
    case RequestKind::SafetyResetFaultAndViolation:
      d.safetyMode.resetFaultAndViolation();
      break;
  }
}

}  // namespace arm
}  // namespace logger
