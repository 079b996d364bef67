#include "utility/PThread.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <grp.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>

#include "testsupport/TestEnvironment.h"
#include "utility/Log.h"

namespace {

// Runs a callable as the thread body.
template <class F>
class FnRunnable : public utility::Runnable {
 public:
  explicit FnRunnable(F f) : f_(std::move(f)) {}
  void* run() override { return f_(); }

 private:
  F f_;
};
template <class F>
FnRunnable<F> makeRunnable(F f) {
  return FnRunnable<F>(std::move(f));
}

std::string threadCommFromProc() {
  std::ifstream in("/proc/self/task/" + std::to_string(::gettid()) + "/comm");
  std::string comm;
  std::getline(in, comm);
  return comm;
}

int currentPolicy() {
  int policy = -1;
  sched_param p{};
  pthread_getschedparam(pthread_self(), &policy, &p);
  return policy;
}

// Lets the thread layer use real-time scheduling inside one test.
struct AllowRealTime {
  AllowRealTime() { ::setenv("VK_FORCE_SCHED_OTHER", "0", 1); }
  ~AllowRealTime() { ::setenv("VK_FORCE_SCHED_OTHER", "1", 1); }
};

TEST(PThread, RunsTheBodyWithItsNameCutTo15CharactersAndJoinsWithItsValue) {
  static int value = 42;
  std::string comm;
  auto body = makeRunnable([&]() -> void* {
    comm = threadCommFromProc();
    return &value;
  });
  std::string hookName;
  pthread_t hookId{}, joinId{};
  int joins = 0;
  utility::PThread t(
      &body, 0, 0, "ABCDEFGHIJKLMNOPQRSTUV", 0x100000,
      [&](pthread_t id, const std::string& name) {
        hookId = id;
        hookName = name;
      },
      [&](pthread_t id) {
        joinId = id;
        ++joins;
      });
  t.start();
  EXPECT_TRUE(t.isRunning());
  EXPECT_EQ(hookName, "ABCDEFGHIJKLMNOPQRSTUV");
  EXPECT_EQ(hookId, t.getThreadId());
  void* result = nullptr;
  EXPECT_EQ(t.join(&result), 0);
  EXPECT_EQ(result, &value);
  EXPECT_EQ(comm, "ABCDEFGHIJKLMNO");
  EXPECT_EQ(joinId, hookId);
  EXPECT_EQ(joins, 1);
  EXPECT_FALSE(t.isRunning());
  EXPECT_EQ(t.getThreadId(), pthread_t{});
  EXPECT_EQ(t.join(), 0);  // not running: returns at once, no hook
  EXPECT_EQ(joins, 1);
}

TEST(PThread, StartErrorsAndRestartAfterJoin) {
  utility::PThread empty;
  EXPECT_EQ(empty.join(), 0);
  try {
    empty.start();
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "PThread::start - NO Runnable");
  }

  std::atomic<bool> release{false};
  std::atomic<int> runs{0};
  auto body = makeRunnable([&]() -> void* {
    ++runs;
    while (!release) ::usleep(100);
    return nullptr;
  });
  utility::PThread t(&body, 0, 0, "twice", 0x100000);
  t.start();
  try {
    t.start();
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "PThread::start - Already running");
  }
  try {
    t.init(&body, 0, 0, "other", 0);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "PThread::init - Already running. Initialization request is out of sequence.");
  }
  EXPECT_EQ(t.getName(), "twice");
  release = true;
  t.join();
  t.start();
  t.join();
  EXPECT_EQ(runs, 2);
}

TEST(PThread, ForcedNormalSchedulingTurnsFifoIntoOther) {
  // The test main sets VK_FORCE_SCHED_OTHER.
  utility::LogCapture capture;
  int policy = -1;
  auto body = makeRunnable([&]() -> void* {
    policy = currentPolicy();
    return nullptr;
  });
  utility::PThread t(&body, 1, 70, "forced", 0x100000);
  t.start();
  t.join();
  EXPECT_EQ(policy, SCHED_OTHER);
  EXPECT_FALSE(capture.contains("Failed to set scheduling parameters"));
}

