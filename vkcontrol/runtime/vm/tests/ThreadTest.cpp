#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "exceptions/ScriptExceptions.h"
#include "vkcontrol/runtime/vm/StringValue.h"
#include "vkcontrol/runtime/vm/tests/VmTestSupport.h"

namespace {

using runtime::Thread;
using vmtest::ConstantValue;
using vmtest::ProgramFixture;
namespace op = runtime;

// Global 0 counts from 0 to n in a loop of seven instructions, optionally
// inside a critical section; then HALT.
struct CountingLoop : ProgramFixture {
  // Constants 3, 4 and 5 are the start value 0, the increment 1 and the bound n. One full round is
  // nine instructions, from the LOAD_GLOBAL at `loop` to the JUMP_ABSOLUTE back to it; the step
  // counts in the tests below rest on this.
  CountingLoop(std::int32_t n, bool critical)
      : ProgramFixture(vmtest::standardConstants(
            {ConstantValue::ofInt(0), ConstantValue::ofInt(1), ConstantValue::ofInt(n)})) {
    program->setUpGlobals({"i"}, {}, false);
    emit(op::LOAD_CONSTANT, 3);
    emit(op::STORE_GLOBAL, 0);
    if (critical) emit(op::ENTER_CRITICAL);
    const std::int32_t loop = emit(op::LOAD_GLOBAL, 0);
    emit(op::LOAD_CONSTANT, 5);
    emit(op::COMPARE_OP, 5);
    const std::int32_t exitJump = emit(op::JUMP_IF_FALSE, -1);
    emit(op::LOAD_GLOBAL, 0);
    emit(op::LOAD_CONSTANT, 4);
    emit(op::BINARY_ADD);
    emit(op::STORE_GLOBAL, 0);
    emit(op::JUMP_ABSOLUTE, loop);
    // JUMP_IF_FALSE takes a distance from its own address, while JUMP_ABSOLUTE takes an address.
    // Without the critical section the jump is at word 10 and the code is 21 words long here, so
    // the operand becomes 11 and the jump lands on the HALT at 21.
    program->code().patch(exitJump, 1, program->code().size() - exitJump);
    if (critical) emit(op::EXIT_CRITICAL);
    emit(op::HALT);
    program->prepareRun();
  }
  std::string counter() { return runtime::streamForm(program->globalRef(0)); }
};

TEST(ThreadTest, StepLimitEndsTheCycleOnThe2501stStepAndTheLoopGoesOn) {
  CountingLoop f(1000, false);
  f.program->step(0.002, &f.env);
  EXPECT_EQ(f.main().getState(), op::THREAD_STEP_LIMIT);
  // The step that goes over the limit is counted as well. Of the 2501 steps, 2 set up the counter
  // and 9 * 277 = 2493 make full rounds. The 6 left over end before round 278 reaches its
  // STORE_GLOBAL, so the counter shows 277.
  EXPECT_EQ(f.main().instructionsThisCycle(), 2501u);
  const std::string first = f.counter();
  EXPECT_EQ(first, "277");  // 2 set-up steps, then 9 per round
  f.program->step(0.002, &f.env);
  // After two cycles 5002 steps are done: 2 for the set-up and 5000 for the loop, which is 555
  // full rounds and 5 steps. The second cycle therefore went on in the middle of a round.
  EXPECT_EQ(f.counter(), "555");
  // The program needs 2 + 9 * 1000 steps, 4 more for the last comparison and its jump, and HALT,
  // together 9007. Four cycles of 2501 cover that, so three further cycles are enough.
  for (int i = 0; i < 3 && !f.program->isTerminated(); ++i) f.program->step(0.002, &f.env);
  EXPECT_TRUE(f.program->isTerminated());
}

TEST(ThreadTest, CriticalSectionRunsPastTheStepLimit) {
  CountingLoop f(1000, true);
  f.program->step(0.002, &f.env);
  EXPECT_EQ(f.counter(), "1000");  // the whole loop in one cycle
  // The thousand rounds alone take 9000 steps, far over the limit that ends a cycle outside a
  // critical section.
  EXPECT_GT(f.main().instructionsThisCycle(), 9000u);
  // Leaving the section, the limit applies again: HALT runs next cycle.
  EXPECT_EQ(f.main().getState(), op::THREAD_STEP_LIMIT);
  f.program->step(0.002, &f.env);
  EXPECT_TRUE(f.program->isTerminated());
  EXPECT_EQ(f.main().getState(), op::THREAD_FREE);
}

// A critical section that does not end within its steps of one cycle ends
// the program with an error naming the line of its ENTER_CRITICAL (line
// 104: the fixture's words carry line 100 + their index), on the scheduler's
// common path and stepped one instruction at a time alike; the thread's
// steps stop right after the bound.
TEST(ThreadTest, CriticalSectionPastItsStepsEndsTheProgramNamingItsLine) {
  for (const bool scheduled : {true, false}) {
    CountingLoop f(200000, true);  // 1.8 million steps
    const runtime::RuntimeException e = vmtest::scriptError([&] {
      if (scheduled) {
        f.program->step(0.002, &f.env);
      } else {
        // Stepping by hand goes round Program::step, so the test itself has to open the cycle and
        // give it its time.
        f.main().beginCycle(0.002);
        // Allows one step more than the failing one needs. If the bound were not kept, the loop
        // would end without an error and the payload check would fail.
        for (std::uint32_t i = 0; i <= Thread::MAX_CRITICAL_STEPS_PER_CYCLE + 1; ++i) f.main().step(&f.env, false);
      }
    });
    // rfind with position 0 is a test for the prefix; the rest of the payload is left open.
    EXPECT_EQ(0u, e.getPayload().rfind("critical_section_too_long:", 0)) << e.getPayload();
    EXPECT_NE(std::string::npos, std::string(e.what()).find("entered on line 104 did not end within 20000 steps"))
        << e.what();
    EXPECT_EQ(f.main().instructionsThisCycle(), Thread::MAX_CRITICAL_STEPS_PER_CYCLE + 1) << scheduled;
    // Around 20000 steps at nine per round give only some 2222 rounds, so the counter must still
    // be far from its goal.
    EXPECT_NE(f.counter(), "200000");
  }
}

TEST(ThreadTest, NestedOrUnmatchedCriticalSectionsAreRefused) {
  for (const bool nested : {true, false}) {
    ProgramFixture f;
    if (nested) f.emit(op::ENTER_CRITICAL);
    // The failing word is the second ENTER_CRITICAL at address 1 when nested, and the lone
    // EXIT_CRITICAL at address 0 otherwise. The expected line, 100 plus this address, thus names
    // the offending instruction and not the section's beginning.
    const std::int32_t failing = f.emit(nested ? op::ENTER_CRITICAL : op::EXIT_CRITICAL);
    f.startProgramThread();
    const runtime::RuntimeException e = vmtest::scriptError([&] {
      for (int i = 0; i < 3; ++i) f.main().step(&f.env, false);
    });
    EXPECT_EQ(e.getPayload(), nested ? "critical_sections_cant_be_nested:" : "critical_sections_exit:");
    EXPECT_EQ(e.getLine(), 100 + failing);
  }
}

TEST(ThreadTest, TwentySixStartsEndTheCycleAndTheStartedThreadsRun) {
  ProgramFixture f;
  auto* body = new runtime::thread_def("t", 1, 0);
  f.program->addThread(body);
  // Jumps over the thread's body: the jump fills words 0 and 1, LOAD_CONSTANT 2 and 3, RETURN 4,
  // and the endless start loop begins at 5. A longer body needs another target here.
  f.emit(op::JUMP_ABSOLUTE, 5);
  body->codeStart = f.emit(op::LOAD_CONSTANT, 2);
  f.emit(op::RETURN);
  const std::int32_t loop = f.emit(op::THREAD_CREATE, 1);
  f.emit(op::THREAD_RUN);
  // Drops the entry that a start leaves on the stack. Without it the endless loop would let the
  // stack grow with each round.
  f.emit(op::POP, 1);
  f.emit(op::JUMP_ABSOLUTE, loop);
  f.program->prepareRun();
  f.program->step(0.002, &f.env);
  // The loop has no end of its own, so the start limit is what stops the program thread. The 26th
  // start is still carried out, as the count of halted threads shows.
  EXPECT_EQ(f.main().getState(), op::THREAD_START_LIMIT);
  EXPECT_EQ(f.main().threadStartsThisCycle(), 26u);
  int halted = 0;
  for (Thread* t : f.program->getThreads()) halted += t->getState() == op::THREAD_HALT ? 1 : 0;
  EXPECT_EQ(halted, 26);  // every started body ran to its end
  EXPECT_FALSE(f.program->isTerminated());
  f.program->step(0.002, &f.env);  // the ended ones went back to the pool first
  EXPECT_EQ(f.main().getState(), op::THREAD_START_LIMIT);
  // The count of starts begins anew with the cycle. Another 26 can start because the threads that
  // ended are available again.
  EXPECT_EQ(f.main().threadStartsThisCycle(), 26u);
}

// Program thread code: call builtin b with no arguments, RETURN, then one
// more instruction at `after`.
struct BuiltinCall : ProgramFixture {
  // Lays out MAKE_BUILTIN_FUNCTION at 0, PUSH_LINK_FRAME at 2, CALL_FUNCTION at 4, RETURN at 7 and
  // LOAD_CONSTANT at 8. Tests stop at `call` to watch the start of the builtin, and at `ret` to
  // find it pending or done. RETURN here removes the call's callee and link frame and goes on at
  // `after`.
  explicit BuiltinCall(runtime::builtin_fun* builtin) : b(builtin) {
    const std::int32_t index = program->addBuiltin(builtin);
    emit(op::MAKE_BUILTIN_FUNCTION, index);
    emit(op::PUSH_LINK_FRAME, 0);
    call = emit(op::CALL_FUNCTION, 0, 0);
    ret = emit(op::RETURN);
    after = emit(op::LOAD_CONSTANT, 1);
    startProgramThread();
  }
  runtime::builtin_fun* b;
  std::int32_t call = 0, ret = 0, after = 0;
};

TEST(ThreadTest, MultiCycleBuiltinSpendsItsTimeAcrossCycles) {
  // The numbers are the times of the builtin's steps; -1.0 takes whatever the cycle has left. The
  // builtin is finished with its last entry.
  auto* timed = new vmtest::TimedBuiltin({0.0005, -1.0, 0.0002}, false);
  BuiltinCall f(timed);
  f.runTo(f.ret);  // CALL_FUNCTION started it: not finished in init
  ASSERT_EQ(f.main().pendingBuiltin(), timed);
  EXPECT_EQ(timed->steps, 0u);
  f.main().step(&f.env, false);  // spends 0.5 ms
  EXPECT_EQ(timed->steps, 1u);
  EXPECT_DOUBLE_EQ(f.main().getRemainingTime(), 0.0015);
  EXPECT_EQ(f.main().getState(), op::THREAD_RUNNING);
  f.main().step(&f.env, false);  // spends the rest: the cycle ends
  EXPECT_EQ(f.main().getState(), op::THREAD_YIELDED);
  // The builtin was offered the full 2 ms first and then the 1.5 ms that its first step left over.
  EXPECT_EQ(timed->available_, (std::vector<double>{0.002, 0.0015}));
  // While a builtin is pending the program counter stays on the instruction after the call, and a
  // thread step goes to the builtin instead of the bytecode.
  EXPECT_EQ(f.main().programCounter(), f.ret);
  f.main().beginCycle(0.002);
  f.main().step(&f.env, false);  // finishes and pushes its result
  EXPECT_EQ(f.main().pendingBuiltin(), nullptr);
  EXPECT_EQ(f.top(), "3");
  // Finishing the builtin takes up the whole thread step. RETURN has not run yet, so callee and
  // link frame still lie below the result.
  EXPECT_EQ(f.main().programCounter(), f.ret);
  f.main().step(&f.env, false);  // RETURN: only the result is left
  EXPECT_EQ(f.main().getValueStack().size(), 1u);
  EXPECT_EQ(f.top(), "3");
  EXPECT_EQ(f.main().programCounter(), f.after);
}

TEST(ThreadTest, BuiltinFinishedInInitAndBuiltinWithoutOverrides) {
  {
    // The sum of no arguments is finished within init, so the result is there right after
    // CALL_FUNCTION and nothing stays pending.
    BuiltinCall f(new vmtest::SumBuiltin(0));
    f.runTo(f.call);
    f.main().step(&f.env, false);
    EXPECT_EQ(f.main().pendingBuiltin(), nullptr);
    EXPECT_EQ(f.top(), "0");
    EXPECT_EQ(f.b->environment(), &f.env);
  }
  {
    // A builtin without overrides reports "not finished" from init, so the thread keeps it pending
    // for one step. That step ends it, pushes None and uses no cycle time.
    BuiltinCall f(new vmtest::PlainBuiltin());
    f.runTo(f.ret);
    EXPECT_NE(f.main().pendingBuiltin(), nullptr);  // one extra step
    f.main().step(&f.env, false);
    EXPECT_EQ(f.main().pendingBuiltin(), nullptr);
    EXPECT_EQ(f.main().getValueStack().typeFromTop(0), runtime::RUNTIME_VARIABLE_TYPE_NONE);
    EXPECT_DOUBLE_EQ(f.main().getUsedTime(), 0.0);
    std::ostringstream printed;
    f.b->print(printed);
    EXPECT_EQ(printed.str(), "plain()");
  }
}

TEST(ThreadTest, AbortRequestStepsTheBuiltinsOwnStep) {
  auto* timed = new vmtest::TimedBuiltin({0.0, 0.0, -1.0}, false);
  BuiltinCall f(timed);
  f.runTo(f.ret);
  f.program->setAbortRequested(true);
  // One cycle is enough for the three entries of the timed builtin: the abort calls the builtin's
  // step until it reports its end, and 0.0 costs no time. The request is then cleared in the
  // program and in the thread, or the next builtin would be aborted too.
  f.program->step(0.002, &f.env);
  EXPECT_EQ(timed->steps, 3u);
  EXPECT_EQ(f.main().pendingBuiltin(), nullptr);
  EXPECT_FALSE(f.program->isAbortRequested());
  EXPECT_FALSE(f.main().builtinAbortMode());
}

TEST(ThreadTest, MissedLockHoldsThreadsAndStillStepsBuiltinsThatRunWithoutIt) {
  {  // no pending builtin: nothing executes
    BuiltinCall f(new vmtest::SumBuiltin(0));
    // The second argument says that the lock was missed in this cycle. With nothing pending the
    // thread is held in front of its first instruction and its stack stays empty.
    f.main().step(&f.env, true);
    EXPECT_EQ(f.main().getState(), op::THREAD_HELD);
    EXPECT_EQ(f.main().programCounter(), 0);
    EXPECT_EQ(f.main().getValueStack().size(), 0u);
  }
  for (const bool withoutLock : {true, false}) {
    // The first step leaves 0.5 ms of the cycle, in which the second one would fit. A held thread
    // still makes one builtin step at most, and none if the builtin needs the lock.
    auto* move = new vmtest::TimedBuiltin({0.0015, 0.0001}, withoutLock);
    BuiltinCall f(move);
    f.runTo(f.ret);
    f.main().step(&f.env, true);
    EXPECT_EQ(f.main().getState(), op::THREAD_HELD);
    EXPECT_EQ(move->steps, withoutLock ? 1u : 0u);
    EXPECT_DOUBLE_EQ(f.main().getUsedTime(), withoutLock ? 0.0015 : 0.0);
    EXPECT_EQ(f.main().programCounter(), f.ret);
  }
}

TEST(ThreadTest, ResetAbortsAPendingBuiltin) {
  auto* timed = new vmtest::TimedBuiltin({0.001, 0.001}, false);
  BuiltinCall f(timed);
  f.runTo(f.ret);
  // Preparing a new run while the builtin is pending has to abort it first. Exactly one abort is
  // expected, and the thread starts again with an empty stack and priority 50.
  f.program->prepareRun();
  EXPECT_EQ(timed->aborted, (std::vector<std::int32_t>{0}));
  EXPECT_EQ(f.main().getValueStack().size(), 0u);
  EXPECT_EQ(f.main().getPriority(), 50);
}

// f(a, b, c = 30) returns [a, b, c] (or only one of them); f is function 0.
// Constants 3..7 are 1, 2, 3, 30, 4; 8..11 the texts "a", "b", "c", "zz";
// 12..14 "a", "b", "c" again, from a second table `other` in which every
// text sits at an index where `strings` has another one of them.
struct ArgumentCall : ProgramFixture {
  // The constants are made before the program, since they have to name texts in `strings`, and the
  // program built by the base class is replaced by one that knows them. `fn` takes two required
  // parameters and one optional one, in the order of argumentNames.
  ArgumentCall() {
    std::vector<ConstantValue> c = vmtest::standardConstants(
        {ConstantValue::ofInt(1), ConstantValue::ofInt(2), ConstantValue::ofInt(3), ConstantValue::ofInt(30),
         ConstantValue::ofInt(4)});
    for (const char* n : names) c.push_back(vmtest::constString(strings, n));
    for (std::uint32_t i = 0; i < strings.size(); ++i) {
      const std::string& t = strings.at(i);
      // Turns the three names by one place: where `strings` has "a", this table has "c", "b"
      // becomes "a" and "c" becomes "b". A call that compared table indices instead of texts would
      // bind the value to the wrong parameter.
      other->append(t == "a" ? "c" : t == "b" ? "a" : t == "c" ? "b" : t);
    }
    // Finds the place of the text in `other`, so constants 12 to 14 read "a", "b", "c" although
    // their indices belong to other names in `strings`.
    for (const char* n : {"a", "b", "c"}) c.push_back(textOf(*other, other->find(n)));
    program = std::make_unique<runtime::Program>(nullptr, std::move(c), &strings, &labelIds, &labelNames, false);
    fn = new runtime::fun_def();
    fn->name = "f";
    fn->requiredArgumentCount = 2;
    fn->optionalArgumentCount = 1;
    fn->argumentNames = {"a", "b", "c"};
    program->addFunction(fn);
  }
  // A constant string naming the text at `index` of `table`.
  static ConstantValue textOf(runtime::ConstantStringTable& table, std::int32_t index) {
    // A scratch stack is the means to form the value: the pushed String supplies an entry,
    // assignConstant makes it refer to the table's text, and the entry is taken as the constant.
    // The text stays in the table, so the constant depends on the table's lifetime.
    runtime::ValueStack s("scratch", &table, 0x10000, false);
    s.pushString("");
    runtime::string_val::of(s.refAt(0)).assignConstant(index, &table);
    return ConstantValue::of(s.at(0));
  }
  // Emits f's body, jumped over: it returns [a, b, c], or parameter `only`.
  void defineBody(std::int32_t only = -1) {
    // The target is not known yet; -1 holds its place until the patch below writes the address
    // behind the body.
    const std::int32_t skip = emit(op::JUMP_ABSOLUTE, -1);
    // A single parameter is returned as it is, which lets a test look at a text or a Bool that it
    // could not put in one list with Numbers.
    if (only >= 0) {
      fn->codeStart = emit(op::LOAD_LOCAL, only);
    } else {
      fn->codeStart = emit(op::LOAD_LOCAL, 0);
      emit(op::LOAD_LOCAL, 1);
      emit(op::LOAD_LOCAL, 2);
      emit(op::BUILD_LIST, 3);
    }
    emit(op::RETURN);
    program->code().patch(skip, 1, program->code().size());
  }
  // Emits one call of f with positional constants, then (name constant,
  // value constant) pairs; its result stays on the stack. The address of
  // the call instruction.
  std::int32_t emitCall(const std::vector<std::int32_t>& positional,
                        const std::vector<std::pair<std::int32_t, std::int32_t>>& named) {
    // The default has to lie on the stack before MAKE_FUNCTION, which takes it into the function
    // value. The heap entry that the tests allow for is this stored default.
    emit(op::LOAD_CONSTANT, 6);  // default of c
    emit(op::MAKE_FUNCTION, 0);
    emit(op::PUSH_LINK_FRAME, 0);
    for (std::int32_t c : positional) emit(op::LOAD_CONSTANT, c);
    for (const auto& [name, c] : named) {
      emit(op::LOAD_CONSTANT, name);
      emit(op::LOAD_CONSTANT, c);
    }
    // The second operand counts pairs, not stack entries: two named arguments give 2 although they
    // push four entries.
    return emit(op::CALL_FUNCTION, positional.size(), named.size());
  }
  // Positional constants, then (name, constant) pairs.
  void call(const std::vector<std::int32_t>& positional, const std::vector<std::pair<std::string, std::int32_t>>& named) {
    // Lays the body first and the call behind it, so `end` is the address right after
    // CALL_FUNCTION, where a successful call comes back to.
    defineBody();
    std::vector<std::pair<std::int32_t, std::int32_t>> pairs;
    for (const auto& [name, c] : named) pairs.emplace_back(nameConstant(name), c);
    callAt = emitCall(positional, pairs);
    end = program->code().size();
    startProgramThread();
  }
  std::int32_t nameConstant(const std::string& name) const {
    for (std::size_t i = 0; i < std::size(names); ++i) {
      if (names[i] == name) return 8 + static_cast<std::int32_t>(i);
    }
    // No constant has index -1, so a misspelt name in a test does not quietly pick another text.
    return -1;
  }
  static constexpr const char* names[] = {"a", "b", "c", "zz"};
  static constexpr std::int32_t otherA = 12, otherB = 13, otherC = 14;
  std::unique_ptr<runtime::ConstantStringTable> other = std::make_unique<runtime::ConstantStringTable>();
  runtime::fun_def* fn = nullptr;
  std::int32_t callAt = 0, end = 0;
};

TEST(ThreadTest, CallArgumentsCountsNamesAndDefaults) {
  struct Case {
    std::vector<std::int32_t> positional;  // constants 3 = 1, 4 = 2, 5 = 3, 7 = 4
    std::vector<std::pair<std::string, std::int32_t>> named;
    const char* result;  // the list f returns, or the error payload
  };
  // In the third case 1 goes to a by position, then c = 3 and b = 2 by name, which gives [1,2,3]
  // whatever the order of the pairs. In the last case two arguments are given and two are
  // required, so the count alone would pass; the call is refused because b itself is missing.
  const std::vector<Case> cases = {
      {{3, 4}, {}, "[1,2,30]"},
      {{3, 4, 5}, {}, "[1,2,3]"},
      {{3}, {{"c", 5}, {"b", 4}}, "[1,2,3]"},
      {{}, {{"b", 4}, {"a", 3}}, "[1,2,30]"},
      {{3, 4}, {{"a", 7}}, "[1,2,30]"},  // a named parameter below the positional count is dropped
      {{3}, {}, "argument_error_exact:f:2:1:"},
      {{3, 4, 5, 7}, {}, "argument_error_at_most:f:3:4:"},
      {{3, 4}, {{"zz", 5}}, "got_an_unexpected_keyword_argument:f:zz:"},
      // b is required and given neither way: refused, never read from below the defaults
      {{3}, {{"c", 5}}, "argument_error_at_least:f:2:2:"},
  };
  for (const Case& c : cases) {
    ArgumentCall f;
    f.call(c.positional, c.named);
    const std::int32_t heapBefore = f.program->heapEntryCount();
    const std::string expected = c.result;
    if (expected[0] == '[') {
      f.runTo(f.end);
      EXPECT_EQ(f.top(), expected);
      EXPECT_EQ(f.main().getValueStack().size(), 1u);
      // The count covers what the caller wrote, not what was used: two positional values and the
      // dropped a = 4 give 3.
      EXPECT_EQ(f.fn->givenArgumentCount, static_cast<std::int32_t>(c.positional.size() + c.named.size()));
    } else {
      const runtime::RuntimeException e = vmtest::scriptError([&] { f.runTo(f.end); });
      EXPECT_EQ(e.getPayload(), expected);
      // The error belongs to CALL_FUNCTION, where the arguments are matched, and not to one of the
      // instructions that pushed them.
      EXPECT_EQ(e.getLine(), 100 + f.callAt);
      EXPECT_EQ(e.getColumn(), 7);
    }
    // Holds for refused calls too: the arguments must not leave temporaries on the heap.
    EXPECT_LE(f.program->heapEntryCount(), heapBefore + 1) << expected;  // only the stored default
  }
}

// One callee called again and again: whatever the calls learn about their
// names, each call matches its own names by their texts, also names from
// another table whose indices are those of other names in the first one.
TEST(ThreadTest, RepeatedCallsMatchEveryNameByItsText) {
  ArgumentCall f;
  f.defineBody();
  const std::int32_t a = f.nameConstant("a"), b = f.nameConstant("b"), c = f.nameConstant("c");
  // The fifth call takes b and c from the second table and gives [1,2,3]. The seventh mixes both
  // tables: c = 4 and a = 1 from the second, b = 2 from the first, hence [1,2,4]. The last one
  // repeats the first, so anything remembered from the calls between must not disturb it.
  const std::vector<std::pair<std::vector<std::int32_t>, std::vector<std::pair<std::int32_t, std::int32_t>>>> calls = {
      {{3}, {{c, 5}, {b, 4}}},
      {{}, {{b, 4}, {a, 3}}},
      {{3, 4}, {{a, 7}}},
      {{}, {{c, 5}, {a, 3}, {b, 4}}},
      {{3}, {{ArgumentCall::otherB, 4}, {ArgumentCall::otherC, 5}}},
      {{}, {{ArgumentCall::otherB, 4}, {ArgumentCall::otherA, 3}}},
      {{}, {{ArgumentCall::otherC, 7}, {b, 4}, {ArgumentCall::otherA, 3}}},
      {{3}, {{c, 5}, {b, 4}}},
  };
  const std::vector<std::string> expected = {"[1,2,3]",  "[1,2,30]", "[1,2,30]", "[1,2,3]",
                                             "[1,2,3]",  "[1,2,30]", "[1,2,4]",  "[1,2,3]"};
  // The calls run one after the other without POP, so their results pile up and can be checked
  // together.
  for (const auto& [positional, named] : calls) f.emitCall(positional, named);
  const std::int32_t unknownAt = f.emitCall({3}, {{b, 4}, {f.nameConstant("zz"), 5}});
  f.startProgramThread();
  f.runTo(unknownAt);
  // Above the results: the last call's callee, link, argument and pairs.
  ASSERT_EQ(f.main().getValueStack().size(), expected.size() + 7u);
  // Seven entries of the failing call lie on top: callee, link frame, one argument and two pairs.
  // With eight results the first is at depth 8 + 6 - 0 = 14 and the last at depth 7.
  for (std::size_t k = 0; k < expected.size(); ++k) {
    EXPECT_EQ(f.top(static_cast<std::uint32_t>(expected.size() + 6 - k)), expected[k]) << "call " << k;
  }
  // A name no parameter has is still named in the error.
  const runtime::RuntimeException e = vmtest::scriptError([&] { f.runTo(-1, 10); });
  EXPECT_EQ(e.getPayload(), "got_an_unexpected_keyword_argument:f:zz:");
  EXPECT_EQ(e.getLine(), 100 + unknownAt);
}

// A name whose table was destroyed is refused as it always was, also after
// calls that matched names of that table.
TEST(ThreadTest, ANameOfADestroyedTableIsRefusedAfterEarlierCalls) {
  ArgumentCall f;
  f.defineBody();
  f.emitCall({3}, {{ArgumentCall::otherB, 4}});
  const std::int32_t again = f.emitCall({3}, {{ArgumentCall::otherB, 4}});
  f.startProgramThread();
  // `again` is the address of the second CALL_FUNCTION, so its name already lies on the stack when
  // the table goes away. The call itself has to notice this; loading the constant comes too early
  // to do it.
  f.runTo(again);
  EXPECT_EQ(f.top(5), "[1,2,30]");  // below the second call's callee, link and arguments
  f.other.reset();
  const runtime::RuntimeException e = vmtest::scriptError([&] { f.runTo(-1, 10); });
  EXPECT_EQ(e.getPayload(), "unknown_runtime_error:Constant string table no longer exists:");
  EXPECT_EQ(e.getLine(), 100 + again);
}

// Named values that are not Numbers reach their parameters as well, alone
// or among Numbers, and the heap keeps no temporaries.
TEST(ThreadTest, NamedValuesOfEveryKindReachTheirParameters) {
  // The same two calls are made three times, and each time the body returns another parameter, so
  // the Number, the text and the Bool are checked one by one.
  for (const std::int32_t only : {0, 1, 2}) {
    ArgumentCall f;
    f.defineBody(only);
    const std::int32_t a = f.nameConstant("a"), b = f.nameConstant("b"), c = f.nameConstant("c");
    // b is a text (the constant "zz"), c the Bool true.
    f.emitCall({}, {{c, 1}, {b, 11}, {a, 3}});
    // Leaves out c, so its value must be the default 30 and not the True that the call before put
    // there.
    f.emitCall({}, {{b, 11}, {a, 3}});
    f.end = f.program->code().size();
    f.startProgramThread();
    const std::int32_t heapBefore = f.program->heapEntryCount();
    f.runTo(f.end);
    const char* first[] = {"1", "zz", "True"};
    const char* second[] = {"1", "zz", "30"};
    // The first call's result lies below the second's, hence depth 1.
    EXPECT_EQ(f.top(1), first[only]);
    EXPECT_EQ(f.top(0), second[only]);
    EXPECT_EQ(f.program->heapEntryCount(), heapBefore + 1);  // the stored default only
  }
}

// A call finds its callee again once a definition was destroyed: a value
// that outlives its function raises, also right after a call of it (and
// while a new definition may lie where the old one was).
TEST(ThreadTest, ACallOfADestroyedFunctionRaisesAfterAnEarlierCall) {
  auto* g = new runtime::fun_def();  // the test's own, not the program's
  g->name = "g";
  runtime::ValueStack scratch("scratch", nullptr, 0x10000, false);
  // The function value holds this handle and not the definition itself. Pushing the handle's bytes
  // with the function type forms a constant without a MAKE_FUNCTION, which needs a definition that
  // the program owns.
  const runtime::word_t handle = g->handle();
  scratch.pushBytes(&handle, runtime::RUNTIME_VARIABLE_TYPE_FUN, sizeof handle);
  ProgramFixture f(vmtest::standardConstants({ConstantValue::of(scratch.at(0))}));  // constant 3
  const std::int32_t skip = f.emit(op::JUMP_ABSOLUTE, -1);
  g->codeStart = f.emit(op::LOAD_CONSTANT, 2);
  f.emit(op::RETURN);
  f.program->code().patch(skip, 1, f.program->code().size());
  std::int32_t again = 0;  // the second call's first instruction
  for (int call = 0; call < 2; ++call) {
    // Ends up as the address of the second call's LOAD_CONSTANT, since the loop overwrites the
    // first. The run below stops there with the first call done and its result popped.
    again = f.emit(op::LOAD_CONSTANT, 3);
    f.emit(op::PUSH_LINK_FRAME, 0);
    f.emit(op::CALL_FUNCTION, 0, 0);
    f.emit(op::POP, 1);
  }
  f.startProgramThread();
  f.runTo(again);
  EXPECT_EQ(f.main().getValueStack().size(), 0u);
  const std::int32_t codeStart = g->codeStart;
  delete g;
  auto* h = new runtime::fun_def();
  h->name = "h";
  // The new function gets the same entry point, so even if it lies at the old one's address, a
  // call that went by address or code position would run without complaint. The handle has to tell
  // the two apart.
  h->codeStart = codeStart;
  EXPECT_EQ(vmtest::scriptError([&] { f.runTo(-1, 10); }).getPayload(),
            "unknown_runtime_error:The Function no longer exists:");
  delete h;
}

TEST(ThreadTest, CalleeMustBeCallable) {
  ProgramFixture f;
  f.emit(op::LOAD_CONSTANT, 1);
  f.emit(op::PUSH_LINK_FRAME, 0);
  f.emit(op::CALL_FUNCTION, 0, 0);
  f.startProgramThread();
  EXPECT_EQ(vmtest::scriptError([&] { f.runTo(99); }).getPayload(), "type_mismatch:fun or builtin:Bool:");
}

// g() with one local: the body is set by each test.
struct LocalsCall : ProgramFixture {
  // Constant 3 is the Int 7 and constant 4 the Float 2.5. The function has one local and no
  // parameters, so its frame is easy to count.
  LocalsCall()
      : ProgramFixture(vmtest::standardConstants({ConstantValue::ofInt(7), ConstantValue::ofFloat(2.5)})) {
    fn = new runtime::fun_def();
    fn->name = "g";
    fn->localVariableCount = 1;
    program->addFunction(fn);
  }
  // Places the emitted body behind a jump and calls g once. The entry point is read before body()
  // runs, so the first word it emits is where the call begins. `end` is the address the call
  // returns to.
  template <class Body>
  void build(Body body) {
    const std::int32_t skip = emit(op::JUMP_ABSOLUTE, -1);
    fn->codeStart = program->code().size();
    body();
    program->code().patch(skip, 1, program->code().size());
    emit(op::MAKE_FUNCTION, 0);
    emit(op::PUSH_LINK_FRAME, 0);
    emit(op::CALL_FUNCTION, 0, 0);
    end = program->code().size();
    startProgramThread();
  }
  runtime::ValueStack& stack() { return main().getValueStack(); }
  runtime::fun_def* fn = nullptr;
  std::int32_t end = 0;
};

TEST(ThreadTest, LocalsTurnFromVoidRefToLocalRefAndReturnAsCopies) {
  LocalsCall f;
  std::int32_t store = 0, load = 0, ret = 0;
  f.build([&] {
    f.emit(op::LOAD_CONSTANT, 3);
    store = f.emit(op::STORE_LOCAL_DEREF, 0, 0);
    load = f.emit(op::LOAD_LOCAL_DEREF, 0, 0);
    f.emit(op::POP, 1);
    f.emit(op::LOAD_LOCAL, 0);  // the Local Ref itself
    ret = f.emit(op::RETURN);
  });
  f.runTo(store);
  // Frame: Function, Link Frame, Void Ref, return address, the value.
  EXPECT_EQ(f.stack().typeAt(2), runtime::RUNTIME_VARIABLE_TYPE_VOID_REF);
  // The store turns the reference in the frame from void to local in place and creates the one
  // local that it points to. Entry 2 therefore changes its type while its position stays.
  f.main().step(&f.env, false);
  EXPECT_EQ(f.stack().typeAt(2), runtime::RUNTIME_VARIABLE_TYPE_LOCAL_REF);
  EXPECT_EQ(f.main().locals().size(), 1u);
  f.main().step(&f.env, false);
  EXPECT_EQ(f.top(), "7");
  f.runTo(ret);
  // What lies on top is a reference to a local that ends with this very call. RETURN has to fetch
  // the 7 before it drops the locals, as the caller is left with the value and locals() is empty.
  f.main().step(&f.env, false);
  EXPECT_EQ(f.main().programCounter(), f.end);
  EXPECT_EQ(f.stack().size(), 1u);
  EXPECT_EQ(f.top(), "7");
  EXPECT_EQ(f.main().locals().size(), 0u);
  EXPECT_TRUE(f.main().frameBases().empty());
}

TEST(ThreadTest, LocalErrors) {
  {  // a local read before it is stored
    LocalsCall f;
    f.build([&] { f.emit(op::LOAD_LOCAL_DEREF, 0, 0); });
    EXPECT_EQ(vmtest::scriptError([&] { f.runTo(-5); }).getPayload(), "reference_is_void:");
  }
  {  // the first store fixes the type
    LocalsCall f;
    // The first store makes the local an Int with the value 7; the second offers the Bool True and
    // is refused.
    f.build([&] {
      f.emit(op::LOAD_CONSTANT, 3);
      f.emit(op::STORE_LOCAL_DEREF, 0, 0);
      f.emit(op::LOAD_CONSTANT, 1);
      f.emit(op::STORE_LOCAL_DEREF, 0, 0);
    });
    const runtime::RuntimeException e = vmtest::scriptError([&] { f.runTo(-5); });
    EXPECT_NE(e.getPayload().find("Bool"), std::string::npos) << e.getPayload();
  }
  {  // a walk through an entry that is no link frame
    LocalsCall f;
    // The first operand is the number of static links to follow and the second the local's index.
    // The function is called from the program level, so two steps outward lead to an entry that is
    // no link frame, and the walk must stop with an error.
    f.build([&] { f.emit(op::LOAD_LOCAL_DEREF, 2, 0); });
    const runtime::RuntimeException e = vmtest::scriptError([&] { f.runTo(-5); });
    EXPECT_EQ(e.getPayload(), "runtime_error_unknown_problem:Not a link frame at requested position:");
  }
}

TEST(ThreadTest, JumpsTestTheTruthOfTheirCondition) {
  struct Case {
    // A function of the table and not a finished value, because a text constant must be made in
    // the string table of the program that will use it.
    std::function<ConstantValue(runtime::ConstantStringTable&)> condition;
    bool isTrue;
  };
  auto value = [](ConstantValue v) { return [v](runtime::ConstantStringTable&) { return v; }; };
  auto text = [](const char* t) { return [t](runtime::ConstantStringTable& s) { return vmtest::constString(s, t); }; };
  const std::vector<Case> cases = {
      {value(ConstantValue::ofBool(true)), true}, {value(ConstantValue::ofBool(false)), false},
      {value(ConstantValue::ofInt(0)), false},    {value(ConstantValue::ofInt(-3)), true},
      {value(ConstantValue::ofFloat(0.0)), false}, {value(ConstantValue::ofFloat(0.5)), true},
      {value(ConstantValue::none()), false},      {text(""), false},
      {text("a"), true},
  };
  for (const bool jumpIfTrue : {true, false}) {
    for (std::size_t k = 0; k < cases.size(); ++k) {
      ProgramFixture f;
      f.program = std::make_unique<runtime::Program>(nullptr, vmtest::standardConstants({cases[k].condition(f.strings)}),
                                                     &f.strings, &f.labelIds, &f.labelNames, false);
      f.emit(op::LOAD_CONSTANT, 3);
      // The offset counts from the jump's own address 2, so a taken jump leads to 7 and one not
      // taken goes on at 4. Address 7 is just past the last HALT, which does no harm because the
      // test reads the counter and steps no further.
      const std::int32_t jump = f.emit(jumpIfTrue ? op::JUMP_IF_TRUE : op::JUMP_IF_FALSE, 5);
      f.emit(op::HALT);
      f.emit(op::HALT);
      f.emit(op::HALT);
      f.startProgramThread();
      f.runTo(jump);
      f.main().step(&f.env, false);
      const bool jumped = f.main().programCounter() == jump + 5;
      EXPECT_EQ(jumped, jumpIfTrue == cases[k].isTrue) << k << " " << jumpIfTrue;
      // The condition is removed whether or not the jump is taken.
      EXPECT_EQ(f.main().getValueStack().size(), 0u);
    }
  }
}

TEST(ThreadTest, ErrorsCarryThePositionOfTheFailingWord) {
  struct Case {
    std::function<void(ProgramFixture&)> code;
    const char* payload;
    std::int32_t line;  // -1: the program counter lies outside the code
  };
  const std::vector<Case> cases = {
      {[](ProgramFixture& f) {
         f.emit(op::LOAD_CONSTANT, 1);
         f.program->code().truncate(3, 0);
         f.program->code().patch(2, 0, 54);
       },
       "unknown_runtime_error:Unimplemented bytecode reached\\: '54':", 0},
      {[](ProgramFixture& f) {
         f.program->code().truncate(1, 0);
         f.program->code().patch(0, 0, -7);
       },
       "unknown_runtime_error:Unimplemented bytecode reached\\: '-7':", 0},
      {[](ProgramFixture& f) { f.emit(op::JUMP_ABSOLUTE, -1); }, "jump_address_error:-1:", 100},
      {[](ProgramFixture& f) { f.emit(op::JUMP_ABSOLUTE, 2); }, "jump_address_error:2:", 100},
      {[](ProgramFixture& f) {
         f.emit(op::LOAD_CONSTANT, 1);
         f.emit(op::JUMP_IF_TRUE, 1000);
       },
       "jump_address_error:1002:", -1},
      {[](ProgramFixture& f) {
         f.emit(op::LOAD_CONSTANT, 1);
         f.emit(op::JUMP_IF_TRUE, -50);
       },
       "jump_address_error:-48:", -1},
      {[](ProgramFixture& f) {
         f.emit(op::HALT);
         f.emit(op::LOAD_CONSTANT, 1);
         f.program->code().truncate(2, 0);  // the operand is gone
         f.program->code().patch(0, 0, op::RETURN);
       },
       "jump_address_error:1:", 101},
      {[](ProgramFixture& f) { f.emit(op::LOAD_CONSTANT, 40); }, "unknown_runtime_error:Invalid const index value!:", 100},
      {[](ProgramFixture& f) {
         f.emit(op::LOAD_CONSTANT, 1);
         f.emit(op::LOAD_GLOBAL, 0);
       },
       "variable_is_uninitialized:g:", 102},
  };
  for (const Case& c : cases) {
    ProgramFixture f;
    // Declares g without giving it a value, which the last case needs for its uninitialized
    // variable.
    f.program->setUpGlobals({"g"}, {}, false);
    c.code(f);
    f.startProgramThread();
    const runtime::RuntimeException e = vmtest::scriptError([&] {
      // Ten steps are more than the cases need; the first error ends the loop.
      for (int i = 0; i < 10; ++i) f.main().step(&f.env, false);
    });
    EXPECT_EQ(e.getPayload(), c.payload);
    if (c.line == 0) {  // a patched word keeps the position it had
      EXPECT_EQ(e.getLine(), f.program->code().lineAt(f.main().programCounter()));
    } else {
      EXPECT_EQ(e.getLine(), c.line) << c.payload;
      EXPECT_EQ(e.getColumn(), c.line == -1 ? -1 : 7);
    }
  }
}

TEST(ThreadTest, JumpToTheLastWordIsAllowed) {
  ProgramFixture f;
  // The code has three words, so 2 is the highest address a jump may name. With the HALT missing
  // the same jump is an error, as in the cases above.
  f.emit(op::JUMP_ABSOLUTE, 2);
  f.emit(op::HALT);
  f.startProgramThread();
  f.main().step(&f.env, false);
  EXPECT_EQ(f.main().programCounter(), 2);
  f.main().step(&f.env, false);
  EXPECT_TRUE(f.program->isTerminated());
}

TEST(ThreadTest, StandardExceptionBecomesAnUnknownProblemInQuotes) {
  BuiltinCall f(new vmtest::ThrowingBuiltin());
  // The builtin throws a standard exception, not a script error. The thread turns it into one,
  // puts its text in quotes and adds the position of the CALL_FUNCTION.
  const runtime::RuntimeException e = vmtest::scriptError([&] { f.runTo(f.ret); });
  EXPECT_STREQ(e.what(), "Runtime error: Unknown / unexpected error in the program: <p>\"boom\"");
  EXPECT_EQ(e.getLine(), 100 + f.call);
  EXPECT_EQ(e.getColumn(), 7);
  // Caught as the class the script error names, with the same texts and
  // position.
  BuiltinCall g(new vmtest::ThrowingBuiltin());
  // scriptError gives back a plain RuntimeException, so the concrete class can be seen only in a
  // catch clause of its own.
  try {
    g.runTo(g.ret);
    ADD_FAILURE() << "no error";
  } catch (const runtime_exception::runtimeErrorUnknownProblemException& typed) {
    EXPECT_EQ(typed.getPayload(), "runtime_error_unknown_problem:\"boom\":");
    EXPECT_STREQ(typed.what(), e.what());
    EXPECT_EQ(typed.getLine(), e.getLine());
    EXPECT_EQ(typed.getColumn(), e.getColumn());
  }
}

TEST(ThreadTest, PauseEndsTheCycleAndHoldsEveryThreadUntilCleared) {
  ProgramFixture f;
  f.emit(op::PAUSE);
  f.emit(op::LOAD_CONSTANT, 1);
  f.startProgramThread();
  f.main().step(&f.env, false);
  EXPECT_TRUE(f.program->isBreakpointHit());
  EXPECT_EQ(f.main().getState(), op::THREAD_YIELDED);
  EXPECT_EQ(f.env.breakpoints.stoppedThread, 0);
  EXPECT_EQ(f.env.player.kinds, (std::vector<std::uint8_t>{0}));
  f.main().beginCycle(0.002);
  // While the breakpoint stands, a step executes nothing and counts the whole cycle as used. The
  // counter stays at 1, right behind the one-word PAUSE.
  f.main().step(&f.env, false);
  EXPECT_EQ(f.main().programCounter(), 1);  // nothing executed
  EXPECT_DOUBLE_EQ(f.main().getUsedTime(), 0.002);
  f.program->setBreakpointHit(false);
  f.main().beginCycle(0.002);
  f.main().step(&f.env, false);
  EXPECT_EQ(f.main().programCounter(), 3);
}

TEST(ThreadTest, BreakAfterPausesAtTheNextLabel) {
  ProgramFixture f;
  f.env.breakpoints.breakpoints = {10};  // label 1 has id 10
  f.emit(op::LABEL, 1, 0, 2);
  const std::int32_t next = f.emit(op::LABEL, 2, 0, 0);
  f.emit(op::LOAD_CONSTANT, 1);
  f.startProgramThread();
  // Label 1 matches the breakpoint, but its statement is still to run. The thread only arms the
  // pause, and the next label carries it out.
  f.main().step(&f.env, false);
  EXPECT_TRUE(f.main().isBreakAfterArmed());
  EXPECT_FALSE(f.program->isBreakpointHit());
  EXPECT_EQ(f.env.breakpoints.commandFlag, 0);
  f.main().step(&f.env, false);  // pauses before the next label's statement
  EXPECT_TRUE(f.program->isBreakpointHit());
  // The counter stays on the second LABEL, which has not been executed. After the breakpoint is
  // cleared it runs as usual and the counter moves on by its four words, from 4 to 8.
  EXPECT_EQ(f.main().programCounter(), next);
  EXPECT_EQ(f.env.breakpoints.stoppedLabel, 1);
  EXPECT_EQ(f.main().getState(), op::THREAD_YIELDED);
  f.program->setBreakpointHit(false);
  f.main().beginCycle(0.002);
  f.main().step(&f.env, false);
  EXPECT_EQ(f.main().programCounter(), next + 4);
  EXPECT_EQ(f.main().currentLabel(), 2);
  // The position pairs the id of the current label with the line of the next word, here 100 + 8.
  EXPECT_EQ(f.program->getProgramPosition(&f.main()), (std::pair<std::int32_t, std::int32_t>{20, 100 + next + 4}));
}

TEST(ThreadTest, ABodyReturningWhileItsChildRunsWaitsForIt) {
  ProgramFixture f;
  auto* outer = new runtime::thread_def("outer", 0, 0);
  auto* inner = new runtime::thread_def("inner", 0, 0);
  f.program->addThread(outer);
  f.program->addThread(inner);
  // Two entries of -1.0 use up the rest of a cycle each, so the inner thread is still busy when
  // the outer body returns.
  auto* wait = new vmtest::TimedBuiltin({-1.0, -1.0}, false);
  const std::int32_t waitIndex = f.program->addBuiltin(wait);
  f.emit(op::JUMP_ABSOLUTE, -1);
  // Thread definitions are numbered from 1 in the order they were added: outer is 1 and inner is
  // 2.
  outer->codeStart = f.emit(op::THREAD_CREATE, 2);  // outer starts inner and returns
  f.emit(op::THREAD_RUN);
  f.emit(op::POP, 1);
  f.emit(op::LOAD_CONSTANT, 2);
  f.emit(op::RETURN);
  inner->codeStart = f.emit(op::MAKE_BUILTIN_FUNCTION, waitIndex);  // inner waits two cycles
  f.emit(op::PUSH_LINK_FRAME, 0);
  f.emit(op::CALL_FUNCTION, 0, 0);
  // The first RETURN clears the builtin's callee and link frame off the stack; the second one ends
  // the thread's body.
  f.emit(op::RETURN);
  f.emit(op::RETURN);
  f.program->code().patch(0, 1, f.program->code().size());
  f.emit(op::THREAD_CREATE, 1);
  f.emit(op::THREAD_RUN);
  f.emit(op::THREAD_JOIN);  // the program thread joins outer
  f.emit(op::HALT);
  f.program->prepareRun();
  // Taken before anything starts. The test relies on the pool giving its threads out in order:
  // outer is started first and gets entry 1, inner gets entry 2.
  Thread& outerThread = *f.program->getThreads()[1];
  Thread& innerThread = *f.program->getThreads()[2];
  f.program->step(0.002, &f.env);
  EXPECT_EQ(f.main().getState(), op::THREAD_WAITING);
  EXPECT_EQ(outerThread.getState(), op::THREAD_WAITING);
  // The outer body is over, but its thread is not given back while inner runs. It waits, and so
  // the program thread's join has to wait as well.
  EXPECT_TRUE(outerThread.isHalted());
  EXPECT_EQ(innerThread.getState(), op::THREAD_YIELDED);
  for (int i = 0; i < 4 && !f.program->isTerminated(); ++i) f.program->step(0.002, &f.env);
  EXPECT_EQ(outerThread.getState(), op::THREAD_FREE);
  EXPECT_EQ(innerThread.getState(), op::THREAD_FREE);
  EXPECT_TRUE(f.program->isTerminated());  // the join woke the program thread, which halted
}

}  // namespace

