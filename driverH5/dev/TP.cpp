/*
 * Turns pendant status messages into atomically readable state, a button output and one pending
 * special command. A status goes from parse through the exchange to update, which stores its
 * fields before stepping the button context, because the context reads mode, type and button back
 * from its owner. The chosen command waits in a single slot until sendCommand empties it. The
 * serial number takes its own path through the receiver, which update switches on during boot and
 * off once a number has arrived or the requests run out.
 */
#include "driverH5/dev/TP.h"

#include <cstring>

#include "driverH5/dev/RobotModeHandler.h"
#include "driverH5/lowlevelinterface/DataChannel.h"
#include "driverH5/lowlevelinterface/RobotDataData.h"
#include "utility/ControllerTime.h"
#include "utility/Log.h"

namespace dev {

namespace {

// Pendant modes as they arrive in byte 0 of the status; in other modes update chooses no command.
constexpr int32_t BOOTING = 247;
constexpr int32_t IDLE = 255;
constexpr int32_t RUNNING = 253;

// The record as it passes the exchange: the status and its parse count.
struct TPRecord {
  TPStatus status;
  // Lets update recognise a record it has already applied. The first parse writes 1, while taken_
  // starts at 0.
  uint32_t sequence;
};

}  // namespace

// --- button states ---------------------------------------------------------

#define VK_TP_BUTTON_STATE_INSTANCE(NAME)                   \
  TPButtonState_##NAME& TPButtonState_##NAME::instance() { \
    static TPButtonState_##NAME state;                     \
    return state;                                          \
  }
// 3PEReleased alone is no valid identifier, since it starts with a digit; pasted onto
// TPButtonState_ it becomes one.
VK_TP_BUTTON_STATE_INSTANCE(Disabled)
VK_TP_BUTTON_STATE_INSTANCE(FreedriveReleased)
VK_TP_BUTTON_STATE_INSTANCE(FreedrivePressed)
VK_TP_BUTTON_STATE_INSTANCE(3PEReleased)
VK_TP_BUTTON_STATE_INSTANCE(3PEClickInit)
VK_TP_BUTTON_STATE_INSTANCE(3PEClicked)
VK_TP_BUTTON_STATE_INSTANCE(3PEPressed)
VK_TP_BUTTON_STATE_INSTANCE(3PEClickedAndReleased)
VK_TP_BUTTON_STATE_INSTANCE(3PEClickAndHoldInit)
VK_TP_BUTTON_STATE_INSTANCE(3PEClickedAndHeld)
#undef VK_TP_BUTTON_STATE_INSTANCE

void TPButtonStateMachine::onFreedriveInput(TPButtonStateContext& context, bool pressed) {
  if (pressed)
    context.setState(TPButtonState_FreedrivePressed::instance());
  else
    context.setState(TPButtonState_FreedriveReleased::instance());
}

// A button already held when this type is selected goes straight to 3PEPressed, skipping the click
// stages, so output 2 needs a release and a new click first.
void TPButtonStateMachine::onThreePositionEnablingInput(TPButtonStateContext& context, bool pressed) {
  if (pressed)
    context.setState(TPButtonState_3PEPressed::instance());
  else
    context.setState(TPButtonState_3PEReleased::instance());
}

void TPButtonStateMachine::onDisable(TPButtonStateContext& context) {
  context.setState(TPButtonState_Disabled::instance());
}

