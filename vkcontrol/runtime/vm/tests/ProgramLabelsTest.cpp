/*
 * Emits opcodes by hand into a fixture program and checks three views of it: the text dumps of
 * code, globals and constants, jumps to a label, and the label id and line reported for a thread.
 * Dump tests read the program without starting a thread, while jump tests call startProgramThread
 * and then runTo before they move the program counter. A LABEL names its label by table index, and
 * the fixture's tables turn index 1 into id 10 and index 2 into id 20, so jumps and positions use
 * ids while the emitted code uses indexes.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "utility/Log.h"
#include "vkcontrol/runtime/vm/tests/VmTestSupport.h"

namespace {

using vmtest::ConstantValue;
using vmtest::ProgramFixture;
namespace op = runtime;

std::string line(const runtime::Program& p, std::int32_t pc) {
  std::ostringstream out;
  p.dumpOpcode(out, pc);
  return out.str();
}

TEST(ProgramLabelsTest, InstructionLinesAndTheirAnnotations) {
  // The three standard constants take indexes 0 to 2, so 42 lands at index 3. The text "start"
  // becomes string 0, which the second operand of LABEL refers to.
  ProgramFixture f(vmtest::standardConstants({ConstantValue::ofInt(42)}));
  f.strings.append("start");
  f.program->setUpGlobals({"counter"}, {}, false);
  struct Case {
    std::vector<std::int32_t> words;  // opcode and operands
    std::string expected;             // with the pc written as %
  };
  // Raw operands print as unsigned 32-bit words, so -1 reads 4294967295. An instruction without an
  // annotation still ends in a space before the newline.
  const std::vector<Case> cases = {
      {{op::LOAD_GLOBAL, 0}, "% LOAD_GLOBAL 0 (counter)\n"},
      {{op::STORE_GLOBAL, 0}, "% STORE_GLOBAL 0 (counter)\n"},
      {{op::LOAD_CONSTANT, 3}, "% LOAD_CONSTANT 3 (42)\n"},
      {{op::LOAD_CONSTANT, 2}, "% LOAD_CONSTANT 2 ([])\n"},
      {{op::LABEL, 1, 0, 2}, "% LABEL 1 0 2 ($ 10 \"start\" \"BREAK_AFTER\")\n"},
      {{op::LABEL, 2, 0, 0}, "% LABEL 2 0 0 ($ 20 \"start\" \"NO_BREAK\")\n"},
      {{op::COMPARE_OP, 2}, "% COMPARE_OP 2 COMPARE_OP 2 (>=)\n"},
      {{op::COMPARE_OP, 7}, "% COMPARE_OP 7 COMPARE_OP 7 \n"},
      {{op::PUSH_LINK_FRAME, 3}, "% PUSH_LINK_FRAME 3 (rel_static level: 3)\n"},
      {{op::BINARY_ADD}, "% BINARY_ADD \n"},
      {{op::POP_RANGE, 2, 1}, "% POP_RANGE 2 1 \n"},
      {{op::JUMP_ABSOLUTE, -1}, "% JUMP_ABSOLUTE 4294967295 \n"},
      // Operands a compiler never emits print "?" instead of reading past
      // the tables.
      {{op::LOAD_GLOBAL, 5}, "% LOAD_GLOBAL 5 (?)\n"},
      {{op::LOAD_CONSTANT, 99}, "% LOAD_CONSTANT 99 (?)\n"},
      {{op::LABEL, 9, 77, 5}, "% LABEL 9 77 5 ($ -1 \"?\" \"?\")\n"},
  };
  for (const Case& c : cases) {
    runtime::Bytecode& code = f.program->code();
    // Taken before emit, because the cases share one growing code buffer: the first LOAD_GLOBAL
    // sits at 0, STORE_GLOBAL at 2, and the first LABEL at 8 pushes the next instruction to 12.
    const std::int32_t pc = code.size();
    switch (c.words.size()) {
      case 1: code.emit({}, c.words[0]); break;
      case 2: code.emit({}, c.words[0], c.words[1]); break;
      case 3: code.emit({}, c.words[0], c.words[1], c.words[2]); break;
      default: code.emit({}, c.words[0], c.words[1], c.words[2], c.words[3]); break;
    }
    std::string expected = c.expected;
    expected.replace(expected.find('%'), 1, std::to_string(pc));
    EXPECT_EQ(line(*f.program, pc), expected);
  }
}

TEST(ProgramLabelsTest, RelativeJumpsShowTheirTargetAndCutInstructionsShowQuestionMarks) {
  ProgramFixture f;
  // Twenty one-word instructions place the first jump at pc 20. Targets count from the jump's own
  // pc: 20 + 9 = 29, and 22 - 4 = 18, although the raw operand of the second prints unsigned.
  for (int i = 0; i < 20; ++i) f.emit(op::BINARY_ADD);
  f.emit(op::JUMP_IF_FALSE, 9);
  f.emit(op::JUMP_IF_TRUE, -4);
  EXPECT_EQ(line(*f.program, 20), "20 JUMP_IF_FALSE 9 (29)\n");
  EXPECT_EQ(line(*f.program, 22), "22 JUMP_IF_TRUE 4294967292 (18)\n");
  // A LABEL whose operands lie beyond the end (the code was cut).
  runtime::Bytecode& code = f.program->code();
  code.emit({}, op::LABEL, 1, 0, 0);
  // The LABEL fills words 24 to 27 and the code size is 28. Cutting it to 26 leaves the opcode and
  // the label index, so id 10 is still found while the text and the break action become question
  // marks. The loop depth is passed back unchanged.
  code.truncate(code.size() - 2, code.loopDepth());
  EXPECT_EQ(line(*f.program, 24), "24 LABEL 1 ? ? ($ 10 \"?\" \"?\")\n");
}

TEST(ProgramLabelsTest, CodeDumpWalksInstructionsAndStopsAtAWordThatIsNoOpcode) {
  ProgramFixture f;
  f.emit(op::LOAD_CONSTANT, 1);
  f.emit(op::POP, 1);
  f.emit(op::HALT);
  std::ostringstream out;
  f.program->dumpCode(out);
  EXPECT_EQ(out.str(), "0 LOAD_CONSTANT 1 (True)\n2 POP 1 \n4 HALT \n");
  // Patch a word into garbage: the walk logs it and ends there.
  f.emit(op::HALT);
  // Offset 0 addresses the opcode word of the instruction at 4, where offset 1 would be its first
  // operand. With the extra HALT the code is 2 + 2 + 1 + 1 = 6 words long, the size the log
  // reports.
  f.program->code().patch(4, 0, 99);
  utility::LogCapture capture;
  std::ostringstream cut;
  f.program->dumpCode(cut);
  EXPECT_EQ(cut.str(), "0 LOAD_CONSTANT 1 (True)\n2 POP 1 \n");
  EXPECT_TRUE(capture.contains("dumpOpcode - Not an opcode: pc=4 opcode=99 size=6!"));
}

TEST(ProgramLabelsTest, GlobalsDumpAlignsNamesAndMarksUnsetGlobals) {
  {
    // With no globals the dump ends after the header, without the closing rule that follows a list
    // of entries.
    ProgramFixture f;
    std::ostringstream out;
    f.program->dumpGlobals(out);
    const std::string rule(40, '=');
    EXPECT_EQ(out.str(), rule + "\nGLOBALS: size = 0\n" + rule + "\n");
  }
  ProgramFixture f(vmtest::standardConstants({ConstantValue::ofInt(5)}));
  f.program->setUpGlobals({"a", "longer", "text"}, {}, false);
  f.program->defineGlobal(0, f.program->constantRef(3));
  // The constants here hold no text, so a separate stack supplies one. It is built on the
  // fixture's string table, the table the program works with.
  runtime::ValueStack scratch("scratch", &f.strings, 0x10000, false);
  scratch.pushConstString("hi");
  f.program->defineGlobal(2, scratch.at(0));
  std::ostringstream out;
  f.program->dumpGlobals(out);
  const std::string rule(40, '=');
  std::ostringstream printedText;
  runtime::printValue(scratch.at(0), printedText);
  // Names are padded to the longest one: "longer" has six characters, so "a" gets five spaces
  // before its separator. Global 1 was never defined and shows as uninitialized.
  EXPECT_EQ(out.str(), rule + "\nGLOBALS: size = 3\n" + rule + "\n" + "a      = 5\n" +
                           "longer = <uninitialized>\n" + "text   = " + printedText.str() + " (\"hi\")\n" + rule +
                           "\n");
}

TEST(ProgramLabelsTest, ConstantsDumpHeaderStacksAndGlobals) {
  ProgramFixture none{std::vector<ConstantValue>{}};
  std::ostringstream out;
  none.program->dumpConstants(out);
  const std::string text = out.str();
  // The last index is printed as count minus one in unsigned 32-bit arithmetic, so an empty pool
  // shows 4294967295 and three constants show 2. Calling rfind with position 0 tests that the dump
  // starts with this text.
  EXPECT_EQ(text.rfind(std::string(40, '=') + "\nCONSTANTS = HEAP[0...4294967295]\n", 0), 0u);
  EXPECT_NE(text.find("Program HEAP"), std::string::npos);
  EXPECT_NE(text.find("Thread STACK"), std::string::npos);
  const std::size_t threads = text.find("CONSTANTS = THREADS SHOULD BE DUMPED HERE\n");
  ASSERT_NE(threads, std::string::npos);
  // The search starts at the threads line, which proves that the globals come after it.
  EXPECT_NE(text.find("GLOBALS: size = 0", threads), std::string::npos);

  ProgramFixture f;
  std::ostringstream three;
  f.program->dumpConstants(three);
  EXPECT_NE(three.str().find("CONSTANTS = HEAP[0...2]\n"), std::string::npos);
}

// Code: words 0..3 LABEL index 1 (id 10), a function body with a LABEL of
// index 2 (id 20), and a second LABEL with index 1 later on.
struct LabelledProgram : ProgramFixture {
  // emit returns the pc of the instruction it wrote, and a LABEL takes four words, so first,
  // second and again are 2, 8 and 14. The labels at 2 and 14 share id 10 on purpose, to show which
  // one a jump picks.
  LabelledProgram() {
    emit(op::LOAD_CONSTANT, 1);                  // 0
    first = emit(op::LABEL, 1, 0, 0);            // 2
    emit(op::POP, 1);                            // 6
    second = emit(op::LABEL, 2, 0, 1);           // 8
    emit(op::LOAD_CONSTANT, 2);                  // 12
    again = emit(op::LABEL, 1, 0, 0);            // 14
    emit(op::HALT);                              // 18
  }
  std::int32_t first, second, again;
};

TEST(ProgramLabelsTest, JumpToLabelGoesToTheFirstLabelWithThatId) {
  LabelledProgram f;
  f.startProgramThread();
  f.runTo(f.second);
  // From pc 8 the label at 14 is the next one ahead, yet the jump lands at 2: the first match in
  // the code wins, not the nearest one after the program counter.
  f.program->jumpToLabel(10);
  EXPECT_EQ(f.main().programCounter(), f.first);
  f.main().step(&f.env, false);  // the LABEL itself runs next
  EXPECT_EQ(f.main().programCounter(), f.first + 4);
  EXPECT_EQ(f.program->getProgramPosition(&f.main()), std::make_pair(10, 100 + f.first + 4));
  f.program->jumpToLabel(20);
  EXPECT_EQ(f.main().programCounter(), f.second);
  try {
    f.program->jumpToLabel(42);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "jumpToLabel: Could not find label 42");
  }
  EXPECT_EQ(f.main().programCounter(), f.second);  // a failed jump moves nothing
  // Asked for by a script thread: only the program thread itself may jump.
  f.program->jumpToLabel(10, &f.main());
  EXPECT_EQ(f.main().programCounter(), f.first);
  // Passing null is not the same as leaving the argument out: the one-argument call jumps, an
  // explicit null is refused. The cast gives both list elements one type, without which the list's
  // type could not be deduced.
  for (const runtime::Thread* other : {f.program->getThreads()[1], static_cast<runtime::Thread*>(nullptr)}) {
    try {
      f.program->jumpToLabel(20, other);
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "jumpToLabel: Only the program thread can jump to a label");
    }
    EXPECT_EQ(f.main().programCounter(), f.first);
  }
}

TEST(ProgramLabelsTest, JumpToLabelLeavesTheInnermostCallFrame) {
  ProgramFixture f;
  auto* body = new runtime::fun_def();
  body->name = "f";
  f.program->addFunction(body);
  // The target is a placeholder until the body has been emitted. It is patched below to 11, the
  // first word after RETURN, so the program thread skips both the label and the function body.
  const std::int32_t skip = f.emit(op::JUMP_ABSOLUTE, -1);
  const std::int32_t label = f.emit(op::LABEL, 1, 0, 0);
  body->codeStart = f.emit(op::LOAD_CONSTANT, 1);
  const std::int32_t inside = f.emit(op::LOAD_CONSTANT, 1);
  f.emit(op::RETURN);
  f.program->code().patch(skip, 1, f.program->code().size());
  f.emit(op::MAKE_FUNCTION, 0);
  f.emit(op::PUSH_LINK_FRAME, 0);
  f.emit(op::CALL_FUNCTION, 0, 0);
  f.emit(op::HALT);
  f.startProgramThread();
  // Stops after the body's first LOAD_CONSTANT, so one call frame is open and an operand lies on
  // top of it. The label is outside the function, so the jump has to unwind both.
  f.runTo(inside);
  ASSERT_EQ(f.main().frameBases().size(), 1u);
  f.program->jumpToLabel(10);
  EXPECT_EQ(f.main().programCounter(), label);
  EXPECT_TRUE(f.main().frameBases().empty());
  EXPECT_TRUE(f.main().getValueStack().empty());  // callee, link, return address and operand are gone
}

TEST(ProgramLabelsTest, ProgramPositionIsLabelIdAndLine) {
  LabelledProgram f;
  f.startProgramThread();
  // Before any label: no label id, the line of the program counter.
  EXPECT_EQ(f.program->getProgramPosition(&f.main()), std::make_pair(-1, 100));
  f.runTo(f.second + 4);
  EXPECT_EQ(f.program->getProgramPosition(&f.main()), std::make_pair(20, 100 + f.second + 4));
  {
    utility::LogCapture capture;
    EXPECT_EQ(f.program->getProgramPosition(nullptr), std::make_pair(-1, -1));
    EXPECT_TRUE(capture.contains("Program::getProgramPosition: Failed to find program position. Thread is NULL."));
  }
  // This name makes the program hidden, and a hidden program gives no position even for a valid
  // thread.
  f.program->setDefinitionName("inkognito");
  EXPECT_EQ(f.program->getProgramPosition(&f.main()), std::make_pair(-1, -1));
}

TEST(ProgramLabelsTest, BreakpointActionTables) {
  EXPECT_EQ(runtime::breakpointActions.size(), 3u);
  EXPECT_EQ(runtime::breakpointActions.at("noBreak"), 0);
  EXPECT_EQ(runtime::breakpointActions.at("breakBefore"), 1);
  EXPECT_EQ(runtime::breakpointActions.at("breakAfter"), 2);
  // The map's values index the name array, and the third operand of LABEL uses the same numbers,
  // so the two tables must stay in step.
  for (const auto& [word, action] : runtime::breakpointActions) {
    EXPECT_STREQ(runtime::breakpointActionNames[action],
                 action == 0 ? "NO_BREAK" : action == 1 ? "BREAK_BEFORE" : "BREAK_AFTER")
        << word;
  }
}

}  // namespace
