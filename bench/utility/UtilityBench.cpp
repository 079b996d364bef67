// Costs of the core primitives on the caller's side, and the heap
// allocations they make once started (counted by replacing operator new).
//
// The log benchmark stops the console logger so that only the caller's side
// is measured; every call after the 150th finds the pool empty, so it is
// measured twice: with free records (the queue is drained between batches,
// outside the timing) and with an exhausted pool (the drop path).

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "utility/LockFreeOneToAny.h"
#include "utility/Log.h"
#include "utility/MessageQueue2.h"
#include "utility/Mutex.h"

namespace {
std::atomic<uint64_t> g_allocations{0};
}  // namespace

// GCC cannot see that these replacements pair malloc with free throughout.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

// Reports the allocations made during the timed loop per operation.
class AllocationCounter {
 public:
  explicit AllocationCounter(benchmark::State& state) : state_(state), start_(g_allocations.load()) {}
  ~AllocationCounter() {
    const double allocations = static_cast<double>(g_allocations.load() - start_);
    state_.counters["allocs_per_op"] =
        benchmark::Counter(allocations, benchmark::Counter::kAvgIterations);
  }

 private:
  benchmark::State& state_;
  uint64_t start_;
};

void BM_AutoLockUncontended(benchmark::State& state) {
  utility::Mutex mutex("bench");
  AllocationCounter counter(state);
  for (auto _ : state) {
    utility::AutoLock guard(mutex);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_AutoLockUncontended);

// Reference: the standard library's mutex (no priority inheritance).
void BM_StdMutexUncontended(benchmark::State& state) {
  std::mutex mutex;
  for (auto _ : state) {
    std::lock_guard<std::mutex> guard(mutex);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_StdMutexUncontended);

struct Message {
  uint64_t sequence = 0;
  char payload[120] = {};
};

// One producer hands messages to one consumer thread, which gives them back.
// Every timed iteration is one hand-off: when the pool is empty the producer
// waits for the consumer to give a message back (counted as "poolEmptyWaits")
// instead of counting a drop as an iteration.
void BM_MessageQueue2HandOff(benchmark::State& state) {
  utility::MessageQueue2<Message> queue(64);
  std::atomic<bool> stop{false};
  std::thread consumer([&] {
    while (!stop.load(std::memory_order_relaxed)) {
      if (Message* m = queue.popFilled()) {
        benchmark::DoNotOptimize(m->sequence);
        queue.release(m);
      } else {
        std::this_thread::yield();
      }
    }
    while (Message* m = queue.popFilled()) queue.release(m);
  });
  uint64_t sequence = 0;
  uint64_t poolEmptyWaits = 0;
  {
    AllocationCounter counter(state);
    for (auto _ : state) {
      Message* m = queue.getEmpty();
      while (m == nullptr) {
        ++poolEmptyWaits;
        std::this_thread::yield();
        m = queue.getEmpty();
      }
      m->sequence = ++sequence;
      queue.pushFilled(m);
    }
  }
  stop = true;
  consumer.join();
  state.SetItemsProcessed(static_cast<int64_t>(sequence));
  state.counters["handOffs"] = static_cast<double>(sequence);
  state.counters["poolEmptyWaits"] = static_cast<double>(poolEmptyWaits);
}
BENCHMARK(BM_MessageQueue2HandOff)->UseRealTime();

struct Record {
  uint64_t sequence;
  double values[60];
};

void BM_LockFreeOneToAnyPublish(benchmark::State& state) {
  utility::LockFreeOneToAny buffer;
  buffer.init(1, sizeof(Record));
  uint64_t sequence = 0;
  AllocationCounter counter(state);
  for (auto _ : state) {
    utility::LockFreeOneToAny::Slot* slot = nullptr;
    Record* r = nullptr;
    buffer.getOutputBuffer(slot, r);
    r->sequence = ++sequence;
    buffer.releaseOutputBuffer(slot);
  }
}
BENCHMARK(BM_LockFreeOneToAnyPublish);

void BM_LockFreeOneToAnyRead(benchmark::State& state) {
  utility::LockFreeOneToAny buffer;
  buffer.init(1, sizeof(Record));
  utility::LockFreeOneToAny::Slot* slot = nullptr;
  Record* r = nullptr;
  buffer.getOutputBuffer(slot, r);
  r->sequence = 1;
  buffer.releaseOutputBuffer(slot);
  AllocationCounter counter(state);
  for (auto _ : state) {
    const Record* in = nullptr;
    buffer.getInputBuffer(slot, in);
    benchmark::DoNotOptimize(in->sequence);
    buffer.releaseInputBuffer(slot);
  }
}
BENCHMARK(BM_LockFreeOneToAnyRead);

// Drains the log queue without printing (outside the timed region).
void drainLogQueue() {
  auto& queue = utility::logQueue();
  while (utility::LogMessage* m = queue.popFilled()) queue.release(m);
}

void BM_LogCallerSide(benchmark::State& state) {
  utility::stopConsoleLogger();
  drainLogQueue();
  int queued = 0;
  AllocationCounter counter(state);
  for (auto _ : state) {
    utility::log(2, "cycle %d took %.3f ms on joint %s", queued, 1.25, "base");
    if (++queued == static_cast<int>(utility::LOG_QUEUE_CAPACITY)) {
      state.PauseTiming();
      drainLogQueue();
      queued = 0;
      state.ResumeTiming();
    }
  }
  drainLogQueue();
}
BENCHMARK(BM_LogCallerSide);

void BM_LogCallerSideDropped(benchmark::State& state) {
  utility::stopConsoleLogger();
  drainLogQueue();
  for (uint32_t i = 0; i < utility::LOG_QUEUE_CAPACITY; ++i) utility::log(2, "fill %u", i);
  AllocationCounter counter(state);
  for (auto _ : state) utility::log(2, "cycle %d took %.3f ms on joint %s", 1, 1.25, "base");
  drainLogQueue();
}
BENCHMARK(BM_LogCallerSideDropped);

}  // namespace
