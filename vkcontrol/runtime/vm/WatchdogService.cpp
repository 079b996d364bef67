/*
 * Watches resources for signs of life and turns silence into an action for the running program. A
 * check pass polls the enabled entries; a handler that sees life calls back into kick(), which
 * renews the entry's lastKick, and an entry that has gone unrenewed for its period asks for its
 * action. Passes run on the service thread, which sleeps until tick() wakes it, so expiry is
 * noticed only as often as tick() is called. The result travels back through the atomic
 * pendingAction_, which the next tick() empties. Handlers are polled with the service mutex held,
 * so a slow poll delays the calls that arm, start or stop watchdogs.
 */
#include "vkcontrol/runtime/vm/WatchdogService.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include "exceptions/ScriptExceptions.h"
#include "utility/Log.h"
#include "vkcontrol/runtime/vm/EIPSharedMemoryInstance.h"

namespace runtime {

namespace rex = runtime_exception;

// Any difference counts as life, so a counter that wraps round is no special case. A new entry
// starts with lastCounter 0: a first reading of 5 kicks, a first reading of 0 does not. If the
// read throws, the entry stays untouched and its period runs on.
void EIPWatchedResourceHandler::poll(WatchdogEntry& entry) {
  const std::uint32_t counter = instance_->readChangeCounter();
  if (counter != entry.lastCounter) kick_(entry);
  entry.lastCounter = counter;
}

// lastCounter has no resource behind it here; it just counts the polls that found the flag set.
void DefaultWatchedResourceHandler::poll(WatchdogEntry& entry) {
  if (!alive.load()) return;
  ++entry.lastCounter;
  kick_(entry);
}

WatchdogService::WatchdogService() : WatchdogService(false, Clock()) {}

WatchdogService::WatchdogService(ForTesting, Clock clock) : WatchdogService(true, std::move(clock)) {}

WatchdogService::WatchdogService(bool forTesting, Clock clock)
    : GracefulPThreadShutdown(&condition_, &thread_), clock_(std::move(clock)) {
  thread_.init(this, forTesting ? utility::PThread::SCHEDULER_OTHER : utility::PThread::SCHEDULER_FIFO,
               forTesting ? 0 : THREAD_PRIORITY, "WatchdogServiceThread", THREAD_STACK_BYTES);
  if (forTesting) {
    utility::log(utility::LOG_WARNING,
                 "WatchdogService was instantiated for unit testing, it's full functionality is not guaranteed");
    return;
  }
  try {
    // Started in the constructor body, when all members are built, because run() may use the
    // mutex, the entries and the clock at once.
    thread_.start();
  } catch (const std::exception& e) {
    utility::log(utility::LOG_ERROR, "WatchdogService::WatchdogService() Failed to start the WatchdogServiceThread:\n%s",
                 e.what());
    throw;
  }
}

WatchdogService::~WatchdogService() {
  if (thread_.isRunning()) {
    shutdown("WatchdogServiceThread", SHUTDOWN_TIMEOUT_MS);
  } else {
    finished.store(true);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.clear();
}

void WatchdogService::startThread() {
  // A requested stop is final: the thread is not started again after it. Calling this while the
  // thread runs does nothing.
  if (stopRequested.load() || busy.load() || thread_.isRunning()) return;
  try {
    thread_.start();
  } catch (const std::exception& e) {
    utility::log(utility::LOG_ERROR, "WatchdogService::%s Failed to start the WatchdogServiceThread:\n%s",
                 "startThread", e.what());
    throw;
  }
}

void WatchdogService::tick(std::int32_t& action) {
  // Reading and clearing are one atomic step, so an action raised by a pass at the same moment is
  // either returned now or kept for the next tick. The pass woken below reports at a later tick.
  action = pendingAction_.exchange(0);
  // Set before the notify because the thread's wait tests this flag. It also stays set when the
  // notify finds nobody asleep, so the thread sees it at its next test.
  wakeRequested_.exchange(true);
  condition_.notify_one();
}

std::uint32_t WatchdogService::calculatePeriodTimeInMs(double frequency) {
  // Written as !(frequency > 0.0) so that NaN, which fails every comparison, is refused as well.
  if (frequency > 10.0 || !(frequency > 0.0)) {
    throw std::out_of_range("WatchdogService::calculatePeriodTimeInMs() frequency");
  }
  // 10 Hz gives 100 ms, 3 Hz gives 333 ms and 0.5 Hz gives 2000 ms.
  return static_cast<std::uint32_t>(std::round(1000.0 / frequency));
}

// Reached from a handler's poll, so mutex_ is already held. Clearing fired lets the next expiry be
// logged again.
void WatchdogService::kick(WatchdogEntry& entry) {
  entry.fired = false;
  entry.lastKick = now();
}

void WatchdogService::createEntry(std::uint32_t id, double frequency, std::int32_t action,
                                  std::unique_ptr<IWatchedResourceHandler> handler, const char* kind) {
  // Computed before the map is touched, so a refused frequency leaves an existing watchdog as it
  // was.
  const std::uint32_t period = calculatePeriodTimeInMs(frequency);
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = entries_.find(id);
  if (found != entries_.end()) {
    // The entry keeps its own handler; only its period and action change.
    WatchdogEntry& e = found->second;
    e.enabled = true;
    e.fired = false;
    e.timeoutMs = period;
    // Re-arming grants a full period from now. lastCounter is kept, so a change since the last
    // poll still counts as life.
    e.lastKick = now();
    e.action = action;
  } else {
    WatchdogEntry e;
    e.enabled = true;
    e.action = action;
    e.lastKick = now();
    e.timeoutMs = period;
    e.lastCounter = 0;
    e.fired = false;
    e.handler = std::move(handler);
    entries_.emplace(id, std::move(e));
  }
  utility::log(utility::LOG_INFO, "%s",
               (std::string("WatchdogService::createWatchdog() on ") + kind + " handler id: " + std::to_string(id))
                   .c_str());
}

void WatchdogService::createWatchdog(std::uint32_t id, double frequency, std::int32_t action,
                                     std::shared_ptr<EIPSharedMemoryInstance> instance) {
  // The callback holds a bare `this`. That holds because the handler is owned by an entry of this
  // service and is destroyed with it.
  auto handler = std::make_unique<EIPWatchedResourceHandler>(std::move(instance),
                                                             [this](WatchdogEntry& e) { kick(e); });
  createEntry(id, frequency, action, std::move(handler), "EIP");
}

void WatchdogService::createWatchdog(std::uint32_t id, double frequency, std::int32_t action) {
  auto handler = std::make_unique<DefaultWatchedResourceHandler>([this](WatchdogEntry& e) { kick(e); });
  createEntry(id, frequency, action, std::move(handler), "default");
}

void WatchdogService::startWatchdog(std::uint32_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = entries_.find(id);
  if (found == entries_.end()) {
    throw rex::unknownRuntimeErrorException("WatchdogService::startWatchdog() -- " + std::to_string(id) +
                                            " id not found");
  }
  // Starting also works on a running watchdog and simply renews its period. lastCounter is kept,
  // so a change made while the watchdog was stopped kicks it at the first poll.
  found->second.enabled = true;
  found->second.lastKick = now();
  found->second.fired = false;
  utility::log(utility::LOG_INFO, "%s", ("WatchdogService::startWatchdog() on id: " + std::to_string(id)).c_str());
}

void WatchdogService::stopWatchdog(std::uint32_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = entries_.find(id);
  if (found == entries_.end()) {
    throw rex::unknownRuntimeErrorException("WatchdogService::stopWatchdog() -- " + std::to_string(id) +
                                            " id not found");
  }
  // The entry and its handler stay in the map, so startWatchdog can resume it; only clearWatchDog
  // removes it.
  found->second.enabled = false;
  found->second.lastKick = now();
  found->second.fired = false;
  utility::log(utility::LOG_INFO, "%s", ("WatchdogService::stopWatchdog() on id: " + std::to_string(id)).c_str());
}

void WatchdogService::clearWatchDog(std::uint32_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  utility::log(utility::LOG_INFO, "%s", ("WatchdogService::clearWatchDog() id " + std::to_string(id)).c_str());
  const auto found = entries_.find(id);
  if (found == entries_.end()) {
    utility::log(utility::LOG_INFO, "WatchdogService::clearWatchDog() nothing to clean");
    return;
  }
  // Destroys the handler too, and with it the entry's share in the watched instance.
  entries_.erase(found);
}

void WatchdogService::stopAllWatchdog() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& entry : entries_) {
    // lastKick may stay old: passes skip disabled entries, and startWatchdog renews it.
    entry.second.enabled = false;
    entry.second.fired = false;
  }
  utility::log(utility::LOG_INFO, "WatchdogService::stopAllWatchdog()");
}

