/*
 * Checks the process-wide stop flags and the exit code, both from ordinary calls and from a real
 * signal handler. The low-level and the general request are separate flags, and a zero exit code
 * never replaces a stored non-zero one.
 */
#include "utility/StopState.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <string>

namespace {

// The stop state is global, so it is reset on both sides of a test; otherwise a request left set
// would reach the next one.
class StopState : public testing::Test {
 protected:
  void SetUp() override { utility::resetStopStateForTest(); }
  void TearDown() override { utility::resetStopStateForTest(); }
};

TEST_F(StopState, RequestsAndExitCodes) {
  EXPECT_FALSE(isShutdownRequested());
  EXPECT_FALSE(isLowLevelShutdownRequested());
  EXPECT_EQ(getExitCode(), 0);

  requestLowLevelShutdown();
  EXPECT_TRUE(isLowLevelShutdownRequested());
  EXPECT_FALSE(isShutdownRequested());
  EXPECT_EQ(getExitCode(), 0);

  requestShutdown(1);
  requestShutdown(0);  // a signal after an error keeps the code
  EXPECT_TRUE(isShutdownRequested());
  EXPECT_EQ(getExitCode(), 1);
  requestShutdown(3);  // a later non-zero code wins
  EXPECT_EQ(getExitCode(), 3);
  requestShutdown(-2);
  EXPECT_EQ(getExitCode(), -2);
}

// A signal handler receives nothing but the signal number, so the pipe has to be reachable as a
// global.
int g_pipe[2];
void onSignal(int) {
  utility::signalSafeWrite(g_pipe[1], "handler caught SIGTERM\n");
  requestShutdown(0);
}

TEST_F(StopState, SignalHandlerRequestsTheStopWithoutChangingAStoredCode) {
  ASSERT_EQ(::pipe(g_pipe), 0);
  struct sigaction action {};
  action.sa_handler = &onSignal;
  sigemptyset(&action.sa_mask);
  struct sigaction old {};
  ASSERT_EQ(::sigaction(SIGTERM, &action, &old), 0);
  requestShutdown(4);
  // An arbitrary marker: the interrupted code must find errno as it was. raise runs the handler in
  // this thread before it returns, so the checks can follow directly.
  errno = 1234;
  ::raise(SIGTERM);
  EXPECT_EQ(errno, 1234);  // the handler's write leaves errno alone
  ::sigaction(SIGTERM, &old, nullptr);
  EXPECT_TRUE(isShutdownRequested());
  EXPECT_EQ(getExitCode(), 4);
  char buf[64] = {};
  const ssize_t n = ::read(g_pipe[0], buf, sizeof(buf) - 1);
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "handler caught SIGTERM\n");
  ::close(g_pipe[0]);
  ::close(g_pipe[1]);
}

}  // namespace
