#pragma once
// Board message distribution: every message read from the data channels is
// handed to the one subscriber of its message type (256 slots). Where one
// type is shared by several boards, a node provider subscribes to it once and
// forwards each message to the subscriber of the message's source node.
//
// A second subscriber for a type takes the slot over (error log); the older
// one keeps its other slots. Unsubscribing empties only the slots that still
// hold that subscriber, so replacing a subscriber by subscribing the new one
// first never drops the newcomer's types.

#include <atomic>
#include <cstdint>
#include <vector>

#include "driverH5/lowlevelinterface/Serdes.h"
#include "utility/Mutex.h"
#include "utility/SingletonHolder.h"

namespace dev {
namespace datadatareader {

class DataDataProvider;

class IDataDataSubscriber {
 public:
  explicit IDataDataSubscriber(std::vector<int32_t> types);
  // A subscriber still registered when destroyed writes
  // " ~IDataDataSubscriber() handling <types> called exit(-1)" to standard
  // error and ends the process with -1: subclasses unsubscribe first.
  virtual ~IDataDataSubscriber();
  IDataDataSubscriber(const IDataDataSubscriber&) = delete;
  IDataDataSubscriber& operator=(const IDataDataSubscriber&) = delete;

  // Handles one message (the package's current message); runs on a reader
  // thread with the provider's lock held: must not (un)subscribe.
  virtual void parse(lowlevelinterface::serdes::Package& package) = 0;

  const std::vector<int32_t>& getTypes() const { return types_; }
  // The provider while this subscriber holds at least one slot, else null.
  DataDataProvider* getProvider() const { return provider_.load(); }
  bool isRegistered() const { return provider_.load() != nullptr; }

 private:
  friend class DataDataProvider;
  std::atomic<DataDataProvider*> provider_{nullptr};
  std::vector<int32_t> types_;
};

class DataDataProvider : public utility::SingletonHolder<DataDataProvider> {
 public:
  static constexpr int SLOTS = 256;

  DataDataProvider();
  int onCreated() override { return 0; }
  // Empties every slot and clears the holders' registration.
  ~DataDataProvider() override;

  virtual void subscribe(IDataDataSubscriber* subscriber);
  // Empties the slots that hold this subscriber; null is ignored.
  virtual void unsubscribe(IDataDataSubscriber* subscriber);
  // Hands the package to the subscriber of its message type, if any, with
  // the lock held.
  virtual void dispatch(lowlevelinterface::serdes::Package& package);

  // The holder of a slot (tests, diagnostics).
  IDataDataSubscriber* getSubscriber(int type);

 private:
  friend class DataDataNodeProvider;
  bool holdsAnySlot(const IDataDataSubscriber* subscriber) const;  // lock held

  utility::Mutex lock_;
  IDataDataSubscriber* slots_[SLOTS] = {};
};

class DataDataNodeProvider;

class IDataDataNodeSubscriber {
 public:
  explicit IDataDataNodeSubscriber(std::vector<uint8_t> nodes);
  // Leaves the node provider it was added to, so that no node slot keeps
  // pointing at a destroyed subscriber.
  virtual ~IDataDataNodeSubscriber();
  IDataDataNodeSubscriber(const IDataDataNodeSubscriber&) = delete;
  IDataDataNodeSubscriber& operator=(const IDataDataNodeSubscriber&) = delete;

  virtual void parse(lowlevelinterface::serdes::Package& package) = 0;
  const std::vector<uint8_t>& getNodes() const { return nodes_; }

 private:
  friend class DataDataNodeProvider;
  std::atomic<DataDataNodeProvider*> owner_{nullptr};
  std::vector<uint8_t> nodes_;
};

class DataDataNodeProvider : public IDataDataSubscriber {
 public:
  static constexpr int NODES = 16;

  // Subscribes itself for `type` to the provider.
  DataDataNodeProvider(DataDataProvider& provider, int32_t type);
  ~DataDataNodeProvider() override;

  void parse(lowlevelinterface::serdes::Package& package) override;
  // Enters the subscriber at each of its node ids (0-15), replacing silently.
  virtual void addSubscriber(IDataDataNodeSubscriber* subscriber);
  void subscribe(IDataDataNodeSubscriber& subscriber) { addSubscriber(&subscriber); }
  // Empties the node slots that hold this subscriber.
  void removeSubscriber(IDataDataNodeSubscriber* subscriber);

 private:
  DataDataProvider& provider_;
  std::atomic<IDataDataNodeSubscriber*> nodeSlots_[NODES] = {};
};

}  // namespace datadatareader
}  // namespace dev