namespace {

TEST(ThreadTest, KillCancelsOrEmptiesTheTaskSlotAndReleasesTheRobotLock) {
  struct Case {
    std::int32_t status;
    bool abortPending;
    bool cancelled;
  };
  // Slots in status 0, 4 or 5 without an abort request are simply emptied. Those in status 1 or 2,
  // or with a request already pending, are cancelled: the request stays set and the status is left
  // as it was.
  const std::vector<Case> cases = {{0, false, false}, {4, false, false}, {5, false, false},
                                   {1, false, true},  {2, false, true},  {0, true, true}};
  for (const Case& c : cases) {
    ProgramFixture f;
    f.program->prepareRun();
    runtime::Thread* child = f.program->allocateThread(&f.main());
    auto& pool = static_cast<runtime::TaskSlotPool&>(f.program->getWorkerPool());
    pool.slot(child->id()).setStatus(c.status);
    pool.slot(child->id()).setNonRealTime(true);
    if (c.abortPending) pool.slot(child->id()).requestAbort();
    f.env.lockHolder = child;
    Thread::kill(child, &f.env.breakpoints, &f.env);
    EXPECT_EQ(child->getState(), op::THREAD_FREE);
    EXPECT_EQ(f.env.unlocks, (std::vector<std::int32_t>{1}));
    EXPECT_EQ(pool.slot(child->id()).abortRequested(), c.cancelled);
    EXPECT_EQ(pool.slot(child->id()).status(), c.cancelled ? c.status : 0);
    EXPECT_FALSE(pool.slot(child->id()).isNonRealTime());
    // A wake goes out only where the kill itself makes the request. If one was pending before, the
    // count stays 0. The wake reaches the non-real-time workers although the slot's mark is
    // cleared afterwards.
    EXPECT_EQ(pool.nonRealTimeWakes.load(), c.cancelled && !c.abortPending ? 1 : 0);
    EXPECT_FALSE(f.program->isTerminated());  // a child: the program goes on
  }
}

TEST(ThreadTest, InterpreterThreadRecordsTheStatementsItExecutes) {
  ProgramFixture f;
  f.program->reserveInterpreterThread();
  auto& code = f.program->code();
  // The third number of the position is the statement id: 4, then 0, then 3. The words are emitted
  // through code() because the fixture's emit sets positions of its own.
  code.emit(runtime::ScriptPosition{0, 0, 4}, op::LOAD_CONSTANT, 1);
  code.emit(runtime::ScriptPosition{0, 0, 0}, op::POP, 1);
  code.emit(runtime::ScriptPosition{0, 0, 3}, op::LOAD_CONSTANT, 1);
  f.program->prepareRun();
  Thread& interpreter = *f.program->interpreterThread();
  // Program::step is not used here, so the test sets the state and opens the cycle by hand.
  interpreter.setState(op::THREAD_RUNNING);
  interpreter.beginCycle(0.002);
  std::vector<std::int32_t> recorded;
  for (int i = 0; i < 3; ++i) {
    interpreter.step(&f.env, false);
    recorded.push_back(f.env.lastStatement);
  }
  EXPECT_EQ(recorded, (std::vector<std::int32_t>{4, 4, 4}));  // never lowered, 0 ignored
}

// The ids are unsigned and wrap: ids past 2147483647 are newer, and after
// the wrap to 1 the new ids are recorded again; an older id never lowers.
TEST(ThreadTest, InterpreterStatementIdsAreComparedAcrossTheirWholeRange) {
  struct Case {
    std::vector<std::uint32_t> ids;
    std::vector<std::uint32_t> recorded;
  };
  // From 4294967294 to 1 is a distance of 3 forward with unsigned wrap-around, so 1 counts as
  // newer. The 4294967294 that follows lies 3 behind, and 1 stays recorded. A plain greater-than
  // would hold on to 4294967294 for good.
  const Case cases[] = {
      {{2147483647u, 2147483648u, 2147483647u, 2147483649u}, {2147483647u, 2147483648u, 2147483648u, 2147483649u}},
      {{4294967294u, 1u, 4294967294u, 2u}, {4294967294u, 1u, 1u, 2u}},
  };
  for (const Case& c : cases) {
    ProgramFixture f;
    f.program->reserveInterpreterThread();
    auto& code = f.program->code();
    for (std::uint32_t id : c.ids) {
      // The position stores a signed number, so ids past 2147483647 pass through it as negative
      // ones and must come back unchanged as unsigned.
      code.emit(runtime::ScriptPosition{0, 0, static_cast<std::int32_t>(id)}, op::LOAD_CONSTANT, 1);
    }
    f.program->prepareRun();
    Thread& interpreter = *f.program->interpreterThread();
    interpreter.setState(op::THREAD_RUNNING);
    interpreter.beginCycle(0.002);
    std::vector<std::uint32_t> recorded;
    for (std::size_t i = 0; i < c.ids.size(); ++i) {
      interpreter.step(&f.env, false);
      recorded.push_back(f.env.getLastExecutedStatementId());
    }
    EXPECT_EQ(recorded, c.recorded);
  }
}

TEST(ThreadTest, InterpreterJumpGoesToTheWaitLoopAndSetsTheNextValue) {
  ProgramFixture f(vmtest::standardConstants({ConstantValue::ofInt(0)}));
  f.program->setUpGlobals({"x", "__next_value__"}, {}, false);
  // Gives the second global a first value, the Int 0, so that the 9 found later must have been
  // written by the jump.
  f.program->defineGlobal(1, f.program->constantRef(3));
  // Thirty instructions of two words make 60 words, enough for a wait loop that is taken to begin
  // 20 words before the end.
  for (int i = 0; i < 30; ++i) f.emit(op::LOAD_CONSTANT, 1);
  f.startProgramThread();
  f.env.current = &f.main();
  f.env.nextValue = 9;
  f.main().step(&f.env, false);
  f.main().requestInterpreterJump(&f.env);
  // The request is served at the start of this step in place of an instruction: the counter goes
  // from 2 to 40, and the environment's next value 9 is stored in global 1.
  f.main().step(&f.env, false);
  EXPECT_EQ(f.main().programCounter(), 60 - 20);
  EXPECT_EQ(runtime::streamForm(f.program->globalRef(1)), "9");
  f.main().step(&f.env, false);  // the next step executes again
  EXPECT_EQ(f.main().programCounter(), 42);
}

TEST(ThreadTest, SharedVariablesAreStoredWithoutHandlesAndLoaded) {
  vmtest::FakeSharedVariables shared;
  // Registers the name first, so it gets index 0, which the instructions below use.
  shared.indexOf("speed");
  ProgramFixture f(vmtest::standardConstants({ConstantValue::ofInt(3), ConstantValue::ofInt(4)}));
  f.env.shared = &shared;
  f.emit(op::LOAD_CONSTANT, 3);
  f.emit(op::STORE_SHARED, 0);
  f.emit(op::LOAD_CONSTANT, 4);
  f.emit(op::STORE_SHARED, 0);
  f.emit(op::LOAD_SHARED, 0);
  const std::int32_t end = f.program->code().size();
  f.startProgramThread();
  f.runTo(end);
  EXPECT_EQ(f.top(), "4");
  EXPECT_EQ(shared.positions[0], 0);
  // The second store replaces the first value at the same place; the storage must not grow with
  // each assignment.
  EXPECT_EQ(shared.store.size(), 1u);

  ProgramFixture g;
  g.env.shared = &shared;
  // Index 1 has no registered name, so the error calls the variable "unknown" where it could
  // otherwise name it.
  g.emit(op::LOAD_SHARED, 1);
  g.startProgramThread();
  EXPECT_EQ(vmtest::scriptError([&] { g.main().step(&g.env, false); }).getPayload(),
            "variable_is_uninitialized:unknown:");

  vmtest::FakeSharedVariables other;
  other.indexOf("f");
  ProgramFixture h;
  h.env.shared = &other;
  const std::int32_t fn = h.program->addBuiltin(new vmtest::PlainBuiltin());
  // A function value holds a handle that means nothing outside its program. The store is refused
  // before anything is written, so the storage stays empty.
  h.emit(op::MAKE_BUILTIN_FUNCTION, fn);
  h.emit(op::STORE_SHARED, 0);
  h.startProgramThread();
  EXPECT_STREQ(vmtest::scriptError([&] { h.runTo(99); }).what(),
               "Unknown error: Shared variables cannot contain any handles.");
  EXPECT_EQ(other.store.size(), 0u);
}

}  // namespace

