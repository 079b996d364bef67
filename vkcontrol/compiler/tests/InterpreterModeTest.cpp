// Interpreter mode: waiting statements, appended statements released by the
// counter, and the roll-back when the mode ends.

#include <gtest/gtest.h>

#include "vkcontrol/compiler/AstNodes.h"
#include "vkcontrol/compiler/Environment.h"
#include "vkcontrol/compiler/InterpreterMode.h"
#include "vkcontrol/compiler/tests/AstTestSupport.h"
#include "vkcontrol/compiler/tests/CodeGenTestSupport.h"

namespace {

using namespace runtime;

// Waits out the rest of the control cycle, as the real sync does.
class SyncBuiltin : public builtin_fun {
 public:
  SyncBuiltin() { name = "sync"; }
  void init(bool& finished) override { finished = false; }
  double step(double available, bool& finished) override {
    finished = true;
    return available;
  }
  void pushResult(ValueStack& s) override { s.pushNone(); }
};

struct InterpreterFixture {
  explicit InterpreterFixture(const std::string& body) {
    compiler.factory.makers[cgtest::builtinId("sync")] = [] { return new SyncBuiltin(); };
    // The program thread stays busy, as it is while the interpreter_mode
    // builtin runs.
    program = compiler.compileBody(body + "\n  while True:\n    sync()\n  end");
    program->prepareRun();
    cycles(5);
  }
  compiler::Environment& env_() { return *program->getSyntaxTree()->environment; }
  Thread& interpreter() { return *program->interpreterThread(); }
  void startInterpreter() {
    const thread_def* d = program->threadDef(interpreter().threadDefinitionIndex());
    interpreter().setProgramCounter(d->codeStart);
    interpreter().setState(THREAD_RUNNING);
  }
  void cycles(int n) {
    for (int i = 0; i < n; ++i) program->step(0.002, &env);
  }
  // What the interpreter receiver appends for statement number n.
  void append(const std::string& statement, int n) {
    compiler::compileInterpreterStatements(*program, statement, n);
    compiler::compileInterpreterStatements(*program, " __next_value__  = " + std::to_string(n), n);
    waitStart = program->code().size();
    compiler::compileInterpreterStatements(
        *program, " while (_hidden_int_counter_ < __next_value__) : \nsync() \nend", n);
    compiler::syncWithEnvironment(*program);
  }