// The calling thread's nice value and the time slice the scheduler shows
// for it (0 where it shows none).
struct ThreadStanding {
  int nice = 0;
  uint64_t sliceNs = 0;
};
ThreadStanding ownStanding() {
  ThreadStanding s;
  s.nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
  std::ifstream in("/proc/self/task/" + std::to_string(::gettid()) + "/sched");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("se.slice", 0) == 0) s.sliceNs = std::stoull(line.substr(line.find(':') + 1));
  }
  return s;
}

// Custom time slices of normal scheduling came with Linux 6.12.
bool kernelTakesTimeSlices() {
  utsname u{};
  int major = 0, minor = 0;
  return ::uname(&u) == 0 && std::sscanf(u.release, "%d.%d", &major, &minor) == 2 &&
         (major > 6 || (major == 6 && minor >= 12));
}

// Without real-time scheduling (forced off here) a client thread lowers
// itself below a thread that asked for SCHED_FIFO: a higher nice value and
// a longer slice than the cycle thread's, which gets the short slice. The
// calling thread is left as it was.
TEST(PThread, WithoutRealTimeAClientThreadRunsBelowAThreadThatAskedForIt) {
  const ThreadStanding before = ownStanding();
  ThreadStanding client, cycle;
  bool lowered = false;
  auto clientBody = makeRunnable([&]() -> void* {
    lowered = utility::runBelowControlCycle();
    client = ownStanding();
    return nullptr;
  });
  auto cycleBody = makeRunnable([&]() -> void* {
    cycle = ownStanding();
    return nullptr;
  });
  utility::PThread a(&clientBody, 0, 0, "client", 0x100000);
  utility::PThread b(&cycleBody, 1, 70, "cycle", 0x100000);
  a.start();
  a.join();
  b.start();
  b.join();
  EXPECT_FALSE(utility::isRealTimeSchedulingAvailable());
  EXPECT_TRUE(lowered);
  EXPECT_EQ(client.nice, std::min(before.nice + utility::CLIENT_SERVICE_NICE, 19));
  EXPECT_EQ(cycle.nice, before.nice);
  EXPECT_EQ(ownStanding().nice, before.nice);
  if (kernelTakesTimeSlices() && client.sliceNs != 0) {
    EXPECT_EQ(client.sliceNs, utility::CLIENT_SERVICE_SLICE_NS);
    EXPECT_EQ(cycle.sliceNs, utility::REAL_TIME_FALLBACK_SLICE_NS);
  }
}

TEST(PThread, RefusedFifoWarnsOnceForTheProcessAndBothThreadsRun) {
  AllowRealTime allow;
  utility::PThread::resetSchedulingWarningForTest();
  utility::LogCapture capture;
  std::atomic<int> runs{0};
  auto body = makeRunnable([&]() -> void* {
    ++runs;
    return nullptr;
  });
  // Priority 1000 is invalid (EINVAL) even for a privileged process.
  utility::PThread a(&body, 1, 1000, "rtA", 0x100000);
  utility::PThread b(&body, 1, 1000, "rtB", 0x100000);
  a.start();
  a.join();
  b.start();
  b.join();
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(capture.count("Failed to set scheduling parameters"), 1u);
  EXPECT_EQ(capture.lines().at(0), "PThread::_start: SCHED_FIFO - Failed to set scheduling parameters for rtA");
  EXPECT_EQ(capture.entries().at(0).level, 1);
}

