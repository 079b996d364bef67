// Random valid programs run both ways through the script machine (the
// scheduler's loop of common steps and remembered step groups, and one
// instruction at a time): after every cycle both must agree on every stack
// and heap word, step count and time, and on the error and its position.

#include <gtest/gtest.h>

#include <string>

#include "vkcontrol/compiler/tests/ScriptProgramGenerator.h"

namespace {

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

}  // namespace
