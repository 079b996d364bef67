#pragma once
// The worker pool of a program: 51 task slots, one per script thread, and the
// threads that run their tasks, so that work which may block or outlast a
// control cycle (an XML-RPC call, an EtherNet/IP method, creating a client or
// an instance, a payload estimation) leaves the runtime thread.
//
// A builtin fills the slot of its script thread with a task function and its
// arguments (on the slot's own value stack) and wakes a worker; on each later
// step it polls the slot's status and takes the result or raises the stored
// error (stepAsyncTask below). Real-time workers ("TPoolWorker<n>",
// SCHED_FIFO 60, below the runtime thread) run every task not marked
// non-real-time; the pool grows them two at a time, up to 51, when a worker
// takes a task and none is left idle. One worker of normal scheduling
// ("TPoolNonRealTimeWorker") runs only the tasks marked non-real-time.
//
// A slot changes hands through its status alone: the builtin writes a slot
// only while it is AwaitingTask and reads a result only once it is TaskDone
// or TaskFailed; a worker writes a slot only while it holds it or, under the
// pool mutex, in its bookkeeping. The runtime thread only tries the pool
// mutex, to wake workers (which may start one); when a worker holds it, the
// wake-up is left for that worker to deliver, so the runtime thread never
// waits for a worker.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include <pthread.h>

#include "exceptions/RuntimeException.h"
#include "utility/Mutex.h"
#include "utility/PThread.h"
#include "vkcontrol/runtime/vm/Program.h"
#include "vkcontrol/runtime/vm/ScriptServices.h"
#include "vkcontrol/runtime/vm/WorkerPool.h"

namespace runtime {

class ValueStack;
class WorkerThreadPool;
class Worker;

enum TaskStatus : std::int32_t {
  AwaitingTask = 0,  // free: a builtin may fill it
  EnlargeStack = 1,  // the arguments did not fit: a worker grows the stack, then AwaitingTask
  ReadyToRun = 2,
  Running = 3,
  TaskDone = 4,    // the result is on top of the task's stack
  TaskFailed = 5,  // the stored error tells why
};

enum WorkerStatus : std::int32_t {
  WaitingAtMutex = 0,
  WaitingAtCondition = 1,
  BookKeeping = 2,
  Working = 3,
  Done = 4,
};

// "AwaitingTask" ... "TaskFailed", "unknownTaskStatus" for other values.
const char* taskStatusName(std::int32_t status);
// "WaitingAtMutex" ... "Done", "unknownStatus" for other values.
const char* workerStatusName(std::int32_t status);

// TaskFunction and AbortFlag: ScriptServices.h.

class Task : public utility::Runnable, public IWorkerTask {
 public:
  Task() = default;
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;

  // Runs the function (called by the worker holding the slot). A slot that
  // is not Running fails with the invalid-state error; an exception of the
  // function never leaves.
  void* run() override;

  // --- the builtin's side --------------------------------------------------
  std::int32_t status() const override { return status_.load(std::memory_order_acquire); }
  void setStatus(std::int32_t status) { status_.store(status, std::memory_order_release); }
  // Stores the function and the flag and makes the slot ReadyToRun; the
  // arguments are on the task's stack already. A slot that is not
  // AwaitingTask is not changed but fails ("Async task failed as task status
  // was not properly reset").
  void setTask(TaskFunction function, AbortFlag abortFlag);
  // The slot's own stack; null until a builtin installs one.
  ValueStack* getStack() const { return stack_.get(); }
  void setStack(std::unique_ptr<ValueStack> stack) { stack_ = std::move(stack); }
  // The last failure; a reset keeps it.
  const RuntimeException& getError() const { return error_; }
  void setNonRealTime(bool nonRealTime) { nonRealTime_.store(nonRealTime, std::memory_order_release); }

  // --- stopping ----------------------------------------------------------------
  void requestStop() { stopRequested_.store(true, std::memory_order_release); }
  bool isStopRequested() const { return stopRequested_.load(std::memory_order_acquire); }
  // Writes 1 into the abort flag, if there is one.
  void abort();
  // Empties the slot: function, the stack's values (the stack stays), the
  // stop request, the worker, the abort flag (0 written, share dropped) and
  // the non-real-time mark; status AwaitingTask. The stored error stays.
  void reset() override;
  void setFailed(const RuntimeException& error);

  // The kill path of a script thread (Thread::cancelAsyncTask).
  bool abortRequested() const override { return isStopRequested(); }
  bool isNonRealTime() const override { return nonRealTime_.load(std::memory_order_acquire); }
  // requestStop, and the slot loses its non-real-time mark.
  void requestAbort() override {
    requestStop();
    setNonRealTime(false);
  }

  Worker* getWorker() const { return worker_.load(std::memory_order_acquire); }
  // The flag shared with the issuer of the work; empty when none.
  const AbortFlag& getAbortFlag() const { return abortFlag_; }