  cgtest::Compiler compiler;
  vmtest::FakeEnvironment env;
  compiler::ProgramPtr program;
  std::int32_t waitStart = 0;
};

TEST(InterpreterModeTest, AppendedStatementsRunThroughTheWaitLoopAndEndingRestoresTheProgram) {
  InterpreterFixture f("  global keep = 1\n  x = 2\n  sync()");
  Program& p = *f.program;
  const std::int32_t codeSize = p.code().size();
  const std::int32_t threads = p.threadCount();
  const std::int32_t functions = p.functionCount();
  const std::int32_t builtins = p.builtinCount();
  const std::int32_t constants = p.constantCount();
  const std::int32_t heap = p.heapEntryCount();
  const std::int32_t envConstants = f.env_().constantCount();

  compiler::enterInterpreterMode(p);
  EXPECT_EQ(p.threadDef(f.interpreter().threadDefinitionIndex())->codeStart, codeSize);
  f.startInterpreter();
  f.cycles(5);
  EXPECT_EQ(cgtest::global(p, "_hidden_int_counter_"), "-1");
  EXPECT_NE(f.interpreter().getState(), THREAD_HALT);
  EXPECT_EQ(cgtest::global(p, "keep"), "1");

  f.append("keep = 5\n  fresh = 7", 1);
  // The wait loop: condition 6, JUMP_IF_FALSE 2, the sync call 10, back jump 2.
  EXPECT_EQ(p.code().size() - f.waitStart, 20);
  EXPECT_EQ(p.code().size() - 20, f.waitStart);
  EXPECT_EQ(p.code().wordAt(p.code().size() - 1), f.waitStart);
  f.cycles(3);
  EXPECT_EQ(cgtest::global(p, "keep"), "1");  // held by the counter
  ASSERT_TRUE(p.setGlobalInt("_hidden_int_counter_", 0));
  f.cycles(3);
  EXPECT_EQ(cgtest::global(p, "keep"), "5");
  EXPECT_EQ(cgtest::global(p, "fresh"), "7");

  compiler::restoreSnapshot(p);
  EXPECT_EQ(p.code().size(), codeSize);
  EXPECT_EQ(p.threadCount(), threads);
  EXPECT_EQ(p.functionCount(), functions);
  EXPECT_EQ(p.builtinCount(), builtins);
  EXPECT_EQ(p.constantCount(), constants);
  EXPECT_EQ(f.env_().constantCount(), envConstants);
  EXPECT_EQ(p.heapEntryCount(), heap);  // keep was assigned in its own entry
  EXPECT_EQ(cgtest::global(p, "keep"), "5");
  EXPECT_EQ(p.findGlobalSlot("_hidden_int_counter_"), -1);
  EXPECT_EQ(p.findGlobalSlot("fresh"), -1);
  EXPECT_EQ(f.env_().globalSymbols()->getScope()->findVariable("fresh").slot, -1);

  // A second restore has no snapshot.
  EXPECT_EQ(asttest::errorOf([&] { compiler::restoreSnapshot(p); }).id, "unknown_runtime_error");
  // The mode can be entered again on the restored program.
  EXPECT_NO_THROW(compiler::enterInterpreterMode(p));
  EXPECT_EQ(p.threadDef(f.interpreter().threadDefinitionIndex())->codeStart, codeSize);
}

TEST(InterpreterModeTest, EnteredInsideAFunctionTheStatementsCompileAtTheGlobalLevel) {
  InterpreterFixture f("  def g(a):\n    local v = a\n  end\n  g(1)");
  compiler::Environment& env = f.env_();
  env.currentScope = env.globalSymbols()->getScope()->findChild("g");
  compiler::enterInterpreterMode(*f.program);
  EXPECT_EQ(env.currentScope, env.globalSymbols()->getScope());
  f.append("w = 3", 1);
  const std::int32_t size = f.program->code().size();
  EXPECT_EQ(f.program->code().wordAt(size - 20), LOAD_GLOBAL);
  EXPECT_EQ(f.program->code().wordAt(size - 1), size - 20);
  EXPECT_GE(f.program->findGlobalSlot("__next_value__"), 0);

  // A statement that fails to build inside a definition leaves no scope behind.
  EXPECT_NE(asttest::errorOf([&] {
              compiler::compileInterpreterStatements(*f.program, "def h():\n  x = undefined_name\nend", 2);
            }).id,
            "none");
  EXPECT_EQ(env.currentScope, env.interpreterScope);
  // A statement that fails in code generation leaves no words behind.
  const std::int32_t size0 = f.program->code().size();
  EXPECT_EQ(asttest::errorOf([&] {
              compiler::compileInterpreterStatements(
                  *f.program, "def h2():\n  local v = 1\n  def k():\n    w = v\n  end\nend", 2);
            }).id,
            "compile_error_name_not_found");
  EXPECT_EQ(f.program->code().size(), size0);
  EXPECT_EQ(env.currentScope, env.interpreterScope);
  // An unknown label in an appended jump is refused at once.
  EXPECT_EQ(asttest::errorOf([&] { compiler::compileInterpreterStatements(*f.program, "jump 77", 3); }).id,
            "compile_error_label_not_found");
  EXPECT_TRUE(env.pendingJumps.empty());
}

TEST(InterpreterModeTest, ClearingStartsOverAndAShrunkHeapIsRefused) {
  InterpreterFixture f("  global keep = 1");
  Program& p = *f.program;
  compiler::enterInterpreterMode(p);
  f.startInterpreter();
  f.append("keep = 2", 1);
  // What clearing does: restore, then enter again; a new statement runs
  // behind freshly appended waiting statements.
  compiler::restoreSnapshot(p);
  const std::int32_t restored = p.code().size();
  compiler::enterInterpreterMode(p);
  EXPECT_EQ(p.threadDef(f.interpreter().threadDefinitionIndex())->codeStart, restored);
  f.interpreter().reset();
  f.interpreter().setThreadDefinitionIndex(p.threadCount() - 1);
  f.startInterpreter();
  f.cycles(2);
  f.append("keep = 3", 1);
  ASSERT_TRUE(p.setGlobalInt("_hidden_int_counter_", 0));
  f.cycles(3);
  EXPECT_EQ(cgtest::global(p, "keep"), "3");

  compiler::restoreSnapshot(p);
  compiler::enterInterpreterMode(p);
  p.popHeap(p.heapEntryCount());
  EXPECT_EQ(asttest::errorOf([&] { compiler::restoreSnapshot(p); }).message,
            "Unknown error: Heap size was decreased doing interpreter mode.");
}

TEST(InterpreterModeTest, AppendedBuiltinsAreCreatedOnceAndMissingOnesSkipped) {
  InterpreterFixture f("  textmsg(1)");
  compiler::enterInterpreterMode(*f.program);
  const std::int32_t builtins = f.program->builtinCount();  // textmsg, sync
  f.compiler.factory.missing = {cgtest::builtinId("popup")};
  const std::int32_t before = f.program->code().size();
  compiler::compileInterpreterStatements(*f.program, "textmsg(2)", 1);
  EXPECT_EQ(f.program->code().wordAt(before), LOAD_GLOBAL);  // no MAKE_BUILTIN_FUNCTION
  EXPECT_EQ(f.program->builtinCount(), builtins);
  // A call of a builtin the factory cannot make compiles without creating
  // it: the factory is asked, nothing is added, and the call loads the
  // builtin's global like any other.
  const std::size_t asked = f.compiler.factory.requested.size();
  const std::int32_t beforePopup = f.program->code().size();
  EXPECT_NO_THROW(compiler::compileInterpreterStatements(*f.program, "popup(1)", 2));
  ASSERT_EQ(f.compiler.factory.requested.size(), asked + 1);
  EXPECT_EQ(f.compiler.factory.requested.back(), cgtest::builtinId("popup"));
  EXPECT_EQ(f.program->builtinCount(), builtins);
  EXPECT_GT(f.program->code().size(), beforePopup);
  EXPECT_EQ(f.program->code().wordAt(beforePopup), LOAD_GLOBAL);
  EXPECT_NO_THROW(compiler::compileInterpreterStatements(*f.program, "x = 1\n", 3));
}

}  // namespace
