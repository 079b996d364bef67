/*
 * Checks the buffer that script code is emitted into: a flat run of words in which an opcode is
 * followed by its operands, with a source position kept per word. Emitting appends a whole
 * instruction or refuses it, patching and closing a loop fill in jump targets once they are known,
 * and truncating cuts or extends the run. Positions are word indexes, so tests read size() before
 * an emit to learn where that instruction starts.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "vkcontrol/runtime/vm/Bytecode.h"
#include "vkcontrol/runtime/vm/tests/VmTestSupport.h"

namespace {

using runtime::Bytecode;
using runtime::ScriptPosition;

TEST(BytecodeTest, OpcodeTablesHoldTheInstructionSet) {
  // The index is the opcode and the length includes the opcode word: 1 means no operands, and
  // entry 17, LABEL, is 4 for its three operands.
  const std::vector<std::int32_t> lengths = {1, 2, 3, 3, 2, 2, 2, 2, 2, 2, 2, 3, 2, 2, 2, 2, 3, 4, 2, 2, 2, 2, 2, 3, 1, 1, 1,
                                             1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 1, 1, 1, 2, 1, 1, 1, 1, 1, 2, 1, 3, 1, 1, 2, 1, 1};
  ASSERT_EQ(lengths.size(), 54u);
  for (std::size_t i = 0; i < lengths.size(); ++i) EXPECT_EQ(runtime::instructionLength[i], lengths[i]) << i;
  EXPECT_STREQ(runtime::opcodeNames[0], "LOAD_TOS_AS_POINTER");
  EXPECT_STREQ(runtime::opcodeNames[17], "LABEL");
  EXPECT_STREQ(runtime::opcodeNames[23], "CALL_FUNCTION");
  EXPECT_STREQ(runtime::opcodeNames[38], "HALT");
  EXPECT_STREQ(runtime::opcodeNames[53], "DYN_DISPATCH_CLEANUP");
}

TEST(BytecodeTest, FreshCodeAndEmittedWords) {
  Bytecode code;
  EXPECT_EQ(code.size(), 0);
  // An empty buffer also reports HALT, so only size() tells it from code that ends in HALT.
  EXPECT_EQ(code.lastOpcode(), runtime::HALT);
  EXPECT_EQ(code.loopDepth(), 0);
  std::ostringstream empty;
  code.print(empty);
  EXPECT_EQ(empty.str(), "Bytecode:\n");

  code.emit(ScriptPosition{1, 2, 0}, runtime::HALT);
  EXPECT_EQ(code.size(), 1);
  code.emit(ScriptPosition{4, 5, 6}, runtime::JUMP_ABSOLUTE, 7);
  EXPECT_EQ(code.size(), 3);
  EXPECT_EQ(code.lastOpcode(), runtime::JUMP_ABSOLUTE);
  EXPECT_EQ(code.wordAt(1), runtime::JUMP_ABSOLUTE);
  EXPECT_EQ(code.wordAt(2), 7);
  // The operand word carries the same position as its opcode.
  for (std::int32_t i : {1, 2}) {
    EXPECT_EQ(code.lineAt(i), 4);
    EXPECT_EQ(code.columnAt(i), 5);
    EXPECT_EQ(code.statementIdAt(i), 6);
  }
  // Writes word 1 + 1 = 2, the first operand of the jump that starts at word 1.
  EXPECT_EQ(code.patch(1, 1, 42), 2);
  EXPECT_EQ(code.wordAt(2), 42);
}

TEST(BytecodeTest, OperandCountMismatchIsRefusedAndAppendsNothing) {
  struct Case {
    std::function<void(Bytecode&)> emit;
    const char* text;
  };
  const ScriptPosition p{};
  // The expected count is the table length less the opcode word, so CALL_FUNCTION with length 3
  // wants 2. Opcode 54 lies just past the last entry; its expected count of -1 can match no call.
  const std::vector<Case> cases = {
      {[&](Bytecode& c) { c.emit(p, runtime::LOAD_CONSTANT); }, "Unknown error: Opcode 9 got no arguments, but expected 1"},
      {[&](Bytecode& c) { c.emit(p, runtime::RETURN, 1); }, "Unknown error: Opcode 24 got 1 argument, but expected 0"},
      {[&](Bytecode& c) { c.emit(p, runtime::JUMP_ABSOLUTE); }, "Unknown error: Opcode 20 got no arguments, but expected 1"},
      {[&](Bytecode& c) { c.emit(p, runtime::POP, 1, 2); }, "Unknown error: Opcode 15 got 2 arguments, but expected 1"},
      {[&](Bytecode& c) { c.emit(p, runtime::CALL_FUNCTION, 1, 2, 3); },
       "Unknown error: Opcode 23 got 3 arguments, but expected 2"},
      {[&](Bytecode& c) { c.emit(p, 54); }, "Unknown error: Opcode 54 got no arguments, but expected -1"},
  };
  for (const Case& c : cases) {
    Bytecode code;
    // One valid word goes in first, so the size check notices a cleared buffer as well as a stray
    // opcode.
    code.emit(p, runtime::HALT);
    const runtime::RuntimeException e = vmtest::scriptError([&] { c.emit(code); });
    EXPECT_STREQ(e.what(), c.text);
    EXPECT_EQ(code.size(), 1);
    EXPECT_EQ(code.lastOpcode(), runtime::HALT);
  }
}

TEST(BytecodeTest, NestedLoopsPatchTheirOwnBreaksAndContinueToTheirStart) {
  Bytecode code;
  const ScriptPosition p{};
  code.emit(p, runtime::HALT);
  code.beginLoop();  // outer, start 1
  code.emit(p, runtime::HALT);
  const std::int32_t outerBreak = code.size();
  code.emitBreak(p);
  code.beginLoop();  // inner, start 4
  const std::int32_t innerBreak = code.size();
  code.emitBreak(p);
  const std::int32_t innerContinue = code.size();
  code.emitContinue(p);
  EXPECT_EQ(code.loopDepth(), 2);
  code.endLoop();
  const std::int32_t innerEnd = code.size();
  code.emit(p, runtime::HALT);
  code.endLoop();
  const std::int32_t outerEnd = code.size();
  EXPECT_EQ(code.loopDepth(), 0);
  // The outer break takes words 2 and 3, the inner break 4 and 5, the inner continue 6 and 7.
  // Closing the inner loop thus writes 8 into word 5, and after the HALT at 8 the outer one writes
  // 9 into word 3. Targets are absolute indexes.
  EXPECT_EQ(code.wordAt(innerBreak + 1), innerEnd);
  EXPECT_EQ(code.wordAt(outerBreak + 1), outerEnd);
  EXPECT_EQ(code.wordAt(innerContinue + 1), 4);
}

TEST(BytecodeTest, TruncateGrowsWithZerosShrinksAndClosesLoops) {
  Bytecode code;
  code.emit(ScriptPosition{3, 4, 5}, runtime::LOAD_CONSTANT, 9);
  code.beginLoop();
  code.beginLoop();
  // Two words and two open loops become five words and one open loop; the second argument is the
  // loop depth to keep, and the result equals it.
  EXPECT_EQ(code.truncate(5, 1), 1);
  EXPECT_EQ(code.size(), 5);
  EXPECT_EQ(code.wordAt(4), 0);
  EXPECT_EQ(code.lineAt(4), 0);
  EXPECT_EQ(code.columnAt(4), 0);
  EXPECT_EQ(code.statementIdAt(4), 0);
  EXPECT_EQ(code.truncate(2, 0), 0);
  EXPECT_EQ(code.size(), 2);
  EXPECT_EQ(code.wordAt(1), 9);
  EXPECT_EQ(code.lineAt(1), 3);
}

TEST(BytecodeTest, DumpPrintsOperandsUnsignedAndStopsAtTheCodeEnd) {
  Bytecode code;
  const ScriptPosition p{};
  code.emit(p, runtime::LOAD_CONSTANT, 3);
  code.emit(p, runtime::RETURN);
  // Operands print as unsigned 32-bit numbers, so -1 appears as 4294967295.
  code.emit(p, runtime::JUMP_ABSOLUTE, -1);
  code.emit(p, runtime::LABEL, 1, 2, 3);
  code.emit(p, runtime::CALL_FUNCTION, 5, 6);
  code.truncate(code.size() - 1, 0);  // the last instruction loses an operand
  std::ostringstream out;
  code.print(out);
  EXPECT_EQ(out.str(),
            "Bytecode:\n"
            "LOAD_CONSTANT\t\t Arg(s): 3\t\n"
            "RETURN\t\t Arg(s): \n"
            "JUMP_ABSOLUTE\t\t Arg(s): 4294967295\t\n"
            "LABEL\t\t Arg(s): 1\t2\t3\t\n"
            "CALL_FUNCTION\t\t Arg(s): 5\t\n");
}

}  // namespace
