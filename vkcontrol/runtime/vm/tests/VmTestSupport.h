/*
 * Lets a test assemble a small program, step its thread by hand and read back what the thread
 * asked of its surroundings. ProgramFixture holds the tables, the environment and the Program, and
 * passes the environment to each step it runs. The environment hands out its own queue, player and
 * breakpoint doubles, whose public fields are where a test sets conditions beforehand and finds
 * the recorded calls afterwards. Code is emitted first; startProgramThread then prepares the run,
 * and runTo steps the thread to a chosen instruction.
 */
#pragma once
// Test doubles of what the script machine reaches outside itself (recording
// environment, breakpoint handler, message queue, shared variables), test
// builtins, and a program fixture whose code tests assemble by hand.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "exceptions/RuntimeException.h"
#include "message/RobotDriverMessage.h"
#include "vkcontrol/runtime/vm/Builtin.h"
#include "vkcontrol/runtime/vm/Bytecode.h"
#include "vkcontrol/runtime/vm/Program.h"
#include "vkcontrol/runtime/vm/ProgramPlayerBase.h"
#include "vkcontrol/runtime/vm/RuntimeEnvironment.h"
#include "vkcontrol/runtime/vm/TextTables.h"
#include "vkcontrol/runtime/vm/Thread.h"
#include "vkcontrol/runtime/vm/ValuePrinting.h"
#include "vkcontrol/runtime/vm/ValueStack.h"

namespace vmtest {

class FakeMessageQueue : public runtime::IRuntimeMessageQueue {
 public:
  bool push(const message::RobotDriverMessage& m) override {
    // A test sets full to make the queue refuse. The refused message isn't recorded, so messages
    // holds the accepted ones in order.
    if (full) return false;
    messages.push_back(m);
    return true;
  }
  bool full = false;
  std::vector<message::RobotDriverMessage> messages;
};

class FakeBreakPointHandler : public runtime::IBreakPointHandler {
 public:
  // The label id alone decides; the name and the last number are ignored, so a test lists plain
  // ids in breakpoints.
  bool hasBreakpoint(std::int32_t labelId, const std::string&, std::int32_t) override {
    for (std::int32_t id : breakpoints) {
      if (id == labelId) return true;
    }
    return false;
  }
  void setStoppedThread(std::int32_t id) override { stoppedThread = id; }
  std::int32_t getStoppedThread() const override { return stoppedThread; }
  void setStoppedLabel(std::int32_t n) override { stoppedLabel = n; }
  void setCommandFlag(std::int32_t v) override { commandFlag = v; }

  std::vector<std::int32_t> breakpoints;
  std::int32_t stoppedThread = 0;
  std::int32_t stoppedLabel = -1;
  std::int32_t commandFlag = 1;
};

class FakePauseCallback : public runtime::IPauseCallback {
 public:
  // Records the kind and answers 0 whatever it is; nothing is really paused.
  std::uint8_t pause(std::uint8_t kind) override {
    kinds.push_back(kind);
    return 0;
  }
  std::vector<std::uint8_t> kinds;
};

class FakeSharedVariables : public runtime::ISharedVariables {
 public:
  bool isValidIndex(std::int32_t i) const override { return i >= 0 && static_cast<std::size_t>(i) < names.size(); }
  std::string getIdentifier(std::int32_t i) const override { return isValidIndex(i) ? names[i] : "unknown"; }
  runtime::ValueStack& getValueStack() override { return store; }
  const runtime::ValueStack& getValueStack() const override { return store; }
  // A name that is already there gives its existing index, so repeated calls add no duplicate. A
  // new name is appended to both vectors, with position -1 until setPosition is called.
  std::int32_t findOrAdd(const std::string& name) override {
    auto f = find(name);
    if (f.second) return f.first;
    names.push_back(name);
    positions.push_back(-1);
    return static_cast<std::int32_t>(names.size()) - 1;
  }
  std::pair<std::int32_t, bool> find(const std::string& name) const override {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) return {static_cast<std::int32_t>(i), true};
    }
    return {-1, false};
  }
  std::int32_t getPosition(std::int32_t i) const override {
    // A bad index raises a standard exception here and not a script error, while getIdentifier
    // answers "unknown" for it.
    if (!isValidIndex(i)) throw std::length_error("Out of range index in identifier list");
    return positions[i];
  }
  void setPosition(std::int32_t i, std::int32_t p) override {
    if (!isValidIndex(i)) throw std::length_error("Out of range index in identifier list");
    positions[i] = p;
  }
  void print(std::ostream&) const override {}
  void clear() override { names.clear(); }
  void remove(const std::string&) override {}

  std::vector<std::string> names;
  std::vector<std::int32_t> positions;
  // There is no constant-string table, so this stack refuses pushConstString; strings go in
  // through pushString. The storage is reserved at construction.
  runtime::ValueStack store{"SharedVariables", nullptr, 0x400000, false};
};

