#include "armconsole/log/CircularStringBuffer.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace logger {

namespace {

uint32_t checkedCapacity(uint32_t capacity) {
  if (capacity < 2) throw std::invalid_argument("CircularStringBuffer: the capacity must be at least 2");
  return capacity;
}

}  // namespace

CircularStringBuffer::CircularStringBuffer(uint32_t capacity, uint32_t maxLineLength)
    : capacity_(checkedCapacity(capacity)),
      maxLineLength_(maxLineLength),
      slots_(capacity),
      mutex_("CircularStringBuffer::CircularStringBuffer(uint32_t, uint32_t)") {}

CircularStringBuffer::~CircularStringBuffer() = default;

void CircularStringBuffer::push(const char* text) {
  const size_t length = text ? ::strnlen(text, maxLineLength_) : 0;
  utility::AutoLock lock(mutex_);
  slots_[head_].assign(text ? text : "", length);
  // Full (capacity - 1 lines): the oldest line makes room.
  if ((tail_ + capacity_ - head_) % capacity_ == 1) tail_ = (tail_ + 1) % capacity_;
  head_ = (head_ + 1) % capacity_;
}

uint32_t CircularStringBuffer::size() const {
  utility::AutoLock lock(mutex_);
  return sizeLocked();
}

void CircularStringBuffer::printLines(uint32_t count, uint32_t offset, std::ostream& out, uint32_t width) const {
  utility::AutoLock lock(mutex_);
  const uint32_t n = sizeLocked();
  if (offset >= n) return;
  // Computed in 64 bits: count + offset may pass 2^32.
  const auto back = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{count} + offset, n));
  uint32_t slot = (head_ + capacity_ - back) % capacity_;
  const uint32_t stop = (head_ + capacity_ - offset) % capacity_;
  while (slot != stop) {
    const std::string& line = slots_[slot];
    out.write(line.data(), static_cast<std::streamsize>(std::min<size_t>(width, line.size())));
    out.put('\n');
    slot = (slot + 1) % capacity_;
  }
}

}  // namespace logger
