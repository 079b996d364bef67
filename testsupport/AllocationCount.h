#pragma once
// The allocation count of a test binary whose allocation functions are the
// counting ones of testsupport/AllocationCounter.h. Any number of source
// files may include this header; exactly one includes AllocationCounter.h.

#include <atomic>

namespace vktest {

inline std::atomic<long>& allocationCounter() {
  static std::atomic<long> count{0};
  return count;
}

// The number of allocations made so far by the test binary.
inline long allocationCount() { return allocationCounter().load(std::memory_order_relaxed); }

}  // namespace vktest
