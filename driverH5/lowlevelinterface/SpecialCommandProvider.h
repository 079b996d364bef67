#pragma once
// Special-command replies: boards answer type-240 special commands with
// type-240 messages whose first payload byte is the command id (254 for an
// acknowledgement, followed by the acknowledged id). The provider dispatches
// by that id to at most one subscriber per id; the acknowledgement provider
// subscribes to 254 and dispatches again by the second byte.

#include <atomic>
#include <cstdint>
#include <vector>

#include "driverH5/lowlevelinterface/DataDataProvider.h"
#include "driverH5/lowlevelinterface/Serdes.h"
#include "utility/Mutex.h"
#include "utility/SingletonHolder.h"

namespace dev {

class SpecialCommandProviderBase;

class SpecialCommandSubscriber {
 public:
  explicit SpecialCommandSubscriber(int32_t id);
  explicit SpecialCommandSubscriber(std::vector<int32_t>&& ids);
  // Unsubscribes from its provider when registered.
  virtual ~SpecialCommandSubscriber();
  SpecialCommandSubscriber(const SpecialCommandSubscriber&) = delete;
  SpecialCommandSubscriber& operator=(const SpecialCommandSubscriber&) = delete;

  // Reads the command's data from the message's read position (just after
  // the id that selected this subscriber).
  virtual void parseSpecialCommand(lowlevelinterface::serdes::Message& message, uint8_t id) = 0;

  void setProvider(SpecialCommandProviderBase* provider) { provider_.store(provider); }
  SpecialCommandProviderBase* getProvider() const { return provider_.load(); }
  const std::vector<int32_t>& getIds() const { return ids_; }

 private:
  std::atomic<SpecialCommandProviderBase*> provider_{nullptr};
  std::vector<int32_t> ids_;
};

class SpecialCommandProviderBase {
 public:
  static constexpr int SLOTS = 256;

  SpecialCommandProviderBase();
  // A second subscriber for an id takes the slot over (error log); the older
  // one keeps the slots it still holds.
  virtual void subscribe(SpecialCommandSubscriber& subscriber);
  // Empties the slots that hold this subscriber; null is ignored.
  virtual void unsubscribe(SpecialCommandSubscriber* subscriber);
  // Empties every slot and clears the holders' provider.
  virtual ~SpecialCommandProviderBase();

  SpecialCommandSubscriber* getSubscriber(int id);

 protected:
  // Looks up the subscriber of the id at the message's read position,
  // advances past it and lets the subscriber parse, with this provider's
  // lock held.
  void dispatchById(lowlevelinterface::serdes::Message& message);

 private:
  bool holdsAnySlot(const SpecialCommandSubscriber* subscriber) const;  // lock held

  utility::Mutex lock_;
  SpecialCommandSubscriber* slots_[SLOTS] = {};
};

// The one subscriber of message type 240.
class SpecialCommandProvider : public datadatareader::IDataDataSubscriber,
                               public SpecialCommandProviderBase,
                               public utility::SingletonHolder<SpecialCommandProvider> {
 public:
  SpecialCommandProvider();
  // Leaves the data provider first.
  ~SpecialCommandProvider() override;
  void parse(lowlevelinterface::serdes::Package& package) override;
};

// The subscriber of id 254 that dispatches acknowledgements by the
// acknowledged id.
class SpecialCommandAckProvider : public SpecialCommandSubscriber,
                                  public SpecialCommandProviderBase,
                                  public utility::SingletonHolder<SpecialCommandAckProvider> {
 public:
  SpecialCommandAckProvider();
  ~SpecialCommandAckProvider() override = default;
  void parseSpecialCommand(lowlevelinterface::serdes::Message& message, uint8_t id) override;
};

// Logs the pre-flashing vendor a board reports (acknowledged id 81).
class PreflashIdentifierSubscriber : public SpecialCommandSubscriber {
 public:
  PreflashIdentifierSubscriber() : SpecialCommandSubscriber(81) {}
  void parseSpecialCommand(lowlevelinterface::serdes::Message& message, uint8_t id) override;
  static const char* vendorName(uint8_t code);
};

// Logs the 32-byte flash hash a board reports (acknowledged id 88).
class FlashHashSubscriber : public SpecialCommandSubscriber {
 public:
  FlashHashSubscriber() : SpecialCommandSubscriber(88) {}
  void parseSpecialCommand(lowlevelinterface::serdes::Message& message, uint8_t id) override;
};

}  // namespace dev