void TPButtonState_FreedriveReleased::onButtonPressed(TPButtonStateContext& c) {
  c.setState(TPButtonState_FreedrivePressed::instance());
}
void TPButtonState_FreedrivePressed::onButtonReleased(TPButtonStateContext& c) {
  c.setState(TPButtonState_FreedriveReleased::instance());
}
// The path to output 2 is a press released after at least 25 but fewer than 125 cycles, a second
// press before 250 cycles have passed, and then 125 cycles of holding. At one step every 2 ms
// these are 50, 250 and 500 ms.
void TPButtonState_3PEReleased::onButtonPressed(TPButtonStateContext& c) {
  c.setState(TPButtonState_3PEClickInit::instance());
}
void TPButtonState_3PEClickInit::onButtonReleased(TPButtonStateContext& c) {
  c.setState(TPButtonState_3PEReleased::instance());
}
// A timeout does not reset the counter, so the 125 cycles of 3PEClicked run from the press: 100
// more after this transition.
void TPButtonState_3PEClickInit::onShortTimeout(TPButtonStateContext& c) {
  c.setState(TPButtonState_3PEClicked::instance());
}
void TPButtonState_3PEClicked::onButtonReleased(TPButtonStateContext& c) {
  c.setState(TPButtonState_3PEClickedAndReleased::instance());
}
void TPButtonState_3PEClicked::onMediumTimeout(TPButtonStateContext& c) {
  c.setState(TPButtonState_3PEPressed::instance());
}
void TPButtonState_3PEPressed::onButtonReleased(TPButtonStateContext& c) {
  c.setState(TPButtonState_3PEReleased::instance());
}
void TPButtonState_3PEClickedAndReleased::onButtonPressed(TPButtonStateContext& c) {
  c.setState(TPButtonState_3PEClickAndHoldInit::instance());
}
void TPButtonState_3PEClickedAndReleased::onLongTimeout(TPButtonStateContext& c) {
  c.setState(TPButtonState_3PEReleased::instance());
}
// Letting go of the second press too early discards the first click as well.
void TPButtonState_3PEClickAndHoldInit::onButtonReleased(TPButtonStateContext& c) {
  c.setState(TPButtonState_3PEReleased::instance());
}
void TPButtonState_3PEClickAndHoldInit::onMediumTimeout(TPButtonStateContext& c) {
  c.setState(TPButtonState_3PEClickedAndHeld::instance());
}
void TPButtonState_3PEClickedAndHeld::onButtonReleased(TPButtonStateContext& c) {
  c.setState(TPButtonState_3PEReleased::instance());
}

// --- button state context --------------------------------------------------

TPButtonStateContext::TPButtonStateContext(const TP& owner)
    : owner_(owner), state_(&TPButtonState_Disabled::instance()) {}

// The handler may replace state_ while it runs; the reference stays valid because the states are
// static objects.
void TPButtonStateContext::deliver(TypeEvent event, bool pressed) {
  TPButtonStateMachine& state = *state_.load();
  switch (event) {
    case TypeEvent::Disable: state.onDisable(*this); break;
    case TypeEvent::Freedrive: state.onFreedriveInput(*this, pressed); break;
    case TypeEvent::ThreePositionEnabling: state.onThreePositionEnablingInput(*this, pressed); break;
    case TypeEvent::None: break;
  }
}

void TPButtonStateContext::step() {
  // 1. A change of the input type (or leaving RUNNING) is a type event.
  TypeEvent event = TypeEvent::None;
  // Leaving RUNNING clears the stored type, so coming back with the same type counts as a change
  // and sets the state afresh from the button's current level.
  if (owner_.getDeviceMode() == RUNNING) {
    const int32_t type = owner_.getInputType();
    if (type != storedInputType_) {
      storedInputType_ = type;
      cycleCounter_ = 0;
      event = type == 1 ? TypeEvent::Freedrive : type == 2 ? TypeEvent::ThreePositionEnabling : TypeEvent::Disable;
    }
  } else if (storedInputType_ != 0) {
    storedInputType_ = 0;
    cycleCounter_ = 0;
    event = TypeEvent::Disable;
  }
  // 2.
  const bool pressed = owner_.isButtonPressed();
  // 3., 4.
  if (pressed != lastButton_) {
    // When type and button change in the same step, only the type event is delivered; it carries
    // the new level, so the edge is not handled twice.
    lastButton_ = pressed;
    cycleCounter_ = 0;
    if (event != TypeEvent::None)
      deliver(event, pressed);
    else if (pressed)
      state_.load()->onButtonPressed(*this);
    else
      state_.load()->onButtonReleased(*this);
    return;
  }
  if (event != TypeEvent::None) {
    deliver(event, pressed);
    return;
  }
  // The counter keeps counting past the last timeout until the next edge;
  // it stops at its largest value rather than wrap.
  if (cycleCounter_ < INT32_MAX) ++cycleCounter_;
  // Testing for equality makes each timeout fire once per edge. An edge returns before this point,
  // so a release on what would be the 125th cycle still counts as a click.
  if (cycleCounter_ == kShortTimeoutCycles)
    state_.load()->onShortTimeout(*this);
  else if (cycleCounter_ == kMediumTimeoutCycles)
    state_.load()->onMediumTimeout(*this);
  else if (cycleCounter_ == kLongTimeoutCycles)
    state_.load()->onLongTimeout(*this);
}

