#include "vkcontrol/compiler/CompileEntryPoints.h"

#include "exceptions/ScriptExceptions.h"
#include "utility/Log.h"
#include "vkcontrol/compiler/Lexer.h"
#include "vkcontrol/compiler/SourcePreprocessor.h"
#include "vkcontrol/compiler/VkScriptParser.h"

namespace compiler {

utility::Mutex compilerMutex;

namespace {
// The builtin whose call in an interpreter statement marks the program busy.
constexpr const char* kClearInterpreter = "clear_interpreter";
}  // namespace

std::unique_ptr<VkTreeNode> parseStatements(const std::string& text) {
  VkLexer lexer(preprocessSource(text));
  VkScriptParser parser(lexer);
  auto root = std::make_unique<VkTreeNode>();
  parser.statementList(*root, true);
  return root;
}

AstProgramPtr parseProgramDefinition(const std::string& text, builtin::IBuiltinFactory* factory,
                                     runtime::ISharedVariables* sharedVariables) {
  VkLexer lexer(preprocessSource(text));
  std::unique_ptr<VkTreeNode> tree;
  {
    VkScriptParser parser(lexer);
    tree = parser.program();
  }
  AstProgramPtr ast = buildAst(std::move(tree), factory, sharedVariables);
  if (!ast) {
    utility::log(0, "Unknown compiler error");
    throw compile_exception::unknownCompileErrorException(0, 0, "program NULL");
  }
  return ast;
}

AstProgramPtr buildAst(ParseTrees trees, builtin::IBuiltinFactory* factory,
                       runtime::ISharedVariables* sharedVariables) {
  AstProgramPtr ast;
  {
    utility::AutoLock lock(compilerMutex);
    ast = compilerBackend().buildProgramAst(trees, factory, sharedVariables);
  }
  trees.clear();
  return ast;
}

AstProgramPtr buildAst(std::unique_ptr<VkTreeNode> tree, builtin::IBuiltinFactory* factory,
                       runtime::ISharedVariables* sharedVariables) {
  ParseTrees trees;
  trees.push_back(std::move(tree));
  return buildAst(std::move(trees), factory, sharedVariables);
}

AstProgramPtr parseProgram(const std::string& text, builtin::IBuiltinFactory* factory,
                           runtime::ISharedVariables* sharedVariables) {
  std::unique_ptr<VkTreeNode> root = parseStatements(text);
  // A text with a token always yields a statement or an error.
  std::unique_ptr<VkTreeNode> first = std::move(root->children.front());
  root.reset();
  return buildAst(std::move(first), factory, sharedVariables);
}

ProgramPtr compileProgram(const std::string& text, bool singleStatement, builtin::IBuiltinFactory* factory,
                          runtime::ISharedVariables* sharedVariables, configuration::IConfigConf* config,
                          int kind) {
  AstProgramPtr ast = singleStatement ? parseProgram(text, factory, sharedVariables)
                                      : parseProgramDefinition(text, factory, sharedVariables);
  ICompilerBackend& backend = compilerBackend();
  ProgramPtr program = backend.createProgram(std::move(ast), config, kind);
  if (!program) throw compile_exception::unknownCompileErrorException(0, 0, "unsuccessful program build");
  backend.setSourceText(*program, text);
  return program;
}

std::vector<AstNodePtr> buildInterpreterStatements(runtime::Program& program, ast_program& ast,
                                                   const std::string& text) {
  std::unique_ptr<VkTreeNode> root = parseStatements(text);
  ICompilerBackend& backend = compilerBackend();
  std::vector<AstNodePtr> statements;
  statements.reserve(root->children.size());
  for (const auto& tree : root->children) statements.push_back(backend.buildStatement(*tree, ast));
  for (std::size_t i = 0; i < statements.size(); ++i) {
    const VkTreeNode& tree = *root->children[i];
    const bool isCall = !tree.children.empty() && tree.children.front() &&
                        tree.children.front()->ruleId() == rule::fun_callID;
    if (isCall && backend.calledFunctionName(*statements[i]) == kClearInterpreter) {
      backend.setInterpreterBusy(program, true);
    }
  }
  return statements;
}

void compileInterpreterStatements(runtime::Program& program, const std::string& text,
                                  std::int32_t statementId) {
  ICompilerBackend& backend = compilerBackend();
  ast_program* ast = backend.getSyntaxTree(program);
  if (!ast) throw compile_exception::unknownCompileErrorException(0, 0, "program NULL");
  std::vector<AstNodePtr> statements = buildInterpreterStatements(program, *ast, text);
  for (AstNodePtr& statement : statements) {
    backend.setStatementPosition(*statement, ScriptPosition{0, 0, statementId});
    backend.appendStatement(*ast, *statement, program);
    statement.reset();
  }
}

}  // namespace compiler
