/*
 * Compiles short script texts through the public entry points against a fake backend and checks
 * what that backend recorded: trees, source text, kind, configuration, appended statements and
 * errors. Tests on the fixture compile through one helper, which parks the owning pointer in the
 * fixture and hands back the fake's view of the same object. Faults are switched on in the backend
 * before a call and stay on until the test turns them off. Teardown then checks that no object is
 * left alive and that the build mutex was free outside builds, so each fixture test is also a leak
 * test.
 */
#include <gtest/gtest.h>

#include "FakeCompilerBackend.h"
#include "FrontEndTestSupport.h"
#include "utility/Log.h"
#include "vkcontrol/compiler/CompileEntryPoints.h"
#include "vkcontrol/compiler/SymbolKindNames.h"

namespace {

using compiler::compileInterpreterStatements;
using compiler::compileProgram;
using fetest::FakeCompilerBackend;
using fetest::thrown;

// A made-up address that is only compared with what the backend recorded. Nothing here may
// dereference it.
configuration::IConfigConf* const kConfig = reinterpret_cast<configuration::IConfigConf*>(0x1234);

class CompileEntryPointsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // The fixture still owns the last compiled program at this point. Without the reset it would
    // count as live and the next check would fail.
    program.reset();
    EXPECT_EQ(backend.live, 0) << "every object released";
    EXPECT_TRUE(backend.mutexFreeOutsideBuild);
  }

  // The returned reference points into the object owned by the fixture's program pointer, so it
  // dangles after a reset or the next successful compile. If compileProgram throws, the assignment
  // is not reached and the earlier program stays in place.
  FakeCompilerBackend::Program& compile(const std::string& text, bool single, int kind = 1) {
    program = compileProgram(text, single, nullptr, nullptr, kConfig, kind);
    EXPECT_TRUE(backend.mutexHeldInBuild);
    return *FakeCompilerBackend::of(program.get());
  }

  // Declared before the program pointer because members are destroyed in reverse order: the
  // backend has to outlive the objects it counts.
  FakeCompilerBackend backend;
  fetest::StandAloneForbidden flag{false};
  compiler::ProgramPtr program;
};

TEST_F(CompileEntryPointsTest, StatementFormCompilesTheFirstStatementOnly) {
  FakeCompilerBackend::Program& p = compile("f(1)\nx = 2\n", true, 2);
  ASSERT_EQ(p.ast->trees.size(), 1u);
  // Searching backwards from position 0 can match only at the start, so a result of 0 means
  // "begins with". The rest of the tree is left unchecked.
  EXPECT_EQ(p.ast->trees[0].rfind("statement@1:1(fun_call@1:1(identifier@1:1(identifier\"f\"", 0), 0u);
  EXPECT_EQ(p.config, kConfig);
  EXPECT_EQ(p.kind, 2);
  EXPECT_EQ(p.source, "f(1)\nx = 2\n");
  program.reset();
  // A syntax error in a later statement still fails the call.
  EXPECT_EQ(thrown([&] { compile("f(1)\nx = = 2\n", true); }).message, "Syntax error on line 2: x = = 2");
}

TEST_F(CompileEntryPointsTest, FormsAndTheirErrors) {
  // Both header words have three letters, which puts main at column 5 in either case and lets one
  // expected prefix serve both.
  for (const char* header : {"def", "sec"}) {
    FakeCompilerBackend::Program& p = compile(std::string(header) + " main():\n  halt\nend\n", false);
    EXPECT_EQ(p.ast->trees[0].rfind("program@1:1(identifier@1:5(identifier\"main\"@1:5) statement@2:3(", 0), 0u);
    program.reset();
  }
  const struct {
    const char* text;
    bool single;
    const char* message;
  } cases[] = {
      {"", true, "Syntax error on line 1: Line is empty"},
      {"", false, "Syntax error on line 1: Line is empty"},
      {"\n  # nothing\n", false, "Syntax error on line 1: Line is empty"},
      {"sec main():\nend\n", true, "Syntax error on line 1: sec main():"},
      {"\n  x = 1\ndef main():\nend\n", false, "Syntax error on line 2:   x = 1"},
      // The line quoted is the rewritten one; the line number is as written.
      {"def main():\n  digital_out[0] = = True\nend\n", false,
       "Syntax error on line 2:   set_digital_out(0, = True)"},
  };
  for (const auto& c : cases) {
    const fetest::Thrown t = thrown([&] { compile(c.text, c.single); });
    EXPECT_EQ(t.kind, "syntaxOnLine") << c.text;
    EXPECT_EQ(t.message, c.message) << c.text;
  }
}

TEST_F(CompileEntryPointsTest, IoListFormsCompileAsBuiltinCalls) {
  FakeCompilerBackend::Program& p = compile("digital_out[0] = True", true);
  EXPECT_EQ(p.ast->trees[0].rfind("statement@1:1(fun_call@1:1(identifier@1:1(identifier\"set_digital_out\"@1:1)", 0),
            0u);
  // The stored source is the text as passed in, although the tree above already shows the
  // rewritten call.
  EXPECT_EQ(p.source, "digital_out[0] = True");
}

