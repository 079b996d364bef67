/*
 * Exercises the compiler's Environment (constants, strings, labels, scopes, builtin index) and the
 * checks that turn script text into an error message. The Environment tests build their own
 * instances with a null argument and compare the indices these hand out, so the order of the add
 * calls within a test is part of what is expected. The syntax tests call free functions and look
 * at the returned flag and the text left in the stream.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "AstTestSupport.h"
#include "vkcontrol/compiler/BuiltinNameTable.h"
#include "vkcontrol/compiler/Environment.h"
#include "vkcontrol/runtime/vm/NumberValue.h"
#include "vkcontrol/runtime/vm/StringValue.h"
#include "vkcontrol/runtime/vm/ValuePrinting.h"

namespace {

using compiler::Constant;
using compiler::Environment;

TEST(EnvironmentTest, StartsWithFalseTrueNoneAndSharesEqualConstants) {
  Environment env(nullptr);
  ASSERT_EQ(env.constantCount(), 3);
  EXPECT_EQ(runtime::streamForm(env.constant(0).ref()), "False");
  EXPECT_EQ(runtime::streamForm(env.constant(1).ref()), "True");
  EXPECT_EQ(env.constant(2).typeCode(), runtime::RUNTIME_VARIABLE_TYPE_NONE);
  EXPECT_EQ(env.addConstant(Constant::ofBool(true)), 1);
  EXPECT_EQ(env.addConstant(Constant::none()), 2);
  EXPECT_EQ(env.constantCount(), 3);

  struct Case {
    Constant value;
    int expected;  // index, given the rows before
  };
  // Rows run in order on one environment, after the three constants it starts with, so a row
  // inserted in the middle shifts the new indices below it. Floats share a slot when they agree to
  // 15 significant digits, even as different doubles: 0.1 + 1e-17 is the next double after 0.1 and
  // still gets 5, while 0.100000000000001 gets 6. The Int minimum is written as a subtraction
  // because 2147483648 does not fit an int.
  Case cases[] = {
      {Constant::ofInt(3), 3},
      {Constant::ofFloat(3.0), 4},  // never the Int 3
      {Constant::ofFloat(3.0), 4},
      {Constant::ofInt(3), 3},
      {Constant::ofFloat(0.1), 5},
      {Constant::ofFloat(0.1 + 1e-17), 5},                 // equal in 15 digits
      {Constant::ofFloat(0.100000000000001), 6},           // differs in the 15th
      {Constant::ofFloat(3.5), 7},
      {Constant::ofFloat(4294967296.0), 8},                // whole, but beyond int32
      {Constant::ofFloat(4294967296.0000005), 8},
      {Constant::ofInt(-2147483647 - 1), 9},
  };
  for (Case& c : cases) EXPECT_EQ(env.addConstant(std::move(c.value)), c.expected);
  EXPECT_EQ(runtime::readInt(env.constant(3).words().data()), 3);
  EXPECT_EQ(runtime::readFloat(env.constant(4).words().data()), 3.0);

  // None prints as [] in the dump, between True and the added 7.
  std::ostringstream dump;
  Environment small(nullptr);
  small.addConstant(Constant::ofInt(7));
  small.dumpConstants(dump);
  EXPECT_EQ(dump.str(), "[CONSTANTS]\nFalse\nTrue\n[]\n7\n[/CONSTANTS]\n");
}

TEST(EnvironmentTest, StringsAndStringConstantsAreInternedByText) {
  Environment env(nullptr);
  const std::int32_t a = env.addString("abc");
  EXPECT_EQ(env.addString("abc"), a);
  const std::int32_t empty = env.addString("");
  EXPECT_NE(empty, a);
  EXPECT_EQ(env.strings().at(static_cast<std::uint32_t>(empty)), "");
  // A string constant is made from a string's id and the table that resolves it, so the id must
  // come from this environment's own table.
  const int c1 = env.addConstant(Constant::ofString(a, env.strings()));
  EXPECT_EQ(env.addConstant(Constant::ofString(a, env.strings())), c1);
  EXPECT_NE(env.addConstant(Constant::ofString(empty, env.strings())), c1);
  const runtime::string_val s = runtime::string_val::of(env.constant(c1).ref());
  EXPECT_FALSE(s.isVariable());
  EXPECT_EQ(s.toStdString(), "abc");
}

TEST(EnvironmentTest, LabelsScopesAndBuiltinIndex) {
  Environment env(nullptr);
  // Labels are numbered by position, not by id: id 10 sits at 0 and id 3 at 1. A repeated id
  // returns -1 and leaves both lists as they were.
  EXPECT_EQ(env.addLabel(10), 0);
  env.addLabelName(5);
  EXPECT_EQ(env.addLabel(3), 1);
  env.addLabelName(6);
  EXPECT_EQ(env.addLabel(10), -1);
  EXPECT_EQ(env.labelIds(), (std::vector<std::int32_t>{10, 3}));
  EXPECT_EQ(env.labelNames(), (std::vector<std::int32_t>{5, 6}));
  EXPECT_EQ(env.findLabel(3), 1);
  EXPECT_EQ(env.findLabel(4), -1);

  env.setGlobalSymbols(std::make_unique<compiler::GlobalSymbolTable>("main", &env));
  compiler::SymbolTable* global = env.globalSymbols()->getScope();
  // The parent owns the child after the move; f is a borrowed pointer kept for the comparisons
  // below.
  compiler::SymbolTable* f = global->addChild(std::make_unique<compiler::SymbolTable>("f", 1, global, &env));
  env.currentScope = global;
  EXPECT_FALSE(env.enterScope("g"));
  EXPECT_EQ(env.currentScope, global);
  EXPECT_TRUE(env.enterScope("f"));
  EXPECT_EQ(env.currentScope, f);
  env.leaveScope();
  EXPECT_EQ(env.currentScope, global);

  compiler::BuiltinIndex& index = env.builtinIndex();
  EXPECT_EQ(compiler::builtinNameTable()[0], "movej");
  EXPECT_EQ(compiler::builtinNameTable()[371], "jerk_gain_scaling_get");
  EXPECT_EQ(index.idOf("log"), 146);
  EXPECT_EQ(index.idOf("struct"), 341);
  EXPECT_EQ(index.idOf("dynamic_dispatch_stub"), compiler::BUILTIN_ID_DYNAMIC_DISPATCH_STUB);
  EXPECT_EQ(index.idOf("clear_interpreter"), compiler::BUILTIN_ID_CLEAR_INTERPRETER);
  EXPECT_EQ(index.idOf("nothing"), -1);
  EXPECT_TRUE(index.markUsed("log"));
  EXPECT_FALSE(index.markUsed("nothing"));
  EXPECT_EQ(index.getUsed().count(), 1u);
  EXPECT_TRUE(index.getUsed().test(146));
  // Of these three ids one is counted: 371 is the table entry read above, and the larger ids are
  // dropped without an error.
  index.markCreated(371);
  index.markCreated(372);
  index.markCreated(100000);
  EXPECT_EQ(index.getCreated().count(), 1u);
  // The copy has its own marks, so marking sqrt in the original afterwards leaves the copy's count
  // at 1.
  compiler::BuiltinIndex copy(index);
  index.markUsed("sqrt");
  EXPECT_EQ(copy.getUsed().count(), 1u);
}

TEST(CheckProgramSyntaxTest, ReportsScriptErrorsAsTextAndAcceptsSharedVariablesWithoutAController) {
  struct Case {
    const char* text;
    bool ok;
    const char* message;
  };
  // The number 2147483648 is one past the largest int32 and is rejected with a message that lacks
  // the "Contextual error" prefix.
  const Case cases[] = {
      {"def p():\n  def f():\n  end\n  def f():\n  end\nend\n", false,
       "Contextual error: The function f is double defined"},
      {"def p():\n  global_shared a = 1\n  global_shared b = 2\n  x = a + b\nend\n", true, ""},
      {"x = 2147483648\n", false, "Invalid value of variable"},
      {"def p():\n  def textmsg():\n  end\nend\n", false,
       "Contextual error: The function name textmsg conflicts with a builtin function with the same name"},
  };
  for (const Case& c : cases) {
    std::ostringstream errors;
    EXPECT_EQ(compiler::checkProgramSyntax(c.text, errors, nullptr), c.ok) << c.text;
    EXPECT_EQ(errors.str(), c.message) << c.text;
    EXPECT_TRUE(errors.good());
  }
  std::ostringstream errors;
  EXPECT_FALSE(compiler::checkProgramText("def p():\n  x = 1\n  def x():\n  end\nend\n", nullptr, errors));
  EXPECT_EQ(errors.str(), "Contextual error: The function x is already defined as a Variable");

  // An error without a text: the stream's bad state, nothing written.
  std::ostringstream none;
  compiler::writeErrorMessage(none, nullptr);
  EXPECT_TRUE(none.bad());
  EXPECT_EQ(none.str(), "");
}

}  // namespace
