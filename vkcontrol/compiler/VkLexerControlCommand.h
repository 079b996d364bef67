#pragma once
// The control-command lexer: a script lexer whose names are made of letters
// and "_" only, so that a decimal digit ends a name and starts a number
// ("abc12" is the name abc and the integer 12).

#include <string>
#include <utility>

#include "vkcontrol/compiler/Lexer.h"

namespace compiler {

class VkLexerControlCommand : public VkLexer {
 public:
  explicit VkLexerControlCommand(std::string text) : VkLexer(std::move(text)) {}
  ~VkLexerControlCommand() override = default;
  std::unique_ptr<Token> readIdentifier() override;
};

}  // namespace compiler
