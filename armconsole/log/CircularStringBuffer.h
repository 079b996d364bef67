#pragma once
// The newest lines of one log, in a fixed ring of string slots, so that a
// console screen can list any window of them without reading the log file.
//
// One slot is always free: a ring of capacity c holds at most c - 1 lines;
// when it is full, a new line drops the oldest. A line longer than the
// maximum length is cut to it. Head, tail and every count are unsigned 32-bit.
//
// The log thread pushes while the console thread lists: the buffer holds its
// own lock around push, size and printLines, so calls never overlap.
//
// This ring is a class of its own rather than a use of
// utility::CircularBuffer: it keeps fixed-length text slots with 32-bit
// indexes, a free slot and its lock inside, and lists windows counted back
// from the newest line.

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "utility/Mutex.h"
#include "utility/NonCopyable.h"

namespace logger {

class CircularStringBuffer : public utility::NonCopyable {
 public:
  // Throws std::invalid_argument for a capacity below 2 (a ring of one slot
  // could hold no line, and zero slots have no index).
  CircularStringBuffer(uint32_t capacity, uint32_t maxLineLength);
  ~CircularStringBuffer() override;

  // Stores the text up to its terminating zero, at most maxLineLength
  // characters of it. A null text is stored as an empty line.
  void push(const char* text);

  // The number of stored lines, 0 .. capacity - 1.
  uint32_t size() const;

  // Writes the window of at most count lines that precede the offset newest
  // lines, oldest first, each cut to width characters and followed by "\n".
  // An offset at or beyond size() writes nothing.
  void printLines(uint32_t count, uint32_t offset, std::ostream& out, uint32_t width) const;

  uint32_t capacity() const { return capacity_; }
  uint32_t maxLineLength() const { return maxLineLength_; }

 private:
  uint32_t sizeLocked() const { return (head_ + capacity_ - tail_) % capacity_; }

  const uint32_t capacity_;
  const uint32_t maxLineLength_;
  uint32_t head_ = 0;
  uint32_t tail_ = 0;
  std::vector<std::string> slots_;
  mutable utility::Mutex mutex_;
};

}  // namespace logger
