#pragma once
// A log handler over a real CircularStringBuffer, without a thread: a test
// pushes lines, the screens and views list them.

#include <atomic>
#include <cstdint>
#include <string>

#include "armconsole/log/CircularStringBuffer.h"
#include "armconsole/log/LogHandler.h"

namespace logger::test {

class FakeLogHandler : public LogHandler {
 public:
  explicit FakeLogHandler(uint32_t capacity = 4096, uint32_t maxLineLength = 256) : buffer(capacity, maxLineLength) {}

  // One message: a line in the buffer and one more in the count.
  void push(const std::string& line) {
    buffer.push(line.c_str());
    messages.fetch_add(1, std::memory_order_relaxed);
  }
  // Lines "<prefix>1" .. "<prefix>n".
  void pushNumbered(uint32_t n, const std::string& prefix = "L") {
    for (uint32_t i = 1; i <= n; ++i) push(prefix + std::to_string(i));
  }

  void printLines(uint32_t count, uint32_t offset, std::ostream& out, uint32_t width) const override {
    buffer.printLines(count, offset, out, width);
  }
  uint32_t lineCount() const override { return buffer.size(); }
  uint32_t messageCount() const override { return messages.load(std::memory_order_relaxed); }

  CircularStringBuffer buffer;
  std::atomic<uint32_t> messages{0};
};

}  // namespace logger::test