void WatchdogService::onExpire(std::uint32_t id, WatchdogEntry& entry) {
  // fired limits only the log line to once per expiry; the action below is asked for on every
  // pass.
  if (!entry.fired) {
    utility::log(utility::LOG_INFO, "%s",
                 ("WatchdogService::onExpire() id: " + std::to_string(id) + " expired").c_str());
    entry.fired = true;
  }
  // The highest action wins: if entries with actions 1 and 2 expire in one pass, the pass asks for
  // 2. Action 0 can never raise it.
  if (entry.action > passAction_) passAction_ = entry.action;
}

void WatchdogService::checkPass() {
  passAction_ = 0;
  for (auto& item : entries_) {
    WatchdogEntry& entry = item.second;
    if (!entry.enabled) continue;
    // Caught per entry, so that one unreadable resource does not keep the others from being
    // checked.
    try {
      entry.handler->poll(entry);
      entry.pollFailing = false;
    } catch (const std::exception& e) {
      // A segment that cannot be read shows no life; the period runs on.
      if (!entry.pollFailing) {
        utility::log(utility::LOG_WARNING, "WatchdogService: the watched resource of id %u cannot be read: %s",
                     item.first, e.what());
      }
      entry.pollFailing = true;
    }
    const auto elapsedNs = std::chrono::duration_cast<std::chrono::nanoseconds>(now() - entry.lastKick).count();
    // Cut to whole milliseconds: with a period of 100, 99.9 ms counts as 99 and has not expired,
    // while 100.0 ms has.
    const std::int64_t elapsedMs = elapsedNs / 1000000;
    if (elapsedMs >= static_cast<std::int64_t>(entry.timeoutMs)) onExpire(item.first, entry);
  }
  std::int32_t pending = pendingAction_.load();
  // Raises the pending action but never lowers it: pending 1 with a pass result of 2 becomes 2,
  // pending 2 with 1 stays. A failed exchange reloads `pending`, so a tick that empties it
  // meanwhile is taken into account.
  while (passAction_ > pending && !pendingAction_.compare_exchange_weak(pending, passAction_)) {
  }
}

void WatchdogService::runCheckPass() {
  std::lock_guard<std::mutex> lock(mutex_);
  checkPass();
}

void* WatchdogService::run() {
  busy.store(true);
  {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopRequested.load()) {
      checkPass();
      // The wait gives up mutex_, which is when other threads can change the entries.
      condition_.wait(lock, [this] { return stopRequested.load() || wakeRequested_.load(); });
      // Ticks that arrive during a pass merge into one further pass.
      wakeRequested_.store(false);
    }
    // Done in place because mutex_ is held and stopAllWatchdog() would lock it a second time.
    for (auto& entry : entries_) {
      entry.second.enabled = false;
      entry.second.fired = false;
    }
    utility::log(utility::LOG_INFO, "WatchdogService::stopAllWatchdog()");
  }
  busy.store(false);
  return nullptr;
}

std::size_t WatchdogService::watchdogCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.size();
}

bool WatchdogService::isEnabled(std::uint32_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = entries_.find(id);
  // An unknown id reads the same as a disabled one.
  return found != entries_.end() && found->second.enabled;
}

bool WatchdogService::hasFired(std::uint32_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = entries_.find(id);
  return found != entries_.end() && found->second.fired;
}

}  // namespace runtime
