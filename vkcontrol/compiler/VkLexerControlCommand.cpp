/*
 * Reads a name byte by byte up to the first byte that is not an ASCII letter or underscore.
 */
#include "vkcontrol/compiler/VkLexerControlCommand.h"

namespace compiler {

namespace {
bool isNameByte(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
}  // namespace

std::unique_ptr<Token> VkLexerControlCommand::readIdentifier() {
  // Saved before the loop, so that the token marks the word's first byte.
  const Location start = location_;
  const std::uint32_t startPosition = position_;
  std::string word;
  while (isNameByte(window_[0])) {
    word.push_back(static_cast<char>(window_[0]));
    advance();
  }
  const std::int32_t type = classifyWord(word);
  return makeToken(start, type, startPosition, std::move(word));
}

}  // namespace compiler
