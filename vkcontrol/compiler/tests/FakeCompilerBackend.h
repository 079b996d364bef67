/*
 * Lets front-end tests run without a real compiler: a test sets the knobs, drives the front end,
 * then reads the records. Incoming parse trees are kept as rendered text and appended statements
 * are copied into their program, so both can be compared later. The live count goes up with each
 * object handed out and down in the destroy overloads, so it returns to 0 once everything has been
 * released.
 */
#pragma once
// A recording stand-in for the compiler proper and its program, installed
// through compiler::setCompilerBackend. Its objects are its own records,
// handed out as the opaque compiler and program types. It checks that
// compilerMutex is held while the syntax tree is built and free otherwise.

#include <pthread.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "FrontEndTestSupport.h"
#include "exceptions/ScriptExceptions.h"
#include "vkcontrol/compiler/CompileEntryPoints.h"
#include "vkcontrol/compiler/CompilerBackend.h"

namespace fetest {

class FakeCompilerBackend : public compiler::ICompilerBackend {
 public:
  struct Ast {
    std::vector<std::string> trees;  // what buildProgramAst received
  };
  struct Statement {
    std::string tree;
    std::string calledName;
    compiler::ScriptPosition position{-1, -1, -1};
  };
  struct Program {
    Ast* ast = nullptr;
    configuration::IConfigConf* config = nullptr;
    int kind = 0;
    std::string source;
    bool interpreterBusy = false;
    std::vector<Statement> appended;
  };

  // The registration is global and the destructor clears it whichever fake registered last, so
  // keep one alive at a time.
  FakeCompilerBackend() { compiler::setCompilerBackend(this); }
  ~FakeCompilerBackend() override { compiler::setCompilerBackend(nullptr); }

  // Knobs
  bool astIsNull = false;
  bool programIsNull = false;
  // Both indices count from 0, so -1 matches no statement and 1 makes the second one fail.
  int failBuildingStatement = -1;   // index of the statement whose build throws
  int failAppendingStatement = -1;  // index of the statement whose append throws

  // Records
  int live = 0;                // objects handed out and not yet destroyed
  bool mutexHeldInBuild = false;
  // Stays false after the first call that finds the mutex held, while mutexHeldInBuild reflects
  // just the latest build.
  bool mutexFreeOutsideBuild = true;
  int builtStatements = 0;

  // These are plain casts without a check, so the pointers passed in must have come from this
  // fake.
  static Ast* of(compiler::ast_program* p) { return reinterpret_cast<Ast*>(p); }
  static Statement* of(compiler::ast_node* p) { return reinterpret_cast<Statement*>(p); }
  static Program* of(runtime::Program* p) { return reinterpret_cast<Program*>(p); }
  static runtime::Program* asProgram(Program* p) { return reinterpret_cast<runtime::Program*>(p); }

  compiler::AstProgramPtr buildProgramAst(const compiler::ParseTrees& trees, builtin::IBuiltinFactory*,
                                          runtime::ISharedVariables*) override {
    mutexHeldInBuild = !compilerMutexIsFree();
    if (astIsNull) return nullptr;
    auto* ast = new Ast;
    for (const auto& t : trees) ast->trees.push_back(render(*t));
    ++live;
    return compiler::AstProgramPtr(reinterpret_cast<compiler::ast_program*>(ast));
  }

  compiler::ProgramPtr createProgram(compiler::AstProgramPtr ast, configuration::IConfigConf* config,
                                     int kind) override {
    noteMutexFree();
    if (programIsNull) return nullptr;
    auto* program = new Program;
    // The program takes over the tree, which stays counted, so tree and program make 2 in live. On
    // the null return above, the tree still belongs to the ast parameter and goes with it.
    program->ast = of(ast.release());
    program->config = config;
    program->kind = kind;
    ++live;
    return compiler::ProgramPtr(asProgram(program));
  }

  compiler::AstNodePtr buildStatement(const compiler::VkTreeNode& statement, compiler::ast_program&) override {
    noteMutexFree();
    // The counter moves on even when the build throws, and the throw comes before the allocation,
    // so live is unchanged.
    if (builtStatements++ == failBuildingStatement) {
      throw compile_exception::compileErrorNameNotFoundException(1, 1, "x");
    }
    auto* s = new Statement;
    s->tree = render(statement);
    const compiler::VkTreeNode& first = *statement.children.front();
    // For f(1) the path runs from the statement to fun_call, to identifier, to the inner
    // identifier holding the text f. For other kinds of statement calledName stays empty.
    if (first.ruleId() == compiler::rule::fun_callID) s->calledName = first.children.front()->children.front()->text();
    ++live;
    return compiler::AstNodePtr(reinterpret_cast<compiler::ast_node*>(s));
  }

  void setStatementPosition(compiler::ast_node& statement, const compiler::ScriptPosition& position) override {
    of(&statement)->position = position;
  }
  std::string calledFunctionName(const compiler::ast_node& statement) override {
    return reinterpret_cast<const Statement*>(&statement)->calledName;
  }
  void appendStatement(compiler::ast_program&, compiler::ast_node& statement, runtime::Program& program) override {
    noteMutexFree();
    Program* p = of(&program);
    // A failed append adds nothing, so the same index fails again on a retry.
    if (static_cast<int>(p->appended.size()) == failAppendingStatement) {
      throw compile_exception::compileErrorNameNotFoundException(2, 2, "y");
    }
    // This is a copy: the caller keeps its statement, and a position set after this point does not
    // reach the program.
    p->appended.push_back(*of(&statement));
  }

  compiler::ast_program* getSyntaxTree(runtime::Program& program) override {
    return reinterpret_cast<compiler::ast_program*>(of(&program)->ast);
  }
  void setSourceText(runtime::Program& program, const std::string& text) override { of(&program)->source = text; }
  void setInterpreterBusy(runtime::Program& program, bool busy) override { of(&program)->interpreterBusy = busy; }

  void destroy(compiler::ast_program* ast) noexcept override {
    if (!ast) return;
    delete of(ast);
    --live;
  }
  void destroy(compiler::ast_node* statement) noexcept override {
    if (!statement) return;
    delete of(statement);
    --live;
  }
  void destroy(runtime::Program* program) noexcept override {
    if (!program) return;
    Program* p = of(program);
    // The tree goes with its program, so pointers obtained from getSyntaxTree are borrowed and end
    // here.
    if (p->ast) {
      delete p->ast;
      --live;
    }
    delete p;
    --live;
  }

 private:
  // Asked from another thread, as a lock held by this one would be
  // re-entered otherwise.
  static bool compilerMutexIsFree() {
    bool free = false;
    std::thread probe([&] {
      pthread_mutex_t* m = compiler::compilerMutex.getNativeHandle();
      if (pthread_mutex_trylock(m) == 0) {
        free = true;
        pthread_mutex_unlock(m);
      }
    });
    // The join must come before free is read, as the probe thread writes it.
    probe.join();
    return free;
  }
  void noteMutexFree() {
    if (!compilerMutexIsFree()) mutexFreeOutsideBuild = false;
  }
};

}  // namespace fetest
