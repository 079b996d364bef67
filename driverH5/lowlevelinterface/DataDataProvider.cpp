/*
 * Routes each received package to the one subscriber registered for its message type. A node
 * provider is itself such a subscriber for a single type and forwards by the sender's node. Slots
 * and subscribers point at each other without ownership, so whichever side goes first must clear
 * the other's pointer. The provider's lock is held while a package is parsed, which keeps removal
 * from overlapping with delivery.
 */
#include "driverH5/lowlevelinterface/DataDataProvider.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "utility/Log.h"

namespace dev {
namespace datadatareader {

namespace {
constexpr const char* SUBSCRIBE_NAME =
    "virtual void dev::datadatareader::DataDataProvider::subscribe(dev::datadatareader::IDataDataSubscriber*)";

// Types are signed, so negative values have to be refused before they index the slots.
inline bool validType(int32_t type) { return type >= 0 && type < DataDataProvider::SLOTS; }
}  // namespace

// ---- IDataDataSubscriber -------------------------------------------------------

IDataDataSubscriber::IDataDataSubscriber(std::vector<int32_t> types) : types_(std::move(types)) {}

// A provider still set means that a slot points at this object, and dispatch would call into
// destroyed memory; the process is ended instead. Subscribers must therefore be unsubscribed
// before destruction reaches this base class.
IDataDataSubscriber::~IDataDataSubscriber() {
  if (provider_.load() == nullptr) return;
  std::string text = " ~IDataDataSubscriber() handling ";
  for (size_t i = 0; i < types_.size(); ++i) {
    text += std::to_string(types_[i]);
    text += i == 0 ? " " : " and ";
  }
  text += " called exit(-1)\n";
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
  std::exit(-1);
}

// ---- DataDataProvider ------------------------------------------------------------

DataDataProvider::DataDataProvider() : lock_("dev::datadatareader::DataDataProvider::DataDataProvider()") {}

// Clearing the back pointers lets subscribers that outlive the provider be destroyed without the
// exit above.
DataDataProvider::~DataDataProvider() {
  utility::AutoLock guard(lock_);
  for (auto& slot : slots_) {
    if (slot != nullptr) {
      slot->provider_ = nullptr;
      slot = nullptr;
    }
  }
}

// The caller must hold the lock.
bool DataDataProvider::holdsAnySlot(const IDataDataSubscriber* subscriber) const {
  for (int32_t t : subscriber->types_)
    if (validType(t) && slots_[t] == subscriber) return true;
  return false;
}

void DataDataProvider::subscribe(IDataDataSubscriber* subscriber) {
  if (subscriber == nullptr) return;
  utility::AutoLock guard(lock_);
  for (int32_t t : subscriber->types_) {
    if (!validType(t)) {
      utility::log(utility::LOG_ERROR, "%s, message type %d is outside 0 to 255, ignored", SUBSCRIBE_NAME,
                   static_cast<int>(t));
      continue;
    }
    IDataDataSubscriber* previous = slots_[t];
    // Any occupied slot is reported, also one the same subscriber holds
    // already (a second subscribe is a wiring fault all the same).
    if (previous != nullptr) {
      utility::log(utility::LOG_ERROR, "%s, multiple subscribers try to subscribe to the same message type: %02X",
                   SUBSCRIBE_NAME, static_cast<unsigned>(t));
    }
    if (previous != nullptr && previous != subscriber) {
      // The slot is overwritten before holdsAnySlot looks, or the previous holder would still be
      // found in it. If A holds 10 and 11 and B takes 10, A stays registered through 11; once 11
      // is taken too, A's provider is cleared.
      slots_[t] = subscriber;
      // The displaced subscriber stays registered for the slots it still
      // holds, so that unsubscribing (or its destructor check) clears them.
      if (!holdsAnySlot(previous)) previous->provider_ = nullptr;
    }
    slots_[t] = subscriber;
    subscriber->provider_ = this;
  }
}

void DataDataProvider::unsubscribe(IDataDataSubscriber* subscriber) {
  if (subscriber == nullptr) return;
  utility::AutoLock guard(lock_);
  // Slots since taken over by another subscriber are left to it.
  for (int32_t t : subscriber->types_)
    if (validType(t) && slots_[t] == subscriber) slots_[t] = nullptr;
  subscriber->provider_ = nullptr;
}

// A package whose type has no subscriber is dropped silently.
void DataDataProvider::dispatch(lowlevelinterface::serdes::Package& package) {
  utility::AutoLock guard(lock_);
  IDataDataSubscriber* s = slots_[package.getMessage().getType()];
  if (s != nullptr) s->parse(package);
}

// The lock covers only the lookup; the caller must make sure the subscriber stays alive while
// using the pointer.
IDataDataSubscriber* DataDataProvider::getSubscriber(int type) {
  if (!validType(type)) return nullptr;
  utility::AutoLock guard(lock_);
  return slots_[type];
}

// ---- node subscribers ------------------------------------------------------------

IDataDataNodeSubscriber::IDataDataNodeSubscriber(std::vector<uint8_t> nodes) : nodes_(std::move(nodes)) {}

// Unlike a type subscriber, a node subscriber removes itself and need not be removed beforehand.
IDataDataNodeSubscriber::~IDataDataNodeSubscriber() {
  if (DataDataNodeProvider* owner = owner_.load()) owner->removeSubscriber(this);
}

DataDataNodeProvider::DataDataNodeProvider(DataDataProvider& provider, int32_t type)
    : IDataDataSubscriber({type}), provider_(provider) {
  provider_.subscribe(this);
}

DataDataNodeProvider::~DataDataNodeProvider() {
  // Must happen here, because the base class destructor ends the process if the registration still
  // stands.
  if (isRegistered()) provider_.unsubscribe(this);
  for (auto& slot : nodeSlots_) {
    IDataDataNodeSubscriber* s = slot.exchange(nullptr);
    if (s != nullptr) {
      DataDataNodeProvider* self = this;
      // Clears the owner only if it is still this provider; the subscriber may have been added to
      // another one since.
      s->owner_.compare_exchange_strong(self, nullptr);
    }
  }
}

// Runs under the provider's lock when called from dispatch. The slots are atomic because
// addSubscriber stores into them without that lock.
void DataDataNodeProvider::parse(lowlevelinterface::serdes::Package& package) {
  IDataDataNodeSubscriber* s = nodeSlots_[package.getMessage().getSourceNode()].load();
  if (s != nullptr) s->parse(package);
}

void DataDataNodeProvider::addSubscriber(IDataDataNodeSubscriber* subscriber) {
  if (subscriber == nullptr) return;
  for (uint8_t n : subscriber->nodes_) {
    if (n >= NODES) {
      utility::log(utility::LOG_ERROR, "DataDataNodeProvider::%s: node id %u is outside 0 to 15, ignored",
                   "addSubscriber", static_cast<unsigned>(n));
      continue;
    }
    // The last subscriber added for a node wins, without a log line.
    nodeSlots_[n].store(subscriber);
  }
  subscriber->owner_.store(this);
}

void DataDataNodeProvider::removeSubscriber(IDataDataNodeSubscriber* subscriber) {
  if (subscriber == nullptr) return;
  // Taken so that a message being forwarded on the reader thread (which
  // holds the provider's lock) finishes before the slots are emptied.
  utility::AutoLock guard(provider_.lock_);
  for (auto& slot : nodeSlots_) {
    // Set anew for each slot, since a failed exchange overwrites it with the slot's content.
    IDataDataNodeSubscriber* expected = subscriber;
    slot.compare_exchange_strong(expected, nullptr);
  }
  DataDataNodeProvider* self = this;
  subscriber->owner_.compare_exchange_strong(self, nullptr);
}

}  // namespace datadatareader
}  // namespace dev
