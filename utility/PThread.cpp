#include "utility/PThread.h"

#include <cxxabi.h>
#include <sched.h>
#include <limits.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "utility/Log.h"

namespace utility {
namespace {

// One process-wide flag: the scheduling warning is given at most once.
std::atomic<bool> g_schedulingWarningGiven{false};

bool forceSchedOther() {
  const char* v = std::getenv("VK_FORCE_SCHED_OTHER");
  return v != nullptr && v[0] != '\0' && std::strcmp(v, "0") != 0;
}

// Asks the scheduler for a time slice of `ns` for the calling thread, at
// normal scheduling and its nice value. The scheduler lets a running thread
// finish its slice before a woken one of equal standing takes the core,
// unless the woken one asks for a shorter slice: a short slice is what
// normal scheduling offers a thread that must run at once when woken.
// Where the scheduler does not take the request nothing changes.
void requestTimeSlice(uint64_t ns) {
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
  if (nice == -1 && errno != 0) return;
  struct {
    uint32_t size;
    uint32_t policy;
    uint64_t flags;
    int32_t nice;
    uint32_t priority;
    uint64_t runtime;
    uint64_t deadline;
    uint64_t period;
  } attributes{};
  static_assert(sizeof attributes == 48, "the first layout of the kernel's sched_attr");
  attributes.size = sizeof attributes;
  attributes.policy = SCHED_OTHER;
  attributes.nice = nice;
  attributes.runtime = ns;
  (void)::syscall(SYS_sched_setattr, 0, &attributes, 0);
}

void warnSchedulingOnce(const char* policyName, const std::string& name) {
  if (g_schedulingWarningGiven.exchange(true, std::memory_order_acq_rel)) return;
  log(LOG_WARNING, "PThread::%s: %s - Failed to set scheduling parameters for %s", "_start", policyName,
      name.c_str());
}

// Runs the body and turns an exception that ends it into a log line and a
// null exit value. Thread cancellation unwinds through here as
// abi::__forced_unwind, which must be passed on to the end of the thread: it
// is caught by its own type and rethrown before the catch-all. (Asking the
// catch-all for the current exception type does not tell a forced unwind
// apart: for that foreign exception it reads an unrelated word.) The unwind
// object is not a C++ object, so the undefined-behaviour check of the null
// reference bound by that handler is turned off for this function;
// AddressSanitizer is kept out of it too: its no-return hook at the rethrow
// trips over the stack left poisoned by the cancelled frames.
__attribute__((no_sanitize("address", "null"))) void* runBody(Runnable* runnable, const std::string& name) {
  try {
    return runnable->run();
  } catch (abi::__forced_unwind&) {
    throw;  // cancellation
  } catch (const std::exception& e) {
    log(LOG_ERROR, "PThread::%s: The thread \"%s\" exited with an exception: %s", "_start", name.c_str(), e.what());
  } catch (...) {
    log(LOG_ERROR, "PThread::%s: The thread \"%s\" exited with an exception: %s", "_start", name.c_str(),
        "unknown exception");
  }
  return nullptr;
}

}  // namespace

PThread::PThread() = default;

PThread::PThread(Runnable* runnable, int32_t policy, int32_t priority, std::string name, int32_t stackSize,
                 StartHook startHook, JoinHook joinHook)
    : runnable_(runnable),
      policy_(policy),
      priority_(priority),
      name_(std::move(name)),
      stackSize_(stackSize),
      startHook_(std::move(startHook)),
      joinHook_(std::move(joinHook)) {}

PThread::~PThread() { releaseOwnStack(); }

void PThread::setOwnStack(bool own) {
  if (isRunning()) throw std::runtime_error(std::string("PThread::") + "setOwnStack" + " - Already running");
  ownStack_ = own;
}

void PThread::releaseOwnStack() {
  if (stackMapping_ == nullptr) return;
  ::munmap(stackMapping_, stackMappingSize_);
  stackMapping_ = nullptr;
  stackMappingSize_ = 0;
}

void PThread::init(Runnable* runnable, int32_t policy, int32_t priority, std::string name, int32_t stackSize,
                   StartHook startHook, JoinHook joinHook) {
  if (isRunning()) {
    throw std::runtime_error(std::string("PThread::") + "init" +
                             " - Already running. Initialization request is out of sequence.");
  }
  runnable_ = runnable;
  policy_ = policy;
  priority_ = priority;
  name_ = std::move(name);
  stackSize_ = stackSize;
  startHook_ = std::move(startHook);
  joinHook_ = std::move(joinHook);
}

void PThread::start() {
  if (runnable_ == nullptr) throw std::runtime_error(std::string("PThread::") + "start" + " - NO Runnable");
  if (isRunning()) throw std::runtime_error(std::string("PThread::") + "start" + " - Already running");

  started_.store(false, std::memory_order_release);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // An invalid size leaves the system default.
  (void)pthread_attr_setstacksize(&attr, static_cast<size_t>(stackSize_));
  // A stack left by a detached run goes now.
  releaseOwnStack();
  if (ownStack_) {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    std::size_t size = std::max<std::size_t>(stackSize_ > 0 ? static_cast<std::size_t>(stackSize_) : 0,
                                             static_cast<std::size_t>(PTHREAD_STACK_MIN));
    size = (size + page - 1) / page * page;
    void* mapping = ::mmap(nullptr, size + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK,
                           -1, 0);
    if (mapping != MAP_FAILED) {
      // The lowest page is the guard: a stack grows down into it.
      (void)::mprotect(mapping, page, PROT_NONE);
      if (pthread_attr_setstack(&attr, static_cast<char*>(mapping) + page, size) == 0) {
        stackMapping_ = mapping;
        stackMappingSize_ = size + page;
      } else {
        ::munmap(mapping, size + page);
      }
    }
  }
  pthread_t id{};
  const int rc = pthread_create(&id, &attr, &PThread::_start, this);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    releaseOwnStack();
    throw ThreadStartError(std::string("PThread::") + "start" + " FATAL: Cannot spawn thread. Error code: " +
                               std::to_string(rc) + " (" + std::strerror(rc) + ")",
                           rc);
  }
  threadId_ = id;
  running_.store(true, std::memory_order_release);
  if (startHook_) startHook_(threadId_, name_);
  while (!started_.load(std::memory_order_acquire) && running_.load(std::memory_order_acquire)) {
    ::usleep(1000);
  }
}