// --- serial number ---------------------------------------------------------

TPSerialNumberReceiver::TPSerialNumberReceiver() : datadatareader::IDataDataNodeSubscriber({kNode}) {}

// The old result is cleared before listening starts; in the reverse order, a number arriving in
// between would lose its flag.
void TPSerialNumberReceiver::startListening() {
  received_.store(false, std::memory_order_release);
  listening_.store(true);
}

void TPSerialNumberReceiver::parse(lowlevelinterface::serdes::Package& package) {
  if (!listening_.load()) return;
  lowlevelinterface::serdes::Message& message = package.getMessage();
  if (message.getType() != kMessageType) return;
  const uint32_t available = configuration::availablePayload(message);
  const uint8_t* p = message.cursor();
  // The length byte is read only if it is there. A length of 10, for example, needs 12 available
  // bytes.
  const uint32_t length = available >= 2 ? p[1] : 0;
  if (available < 2 || available < 2 + length) {
    if (shortMessageLog_.allow())
      utility::log(utility::LOG_ERROR,
                   "TPSerialNumberReceiver::%s: Serial number message of %u bytes from %02X is shorter than its "
                   "length byte announces (%u), dropped.",
                   "parse", available, static_cast<unsigned>(message.getSource()), 2 + length);
    return;
  }
  Text text{};
  text.length = static_cast<uint8_t>(length);
  // The length comes from one byte, so it cannot exceed the 255 bytes of the buffer.
  std::memcpy(text.bytes, p + 2, length);
  // The text is complete before the flag says so.
  text_.store(text);
  received_.store(true, std::memory_order_release);
}

// The acquire load pairs with the release store in parse. On false the argument is left untouched;
// a received text of length 0 gives true and an empty string.
bool TPSerialNumberReceiver::getSerialNumber(std::string& serial) const {
  if (!received_.load(std::memory_order_acquire)) return false;
  const Text text = text_.load();
  serial.assign(text.bytes, text.length);
  return true;
}

// --- the pendant -----------------------------------------------------------

TP::TP() : buttonContext_(*this) { exchange_.init(1, sizeof(TPRecord)); }

TP::~TP() = default;

void TP::parse(const lowlevelinterface::RobotDataData& message) {
  if (message.getSourceDevice() != kStatusSourceDevice) return;
  if (message.getLength() < kStatusPayloadSize) {
    if (shortMessageLog_.allow())
      utility::log(utility::LOG_ERROR, "TP::%s: Status message of %u bytes is shorter than %u bytes, dropped.",
                   "parse", message.getLength(), kStatusPayloadSize);
    return;
  }
  const uint8_t* p = message.getData();
  TPRecord r;
  r.status.mode = p[0];
  // For example, flags 0x0A sets only statusFlag1 and, through bit 3, input type 2.
  const uint8_t flags = p[1];
  r.status.statusFlag0 = flags & 1u;
  r.status.statusFlag1 = (flags >> 1) & 1u;
  r.status.statusFlag2 = (flags >> 2) & 1u;
  r.status.inputType = (flags & 8u) != 0 ? 2 : 1;
  // Copied bytewise because p + 2 need not be aligned for a float.
  std::memcpy(&r.status.statusValue, p + 2, sizeof(float));
  utility::LockFreeOneToAny::Slot* slot = nullptr;
  void* data = nullptr;
  if (!exchange_.getOutputBuffer(slot, data) || data == nullptr) return;
  // Counted only once a buffer is held, so a status dropped for want of one leaves no gap in the
  // sequence.
  r.sequence = ++parsed_;
  std::memcpy(data, &r, sizeof r);
  exchange_.releaseOutputBuffer(slot);
}