// Body of the unprivileged child below (skipped unless run as that child).
TEST(PThreadChild, UnprivilegedFifo70) {
  if (std::getenv("VK_PTHREAD_CHILD") == nullptr) GTEST_SKIP() << "runs only as a child process";
  AllowRealTime allow;
  utility::LogCapture capture;
  std::atomic<int> runs{0};
  int policy = -1;
  auto body = makeRunnable([&]() -> void* {
    ++runs;
    policy = currentPolicy();
    return nullptr;
  });
  utility::PThread a(&body, 1, 70, "rtA", 0x100000);
  utility::PThread b(&body, 1, 70, "rtB", 0x100000);
  a.start();
  a.join();
  b.start();
  b.join();
  EXPECT_EQ(runs, 2);
  EXPECT_NE(policy, SCHED_FIFO);
  EXPECT_EQ(capture.count("PThread::_start: SCHED_FIFO - Failed to set scheduling parameters for rtA"), 1u);
  EXPECT_EQ(capture.count("Failed to set scheduling parameters"), 1u);
}

TEST(PThread, FifoRefusedToAnUnprivilegedChildRunsWithOneWarning) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Only async-signal-safe calls until exec.
    rlimit none{0, 0};
    ::setrlimit(RLIMIT_RTPRIO, &none);
    if (::geteuid() == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
          ::setresuid(65534, 65534, 65534) != 0) {
        ::_exit(126);
      }
    }
    char filter[] = "--gtest_filter=PThreadChild.UnprivilegedFifo70";
    char* argv[] = {const_cast<char*>("child"), filter, nullptr};
    char* envp[] = {const_cast<char*>("VK_PTHREAD_CHILD=1"), const_cast<char*>("VK_FORCE_SCHED_OTHER=0"),
                    const_cast<char*>("TMPDIR=/tmp"), nullptr};
    ::execve("/proc/self/exe", argv, envp);
    ::_exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 127 || WEXITSTATUS(status) == 126) GTEST_SKIP() << "cannot start unprivileged child";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A refused thread creation is a ThreadStartError that carries the error
// code beside the usual message. The refusal comes from an address-space
// limit just above what the process maps now, too small for the stack asked.
TEST(PThread, RefusedCreationCarriesTheErrorCode) {
  long mappedKb = -1;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmSize:", 0) == 0) mappedKb = std::stol(line.substr(7));
  }
  ASSERT_GT(mappedKb, 0);
  rlimit previous{};
  ASSERT_EQ(::getrlimit(RLIMIT_AS, &previous), 0);
  rlimit tight = previous;
  tight.rlim_cur = static_cast<rlim_t>(mappedKb) * 1024 + (256u << 20);
  if (previous.rlim_cur != RLIM_INFINITY && tight.rlim_cur > previous.rlim_cur) GTEST_SKIP() << "limit already set";
  auto body = makeRunnable([]() -> void* { return nullptr; });
  utility::PThread t(&body, 0, 0, "tooBig", 1 << 30);
  ASSERT_EQ(::setrlimit(RLIMIT_AS, &tight), 0);
  int code = 0;
  std::string what;
  try {
    t.start();
  } catch (const utility::ThreadStartError& e) {
    code = e.errorCode();
    what = e.what();
  }
  ::setrlimit(RLIMIT_AS, &previous);
  t.join();
  ASSERT_NE(code, 0) << "the thread started";
  EXPECT_EQ(what, "PThread::start FATAL: Cannot spawn thread. Error code: " + std::to_string(code) + " (" +
                      std::strerror(code) + ")");
}

TEST(PThread, UnknownPolicyWarnsAtEveryStartAndKeepsTheInheritedScheduling) {
  utility::LogCapture capture;
  int policy = -1;
  auto body = makeRunnable([&]() -> void* {
    policy = currentPolicy();
    return nullptr;
  });
  utility::PThread t(&body, 7, 0, "seven", 0x100000);
  for (int i = 0; i < 2; ++i) {
    t.start();
    t.join();
  }
  EXPECT_EQ(capture.count("PThread::_start: Unknown scheduler type for seven"), 2u);
  EXPECT_EQ(policy, currentPolicy());
}

