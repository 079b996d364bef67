// A program is started on the runtime thread: its first cycle resets the
// threads (prepareRun) and runs the program's prologue, where every builtin
// it uses pushes its default arguments onto the program heap (a default
// text among them). Neither may allocate: the cycle must not wait on the
// allocator's lock, which the program manager holds while it frees the
// program before and gives its pages back (malloc_trim) at that very time,
// and what the cycle allocated for the program's life lands in the middle
// of the allocator's free space, program after program.

#include <gtest/gtest.h>

#include "testsupport/AllocationCount.h"
#include "vkcontrol/runtime/vm/StringValue.h"
#include "vkcontrol/runtime/vm/TextTables.h"
#include "vkcontrol/runtime/vm/ValueStack.h"
#include "vkcontrol/runtime/vm/tests/VmTestSupport.h"

namespace {

using runtime::Program;
using vmtest::ProgramFixture;

TEST(ProgramStartAllocationTest, StartingAProgramWithAnInterpreterThreadAllocatesNothing) {
  ProgramFixture f;
  Program& p = *f.program;
  p.reserveInterpreterThread();  // as the compiler does for a primary or secondary program
  const long before = vktest::allocationCount();
  p.prepareRun();
  EXPECT_EQ(vktest::allocationCount() - before, 0);
  // The interpreter thread waits on its own definition, the last one.
  ASSERT_EQ(p.threadCount(), 2);
  EXPECT_EQ(p.threadDef(1)->name, "Interpreter");
  EXPECT_EQ(p.threadDef(1)->symbolCount, 100);
  EXPECT_EQ(p.interpreterThread()->threadDefinitionIndex(), 1);
  EXPECT_EQ(p.interpreterThread()->getState(), runtime::THREAD_WAITING);
  EXPECT_EQ(p.programThread()->getState(), runtime::THREAD_RUNNING);
}

TEST(ProgramStartAllocationTest, ADefaultTextTheTableHoldsIsPushedWithoutAllocating) {
  runtime::ConstantStringTable strings;
  runtime::ValueStack heap("Program HEAP", &strings, 0x1000, false);
  // Short and long texts (a long one lives outside the string object).
  for (const char* text : {"base", "", "a default text longer than a string keeps inline"}) {
    strings.append(text);
    heap.pushInt(0);  // the stack's own storage is in place
    const std::uint32_t texts = strings.size();
    const long before = vktest::allocationCount();
    heap.pushConstString(text);
    const long allocations = vktest::allocationCount() - before;
    // Each push still appends its own text; its words are the table's.
    EXPECT_EQ(strings.size(), texts + 1) << text;
    EXPECT_EQ(runtime::string_val::of(heap.fromTop(0)).view(), text);
    // The long text's own copy is the one allocation left.
    EXPECT_EQ(allocations, std::string_view(text).size() > 15 ? 1 : 0) << text;
  }
}

}  // namespace