void* PThread::_start(void* self) {
  auto* t = static_cast<PThread*>(self);
  const std::string name = t->name_;
  int32_t policy = t->policy_;
  int32_t priority = t->priority_;
  bool runsRealTime = false;
  if (policy == SCHEDULER_FIFO && forceSchedOther()) {
    policy = SCHEDULER_OTHER;
    priority = 0;
  }
  if (policy == SCHEDULER_OTHER) {
    sched_param p{};
    p.sched_priority = 0;
    if (pthread_setschedparam(pthread_self(), SCHED_OTHER, &p) != 0) warnSchedulingOnce("SCHED_OTHER", name);
  } else if (policy == SCHEDULER_FIFO) {
    sched_param p{};
    p.sched_priority = priority;
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &p) == 0) {
      runsRealTime = true;
    } else {
      warnSchedulingOnce("SCHED_FIFO", name);
    }
  } else {
    log(LOG_WARNING, "PThread::%s: Unknown scheduler type for %s", "_start", name.c_str());
  }
  // A thread that asked for real-time scheduling and runs without it takes
  // the core from a running thread of normal standing at once when woken.
  if (t->policy_ == SCHEDULER_FIFO && !runsRealTime) requestTimeSlice(REAL_TIME_FALLBACK_SLICE_NS);
  if (!name.empty()) prctl(PR_SET_NAME, name.c_str(), 0, 0, 0);

  Runnable* runnable = t->runnable_;
  // After this store the owner may go on; the settings are not read again.
  t->started_.store(true, std::memory_order_release);

  return runBody(runnable, name);
}

void PThread::clearRunState() {
  started_.store(false, std::memory_order_release);
  threadId_ = pthread_t{};
  running_.store(false, std::memory_order_release);
}

int PThread::join(void** result) {
  if (!isRunning()) return 0;
  const int rc = pthread_join(threadId_, result);
  if (rc != 0) return rc;
  if (joinHook_) joinHook_(threadId_);
  clearRunState();
  releaseOwnStack();
  return 0;
}

int PThread::detach() {
  if (!isRunning()) return ESRCH;
  const int rc = pthread_detach(threadId_);
  clearRunState();
  return rc;
}

