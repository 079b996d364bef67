// The script front end on arbitrary program text: preprocessor, lexer and
// program parser in both forms (statement list and "def"/"sec" program), with
// stand-alone expressions allowed or forbidden, and the control-command
// lexer over the same bytes. It runs on a 1 MiB stack, as the client
// receivers compile.
//
// Promises checked: the only errors are the front end's own script errors
// (lexer, syntax, syntax-on-line, stand-alone expression); every statement
// tree that comes back has the statement rule at its top. Any other
// exception escapes and ends the run.
//
// The first byte selects the variant: bit 0 the program form, bit 1 the
// stand-alone flag; the rest is the text.
// fuzz-deps: compiler exceptions utility


#include <cstdint>
#include <memory>
#include <string>

#include "exceptions/ScriptExceptions.h"
#include "fuzz/FuzzSupport.h"
#include "vkcontrol/compiler/CompileEntryPoints.h"
#include "vkcontrol/compiler/Lexer.h"
#include "vkcontrol/compiler/SourcePreprocessor.h"
#include "vkcontrol/compiler/VkLexerControlCommand.h"
#include "vkcontrol/compiler/VkScriptParser.h"

namespace {

struct Job {
  bool programForm;
  bool forbidden;
  std::string text;
};

template <class F>
void expectingScriptErrors(F&& f) {
  try {
    f();
  } catch (const compile_exception::syntaxErrorLexerException&) {
  } catch (const compile_exception::syntaxErrorOnLineException&) {
  } catch (const compile_exception::syntaxErrorException&) {
  } catch (const compile_exception::compileErrorStandAloneExpressionIsNotAllowedException&) {
  }
}

void run(const Job& job) {
  compiler::setStandAloneExpressionsForbidden(job.forbidden);
  expectingScriptErrors([&] {
    if (job.programForm) {
      compiler::VkLexer lexer(compiler::preprocessSource(job.text));
      compiler::VkScriptParser parser(lexer);
      auto tree = parser.program();
      FUZZ_CHECK(tree->ruleId() == compiler::rule::programID);
    } else {
      auto root = compiler::parseStatements(job.text);
      FUZZ_CHECK(!root->children.empty());
      for (const auto& statement : root->children) FUZZ_CHECK(statement->ruleId() == compiler::rule::statementID);
    }
  });
  expectingScriptErrors([&] {
    compiler::VkLexerControlCommand lexer(job.text);
    while (lexer.nextToken()) {
    }
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::workDir();
  fuzz::Input in(data, size);
  const uint8_t mode = in.u8();
  Job job{(mode & 1) != 0, (mode & 2) != 0, in.restText()};

  fuzz::runOnClientStack(run, job);
  return 0;
}
