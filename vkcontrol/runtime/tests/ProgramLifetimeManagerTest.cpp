// The program lifetime manager on its own "ProgramMngr" thread (normal
// scheduling in tests): hand-over through the two slots, destruction only
// after the runtime machine marked a program ended and only on that thread,
// the full secondary queue, and the unit-testing variant driven by hand.

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "utility/Log.h"
#include "vkcontrol/runtime/ProgramLifetimeManager.h"
#include "vkcontrol/runtime/tests/RuntimeTestSupport.h"
#include "vkcontrol/runtime/vm/WatchdogService.h"

namespace {

using runtime::Program;
using runtime::ProgramLifetimeManager;

// Where and in which state each program was destroyed.
struct Destructions {
  struct Entry {
    std::string program;
    std::string thread;
    bool wasEnded;
  };
  void add(Entry e) {
    std::lock_guard<std::mutex> lock(mutex);
    entries.push_back(std::move(e));
  }
  bool has(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex);
    for (const Entry& e : entries) {
      if (e.program == name) return true;
    }
    return false;
  }
  Entry of(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex);
    for (const Entry& e : entries) {
      if (e.program == name) return e;
    }
    return {};
  }
  std::mutex mutex;
  std::vector<Entry> entries;
};

class TracedProgram : public Program {
 public:
  template <class... A>
  explicit TracedProgram(Destructions* log, A&&... a) : Program(std::forward<A>(a)...), log_(log) {}
  ~TracedProgram() override {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    log_->add({getName(), name, isEnded()});
  }

 private:
  Destructions* log_;
};

template <class Condition>
bool eventually(Condition c) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!c()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

// Threads of this process whose name begins with `prefix` (the kernel keeps
// 15 characters of a name).
int threadsNamed(const std::string& prefix) {
  int count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name.rfind(prefix, 0) == 0) ++count;
  }
  return count;
}

class LifetimeManagerTest : public ::testing::Test {
 protected:
  std::unique_ptr<Program> program(const std::string& name) {
    return runtimetest::makeProgram<TracedProgram>(parts, name, &destroyed);
  }
  runtimetest::ProgramParts parts;
  Destructions destroyed;
};

TEST_F(LifetimeManagerTest, AnUntakenPrimaryIsReplacedAndDestroyedOnTheManagerThread) {
  ProgramLifetimeManager manager;
  manager.setPrimary(program("first"));
  ASSERT_TRUE(eventually([&] { return manager.liveProgramCount() == 1; }));  // offered
  manager.setPrimary(program("second"));
  ASSERT_TRUE(eventually([&] { return destroyed.has("first"); }));
  EXPECT_EQ(destroyed.of("first").thread, "ProgramMngr");
  EXPECT_TRUE(destroyed.of("first").wasEnded);
  Program* taken = nullptr;
  ASSERT_TRUE(eventually([&] { return (taken = manager.takeNextPrimary()) != nullptr; }));
  EXPECT_EQ(taken->getName(), "second");
  EXPECT_EQ(manager.takeNextPrimary(), nullptr);
}

TEST_F(LifetimeManagerTest, ATakenProgramLivesUntilItIsMarkedEnded) {
  ProgramLifetimeManager manager;
  manager.setPrimary(program("primary"));
  Program* taken = nullptr;
  ASSERT_TRUE(eventually([&] { return (taken = manager.takeNextPrimary()) != nullptr; }));
  // Work for the manager's loop: secondaries offered and taken.
  for (int i = 0; i < 5; ++i) {
    manager.addSecondary(program("secondary " + std::to_string(i)));
    Program* s = nullptr;
    ASSERT_TRUE(eventually([&] { return (s = manager.takeNextSecondary()) != nullptr; }));
    s->markEnded();
    manager.wakeUp();
    ASSERT_TRUE(eventually([&] { return destroyed.has("secondary " + std::to_string(i)); }));
  }
  EXPECT_FALSE(destroyed.has("primary"));
  taken->markEnded();
  manager.wakeUp();
  ASSERT_TRUE(eventually([&] { return destroyed.has("primary"); }));
  EXPECT_EQ(destroyed.of("primary").thread, "ProgramMngr");
  for (const auto& e : destroyed.entries) {
    EXPECT_TRUE(e.wasEnded) << e.program;
    EXPECT_EQ(e.thread, "ProgramMngr") << e.program;
  }
}

TEST_F(LifetimeManagerTest, AnEndedProgramIsDestroyedWithoutAWakeUp) {
  ProgramLifetimeManager manager;
  manager.setPrimary(program("primary"));
  Program* taken = nullptr;
  ASSERT_TRUE(eventually([&] { return (taken = manager.takeNextPrimary()) != nullptr; }));
  taken->markEnded();  // the wake-up that follows may come before the wait
  ASSERT_TRUE(eventually([&] { return destroyed.has("primary"); }));
}

