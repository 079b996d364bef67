/*
 * Passes requests from any number of posting threads to a single taking thread, and names request
 * kinds for log lines. The constructor numbers the slots so that the first round of posts finds
 * them free. From then on post and take hand each slot back and forth through its sequence number
 * alone: the release store on one side pairs with the acquire load on the other. The two positions
 * only count upwards and are masked to a slot index, so relaxed ordering is enough for them.
 */
#include "armconsole/arm/RequestMailbox.h"

namespace logger {
namespace arm {

// A value outside the enumerators leaves the switch and gets "Unknown", so the result is never
// null.
const char* requestKindName(RequestKind kind) {
  switch (kind) {
    case RequestKind::None: return "None";
    case RequestKind::PowerOn: return "PowerOn";
    case RequestKind::PowerOff: return "PowerOff";
    case RequestKind::JointCommand: return "JointCommand";
    case RequestKind::JointGotoRunning: return "JointGotoRunning";
    case RequestKind::JointGotoIdle: return "JointGotoIdle";
    case RequestKind::JointGotoBackdrive: return "JointGotoBackdrive";
    case RequestKind::ToolVoltage: return "ToolVoltage";
    case RequestKind::ToolDigitalOutput: return "ToolDigitalOutput";
    case RequestKind::ToolDigitalOutputMode: return "ToolDigitalOutputMode";
    case RequestKind::ToolAnalogInputDomain: return "ToolAnalogInputDomain";
    case RequestKind::ToolCommunicationEnabled: return "ToolCommunicationEnabled";
    case RequestKind::ToolSerialSettings: return "ToolSerialSettings";
    case RequestKind::SafetyBoardStandardOutput: return "SafetyBoardStandardOutput";
    case RequestKind::SafetyBoardConfigurableOutput: return "SafetyBoardConfigurableOutput";
    case RequestKind::SafetyBoardOutputs: return "SafetyBoardOutputs";
    case RequestKind::TeachPendantToggleResetTest: return "TeachPendantToggleResetTest";
    case RequestKind::LinkRestart: return "LinkRestart";
    case RequestKind::LinkSetFolder: return "LinkSetFolder";
    case RequestKind::LinkZeroAllJoints: return "LinkZeroAllJoints";
    case RequestKind::LinkSetBrakeFailurePowerOff: return "LinkSetBrakeFailurePowerOff";
    case RequestKind::LinkResetTpUsb: return "LinkResetTpUsb";
    case RequestKind::LinkRequestAppInfo: return "LinkRequestAppInfo";
    case RequestKind::LinkRebootBoards: return "LinkRebootBoards";
    case RequestKind::LinkSpecialCommand81: return "LinkSpecialCommand81";
    case RequestKind::LinkSpecialCommand88: return "LinkSpecialCommand88";
    case RequestKind::LinkSpecialCommand83: return "LinkSpecialCommand83";
    case RequestKind::SafetyResetProtectiveStop: return "SafetyResetProtectiveStop";
    case RequestKind::SafetyResetFaultAndViolation: return "SafetyResetFaultAndViolation";
  }
  return "Unknown";
}

namespace {

// Starts at 2, so 0 and 1 give 2, 5 gives 8 and 8 stays 8. A ring of one slot could not work:
// "full" (position + 1) would equal "free" for the next position.
size_t roundUpToPowerOfTwo(size_t n) {
  size_t p = 2;
  while (p < n) p <<= 1;
  return p;
}

}  // namespace

RequestMailbox::RequestMailbox(size_t capacity)
    : slots_(new Slot[roundUpToPowerOfTwo(capacity)]), mask_(roundUpToPowerOfTwo(capacity) - 1) {
  // Relaxed is enough, as no other thread can use the mailbox before it is constructed.
  for (size_t i = 0; i <= mask_; ++i) slots_[i].sequence.store(i, std::memory_order_relaxed);
}

// A slot whose sequence equals the position is free for the post that claims
// that position; the post fills it and sets the sequence to position + 1,
// which marks it full for the taker; the taker empties it and sets position
// + capacity, freeing it for the post one round later.
bool RequestMailbox::post(const ArmRequest& request) {
  size_t position = postPosition_.load(std::memory_order_relaxed);
  Slot* slot = nullptr;
  for (;;) {
    slot = &slots_[position & mask_];
    const size_t sequence = slot->sequence.load(std::memory_order_acquire);
    // Signed, so that a slot lagging behind gives a negative value. With capacity 4, position 4
    // maps to slot 0: a sequence of 1 (not yet taken) gives -3, and 4 (taken) gives 0.
    const auto difference = static_cast<std::ptrdiff_t>(sequence) - static_cast<std::ptrdiff_t>(position);
    if (difference == 0) {
      // On failure, spurious or real, the exchange reloads position and the loop tries again.
      if (postPosition_.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) break;
    } else if (difference < 0) {
      return false;  // full: the slot still holds the request of the previous round
    } else {
      // Another post has already claimed this position, so start again from the current one.
      position = postPosition_.load(std::memory_order_relaxed);
    }
  }
  slot->request = request;
  // Must follow the copy: the release makes the whole request visible to the taker that reads this
  // sequence.
  slot->sequence.store(position + 1, std::memory_order_release);
  return true;
}

bool RequestMailbox::take(ArmRequest& out) {
  const size_t position = takePosition_.load(std::memory_order_relaxed);
  Slot& slot = slots_[position & mask_];
  const size_t sequence = slot.sequence.load(std::memory_order_acquire);
  if (sequence != position + 1) return false;
  out = slot.request;
  // A plain store will do, since only one thread takes.
  takePosition_.store(position + 1, std::memory_order_relaxed);
  // Must come after the copy out, because a post may overwrite the slot at once. With capacity 4,
  // position 1 leaves 5, the next position that maps to this slot.
  slot.sequence.store(position + mask_ + 1, std::memory_order_release);
  return true;
}

}  // namespace arm
}  // namespace logger
