/*
 * Tests how the mutex picks its locking protocol from HOST_ARCH at construction, how the two
 * guards release it, and what happens when a pthread call fails. Several tests probe the state
 * from outside with pthread_mutex_trylock on the native handle. A result of 0 means that the probe
 * itself took the lock, so an unlock has to follow before the mutex is destroyed.
 */
#include "utility/Mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "testsupport/TestEnvironment.h"
#include "utility/Log.h"

namespace {

// The two tests that misuse a mutex on purpose would be reported by
// ThreadSanitizer before the behaviour under test shows.
#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif

TEST(Mutex, Arm64HostWarnsOnEveryConstructionAndDropsPriorityInheritance) {
  ::setenv("HOST_ARCH", "arm64", 1);
  testing::internal::CaptureStderr();
  {
    utility::Mutex a("first");
    utility::Mutex b;
    EXPECT_FALSE(a.usesPriorityInheritance());
    EXPECT_FALSE(b.usesPriorityInheritance());
  }
  const std::string err = testing::internal::GetCapturedStderr();
  ::unsetenv("HOST_ARCH");
  const std::string line = "WARN: ARM architecture detected. Using PTHREAD_PRIO_NONE\n";
  // The text carries no mutex name and appears twice, once for each construction.
  EXPECT_EQ(err, line + line);
}

TEST(Mutex, OtherHostsUsePriorityInheritanceSilently) {
  // Neither "arm" nor an empty value counts as arm64, so the choice does not rest on a prefix or
  // on the variable merely being set.
  for (const char* arch : {"x86_64", "arm", ""}) {
    ::setenv("HOST_ARCH", arch, 1);
    testing::internal::CaptureStderr();
    utility::Mutex m("m");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << arch;
    EXPECT_TRUE(m.usesPriorityInheritance()) << arch;
  }
  ::unsetenv("HOST_ARCH");
  utility::Mutex m;
  EXPECT_TRUE(m.usesPriorityInheritance());
  EXPECT_EQ(m.getName(), "Unknown");
}

TEST(Mutex, AutoLockReleasesWhenAnExceptionPasses) {
  utility::Mutex m("m");
  try {
    utility::AutoLock guard(m);
    // Thrown while the guard is alive, so only its destructor, run during unwinding, can release
    // the mutex.
    throw std::runtime_error("x");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(pthread_mutex_trylock(m.getNativeHandle()), 0);
  m.unlock();
}

TEST(Mutex, AutoTryLockOnAMutexHeldElsewhereLeavesItLocked) {
  utility::Mutex m("m");
  std::atomic<bool> locked{false}, release{false};
  std::thread holder([&] {
    utility::AutoLock guard(m);
    locked = true;
    while (!release) std::this_thread::yield();
  });
  // Without this wait the guard below could get the lock before the holder does.
  ASSERT_TRUE(vktest::waitFor([&] { return locked.load(); }));
  {
    utility::AutoTryLock tryLock(m);
    EXPECT_FALSE(tryLock.ownsLock());
  }
  // Still held by the other thread after the guard went away.
  EXPECT_NE(pthread_mutex_trylock(m.getNativeHandle()), 0);
  // Must come before the join, since the holder spins until it sees this flag.
  release = true;
  holder.join();
  {
    utility::AutoTryLock tryLock(m);
    EXPECT_TRUE(tryLock.ownsLock());
  }
  EXPECT_EQ(pthread_mutex_trylock(m.getNativeHandle()), 0);
  m.unlock();
}

TEST(MutexDeathTest, FailedUnlockEndsTheProcessWithStatus255) {
  if (kThreadSanitizer) GTEST_SKIP() << "deliberate mutex misuse";
  // This style runs the test binary afresh for the child instead of only forking it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Only the low eight bits of an exit status are kept, so exit(-1) is seen as 255. The message is
  // a regular expression, hence the escaped brackets.
  EXPECT_EXIT(
      {
        utility::Mutex m("my::Owner::Owner()");
        m.unlock();  // not locked: the PI mutex refuses with EPERM
      },
      testing::ExitedWithCode(255),
      "Mutex, my::Owner::Owner\\(\\) - unlock failed! Error code = 1\nmy::Owner::Owner\\(\\) Mutex::unlock\\(\\) "
      "calling exit\\(-1\\)");
}

TEST(Mutex, DestroyingALockedMutexLogsAndGoesOn) {
  if (kThreadSanitizer) GTEST_SKIP() << "deliberate mutex misuse";
  utility::LogCapture capture;
  auto* m = new utility::Mutex("held");
  m->lock();
  // Allocated on the heap so that destruction happens here, while the capture is still alive to be
  // checked. Error 16 is EBUSY on Linux, and the process carries on.
  delete m;
  ASSERT_EQ(capture.entries().size(), 1u);
  EXPECT_EQ(capture.entries()[0].level, 0);
  EXPECT_EQ(capture.lines()[0], "Mutex, held- Could not destroy the mutex. Error code = 16\n");
}

}  // namespace