TEST_F(LifetimeManagerTest, TheSecondaryAfterAFullQueueWaitsWithOneWarning) {
  ProgramLifetimeManager manager;
  manager.addSecondary(program("offered"));
  ASSERT_TRUE(eventually([&] { return manager.liveProgramCount() == 1; }));
  for (int i = 0; i < 10; ++i) manager.addSecondary(program("queued " + std::to_string(i)));
  EXPECT_FALSE(manager.hasRoomForSecondary());
  EXPECT_FALSE(manager.isIdle());

  utility::LogCapture log;
  std::atomic<bool> added{false};
  std::thread client([&] {
    manager.addSecondary(program("waiting"));
    added = true;
  });
  ASSERT_TRUE(eventually([&] { return log.contains("Secondary program queue full. Execution postponed."); }));
  EXPECT_FALSE(added.load());
  // The runtime machine takes one: the next moves up and the waiting one
  // finds room.
  Program* s = manager.takeNextSecondary();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->getName(), "offered");
  client.join();
  EXPECT_TRUE(added.load());
  EXPECT_EQ(log.count("Secondary program queue full. Execution postponed."), 1u);
  s->markEnded();
  manager.wakeUp();
  ASSERT_TRUE(eventually([&] { return destroyed.has("offered"); }));
}

TEST_F(LifetimeManagerTest, ShutdownDestroysWhatIsStillQueued) {
  {
    ProgramLifetimeManager manager;
    manager.addSecondary(program("offered"));
    manager.addSecondary(program("queued"));
    manager.setPrimary(program("pending"));
  }
  EXPECT_TRUE(destroyed.has("offered"));
  EXPECT_TRUE(destroyed.has("queued"));
  EXPECT_TRUE(destroyed.has("pending"));
}

TEST_F(LifetimeManagerTest, UnitTestingVariantHandsOverOnlyWhenDriven) {
  utility::LogCapture log;
  ProgramLifetimeManager manager(true);
  EXPECT_TRUE(log.contains("ProgramMngr was instantiated for unit testing, it's full functionality is not guaranteed"));
  EXPECT_TRUE(manager.isIdle());
  manager.setPrimary(program("first"));
  manager.setPrimary(program("second"));
  // The first was still pending: destroyed at once, never offered.
  EXPECT_TRUE(destroyed.has("first"));
  EXPECT_EQ(manager.takeNextPrimary(), nullptr);
  manager.processOnce();
  Program* p = manager.takeNextPrimary();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->getName(), "second");
  manager.processOnce();
  EXPECT_FALSE(destroyed.has("second"));
  p->markEnded();
  manager.processOnce();
  EXPECT_TRUE(destroyed.has("second"));
  EXPECT_EQ(manager.liveProgramCount(), 0u);
}

// The runtime machine's stop of its workers, before it is destroyed: the
// script watchdog thread, then the lifetime manager's thread, each with a
// graceful shutdown of 50 ms. Both threads end; the programs still queued are
// not run, and the destructors that follow (a second shutdown each) still
// destroy them.
TEST_F(LifetimeManagerTest, TheWorkerStopEndsTheWatchdogAndManagerThreads) {
  const int watchdogThreadsBefore = threadsNamed("WatchdogService");
  const int managerThreadsBefore = threadsNamed("ProgramMngr");
  {
    runtime::WatchdogService watchdog;
    ProgramLifetimeManager manager;
    manager.setPrimary(program("pending"));
    manager.addSecondary(program("queued"));
    ASSERT_TRUE(eventually([&] { return threadsNamed("WatchdogService") == watchdogThreadsBefore + 1; }));
    ASSERT_TRUE(eventually([&] { return threadsNamed("ProgramMngr") == managerThreadsBefore + 1; }));

    utility::LogCapture log;
    watchdog.shutdown("WatchdogServiceThread", 50);
    manager.shutdown("ProgramLifetimeManager", 50);
    // A joined thread can still be listed for a moment while the kernel
    // takes it down.
    EXPECT_TRUE(eventually([&] { return threadsNamed("WatchdogService") == watchdogThreadsBefore; }));
    EXPECT_TRUE(eventually([&] { return threadsNamed("ProgramMngr") == managerThreadsBefore; }));
    // Neither thread had to be killed.
    EXPECT_FALSE(log.contains("Killing the"));
    EXPECT_FALSE(destroyed.has("queued"));
    // A program set after the stop is held, never handed over.
    manager.setPrimary(program("late"));
  }
  EXPECT_TRUE(destroyed.has("pending"));
  EXPECT_TRUE(destroyed.has("queued"));
  EXPECT_TRUE(destroyed.has("late"));
}

}  // namespace