TEST(PThread, ExceptionsEndingTheBodyAreLoggedAndGiveANullExitValue) {
  utility::LogCapture capture;
  auto stdBody = makeRunnable([]() -> void* { throw std::runtime_error("boom"); });
  auto otherBody = makeRunnable([]() -> void* { throw 5; });
  utility::PThread a(&stdBody, 0, 0, "thrower", 0x100000);
  utility::PThread b(&otherBody, 0, 0, "intThrower", 0x100000);
  void* result = &capture;
  a.start();
  a.join(&result);
  EXPECT_EQ(result, nullptr);
  b.start();
  b.join();
  EXPECT_TRUE(capture.contains("PThread::_start: The thread \"thrower\" exited with an exception: boom"));
  EXPECT_TRUE(capture.contains("PThread::_start: The thread \"intThrower\" exited with an exception"));
}

// A thread that is cancelled and then detached (never joined) unwinds on its
// own; the body's exception handler must pass the unwind on rather than end
// the process. The rounds run in a child process (started afresh, so that the
// thread checks of a sanitizer build allow its threads), where an abort shows
// as its exit status.
TEST(PThreadChild, CancelThenDetachRounds) {
  if (std::getenv("VK_PTHREAD_CANCEL_CHILD") == nullptr) GTEST_SKIP() << "runs only as a child process";
  static std::atomic<int> unwound{0};
  struct CountUnwind {
    ~CountUnwind() { unwound.fetch_add(1); }
  };
  // Never destroyed: a detached thread may still be on its way out of the
  // body's call when the process exits and runs the static destructors.
  static auto& body = *new auto(makeRunnable([]() -> void* {
    CountUnwind counted;
    for (;;) ::usleep(100);  // a cancellation point
    return nullptr;
  }));
  constexpr int kRounds = 200;
  for (int i = 0; i < kRounds; ++i) {
    utility::PThread t(&body, 0, 0, "cancelled", 0x40000);
    t.start();
    if (i % 2 == 0) ::usleep(50);  // some cancelled while sleeping, some at once
    ASSERT_EQ(t.cancel(), 0);
    ASSERT_EQ(t.detach(), 0);
  }
  ASSERT_TRUE(vktest::waitFor([] { return unwound.load() == kRounds; }));
}

TEST(PThread, CancelThenDetachManyTimesDoesNotAbort) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Only async-signal-safe calls until exec.
    char filter[] = "--gtest_filter=PThreadChild.CancelThenDetachRounds";
    char* argv[] = {const_cast<char*>("child"), filter, nullptr};
    char* envp[] = {const_cast<char*>("VK_PTHREAD_CANCEL_CHILD=1"), const_cast<char*>("VK_FORCE_SCHED_OTHER=1"),
                    const_cast<char*>("TMPDIR=/tmp"), nullptr};
    ::execve("/proc/self/exe", argv, envp);
    ::_exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(PThread, CoreAffinity) {
  std::atomic<bool> release{false};
  cpu_set_t seen;
  CPU_ZERO(&seen);
  auto body = makeRunnable([&]() -> void* {
    while (!release) ::usleep(100);
    return nullptr;
  });
  utility::PThread t(&body, 0, 0, "affine", 0x100000);
  EXPECT_EQ(t.dedicateCore(0), ESRCH);  // not running
  EXPECT_EQ(t.cancel(), ESRCH);
  t.start();
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  EXPECT_EQ(t.dedicateCore(0), 0);
  ASSERT_EQ(pthread_getaffinity_np(t.getThreadId(), sizeof(seen), &seen), 0);
  EXPECT_EQ(CPU_COUNT(&seen), 1);
  EXPECT_TRUE(CPU_ISSET(0, &seen));
  if (online > 1) {
    EXPECT_EQ(t.excludeCore(0), 0);
    ASSERT_EQ(pthread_getaffinity_np(t.getThreadId(), sizeof(seen), &seen), 0);
    EXPECT_FALSE(CPU_ISSET(0, &seen));
    EXPECT_EQ(CPU_COUNT(&seen), online - 1);
  }
  {
    utility::LogCapture capture;
    EXPECT_NE(t.dedicateCore(static_cast<int>(online)), 0);
    EXPECT_NE(t.dedicateCore(-1), 0);
    EXPECT_EQ(capture.count("PThread::dedicateCore:  Invalid core id"), 2u);
    EXPECT_TRUE(capture.contains("Invalid core id " + std::to_string(online) + " for thread affine"));
  }
  release = true;
  t.join();
}