 private:
  friend class WorkerThreadPool;
  friend class Worker;

  Program* program_ = nullptr;
  std::atomic<std::int32_t> status_{AwaitingTask};
  TaskFunction function_ = nullptr;
  std::unique_ptr<ValueStack> stack_;
  std::atomic<bool> stopRequested_{false};
  AbortFlag abortFlag_;
  std::atomic<Worker*> worker_{nullptr};
  RuntimeException error_;
  std::atomic<bool> nonRealTime_{false};
};

// A real-time worker; NonRealTimeWorker runs the non-real-time tasks.
class Worker : public utility::Runnable {
 public:
  explicit Worker(WorkerThreadPool& pool) : pool_(pool) {}
  ~Worker() override = default;
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  void* run() override;
  virtual const char* getName() const { return "RealTimeWorker"; }
  virtual bool isNonRealTime() const { return false; }
  std::int32_t getStatus() const { return status_.load(std::memory_order_acquire); }

 protected:
  // With the pool mutex held: the task just taken.
  virtual void onTaskTaken(Task& task);
  // With the pool mutex held: waits until the pool stops or a task of this
  // worker's kind is there.
  virtual void waitForTask();
  virtual void setDone();
  void setStatus(std::int32_t status) { status_.exchange(status, std::memory_order_acq_rel); }

  WorkerThreadPool& pool_;

 private:
  std::atomic<std::int32_t> status_{WaitingAtMutex};
};

class NonRealTimeWorker : public Worker {
 public:
  using Worker::Worker;
  const char* getName() const override { return "NonRealTimeWorker"; }
  bool isNonRealTime() const override { return true; }

 protected:
  void onTaskTaken(Task&) override {}
  void waitForTask() override;
  void setDone() override;
};

// Marks a slot as work for the non-real-time worker. A null slot raises
// runtimeErrorUnknownProblemException("Invalid use of a
// NonRealTimeTaskWrapper").
class NonRealTimeTaskWrapper {
 public:
  explicit NonRealTimeTaskWrapper(Task* task);
  Task& task() const { return *task_; }
  // Clears the mark.
  void release() { task_->setNonRealTime(false); }

 private:
  Task* task_;
};

// How a pool's destruction waits for workers that do not end: one pass per
// `pass`; a warning after warnAfterPasses, and after cancelAfterPasses a
// warning and the cancellation of the real-time threads.
struct WorkerPoolDestructionTimes {
  std::chrono::milliseconds pass{1};
  std::int32_t warnAfterPasses = 1000;
  std::int32_t cancelAfterPasses = 60000;
};

class WorkerThreadPool : public IWorkerPool {
 public:
  static constexpr std::int32_t TASK_SLOTS = 51;
  static constexpr std::size_t MAX_REAL_TIME_THREADS = 51;
  static constexpr std::uint32_t SPARE_STACK_BYTES = 8192;
  static constexpr std::int32_t WORKER_STACK_BYTES = 0x100000;
  static constexpr std::int32_t REAL_TIME_PRIORITY = 60;

  using DestructionTimes = WorkerPoolDestructionTimes;

  // Builds the slots and the spare stack; unless deferWorkers, starts one
  // real-time worker and the non-real-time worker. With deferWorkers no
  // thread starts before the first wake.
  WorkerThreadPool(Program& program, bool deferWorkers, DestructionTimes times = DestructionTimes());
  // shutdown(), then frees the slots, their stacks and the workers.
  ~WorkerThreadPool() override;
  WorkerThreadPool(const WorkerThreadPool&) = delete;
  WorkerThreadPool& operator=(const WorkerThreadPool&) = delete;

  // The factory a program is built with: the pool, its workers deferred when
  // the program asks for it.
  static Program::WorkerPoolFactory factory(DestructionTimes times = DestructionTimes());

  // The slot of a script thread (0 .. 50). Any other index logs "No more
  // worker threads available" and raises threadpoolFullException.
  Task& getTask(std::int32_t threadId) override;
  void wakeWorkers(bool nonRealTime) override {
    if (nonRealTime) {
      notifyNonRealTimeWorker();
    } else {
      notifyRealTimeWorkers();
    }
  }
  void stopAll() override { stop(); }
  // Stops the pool and waits for its workers to end (see DestructionTimes),
  // then joins their threads. Later calls do nothing.
  void shutdown() override;

  // Hands the spare stack over (null when it is taken); a worker makes the
  // next one in its bookkeeping.
  std::unique_ptr<ValueStack> takeSpareValueStack();
  // A new spare stack ("PARAM STACK", the program's value context, 8192
  // bytes reserved at once) in place of any present one. The runtime thread
  // (the only one that takes the spare) and the workers may both call these.
  void createSpareValueStack();
  void ensureSpareValueStack();

