// Hmc lines from clients: the script lexer and the hmc grammar on any text.
//
// Input: the whole line.
//
// Promises checked: the only errors are the grammar's syntax error on the
// line and the lexer's error; a tree that comes back is a root (rule 0) with
// the request number (rule 0, digits only) and one command node of the
// sixteen commands; lists and poses hold six numbers. The malformed-expression
// warning of analyse_expression is the only log line.
// fuzz-deps: compiler exceptions utility

#include <cctype>
#include <memory>
#include <string>

#include "exceptions/ScriptExceptions.h"
#include "fuzz/FuzzSupport.h"
#include "vkcontrol/compiler/Lexer.h"
#include "vkcontrol/compiler/VkHMCParser.h"

namespace {

bool isCommandRule(std::uint32_t id) {
  return (id >= 1 && id <= 7) || (id >= 10 && id <= 15) || id == 17 || id == 18 || id == 22;
}

void checkNode(const compiler::VkTreeNode& node) {
  using namespace compiler::hmc_rule;
  const std::uint32_t id = node.ruleId();
  if (id == vector_6dID || id == poseID) {
    FUZZ_CHECK(node.children.size() == 6);
    for (const auto& c : node.children) FUZZ_CHECK(c && c->ruleId() == realID && c->children.empty());
  }
  if (id == realID || id == integerID || id == booleanID || id == identifierID) FUZZ_CHECK(node.children.empty());
  for (const auto& c : node.children) {
    FUZZ_CHECK(c != nullptr);
    checkNode(*c);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)fuzz::workDir();
  const std::string line(reinterpret_cast<const char*>(data), size);
  try {
    compiler::VkLexer lexer(line);
    compiler::VkHMCParser parser(lexer);
    const std::unique_ptr<compiler::VkTreeNode> root = parser.hmcCommand();
    FUZZ_CHECK(root && root->ruleId() == 0 && root->children.size() == 2);
    const compiler::VkTreeNode& number = *root->children[0];
    FUZZ_CHECK(number.ruleId() == 0 && !number.text().empty());
    for (char c : number.text()) FUZZ_CHECK(std::isdigit(static_cast<unsigned char>(c)));
    FUZZ_CHECK(isCommandRule(root->children[1]->ruleId()));
    checkNode(*root->children[1]);
  } catch (const compile_exception::syntaxErrorOnLineException&) {
  } catch (const compile_exception::syntaxErrorLexerException&) {
  }
  return 0;
}
