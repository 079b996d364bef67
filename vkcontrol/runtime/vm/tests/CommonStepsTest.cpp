// The scheduler's slice (Thread::runSlice) runs the common instructions on
// numbers and Bools in a loop of its own, groups loads with the operator
// and the jump or store after them, and remembers such groups for the rest
// of the slice. Each program here is built twice and run cycle by cycle,
// once through runSlice and once one step() at a time, which never takes
// that loop; after every cycle both must agree on everything a step leaves
// behind (state, program counter, step count, times, every stack word and
// entry), and on the error, its text and its position.

#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "vkcontrol/runtime/vm/tests/VmStateSnapshot.h"
#include "vkcontrol/runtime/vm/tests/VmTestSupport.h"

namespace {

using vmtest::ConstantValue;
using vmtest::ProgramFixture;
namespace op = runtime;

std::string snapshot(ProgramFixture& f) {
  runtime::Thread& t = f.main();
  return vmtest::threadState(t) + "heap " + vmtest::stackEntries(f.program->getHeap()) + "\n";
}

using Build = std::function<void(ProgramFixture&)>;

struct Run {
  std::vector<std::string> cycles;
  std::string error;
};

// `cycles` control cycles of the program thread, through the slice or step
// by step as the scheduler steps threads it does not know.
Run run(const std::vector<ConstantValue>& constants, const Build& build, int cycles, bool slice) {
  ProgramFixture f(constants);
  build(f);
  f.program->prepareRun();
  runtime::Thread& t = f.main();
  Run r;
  try {
    for (int c = 0; c < cycles && t.getState() != op::THREAD_FREE && t.getState() != op::THREAD_HALT; ++c) {
      t.beginCycle(0.002);
      if (slice) {
        t.runSlice(&f.env, false);
      } else {
        const double t0 = t.getUsedTime();
        do {
          t.step(&f.env, false);
        } while (t.getState() == op::THREAD_RUNNING && (t.getUsedTime() == t0 || t.inCriticalSection()));
      }
      r.cycles.push_back(snapshot(f));
    }
  } catch (const runtime::RuntimeException& e) {
    r.error = std::string(e.what()) + " at " + std::to_string(e.getLine()) + ":" + std::to_string(e.getColumn());
    r.cycles.push_back(snapshot(f));
  }
  return r;
}

// Runs both ways and compares; returns the error text (empty: none).
std::string expectSameRuns(const std::vector<ConstantValue>& constants, const Build& build, int cycles = 3) {
  const Run general = run(constants, build, cycles, false);
  const Run common = run(constants, build, cycles, true);
  EXPECT_EQ(common.error, general.error);
  EXPECT_EQ(common.cycles.size(), general.cycles.size());
  for (std::size_t i = 0; i < common.cycles.size() && i < general.cycles.size(); ++i) {
    EXPECT_EQ(common.cycles[i], general.cycles[i]) << "after cycle " << i;
  }
  return general.error;
}

std::vector<ConstantValue> constants(std::vector<ConstantValue> more) {
  return vmtest::standardConstants(std::move(more));
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Constants from 3 on: 0, 1, the bound, then the case's own.
std::vector<ConstantValue> loopConstants(ConstantValue bound, std::vector<ConstantValue> more = {}) {
  std::vector<ConstantValue> c{ConstantValue::ofInt(0), ConstantValue::ofInt(1), std::move(bound)};
  for (auto& m : more) c.push_back(std::move(m));
  return constants(std::move(c));
}

// i = 0; while i <cmp> bound: i = i <arith> step; then spin on a jump to
// itself. Global 0 is i.
Build countingLoop(std::int32_t compareCode, std::int32_t arith, std::int32_t stepConstant, bool critical = false) {
  return [=](ProgramFixture& f) {
    f.program->setUpGlobals({"i"}, {}, false);
    f.emit(op::LOAD_CONSTANT, 3);
    f.emit(op::STORE_GLOBAL, 0);
    if (critical) f.emit(op::ENTER_CRITICAL);
    const std::int32_t loop = f.emit(op::LOAD_GLOBAL, 0);
    f.emit(op::LOAD_CONSTANT, 5);
    f.emit(op::COMPARE_OP, compareCode);
    const std::int32_t exit = f.emit(op::JUMP_IF_FALSE, -1);
    f.emit(op::LOAD_GLOBAL, 0);
    f.emit(op::LOAD_CONSTANT, stepConstant);
    f.emit(arith);
    f.emit(op::STORE_GLOBAL, 0);
    f.emit(op::JUMP_ABSOLUTE, loop);
    f.program->code().patch(exit, 1, f.program->code().size() - exit);
    if (critical) f.emit(op::EXIT_CRITICAL);
    const std::int32_t spin = f.emit(op::JUMP_ABSOLUTE, -1);
    f.program->code().patch(spin, 1, spin);
  };
}

TEST(CommonStepsTest, CountingLoopsAgreeCycleByCycle) {
  struct Case {
    const char* name;
    std::vector<ConstantValue> constants;
    Build build;
    int cycles;
  };
  const std::vector<Case> cases = {
      // The step limit falls on every position of the nine-instruction
      // round over the cycles, also inside the groups.
      {"int <, +", loopConstants(ConstantValue::ofInt(3000)), countingLoop(5, op::BINARY_ADD, 4), 14},
      {"int <=, + inside a critical section", loopConstants(ConstantValue::ofInt(600)),
       countingLoop(3, op::BINARY_ADD, 4, true), 2},
      {"float !=, - towards a bound it steps over",
       loopConstants(ConstantValue::ofFloat(-100.5), {ConstantValue::ofFloat(0.75)}),
       countingLoop(1, op::BINARY_SUB, 6), 3},
      {"int >=, * wrapping past INT32_MAX",
       loopConstants(ConstantValue::ofInt(0), {ConstantValue::ofInt(-3)}),
       [](ProgramFixture& f) {
         f.program->setUpGlobals({"i"}, {}, false);
         f.emit(op::LOAD_CONSTANT, 4);
         f.emit(op::STORE_GLOBAL, 0);
         countingLoop(1, op::BINARY_MUL, 6)(f);
       },
       3},
      {"Int turning Float by / and %", loopConstants(ConstantValue::ofFloat(1e-300), {ConstantValue::ofInt(3)}),
       [](ProgramFixture& f) {
         f.program->setUpGlobals({"i"}, {}, false);
         f.emit(op::LOAD_CONSTANT, 6);
         f.emit(op::STORE_GLOBAL, 0);
         const std::int32_t loop = f.emit(op::LOAD_GLOBAL, 0);
         f.emit(op::LOAD_CONSTANT, 5);
         f.emit(op::COMPARE_OP, 4);  // i > bound
         const std::int32_t exit = f.emit(op::JUMP_IF_FALSE, -1);
         f.emit(op::LOAD_GLOBAL, 0);
         f.emit(op::LOAD_CONSTANT, 6);
         f.emit(op::BINARY_DIV);
         f.emit(op::LOAD_CONSTANT, 6);
         f.emit(op::BINARY_MOD);
         f.emit(op::LOAD_CONSTANT, 6);
         f.emit(op::BINARY_ADD);
         f.emit(op::STORE_GLOBAL, 0);
         f.emit(op::JUMP_ABSOLUTE, loop);
         f.program->code().patch(exit, 1, f.program->code().size() - exit);
         const std::int32_t spin = f.emit(op::JUMP_ABSOLUTE, -1);
         f.program->code().patch(spin, 1, spin);
       },
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(expectSameRuns(c.constants, c.build, c.cycles), "");
  }
}

// `rounds` times <body>, counted in global 0 (constants 5, 6 and 7 are 0, 1
// and the number of rounds), x and y set to constants 3 and 4 first; then
// a spin on a jump to itself.
Build repeated(std::vector<std::string> globals, std::function<void(ProgramFixture&)> body) {
  return [globals, body](ProgramFixture& f) {
    f.program->setUpGlobals(globals, {}, false);
    f.emit(op::LOAD_CONSTANT, 5);
    f.emit(op::STORE_GLOBAL, 0);
    f.emit(op::LOAD_CONSTANT, 3);
    f.emit(op::STORE_GLOBAL, 1);
    f.emit(op::LOAD_CONSTANT, 4);
    f.emit(op::STORE_GLOBAL, 2);
    const std::int32_t loop = f.emit(op::LOAD_GLOBAL, 0);
    f.emit(op::LOAD_CONSTANT, 7);
    f.emit(op::COMPARE_OP, 5);
    const std::int32_t exit = f.emit(op::JUMP_IF_FALSE, -1);
    body(f);
    f.emit(op::LOAD_GLOBAL, 0);
    f.emit(op::LOAD_CONSTANT, 6);
    f.emit(op::BINARY_ADD);
    f.emit(op::STORE_GLOBAL, 0);
    f.emit(op::JUMP_ABSOLUTE, loop);
    f.program->code().patch(exit, 1, f.program->code().size() - exit);
    const std::int32_t spin = f.emit(op::JUMP_ABSOLUTE, -1);
    f.program->code().patch(spin, 1, spin);
  };
}

// Constants 3 and 4 the pair, then 0, 1 and the rounds: enough for the
// step limit to fall on every instruction of the round over the cycles.
std::vector<ConstantValue> pairConstants(const std::pair<ConstantValue, ConstantValue>& pair) {
  return constants(
      {pair.first, pair.second, ConstantValue::ofInt(0), ConstantValue::ofInt(1), ConstantValue::ofInt(150)});
}

// Every comparison code on Int, Float, mixed, tolerance and NaN pairs, in
// a loop: groups (compare and jump, both jumps), a compare whose Bool
// stays, and single instructions on values already on the stack. Globals:
// the round, x (the first of the pair), y (the second).
TEST(CommonStepsTest, ComparisonsAndJumpsAgree) {
  const std::vector<std::pair<ConstantValue, ConstantValue>> pairs = {
      {ConstantValue::ofInt(2), ConstantValue::ofInt(3)},
      {ConstantValue::ofInt(3), ConstantValue::ofInt(3)},
      {ConstantValue::ofInt(-2147483647 - 1), ConstantValue::ofInt(2147483647)},
      {ConstantValue::ofFloat(1.0), ConstantValue::ofFloat(1.0 + 1e-15)},
      {ConstantValue::ofFloat(1.0), ConstantValue::ofFloat(1.0 + 1e-12)},
      {ConstantValue::ofInt(3), ConstantValue::ofFloat(3.0)},
      {ConstantValue::ofFloat(kNaN), ConstantValue::ofFloat(kNaN)},
      {ConstantValue::ofFloat(-0.0), ConstantValue::ofInt(0)},
  };
  for (std::size_t p = 0; p < pairs.size(); ++p) {
    for (std::int32_t code = 0; code <= 5; ++code) {
      SCOPED_TRACE("pair " + std::to_string(p) + " code " + std::to_string(code));
      const Build build = repeated({"round", "x", "y"}, [code](ProgramFixture& f) {
        for (std::int32_t jump : {op::JUMP_IF_FALSE, op::JUMP_IF_TRUE}) {
          f.emit(op::LOAD_GLOBAL, 1);
          f.emit(op::LOAD_GLOBAL, 2);
          f.emit(op::COMPARE_OP, code);
          f.emit(jump, 6);
          f.emit(op::LOAD_CONSTANT, 1);  // skipped when jumping
          f.emit(op::POP, 1);
        }
        // The Bool stays, then is negated and tested singly.
        f.emit(op::LOAD_CONSTANT, 4);
        f.emit(op::LOAD_GLOBAL, 1);
        f.emit(op::COMPARE_OP, code);
        f.emit(op::UNARY_NOT);
        f.emit(op::JUMP_IF_TRUE, 4);
        f.emit(op::LOAD_CONSTANT, 0);
        // Numbers as conditions, singly.
        f.emit(op::LOAD_GLOBAL, 1);
        f.emit(op::UNARY_NEGATIVE);
        f.emit(op::UNARY_POSITIVE);
        f.emit(op::JUMP_IF_FALSE, 4);
        f.emit(op::LOAD_CONSTANT, 4);
      });
      EXPECT_EQ(expectSameRuns(pairConstants(pairs[p]), build, 5), "");
    }
  }
}

// Arithmetic of every operator on Int, Float and mixed pairs, with the
// wrap of Int overflow and the negation of INT32_MIN, in a loop: groups
// storing to a global, groups whose result stays, and single instructions.
TEST(CommonStepsTest, ArithmeticAgrees) {
  const std::vector<std::pair<ConstantValue, ConstantValue>> pairs = {
      {ConstantValue::ofInt(2147483647), ConstantValue::ofInt(1)},
      {ConstantValue::ofInt(-2147483647 - 1), ConstantValue::ofInt(-1)},
      {ConstantValue::ofInt(7), ConstantValue::ofInt(0)},
      {ConstantValue::ofFloat(0.1), ConstantValue::ofFloat(0.2)},
      {ConstantValue::ofInt(5), ConstantValue::ofFloat(-2.5)},
      {ConstantValue::ofFloat(kNaN), ConstantValue::ofInt(1)},
  };
  for (std::size_t p = 0; p < pairs.size(); ++p) {
    for (std::int32_t arith : {op::BINARY_ADD, op::BINARY_SUB, op::BINARY_MUL, op::BINARY_DIV, op::BINARY_MOD}) {
      SCOPED_TRACE("pair " + std::to_string(p) + " opcode " + std::to_string(arith));
      const Build build = repeated({"round", "x", "y"}, [arith](ProgramFixture& f) {
        f.emit(op::LOAD_GLOBAL, 1);  // x = x op y
        f.emit(op::LOAD_GLOBAL, 2);
        f.emit(arith);
        f.emit(op::STORE_GLOBAL, 1);
        f.emit(op::LOAD_CONSTANT, 4);  // the result stays on the stack
        f.emit(op::LOAD_GLOBAL, 1);
        f.emit(arith);
        f.emit(op::LOAD_CONSTANT, 3);  // singly, on the stack
        f.emit(arith);
        f.emit(op::UNARY_NEGATIVE);
        f.emit(op::LOAD_CONSTANT, 3);
        f.emit(op::UNARY_NEGATIVE);
        f.emit(op::POP, 2);
      });
      EXPECT_EQ(expectSameRuns(pairConstants(pairs[p]), build, 5), "");
    }
  }
}

// A function's parameters n and m and its local k (through its Local Ref)
// in a loop: the groups on the stack and the locals are found anew at
// every round.
TEST(CommonStepsTest, FunctionLocalsAndParametersAgree) {
  const Build build = [](ProgramFixture& f) {
    auto* fn = new runtime::fun_def();
    fn->name = "count";
    fn->requiredArgumentCount = 2;
    fn->localVariableCount = 1;
    f.program->addFunction(fn);
    const std::int32_t skip = f.emit(op::JUMP_ABSOLUTE, -1);
    fn->codeStart = f.emit(op::LOAD_CONSTANT, 3);
    f.emit(op::STORE_LOCAL_DEREF, 0, 2);  // k = 0 (first assignment: the general handler)
    const std::int32_t loop = f.emit(op::LOAD_LOCAL_DEREF, 0, 2);
    f.emit(op::LOAD_LOCAL, 0);  // k < n
    f.emit(op::COMPARE_OP, 5);
    const std::int32_t exit = f.emit(op::JUMP_IF_FALSE, -1);
    f.emit(op::LOAD_LOCAL_DEREF, 0, 2);  // k = k + 1
    f.emit(op::LOAD_CONSTANT, 4);
    f.emit(op::BINARY_ADD);
    f.emit(op::STORE_LOCAL_DEREF, 0, 2);
    f.emit(op::LOAD_LOCAL, 0);  // n = n - 0 (a store to the parameter)
    f.emit(op::LOAD_CONSTANT, 3);
    f.emit(op::BINARY_SUB);
    f.emit(op::STORE_LOCAL, 0);
    // The same stores singly: m = -m.
    f.emit(op::LOAD_LOCAL, 1);
    f.emit(op::UNARY_NEGATIVE);
    f.emit(op::STORE_LOCAL, 1);
    f.emit(op::LOAD_LOCAL_DEREF, 0, 2);
    f.emit(op::UNARY_POSITIVE);
    f.emit(op::STORE_LOCAL_DEREF, 0, 2);
    f.emit(op::JUMP_ABSOLUTE, loop);
    f.program->code().patch(exit, 1, f.program->code().size() - exit);
    f.emit(op::LOAD_LOCAL_DEREF, 0, 2);
    f.emit(op::RETURN);
    f.program->code().patch(skip, 1, f.program->code().size());
    f.emit(op::MAKE_FUNCTION, 0);
    f.emit(op::PUSH_LINK_FRAME, 0);
    f.emit(op::LOAD_CONSTANT, 5);  // n
    f.emit(op::LOAD_CONSTANT, 4);  // m
    f.emit(op::CALL_FUNCTION, 2, 0);
    f.emit(op::RETURN);
    const std::int32_t spin = f.emit(op::JUMP_ABSOLUTE, -1);
    f.program->code().patch(spin, 1, spin);
  };
  EXPECT_EQ(expectSameRuns(loopConstants(ConstantValue::ofInt(700)), build, 4), "");
}

// Groups through a function's parameters, remembered across the loop's
// rounds and the cycles, while a parameter changes its kind under them:
//   h(p, k): while k < bound: p = -(p - k); k = k + 1;
//            if k == at: p = value end end; return p
//   result = h(0, 0)
// (a comparison on a parameter, an arithmetic whose result stays on the
// stack, an arithmetic stored to a parameter). Constants from 6 on: at,
// the value.
TEST(CommonStepsTest, GroupsThroughParametersAgree) {
  const Build build = [](ProgramFixture& f) {
    f.program->setUpGlobals({"result"}, {}, false);
    auto* fn = new runtime::fun_def();
    fn->name = "h";
    fn->requiredArgumentCount = 2;
    f.program->addFunction(fn);
    const std::int32_t skip = f.emit(op::JUMP_ABSOLUTE, -1);
    const std::int32_t loop = f.emit(op::LOAD_LOCAL, 1);
    fn->codeStart = loop;
    f.emit(op::LOAD_CONSTANT, 5);
    f.emit(op::COMPARE_OP, 5);
    const std::int32_t exit = f.emit(op::JUMP_IF_FALSE, -1);
    f.emit(op::LOAD_LOCAL, 0);
    f.emit(op::LOAD_LOCAL, 1);
    f.emit(op::BINARY_SUB);
    f.emit(op::UNARY_NEGATIVE);
    f.emit(op::STORE_LOCAL, 0);
    f.emit(op::LOAD_LOCAL, 1);
    f.emit(op::LOAD_CONSTANT, 4);
    f.emit(op::BINARY_ADD);
    f.emit(op::STORE_LOCAL, 1);
    f.emit(op::LOAD_LOCAL, 1);
    f.emit(op::LOAD_CONSTANT, 6);
    f.emit(op::COMPARE_OP, 0);
    f.emit(op::JUMP_IF_FALSE, loop - f.program->code().size());
    f.emit(op::LOAD_CONSTANT, 7);
    f.emit(op::STORE_LOCAL, 0);
    f.emit(op::JUMP_ABSOLUTE, loop);
    f.program->code().patch(exit, 1, f.program->code().size() - exit);
    f.emit(op::LOAD_LOCAL, 0);
    f.emit(op::RETURN);
    f.program->code().patch(skip, 1, f.program->code().size());
    f.emit(op::MAKE_FUNCTION, 0);
    f.emit(op::PUSH_LINK_FRAME, 0);
    f.emit(op::LOAD_CONSTANT, 3);
    f.emit(op::LOAD_CONSTANT, 3);
    f.emit(op::CALL_FUNCTION, 2, 0);
    f.emit(op::STORE_GLOBAL, 0);
    const std::int32_t spin = f.emit(op::JUMP_ABSOLUTE, -1);
    f.program->code().patch(spin, 1, spin);
  };
  struct Case {
    const char* name;
    ConstantValue value;
    bool fails;
  };
  const std::vector<Case> cases = {
      {"an Int stays", ConstantValue::ofInt(7), false},
      {"a Float from then on", ConstantValue::ofFloat(2.5), false},
      {"a Bool from then on", ConstantValue::ofBool(true), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<ConstantValue> k =
        loopConstants(ConstantValue::ofInt(700), {ConstantValue::ofInt(300), c.value});
    const std::string error = expectSameRuns(k, build, 5);
    EXPECT_EQ(error.empty(), !c.fails) << error;
  }
}

// A script function added to the program (its code start set by the
// caller).
runtime::fun_def* addFunction(ProgramFixture& f, const char* name, std::int32_t locals = 0,
                              std::vector<std::string> argumentNames = {}) {
  auto* fn = new runtime::fun_def();
  fn->name = name;
  fn->requiredArgumentCount = 1;
  fn->localVariableCount = locals;
  fn->argumentNames = std::move(argumentNames);
  f.program->addFunction(fn);
  return fn;
}

// A call of the function in global `function` with the link frame `scopes`
// out and the one argument `argument` pushes.
void emitCall(ProgramFixture& f, std::int32_t function, std::int32_t scopes, const std::function<void()>& argument) {
  f.emit(op::LOAD_GLOBAL, function);
  f.emit(op::PUSH_LINK_FRAME, scopes);
  argument();
  f.emit(op::CALL_FUNCTION, 1, 0);
}

// The outermost call: result = function(constant 5), then a spin.
void emitOutermostCall(ProgramFixture& f, std::int32_t function, std::int32_t result) {
  emitCall(f, function, 0, [&] { f.emit(op::LOAD_CONSTANT, 5); });
  f.emit(op::STORE_GLOBAL, result);
  const std::int32_t spin = f.emit(op::JUMP_ABSOLUTE, -1);
  f.program->code().patch(spin, 1, spin);
}

// The slice's run ended with `result` (where given) as the result global's
// value.
void expectResult(const Run& r, const char* result) {
  ASSERT_FALSE(r.cycles.empty());
  if (result[0] == '\0') return;
  EXPECT_NE(r.cycles.back().find(std::string(" ") + result + "]"), std::string::npos) << r.cycles.back();
}

// Script functions called and returned from inside the loop: a recursive
// function through a global (the step limit falls at every kind of
// instruction of a call over the cycles), with a local given back at each
// return, returning a local's reference, recursing deeper than the frame
// list's reservation, and calls the loop leaves to the general handler
// (defaults to push, an Int called). Globals: 0 the function, 1 the result.
// Constants from 6 on: 2, 1.0.
TEST(CommonStepsTest, ScriptCallsAndReturnsAgree) {
  enum class Body { Parameter, Local, LocalReference, Defaults };
  // f(n): if n < 2: return n end; return f(n - 1) + f(n - 2); result = f(bound)
  const auto recursive = [](Body body) {
    return [body](ProgramFixture& f) {
      f.program->setUpGlobals({"f", "result"}, {}, false);
      auto* fn = addFunction(f, "f", body == Body::Local || body == Body::LocalReference ? 1 : 0, {"n", "m"});
      fn->optionalArgumentCount = body == Body::Defaults ? 1 : 0;
      const std::int32_t skip = f.emit(op::JUMP_ABSOLUTE, -1);
      const auto loadN = [&] {
        if (body == Body::Local || body == Body::LocalReference) {
          f.emit(op::LOAD_LOCAL_DEREF, 0, 1);
        } else {
          f.emit(op::LOAD_LOCAL, 0);
        }
      };
      fn->codeStart = f.program->code().size();
      if (body == Body::Local || body == Body::LocalReference) {
        f.emit(op::LOAD_LOCAL, 0);  // k = n
        f.emit(op::STORE_LOCAL_DEREF, 0, 1);
      }
      loadN();
      f.emit(op::LOAD_CONSTANT, 6);
      f.emit(op::COMPARE_OP, 5);
      const std::int32_t recurse = f.emit(op::JUMP_IF_FALSE, -1);
      if (body == Body::LocalReference) {
        f.emit(op::LOAD_LOCAL, 1);
      } else {
        loadN();
      }
      f.emit(op::RETURN);
      f.program->code().patch(recurse, 1, f.program->code().size() - recurse);
      for (const std::int32_t step : {4, 6}) {
        emitCall(f, 0, 1, [&] {
          loadN();
          f.emit(op::LOAD_CONSTANT, step);
          f.emit(op::BINARY_SUB);
        });
      }
      f.emit(op::BINARY_ADD);
      f.emit(op::RETURN);
      f.program->code().patch(skip, 1, f.program->code().size());
      if (body == Body::Defaults) f.emit(op::LOAD_CONSTANT, 7);
      f.emit(op::MAKE_FUNCTION, 0);
      f.emit(op::STORE_GLOBAL, 0);
      emitOutermostCall(f, 0, 1);
    };
  };
  // d(n): if n < 1: return 0 end; return d(n - 1) + 1 (Body::Parameter's shape,
  // one call per level).
  const Build deep = [](ProgramFixture& f) {
    f.program->setUpGlobals({"d", "result"}, {}, false);
    auto* fn = addFunction(f, "d");
    const std::int32_t skip = f.emit(op::JUMP_ABSOLUTE, -1);
    fn->codeStart = f.emit(op::LOAD_LOCAL, 0);
    f.emit(op::LOAD_CONSTANT, 4);
    f.emit(op::COMPARE_OP, 5);
    const std::int32_t recurse = f.emit(op::JUMP_IF_FALSE, -1);
    f.emit(op::LOAD_CONSTANT, 3);
    f.emit(op::RETURN);
    f.program->code().patch(recurse, 1, f.program->code().size() - recurse);
    emitCall(f, 0, 1, [&] {
      f.emit(op::LOAD_LOCAL, 0);
      f.emit(op::LOAD_CONSTANT, 4);
      f.emit(op::BINARY_SUB);
    });
    f.emit(op::LOAD_CONSTANT, 4);
    f.emit(op::BINARY_ADD);
    f.emit(op::RETURN);
    f.program->code().patch(skip, 1, f.program->code().size());
    f.emit(op::MAKE_FUNCTION, 0);
    f.emit(op::STORE_GLOBAL, 0);
    emitOutermostCall(f, 0, 1);
  };
  // An Int where the function should be: the call's type error.
  const Build notAFunction = [](ProgramFixture& f) {
    f.program->setUpGlobals({"f", "result"}, {}, false);
    f.emit(op::LOAD_CONSTANT, 4);
    f.emit(op::STORE_GLOBAL, 0);
    emitCall(f, 0, 0, [&] { f.emit(op::LOAD_CONSTANT, 5); });
  };
  struct Case {
    const char* name;
    ConstantValue bound;
    Build build;
    int cycles;
    const char* result;
    bool fails;
  };
  const std::vector<Case> cases = {
      {"recursive, Int", ConstantValue::ofInt(12), recursive(Body::Parameter), 8, "144", false},
      {"recursive, Float", ConstantValue::ofFloat(11.0), recursive(Body::Parameter), 8, "89", false},
      {"recursive, a local", ConstantValue::ofInt(11), recursive(Body::Local), 8, "89", false},
      {"recursive, a local's reference", ConstantValue::ofInt(9), recursive(Body::LocalReference), 8, "34", false},
      {"recursive, a default", ConstantValue::ofInt(9), recursive(Body::Defaults), 8, "34", false},
      {"deeper than the frame reservation", ConstantValue::ofInt(300), deep, 4, "300", false},
      {"an Int called", ConstantValue::ofInt(3), notAFunction, 2, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<ConstantValue> k = loopConstants(c.bound, {ConstantValue::ofInt(2), ConstantValue::ofFloat(1.0)});
    const std::string error = expectSameRuns(k, c.build, c.cycles);
    EXPECT_EQ(error.empty(), !c.fails) << error;
    if (c.fails) continue;
    // The result is in the global, and the program thread is back at its
    // outermost frame, spinning.
    expectResult(run(k, c.build, c.cycles, true), c.result);
  }
}

// Calls between two functions whose arguments take every form a call of
// the loop runs as one fused step: a parameter minus a global, a parameter
// minus a constant, and a parameter alone, passed on by a function with a
// local after a comparison whose Bool is negated before the jump; link
// frames one and two scopes out.
// The step limit falls at every step of them over the cycles; with a Float
// bound the same calls take the single steps. Below the frame list's
// reservation and beyond it.
//   c(n): if n < 2: return n end; return d(n - one) + c(n - 2)
//   d(n): k (unused); if not (n < one): return c(n) end; return 0
// Globals: 0 c, 1 d, 2 one, 3 result. Constants from 6 on: 2, 1.0.
TEST(CommonStepsTest, CallsWithEveryFusedArgumentFormAgree) {
  const Build mutual = [](ProgramFixture& f) {
    f.program->setUpGlobals({"c", "d", "one", "result"}, {}, false);
    auto* c = addFunction(f, "c", 0, {"n"});
    auto* d = addFunction(f, "d", 1, {"n"});
    const std::int32_t skip = f.emit(op::JUMP_ABSOLUTE, -1);
    c->codeStart = f.emit(op::LOAD_LOCAL, 0);
    f.emit(op::LOAD_CONSTANT, 6);
    f.emit(op::COMPARE_OP, 5);
    const std::int32_t recurse = f.emit(op::JUMP_IF_FALSE, -1);
    f.emit(op::LOAD_LOCAL, 0);
    f.emit(op::RETURN);
    f.program->code().patch(recurse, 1, f.program->code().size() - recurse);
    for (const std::int32_t callee : {1, 0}) {
      emitCall(f, callee, 1, [&] {
        f.emit(op::LOAD_LOCAL, 0);
        if (callee == 1) {
          f.emit(op::LOAD_GLOBAL, 2);
        } else {
          f.emit(op::LOAD_CONSTANT, 6);
        }
        f.emit(op::BINARY_SUB);
      });
    }
    f.emit(op::BINARY_ADD);
    f.emit(op::RETURN);
    d->codeStart = f.emit(op::LOAD_LOCAL, 0);
    f.emit(op::LOAD_GLOBAL, 2);
    f.emit(op::COMPARE_OP, 5);
    f.emit(op::UNARY_NOT);
    const std::int32_t below = f.emit(op::JUMP_IF_FALSE, -1);
    emitCall(f, 0, 2, [&] { f.emit(op::LOAD_LOCAL, 0); });
    f.emit(op::RETURN);
    f.program->code().patch(below, 1, f.program->code().size() - below);
    f.emit(op::LOAD_CONSTANT, 3);
    f.emit(op::RETURN);
    f.program->code().patch(skip, 1, f.program->code().size());
    f.emit(op::MAKE_FUNCTION, 0);
    f.emit(op::STORE_GLOBAL, 0);
    f.emit(op::MAKE_FUNCTION, 1);
    f.emit(op::STORE_GLOBAL, 1);
    f.emit(op::LOAD_CONSTANT, 4);
    f.emit(op::STORE_GLOBAL, 2);
    emitOutermostCall(f, 0, 3);
  };
  struct Case {
    const char* name;
    ConstantValue bound;
    int cycles;
    const char* result;  // "": not checked
  };
  const Case cases[] = {
      {"Int", ConstantValue::ofInt(14), 20, "377"},
      {"Float", ConstantValue::ofFloat(12.0), 20, ""},
      // (The first call of d recurses 2 x 70 frames deep.)
      {"beyond the frame reservation", ConstantValue::ofInt(70), 4, ""},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    const std::vector<ConstantValue> k = loopConstants(t.bound, {ConstantValue::ofInt(2), ConstantValue::ofFloat(1.0)});
    EXPECT_EQ(expectSameRuns(k, mutual, t.cycles), "");
    const auto r = run(k, mutual, t.cycles, true);
    EXPECT_GE(r.cycles.size(), 2u);
    expectResult(r, t.result);
  }
}

// A global list written and read element by element through value
// pointers into the heap:
//   l = [e, e, ..., e] (300); s = 0; i = start
//   while i < bound: l[i] = i * 2; s = *(&s) + l[i]; i = i + 1 end
// Globals: 0 l, 1 i, 2 s. Constants from 6 on: the element, 2, the start.
// Numbers run in the loop; a Float index, an index past the end or below
// 0, and a list of Bools are left to the general handlers, which raise
// the same errors.
TEST(CommonStepsTest, ListElementsThroughPointersAgree) {
  const Build build = [](ProgramFixture& f) {
    f.program->setUpGlobals({"l", "i", "s"}, {}, false);
    for (int k = 0; k < 300; ++k) f.emit(op::LOAD_CONSTANT, 6);
    f.emit(op::BUILD_LIST, 300);
    f.emit(op::STORE_GLOBAL, 0);
    f.emit(op::LOAD_CONSTANT, 3);
    f.emit(op::STORE_GLOBAL, 2);
    f.emit(op::LOAD_CONSTANT, 8);
    f.emit(op::STORE_GLOBAL, 1);
    const std::int32_t loop = f.emit(op::LOAD_GLOBAL, 1);
    f.emit(op::LOAD_CONSTANT, 5);
    f.emit(op::COMPARE_OP, 5);
    const std::int32_t exit = f.emit(op::JUMP_IF_FALSE, -1);
    f.emit(op::LOAD_GLOBAL_AS_POINTER, 0);  // l[i] = i * 2
    f.emit(op::LOAD_GLOBAL, 1);
    f.emit(op::SUBSCRIPT);
    f.emit(op::LOAD_GLOBAL, 1);
    f.emit(op::LOAD_CONSTANT, 7);
    f.emit(op::BINARY_MUL);
    f.emit(op::STORE_TO_POINTER);
    f.emit(op::LOAD_GLOBAL_AS_POINTER, 2);  // s = *(&s) + l[i]
    f.emit(op::DEREF_POINTER);
    f.emit(op::LOAD_GLOBAL_AS_POINTER, 0);
    f.emit(op::LOAD_GLOBAL, 1);
    f.emit(op::SUBSCRIPT);
    f.emit(op::DEREF_POINTER);
    f.emit(op::BINARY_ADD);
    f.emit(op::STORE_GLOBAL, 2);
    f.emit(op::LOAD_GLOBAL, 1);  // i = i + 1
    f.emit(op::LOAD_CONSTANT, 4);
    f.emit(op::BINARY_ADD);
    f.emit(op::STORE_GLOBAL, 1);
    f.emit(op::JUMP_ABSOLUTE, loop);
    f.program->code().patch(exit, 1, f.program->code().size() - exit);
    const std::int32_t spin = f.emit(op::JUMP_ABSOLUTE, -1);
    f.program->code().patch(spin, 1, spin);
  };
  struct Case {
    const char* name;
    ConstantValue bound;
    ConstantValue element;
    ConstantValue start;
    // A text of the last snapshot (the sum), or of the error.
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"Ints", ConstantValue::ofInt(300), ConstantValue::ofInt(0), ConstantValue::ofInt(0), " 89700]"},
      {"Floats", ConstantValue::ofInt(300), ConstantValue::ofFloat(0.5), ConstantValue::ofInt(0), " 89700]"},
      {"a Float index", ConstantValue::ofInt(300), ConstantValue::ofInt(0), ConstantValue::ofFloat(0.0), ""},
      {"past the end", ConstantValue::ofInt(301), ConstantValue::ofInt(0), ConstantValue::ofInt(0), "ndex"},
      {"below 0", ConstantValue::ofInt(300), ConstantValue::ofInt(0), ConstantValue::ofInt(-1), "ndex"},
      {"a list of Bools", ConstantValue::ofInt(300), ConstantValue::ofBool(false), ConstantValue::ofInt(0), "ype"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<ConstantValue> k = loopConstants(c.bound, {c.element, ConstantValue::ofInt(2), c.start});
    const std::string error = expectSameRuns(k, build, 6);
    const auto r = run(k, build, 6, true);
    ASSERT_FALSE(r.cycles.empty());
    const std::string& seen = error.empty() ? r.cycles.back() : error;
    EXPECT_NE(seen.find(c.expected), std::string::npos) << seen;
  }
}

// A function's loop whose code pops the local's Local Ref from under a
// step group remembered in the rounds before: the next run of the group
// must find the reference gone and fail as the handler does.
TEST(CommonStepsTest, ALocalReferencePoppedUnderARememberedGroupFailsAsBefore) {
  const Build build = [](ProgramFixture& f) {
    auto* fn = new runtime::fun_def();
    fn->name = "count";
    fn->localVariableCount = 1;
    f.program->addFunction(fn);
    const std::int32_t skip = f.emit(op::JUMP_ABSOLUTE, -1);
    fn->codeStart = f.emit(op::LOAD_CONSTANT, 3);
    f.emit(op::STORE_LOCAL_DEREF, 0, 0);
    const std::int32_t loop = f.emit(op::LOAD_LOCAL_DEREF, 0, 0);  // while k < 10
    f.emit(op::LOAD_CONSTANT, 5);
    f.emit(op::COMPARE_OP, 5);
    const std::int32_t exit = f.emit(op::JUMP_IF_FALSE, -1);
    f.emit(op::LOAD_LOCAL_DEREF, 0, 0);  // k = k + 1
    f.emit(op::LOAD_CONSTANT, 4);
    f.emit(op::BINARY_ADD);
    f.emit(op::STORE_LOCAL_DEREF, 0, 0);
    f.emit(op::LOAD_LOCAL_DEREF, 0, 0);  // if k == 4: pop the return address and k's reference
    f.emit(op::LOAD_CONSTANT, 6);
    f.emit(op::COMPARE_OP, 1);
    const std::int32_t keep = f.emit(op::JUMP_IF_TRUE, -1);
    f.emit(op::POP, 1);
    f.emit(op::POP, 1);
    f.emit(op::LOAD_CONSTANT, 3);  // a number where the reference was
    f.emit(op::LOAD_CONSTANT, 3);
    f.program->code().patch(keep, 1, f.program->code().size() - keep);
    f.emit(op::JUMP_ABSOLUTE, loop);
    f.program->code().patch(exit, 1, f.program->code().size() - exit);
    f.emit(op::LOAD_LOCAL_DEREF, 0, 0);
    f.emit(op::RETURN);
    f.program->code().patch(skip, 1, f.program->code().size());
    f.emit(op::MAKE_FUNCTION, 0);
    f.emit(op::PUSH_LINK_FRAME, 0);
    f.emit(op::CALL_FUNCTION, 0, 0);
    const std::int32_t spin = f.emit(op::JUMP_ABSOLUTE, -1);
    f.program->code().patch(spin, 1, spin);
  };
  const std::string error =
      expectSameRuns(loopConstants(ConstantValue::ofInt(10), {ConstantValue::ofInt(4)}), build, 2);
  EXPECT_NE(error, "");
}

// The errors of a loop in its fourth round, raised by the general handler
// with the position of the failing word, the same either way.
TEST(CommonStepsTest, ErrorsInsideLoopsAgree) {
  struct Case {
    const char* name;
    std::vector<ConstantValue> constants;
    Build build;
  };
  // Round 4 of `while i < 10: i = i + 1; <body>`; global 0 is i.
  const auto loopWith = [](std::function<void(ProgramFixture&)> body) {
    return [body](ProgramFixture& f) {
      f.program->setUpGlobals({"i", "unset", "s"}, {}, false);
      f.emit(op::LOAD_CONSTANT, 3);
      f.emit(op::STORE_GLOBAL, 0);
      const std::int32_t loop = f.emit(op::LOAD_GLOBAL, 0);
      f.emit(op::LOAD_CONSTANT, 5);
      f.emit(op::COMPARE_OP, 5);
      const std::int32_t exit = f.emit(op::JUMP_IF_FALSE, -1);
      f.emit(op::LOAD_GLOBAL, 0);
      f.emit(op::LOAD_CONSTANT, 4);
      f.emit(op::BINARY_ADD);
      f.emit(op::STORE_GLOBAL, 0);
      f.emit(op::LOAD_GLOBAL, 0);  // if i == 4: body
      f.emit(op::LOAD_CONSTANT, 6);
      f.emit(op::COMPARE_OP, 1);
      const std::int32_t skip = f.emit(op::JUMP_IF_TRUE, -1);
      body(f);
      f.program->code().patch(skip, 1, f.program->code().size() - skip);
      f.emit(op::JUMP_ABSOLUTE, loop);
      f.program->code().patch(exit, 1, f.program->code().size() - exit);
      const std::int32_t spin = f.emit(op::JUMP_ABSOLUTE, -1);
      f.program->code().patch(spin, 1, spin);
    };
  };
  std::vector<ConstantValue> base = loopConstants(ConstantValue::ofInt(10), {ConstantValue::ofInt(4)});
  const std::vector<Case> cases = {
      {"uninitialised global", base,
       loopWith([](ProgramFixture& f) {
         f.emit(op::LOAD_GLOBAL, 1);
         f.emit(op::LOAD_CONSTANT, 4);
         f.emit(op::BINARY_ADD);
       })},
      {"Bool plus a number", base,
       loopWith([](ProgramFixture& f) {
         f.emit(op::LOAD_CONSTANT, 1);
         f.emit(op::LOAD_CONSTANT, 4);
         f.emit(op::BINARY_ADD);
         f.emit(op::STORE_GLOBAL, 0);  // a Bool into a Number global
       })},
      {"global index beyond the slots", base,
       loopWith([](ProgramFixture& f) {
         f.emit(op::LOAD_CONSTANT, 4);
         f.emit(op::STORE_GLOBAL, 7);
       })},
      {"constant without heap entry", base, loopWith([](ProgramFixture& f) { f.emit(op::LOAD_CONSTANT, 99); })},
      {"comparison code 6", base,
       loopWith([](ProgramFixture& f) {
         f.emit(op::LOAD_GLOBAL, 0);
         f.emit(op::LOAD_CONSTANT, 4);
         f.emit(op::COMPARE_OP, 6);
       })},
      {"parameter without frame", base, loopWith([](ProgramFixture& f) { f.emit(op::LOAD_LOCAL, 0); })},
      {"pop of more than there is", base, loopWith([](ProgramFixture& f) { f.emit(op::POP, 1); })},
      {"relative jump out of the code", base,
       loopWith([](ProgramFixture& f) {
         f.emit(op::LOAD_CONSTANT, 0);
         f.emit(op::JUMP_IF_FALSE, 100000);
       })},
      {"absolute jump out of the code", base, loopWith([](ProgramFixture& f) { f.emit(op::JUMP_ABSOLUTE, 100000); })},
      {"opcode outside the table", base,
       loopWith([](ProgramFixture& f) { f.program->code().patch(f.emit(op::POP, 1), 0, 54); })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NE(expectSameRuns(c.constants, c.build, 2), "");
  }
}

// String values for constants: variable ones carry their text, constant
// ones name a table that outlives both runs of a case.
ConstantValue varString(const std::string& text) {
  static runtime::ConstantStringTable table;
  runtime::ValueStack s("scratch", &table, 0x10000, false);
  s.pushString(text);
  return ConstantValue::of(s.at(0));
}

ConstantValue tableString(const std::string& text) {
  static runtime::ConstantStringTable table;
  return vmtest::constString(table, text);
}

// Strings in a loop: x = x + <text> (or x + x) stored back, every
// comparison code of x with y and with a constant before both jumps, and a
// sum whose result stays on the stack (singly). Globals: the round, x, y;
// constant 8 is the appended text. The texts grow past the buffer in some
// cases, which must fail alike.
TEST(CommonStepsTest, StringGroupsAgree) {
  struct Case {
    const char* name;
    ConstantValue x, y, text;
    bool doubling;
    bool fails;
  };
  const std::vector<Case> cases = {
      {"constant empty x, constant y, variable text", tableString(""), tableString("abab"), varString("ab"), false,
       false},
      {"variable x, empty y, constant text", varString("b"), varString(""), tableString("a"), false, false},
      {"variable x, constant y, constant text", varString("ab"), tableString("abababab"), tableString("ab"), false,
       false},
      {"a text that grows past the buffer", varString("x"), varString("x"), tableString(std::string(100, 'z')), false,
       true},
      {"x + x", varString("ab"), varString("abab"), varString("ab"), true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool doubling = c.doubling;
    const Build build = repeated({"round", "x", "y"}, [doubling](ProgramFixture& f) {
      f.emit(op::LOAD_GLOBAL, 1);
      if (doubling) {
        f.emit(op::LOAD_GLOBAL, 1);
      } else {
        f.emit(op::LOAD_CONSTANT, 8);
      }
      f.emit(op::BINARY_ADD);
      f.emit(op::STORE_GLOBAL, 1);
      for (std::int32_t code = 0; code <= 5; ++code) {
        for (std::int32_t jump : {op::JUMP_IF_FALSE, op::JUMP_IF_TRUE}) {
          f.emit(op::LOAD_GLOBAL, 1);
          f.emit(op::LOAD_GLOBAL, 2);
          f.emit(op::COMPARE_OP, code);
          f.emit(jump, 6);
          f.emit(op::LOAD_CONSTANT, 1);  // skipped when jumping
          f.emit(op::POP, 1);
        }
        f.emit(op::LOAD_GLOBAL, 2);
        f.emit(op::LOAD_CONSTANT, 4);
        f.emit(op::COMPARE_OP, code);
        f.emit(op::JUMP_IF_TRUE, 4);
        f.emit(op::LOAD_CONSTANT, 0);
      }
      f.emit(op::LOAD_GLOBAL, 2);  // the sum stays, then goes
      f.emit(op::LOAD_CONSTANT, 8);
      f.emit(op::BINARY_ADD);
      f.emit(op::POP, 1);
    });
    const std::vector<ConstantValue> cs =
        constants({c.x, c.y, ConstantValue::ofInt(0), ConstantValue::ofInt(1), ConstantValue::ofInt(150), c.text});
    const std::string error = expectSameRuns(cs, build, 12);
    EXPECT_EQ(error.empty(), !c.fails) << error;
  }
}

// A stack that fills: the index of 8,192 entries grows once (with its
// warning) and the words then overflow with the same error, whether the
// pushes come singly or at the start of a group. (Over many cycles: a
// critical section ends long before the stack is full.)
TEST(CommonStepsTest, AFillingStackGrowsAndOverflowsTheSameWay) {
  const Build build = [](ProgramFixture& f) {
    f.program->setUpGlobals({"i"}, {}, false);
    f.emit(op::LOAD_CONSTANT, 3);
    f.emit(op::STORE_GLOBAL, 0);
    const std::int32_t loop = f.emit(op::LOAD_GLOBAL, 0);  // left on the stack each round
    f.emit(op::LOAD_GLOBAL, 0);
    f.emit(op::LOAD_CONSTANT, 4);
    f.emit(op::BINARY_ADD);
    f.emit(op::STORE_GLOBAL, 0);
    f.emit(op::JUMP_ABSOLUTE, loop);
  };
  const std::string error = expectSameRuns(loopConstants(ConstantValue::ofInt(0)), build, 400);
  EXPECT_NE(error.find("verflow"), std::string::npos) << error;
}

// A heap with no room left for the right operand's copy: the operator
// raises the heap's overflow, also where it would end a group.
TEST(CommonStepsTest, ABinaryOperatorWithoutRoomForItsCopyOverflowsTheSameWay) {
  const auto runOnce = [](bool slice) {
    vmtest::FakeEnvironment env;
    runtime::ConstantStringTable strings;
    std::vector<std::int32_t> labelIds{0}, labelNames{0};
    // False, True, None and three Ints: 12 words; the global takes the
    // last 3.
    runtime::Program program(nullptr, loopConstants(ConstantValue::ofInt(0)), &strings, &labelIds, &labelNames,
                             false, runtime::Program::THREAD_STACK_BYTES, 15 * 4);
    program.setUpGlobals({"i"}, {}, false);
    const runtime::ScriptPosition at{3, 4, 0};
    program.code().emit(at, op::LOAD_CONSTANT, 3);
    program.code().emit(at, op::STORE_GLOBAL, 0);
    program.code().emit(at, op::LOAD_GLOBAL, 0);
    program.code().emit(at, op::LOAD_CONSTANT, 4);
    program.code().emit(at, op::BINARY_ADD);
    program.code().emit(at, op::STORE_GLOBAL, 0);
    program.code().emit(at, op::HALT);
    program.prepareRun();
    runtime::Thread& t = *program.programThread();
    t.beginCycle(0.002);
    std::string error;
    try {
      if (slice) {
        t.runSlice(&env, false);
      } else {
        for (int i = 0; i < 10; ++i) t.step(&env, false);
      }
    } catch (const runtime::RuntimeException& e) {
      error = std::string(e.what()) + " at " + std::to_string(e.getLine());
    }
    return error + " pc " + std::to_string(t.programCounter()) + " stack " + vmtest::stackEntries(t.getValueStack());
  };
  const std::string general = runOnce(false);
  EXPECT_EQ(runOnce(true), general);
  EXPECT_NE(general.find("verflow"), std::string::npos) << general;
}

}  // namespace
