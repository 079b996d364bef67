#include "vkcontrol/compiler/CompilerBackend.h"

#include <atomic>

#include "exceptions/ScriptExceptions.h"

namespace compiler {

namespace {

// Stands in while no compiler is installed: refuses to build anything, so it
// never hands out an object it would have to release.
class NoCompiler final : public ICompilerBackend {
 public:
  AstProgramPtr buildProgramAst(const ParseTrees&, builtin::IBuiltinFactory*, runtime::ISharedVariables*) override {
    refuse();
  }
  ProgramPtr createProgram(AstProgramPtr, configuration::IConfigConf*, int) override { refuse(); }
  AstNodePtr buildStatement(const VkTreeNode&, ast_program&) override { refuse(); }
  void setStatementPosition(ast_node&, const ScriptPosition&) override { refuse(); }
  std::string calledFunctionName(const ast_node&) override { refuse(); }
  void appendStatement(ast_program&, ast_node&, runtime::Program&) override { refuse(); }
  ast_program* getSyntaxTree(runtime::Program&) override { refuse(); }
  void setSourceText(runtime::Program&, const std::string&) override { refuse(); }
  void setInterpreterBusy(runtime::Program&, bool) override { refuse(); }
  void destroy(ast_program*) noexcept override {}
  void destroy(ast_node*) noexcept override {}
  void destroy(runtime::Program*) noexcept override {}

 private:
  [[noreturn]] static void refuse() { throw compile_exception::unknownCompileErrorException(0, 0, "no compiler"); }
};

NoCompiler gNoCompiler;
std::atomic<ICompilerBackend*> gBackend{&gNoCompiler};

}  // namespace

void setCompilerBackend(ICompilerBackend* backend) {
  gBackend.store(backend ? backend : &gNoCompiler, std::memory_order_release);
}

ICompilerBackend& compilerBackend() { return *gBackend.load(std::memory_order_acquire); }

void AstProgramDeleter::operator()(ast_program* ast) const noexcept { compilerBackend().destroy(ast); }
void AstNodeDeleter::operator()(ast_node* node) const noexcept { compilerBackend().destroy(node); }
void ProgramDeleter::operator()(runtime::Program* program) const noexcept { compilerBackend().destroy(program); }

}  // namespace compiler
