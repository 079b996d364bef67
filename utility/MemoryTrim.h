#pragma once
// Giving the allocator's free memory back to the system after a burst.
//
// The allocator keeps the pages of freed blocks; a burst of client
// connections (each thread with its parse chunks, buffers and texts) would
// leave the process that much larger for good. A thread that frees much on
// its way out requests a trim; a background thread serves the requests at
// most once every TRIM_INTERVAL_MS, so that a thousand thread ends cost a
// few trims, and the last request of a burst is served within that interval.
//
// Threads: requestMemoryTrim() is one atomic store, from any thread (also
// at its end); the trim itself runs on the serving thread, never on the
// control cycle.

#include <cstdint>

namespace utility {

constexpr std::int64_t TRIM_INTERVAL_MS = 100;

void requestMemoryTrim() noexcept;
// A request is pending and the last trim lies TRIM_INTERVAL_MS back.
bool isMemoryTrimDue() noexcept;
// Trims (malloc_trim) when a trim is due; true when it trimmed.
bool serveMemoryTrim() noexcept;

}  // namespace utility