int PThread::cancel() {
  if (!isRunning()) return ESRCH;
  return pthread_cancel(threadId_);
}

int PThread::cancelAndJoin() {
  if (!isRunning()) return ESRCH;
  pthread_cancel(threadId_);
  return join(nullptr);
}

int PThread::dedicateCore(int core) {
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  if (core < 0 || core >= online) {
    log(LOG_WARNING, "PThread::%s:  Invalid core id %d for thread %s", "dedicateCore", core, name_.c_str());
  }
  if (!isRunning()) return ESRCH;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (core >= 0 && core < CPU_SETSIZE) CPU_SET(core, &set);
  return pthread_setaffinity_np(threadId_, sizeof(set), &set);
}

int PThread::excludeCore(int core) {
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  if (core < 0 || core >= online) {
    log(LOG_WARNING, "PThread::%s:  Invalid core id %d for thread %s", "excludeCore", core, name_.c_str());
  }
  if (!isRunning()) return ESRCH;
  cpu_set_t set;
  CPU_ZERO(&set);
  for (long c = 0; c < online && c < CPU_SETSIZE; ++c) CPU_SET(static_cast<int>(c), &set);
  if (core >= 0 && core < CPU_SETSIZE) CPU_CLR(core, &set);
  return pthread_setaffinity_np(threadId_, sizeof(set), &set);
}

void PThread::resetSchedulingWarningForTest() { g_schedulingWarningGiven.store(false, std::memory_order_release); }

namespace {
void* probeBody(void*) { return nullptr; }

// A thread created with SCHED_FIFO at the lowest priority: the system
// refuses it (EPERM) where real-time scheduling is not allowed.
bool probeRealTimeScheduling() {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  sched_param p{};
  p.sched_priority = sched_get_priority_min(SCHED_FIFO);
  bool allowed = pthread_attr_setinheritsched(&attr, PTHREAD_EXPLICIT_SCHED) == 0 &&
                 pthread_attr_setschedpolicy(&attr, SCHED_FIFO) == 0 && pthread_attr_setschedparam(&attr, &p) == 0;
  pthread_t probe{};
  allowed = allowed && pthread_create(&probe, &attr, &probeBody, nullptr) == 0;
  if (allowed) pthread_join(probe, nullptr);
  pthread_attr_destroy(&attr);
  return allowed;
}
}  // namespace

bool isRealTimeSchedulingAvailable() {
  if (forceSchedOther()) return false;
  static const bool available = probeRealTimeScheduling();
  return available;
}

bool runBelowControlCycle() {
  if (isRealTimeSchedulingAvailable()) return false;
  // The nice value of this thread only (Linux keeps one per thread).
  const id_t self = static_cast<id_t>(::gettid());
  errno = 0;
  const int now = ::getpriority(PRIO_PROCESS, self);
  if (now == -1 && errno != 0) return false;
  if (::setpriority(PRIO_PROCESS, self, std::min(now + CLIENT_SERVICE_NICE, 19)) != 0) return false;
  requestTimeSlice(CLIENT_SERVICE_SLICE_NS);
  return true;
}

}  // namespace utility

namespace vk::utils {

GracefulPThreadShutdown::GracefulPThreadShutdown(std::condition_variable* wakeCondition_, utility::PThread* thread_)
    : wakeCondition(wakeCondition_), thread(thread_) {}

GracefulPThreadShutdown::~GracefulPThreadShutdown() = default;

void GracefulPThreadShutdown::shutdown(const std::string& threadName, int64_t timeoutMs) {
  if (finished.load()) return;
  stopRequested.store(true);
  if (wakeCondition != nullptr) wakeCondition->notify_all();
  const auto startTime = std::chrono::steady_clock::now();
  while (busy.load()) {
    const auto elapsedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - startTime).count();
    if (elapsedMs >= timeoutMs) {
      utility::log(utility::LOG_WARNING, "Killing the %s thread as it was busy during shutdown.", threadName.c_str());
      if (thread != nullptr) thread->cancel();
      break;
    }
    stopRequested.store(true);
    if (wakeCondition != nullptr) wakeCondition->notify_all();
    timespec pause{0, 500000};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
  }
  if (thread != nullptr) thread->join(nullptr);
  finished.store(true);
}

}  // namespace vk::utils
