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

// An operator on two NaNs gives the left operand's NaN, wherever the script
// machine runs it: straight code, a loop (the remembered step groups), a
// function's parameters, list and matrix elements, and + - * / %. n and m are
// NaNs of opposite sign, so each result prints as the NaN it came from.
TEST(EndToEndTest, AnOperatorOnTwoNaNsGivesTheLeftOperandsNaN) {
  const std::string setup = "  n = 0.0\n  n = 0 / n\n  m = -(n)\n";
  const char* ops[] = {"+", "-", "*", "/", "%"};
  for (const char* op : ops) {
    const std::string o = op;
    const std::string body =
        setup +
        // straight code
        "  a = n " + o + " m\n  b = m " + o + " n\n"
        // in a loop, the operands globals and the result stored back
        "  c = n\n  d = m\n  i = 0\n  while i < 50:\n    c = c " + o + " m\n    d = d " + o + " n\n"
        "    i = i + 1\n  end\n"
        // on a function's parameters, the result on the stack
        "  def f(x, y):\n    k = 0\n    r = x\n    while k < 20:\n      r = x " + o + " y\n      k = k + 1\n"
        "    end\n    return r\n  end\n  e = f(n, m)\n  g = f(m, n)\n"
        // list and matrix elements with a NaN on the right
        "  l = [n, m]\n  l = l " + o + " m\n  h = l[0]\n  j = l[1]\n"
        "  x = [[n, m]]\n  x = x " + o + " m\n  q = x[0, 0]\n  w = x[0, 1]\n";
    cgtest::Compiler compiler;
    compiler::ProgramPtr program = compiler.compileBody(body);
    vmtest::FakeEnvironment env;
    ASSERT_TRUE(cgtest::runToEnd(*program, env)) << body;
    const std::string nPrinted = cgtest::global(*program, "n");
    const std::string mPrinted = cgtest::global(*program, "m");
    ASSERT_NE(nPrinted, mPrinted) << "the two NaNs must differ in sign";
    for (const char* left : {"a", "c", "e", "h", "q"}) {
      EXPECT_EQ(cgtest::global(*program, left), nPrinted) << "op " << o << " global " << left;
    }
    for (const char* right : {"b", "d", "g", "j", "w"}) {
      EXPECT_EQ(cgtest::global(*program, right), mPrinted) << "op " << o << " global " << right;
    }
  }
}
