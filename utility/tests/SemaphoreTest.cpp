/*
 * Checks the semaphore wrapper: the time-out arithmetic, counting, cross-thread wake-up, named
 * semaphores and failed initialisation. Results follow a sign convention that the tests pin down:
 * 0 is success, the wait and post calls return a positive error number, and getValue returns a
 * negative value on failure. Ordinary outcomes such as a time-out stay out of the log, whereas
 * failed operations are logged, which the tests observe through a log capture.
 */
#include "utility/Semaphore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>
#include <thread>

#include "utility/Log.h"

namespace {

TEST(Semaphore, AddMicrosecondsCarriesIntoSeconds) {
  struct Case {
    time_t sec;
    long nsec;
    uint32_t us;
    time_t wantSec;
    long wantNsec;
  } cases[] = {
      {10, 0, 0, 10, 0},
      {10, 0, 1500000, 11, 500000000},
      {10, 600000000, 400000, 11, 0},          // exactly one second: carry
      {10, 999999999, 1, 11, 999},             // nanoseconds pass 999 999 999
      {10, 500000000, 499999, 10, 999999000},  // just below the carry
      {0, 0, 4294967295u, 4294, 967295000},    // largest time-out
  };
  // In the last row 4294967295 us splits into 4294 s and 967295 us, that is 967295000 ns. A
  // product computed in 32 bits would overflow.
  for (const auto& c : cases) {
    timespec ts{c.sec, c.nsec};
    utility::addMicrosecondsToTimespec(ts, c.us);
    EXPECT_EQ(ts.tv_sec, c.wantSec) << c.us;
    EXPECT_EQ(ts.tv_nsec, c.wantNsec) << c.us;
  }
}

// The shared-memory guard's time-outs are 64-bit.
TEST(Semaphore, AddMicrosecondsTakesCountsBeyond32Bits) {
  // 5000000001 us is 5000 s plus 1000 ns; 999999999 + 1000 passes one second, so the result is 10
  // + 5000 + 1 = 5011 s and 999 ns.
  timespec ts{10, 999999999};
  utility::addMicrosecondsToTimespec(ts, 5000000001ULL);
  EXPECT_EQ(ts.tv_sec, 5011);
  EXPECT_EQ(ts.tv_nsec, 999);
}

TEST(Semaphore, EmptyCountTimesOutAndTryWaitAgainWithoutLogging) {
  utility::LogCapture capture;
  utility::Semaphore s(0);
  // The two calls report an empty count differently: a timed wait that ran out gives ETIMEDOUT, a
  // non-blocking attempt gives EAGAIN.
  EXPECT_EQ(s.timedWait(100000), ETIMEDOUT);
  EXPECT_EQ(s.tryWait(), EAGAIN);
  EXPECT_TRUE(capture.entries().empty());
}

TEST(Semaphore, CountsPostsAndWaits) {
  utility::Semaphore s(2);
  // Starts at -1 so that a getValue which returned 0 without storing anything would be noticed.
  int v = -1;
  EXPECT_EQ(s.getValue(v), 0);
  EXPECT_EQ(v, 2);
  EXPECT_EQ(s.tryWait(), 0);
  // Cannot block, because tryWait has lowered the count from 2 to 1. This wait takes it to 0 and
  // the post brings it back to 1.
  EXPECT_EQ(s.wait(), 0);
  EXPECT_EQ(s.post(), 0);
  EXPECT_EQ(s.getValue(&v), 0);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(s.reinit(5), 0);
  EXPECT_EQ(s.getValue(v), 0);
  EXPECT_EQ(v, 5);
}

TEST(Semaphore, TimedWaitTakesAPostFromAnotherThread) {
  utility::Semaphore s(0);
  std::thread poster([&] { s.post(); });
  // Succeeds whether the post comes before or during the wait; the long limit matters only if the
  // post never arrives.
  EXPECT_EQ(s.timedWait(10000000), 0);
  poster.join();
}

TEST(Semaphore, NamedSemaphoreIsCreatedWithMode0700KeepsItsCountAndIsUnlinked) {
  // The process id keeps test processes running at the same time from opening each other's
  // semaphore.
  const std::string name = "/vk_utility_test_" + std::to_string(::getpid());
  // On Linux, glibc keeps a named semaphore as a file called "sem." plus the name without its
  // leading slash.
  const std::string file = "/dev/shm/sem." + name.substr(1);
  {
    // With no umask in the way the mode is exactly the one asked for.
    const mode_t oldMask = ::umask(0);
    utility::Semaphore a(name.c_str(), 3);
    ::umask(oldMask);
    EXPECT_TRUE(a.isNamed());
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(a.tryWait(), 0);
    {
      utility::Semaphore b(name.c_str(), 10);  // opens the existing one
      int v = 0;
      EXPECT_EQ(b.getValue(v), 0);
      // The 10 passed to b has no effect on an existing semaphore: the count is a's 3 less the one
      // taken by tryWait.
      EXPECT_EQ(v, 2);
      EXPECT_EQ(b.post(), 0);
    }  // b unlinks the name
    EXPECT_NE(::access(file.c_str(), F_OK), 0);
    int v = 0;
    EXPECT_EQ(a.getValue(v), 0);  // a's handle stays usable
    EXPECT_EQ(v, 3);
  }
  EXPECT_NE(::access(file.c_str(), F_OK), 0);
}

TEST(Semaphore, FailedUnnamedInitialisationIsLoggedAndLaterOperationsFail) {
  utility::LogCapture capture;
  // The conversion comes before the addition so that the sum is unsigned; one above the maximum is
  // a count that sem_init rejects.
  const unsigned int tooLarge = static_cast<unsigned int>(SEM_VALUE_MAX) + 1u;
  utility::Semaphore s(tooLarge);
  EXPECT_TRUE(capture.contains("Could not set the Semaphore attributes."));
  int v = 0;
  EXPECT_LT(s.getValue(v), 0);
  EXPECT_GT(s.post(), 0);
  EXPECT_GT(s.tryWait(), 0);
  EXPECT_GT(s.timedWait(1000), 0);
  // A caller that loops on time-outs must be able to tell a broken semaphore from an expired wait.
  EXPECT_NE(s.timedWait(1000), ETIMEDOUT);
  // reinit with a valid value gives a working semaphore again.
  EXPECT_EQ(s.reinit(1), 0);
  EXPECT_EQ(s.tryWait(), 0);
  EXPECT_NE(s.reinit(tooLarge), 0);
}

TEST(Semaphore, FailedOpenIsLoggedAndLaterOperationsFailWithTheirSigns) {
  utility::LogCapture capture;
  // The further slashes make the name invalid for sem_open, so the open fails without depending on
  // permissions.
  utility::Semaphore s("/no/such/dir", 0);
  EXPECT_TRUE(capture.contains("Could not create a named Semaphore."));
  int v = 0;
  EXPECT_LT(s.getValue(v), 0);
  EXPECT_GT(s.post(), 0);
  EXPECT_GT(s.tryWait(), 0);
  EXPECT_TRUE(capture.contains("Semaphore getValue operation failed."));
  EXPECT_TRUE(capture.contains("Semaphore post operation failed."));
  EXPECT_TRUE(capture.contains("Semaphore trywait operation failed."));
}

}  // namespace