// A worker of the graceful shutdown: waits on its condition until stopped;
// with `stayBusy` it ignores the stop request and spins.
class Worker : public utility::Runnable, public vk::utils::GracefulPThreadShutdown {
 public:
  explicit Worker(bool stayBusy)
      : GracefulPThreadShutdown(&cv_, &thread_), stayBusy_(stayBusy), thread_(this, 0, 0, "worker", 0x100000) {
    thread_.start();
  }
  void* run() override {
    busy = true;
    if (stayBusy_) {
      for (;;) ::usleep(200);  // usleep is a cancellation point
    }
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopRequested) cv_.wait_for(lock, std::chrono::milliseconds(100));
    busy = false;
    return nullptr;
  }
  bool isFinished() const { return finished; }
  bool isBusy() const { return busy; }
  utility::PThread& pthread() { return thread_; }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stayBusy_;
  utility::PThread thread_;
};

TEST(GracefulPThreadShutdown, BusyWorkerIsCancelledAfterTheTimeOutWithAWarning) {
  utility::LogCapture capture;
  Worker w(true);
  ASSERT_TRUE(vktest::waitFor([&] { return w.isBusy(); }));
  const auto begin = std::chrono::steady_clock::now();
  w.shutdown("Watchdog", 100);
  // The busy worker is cancelled only once the 100 ms time-out has passed.
  EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(100));
  EXPECT_TRUE(w.isFinished());
  EXPECT_FALSE(w.pthread().isRunning());
  EXPECT_EQ(capture.count("Killing the Watchdog thread as it was busy during shutdown."), 1u);
  w.shutdown("Watchdog", 100);  // already finished: returns at once
  EXPECT_EQ(capture.count("Killing"), 1u);
}

TEST(GracefulPThreadShutdown, CooperativeWorkerStopsWithoutAWarning) {
  utility::LogCapture capture;
  Worker w(false);
  w.shutdown("Lifetime", 10000);
  EXPECT_TRUE(w.isFinished());
  EXPECT_FALSE(w.pthread().isRunning());
  EXPECT_FALSE(capture.contains("Killing"));
}

}  // namespace

namespace {

// A thread with its own stack runs on a stack of the size asked for, which
// is unmapped once the thread is joined (the system library keeps no copy of
// it for later threads); it can be started again.
TEST(PThread, OwnStackIsUnmappedWhenTheThreadIsJoined) {
  // The size connection threads use; the thread sanitizer needs close to
  // 1 MiB of a stack it is handed for itself.
  constexpr std::size_t SIZE = 1024 * 1024;
  void* stackAddress = nullptr;
  std::size_t stackSize = 0;
  auto body = makeRunnable([&]() -> void* {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      pthread_attr_getstack(&attr, &stackAddress, &stackSize);
      pthread_attr_destroy(&attr);
    }
    return nullptr;
  });
  utility::PThread thread(&body, 0, 0, "ownstack", static_cast<int32_t>(SIZE));
  thread.setOwnStack(true);
  for (int run = 0; run < 2; ++run) {
    thread.start();
    ASSERT_EQ(0, thread.join());
    ASSERT_NE(stackAddress, nullptr);
    EXPECT_EQ(stackSize, SIZE);
    // msync on an address that is not mapped fails with ENOMEM.
    const long page = ::sysconf(_SC_PAGESIZE);
    void* first = reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(stackAddress) &
                                          ~static_cast<std::uintptr_t>(page - 1));
    errno = 0;
    EXPECT_EQ(-1, ::msync(first, static_cast<std::size_t>(page), MS_ASYNC)) << "run " << run;
    EXPECT_EQ(ENOMEM, errno);
  }
}

}  // namespace
