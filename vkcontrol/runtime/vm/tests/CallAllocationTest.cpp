// Script function calls on the runtime thread allocate nothing once the
// stacks are reserved: a loop that calls a function every round, stepped
// cycle by cycle, makes no heap allocation after its first cycle.

#include <gtest/gtest.h>

#include "testsupport/AllocationCounter.h"
#include "vkcontrol/runtime/vm/Program.h"
#include "vkcontrol/runtime/vm/ValuePrinting.h"
#include "vkcontrol/runtime/vm/tests/NullRuntimeEnvironment.h"

namespace {

using runtime::ConstantValue;

//   def one(n): return 1 end
//   i = 0; while i < 3000: i = i + one(1) end
std::unique_ptr<runtime::Program> callLoop(runtime::ConstantStringTable& strings) {
  // Instructions name constants by position: 3 is the Int 0, 4 the Int 1 and 5 the bound 3000.
  std::vector<ConstantValue> constants = {ConstantValue::ofBool(false), ConstantValue::ofBool(true),
                                          ConstantValue::none(),        ConstantValue::ofInt(0),
                                          ConstantValue::ofInt(1),      ConstantValue::ofInt(3000)};
  auto p = std::make_unique<runtime::Program>(nullptr, std::move(constants), &strings, nullptr, nullptr, false);
  p->setUpGlobals({"i"}, {}, false);
  auto* one = new runtime::fun_def();
  one->name = "one";
  one->requiredArgumentCount = 1;
  one->argumentNames = {"n"};
  p->addFunction(one);
  runtime::Bytecode& c = p->code();
  const runtime::ScriptPosition at{1, 1, 0};
  const std::int32_t skip = c.size();
  // Jumps over the function's body, which lies in the same code; the -1 holds the place until the
  // end of the body is known.
  c.emit(at, runtime::JUMP_ABSOLUTE, -1);
  one->codeStart = c.size();
  c.emit(at, runtime::LOAD_CONSTANT, 4);
  c.emit(at, runtime::RETURN);
  c.patch(skip, 1, c.size());
  c.emit(at, runtime::LOAD_CONSTANT, 3);
  c.emit(at, runtime::STORE_GLOBAL, 0);
  const std::int32_t loop = c.size();
  c.emit(at, runtime::LOAD_GLOBAL, 0);
  c.emit(at, runtime::LOAD_CONSTANT, 5);
  c.emit(at, runtime::COMPARE_OP, 5);
  const std::int32_t exit = c.size();
  c.emit(at, runtime::JUMP_IF_FALSE, -1);
  // i is pushed before the call and stays beneath it, so that BINARY_ADD finds i and the returned
  // 1 on the stack.
  c.emit(at, runtime::LOAD_GLOBAL, 0);
  c.emit(at, runtime::MAKE_FUNCTION, 0);
  c.emit(at, runtime::PUSH_LINK_FRAME, 0);
  c.emit(at, runtime::LOAD_CONSTANT, 4);
  c.emit(at, runtime::CALL_FUNCTION, 1, 0);
  c.emit(at, runtime::BINARY_ADD);
  c.emit(at, runtime::STORE_GLOBAL, 0);
  c.emit(at, runtime::JUMP_ABSOLUTE, loop);
  // JUMP_IF_FALSE takes a distance from its own first word, hence the subtraction, whereas
  // JUMP_ABSOLUTE takes the target index itself.
  c.patch(exit, 1, c.size() - exit);
  c.emit(at, runtime::HALT);
  return p;
}

TEST(CallAllocationTest, CallingAFunctionEveryRoundAllocatesNothing) {
  runtime::ConstantStringTable strings;
  std::unique_ptr<runtime::Program> program = callLoop(strings);
  vmtest::NullRuntimeEnvironment env;
  program->prepareRun();
  program->step(0.002, &env);
  // Had the loop ended in the first cycle, nothing would be measured below and a count of 0 would
  // prove nothing.
  ASSERT_FALSE(program->isTerminated()) << "the loop should span several cycles";
  const long before = vktest::allocationCount();
  int cycles = 0;
  // The cap of 1000 cycles keeps a loop that never ends from hanging the test; the termination
  // check then fails instead.
  while (!program->isTerminated() && cycles < 1000) {
    program->step(0.002, &env);
    ++cycles;
  }
  // Taken before the result is turned into text, so that strings built by the checks are not
  // counted.
  const long allocations = vktest::allocationCount() - before;
  ASSERT_TRUE(program->isTerminated());
  EXPECT_EQ(runtime::streamForm(program->globalRef(0)), "3000");
  EXPECT_EQ(allocations, 0) << "over " << cycles << " cycles";
}

}  // namespace