namespace {

TEST(ThreadTest, ReturnAfterABuiltinLeavesOnlyItsResult) {
  ProgramFixture f(vmtest::standardConstants({ConstantValue::ofInt(20), ConstantValue::ofInt(22)}));
  const std::int32_t sum = f.program->addBuiltin(new vmtest::SumBuiltin(2));
  f.emit(op::LOAD_CONSTANT, 1);  // an operand of the caller below the call
  f.emit(op::MAKE_BUILTIN_FUNCTION, sum);
  f.emit(op::PUSH_LINK_FRAME, 0);
  f.emit(op::LOAD_CONSTANT, 3);
  f.emit(op::LOAD_CONSTANT, 4);
  f.emit(op::CALL_FUNCTION, 2, 0);
  const std::int32_t ret = f.emit(op::RETURN);
  f.startProgramThread();
  f.runTo(ret);
  EXPECT_EQ(f.top(), "42");  // before RETURN: callee, link frame and the result
  // The four entries are the caller's True, the callee, the link frame and 42. RETURN takes out
  // the middle two and must leave the caller's operand alone.
  EXPECT_EQ(f.main().getValueStack().size(), 4u);
  f.main().step(&f.env, false);
  EXPECT_EQ(f.main().getValueStack().size(), 2u);
  EXPECT_EQ(f.top(), "42");
  EXPECT_EQ(f.top(1), "True");
  EXPECT_TRUE(f.main().frameBases().empty());
}

TEST(ThreadTest, MethodCallsTakeTheirArgumentCountAndNoNames) {
  struct Stub : runtime::builtin_fun {
    Stub() {
      name = "dynamic_dispatch_stub";
      // With this flag the call leaves the number of its arguments on top of the stack, so
      // popArguments can take the count first. The stub records it: one positional argument gives
      // 1.
      acceptsExtraArguments = true;
    }
    void popArguments(runtime::ValueStack& s) override { count = s.popInt(); }
    void init(bool& finished) override { finished = true; }
    std::int32_t count = -1;
  };
  for (const bool named : {false, true}) {
    ProgramFixture f;
    f.program = std::make_unique<runtime::Program>(
        nullptr, vmtest::standardConstants({ConstantValue::ofInt(5), vmtest::constString(f.strings, "x")}), &f.strings,
        &f.labelIds, &f.labelNames, false);
    auto* stub = new Stub();
    const std::int32_t b = f.program->addBuiltin(stub);
    f.emit(op::MAKE_BUILTIN_FUNCTION, b);
    f.emit(op::PUSH_LINK_FRAME, 0);
    f.emit(op::LOAD_CONSTANT, 3);
    if (named) {
      // Adds the pair x = 5. A method call has no parameter names to match it with, so the call is
      // refused before the stub is reached.
      f.emit(op::LOAD_CONSTANT, 4);
      f.emit(op::LOAD_CONSTANT, 3);
    }
    f.emit(op::CALL_FUNCTION, 1, named ? 1 : 0);
    const std::int32_t end = f.program->code().size();
    f.startProgramThread();
    if (named) {
      EXPECT_STREQ(vmtest::scriptError([&] { f.runTo(end); }).what(),
                   "Runtime error: Unknown / unexpected error in the program: <p>Method calls cannot have named arguments");
    } else {
      f.runTo(end);
      EXPECT_EQ(stub->count, 1);
    }
  }
}

TEST(ThreadTest, InnerFunctionReadsTheLocalOfItsEnclosingFrameThroughTheStaticLink) {
  ProgramFixture f(vmtest::standardConstants({ConstantValue::ofInt(7)}));
  auto* outer = new runtime::fun_def();
  outer->name = "outer";
  outer->localVariableCount = 1;
  auto* inner = new runtime::fun_def();
  inner->name = "inner";
  f.program->addFunction(outer);
  f.program->addFunction(inner);
  const std::int32_t skip = f.emit(op::JUMP_ABSOLUTE, -1);
  // Level 1 means one static link outward and index 0 the first local there. inner has no locals,
  // so the value can come only from outer's frame.
  inner->codeStart = f.emit(op::LOAD_LOCAL_DEREF, 1, 0);  // x of the enclosing frame
  f.emit(op::RETURN);
  outer->codeStart = f.emit(op::LOAD_CONSTANT, 3);
  f.emit(op::STORE_LOCAL_DEREF, 0, 0);  // x = 7
  f.emit(op::MAKE_FUNCTION, 1);
  // Runs while outer is active, so inner's link frame records outer's frame as the enclosing one.
  // The call at the bottom, made from the program level, has no such frame.
  f.emit(op::PUSH_LINK_FRAME, 0);  // inner's static link: this frame
  f.emit(op::CALL_FUNCTION, 0, 0);
  f.emit(op::RETURN);
  f.program->code().patch(skip, 1, f.program->code().size());
  f.emit(op::MAKE_FUNCTION, 0);
  f.emit(op::PUSH_LINK_FRAME, 0);
  f.emit(op::CALL_FUNCTION, 0, 0);
  const std::int32_t end = f.program->code().size();
  f.startProgramThread();
  f.runTo(end);
  EXPECT_EQ(f.top(), "7");
  EXPECT_EQ(f.main().getValueStack().size(), 1u);
  EXPECT_EQ(f.main().locals().size(), 0u);
}

}  // namespace