  // Add a real-time worker when there is none, then wake one. Called by the
  // runtime thread, which never waits for the pool mutex: when a worker
  // holds it (for one, while it starts new threads), the request is left for
  // that worker, which serves it before it lets the mutex go.
  virtual void notifyRealTimeWorkers();
  // Start the non-real-time worker when there is none, then wake it; as
  // above.
  virtual void notifyNonRealTimeWorker();

  // Delivers a wake-up that found the pool mutex held, when it is free now.
  void retryPendingWake();

  // The pool mutex, for tests that hold it as a busy worker would.
  utility::Mutex& mutexForTest() { return mutex_; }

  // Sets the stopped flag (never cleared), every slot's stop request and
  // abort flag, and wakes every worker. Running functions finish first
  // unless they watch their abort flag.
  void stop();
  bool isStopped() const { return stopped_.load(std::memory_order_acquire); }

  // One INFO line per real-time worker, and per slot in use.
  void logWorkerStates();
  void logTaskStates();

  std::size_t realTimeThreadCount();
  bool hasNonRealTimeThread();

 private:
  friend class Worker;
  friend class NonRealTimeWorker;

  // A condition variable on the monotonic clock, waited on with mutex_.
  class Condition {
   public:
    Condition();
    ~Condition();
    Condition(const Condition&) = delete;
    Condition& operator=(const Condition&) = delete;
    void wait(utility::Mutex& mutex);
    void waitFor(utility::Mutex& mutex, std::chrono::milliseconds time);
    void signal();
    void broadcast();

   private:
    pthread_cond_t condition_;
  };

  // All with mutex_ held.
  // The wake-ups asked for since; true when there was one.
  bool serveWakeRequests();
  // Serves the wake-ups asked for, then unlocks mutex_; one asked for while
  // it let go is served too when the mutex is free.
  void releaseMutex();
  void addRealTimeWorkers(std::size_t count);
  void ensureNonRealTimeWorker();
  void startNonRealTimeWorker();
  bool matches(const Task& task, const Worker& worker) const;
  Task* findTask(const Worker& worker);
  void bookkeeping(const Worker& worker);
  bool allWorkersDone() const;

  utility::Mutex mutex_{"WorkerThreadPool::WorkerThreadPool()"};
  Condition realTimeCondition_;
  Condition nonRealTimeCondition_;
  // Signalled when a worker ends.
  Condition doneCondition_;
  // Wake-ups the runtime thread asked for and could not deliver itself.
  std::atomic<bool> realTimeWakeRequested_{false};
  std::atomic<bool> nonRealTimeWakeRequested_{false};
  // A worker waiting for a task looks again after this at the latest: the
  // backstop for a wake-up asked for in the instant before it waits.
  static constexpr std::chrono::milliseconds kWakePoll{4};
  std::vector<std::unique_ptr<Worker>> realTimeWorkers_;
  std::vector<std::unique_ptr<utility::PThread>> realTimeThreads_;
  std::unique_ptr<NonRealTimeWorker> nonRealTimeWorker_;
  std::unique_ptr<utility::PThread> nonRealTimeThread_;
  Program& program_;
  std::atomic<ValueStack*> spareStack_{nullptr};
  std::array<Task, TASK_SLOTS> tasks_;
  std::atomic<bool> stopped_{false};
  DestructionTimes times_;
  bool shutDown_ = false;
};

// One step of an asynchronous builtin on its script thread's slot, the
// protocol every such builtin follows. True: the result has been pushed onto
// the thread's stack this step.
//   - A slot whose stop is requested: false.
//   - TaskFailed: raises a copy of the stored error (on every step, until
//     the thread's cancel resets the slot).
//   - TaskDone: the result moves to the thread's stack, the slot is free.
//   - AwaitingTask: installs the spare stack if the slot has none (none
//     there: false, try next step), copies the arguments with
//     copyArguments(thread stack, task stack) and fills the slot; a copy
//     that overflows the task's stack leaves it empty and the slot
//     EnlargeStack, for a worker to grow the stack. Any other error of the
//     copy reaches the caller with the values copied so far popped and,
//     when the slot took the spare stack in this step, a new spare made.
//   - Otherwise: false.
// The workers of the builtin's kind are woken after the slot is filled.
// A program without a WorkerThreadPool raises runtimeErrorUnknownProblem.
using CopyArguments = void (*)(ValueStack& threadStack, ValueStack& taskStack);
bool stepAsyncTask(Thread& thread, TaskFunction function, CopyArguments copyArguments, AbortFlag abortFlag,
                   bool nonRealTime);
// The form of the builtins that run on the non-real-time worker: the slot
// is marked non-real-time on every step, and the mark is cleared when the
// result is taken.
bool executeNonRealTimeTask(IRuntimeEnvironment& environment, TaskFunction function, CopyArguments copyArguments);

}  // namespace runtime
