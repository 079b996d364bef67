#include "utility/StopState.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace {

// Zero before any code runs (constant initialisation); lock-free, so the
// functions below are async-signal-safe.
std::atomic<bool> g_stop{false};
std::atomic<bool> g_lowLevelStop{false};
std::atomic<int32_t> g_exitCode{0};

static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<int32_t>::is_always_lock_free);

}  // namespace

void requestShutdown(int32_t exitCode) {
  // The code is stored before the flag, so a thread that sees the flag and
  // then reads the code sees the code that came with the request.
  if (exitCode != 0) g_exitCode.exchange(exitCode, std::memory_order_seq_cst);
  g_stop.exchange(true, std::memory_order_seq_cst);
}

void requestLowLevelShutdown() { g_lowLevelStop.exchange(true, std::memory_order_seq_cst); }

bool isShutdownRequested() { return g_stop.load(std::memory_order_seq_cst); }

bool isLowLevelShutdownRequested() { return g_lowLevelStop.load(std::memory_order_seq_cst); }

int32_t getExitCode() { return g_exitCode.load(std::memory_order_seq_cst); }

namespace utility {

void signalSafeWrite(int fd, const char* text) {
  const int savedErrno = errno;  // a signal handler must not change errno
  size_t left = std::strlen(text);
  while (left > 0) {
    const ssize_t n = ::write(fd, text, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    text += n;
    left -= static_cast<size_t>(n);
  }
  errno = savedErrno;
}

void resetStopStateForTest() {
  g_stop.store(false);
  g_lowLevelStop.store(false);
  g_exitCode.store(0);
}

}  // namespace utility
