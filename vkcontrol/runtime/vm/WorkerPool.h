#pragma once
// What a program needs of the pool that runs asynchronous builtins on other
// threads: one task slot per script thread, a way to cancel a slot's task
// and to stop everything. The pool with worker threads belongs to the script
// services; TaskSlotPool is the thread-less form a program uses when it is
// given no pool (and the scheduler tests use).

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

namespace runtime {

class Program;

class IWorkerTask {
 public:
  virtual ~IWorkerTask() = default;
  // 0 empty; 4 and 5 finished (done, failed); others in progress.
  virtual std::int32_t status() const = 0;
  virtual bool abortRequested() const = 0;
  virtual bool isNonRealTime() const = 0;
  virtual void requestAbort() = 0;
  virtual void reset() = 0;
};

class IWorkerPool {
 public:
  virtual ~IWorkerPool() = default;
  virtual IWorkerTask& getTask(std::int32_t threadId) = 0;
  // Wakes the non-real-time worker (nonRealTime) or the real-time workers.
  virtual void wakeWorkers(bool nonRealTime) = 0;
  // Sets every task's stop flags and wakes all waiters.
  virtual void stopAll() = 0;
  // Stops and joins the worker threads; called before the program frees
  // anything a task may use.
  virtual void shutdown() = 0;
};

class TaskSlotPool : public IWorkerPool {
 public:
  static constexpr std::int32_t SLOTS = 51;

  class Slot : public IWorkerTask {
   public:
    std::int32_t status() const override { return status_.load(); }
    bool abortRequested() const override { return abort_.load(); }
    bool isNonRealTime() const override { return nonRealTime_.load(); }
    void requestAbort() override {
      abort_ = true;
      nonRealTime_ = false;
    }
    void reset() override {
      status_ = 0;
      abort_ = false;
      nonRealTime_ = false;
    }
    void setStatus(std::int32_t s) { status_ = s; }
    void setNonRealTime(bool v) { nonRealTime_ = v; }

   private:
    std::atomic<std::int32_t> status_{0};
    std::atomic<bool> abort_{false};
    std::atomic<bool> nonRealTime_{false};
  };

  IWorkerTask& getTask(std::int32_t threadId) override { return slots_[static_cast<std::size_t>(threadId)]; }
  Slot& slot(std::int32_t threadId) { return slots_[static_cast<std::size_t>(threadId)]; }
  void wakeWorkers(bool nonRealTime) override { ++(nonRealTime ? nonRealTimeWakes : realTimeWakes); }
  void stopAll() override {
    ++stopAllCalls;
    for (Slot& s : slots_) s.requestAbort();
  }
  void shutdown() override { ++shutdownCalls; }

  std::atomic<int> realTimeWakes{0};
  std::atomic<int> nonRealTimeWakes{0};
  std::atomic<int> stopAllCalls{0};
  std::atomic<int> shutdownCalls{0};

 private:
  std::array<Slot, SLOTS> slots_;
};

}  // namespace runtime
