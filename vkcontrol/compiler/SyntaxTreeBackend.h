#pragma once
// The compiler's own implementation of the compile entry points' interface,
// it builds program trees and interpreter statements, compiles a tree into a
// runnable program, appends interpreter statements to it, and releases all
// three.

#include "vkcontrol/compiler/CompilerBackend.h"
#include "vkcontrol/runtime/vm/Program.h"

namespace compiler {

class SyntaxTreeBackend : public ICompilerBackend {
 public:
  AstProgramPtr buildProgramAst(const ParseTrees& trees, builtin::IBuiltinFactory* factory,
                                runtime::ISharedVariables* sharedVariables) override;
  AstNodePtr buildStatement(const VkTreeNode& statement, ast_program& ast) override;
  void setStatementPosition(ast_node& statement, const ScriptPosition& position) override;
  std::string calledFunctionName(const ast_node& statement) override;
  void destroy(ast_program* ast) noexcept override;
  void destroy(ast_node* statement) noexcept override;

  ProgramPtr createProgram(AstProgramPtr ast, configuration::IConfigConf* config, int kind) override;
  void appendStatement(ast_program& ast, ast_node& statement, runtime::Program& program) override;
  ast_program* getSyntaxTree(runtime::Program& program) override;
  void setSourceText(runtime::Program& program, const std::string& text) override;
  void setInterpreterBusy(runtime::Program& program, bool busy) override;
  void destroy(runtime::Program* program) noexcept override;

  // The factory of the threads of the programs this backend creates; empty
  // (the default): the script machine's own threads. Tests give threads of
  // another type here, which the scheduler steps one instruction at a time.
  void setThreadFactory(runtime::Program::ThreadFactory factory) { threadFactory_ = std::move(factory); }

 private:
  runtime::Program::ThreadFactory threadFactory_;
};

}  // namespace compiler
