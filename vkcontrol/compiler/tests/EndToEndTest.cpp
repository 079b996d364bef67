// Script programs compiled from text and run on the script machine.

#include <gtest/gtest.h>

#include "vkcontrol/compiler/tests/AstTestSupport.h"
#include "vkcontrol/compiler/tests/CodeGenTestSupport.h"

namespace {

TEST(EndToEndTest, ProgramsComputeTheirGlobals) {
  struct Case {
    const char* body;
    const char* name;
    const char* expected;
  };
  const Case cases[] = {
      {"  global a = 1 + 2 * 3 - 4 / 2", "a", "5"},
      {"  a = 7 % 3 - -2.5", "a", "3.5"},
      {"  a = (1 < 2) and not (3 == 4) or False", "a", "True"},
      {"  l = [1, 2, 3]\n  l[1] = 5\n  a = l[0] + l[1] + l[2]", "a", "9"},
      {"  m = [[1, 2], [3, 4]]\n  a = m[1, 0]", "a", "3"},
      {"  p = p[1, 2, 3, 0, 0, 0]\n  a = p[2]", "a", "3"},
      {"  s = struct(x=1, y=[2, 3])\n  s.x = 10\n  a = s.x + s.y[1]", "a", "13"},
      {"  def sq(v, k=1):\n    return v * v + k\n  end\n  a = sq(3) + sq(2, k=0)", "a", "14"},
      {"  def fact(n):\n    if n <= 1:\n      return 1\n    end\n    return n * fact(n - 1)\n  end\n  a = fact(6)",
       "a", "720"},
      {"  def outer(v):\n    def twice(w):\n      return 2 * w\n    end\n    return twice(v) + 1\n  end\n"
       "  a = outer(4)",
       "a", "9"},
      {"  i = 0\n  a = 0\n  while i < 10:\n    i = i + 1\n    if i == 3:\n      continue\n    elif i == 8:\n"
       "      break\n    else:\n      a = a + i\n    end\n  end",
       "a", "25"},
      {"  global a = 0\n  thread t():\n    a = a + 5\n  end\n  h = run t()\n  join h\n  a = a * 2", "a", "10"},
      {"  global a = 0\n  def f():\n    a = 3\n  end\n  f()\n  enter_critical\n    a = a + 1\n  exit_critical",
       "a", "4"},
      {"  a = \"text\"", "a", "text"},
      {"  a = 1\n  halt\n  a = 2", "a", "1"},
  };
  for (const Case& c : cases) {
    cgtest::Compiler compiler;
    compiler::ProgramPtr program = compiler.compileBody(c.body);
    vmtest::FakeEnvironment env;
    ASSERT_TRUE(cgtest::runToEnd(*program, env)) << c.body;
    EXPECT_EQ(cgtest::global(*program, c.name), c.expected) << c.body;
  }
}

TEST(EndToEndTest, ALongOperatorChainCompilesAndRuns) {
  // The chain nests to the left, one level per operator.
  std::string sum = "  a = 0";
  for (int i = 0; i < 20000; ++i) sum += " + 1";
  cgtest::Compiler compiler;
  compiler::ProgramPtr program = compiler.compileBody(sum);
  vmtest::FakeEnvironment env;
  ASSERT_TRUE(cgtest::runToEnd(*program, env, 100));
  EXPECT_EQ(cgtest::global(*program, "a"), "20000");
}

TEST(EndToEndTest, BuiltinsAreCalledWithTheirArguments) {
  cgtest::Compiler compiler;
  compiler::ProgramPtr program = compiler.compileBody("  textmsg(1, 2)\n  a = textmsg(3) + 1");
  vmtest::FakeEnvironment env;
  ASSERT_TRUE(cgtest::runToEnd(*program, env));
  EXPECT_EQ(compiler.factory.calls[11], (std::vector<std::vector<std::int32_t>>{{1, 2}, {3}}));
  EXPECT_EQ(cgtest::global(*program, "a"), "4");
}

TEST(EndToEndTest, RuntimeErrorsCarryTheLineAndColumnOfTheFailingStatement) {
  struct Case {
    const char* body;
    const char* id;
    int line;
    int column;
  };
  // Columns count from 1 at the line's first character: the operator, the
  // subscript's bracket, the called name.
  const Case cases[] = {
      {"  a = 1\n  b = a - \"s\"", "", 3, 9},
      {"  l = [1, 2]\n  x = 1\n  b = l[5]", "index_out_of_range_list", 4, 8},
      {"  def f(v):\n    return v\n  end\n  b = f()", "", 5, 7},
  };
  for (const Case& c : cases) {
    cgtest::Compiler compiler;
    compiler::ProgramPtr program = compiler.compileBody(c.body);
    vmtest::FakeEnvironment env;
    const asttest::Error e = asttest::errorOf([&] { cgtest::runToEnd(*program, env); });
    if (*c.id) {
      EXPECT_EQ(e.id, c.id) << c.body << " " << e.message;
    }
    EXPECT_NE(e.id, "none") << c.body;
    EXPECT_EQ(e.line, c.line) << c.body << " " << e.message;
    EXPECT_EQ(e.column, c.column) << c.body << " " << e.message;
  }
}

}  // namespace