namespace {

TEST(ThreadTest, BuiltinBaseDefaults) {
  vmtest::PlainBuiltin plain;
  bool finished = true;
  plain.init(finished);
  EXPECT_FALSE(finished);
  // The inherited abort step costs no time and reports the end at once. A builtin without
  // overrides therefore cannot hold up an abort.
  EXPECT_DOUBLE_EQ(plain.stepAborting(0.002, finished), 0.0);
  EXPECT_TRUE(finished);
  EXPECT_FALSE(plain.runsWithoutLock());
  EXPECT_FALSE(plain.allowedInRestrictedPrograms());
  EXPECT_EQ(plain.computedTarget(), nullptr);
  vmtest::FakeEnvironment env;
  plain.setEnvironment(&env);
  EXPECT_EQ(plain.environment(), &env);
  EXPECT_EQ(plain.computedTarget(), nullptr);  // what the environment answers

  vmtest::TimedBuiltin own({0.0007, 0.0001}, false);
  own.init(finished);
  // A builtin with a step of its own is aborted by going on with that step: it returns its 0.7 ms
  // and is not finished yet.
  EXPECT_DOUBLE_EQ(own.stepAborting(0.002, finished), 0.0007);  // its own step
  EXPECT_FALSE(finished);
  EXPECT_EQ(own.steps, 1u);
}

}  // namespace

