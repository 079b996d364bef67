#pragma once
// Counts heap allocations for the tests that show a control-cycle path does
// not allocate. Including this header replaces the global allocation
// functions of the whole test binary with counting ones, so exactly one
// source file of a test binary includes it; others that read the count
// include testsupport/AllocationCount.h. Every allocation is counted on the
// thread that makes it (see AllocationCount.h).

#include <cstdlib>
#include <new>

#include "testsupport/AllocationCount.h"

// The replacements pair malloc with free; GCC cannot see that through the
// replaced operators and warns in instrumented builds.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t n) {
  ++vktest::t_allocationCount;
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