TEST_F(CompileEntryPointsTest, FailedBuildsReleaseEverything) {
  backend.astIsNull = true;
  utility::LogCapture capture;
  const fetest::Thrown t = thrown([&] { compile("def main():\nend\n", false); });
  EXPECT_EQ(t.kind, "unknownCompile");
  EXPECT_EQ(t.message, "Unknown error: program NULL");
  EXPECT_TRUE(capture.contains("Unknown compiler error"));
  // The two faults have different messages, so the first is cleared to let the second show by
  // itself.
  backend.astIsNull = false;
  backend.programIsNull = true;
  EXPECT_EQ(thrown([&] { compile("def main():\nend\n", false); }).message, "Unknown error: unsuccessful program build");
  EXPECT_EQ(thrown([&] { compile("x = 1", true); }).message, "Unknown error: unsuccessful program build");
}

TEST_F(CompileEntryPointsTest, InterpreterStatements) {
  FakeCompilerBackend::Program& p = compile("def main():\nend\n", false);
  // The last argument is the statement id. Appended positions carry that id with line and column
  // 0, while the tree keeps the place in the interpreter text, such as 2:1 for the second
  // statement.
  compileInterpreterStatements(*program, "clear_interpreter()\nx = 1", 7);
  ASSERT_EQ(p.appended.size(), 2u);
  for (const auto& s : p.appended) {
    EXPECT_EQ(s.position.line, 0);
    EXPECT_EQ(s.position.column, 0);
    EXPECT_EQ(s.position.interpreterStatementId, 7);
  }
  EXPECT_EQ(p.appended[1].tree.rfind("statement@2:1(assign_stmt@2:1(", 0), 0u);
  EXPECT_TRUE(p.interpreterBusy);
  // Only a call sets the flag, not a mention of the name.
  p.interpreterBusy = false;
  compileInterpreterStatements(*program, "clear_interpreter = 1\nf(clear_interpreter)", 8);
  EXPECT_FALSE(p.interpreterBusy);
  // Interpreter text is preprocessed too.
  compileInterpreterStatements(*program, "flag[1] = True", 9);
  EXPECT_EQ(p.appended.back().calledName, "set_flag");
}

TEST_F(CompileEntryPointsTest, AllStatementsAreBuiltBeforeTheFirstIsAppended) {
  FakeCompilerBackend::Program& p = compile("def main():\nend\n", false);
  // Statements count from 0, so the second one fails. Had building and appending alternated, a = 1
  // would already be in the program.
  backend.failBuildingStatement = 1;
  EXPECT_EQ(thrown([&] { compileInterpreterStatements(*program, "a = 1\nb = 2\nc = 3", 1); }).kind, "other");
  EXPECT_TRUE(p.appended.empty());
  backend.failBuildingStatement = -1;
  backend.failAppendingStatement = 1;
  EXPECT_EQ(thrown([&] { compileInterpreterStatements(*program, "a = 1\nb = 2\nc = 3", 1); }).kind, "other");
  // A failure while appending is not rolled back: a = 1 stays, b = 2 fails and c = 3 is not
  // reached.
  EXPECT_EQ(p.appended.size(), 1u);
  // Syntax errors leave the program as it was.
  EXPECT_EQ(thrown([&] { compileInterpreterStatements(*program, "a = 1\nb = ", 1); }).kind, "syntaxOnLine");
  EXPECT_EQ(p.appended.size(), 1u);
}

TEST_F(CompileEntryPointsTest, ParseProgramKeepsTheFirstStatement) {
  compiler::AstProgramPtr ast = compiler::parseProgram("x = 1\ny = 2", nullptr, nullptr);
  ASSERT_EQ(FakeCompilerBackend::of(ast.get())->trees.size(), 1u);
  EXPECT_EQ(FakeCompilerBackend::of(ast.get())->trees[0].rfind("statement@1:1(assign_stmt", 0), 0u);
}

// Runs outside the fixture, so no fake backend is set up and a well-formed text fails for want of
// a compiler.
TEST(CompilerBackendTest, WithoutACompilerEveryCompileFails) {
  const fetest::Thrown t = thrown([] { compileProgram("x = 1", true, nullptr, nullptr, nullptr, 1); });
  EXPECT_EQ(t.kind, "unknownCompile");
  EXPECT_EQ(t.message, "Unknown error: no compiler");
  // Syntax errors come first all the same.
  EXPECT_EQ(thrown([] { compileProgram("x = ", true, nullptr, nullptr, nullptr, 1); }).kind, "syntaxOnLine");
}

// The position in the table is the kind's number, so reordering the names would mislabel symbols.
// The entry after the last name is an empty text.
TEST(SymbolKindNamesTest, Names) {
  EXPECT_EQ(compiler::symbolKindNames[0], "Function Parameter");
  EXPECT_EQ(compiler::symbolKindNames[1], "Function");
  EXPECT_EQ(compiler::symbolKindNames[2], "Variable");
  EXPECT_EQ(compiler::symbolKindNames[3], "Thread");
  EXPECT_EQ(compiler::symbolKindNames[4], "");
}

}  // namespace
