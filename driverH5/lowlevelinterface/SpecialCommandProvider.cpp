#include "driverH5/lowlevelinterface/SpecialCommandProvider.h"

#include "utility/Log.h"

namespace dev {

namespace {
constexpr const char* SUBSCRIBE_NAME =
    "virtual void dev::SpecialCommandProviderBase::subscribe(dev::SpecialCommandSubscriber&)";
inline bool validId(int32_t id) { return id >= 0 && id < SpecialCommandProviderBase::SLOTS; }
}  // namespace

// ---- subscriber ---------------------------------------------------------------

SpecialCommandSubscriber::SpecialCommandSubscriber(int32_t id) : ids_{id} {}

SpecialCommandSubscriber::SpecialCommandSubscriber(std::vector<int32_t>&& ids) : ids_(std::move(ids)) {}

SpecialCommandSubscriber::~SpecialCommandSubscriber() {
  if (SpecialCommandProviderBase* provider = provider_.load()) provider->unsubscribe(this);
}

// ---- provider base ------------------------------------------------------------

SpecialCommandProviderBase::SpecialCommandProviderBase()
    : lock_("dev::SpecialCommandProviderBase::SpecialCommandProviderBase()") {}

SpecialCommandProviderBase::~SpecialCommandProviderBase() {
  utility::AutoLock guard(lock_);
  for (auto& slot : slots_) {
    if (slot != nullptr) {
      slot->setProvider(nullptr);
      slot = nullptr;
    }
  }
}

bool SpecialCommandProviderBase::holdsAnySlot(const SpecialCommandSubscriber* subscriber) const {
  for (int32_t id : subscriber->getIds())
    if (validId(id) && slots_[id] == subscriber) return true;
  return false;
}

void SpecialCommandProviderBase::subscribe(SpecialCommandSubscriber& subscriber) {
  utility::AutoLock guard(lock_);
  for (int32_t id : subscriber.getIds()) {
    if (!validId(id)) {
      utility::log(utility::LOG_ERROR, "%s, special command %d is outside 0 to 255, ignored", SUBSCRIBE_NAME,
                   static_cast<int>(id));
      continue;
    }
    SpecialCommandSubscriber* previous = slots_[id];
    // Any occupied slot is reported, also one the same subscriber holds.
    if (previous != nullptr) {
      utility::log(utility::LOG_ERROR, "%s, multiple subscribers try to subscribe to the same special command: %02X",
                   SUBSCRIBE_NAME, static_cast<unsigned>(id));
    }
    if (previous != nullptr && previous != &subscriber) {
      slots_[id] = &subscriber;
      // The displaced subscriber keeps its remaining slots, which its
      // destructor then empties; with none left it forgets the provider.
      if (!holdsAnySlot(previous)) previous->setProvider(nullptr);
    }
    slots_[id] = &subscriber;
    subscriber.setProvider(this);
  }
}

void SpecialCommandProviderBase::unsubscribe(SpecialCommandSubscriber* subscriber) {
  if (subscriber == nullptr) return;
  utility::AutoLock guard(lock_);
  for (int32_t id : subscriber->getIds())
    if (validId(id) && slots_[id] == subscriber) slots_[id] = nullptr;
  if (subscriber->getProvider() == this) subscriber->setProvider(nullptr);
}

SpecialCommandSubscriber* SpecialCommandProviderBase::getSubscriber(int id) {
  if (!validId(id)) return nullptr;
  utility::AutoLock guard(lock_);
  return slots_[id];
}

void SpecialCommandProviderBase::dispatchById(lowlevelinterface::serdes::Message& message) {
  utility::AutoLock guard(lock_);
  if (message.remainingPayload() < 1) return;
  const uint8_t id = message.read<uint8_t>();
  SpecialCommandSubscriber* s = slots_[id];
  if (s != nullptr) s->parseSpecialCommand(message, id);
}

// ---- providers -------------------------------------------------------------------

SpecialCommandProvider::SpecialCommandProvider() : datadatareader::IDataDataSubscriber({240}) {}

SpecialCommandProvider::~SpecialCommandProvider() {
  if (datadatareader::DataDataProvider* provider = getProvider()) provider->unsubscribe(this);
}

void SpecialCommandProvider::parse(lowlevelinterface::serdes::Package& package) {
  dispatchById(package.getMessage());
}

SpecialCommandAckProvider::SpecialCommandAckProvider() : SpecialCommandSubscriber(254) {}

void SpecialCommandAckProvider::parseSpecialCommand(lowlevelinterface::serdes::Message& message, uint8_t) {
  // Runs under the special-command provider's lock, and still takes its own:
  // its subscribers subscribe and unsubscribe through this provider only (a
  // subscriber's destructor may run on any thread while the reader runs), so
  // its own lock is what keeps a dispatch away from a subscriber being
  // removed. The order is always the special-command provider's lock first,
  // then this one; nothing takes them the other way round. A nested
  // acknowledgement provider reads the next id in its own turn.
  dispatchById(message);
}

// ---- logging subscribers -----------------------------------------------------------

const char* PreflashIdentifierSubscriber::vendorName(uint8_t code) {
  switch (code) {
    case 0:
      return "UNKNOWN";
    case 1:
      return "AVNET";
    case 2:
      return "EPS";
    default:
      return "Undefined_PreflashingVendor";
  }
}

void PreflashIdentifierSubscriber::parseSpecialCommand(lowlevelinterface::serdes::Message& message, uint8_t) {
  if (message.remainingPayload() < 1) return;
  const uint8_t code = message.read<uint8_t>();
  utility::log(utility::LOG_INFO, "PreflashIdentifierSubscriber::%s: SRC: %02X IDENTIFIER: %s", "parseSpecialCommand",
               static_cast<unsigned>(message.getSource()), vendorName(code));
}

void FlashHashSubscriber::parseSpecialCommand(lowlevelinterface::serdes::Message& message, uint8_t) {
  constexpr uint32_t HASH_SIZE = 32;
  if (message.remainingPayload() < HASH_SIZE) {
    utility::log(utility::LOG_WARNING, "FlashHashSubscriber::%s: SRC: %02X hash of %u bytes is shorter than %u bytes",
                 "parseSpecialCommand", static_cast<unsigned>(message.getSource()), message.remainingPayload(),
                 HASH_SIZE);
    return;
  }
  static constexpr char DIGITS[] = "0123456789ABCDEF";
  char text[2 * HASH_SIZE + 1];
  const uint8_t* hash = message.cursor();
  for (uint32_t i = 0; i < HASH_SIZE; ++i) {
    text[2 * i] = DIGITS[hash[i] >> 4];
    text[2 * i + 1] = DIGITS[hash[i] & 0xF];
  }
  text[2 * HASH_SIZE] = '\0';
  message.advance(HASH_SIZE);
  utility::log(utility::LOG_INFO, "FlashHashSubscriber::%s: SRC: %02X HASH: 0x%s", "parseSpecialCommand",
               static_cast<unsigned>(message.getSource()), text);
}

}  // namespace dev
