// The syntax-tree builder on arbitrary program text, through the real
// preprocessor, lexer and parser: the "def"/"sec" program form, the
// single-statement form, and every statement of the text built again into
// the first program's environment as interpreter statements are (with the
// interpreter scope set). It runs on a 1 MiB stack, as the client receivers
// compile.
//
// Promises checked: the only errors are script errors (runtime::
// RuntimeException and its compile errors); a std::runtime_error, which the
// builder raises only for a parse tree the parser never makes, ends the run,
// as does any other exception. Every built program names its environment's
// global scope and leaves its current scope at the global scope.
//
// The first byte selects the variant: bit 0 the program form; the rest is
// the text.
// fuzz-deps: compiler vm exceptions utility


#include <cstdint>
#include <memory>
#include <string>

#include "exceptions/ScriptExceptions.h"
#include "fuzz/FuzzSupport.h"
#include "vkcontrol/compiler/AstBuilder.h"
#include "vkcontrol/compiler/CompileEntryPoints.h"
#include "vkcontrol/compiler/Environment.h"
#include "vkcontrol/compiler/Lexer.h"
#include "vkcontrol/compiler/SourcePreprocessor.h"
#include "vkcontrol/compiler/VkScriptParser.h"

namespace {

struct Job {
  bool programForm;
  std::string text;
};

template <class F>
void expectingScriptErrors(F&& f) {
  try {
    f();
  } catch (const runtime::RuntimeException&) {
  }
}

void checkProgram(const compiler::ast_program& program) {
  compiler::Environment& env = *program.environment;
  FUZZ_CHECK(env.globalSymbols() != nullptr);
  FUZZ_CHECK(env.currentScope == env.globalSymbols()->getScope());
  FUZZ_CHECK(env.constantCount() >= 3);
}

void run(const Job& job) {
  runtime::StubSharedVariables shared;
  std::unique_ptr<compiler::ast_program> program;
  expectingScriptErrors([&] {
    if (job.programForm) {
      compiler::VkLexer lexer(compiler::preprocessSource(job.text));
      compiler::VkScriptParser parser(lexer);
      auto tree = parser.program();
      program = compiler::ast_build_program(*tree, nullptr, &shared);
    } else {
      auto root = compiler::parseStatements(job.text);
      program = compiler::ast_build_program(*root->children.front(), nullptr, &shared);
    }
    checkProgram(*program);
  });
  if (!program) return;
  compiler::Environment& env = *program->environment;
  env.interpreterScope = env.globalSymbols()->getScope();
  expectingScriptErrors([&] {
    auto root = compiler::parseStatements(job.text);
    for (const auto& statement : root->children) {
      env.currentScope = env.interpreterScope;
      expectingScriptErrors([&] {
        std::unique_ptr<compiler::ast_node> node = compiler::ast_build_statement(*statement, env);
        FUZZ_CHECK(node != nullptr);
      });
      FUZZ_CHECK(env.currentScope == env.interpreterScope);
    }
  });
  env.pendingJumps.clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::workDir();
  fuzz::Input in(data, size);
  const uint8_t mode = in.u8();
  Job job{(mode & 1) != 0, in.restText()};

  fuzz::runOnClientStack(run, job);
  return 0;
}
