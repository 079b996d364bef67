// Two edges of script values, compiled from text and run: the index an
// index error reports at the largest index, and list literals whose rows are
// all empty.

#include <gtest/gtest.h>

#include "vkcontrol/compiler/tests/AstTestSupport.h"
#include "vkcontrol/compiler/tests/CodeGenTestSupport.h"

namespace {

TEST(IndexErrorAndEmptyMatrixTest, IndexErrorsReportTheIndexPlusOneHeldAtTheLargestInt) {
  struct Case {
    const char* body;
    const char* message;
  };
  const Case cases[] = {
      {"  l = [1, 2]\n  x = l[3]", "Index value '4' for the list is out of range"},
      {"  l = []\n  x = l[2147483646]", "Index value '2147483647' for the list is out of range"},
      {"  l = []\n  x = l[2147483647]", "Index value '2147483647' for the list is out of range"},
      {"  l = [1]\n  l[2147483647] = 2", "Index value '2147483647' for the list is out of range"},
      {"  s = struct(a=1)\n  x = s[2147483647]", "Index value '2147483647' for the list is out of range"},
      {"  s = struct(a=1)\n  x = s[1]", "Index value '2' for the list is out of range"},
  };
  for (const Case& c : cases) {
    cgtest::Compiler compiler;
    compiler::ProgramPtr program = compiler.compileBody(c.body);
    vmtest::FakeEnvironment env;
    const asttest::Error e = asttest::errorOf([&] { cgtest::runToEnd(*program, env); });
    EXPECT_EQ(e.id, "index_out_of_range_list") << c.body << " " << e.message;
    EXPECT_EQ(e.message, c.message) << c.body;
  }
}

TEST(IndexErrorAndEmptyMatrixTest, ListsOfEmptyRowsAreTheEmptyMatrix) {
  for (const char* body : {"  x = [[]]\n  a = 1", "  x = [[], []]\n  a = 1", "  x = [[], [], []]\n  a = 1"}) {
    cgtest::Compiler compiler;
    compiler::ProgramPtr program = compiler.compileBody(body);
    vmtest::FakeEnvironment env;
    ASSERT_TRUE(cgtest::runToEnd(*program, env)) << body;
    EXPECT_EQ(cgtest::global(*program, "a"), "1") << body;
  }
  // A row with elements among empty ones is a dimension error.
  cgtest::Compiler compiler;
  compiler::ProgramPtr program = compiler.compileBody("  x = [[], [1]]");
  vmtest::FakeEnvironment env;
  const asttest::Error e = asttest::errorOf([&] { cgtest::runToEnd(*program, env); });
  EXPECT_NE(e.id, "none");
  EXPECT_NE(e.id.rfind("internal:", 0), 0u) << e.message;
}

}  // namespace
