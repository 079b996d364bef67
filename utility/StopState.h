#pragma once
// The process stop state: a general stop flag every component loop polls, a
// low-level stop flag polled by the threads that talk to the arm's
// electronics, and the exit status main returns. Neither flag is ever
// cleared. All five functions only perform lock-free atomic operations and
// are safe to call from any thread and from a signal handler.

#include <cstdint>

// Stores a non-zero code as the exit code (a later non-zero code overwrites
// an earlier one; 0 never does), then sets the stop flag.
void requestShutdown(int32_t exitCode);
// Sets the low-level stop flag only.
void requestLowLevelShutdown();
bool isShutdownRequested();
bool isLowLevelShutdownRequested();
int32_t getExitCode();

namespace utility {

// Writes a NUL-terminated text with write(2), retrying partial writes and
// EINTR; async-signal-safe (no locks, no allocation). For signal handlers.
void signalSafeWrite(int fd, const char* text);

// Test only: clears both flags and the exit code.
void resetStopStateForTest();

}  // namespace utility
