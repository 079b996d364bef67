#include "vkcontrol/compiler/SyntaxTreeBackend.h"

#include "exceptions/ScriptExceptions.h"
#include "vkcontrol/compiler/AstBuilder.h"
#include "vkcontrol/compiler/Environment.h"

namespace compiler {

namespace {
[[noreturn]] void noCodeGeneration() { throw compile_exception::unknownCompileErrorException(0, 0, "no code generation"); }
}  // namespace

AstProgramPtr SyntaxTreeBackend::buildProgramAst(const ParseTrees& trees, builtin::IBuiltinFactory* factory,
                                                 runtime::ISharedVariables* sharedVariables) {
  return AstProgramPtr(ast_build_program(trees, factory, sharedVariables).release());
}

AstNodePtr SyntaxTreeBackend::buildStatement(const VkTreeNode& statement, ast_program& ast) {
  return AstNodePtr(ast_build_statement(statement, *ast.environment).release());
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

ProgramPtr SyntaxTreeBackend::createProgram(AstProgramPtr, configuration::IConfigConf*, int) { noCodeGeneration(); }
void SyntaxTreeBackend::appendStatement(ast_program&, ast_node&, runtime::Program&) { noCodeGeneration(); }
ast_program* SyntaxTreeBackend::getSyntaxTree(runtime::Program&) { noCodeGeneration(); }
void SyntaxTreeBackend::setSourceText(runtime::Program&, const std::string&) { noCodeGeneration(); }
void SyntaxTreeBackend::setInterpreterBusy(runtime::Program&, bool) { noCodeGeneration(); }
void SyntaxTreeBackend::destroy(runtime::Program*) noexcept {}

}  // namespace compiler
