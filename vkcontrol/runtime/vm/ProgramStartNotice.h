#pragma once
// runtime::ProgramStartNotice: what became of a program that a client handed
// to the runtime as its new main program. The client's receiver makes one,
// attaches it to the program and keeps a share of it; the runtime thread
// resolves it once: started, held (installed, but its start was not applied:
// the arm does not run, the safety mode holds programs, or a stop or pause
// was requested), or dropped (replaced by a newer program before it was
// installed). The receiver reads it on its own thread and tells its client.
//
// Threads: resolve() runs on the runtime thread and allocates nothing (the
// reason is written into a fixed buffer); the outcome is published with
// release order after the reason, so a reader that sees an outcome sees its
// reason. Header-only.

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

namespace runtime {

class ProgramStartNotice {
 public:
  enum Outcome : std::int32_t { PENDING = 0, STARTED = 1, HELD = 2, DROPPED = 3 };
  static constexpr std::size_t REASON_SIZE = 128;

  // label: what the sender is told the program is (its name, or the text of
  // a single statement); statement: the program is a single statement.
  ProgramStartNotice(std::string label, bool statement) : label_(std::move(label)), statement_(statement) {}

  ProgramStartNotice(const ProgramStartNotice&) = delete;
  ProgramStartNotice& operator=(const ProgramStartNotice&) = delete;

  // The first resolution counts; later ones change nothing.
  void resolve(Outcome outcome) { resolve(outcome, "%s", ""); }
  __attribute__((format(printf, 3, 4))) void resolve(Outcome outcome, const char* format, ...) {
    if (outcome_.load(std::memory_order_relaxed) != PENDING) return;
    va_list args;
    va_start(args, format);
    std::vsnprintf(reason_, sizeof reason_, format, args);
    va_end(args);
    outcome_.store(outcome, std::memory_order_release);
  }

  Outcome outcome() const { return static_cast<Outcome>(outcome_.load(std::memory_order_acquire)); }
  // Valid once outcome() is not PENDING.
  const char* reason() const { return reason_; }
  const std::string& label() const { return label_; }
  bool isStatement() const { return statement_; }

 private:
  const std::string label_;
  const bool statement_;
  char reason_[REASON_SIZE] = {};
  std::atomic<std::int32_t> outcome_{PENDING};
};

}  // namespace runtime