void TP::registerSerialNumberReceiver(datadatareader::DataDataNodeProvider& provider) {
  provider.addSubscriber(&serialReceiver_);
}

void TP::update() {
  // 1.
  const int32_t previous = mode_.load();
  utility::LockFreeOneToAny::Slot* slot = nullptr;
  void* data = nullptr;
  if (exchange_.getInputBuffer(slot, data) && data != nullptr) {
    TPRecord r;
    std::memcpy(&r, data, sizeof r);
    exchange_.releaseInputBuffer(slot);
    // Comparing for inequality rather than order keeps working when the count wraps.
    if (r.sequence != taken_) {
      taken_ = r.sequence;
      inputType_.store(r.status.inputType);
      mode_.store(r.status.mode);
      // Packed into one atomic so that isButtonPressed tests bits 1 and 2 of the same status.
      flags_.store(static_cast<uint8_t>(r.status.statusFlag0 | (r.status.statusFlag1 << 1) |
                                        (r.status.statusFlag2 << 2)));
      statusValue_.store(r.status.statusValue);
    }
  }
  const int32_t mode = mode_.load();
  // 2.
  if (mode != previous)
    utility::log(utility::LOG_INFO, "TP::%s: TP state changed from %s to %s", "update", deviceModeToString(previous),
                 deviceModeToString(mode));
  // 3.
  buttonContext_.step();
  // 4.
  if (pendingCommand_.load() == 0) {
    // Selection runs only with an empty slot, so a command placed by setCommand is not replaced
    // here.
    bool chosen = false;
    if (mode == BOOTING) {
      pendingCommand_.store(kLeaveBootCommand);
      serialReceiver_.startListening();
      chosen = true;
    } else if (mode == IDLE && serialReceiver_.isListening()) {
      // Counts 0 to 500 pass, which gives 501 requests.
      if (!serialReceiver_.isSerialNumberReceived() && serialRequests_ <= kMaxSerialNumberRequests) {
        pendingCommand_.store(kSerialNumberCommand);
        ++serialRequests_;
        chosen = true;
      } else {
        // chosen stays false here, so the run command is stored in this same update.
        serialReceiver_.stopListening();
        serialRequests_ = 0;
      }
    }
    if (!chosen && mode == IDLE && !serialReceiver_.isListening()) pendingCommand_.store(kRunCommand);
  }
  // 5.
  if (resetTest_.load() && mode == RUNNING) pendingCommand_.store(kResetTestCommand);
}

bool TP::sendCommand(lowlevelinterface::DataSender& sender) {
  const int32_t command = pendingCommand_.load();
  const uint64_t now = utility::getControllerTimeUs();
  // After a send at 1000000 us the next may go at 1010000 but not at 1009999. A refused command
  // stays pending.
  if (command == 0 || now < lastSendTimeUs_ + kCommandSpacingUs) return false;
  sender.sendSpecialCommand(kNode, static_cast<uint8_t>(command));
  pendingCommand_.store(0);
  lastSendTimeUs_ = now;
  return true;
}

// While enabled, update rewrites the reset command each cycle in RUNNING, replacing whatever is
// pending. Disabling does not withdraw one already waiting.
void TP::toggleResetTest() {
  const bool enabled = !resetTest_.load();
  resetTest_.store(enabled);
  utility::log(utility::LOG_INFO, enabled ? "TP::%s - reset test enabled" : "TP::%s - reset test disabled",
               "toggleResetTest");
}

}  // namespace dev
