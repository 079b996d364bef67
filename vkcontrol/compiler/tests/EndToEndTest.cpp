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
  };
  for (const Case& c : cases) {
    cgtest::Compiler compiler;
    compiler::ProgramPtr program = compiler.compileBody(c.body);
    vmtest::FakeEnvironment env;
    ASSERT_TRUE(cgtest::runToEnd(*program, env)) << c.body;
    EXPECT_EQ(cgtest::global(*program, c.name), c.expected) << c.body;
  }
}

}  // namespace
