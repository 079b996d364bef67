#pragma once
// Helpers of the message classes: copying texts into their fixed buffers and
// the one process-wide guard of the oversize log.

#include <atomic>
#include <cstddef>
#include <cstring>

namespace message {

// Copies at most capacity - 1 bytes of text (null counts as empty) and ends
// the buffer; returns the length copied.
inline size_t copyCut(char* to, size_t capacity, const char* from) {
  size_t n = 0;
  if (from != nullptr) {
    while (n + 1 < capacity && from[n] != '\0') ++n;
    std::memcpy(to, from, n);
  }
  to[n] = '\0';
  return n;
}

template <size_t N>
size_t copyCut(char (&to)[N], const char* from) {
  return copyCut(to, N, from);
}

// Logs "<text> - Further errors of this type will be suppressed" at level 0
// for the first oversize package of the whole process only.
void logOversizeOnce(const char* text);

}  // namespace message
