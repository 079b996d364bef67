#pragma once
// The allocation count of a test binary whose allocation functions are the
// counting ones of testsupport/AllocationCounter.h. Any number of source
// files may include this header; exactly one includes AllocationCounter.h.
//
// Each thread has its own count, and a test reads the count of the thread it
// runs on: the work a test measures runs on that thread, while other threads
// of the binary (the console logger printing what earlier tests logged, a
// server a fixture started) allocate whenever they like and must not make a
// no-allocation test fail at random.

namespace vktest {

// The calling thread's count. A constant-initialised plain value: reading or
// raising it never allocates and needs no initialisation guard, so the
// allocation functions can use it on any thread at any time.
inline thread_local long t_allocationCount = 0;

// The number of allocations made so far by the calling thread.
inline long allocationCount() { return t_allocationCount; }

}  // namespace vktest
