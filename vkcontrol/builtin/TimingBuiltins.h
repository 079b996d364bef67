#pragma once
// The timing builtins: waiting over control cycles (sleep, sync), stopping
// the whole cycle (blocking_usleep), the clocks (time, get_steptime) and the
// named stopwatches of the runtime environment (the cma_ builtins).

#include <cstdint>
#include <string>

#include "vkcontrol/builtin/BuiltinBases.h"

namespace runtime {
class ScriptTimerStatistics;
class Thread;
}  // namespace runtime

namespace builtin {

// sleep(t): waits t seconds of control-cycle time. The duration and the time
// slept so far live in the calling thread's float slots 0 and 1, so one
// object serves any number of sleeping threads. A negative or NaN duration
// waits no time. It goes on counting while the program is paused or held.
class sleep : public runtime::builtin_fun {
 public:
  static constexpr std::int32_t ID = builtinId("sleep");
  static constexpr std::uint32_t DURATION_SLOT = 0;
  static constexpr std::uint32_t ELAPSED_SLOT = 1;

  sleep();
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;
  double step(double available, bool& finished) override;
  bool runsWithoutLock() const override { return true; }
  bool allowedInRestrictedPrograms() const override { return true; }

 private:
  runtime::Thread& callingThread() const;
};

// sync(): gives up the rest of the current control cycle.
class sync : public runtime::builtin_fun {
 public:
  static constexpr std::int32_t ID = builtinId("sync");
  sync();
  void init(bool& finished) override { finished = false; }
  double step(double available, bool& finished) override;
  bool allowedInRestrictedPrograms() const override { return true; }
};

// blocking_usleep(us): the runtime thread itself sleeps, and with it the
// whole control cycle. A negative count sleeps no time.
class blocking_usleep : public immediate_fun {
 public:
  static constexpr std::int32_t ID = builtinId("blocking_usleep");
  blocking_usleep() : immediate_fun(ID, 1) {}
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;
  // The microseconds handed to the operating system for the popped count.
  std::uint32_t sleepMicroseconds() const { return microseconds_ > 0 ? static_cast<std::uint32_t>(microseconds_) : 0u; }

 private:
  std::int32_t microseconds_ = 0;
};

// get_steptime(): the control period in seconds.
class get_steptime : public immediate_fun {
 public:
  static constexpr std::int32_t ID = builtinId("get_steptime");
  get_steptime() : immediate_fun(ID, 0) {}
  void pushResult(runtime::ValueStack& stack) override;
};

// time(mode = 0): struct(sec, nanosec) of the controller clock (mode 0) or
// the wall clock (modes 1 and 2).
class time : public immediate_fun {
 public:
  static constexpr std::int32_t ID = builtinId("time");
  time() : immediate_fun(ID, 0, 1, {"mode"}) {}
  void pushDefaultArguments(runtime::ValueStack& heap) override;
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;
  void pushResult(runtime::ValueStack& stack) override;

 private:
  std::int32_t mode_ = 0;
  std::uint64_t nanoseconds_ = 0;
};

// Base of the cma_ builtins: the popped stopwatch name and the
// environment's stopwatch registry.
class named_timer_fun : public immediate_fun {
 protected:
  using immediate_fun::immediate_fun;
  runtime::ScriptTimerStatistics& timers() const;
  // Runs a read of the registry; a name it does not know becomes the
  // got_an_unexpected_keyword_argument error naming this builtin.
  template <class Read>
  double read(Read&& r);
  std::string timerName_;
};

class cma_tick : public named_timer_fun {
 public:
  static constexpr std::int32_t ID = builtinId("cma_tick");
  cma_tick() : named_timer_fun(ID, 1) {}
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;
};

// The readers: the duration since the tick (tock), or a statistic of the
// stopwatch, in milliseconds.
class timer_reader_fun : public named_timer_fun {
 public:
  void popArguments(runtime::ValueStack& stack) override;
  void pushResult(runtime::ValueStack& stack) override;

 protected:
  using named_timer_fun::named_timer_fun;
  double result_ = 0.0;
};

class cma_tock : public timer_reader_fun {
 public:
  static constexpr std::int32_t ID = builtinId("cma_tock");
  cma_tock() : timer_reader_fun(ID, 1) {}
  void init(bool& finished) override;
};

class cma_min : public timer_reader_fun {
 public:
  static constexpr std::int32_t ID = builtinId("cma_min");
  cma_min() : timer_reader_fun(ID, 1) {}
  void init(bool& finished) override;
};

class cma_max : public timer_reader_fun {
 public:
  static constexpr std::int32_t ID = builtinId("cma_max");
  cma_max() : timer_reader_fun(ID, 1) {}
  void init(bool& finished) override;
};

class cma_avg : public timer_reader_fun {
 public:
  static constexpr std::int32_t ID = builtinId("cma_avg");
  cma_avg() : timer_reader_fun(ID, 1) {}
  void init(bool& finished) override;
};

// cma_reset(key = ""): the empty key resets every stopwatch's statistics,
// another key that one stopwatch (creating it when new).
class cma_reset : public named_timer_fun {
 public:
  static constexpr std::int32_t ID = builtinId("cma_reset");
  cma_reset() : named_timer_fun(ID, 0, 1, {"key"}) {}
  void pushDefaultArguments(runtime::ValueStack& heap) override;
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;
};

}  // namespace builtin
