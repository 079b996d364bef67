// SemaphoreGuard: a wait interrupted by a signal must not pretend to hold the
// token, and a timed wait gives up empty-handed.

#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "shared_memory/SemaphoreGuard.h"
#include "testsupport/TestEnvironment.h"

namespace {

std::atomic<int> g_signals{0};
void onSignal(int) { g_signals.fetch_add(1); }

long currentSyscall(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long number = -1;
  in >> number;
  return number;
}

int semaphoreValue(sem_t& sem) {
  int value = -1;
  ::sem_getvalue(&sem, &value);
  return value;
}

TEST(SemaphoreGuard, UnlimitedWaitSurvivesSignals) {
  struct sigaction action {};
  action.sa_handler = onSignal;
  ::sigemptyset(&action.sa_mask);
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);

  sem_t sem;
  ASSERT_EQ(::sem_init(&sem, 0, 0), 0);
  std::atomic<pid_t> tid{0};
  std::atomic<bool> held{false};
  std::thread waiter([&] {
    tid = static_cast<pid_t>(::syscall(SYS_gettid));
    shared_memory::SemaphoreGuard guard(&sem, 0);
    held = guard.holds();
  });
  ASSERT_TRUE(vktest::waitFor([&] { return tid != 0 && currentSyscall(tid) == SYS_futex; }));
  ::pthread_kill(waiter.native_handle(), SIGUSR1);
  ASSERT_TRUE(vktest::waitFor([&] { return g_signals.load() > 0; }));
  ASSERT_EQ(::sem_post(&sem), 0);
  waiter.join();
  EXPECT_TRUE(held.load());
  // One token went in and came back: a guard that had "held" after the
  // interruption would have posted a second one.
  EXPECT_EQ(semaphoreValue(sem), 1);
  ::sem_destroy(&sem);
  ::sigaction(SIGUSR1, &previous, nullptr);
}

TEST(SemaphoreGuard, TimedWaitAndMove) {
  sem_t sem;
  ASSERT_EQ(::sem_init(&sem, 0, 1), 0);
  {
    shared_memory::SemaphoreGuard first(&sem, 1000);
    EXPECT_TRUE(first.holds());
    shared_memory::SemaphoreGuard second(&sem, 1000);  // times out
    EXPECT_FALSE(second.holds());
    shared_memory::SemaphoreGuard moved(std::move(first));
    EXPECT_FALSE(first.holds());
    EXPECT_TRUE(moved.holds());
    EXPECT_EQ(semaphoreValue(sem), 0);
  }
  EXPECT_EQ(semaphoreValue(sem), 1);
  EXPECT_FALSE(shared_memory::SemaphoreGuard(nullptr, 0).holds());
  ::sem_destroy(&sem);
}

}  // namespace
