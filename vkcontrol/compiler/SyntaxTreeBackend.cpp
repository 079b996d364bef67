#include "vkcontrol/compiler/SyntaxTreeBackend.h"

#include "exceptions/ScriptExceptions.h"
#include "vkcontrol/compiler/AstBuilder.h"
#include "vkcontrol/compiler/Environment.h"
#include "vkcontrol/runtime/vm/Program.h"

namespace compiler {

namespace {
[[noreturn]] void noCodeGeneration() { throw compile_exception::unknownCompileErrorException(0, 0, "no code generation"); }
}  // namespace

AstProgramPtr SyntaxTreeBackend::buildProgramAst(const ParseTrees& trees, builtin::IBuiltinFactory* factory,
                                                 runtime::ISharedVariables* sharedVariables) {
  return AstProgramPtr(ast_build_program(trees, factory, sharedVariables).release());
}

AstNodePtr SyntaxTreeBackend::buildStatement(const VkTreeNode& statement, ast_program& ast) {
  Environment& env = *ast.environment;
  SymbolTable* scope = env.currentScope;
  // Jumps of a statement are resolved when it is appended (it is found by a
  // walk of the statement); the list keeps no pointer into a statement that
  // may be deleted without being appended.
  const std::size_t jumps = env.pendingJumps.size();
  try {
    AstNodePtr built(ast_build_statement(statement, env).release());
    env.pendingJumps.resize(jumps);
    return built;
  } catch (...) {
    env.pendingJumps.resize(std::min(jumps, env.pendingJumps.size()));
    // A statement that fails inside a definition must not leave the scope
    // there for the next one.
    env.currentScope = env.interpreterScope != nullptr ? env.interpreterScope : scope;
    throw;
  }
}

void SyntaxTreeBackend::setStatementPosition(ast_node& statement, const ScriptPosition& position) {
  statement.position = position;
}

std::string SyntaxTreeBackend::calledFunctionName(const ast_node& statement) {
  const auto* call = ast_cast<ast_local_fun_call>(&statement);
  return call ? call->name : std::string();
}

void SyntaxTreeBackend::destroy(ast_program* ast) noexcept { delete ast; }
void SyntaxTreeBackend::destroy(ast_node* statement) noexcept { delete statement; }

// The tree goes to createProgram, which hands it to the program or, on an
// error, destroys it: the caller's pointer is released first.
ProgramPtr SyntaxTreeBackend::createProgram(AstProgramPtr ast, configuration::IConfigConf* config, int kind) {
  if (!ast) noCodeGeneration();
  ast_program* tree = ast.release();
  ProgramPtr program(tree->createProgram(config, kind, threadFactory_));
  // Only primary and secondary programs can run interpreter mode; a
  // restricted program keeps slot 1 for its own threads.
  if (kind == 1 || kind == 2) program->reserveInterpreterThread();
  return program;
}

void SyntaxTreeBackend::appendStatement(ast_program& ast, ast_node& statement, runtime::Program& program) {
  ast.appendStatement(statement, program);
}

ast_program* SyntaxTreeBackend::getSyntaxTree(runtime::Program& program) { return program.getSyntaxTree(); }
void SyntaxTreeBackend::setSourceText(runtime::Program& program, const std::string& text) {
  program.setSourceText(text);
}
void SyntaxTreeBackend::setInterpreterBusy(runtime::Program& program, bool busy) {
  program.setInterpreterBusy(busy);
}
void SyntaxTreeBackend::destroy(runtime::Program* program) noexcept { delete program; }

}  // namespace compiler
