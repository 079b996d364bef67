/*
 * Runs asynchronous builtins on worker threads while the script thread keeps stepping. A builtin
 * calls stepAsyncTask repeatedly: it fills the slot of its script thread, asks for a worker, and
 * later collects the result or the error from the same slot. A worker picks a slot with the pool
 * mutex held, marks itself as its holder, runs the function with the mutex released, and gives the
 * slot up at the start of its next round. The slot's status is the handover between the two sides,
 * so it is written after the data it announces. Wake requests are flags served by whichever thread
 * gets the mutex, so asking for a wake does not block.
 */
#include "vkcontrol/runtime/vm/WorkerThreadPool.h"

#include <cxxabi.h>
#include <time.h>

#include <algorithm>
#include <exception>
#include <string>

#include "exceptions/ScriptExceptions.h"
#include "utility/Log.h"
#include "vkcontrol/runtime/vm/RuntimeEnvironment.h"
#include "vkcontrol/runtime/vm/Thread.h"
#include "vkcontrol/runtime/vm/ValueStack.h"

namespace runtime {

namespace rex = runtime_exception;

const char* taskStatusName(std::int32_t status) {
  switch (status) {
    case AwaitingTask: return "AwaitingTask";
    case EnlargeStack: return "EnlargeStack";
    case ReadyToRun: return "ReadyToRun";
    case Running: return "Running";
    case TaskDone: return "TaskDone";
    case TaskFailed: return "TaskFailed";
    default: return "unknownTaskStatus";
  }
}

const char* workerStatusName(std::int32_t status) {
  switch (status) {
    case WaitingAtMutex: return "WaitingAtMutex";
    case WaitingAtCondition: return "WaitingAtCondition";
    case BookKeeping: return "BookKeeping";
    case Working: return "Working";
    case Done: return "Done";
    default: return "unknownStatus";
  }
}

// --- task slots ----------------------------------------------------------------

void Task::setTask(TaskFunction function, AbortFlag abortFlag) {
  // Only an empty slot takes a task. Otherwise the error goes into the slot itself, and the script
  // thread meets it at its next step as TaskFailed.
  if (status() != AwaitingTask) {
    error_ = rex::unknownRuntimeErrorException("Async task failed as task status was not properly reset");
    setStatus(TaskFailed);
    utility::log(utility::LOG_ERROR, "WorkerThreadPool failed to set task as it was not empty");
    return;
  }
  function_ = function;
  stopRequested_.store(false, std::memory_order_release);
  abortFlag_ = std::move(abortFlag);
  // Comes last because findTask offers the slot to workers from this moment on; function and flag
  // must be in place.
  setStatus(ReadyToRun);
}

// Only asks: the function has to look at the flag and return by itself. Without a flag this does
// nothing and the function runs to its end. The stop request is a separate mark, which stop() sets
// before calling this.
void Task::abort() {
  if (abortFlag_) std::atomic_ref<std::int32_t>(*abortFlag_).store(1);
}

void Task::reset() {
  function_ = nullptr;
  // The stack is emptied but kept, so the slot's next task need not take a spare one.
  if (stack_ && !stack_->empty()) stack_->pop(stack_->size());
  stopRequested_.store(false, std::memory_order_release);
  worker_.store(nullptr, std::memory_order_release);
  if (abortFlag_) {
    // Cleared before this share is given up, because others may still hold the same flag.
    std::atomic_ref<std::int32_t>(*abortFlag_).store(0);
    abortFlag_.reset();
  }
  setNonRealTime(false);
  // Last: a builtin that sees the slot free finds everything else reset.
  setStatus(AwaitingTask);
}

void Task::setFailed(const RuntimeException& error) {
  // The error is kept as a plain RuntimeException with its payload, text and position, whatever
  // type was caught. It is stored before the status changes, so whoever sees TaskFailed finds it.
  error_ = RuntimeException(error.getPayload(), error.what(), error.getLine(), error.getColumn());
  setStatus(TaskFailed);
}

void* Task::run() {
  // The worker must have moved the slot to Running and the slot must own a stack; anything else is
  // turned into a failure the builtin can raise.
  if (status() != Running || function_ == nullptr || !stack_) {
    utility::log(utility::LOG_ERROR, "Failed to start async task as it was in an invalid state: (%s)",
                 taskStatusName(status()));
    setFailed(rex::unknownRuntimeErrorException("Failed to start async task as it was in an invalid state"));
    return nullptr;
  }
  try {
    const bool done = function_(*stack_, *program_);
    // A slot whose stop was asked for is reset by its worker's next pass.
    if (isStopRequested()) return nullptr;
    // A false result keeps the error stored before.
    setStatus(done ? TaskDone : TaskFailed);
  } catch (abi::__forced_unwind&) {
    // glibc carries out a thread cancel by unwinding with this exception and ends the process if
    // it is swallowed, so this handler has to stand before the catch (...) below.
    throw;  // the thread is being cancelled
  } catch (const RuntimeException& e) {
    if (isStopRequested()) return nullptr;
    utility::log(utility::LOG_WARNING, "%s", (std::string("Runtime exception caught in Task::run(). ") + e.what()).c_str());
    setFailed(e);
  } catch (const std::exception& e) {
    if (isStopRequested()) return nullptr;
    const char* text = "std::exception caught in Task::run()";
    setFailed(rex::unknownRuntimeErrorException(text));
    utility::log(utility::LOG_WARNING, "%s", (std::string(text) + ":\n" + e.what()).c_str());
  } catch (...) {
    if (isStopRequested()) return nullptr;
    const char* text = "Unknown runtime exception caught in Task::run(). ";
    utility::log(utility::LOG_WARNING, "%s", text);
    setFailed(rex::unknownRuntimeErrorException(text));
  }
  return nullptr;
}

NonRealTimeTaskWrapper::NonRealTimeTaskWrapper(Task* task) : task_(task) {
  if (task_ == nullptr) throw rex::runtimeErrorUnknownProblemException("Invalid use of a NonRealTimeTaskWrapper");
  task_->setNonRealTime(true);
}

// --- workers -----------------------------------------------------------------------

void* Worker::run() {
  // The slot served in the last round. It stays marked as held until the mutex is taken again, so
  // giving it up and resetting it happen under the lock.
  Task* previous = nullptr;
  for (;;) {
    if (pool_.isStopped()) break;
    setStatus(WaitingAtMutex);
    // Locked by hand because releaseMutex() ends the section: it serves waiting wake requests as
    // it lets go, which a plain scope guard would not do.
    pool_.mutex_.lock();
    if (previous != nullptr) {
      // Only a slot this worker still holds: the script thread's cancel may
      // have emptied it since, and another worker may hold it by now.
      if (previous->getWorker() == this) {
        if (previous->isStopRequested()) previous->reset();
        Worker* self = this;
        // Clears the mark only if it still names this worker. After the reset above it is already
        // null, and the exchange then changes nothing.
        previous->worker_.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
      }
      previous = nullptr;
    }
    waitForTask();
    if (pool_.isStopped()) {
      pool_.releaseMutex();
      break;
    }
    setStatus(BookKeeping);
    // The task about to be served may have used up the spare stack, so a new one is made here, on
    // the worker, rather than in the script thread's step.
    pool_.ensureSpareValueStack();
    pool_.bookkeeping(*this);
    // Searched again because bookkeeping may have reset slots and the script thread may have
    // changed one since the wait ended. Finding none just starts a new round.
    Task* task = pool_.findTask(*this);
    if (task == nullptr) {
      pool_.releaseMutex();
      continue;
    }
    if (task->status() == ReadyToRun) task->setStatus(Running);
    // Must be set before the mutex is released: it is what makes matches() pass over the slot, and
    // without it two workers could take the same task.
    task->worker_.store(this, std::memory_order_release);
    // Called while this worker's status is still BookKeeping, so it does not count itself as idle.
    onTaskTaken(*task);
    setStatus(Working);
    pool_.releaseMutex();
    if (pool_.isStopped()) {
      utility::AutoLock lock(pool_.mutex_);
      task->worker_.store(nullptr, std::memory_order_release);
      break;
    }
    if (task->status() == EnlargeStack) {
      // The stack cannot grow past its maximum: the slot fails with the
      // overflow error for its builtin to raise, and the worker goes on.
      try {
        if (!task->stack_) throw rex::unknownRuntimeErrorException("Async task has no stack to enlarge");
        task->stack_->growData();
        // Back to empty rather than ReadyToRun: the builtin took its half-copied arguments back on
        // overflow and copies them afresh at its next step.
        task->setStatus(AwaitingTask);
      } catch (const RuntimeException& e) {
        task->setFailed(e);
      } catch (const std::exception& e) {
        task->setFailed(rex::unknownRuntimeErrorException(e.what()));
      }
    } else {
      task->run();
    }
    previous = task;
  }
  setDone();
  return nullptr;
}

void Worker::onTaskTaken(Task&) {
  // One idle real-time worker is enough to leave the pool as it is; it grows only when the others
  // are busy too, so a long task does not hold up the next one.
  for (const auto& w : pool_.realTimeWorkers_) {
    const std::int32_t s = w->getStatus();
    if (s == WaitingAtMutex || s == WaitingAtCondition) return;
  }
  if (pool_.realTimeThreads_.size() >= WorkerThreadPool::MAX_REAL_TIME_THREADS) {
    utility::log(utility::LOG_ERROR, "WorkerThreadPool is out of capacity. Some async requests might lag or block.");
    return;
  }
  // Adds two workers, or one when only one place is left below the maximum.
  pool_.addRealTimeWorkers(std::min<std::size_t>(2, WorkerThreadPool::MAX_REAL_TIME_THREADS -
                                                         pool_.realTimeThreads_.size()));
}

void Worker::waitForTask() {
  setStatus(WaitingAtCondition);
  // The state is tested again after each wake, since a signal says only that something may have
  // changed.
  while (!pool_.isStopped() && pool_.findTask(*this) == nullptr) {
    // The request just served may concern a task for this very worker, which is not asleep to
    // receive the signal, so it searches again.
    if (pool_.serveWakeRequests()) continue;
    // The time limit matters: a requester that finds the mutex held only leaves a flag and signals
    // nobody. The limit bounds how long such a flag can lie unseen while the workers sleep.
    pool_.realTimeCondition_.waitFor(pool_.mutex_, WorkerThreadPool::kWakePoll);
  }
}

void NonRealTimeWorker::waitForTask() {
  setStatus(WaitingAtCondition);
  // The same loop on a condition of its own, so a wake for one kind of worker does not rouse the
  // other.
  while (!pool_.isStopped() && pool_.findTask(*this) == nullptr) {
    if (pool_.serveWakeRequests()) continue;
    pool_.nonRealTimeCondition_.waitFor(pool_.mutex_, WorkerThreadPool::kWakePoll);
  }
}

void Worker::setDone() {
  // Under the mutex, so that the broadcast cannot fall between shutdown()'s test of the statuses
  // and its wait.
  utility::AutoLock lock(pool_.mutex_);
  setStatus(Done);
  pool_.doneCondition_.broadcast();
}

void NonRealTimeWorker::setDone() { Worker::setDone(); }

// --- the pool ------------------------------------------------------------------------

WorkerThreadPool::Condition::Condition() {
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  // Must be the clock that waitFor() reads for its deadline. With the monotonic clock, setting the
  // system time neither shortens nor stretches a wait.
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(&condition_, &attr);
  pthread_condattr_destroy(&attr);
}

WorkerThreadPool::Condition::~Condition() { pthread_cond_destroy(&condition_); }

void WorkerThreadPool::Condition::wait(utility::Mutex& mutex) {
  pthread_cond_wait(&condition_, mutex.getNativeHandle());
}

void WorkerThreadPool::Condition::waitFor(utility::Mutex& mutex, std::chrono::milliseconds time) {
  timespec until{};
  clock_gettime(CLOCK_MONOTONIC, &until);
  // The sum can pass a full second, and pthread_cond_timedwait refuses a tv_nsec of 1000000000 or
  // more. 900000000 ns plus 250 ms gives 1150000000, which becomes one more second and 150000000
  // ns.
  const long long ns = static_cast<long long>(until.tv_nsec) + static_cast<long long>(time.count()) * 1000000LL;
  until.tv_sec += static_cast<time_t>(ns / 1000000000LL);
  until.tv_nsec = static_cast<long>(ns % 1000000000LL);
  // Timeout and signal look alike to the caller, which has to test its own state again.
  pthread_cond_timedwait(&condition_, mutex.getNativeHandle(), &until);
}

void WorkerThreadPool::Condition::signal() { pthread_cond_signal(&condition_); }
void WorkerThreadPool::Condition::broadcast() { pthread_cond_broadcast(&condition_); }

WorkerThreadPool::WorkerThreadPool(Program& program, bool deferWorkers, DestructionTimes times)
    : program_(program), times_(times) {
  // Slots and the spare stack are ready before the first worker starts, since a worker may use
  // both at once.
  for (Task& t : tasks_) t.program_ = &program;
  createSpareValueStack();
  // A deferred pool gets its workers later, from the first wake request served for each kind.
  if (!deferWorkers) {
    utility::AutoLock lock(mutex_);
    addRealTimeWorkers(1);
    startNonRealTimeWorker();
  }
}

WorkerThreadPool::~WorkerThreadPool() {
  // The workers must be gone before the spare stack is freed, because they create and replace it.
  shutdown();
  delete spareStack_.exchange(nullptr);
}

Program::WorkerPoolFactory WorkerThreadPool::factory(DestructionTimes times) {
  return [times](Program* program, bool deferStart) -> std::unique_ptr<IWorkerPool> {
    return std::make_unique<WorkerThreadPool>(*program, deferStart, times);
  };
}

Task& WorkerThreadPool::getTask(std::int32_t threadId) {
  // Checked before the cast, which would turn a negative id into a huge index.
  if (threadId < 0 || threadId >= TASK_SLOTS) {
    utility::log(utility::LOG_WARNING, "No more worker threads available");
    throw rex::threadpoolFullException();
  }
  return tasks_[static_cast<std::size_t>(threadId)];
}

std::unique_ptr<ValueStack> WorkerThreadPool::takeSpareValueStack() {
  // The exchange hands the stack to exactly one caller without a lock. Null means that the last
  // spare has been taken and not yet replaced.
  return std::unique_ptr<ValueStack>(spareStack_.exchange(nullptr, std::memory_order_acq_rel));
}

void WorkerThreadPool::createSpareValueStack() {
  auto* stack = new ValueStack("PARAM STACK", program_.valueContext(), SPARE_STACK_BYTES, false);
  // Should two threads make a spare at once, the later exchange gets the earlier stack back and
  // frees it, so one remains.
  delete spareStack_.exchange(stack, std::memory_order_acq_rel);
}

void WorkerThreadPool::ensureSpareValueStack() {
  if (spareStack_.load(std::memory_order_acquire) == nullptr) createSpareValueStack();
}

void WorkerThreadPool::addRealTimeWorkers(std::size_t count) {
  // The caller holds the mutex. A new worker blocks on it before it looks at any slot, so it
  // cannot meet the two lists half updated.
  for (std::size_t i = 0; i < count; ++i) {
    auto worker = std::make_unique<Worker>(*this);
    auto thread = std::make_unique<utility::PThread>(worker.get(), utility::PThread::SCHEDULER_FIFO,
                                                     REAL_TIME_PRIORITY,
                                                     "TPoolWorker" + std::to_string(realTimeThreads_.size()),
                                                     WORKER_STACK_BYTES);
    try {
      thread->start();
    } catch (const std::exception& e) {
      // No thread, no worker: the tasks wait for the workers there are.
      utility::log(utility::LOG_ERROR, "%s", e.what());
      return;
    }
    // Stored only after a successful start, so each listed worker has a thread and shutdown() does
    // not wait for one that never ran. The thread keeps a bare pointer to the worker, which stays
    // valid when the vector grows because the vector moves only the owning pointer.
    realTimeWorkers_.push_back(std::move(worker));
    realTimeThreads_.push_back(std::move(thread));
  }
}

void WorkerThreadPool::startNonRealTimeWorker() {
  // Only when there is none: replacing it would free a worker that may
  // still be running.
  if (nonRealTimeThread_) return;
  auto worker = std::make_unique<NonRealTimeWorker>(*this);
  auto thread = std::make_unique<utility::PThread>(worker.get(), utility::PThread::SCHEDULER_OTHER, 0,
                                                   "TPoolNonRealTimeWorker", WORKER_STACK_BYTES);
  try {
    thread->start();
  } catch (const std::exception& e) {
    utility::log(utility::LOG_ERROR, "%s", e.what());
    return;
  }
  nonRealTimeWorker_ = std::move(worker);
  nonRealTimeThread_ = std::move(thread);
}

void WorkerThreadPool::ensureNonRealTimeWorker() {
  if (!nonRealTimeThread_) startNonRealTimeWorker();
}

void WorkerThreadPool::notifyRealTimeWorkers() {
  // The flag goes up before the try-lock. If the mutex is held, the request stays behind for its
  // holder to serve, and the caller goes on without blocking.
  realTimeWakeRequested_.store(true);
  utility::AutoTryLock lock(mutex_);
  if (lock.ownsLock()) serveWakeRequests();
}

void WorkerThreadPool::notifyNonRealTimeWorker() {
  nonRealTimeWakeRequested_.store(true);
  utility::AutoTryLock lock(mutex_);
  if (lock.ownsLock()) serveWakeRequests();
}

void WorkerThreadPool::retryPendingWake() {
  // Tested first so that a step with nothing pending does not touch the mutex.
  if (!realTimeWakeRequested_.load() && !nonRealTimeWakeRequested_.load()) return;
  utility::AutoTryLock lock(mutex_);
  if (lock.ownsLock()) serveWakeRequests();
}

bool WorkerThreadPool::serveWakeRequests() {
  bool served = false;
  // Needs the mutex. The flag is cleared before the signal, so a request that arrives afterwards
  // sets it anew; requests made before this point merge into one signal.
  if (realTimeWakeRequested_.exchange(false)) {
    // Starts the first worker of a deferred pool, or tries again after a failed start. No thread
    // is added once the pool is stopped.
    if (realTimeThreads_.empty() && !isStopped()) addRealTimeWorkers(1);
    realTimeCondition_.signal();
    served = true;
  }
  if (nonRealTimeWakeRequested_.exchange(false)) {
    if (!isStopped()) ensureNonRealTimeWorker();
    nonRealTimeCondition_.signal();
    served = true;
  }
  return served;
}

void WorkerThreadPool::releaseMutex() {
  serveWakeRequests();
  mutex_.unlock();
  if (!realTimeWakeRequested_.load() && !nonRealTimeWakeRequested_.load()) return;
  // Asked for while this thread let go: served now, unless another thread
  // holds the mutex (which serves it when it lets go).
  utility::AutoTryLock lock(mutex_);
  if (lock.ownsLock()) serveWakeRequests();
}

bool WorkerThreadPool::matches(const Task& task, const Worker& worker) const {
  // A slot goes only to a worker of its own kind, and only while nobody holds it.
  if (task.isNonRealTime() != worker.isNonRealTime() || task.getWorker() != nullptr) return false;
  // A stopped slot matches in whatever status it is, so that a worker comes to it and resets it in
  // its next round.
  if (task.isStopRequested()) return true;
  const std::int32_t s = task.status();
  return s == EnlargeStack || s == ReadyToRun || s == Running;
}

Task* WorkerThreadPool::findTask(const Worker& worker) {
  // The search starts at index 0, so among several ready slots the lowest script thread id is
  // served first.
  for (Task& t : tasks_) {
    if (matches(t, worker)) return &t;
  }
  return nullptr;
}

void WorkerThreadPool::bookkeeping(const Worker& worker) {
  // Stopped slots of the other kind (a cancelled slot loses its
  // non-real-time mark): ask their function to give up, or empty them.
  for (Task& t : tasks_) {
    // Stopped slots of the worker's own kind are passed over here because findTask offers them to
    // it.
    if (t.isNonRealTime() == worker.isNonRealTime() || !t.isStopRequested()) continue;
    if (t.getWorker() != nullptr) {
      t.abort();
    } else {
      t.reset();
    }
  }
}

void WorkerThreadPool::stop() {
  utility::AutoLock lock(mutex_);
  // Set under the mutex, so that a worker cannot test the flag, find it clear and then go to sleep
  // after the broadcasts below.
  stopped_.exchange(true, std::memory_order_acq_rel);
  for (Task& t : tasks_) {
    // The stop request comes before the abort: a function that gives up because of its flag then
    // finds the request set, and Task::run drops its result instead of reporting it.
    t.requestStop();
    t.abort();
  }
  realTimeCondition_.broadcast();
  nonRealTimeCondition_.broadcast();
}

bool WorkerThreadPool::allWorkersDone() const {
  for (const auto& w : realTimeWorkers_) {
    if (w->getStatus() != Done) return false;
  }
  return !nonRealTimeWorker_ || nonRealTimeWorker_->getStatus() == Done;
}

void WorkerThreadPool::shutdown() {
  {
    utility::AutoLock lock(mutex_);
    // Makes a second call harmless, such as the destructor's after an explicit shutdown.
    if (shutDown_) return;
    shutDown_ = true;
  }
  // stop() takes the mutex itself, so the block above ends first.
  stop();
  {
    utility::AutoLock lock(mutex_);
    realTimeCondition_.broadcast();
    nonRealTimeCondition_.broadcast();
    std::int32_t passes = 0;
    while (!allWorkersDone()) {
      realTimeCondition_.broadcast();
      if (nonRealTimeWorker_ && nonRealTimeWorker_->getStatus() != Done) nonRealTimeCondition_.broadcast();
      // Waiting gives up the mutex, which the workers need to leave their loops and report Done.
      doneCondition_.waitFor(mutex_, times_.pass);
      if (allWorkersDone()) break;
      // Counts the waits after which some worker was still not done; the warning and the cancel
      // below depend on this count.
      ++passes;
      if (passes == times_.warnAfterPasses) {
        utility::log(utility::LOG_WARNING, "When destroying thread pool, threads hangs for more than a second.");
      }
      if (passes >= times_.cancelAfterPasses) {
        utility::log(utility::LOG_WARNING, "Threads from the thread pool hang for a minute. Attempting to kill.");
        for (const auto& t : realTimeThreads_) t->cancel();
        break;
      }
    }
  }
  // The workers have left their loops (or been cancelled): join them.
  for (const auto& t : realTimeThreads_) t->join();
  // The joins run without the mutex, because a worker on its way out may still need it.
  if (nonRealTimeThread_) nonRealTimeThread_->join();
}

std::size_t WorkerThreadPool::realTimeThreadCount() {
  utility::AutoLock lock(mutex_);
  return realTimeThreads_.size();
}

bool WorkerThreadPool::hasNonRealTimeThread() {
  utility::AutoLock lock(mutex_);
  return nonRealTimeThread_ != nullptr;
}

void WorkerThreadPool::logWorkerStates() {
  utility::AutoLock lock(mutex_);
  // A snapshot only: workers set WaitingAtMutex before they hold the mutex, so a status may change
  // while it is being logged.
  for (std::size_t i = 0; i < realTimeWorkers_.size(); ++i) {
    const void* w = realTimeWorkers_[i].get();
    switch (realTimeWorkers_[i]->getStatus()) {
      case WaitingAtMutex: utility::log(utility::LOG_INFO, "Worker %zu is waiting at mutex (%p)", i, w); break;
      case WaitingAtCondition: utility::log(utility::LOG_INFO, "Worker %zu is waiting at condition (%p)", i, w); break;
      case BookKeeping: utility::log(utility::LOG_INFO, "Worker %zu is doing bookkeeping (%p)", i, w); break;
      case Working: utility::log(utility::LOG_INFO, "Worker %zu is working (%p)", i, w); break;
      case Done: utility::log(utility::LOG_INFO, "Worker %zu is done (%p)", i, w); break;
      default: utility::log(utility::LOG_INFO, "Worker %zu is in an unknown state (%p)", i, w); break;
    }
  }
}

void WorkerThreadPool::logTaskStates() {
  utility::AutoLock lock(mutex_);
  for (std::size_t i = 0; i < tasks_.size(); ++i) {
    const Task& t = tasks_[i];
    switch (t.status()) {
      // Empty slots are left out to keep the log short.
      case AwaitingTask: break;
      case EnlargeStack: utility::log(utility::LOG_INFO, "Task %zu needs a bigger stack", i); break;
      case ReadyToRun: utility::log(utility::LOG_INFO, "Task %zu is ready to run", i); break;
      case Running:
        utility::log(utility::LOG_INFO, "Task %zu is running on %p", i, static_cast<const void*>(t.getWorker()));
        break;
      case TaskDone: utility::log(utility::LOG_INFO, "Task %zu is done", i); break;
      case TaskFailed:
        utility::log(utility::LOG_INFO, "Task %zu has failed with error: %s", i, t.getError().getPayload().c_str());
        break;
      default: utility::log(utility::LOG_INFO, "Task %zu is in an unknown state", i); break;
    }
  }
}

// --- the builtin's step ---------------------------------------------------------------------

bool stepAsyncTask(Thread& thread, TaskFunction function, CopyArguments copyArguments, AbortFlag abortFlag,
                   bool nonRealTime) {
  Program* program = thread.getProgram();
  // The cast gives null for another kind of pool, such as the thread-less TaskSlotPool, which has
  // no workers to run the function.
  auto* pool = program == nullptr ? nullptr : dynamic_cast<WorkerThreadPool*>(&program->getWorkerPool());
  if (pool == nullptr) throw rex::runtimeErrorUnknownProblemException("The program has no worker thread pool");
  Task& task = pool->getTask(thread.id());
  // Marked before the slot can become ReadyToRun, so that no real-time worker matches it first.
  if (nonRealTime) NonRealTimeTaskWrapper mark(&task);
  // A cancelled slot is not free until a worker has reset it; the builtin tries again at its next
  // step.
  if (task.isStopRequested()) return false;
  switch (task.status()) {
    // The status is left as it is, so further steps raise the same error until the slot is reset.
    case TaskFailed: throw RuntimeException(task.getError());
    case TaskDone: {
      ValueStack* result = task.getStack();
      if (result == nullptr || result->empty()) throw rex::indexOutOfRangeException();
      // Pushed before the pop below, while the result still lies on the slot's stack.
      thread.getValueStack().pushValue(result->fromTop(0));
      result->pop();
      if (nonRealTime) NonRealTimeTaskWrapper(&task).release();
      // Frees the slot only after the result has been taken and the non-real-time mark removed.
      task.setStatus(AwaitingTask);
      return true;
    }
    case AwaitingTask: {
      bool tookSpare = false;
      if (task.getStack() == nullptr) {
        std::unique_ptr<ValueStack> spare = pool->takeSpareValueStack();
        // The slot is still unchanged here, so the next step simply tries again.
        if (!spare) return false;
        task.setStack(std::move(spare));
        tookSpare = true;
      }
      ValueStack& stack = *task.getStack();
      // Marks how far to roll back: with 2 values before and 5 at the failure, 3 are popped.
      const std::uint32_t before = stack.size();
      try {
        copyArguments(thread.getValueStack(), stack);
      } catch (const rex::stackOverflowException&) {
        if (stack.size() > before) stack.pop(stack.size() - before);
        // Set after the rollback, because a worker may take the slot and grow its stack as soon as
        // it sees this status.
        task.setStatus(EnlargeStack);
        pool->wakeWorkers(nonRealTime);
        return false;
      } catch (...) {
        // A refused argument: nothing half-copied stays for the next call,
        // and since no worker is woken to make the next spare stack, the
        // pool makes it here.
        if (stack.size() > before) stack.pop(stack.size() - before);
        if (tookSpare) pool->ensureSpareValueStack();
        throw;
      }
      task.setTask(function, std::move(abortFlag));
      pool->wakeWorkers(nonRealTime);
      return false;
    }
    default:
      // A wake-up that found the pool mutex held is delivered here at the
      // latest, should no worker be there to deliver it.
      pool->retryPendingWake();
      return false;
  }
}

bool executeNonRealTimeTask(IRuntimeEnvironment& environment, TaskFunction function, CopyArguments copyArguments) {
  Thread* thread = environment.getCurrentThread();
  if (thread == nullptr) throw rex::runtimeErrorUnknownProblemException("No current script thread");
  // With no abort flag, Task::abort() has nothing to set for these tasks. A cancel takes effect
  // once the function has returned, when its result is dropped.
  return stepAsyncTask(*thread, function, copyArguments, nullptr, true);
}

}  // namespace runtime