class FakeEnvironment : public runtime::IRuntimeEnvironment {
 public:
  runtime::IComputedTarget* getComputedTarget() override { return nullptr; }
  void setCurrentThread(runtime::Thread* t) override {
    current = t;
    // Deselecting the thread is recorded too, as -1, so selected shows the gaps between threads as
    // well as their order.
    selected.push_back(t == nullptr ? -1 : t->id());
  }
  runtime::Thread* getCurrentThread() override { return current; }
  runtime::IRuntimeMessageQueue* getMessageQueue() override { return &queue; }
  runtime::IPauseCallback* getProgramPlayer() override { return &player; }
  runtime::Thread* getRobotLockHolder() override { return lockHolder; }
  void unlockRobot(std::int32_t state) override {
    // The state is recorded and the holder cleared without a check of who held the lock, so a call
    // with no holder also adds an entry.
    unlocks.push_back(state);
    lockHolder = nullptr;
  }
  runtime::IBreakPointHandler* getBreakPointHandler() override { return &breakpoints; }
  std::int32_t getInterpreterNextValue() override { return nextValue; }
  std::int32_t getLastInterpreterStatementId() override { return lastStatement; }
  void setLastInterpreterStatementId(std::int32_t id) override { lastStatement = id; }
  // The unsigned ids the script thread records, kept whole in the same
  // field (-1 for none).
  std::uint32_t getLastExecutedStatementId() override {
    return lastStatement == -1 ? 0u : static_cast<std::uint32_t>(lastStatement);
  }
  void setLastExecutedStatementId(std::uint32_t id) override {
    // 0 stands for none on the unsigned side and -1 on the signed side. Setting 0 stores -1, which
    // reads back as 0 here and as -1 from getLastInterpreterStatementId; setting 7 reads as 7 from
    // both.
    lastStatement = id == 0 ? -1 : static_cast<std::int32_t>(id);
  }
  runtime::ISharedVariables* getSharedVariables() override { return shared; }

  runtime::Thread* current = nullptr;
  std::vector<std::int32_t> selected;  // thread ids in the order they were scheduled
  FakeMessageQueue queue;
  FakePauseCallback player;
  FakeBreakPointHandler breakpoints;
  runtime::Thread* lockHolder = nullptr;
  std::vector<std::int32_t> unlocks;
  std::int32_t nextValue = 0;
  std::int32_t lastStatement = -1;
  // Null until a test points it at a FakeSharedVariables that it owns and keeps alive while the
  // program runs.
  runtime::ISharedVariables* shared = nullptr;
};

// --- builtins ---------------------------------------------------------------------

// Pops its arguments (Ints) and finishes in init with their sum.
class SumBuiltin : public runtime::builtin_fun {
 public:
  explicit SumBuiltin(std::int32_t args) {
    name = "sum";
    requiredArgumentCount = args;
  }
  void popArguments(runtime::ValueStack& s) override {
    // Reset here because one object can be called several times. The loop follows the count given
    // in the call, not the required one.
    sum = 0;
    for (std::int32_t i = 0; i < givenArgumentCount; ++i) sum += s.popInt();
  }
  void init(bool& finished) override { finished = true; }
  void pushResult(runtime::ValueStack& s) override { s.pushInt(sum); }
  std::int32_t sum = 0;
};

// Reports the scripted time of each step; finished after the last one.
class TimedBuiltin : public runtime::builtin_fun {
 public:
  TimedBuiltin(std::vector<double> times, bool withoutLock) : times_(std::move(times)), withoutLock_(withoutLock) {
    name = "timed";
  }
  void init(bool& finished) override {
    // The step count starts anew with each call, while calls and available_ go on collecting over
    // all of them.
    steps = 0;
    ++calls;
    finished = false;
  }
  double step(double available, bool& finished) override {
    // With times {0.001, -1} the first step reports 0.001 and goes on, and the second reports all
    // that was available and finishes. With an empty list the first step reports 0 and finishes.
    const double t = steps < times_.size() ? times_[steps] : 0.0;
    available_.push_back(available);
    ++steps;
    finished = steps >= times_.size();
    return t < 0 ? available : t;  // a negative entry spends everything left
  }
  void pushResult(runtime::ValueStack& s) override { s.pushInt(static_cast<std::int32_t>(steps)); }
  void abort(std::int32_t& tid) override { aborted.push_back(tid); }
  bool runsWithoutLock() const override { return withoutLock_; }

