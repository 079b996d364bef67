// Script text from clients: the source preprocessor, the script lexer, the
// control-command lexer and the statement parser on any text.
//
// Input: [mode][text...]; mode 0 parses statements (after preprocessing),
// 1 and 2 run the script and control-command lexers to the end.
//
// Promises checked: errors are script errors (runtime::RuntimeException and
// its kinds), nothing else escapes; a lexer ends, with at most one token per
// character of the text.
// fuzz-deps: compiler exceptions utility

#include <memory>
#include <string>

#include "exceptions/RuntimeException.h"
#include "fuzz/FuzzSupport.h"
#include "vkcontrol/compiler/CompileEntryPoints.h"
#include "vkcontrol/compiler/Lexer.h"
#include "vkcontrol/compiler/SourcePreprocessor.h"
#include "vkcontrol/compiler/VkLexerControlCommand.h"

namespace {

void lexAll(compiler::ILexer& lexer, size_t textSize) {
  size_t tokens = 0;
  while (std::unique_ptr<compiler::Token> token = lexer.nextToken()) {
    ++tokens;
    FUZZ_CHECK(tokens <= textSize + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)fuzz::workDir();
  fuzz::Input in(data, size);
  const uint8_t mode = in.u8() % 3;
  const std::string text = in.restText();
  try {
    if (mode == 0) {
      const std::string source = compiler::preprocessSource(text);
      std::unique_ptr<compiler::VkTreeNode> tree = compiler::parseStatements(source);
      FUZZ_CHECK(tree != nullptr);
    } else if (mode == 1) {
      compiler::VkLexer lexer(text);
      lexAll(lexer, text.size());
    } else {
      compiler::VkLexerControlCommand lexer(text);
      lexAll(lexer, text.size());
    }
  } catch (const runtime::RuntimeException&) {
  }
  return 0;
}
