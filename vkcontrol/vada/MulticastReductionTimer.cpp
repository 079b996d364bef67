/*
 * Paces client threads by counting cycles: a frequency becomes a whole number of ticks, tick()
 * counts each used slot down, and the end of a count posts the semaphore that the slot's client
 * sleeps on in wait(). The used flag hands a slot between threads: registerClient stores the rate
 * first and then publishes the slot with release, while tick() and wakeAll() load the flag with
 * acquire before touching the rest. The slot table is allocated once and keeps its size, so it can
 * be walked without the mutex.
 */
#include "vkcontrol/vada/MulticastReductionTimer.h"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "utility/Log.h"

namespace vada {

MulticastReductionTimer::MulticastReductionTimer(uint32_t clientCount, double baseFrequency)
    : clientCount_(clientCount), clients_(new Client[clientCount]), baseFrequency_(baseFrequency) {}

MulticastReductionTimer::~MulticastReductionTimer() = default;

// Rounds down to whole ticks, so a client never runs slower than it asked: with a base of 500, 125
// gives 4 ticks, while 200 gives floor(2.5) = 2, an actual rate of 250.
int32_t MulticastReductionTimer::periodOf(double frequency) const {
  if (frequency > baseFrequency_) frequency = baseFrequency_;
  const double cycles = std::floor(baseFrequency_ / frequency);
  // Must come before the cast, because converting a double beyond the int32_t range is undefined;
  // a tiny frequency ends up here.
  if (cycles >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  return cycles < 1.0 ? 1 : static_cast<int32_t>(cycles);
}

int MulticastReductionTimer::registerClient(double frequency) {
  // The negated comparison also catches NaN, for which every ordered comparison is false.
  if (!(frequency > 0.0) || frequency > baseFrequency_) throw std::out_of_range("VADA frequency");
  utility::AutoLock lock(mutex_);
  for (uint32_t i = 0; i < clientCount_; ++i) {
    Client& c = clients_[i];
    if (c.used.load(std::memory_order_acquire)) continue;
    const int32_t period = periodOf(frequency);
    c.period.store(period, std::memory_order_relaxed);
    c.countdown.store(period, std::memory_order_relaxed);
    while (c.semaphore.tryWait() == 0) {
      // a post left for the slot's previous client
    }
    c.used.store(true, std::memory_order_release);
    return static_cast<int>(i);
  }
  return -1;
}

void MulticastReductionTimer::unregisterClient(int slot) {
  if (!validSlot(slot)) return;
  utility::AutoLock lock(mutex_);
  clients_[slot].used.store(false, std::memory_order_release);
}

bool MulticastReductionTimer::setFrequency(int slot, double frequency) {
  if (!validSlot(slot)) return false;
  if (!(frequency > 0.0) || !std::isfinite(frequency)) {
    utility::log(utility::LOG_WARNING, "%s - frequency %f refused, the client keeps its rate", "setFrequency",
                 frequency);
    return false;
  }
  const int32_t period = periodOf(frequency);
  clients_[slot].period.store(period, std::memory_order_relaxed);
  // Restarts the count, so a change takes effect at once instead of after the old period has run
  // out.
  clients_[slot].countdown.store(period, std::memory_order_relaxed);
  return true;
}

int32_t MulticastReductionTimer::getPeriod(int slot) const {
  return validSlot(slot) ? clients_[slot].period.load(std::memory_order_relaxed) : 0;
}

double MulticastReductionTimer::getFrequency(int slot) const {
  const int32_t period = getPeriod(slot);
  return period > 0 ? baseFrequency_ / static_cast<double>(period) : 0.0;
}

void MulticastReductionTimer::postOnce(Client& client) {
  int value = 0;
  // A client that falls several periods behind therefore wakes once, not in a burst.
  if (client.semaphore.getValue(value) == 0 && value == 0) client.semaphore.post();
}

void MulticastReductionTimer::tick() {
  for (uint32_t i = 0; i < clientCount_; ++i) {
    Client& c = clients_[i];
    if (!c.used.load(std::memory_order_acquire)) continue;
    const int32_t before = c.countdown.load(std::memory_order_relaxed);
    const int32_t after = before - 1;
    // A period of 4 counts 4, 3, 2, 1 and posts on the fourth tick; a period of 1 posts on every
    // tick. The second test catches a count already at 0 or below, which then posts and reloads.
    if (before == 1 || after < 0) {
      postOnce(c);
      c.countdown.store(c.period.load(std::memory_order_relaxed), std::memory_order_relaxed);
    } else {
      c.countdown.store(after, std::memory_order_relaxed);
    }
  }
}

void MulticastReductionTimer::wakeAll() {
  for (uint32_t i = 0; i < clientCount_; ++i)
    if (clients_[i].used.load(std::memory_order_acquire)) postOnce(clients_[i]);
}

bool MulticastReductionTimer::wait(int slot) {
  if (!validSlot(slot)) return false;
  return clients_[slot].semaphore.timedWait(2000000) == 0;
}

int MulticastReductionTimer::pendingPosts(int slot) {
  if (!validSlot(slot)) return 0;
  int value = 0;
  clients_[slot].semaphore.getValue(value);
  return value;
}

}  // namespace vada
