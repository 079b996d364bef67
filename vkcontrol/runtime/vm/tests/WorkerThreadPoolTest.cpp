// The worker pool on real threads: slots, deferred start and growth, the two
// kinds of worker, stopping and destruction, and the asynchronous step of a
// builtin (a result, a failure raised on every step, the stack enlarged and
// the copy retried, cancel).

#include <gtest/gtest.h>
#include <grp.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "exceptions/ScriptExceptions.h"
#include "testsupport/TestEnvironment.h"
#include "utility/Log.h"
#include "vkcontrol/runtime/vm/WorkerThreadPool.h"
#include "vkcontrol/runtime/vm/tests/VmTestSupport.h"
#include "vkcontrol/runtime/vm/tests/WorkerPoolTestSupport.h"

namespace {

using runtime::Task;
using runtime::WorkerThreadPool;
namespace rex = runtime_exception;

using pooltest::PoolProgram;

// What the task functions below see and do; one test at a time uses them.
std::atomic<int> gRelease{0};
std::atomic<int> gStarted{0};
char gThreadName[16];

bool addOne(runtime::ValueStack& s, runtime::Program&) {
  const std::int32_t v = s.popInt();
  s.pushInt(v + 1);
  prctl(PR_GET_NAME, gThreadName, 0, 0, 0);
  return true;
}
bool throwScriptError(runtime::ValueStack&, runtime::Program&) { throw rex::indexOutOfRangeException(); }
bool throwStandardError(runtime::ValueStack&, runtime::Program&) { throw std::runtime_error("broken"); }
bool returnFalse(runtime::ValueStack&, runtime::Program&) { return false; }
// Runs until released.
bool blockUntilReleased(runtime::ValueStack& s, runtime::Program&) {
  ++gStarted;
  vktest::waitFor([] { return gRelease.load() != 0; }, std::chrono::seconds(10));
  s.pushInt(7);
  return true;
}

void copyOneInt(runtime::ValueStack& from, runtime::ValueStack& to) { to.pushValue(from.fromTop(0)); }
// More than the 8192 bytes of a fresh task stack: 300 strings of 1 KiB.
void copyManyStrings(runtime::ValueStack&, runtime::ValueStack& to) {
  for (int i = 0; i < 300; ++i) to.pushString(std::string(1000, 'x'));
}
bool countStrings(runtime::ValueStack& s, runtime::Program&) {
  const std::uint32_t n = s.size();
  s.pop(n);
  s.pushInt(static_cast<std::int32_t>(n));
  return true;
}

// Steps the builtin until it finishes (true) or the wait runs out.
bool stepUntilDone(runtime::Thread& t, runtime::TaskFunction f, runtime::CopyArguments copy, bool nonRealTime) {
  return vktest::waitFor([&] { return runtime::stepAsyncTask(t, f, copy, nullptr, nonRealTime); });
}

TEST(WorkerThreadPoolTest, SlotsAreTheScriptThreadsAndAnotherIndexIsRefused) {
  PoolProgram p;
  EXPECT_EQ(&p.pool().getTask(50), &p.pool().getTask(50));
  utility::LogCapture log;
  for (std::int32_t index : {51, -1}) {
    EXPECT_EQ(vmtest::scriptError([&] { p.pool().getTask(index); }).getPayload(), "threadpool_full:") << index;
  }
  EXPECT_EQ(log.count("No more worker threads available"), 2u);
  EXPECT_THROW(runtime::NonRealTimeTaskWrapper(nullptr), rex::runtimeErrorUnknownProblemException);
  EXPECT_STREQ(runtime::taskStatusName(5), "TaskFailed");
  EXPECT_STREQ(runtime::taskStatusName(6), "unknownTaskStatus");
  EXPECT_STREQ(runtime::workerStatusName(4), "Done");
}

TEST(WorkerThreadPoolTest, TheRuntimeThreadDoesNotWaitForAWorkerHoldingThePoolMutex) {
  PoolProgram p;
  runtime::Thread& t = p.thread(4);
  t.getValueStack().pushInt(41);
  // A worker busy under the pool mutex (as while it starts new threads).
  p.pool().mutexForTest().lock();
  std::atomic<bool> stepped{false};
  std::thread runtimeThread([&] {
    (void)runtime::stepAsyncTask(t, &addOne, &copyOneInt, nullptr, false);
    stepped = true;
  });
  const bool steppedWhileHeld = vktest::waitFor([&] { return stepped.load(); }, std::chrono::seconds(10));
  p.pool().mutexForTest().unlock();
  runtimeThread.join();
  EXPECT_TRUE(steppedWhileHeld) << "the builtin's step waited for the pool mutex";
  // The wake-up it asked for is delivered once the mutex is free (here by
  // the next step: no worker runs yet that could deliver it).
  ASSERT_TRUE(stepUntilDone(t, &addOne, &copyOneInt, false));
  EXPECT_EQ(runtime::streamForm(t.getValueStack().fromTop(0)), "42");
}

TEST(WorkerThreadPoolTest, DeferredWorkersStartOnTheFirstWakeAndTheResultReachesTheThread) {
  PoolProgram p(true);
  EXPECT_EQ(p.pool().realTimeThreadCount(), 0u);
  EXPECT_FALSE(p.pool().hasNonRealTimeThread());
  runtime::Thread& t = p.thread(3);
  t.getValueStack().pushInt(41);
  // The first step fills the slot and wakes (and so starts) a worker.
  EXPECT_FALSE(runtime::stepAsyncTask(t, &addOne, &copyOneInt, nullptr, false));
  // Worker 0, and two more once it takes the task with nobody left idle.
  const std::size_t threads = p.pool().realTimeThreadCount();
  EXPECT_TRUE(threads == 1u || threads == 3u) << threads;
  ASSERT_TRUE(stepUntilDone(t, &addOne, &copyOneInt, false));
  EXPECT_EQ(runtime::streamForm(t.getValueStack().fromTop(0)), "42");
  EXPECT_EQ(std::string(gThreadName), "TPoolWorker0");
  EXPECT_EQ(p.pool().getTask(3).status(), runtime::AwaitingTask);
  EXPECT_FALSE(p.pool().hasNonRealTimeThread());

  // A non-real-time task runs on the other worker only, and its slot loses
  // the mark when the result is taken.
  t.getValueStack().pushInt(1);
  ASSERT_TRUE(stepUntilDone(t, &addOne, &copyOneInt, true));
  EXPECT_EQ(std::string(gThreadName).rfind("TPoolNonRealTim", 0), 0u) << gThreadName;
  EXPECT_FALSE(p.pool().getTask(3).isNonRealTime());
  EXPECT_EQ(runtime::streamForm(t.getValueStack().fromTop(0)), "2");
}

TEST(WorkerThreadPoolTest, AFailedTaskIsRaisedOnEveryStepUntilTheThreadIsCancelled) {
  PoolProgram p(false);
  runtime::Thread& t = p.thread(2);
  struct Case {
    runtime::TaskFunction function;
    const char* payload;
  };
  const Case cases[] = {
      {&throwScriptError, "index_out_of_range:"},
      {&throwStandardError, "unknown_runtime_error:std\\:\\:exception caught in Task\\:\\:run():"},
      // A false result keeps the error stored before.
      {&returnFalse, "unknown_runtime_error:std\\:\\:exception caught in Task\\:\\:run():"},
  };
  for (const Case& c : cases) {
    t.getValueStack().pushInt(0);
    EXPECT_FALSE(runtime::stepAsyncTask(t, c.function, &copyOneInt, nullptr, false));
    ASSERT_TRUE(vktest::waitFor([&] { return p.pool().getTask(2).status() == runtime::TaskFailed; }));
    for (int step = 0; step < 2; ++step) {
      EXPECT_EQ(vmtest::scriptError([&] { runtime::stepAsyncTask(t, c.function, &copyOneInt, nullptr, false); })
                    .getPayload(),
                c.payload);
    }
    t.cancelAsyncTask();  // a finished slot is emptied at once
    EXPECT_EQ(p.pool().getTask(2).status(), runtime::AwaitingTask);
    EXPECT_EQ(p.pool().getTask(2).getStack()->size(), 0u);
    t.getValueStack().pop();
  }
}

TEST(WorkerThreadPoolTest, ArgumentsTooLargeForTheTaskStackAreCopiedAgainAfterAWorkerEnlargesIt) {
  PoolProgram p(false);
  runtime::Thread& t = p.thread(4);
  EXPECT_FALSE(runtime::stepAsyncTask(t, &countStrings, &copyManyStrings, nullptr, false));
  Task& task = p.pool().getTask(4);
  // Either still waiting for the worker, or already grown once.
  EXPECT_TRUE(task.status() == runtime::EnlargeStack || task.status() == runtime::AwaitingTask);
  ASSERT_TRUE(stepUntilDone(t, &countStrings, &copyManyStrings, false));
  EXPECT_EQ(runtime::streamForm(t.getValueStack().fromTop(0)), "300");
  EXPECT_GE(task.getStack()->dataCapacity(), 300u * 257u);
}

TEST(WorkerThreadPoolTest, BusyWorkersGrowThePoolTwoThreadsAtATime) {
  gRelease = 0;
  gStarted = 0;
  PoolProgram p(false);
  EXPECT_EQ(p.pool().realTimeThreadCount(), 1u);
  // The only worker takes the first task with nobody left idle: two more.
  p.thread(5).getValueStack().pushInt(0);
  runtime::stepAsyncTask(p.thread(5), &blockUntilReleased, &copyOneInt, nullptr, false);
  ASSERT_TRUE(vktest::waitFor([&] { return p.pool().realTimeThreadCount() == 3u; }));
  // Two busy, one idle: a second task leaves one idle, no growth.
  p.thread(6).getValueStack().pushInt(0);
  runtime::stepAsyncTask(p.thread(6), &blockUntilReleased, &copyOneInt, nullptr, false);
  ASSERT_TRUE(vktest::waitFor([&] { return gStarted.load() == 2; }));
  EXPECT_EQ(p.pool().realTimeThreadCount(), 3u);
  gRelease = 1;
  EXPECT_TRUE(stepUntilDone(p.thread(5), &blockUntilReleased, &copyOneInt, false));
  EXPECT_TRUE(stepUntilDone(p.thread(6), &blockUntilReleased, &copyOneInt, false));
}

// Runs until the pool asks it to give up through the abort flag.
std::shared_ptr<std::int32_t> gAbort;
bool runUntilAborted(runtime::ValueStack&, runtime::Program&) {
  ++gStarted;
  std::shared_ptr<std::int32_t> flag = gAbort;
  vktest::waitFor([&] { return std::atomic_ref<std::int32_t>(*flag).load() != 0; }, std::chrono::seconds(10));
  throw rex::indexOutOfRangeException();
}

TEST(WorkerThreadPoolTest, StoppingWhileRunningAsksTheFunctionToGiveUpAndRecordsNothing) {
  gStarted = 0;
  utility::LogCapture log;
  {
    PoolProgram p(false);
    gAbort = std::make_shared<std::int32_t>(0);
    runtime::Thread& t = p.thread(7);
    t.getValueStack().pushInt(0);
    runtime::stepAsyncTask(t, &runUntilAborted, &copyOneInt, gAbort, false);
    ASSERT_TRUE(vktest::waitFor([] { return gStarted.load() == 1; }));
    p.program.abortAsyncWork();
    EXPECT_TRUE(p.pool().isStopped());
    EXPECT_EQ(std::atomic_ref<std::int32_t>(*gAbort).load(), 1);
    // The function gave up with an error: a stopped slot records none and
    // stays Running; its builtin sees no progress.
    p.pool().shutdown();
    EXPECT_EQ(p.pool().getTask(7).status(), runtime::Running);
    EXPECT_FALSE(runtime::stepAsyncTask(t, &runUntilAborted, &copyOneInt, gAbort, false));
  }
  EXPECT_EQ(log.count("Runtime exception caught in Task::run()"), 0u);
  EXPECT_EQ(log.count("When destroying thread pool"), 0u);
}

TEST(WorkerThreadPoolTest, FillingABusySlotFailsIt) {
  PoolProgram p;
  Task& task = p.pool().getTask(9);
  task.setStatus(runtime::TaskDone);
  utility::LogCapture log;
  task.setTask(&addOne, nullptr);
  EXPECT_EQ(task.status(), runtime::TaskFailed);
  EXPECT_EQ(task.getError().getPayload(),
            "unknown_runtime_error:Async task failed as task status was not properly reset:");
  EXPECT_TRUE(log.contains("WorkerThreadPool failed to set task as it was not empty"));
}

TEST(WorkerThreadPoolTest, DestructionWaitsForAStuckWorkerWithAWarning) {
  gRelease = 0;
  gStarted = 0;
  utility::LogCapture log;
  std::atomic<bool> destroyed{false};
  {
    WorkerThreadPool::DestructionTimes times;
    times.warnAfterPasses = 3;
    auto p = std::make_unique<PoolProgram>(false, times);
    p->thread(8).getValueStack().pushInt(0);
    runtime::stepAsyncTask(p->thread(8), &blockUntilReleased, &copyOneInt, nullptr, false);
    ASSERT_TRUE(vktest::waitFor([] { return gStarted.load() == 1; }));
    std::thread release([&] {
      vktest::waitFor([&] { return log.contains("When destroying thread pool, threads hangs for more than a second."); });
      gRelease = 1;
    });
    p.reset();
    destroyed = true;
    release.join();
  }
  EXPECT_TRUE(destroyed.load());
  EXPECT_EQ(log.count("When destroying thread pool, threads hangs for more than a second."), 1u);
  EXPECT_EQ(log.count("Attempting to kill"), 0u);
}

TEST(WorkerThreadPoolTest, AProgramEndingItsAsyncWorkResetsItsEtherNetIpEnvironment) {
  struct CountingEnvironment : runtime::IEIPProgramEnvironment {
    explicit CountingEnvironment(int* n) : resets(n) {}
    void reset() override { ++*resets; }
    int* resets;
  };
  int resets = 0;
  PoolProgram p;
  EXPECT_EQ(p.program.xmlrpcInstances().size(), 0u);
  p.program.installEipEnvironment(std::make_unique<CountingEnvironment>(&resets));
  p.program.abortAsyncWork();
  EXPECT_EQ(resets, 1);
  EXPECT_TRUE(p.pool().isStopped());
  EXPECT_TRUE(p.pool().getTask(0).isStopRequested());
}

// Fills a slot with a task of the given kind without waking any worker.
void fillWithoutWaking(WorkerThreadPool& pool, std::int32_t slot, bool nonRealTime, std::int32_t argument) {
  Task& task = pool.getTask(slot);
  task.setStack(pool.takeSpareValueStack());
  pool.createSpareValueStack();
  task.getStack()->pushInt(argument);
  task.setNonRealTime(nonRealTime);
  task.setTask(&addOne, nullptr);
  ASSERT_EQ(task.status(), runtime::ReadyToRun);
}

TEST(WorkerThreadPoolTest, ATaskWaitsForAWorkerOfItsOwnKind) {
  {
    // A non-real-time task in slot 1 is passed over by the real-time workers
    // that run the task of slot 2.
    PoolProgram p(true);
    fillWithoutWaking(p.pool(), 1, true, 10);
    p.thread(2).getValueStack().pushInt(20);
    ASSERT_TRUE(stepUntilDone(p.thread(2), &addOne, &copyOneInt, false));
    EXPECT_EQ(std::string(gThreadName), "TPoolWorker0");
    EXPECT_EQ(p.pool().getTask(1).status(), runtime::ReadyToRun);
    EXPECT_FALSE(p.pool().hasNonRealTimeThread());
    p.pool().notifyNonRealTimeWorker();
    ASSERT_TRUE(vktest::waitFor([&] { return p.pool().getTask(1).status() == runtime::TaskDone; }));
    EXPECT_EQ(std::string(gThreadName).rfind("TPoolNonRealTim", 0), 0u) << gThreadName;
    EXPECT_EQ(runtime::streamForm(p.pool().getTask(1).getStack()->fromTop(0)), "11");
  }
  {
    // And the reverse: the non-real-time worker passes a real-time task over.
    PoolProgram p(true);
    fillWithoutWaking(p.pool(), 1, false, 30);
    p.thread(2).getValueStack().pushInt(40);
    ASSERT_TRUE(stepUntilDone(p.thread(2), &addOne, &copyOneInt, true));
    EXPECT_EQ(std::string(gThreadName).rfind("TPoolNonRealTim", 0), 0u) << gThreadName;
    EXPECT_EQ(p.pool().getTask(1).status(), runtime::ReadyToRun);
    EXPECT_EQ(p.pool().realTimeThreadCount(), 0u);
    p.pool().notifyRealTimeWorkers();
    ASSERT_TRUE(vktest::waitFor([&] { return p.pool().getTask(1).status() == runtime::TaskDone; }));
    EXPECT_EQ(std::string(gThreadName), "TPoolWorker0");
  }
}

TEST(WorkerThreadPoolTest, TheRealTimeWorkersGrowToFiftyOneAndThenReportTheirCapacity) {
  gRelease = 0;
  gStarted = 0;
  utility::LogCapture log;
  PoolProgram p(false);
  // Every slot busy at once: each take that leaves no worker idle adds two
  // threads until there are 51; the last take finds no room.
  for (std::int32_t id = 0; id < WorkerThreadPool::TASK_SLOTS; ++id) {
    p.thread(id).getValueStack().pushInt(0);
    // A step finds no spare stack until a worker has made the next one.
    ASSERT_TRUE(vktest::waitFor([&] {
      EXPECT_FALSE(runtime::stepAsyncTask(p.thread(id), &blockUntilReleased, &copyOneInt, nullptr, false));
      return p.pool().getTask(id).status() != runtime::AwaitingTask;
    })) << id;
  }
  ASSERT_TRUE(vktest::waitFor([] { return gStarted.load() == WorkerThreadPool::TASK_SLOTS; },
                              std::chrono::seconds(10)));
  EXPECT_EQ(p.pool().realTimeThreadCount(), WorkerThreadPool::MAX_REAL_TIME_THREADS);
  EXPECT_EQ(log.count("WorkerThreadPool is out of capacity. Some async requests might lag or block."), 1u);
  gRelease = 1;
  for (std::int32_t id = 0; id < WorkerThreadPool::TASK_SLOTS; ++id) {
    EXPECT_TRUE(stepUntilDone(p.thread(id), &blockUntilReleased, &copyOneInt, false)) << id;
  }
  EXPECT_EQ(p.pool().realTimeThreadCount(), WorkerThreadPool::MAX_REAL_TIME_THREADS);
}

bool blockThenThrow(runtime::ValueStack&, runtime::Program&) {
  ++gStarted;
  vktest::waitFor([] { return gRelease.load() != 0; }, std::chrono::seconds(10));
  throw rex::indexOutOfRangeException();
}

TEST(WorkerThreadPoolTest, ASlotCancelledWhileRunningIsResetByItsWorkerWithoutAnError) {
  gRelease = 0;
  gStarted = 0;
  utility::LogCapture log;
  PoolProgram p(false);
  runtime::Thread& t = p.thread(7);
  Task& task = p.pool().getTask(7);
  const std::string noError = task.getError().getPayload();
  t.getValueStack().pushInt(0);
  runtime::stepAsyncTask(t, &blockThenThrow, &copyOneInt, nullptr, false);
  ASSERT_TRUE(vktest::waitFor([] { return gStarted.load() == 1; }));
  t.cancelAsyncTask();
  EXPECT_TRUE(task.isStopRequested());
  EXPECT_EQ(task.status(), runtime::Running);
  // The builtin sees no progress while the stop is pending.
  EXPECT_FALSE(runtime::stepAsyncTask(t, &blockThenThrow, &copyOneInt, nullptr, false));
  gRelease = 1;
  // The function throws when released: nothing is recorded, and its worker
  // empties the slot in its next pass.
  ASSERT_TRUE(vktest::waitFor([&] { return task.status() == runtime::AwaitingTask; }));
  EXPECT_FALSE(task.isStopRequested());
  EXPECT_EQ(task.getError().getPayload(), noError);
  EXPECT_EQ(task.getStack()->size(), 0u);
  EXPECT_EQ(log.count("Runtime exception caught in Task::run()"), 0u);
  // The slot serves the next builtin.
  t.getValueStack().pushInt(5);
  ASSERT_TRUE(stepUntilDone(t, &addOne, &copyOneInt, false));
  EXPECT_EQ(runtime::streamForm(t.getValueStack().fromTop(0)), "6");
}

TEST(WorkerThreadPoolTest, AnIdlePoolIsDestroyedWithoutWaitingForItsWorkers) {
  utility::LogCapture log;
  {
    PoolProgram p(false);
    EXPECT_EQ(p.pool().realTimeThreadCount(), 1u);
    EXPECT_TRUE(p.pool().hasNonRealTimeThread());
    // A pool that has run a task of each kind.
    p.thread(1).getValueStack().pushInt(1);
    ASSERT_TRUE(stepUntilDone(p.thread(1), &addOne, &copyOneInt, false));
    ASSERT_TRUE(stepUntilDone(p.thread(1), &addOne, &copyOneInt, true));
  }
  EXPECT_EQ(log.count("When destroying thread pool, threads hangs for more than a second."), 0u);
  EXPECT_EQ(log.count("Attempting to kill"), 0u);
}

TEST(WorkerThreadPoolTest, TheNonRealTimeStepRunsOnTheEnvironmentsCurrentThread) {
  PoolProgram p(true);
  vmtest::FakeEnvironment env;
  EXPECT_EQ(vmtest::scriptError([&] { runtime::executeNonRealTimeTask(env, &addOne, &copyOneInt); }).getPayload()
                .rfind("runtime_error_unknown_problem", 0),
            0u);
  env.current = &p.thread(4);
  p.thread(4).getValueStack().pushInt(8);
  ASSERT_TRUE(vktest::waitFor([&] { return runtime::executeNonRealTimeTask(env, &addOne, &copyOneInt); }));
  EXPECT_EQ(runtime::streamForm(p.thread(4).getValueStack().fromTop(0)), "9");
  EXPECT_EQ(std::string(gThreadName).rfind("TPoolNonRealTim", 0), 0u) << gThreadName;
  EXPECT_FALSE(p.pool().getTask(4).isNonRealTime());
  EXPECT_EQ(p.pool().realTimeThreadCount(), 0u);
}

// The scheduling policy the task function last ran with.
std::atomic<int> gPolicy{-1};
bool addOneAndNotePolicy(runtime::ValueStack& s, runtime::Program& p) {
  int policy = -1;
  sched_param param{};
  pthread_getschedparam(pthread_self(), &policy, &param);
  gPolicy = policy;
  return addOne(s, p);
}

// Body of the unprivileged child below (skipped unless run as that child):
// real-time scheduling is asked for and refused, and both kinds of worker
// still run their tasks, with normal scheduling and one warning.
TEST(WorkerThreadPoolChild, RealTimeRefused) {
  if (std::getenv("VK_POOL_CHILD") == nullptr) GTEST_SKIP() << "runs only as a child process";
  // The test main forces normal scheduling; this child asks for real time.
  ::setenv("VK_FORCE_SCHED_OTHER", "0", 1);
  utility::LogCapture log;
  PoolProgram p(false);
  runtime::Thread& t = p.thread(1);
  t.getValueStack().pushInt(1);
  ASSERT_TRUE(stepUntilDone(t, &addOneAndNotePolicy, &copyOneInt, false));
  EXPECT_EQ(runtime::streamForm(t.getValueStack().fromTop(0)), "2");
  EXPECT_EQ(std::string(gThreadName).rfind("TPoolWorker", 0), 0u) << gThreadName;
  EXPECT_EQ(gPolicy.load(), SCHED_OTHER);
  gPolicy = -1;
  ASSERT_TRUE(stepUntilDone(t, &addOneAndNotePolicy, &copyOneInt, true));
  EXPECT_EQ(std::string(gThreadName).rfind("TPoolNonRealTim", 0), 0u) << gThreadName;
  EXPECT_EQ(gPolicy.load(), SCHED_OTHER);
  EXPECT_EQ(log.count("PThread::_start: SCHED_FIFO - Failed to set scheduling parameters for TPoolWorker0"), 1u);
  EXPECT_EQ(log.count("Failed to set scheduling parameters"), 1u);
}

// Real-time scheduling is really asked for here (the switch that forces
// normal scheduling is off), in a child without the right to it.
TEST(WorkerThreadPoolTest, WorkersFallBackToNormalSchedulingWhereRealTimeIsRefused) {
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
    char filter[] = "--gtest_filter=WorkerThreadPoolChild.RealTimeRefused";
    char* argv[] = {const_cast<char*>("child"), filter, nullptr};
    char* envp[] = {const_cast<char*>("VK_POOL_CHILD=1"), const_cast<char*>("VK_FORCE_SCHED_OTHER=0"),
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

// Copies one Int, then meets a bad argument.
void copyOneThenRefuse(runtime::ValueStack& from, runtime::ValueStack& to) {
  to.pushValue(from.fromTop(0));
  throw rex::indexOutOfRangeException();
}

TEST(WorkerThreadPoolTest, AnArgumentErrorLeavesTheSlotEmptyAndTheNextThreadASpareStack) {
  PoolProgram p(false);
  runtime::Thread& t = p.thread(2);
  t.getValueStack().pushInt(1);
  EXPECT_THROW(runtime::stepAsyncTask(t, &addOne, &copyOneThenRefuse, nullptr, false),
               rex::indexOutOfRangeException);
  Task& task = p.pool().getTask(2);
  EXPECT_EQ(task.status(), runtime::AwaitingTask);
  ASSERT_NE(task.getStack(), nullptr);
  EXPECT_EQ(task.getStack()->size(), 0u);
  // The slot took the spare stack and no worker was woken to make the next.
  runtime::Thread& other = p.thread(3);
  other.getValueStack().pushInt(2);
  ASSERT_TRUE(stepUntilDone(other, &addOne, &copyOneInt, false));
  EXPECT_EQ(runtime::streamForm(other.getValueStack().fromTop(0)), "3");
  // The failed thread's slot serves its next call from the start.
  ASSERT_TRUE(stepUntilDone(t, &addOne, &copyOneInt, false));
  EXPECT_EQ(runtime::streamForm(t.getValueStack().fromTop(0)), "2");
}

}  // namespace
