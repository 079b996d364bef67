#pragma once
// vada::MulticastReductionTimer: wakes up to N client threads, each at its
// own reduced rate of a base frequency (the control cycle). tick() runs once
// per cycle on the runtime thread and posts a client's semaphore when its
// period has passed, never leaving it more than one pending post; a client
// waits on its semaphore with a 2 s time-out.
//
// register and unregister take the timer's mutex; tick, setFrequency and
// wakeAll do not, so the runtime thread never blocks here.

#include <atomic>
#include <cstdint>
#include <memory>

#include "utility/Mutex.h"
#include "utility/Semaphore.h"

namespace vada {

class MulticastReductionTimer {
 public:
  MulticastReductionTimer(uint32_t clientCount, double baseFrequency);
  virtual ~MulticastReductionTimer();

  MulticastReductionTimer(const MulticastReductionTimer&) = delete;
  MulticastReductionTimer& operator=(const MulticastReductionTimer&) = delete;

  // The lowest free slot with period floor(base / frequency), or -1. A
  // frequency above the base, not above 0 or not a number throws
  // std::out_of_range "VADA frequency".
  int registerClient(double frequency);
  void unregisterClient(int slot);
  // A frequency above the base counts as the base; one not above 0 or not a
  // number is refused (false, the period kept).
  bool setFrequency(int slot, double frequency);
  // base / period; 0 for a slot outside the table.
  double getFrequency(int slot) const;
  int32_t getPeriod(int slot) const;
  // Once per cycle.
  void tick();
  // Posts every used slot that has no pending post (the stop of the hub).
  void wakeAll();
  // True when the slot's semaphore was posted within 2 s.
  bool wait(int slot);
  // The posts waiting for the slot's client (0 or 1).
  int pendingPosts(int slot);

  uint32_t getClientCount() const { return clientCount_; }

 private:
  struct Client {
    std::atomic<bool> used{false};
    std::atomic<int32_t> countdown{0};
    std::atomic<int32_t> period{0};
    utility::Semaphore semaphore{0};
  };

  bool validSlot(int slot) const { return slot >= 0 && static_cast<uint32_t>(slot) < clientCount_; }
  int32_t periodOf(double frequency) const;
  static void postOnce(Client& client);

  uint32_t clientCount_;
  std::unique_ptr<Client[]> clients_;
  utility::Mutex mutex_{"vada::MulticastReductionTimer::MulticastReductionTimer(uint32_t, double)"};
  double baseFrequency_;
};

}  // namespace vada
