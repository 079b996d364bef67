// Random valid programs run both ways through the script machine (the
// scheduler's loop of common steps and remembered step groups, and one
// instruction at a time): after every cycle both must agree on every stack
// and heap word, step count and time, and on the error and its position.

#include <gtest/gtest.h>

#include <string>

#include "vkcontrol/compiler/tests/ScriptProgramGenerator.h"

namespace {

// One program run both ways: the paths agree, the run ends with `error`
// (its start), and an error-free run spans at least two cycles, so that the
// step limit fell inside the code under test.
void expectAgreementWithError(const std::string& text, const char* error) {
  const cgtest::Comparison c = cgtest::compareRuns(text);
  ASSERT_TRUE(c.compiled) << c.compileError << "\n" << text;
  EXPECT_EQ(c.difference, "") << text;
  EXPECT_EQ(c.error.substr(0, std::string(error).size()), error) << c.error << "\n" << text;
  if (error[0] == '\0') {
    EXPECT_EQ(c.error, "") << text;
    EXPECT_GE(c.cycles, 2u) << text;
  }
}

TEST(VmPathsDifferentialTest, RandomProgramsAgreeOnBothPaths) {
  int failed = 0;
  int terminatedByError = 0;
  for (std::uint32_t seed = 1; seed <= 100; ++seed) {
    cgtest::ProgramGenerator generator(seed);
    const std::string text = generator.program();
    const cgtest::Comparison c = cgtest::compareRuns(text);
    ASSERT_TRUE(c.compiled) << "seed " << seed << ": " << c.compileError << "\n" << text;
    if (!c.error.empty()) ++terminatedByError;
    EXPECT_EQ(c.difference, "") << "seed " << seed << "\n" << text;
    if (!c.difference.empty() && ++failed >= 3) break;
  }
  // The generator plants errors in some programs, not in most.
  EXPECT_GT(terminatedByError, 5);
  EXPECT_LT(terminatedByError, 100);
}

// Loops over list elements at a global index, long enough for the step
// limit to fall everywhere inside them: elements written and read as one
// group each on the common-step path, one instruction at a time on the
// other; the last cases leave the group (an index past the end, a Float
// index, lists of other kinds) and must fail or go on the same way.
TEST(VmPathsDifferentialTest, ListElementsAtAGlobalIndexAgreeOnBothPaths) {
  const std::string head =
      "def p():\n"
      "  global l = [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0]\n"
      "  global f = [0.5, 1.5, -2.0, 4.25, 8.0, 0.0, 3.0]\n"
      "  global b = [True, False, True]\n"
      "  global i = 0\n"
      "  global k = 0\n"
      "  global s = 0\n"
      "  global x = 1.5\n"
      "  while k < 40:\n"
      "    i = 0\n";
  const std::string tail =
      "      i = i + 1\n"
      "    end\n"
      "    k = k + 1\n"
      "  end\n"
      "end\n";
  struct Case {
    const char* body;  // the inner loop, at the indentation of its statements
    const char* error;  // the start of the error both paths end with, or ""
  };
  const Case cases[] = {
      {"    while i < 37:\n      l[i] = i * 2\n      s = s + l[i]\n", ""},
      {"    while i < 37:\n      l[i] = k\n      s = s - l[i]\n      l[i] = x\n", ""},
      {"    while i < 7:\n      f[i] = i / 3\n      x = x * f[i]\n      f[i] = x % k\n      s = s + 1\n", ""},
      {"    while i < 7:\n      f[i] = k - x\n      x = x / f[i]\n", ""},
      {"    while i < 38:\n      l[i] = i + k\n", "Index value '38' for the list is out of range"},
      {"    while i < 37:\n      s = s + l[i]\n      i = i + 0.5\n", ""},
      {"    while i < 3:\n      b[i] = True\n      s = s + 1\n", ""},
      {"    while i < 37:\n      s = s + l[i]\n      s = s + b[i]\n", "Index value '4' for the list is out of range"},
  };
  for (const Case& t : cases) {
    expectAgreementWithError(head + t.body + tail, t.error);
  }
}

// Recursive functions whose calls and returns run fused on the common-step
// path (a callee's first test on its argument, a return of the argument or
// of a constant right after it, an Int operation returned at once), long
// enough for the step limit to fall everywhere inside them; the later cases
// leave the fusions (Float values, a frame holding a local by reference,
// Int wrap-around, a stack that overflows) and must go on or fail the same
// way.
TEST(VmPathsDifferentialTest, RecursiveCallsAgreeOnBothPaths) {
  struct Case {
    const char* functions;  // definitions inside p, at their indentation
    const char* call;       // the expression whose value becomes `result`
    const char* result;     // the value it must have ("": not checked)
    const char* error;      // the start of the error both paths end with, or ""
  };
  const Case cases[] = {
      {"  def fib(n):\n    if n < 2:\n      return n\n    end\n    return fib(n - 1) + fib(n - 2)\n  end\n",
       "fib(17)", "1597", ""},
      {"  def count(n):\n    if n <= 0:\n      return 0\n    end\n    return n + count(n - 1)\n  end\n",
       "count(300) * 2 - count(299)", "45450", ""},
      {"  def down(n):\n    if n > 0:\n      return down(n - 1) * 3 - 1\n    end\n    return 2\n  end\n",
       "down(400)", "", ""},
      {"  def fib(n):\n    if n < 2:\n      return 0.5\n    end\n    return fib(n - 1) + fib(n - 2)\n  end\n",
       "fib(12)", "116.5", ""},
      {"  def fib(n):\n    if n < 2:\n      return n\n    end\n    return fib(n - 1) + fib(n - 2)\n  end\n",
       "fib(14.0)", "377", ""},
      {"  def kept(n):\n    local r = n * 2\n    if n < 1:\n      return r\n    end\n    return kept(n - 1) + r\n  end\n",
       "kept(200)", "40200", ""},
      {"  def wrap(n):\n    if n < 1:\n      return 2147483600\n    end\n    return wrap(n - 1) + 1\n  end\n",
       "wrap(400)", "-2147483296", ""},
      {"  def deep(n):\n    if n < 1:\n      return 0\n    end\n    return deep(n - 1) + 1\n  end\n",
       "deep(1000000)", "", "The stack or heap overflowed"},
  };
  for (const Case& t : cases) {
    // A wrong value fails the program (an index past the end of a list).
    std::string text = std::string("def p():\n") + t.functions + "  global result = " + t.call + "\n";
    if (t.result[0] != '\0') text += std::string("  if result != ") + t.result + ":\n    result = [0][1]\n  end\n";
    text += "end\n";
    expectAgreementWithError(text, t.error);
  }
}

}  // namespace
