#pragma once
// The script watchdogs: a script arms one on an EtherNet/IP instance, and
// when the adapter on the other side of the segment stops changing it for
// longer than a period, the running program is paused (action 1) or stopped
// (action 2); action 0 only logs.
//
// One service lives in the runtime machine with its thread
// "WatchdogServiceThread" (SCHED_FIFO 70). The runtime machine calls tick()
// every (control frequency / 10) cycles: it collects the highest action that
// expired watchdogs asked for since the last tick and wakes the thread for
// one check pass. While a watchdog stays expired every pass asks again.
//
// Locking: the service mutex guards the entries and the pass's action;
// tick() takes no lock (atomic exchanges and a notify). Lock order: the
// EtherNet/IP environment's mutex, the service mutex, an instance's mutex
// (taken by its handler's poll), the segment's semaphore.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "utility/PThread.h"
#include "vkcontrol/runtime/vm/WatchdogInterfaces.h"

namespace runtime {

class WatchdogService;

struct WatchdogEntry;

// Looks at the watched resource and kicks the entry when it shows life.
class IWatchedResourceHandler {
 public:
  virtual ~IWatchedResourceHandler() = default;
  virtual void poll(WatchdogEntry& entry) = 0;
};

struct WatchdogEntry {
  bool enabled = false;
  std::int32_t action = 0;
  std::chrono::steady_clock::time_point lastKick;
  std::uint32_t timeoutMs = 0;
  std::uint32_t lastCounter = 0;
  bool fired = false;
  std::unique_ptr<IWatchedResourceHandler> handler;
  // Set while the handler's poll keeps failing (logged once).
  bool pollFailing = false;
};

// Kicks when the segment's change counter differs from the last one seen.
class EIPWatchedResourceHandler : public IWatchedResourceHandler {
 public:
  EIPWatchedResourceHandler(std::shared_ptr<EIPSharedMemoryInstance> instance, std::function<void(WatchdogEntry&)> kick)
      : instance_(std::move(instance)), kick_(std::move(kick)) {}
  void poll(WatchdogEntry& entry) override;

 private:
  std::shared_ptr<EIPSharedMemoryInstance> instance_;
  std::function<void(WatchdogEntry&)> kick_;
};

// Kicks (and counts) only while its flag is set; nothing in the system sets
// it.
class DefaultWatchedResourceHandler : public IWatchedResourceHandler {
 public:
  explicit DefaultWatchedResourceHandler(std::function<void(WatchdogEntry&)> kick) : kick_(std::move(kick)) {}
  void poll(WatchdogEntry& entry) override;
  std::atomic<bool> alive{false};

 private:
  std::function<void(WatchdogEntry&)> kick_;
};

class WatchdogService : public utility::Runnable,
                        public IWatchdog,
                        public IEIPWatchdogBuilder,
                        public vk::utils::GracefulPThreadShutdown {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::int32_t THREAD_PRIORITY = 70;
  static constexpr std::int32_t THREAD_STACK_BYTES = 0x204000;
  static constexpr std::int64_t SHUTDOWN_TIMEOUT_MS = 100;

  // Builds the service and starts its thread; a start failure logs
  // "WatchdogService::WatchdogService() Failed to start the
  // WatchdogServiceThread:\n<text>" and passes on.
  WatchdogService();
  // The variant for tests: a SCHED_OTHER thread that is not started (a test
  // runs passes with runCheckPass, or starts it with startThread), and the
  // clock a test gives (the steady clock when empty).
  struct ForTesting {};
  explicit WatchdogService(ForTesting, Clock clock = Clock());
  // Shuts the thread down (100 ms, then cancelled), then drops every entry.
  ~WatchdogService() override;
  WatchdogService(const WatchdogService&) = delete;
  WatchdogService& operator=(const WatchdogService&) = delete;

  // The runtime machine's call: the highest action of the passes since the
  // last tick (0 when none expired), and a wake-up for the next pass.
  void tick(std::int32_t& action);

  // IEIPWatchdogBuilder: a watchdog on the instance's change counter.
  void createWatchdog(std::uint32_t id, double frequency, std::int32_t action,
                      std::shared_ptr<EIPSharedMemoryInstance> instance) override;
  // The same with a DefaultWatchedResourceHandler (not used by the system).
  void createWatchdog(std::uint32_t id, double frequency, std::int32_t action);
  // IWatchdog.
  void startWatchdog(std::uint32_t id) override;
  void stopWatchdog(std::uint32_t id) override;
  void clearWatchDog(std::uint32_t id) override;
  // Disables every watchdog.
  void stopAllWatchdog();
  // Starts the thread unless a stop was requested or it is busy.
  void startThread();

  // round(1000 / frequency) ms; a frequency above 10 or not above 0 raises
  // std::out_of_range("WatchdogService::calculatePeriodTimeInMs() frequency").
  static std::uint32_t calculatePeriodTimeInMs(double frequency);

  // One check pass, as the thread runs it (tests of the unstarted variant).
  void runCheckPass();

  void* run() override;

  // Diagnostics for tests.
  std::size_t watchdogCount();
  bool isEnabled(std::uint32_t id);
  bool hasFired(std::uint32_t id);

 private:
  WatchdogService(bool forTesting, Clock clock);
  void createEntry(std::uint32_t id, double frequency, std::int32_t action,
                   std::unique_ptr<IWatchedResourceHandler> handler, const char* kind);
  // With the mutex held.
  void checkPass();
  void onExpire(std::uint32_t id, WatchdogEntry& entry);
  void kick(WatchdogEntry& entry);
  std::chrono::steady_clock::time_point now() const { return clock_ ? clock_() : std::chrono::steady_clock::now(); }

  utility::PThread thread_;
  std::mutex mutex_;
  std::condition_variable condition_;
  std::atomic<bool> wakeRequested_{false};
  std::atomic<std::int32_t> pendingAction_{0};
  std::int32_t passAction_ = 0;
  std::unordered_map<std::uint32_t, WatchdogEntry> entries_;
  Clock clock_;
};

}  // namespace runtime