  std::size_t steps = 0;  // of the current call
  int calls = 0;
  std::vector<double> available_;
  std::vector<std::int32_t> aborted;

 private:
  std::vector<double> times_;
  bool withoutLock_;
};

// No overrides at all.
class PlainBuiltin : public runtime::builtin_fun {
 public:
  PlainBuiltin() { name = "plain"; }
};

// Throws a standard exception when started.
class ThrowingBuiltin : public runtime::builtin_fun {
 public:
  ThrowingBuiltin() { name = "throwing"; }
  // This is a std::runtime_error, so scriptError doesn't catch it and it passes through to the
  // caller.
  void init(bool&) override { throw std::runtime_error("boom"); }
};

// --- the program fixture ----------------------------------------------------------

using runtime::ConstantValue;

// Constants 0..2 are False, True and None, as the compiler always starts them.
inline std::vector<ConstantValue> standardConstants(std::vector<ConstantValue> more = {}) {
  std::vector<ConstantValue> c{ConstantValue::ofBool(false), ConstantValue::ofBool(true), ConstantValue::none()};
  // The caller's constants follow the fixed three, so the first of them has index 3.
  for (auto& m : more) c.push_back(std::move(m));
  return c;
}

struct ProgramFixture {
  explicit ProgramFixture(std::vector<ConstantValue> constants = standardConstants(),
                          runtime::Program::ThreadFactory factory = runtime::Program::defaultThreadFactory(),
                          configuration::IConfigConf* config = nullptr)
      : program(std::make_unique<runtime::Program>(config, std::move(constants), &strings, &labelIds, &labelNames,
                                                   false, runtime::Program::THREAD_STACK_BYTES,
                                                   runtime::Program::HEAP_BYTES, std::move(factory))) {}

  // Appends an instruction; its words carry line 100 + its index, column 7.
  template <class... Operands>
  std::int32_t emit(std::int32_t opcode, Operands... operands) {
    runtime::Bytecode& code = program->code();
    // Read before code.emit extends the code, so that the line number and the returned value both
    // belong to the new instruction.
    const std::int32_t at = code.size();
    code.emit(runtime::ScriptPosition{100 + at, 7, 0}, opcode, static_cast<std::int32_t>(operands)...);
    return at;
  }

  runtime::Thread& main() { return *program->programThread(); }

  // Starts the program and steps its program thread directly (no
  // scheduler) until its program counter reaches `pc` or `limit` steps.
  void startProgramThread(double cycle = 0.002) {
    // The run has to be prepared before the thread gets its first cycle time.
    program->prepareRun();
    main().beginCycle(cycle);
  }
  void runTo(std::int32_t pc, int limit = 100000) {
    // Stops before the instruction at pc is executed, and takes no step if the thread is there
    // already. The limit ends a program that would never arrive.
    for (int i = 0; i < limit && main().programCounter() != pc; ++i) {
      // A thread that has left the running state, for instance with its time used up, gets a new
      // cycle. Its time is fixed at 0.002, whatever startProgramThread was given.
      if (main().getState() != runtime::THREAD_RUNNING) main().beginCycle(0.002);
      main().step(&env, false);
    }
    // A failed ASSERT returns from runTo alone; the calling test goes on.
    ASSERT_EQ(main().programCounter(), pc);
  }
  std::string top(std::uint32_t depth = 0) { return runtime::streamForm(main().getValueStack().fromTop(depth)); }

  // The Program is given the addresses of this table and the two label vectors. They are declared
  // before it so that they exist when it is built and outlive it; for the same reason a fixture
  // shouldn't be moved once built.
  runtime::ConstantStringTable strings;
  std::vector<std::int32_t> labelIds{0, 10, 20};
  std::vector<std::int32_t> labelNames{0, 0, 0};
  FakeEnvironment env;
  std::unique_ptr<runtime::Program> program;
};

// A constant string value for named arguments (its text in `table`).
inline ConstantValue constString(runtime::ConstantStringTable& table, const std::string& text) {
  // The scratch stack serves just to build the value. The text is appended to the caller's table
  // and found by index, so that table must be the one the program uses and must outlive the value.
  runtime::ValueStack s("scratch", &table, 0x10000, false);
  s.pushConstString(text);
  return ConstantValue::of(s.at(0));
}

// Runs f and returns the script error it raises (fails when none).
template <class F>
runtime::RuntimeException scriptError(F&& f) {
  try {
    f();
  } catch (const runtime::RuntimeException& e) {
    return e;
  }
  // The failure is recorded without ending the test, so a default error is returned for the
  // caller's further checks.
  ADD_FAILURE() << "no script error";
  return runtime::RuntimeException();
}

}  // namespace vmtest