namespace {

TEST(ThreadTest, PointersSubscriptDereferenceAndStore) {
  ProgramFixture f(vmtest::standardConstants({ConstantValue::ofInt(2), ConstantValue::ofInt(6), ConstantValue::ofFloat(1.5),
                                              ConstantValue::ofInt(3), ConstantValue::ofInt(0)}));
  f.program->setUpGlobals({"p", "l"}, {}, false);
  // p = a pose of six 2s; l = [1.5, 2, 3]
  for (std::int32_t c : {3, 3, 3, 3, 3, 3}) f.emit(op::LOAD_CONSTANT, c);
  f.emit(op::BUILD_POSE);
  f.emit(op::STORE_GLOBAL, 0);
  for (std::int32_t c : {5, 3, 6}) f.emit(op::LOAD_CONSTANT, c);
  f.emit(op::BUILD_LIST, 3);
  f.emit(op::STORE_GLOBAL, 1);
  // p[2] = 3  (an Int stored as a Float coordinate), then read p[2]
  f.emit(op::LOAD_GLOBAL_AS_POINTER, 0);
  f.emit(op::LOAD_CONSTANT, 3);
  // Replaces the pointer and the index by a pointer to the element. STORE_TO_POINTER can then
  // write into the global itself, with no copy of the pose made and stored back.
  f.emit(op::SUBSCRIPT);
  f.emit(op::LOAD_CONSTANT, 6);
  f.emit(op::STORE_TO_POINTER);
  f.emit(op::LOAD_GLOBAL_AS_POINTER, 0);
  f.emit(op::LOAD_CONSTANT, 3);
  f.emit(op::SUBSCRIPT);
  f.emit(op::DEREF_POINTER);
  // l[0]
  f.emit(op::LOAD_GLOBAL_AS_POINTER, 1);
  f.emit(op::LOAD_CONSTANT, 7);
  f.emit(op::SUBSCRIPT);
  f.emit(op::DEREF_POINTER);
  const std::int32_t end = f.program->code().size();
  f.startProgramThread();
  f.runTo(end);
  EXPECT_EQ(f.top(), "1.5");
  EXPECT_EQ(f.top(1), "3");
  // The text "3" is the same for an Int and a Float, so the type is checked as well: the
  // coordinate stayed a Float when an Int was stored in it.
  EXPECT_EQ(runtime::getTypeName(f.main().getValueStack().fromTop(1)), std::string("Float"));
  EXPECT_EQ(runtime::streamForm(f.program->globalRef(0)), "p[2,2,3,2,2,2]");

  struct Case {
    std::int32_t global, index;  // constants: 4 = 6, 6 = 3
    const char* payload;
  };
  // Both indices are one past the end: 6 in the pose of six values and 3 in the list of three
  // elements. The list's payload gives the index counted from 1, so 3 appears as 4, while the
  // pose's payload carries no number.
  for (const Case& c : {Case{0, 4, "index_out_of_range_pose:"}, Case{1, 6, "index_out_of_range_list:4:"}}) {
    ProgramFixture g(vmtest::standardConstants({ConstantValue::ofInt(2), ConstantValue::ofInt(6), ConstantValue::ofFloat(1.5),
                                                ConstantValue::ofInt(3), ConstantValue::ofInt(0)}));
    g.program->setUpGlobals({"p", "l"}, {}, false);
    for (std::int32_t k : {3, 3, 3, 3, 3, 3}) g.emit(op::LOAD_CONSTANT, k);
    g.emit(op::BUILD_POSE);
    g.emit(op::STORE_GLOBAL, 0);
    for (std::int32_t k : {5, 3, 6}) g.emit(op::LOAD_CONSTANT, k);
    g.emit(op::BUILD_LIST, 3);
    g.emit(op::STORE_GLOBAL, 1);
    g.emit(op::LOAD_GLOBAL_AS_POINTER, c.global);
    g.emit(op::LOAD_CONSTANT, c.index);
    g.emit(op::SUBSCRIPT);
    g.startProgramThread();
    EXPECT_EQ(vmtest::scriptError([&] { g.runTo(-5); }).getPayload(), c.payload);
  }
}

}  // namespace
