#pragma once
// The interface of the two log threads (driver messages, the program's own
// log) that the console's log screens and status views read. Each handler
// keeps its newest lines in a CircularStringBuffer and forwards to it.
//
// The console thread calls these while the handler's thread adds lines; an
// implementation serialises them (the buffer's own lock does).

#include <cstdint>
#include <ostream>

namespace logger {

class LogHandler {
 public:
  virtual ~LogHandler() = default;

  // The buffer's printLines: at most count lines that precede the offset
  // newest ones, oldest first, each cut to width characters and ended by
  // "\n".
  virtual void printLines(uint32_t count, uint32_t offset, std::ostream& out, uint32_t width) const = 0;
  // The number of lines the buffer holds.
  virtual uint32_t lineCount() const = 0;
  // The number of messages received since start (not bounded by the buffer).
  virtual uint32_t messageCount() const = 0;
};

}  // namespace logger
