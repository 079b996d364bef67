/*
 * Lets a script wait, read clocks and measure durations with named stopwatches. A call pops its
 * arguments, runs init, goes through step while unfinished, and then pushes its result. sleep
 * keeps its progress in the calling thread, while the other builtins with arguments hold them in
 * the object between these stages. The stopwatches belong to the runtime environment, so what one
 * cma_ builtin records is there for the others to read.
 */
#include "vkcontrol/builtin/TimingBuiltins.h"

#include <unistd.h>

#include <ctime>
#include <stdexcept>

#include "driverH5/dev/DeviceConstants.h"
#include "exceptions/ScriptExceptions.h"
#include "utility/ControllerTime.h"
#include "vkcontrol/runtime/ScriptTimerStatistics.h"
#include "vkcontrol/runtime/vm/Program.h"
#include "vkcontrol/runtime/vm/RuntimeEnvironment.h"
#include "vkcontrol/runtime/vm/StructValue.h"
#include "vkcontrol/runtime/vm/Thread.h"
#include "vkcontrol/runtime/vm/ValueStack.h"

namespace builtin {

namespace rex = runtime_exception;

namespace {

// The environment's current script thread; a builtin runs only inside one.
runtime::Thread& currentThreadOf(const runtime::builtin_fun& b) {
  runtime::IRuntimeEnvironment* env = b.environment();
  // A missing environment and a missing thread end in the same error.
  runtime::Thread* thread = env == nullptr ? nullptr : env->getCurrentThread();
  if (thread == nullptr) throw rex::unknownRuntimeErrorException(b.name + " called outside a script thread");
  return *thread;
}

}  // namespace

// --- sleep and sync --------------------------------------------------------------

sleep::sleep() {
  name = builtinName(ID);
  requiredArgumentCount = 1;
  argumentNames = {"t"};
}

runtime::Thread& sleep::callingThread() const { return currentThreadOf(*this); }

void sleep::popArguments(runtime::ValueStack& stack) {
  double t = stack.popFloat();
  // A negative duration would report negative time used; NaN would never
  // end. Both wait no time.
  if (!(t > 0.0)) t = 0.0;
  // Kept in the thread, not in this object, because another thread may call the same sleep before
  // this one wakes.
  callingThread().setLocalFloat(DURATION_SLOT, t);
}

// Clears what an earlier sleep left in the slot. Even a zero duration starts unfinished; the first
// step then ends it and uses no time.
void sleep::init(bool& finished) {
  callingThread().setLocalFloat(ELAPSED_SLOT, 0.0);
  finished = false;
}

double sleep::step(double available, bool& finished) {
  runtime::Thread& thread = callingThread();
  double duration = 0.0;
  double elapsed = 0.0;
  thread.getLocalFloat(DURATION_SLOT, duration);
  thread.getLocalFloat(ELAPSED_SLOT, elapsed);
  const double reached = elapsed + available;
  double used = available;
  // The comparison is strict. With 0.002 available per step, a sleep of 0.005 ends in the third
  // step after using 0.001. A sleep of 0.004 fills two steps exactly, stays unfinished, and ends
  // in the third using 0.
  if (reached > duration) {
    // Only the missing part is reported as used, which leaves the rest of the cycle over.
    used = duration - elapsed;
    elapsed = duration;
    finished = true;
  } else {
    elapsed = reached;
    finished = false;
  }
  thread.setLocalFloat(ELAPSED_SLOT, elapsed);
  return used;
}

sync::sync() { name = builtinName(ID); }

// init leaves the call unfinished so that this runs once; it claims all the available time and
// ends.
double sync::step(double available, bool& finished) {
  finished = true;
  return available;
}

// --- blocking_usleep, get_steptime, time -------------------------------------------

void blocking_usleep::popArguments(runtime::ValueStack& stack) { microseconds_ = stack.popInt(); }

void blocking_usleep::init(bool& finished) {
  const std::uint32_t us = sleepMicroseconds();
  // Blocks the calling thread inside init, so no step is needed afterwards.
  if (us > 0) ::usleep(us);
  finished = true;
}

void get_steptime::pushResult(runtime::ValueStack& stack) { stack.pushFloat(dev::getControlPeriod()); }

void time::pushDefaultArguments(runtime::ValueStack& heap) { heap.pushInt(0); }

void time::popArguments(runtime::ValueStack& stack) {
  const std::int32_t mode = stack.popInt();
  // Checked before mode_ is written, so a refused mode never reaches init.
  if (mode < 0 || mode > 2) throw rex::indexOutOfRangeException();
  mode_ = mode;
}

// The clock is read here and only split up in pushResult, so the work of building the struct does
// not shift the time.
void time::init(bool& finished) {
  if (mode_ == 0) {
    // Microseconds are scaled to nanoseconds so that pushResult can split both clocks in the same
    // way.
    nanoseconds_ = utility::getControllerTimeUs() * 1000u;
  } else {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // Widened to 64 bits before multiplying, since the seconds times 1000000000 would not fit in
    // 32.
    nanoseconds_ = static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec);
  }
  finished = true;
}

