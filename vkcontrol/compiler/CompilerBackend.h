#pragma once
// What the compile entry points need of the compiler proper and of the
// program it builds, as one interface.
//
// The compiler's syntax tree (compiler::ast_program), its statement objects
// (compiler::ast_node) and the program (runtime::Program) are only named
// here; the entry points handle them through this interface, and the owners
// below release them through it. The process installs its implementation
// once with setCompilerBackend before anything is compiled; tests install a
// double. Without one, every compile fails with
// compile_exception::unknownCompileErrorException "no compiler".

#include <memory>
#include <string>
#include <vector>

#include "vkcontrol/compiler/ScriptPosition.h"
#include "vkcontrol/compiler/VkTreeNode.h"

namespace builtin {
class IBuiltinFactory;
}
namespace configuration {
class IConfigConf;
}
namespace runtime {
class ISharedVariables;
class Program;
}  // namespace runtime

namespace compiler {

class ast_program;
class ast_node;

struct AstProgramDeleter {
  void operator()(ast_program* ast) const noexcept;
};
struct AstNodeDeleter {
  void operator()(ast_node* node) const noexcept;
};
struct ProgramDeleter {
  void operator()(runtime::Program* program) const noexcept;
};
using AstProgramPtr = std::unique_ptr<ast_program, AstProgramDeleter>;
using AstNodePtr = std::unique_ptr<ast_node, AstNodeDeleter>;
using ProgramPtr = std::unique_ptr<runtime::Program, ProgramDeleter>;

using ParseTrees = std::vector<std::unique_ptr<VkTreeNode>>;

class ICompilerBackend {
 public:
  virtual ~ICompilerBackend() = default;

  // The syntax tree of a whole program from parse trees (the first is a
  // program definition, rule 0, or a statement, rule 1). Called with
  // compilerMutex held. May return null.
  virtual AstProgramPtr buildProgramAst(const ParseTrees& trees, builtin::IBuiltinFactory* factory,
                                        runtime::ISharedVariables* sharedVariables) = 0;
  // The program of a syntax tree, which the program keeps; null when the
  // build fails without an exception (the tree is then released).
  virtual ProgramPtr createProgram(AstProgramPtr ast, configuration::IConfigConf* config, int kind) = 0;
  // One statement object from a top-level statement (rule 1), built within
  // the environment of the syntax tree.
  virtual AstNodePtr buildStatement(const VkTreeNode& statement, ast_program& ast) = 0;
  virtual void setStatementPosition(ast_node& statement, const ScriptPosition& position) = 0;
  // The name of the function a function-call statement calls; "" otherwise.
  virtual std::string calledFunctionName(const ast_node& statement) = 0;
  // Compiles the statement into the running program built from `ast`.
  virtual void appendStatement(ast_program& ast, ast_node& statement, runtime::Program& program) = 0;

  virtual ast_program* getSyntaxTree(runtime::Program& program) = 0;
  virtual void setSourceText(runtime::Program& program, const std::string& text) = 0;
  virtual void setInterpreterBusy(runtime::Program& program, bool busy) = 0;

  virtual void destroy(ast_program* ast) noexcept = 0;
  virtual void destroy(ast_node* statement) noexcept = 0;
  virtual void destroy(runtime::Program* program) noexcept = 0;
};

// Installs the implementation; null puts back the built-in one that refuses
// every compile. Objects made through one implementation must be released
// before another is installed.
void setCompilerBackend(ICompilerBackend* backend);
ICompilerBackend& compilerBackend();

}  // namespace compiler
