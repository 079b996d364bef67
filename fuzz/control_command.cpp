// Control-command lines from clients and script files: the control-command
// lexer, grammar and builder on any text.
//
// Input: the whole line.
//
// Promises checked: the only errors are the front end's syntax errors (not a
// command, no node, no file, the error on the line) and the lexer's error; a
// tree is a root with one command node of rule 1 to 50 (not 20) or 1000
// whose arguments are leaves; a built command has a kind from -1 to 56 other
// than 3, 22 and 54, and the lock-axes kind comes as its own class.
// fuzz-deps: compiler exceptions utility

#include <memory>
#include <string>

#include "exceptions/ScriptExceptions.h"
#include "fuzz/FuzzSupport.h"
#include "vkcontrol/compiler/ControlCommandBuilder.h"
#include "vkcontrol/compiler/VkCommandParser.h"
#include "vkcontrol/compiler/VkLexerControlCommand.h"

namespace {

template <class F>
void expectingScriptErrors(F&& f) {
  try {
    f();
  } catch (const compile_exception::syntaxErrorException&) {
  } catch (const compile_exception::syntaxErrorOnLineException&) {
  } catch (const compile_exception::syntaxErrorLexerException&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)fuzz::workDir();
  const std::string line(reinterpret_cast<const char*>(data), size);
  expectingScriptErrors([&] {
    compiler::VkLexerControlCommand lexer(line);
    compiler::VkCommandParser parser(lexer);
    const std::unique_ptr<compiler::VkTreeNode> root = parser.parseCommand();
    FUZZ_CHECK(root && root->ruleId() == 0 && root->children.size() == 1);
    const compiler::VkTreeNode& command = *root->children[0];
    const std::uint32_t id = command.ruleId();
    FUZZ_CHECK((id >= 1 && id <= 50 && id != 20) || id == 1000);
    for (const auto& a : command.children) FUZZ_CHECK(a && a->children.empty());
  });
  expectingScriptErrors([&] {
    const std::unique_ptr<runtime::ControlCommand> command = compiler::parseControlCommand(line);
    if (!command) return;
    const std::int32_t kind = command->kind;
    FUZZ_CHECK(kind >= -1 && kind <= 56 && kind != 3 && kind != 22 && kind != 54);
    const bool isLaf = dynamic_cast<const runtime::ControlCommandLaf*>(command.get()) != nullptr;
    FUZZ_CHECK(isLaf == (kind == runtime::control_command::SET_LOCK_AXES_FREEDRIVE));
  });
  return 0;
}