void time::pushResult(runtime::ValueStack& stack) {
  runtime::Program* program = currentThreadOf(*this).program();
  if (program == nullptr) throw rex::unknownRuntimeErrorException("time called outside a program");
  // 2500000000 nanoseconds become sec 2 and nanosec 500000000.
  const std::int32_t sec = static_cast<std::int32_t>(nanoseconds_ / 1000000000u);
  const std::int32_t nanosec = static_cast<std::int32_t>(nanoseconds_ % 1000000000u);
  const std::int32_t secName = static_cast<std::int32_t>(program->internString("sec"));
  const std::int32_t nanosecName = static_cast<std::int32_t>(program->internString("nanosec"));
  // The header goes first, then exactly two members, then finalizeStruct closes the struct.
  stack.pushStruct(2, &program->getIdentifiers());
  {
    // The header is named before the members move it.
    runtime::struct_val header = runtime::struct_val::of(stack.refFromTop(0));
    // Member 0 is sec and member 1 nanosec; the pushes below must keep that order or the names
    // would label the wrong values.
    header.getMember(0).setNameIndex(secName);
    header.getMember(1).setNameIndex(nanosecName);
  }
  stack.pushInt(sec);
  stack.pushInt(nanosec);
  stack.finalizeStruct();
}

// --- the named stopwatches ----------------------------------------------------------

runtime::ScriptTimerStatistics& named_timer_fun::timers() const {
  runtime::IRuntimeEnvironment* env = environment();
  runtime::ScriptTimerStatistics* t = env == nullptr ? nullptr : env->namedTimers();
  if (t == nullptr) throw rex::unknownRuntimeErrorException(name + ": the named timers are not available");
  return *t;
}

// Only std::invalid_argument is translated; other exceptions pass through unchanged. The body is
// defined here, so its callers belong in this source file.
template <class Read>
double named_timer_fun::read(Read&& r) {
  runtime::ScriptTimerStatistics& t = timers();
  try {
    return r(t);
  } catch (const std::invalid_argument&) {
    throw rex::gotAnUnexpectedKeywordArgumentException(name, timerName_);
  }
}

void cma_tick::popArguments(runtime::ValueStack& stack) { timerName_ = stack.popString(); }

void cma_tick::init(bool& finished) {
  // Goes to the registry directly, without the error translation of read().
  timers().tick(timerName_);
  finished = true;
}

// Shared by the four readers: the name is popped here, the derived init fills result_, and
// pushResult hands it over.
void timer_reader_fun::popArguments(runtime::ValueStack& stack) { timerName_ = stack.popString(); }
void timer_reader_fun::pushResult(runtime::ValueStack& stack) { stack.pushFloat(result_); }

void cma_tock::init(bool& finished) {
  // The stopwatch is read in init, ahead of pushing the result.
  result_ = read([this](runtime::ScriptTimerStatistics& t) { return t.tock(timerName_); });
  finished = true;
}

void cma_min::init(bool& finished) {
  result_ = read([this](runtime::ScriptTimerStatistics& t) { return t.getMin(timerName_); });
  finished = true;
}

void cma_max::init(bool& finished) {
  result_ = read([this](runtime::ScriptTimerStatistics& t) { return t.getMax(timerName_); });
  finished = true;
}

void cma_avg::init(bool& finished) {
  result_ = read([this](runtime::ScriptTimerStatistics& t) { return t.getMean(timerName_); });
  finished = true;
}

void cma_reset::pushDefaultArguments(runtime::ValueStack& heap) { heap.pushConstString(""); }

void cma_reset::popArguments(runtime::ValueStack& stack) { timerName_ = stack.popString(); }

void cma_reset::init(bool& finished) {
  // An empty name selects the whole registry, so a script cannot reset a single stopwatch that has
  // an empty name.
  if (timerName_.empty()) {
    timers().resetAll();
  } else {
    timers().reset(timerName_);
  }
  finished = true;
}

}  // namespace builtin
