/*
 * Supplies the grammar rules with tokens: advance() shifts the window by one and pulls a token
 * from the lexer, expect() checks the current token before shifting, and rescanRawUpTo() refills
 * the window from the current token's place. A null current token stands for the end of the input.
 */
#include "vkcontrol/compiler/VkParser.h"

#include "exceptions/ScriptExceptions.h"

namespace compiler {

namespace {
[[noreturn]] void throwLineIsEmpty() {
  throw compile_exception::syntaxErrorOnLineException(1, 0, 1, "Line is empty");
}
}  // namespace

VkParser::VkParser(ILexer& lexer, bool keywordsOff) : lexer_(lexer) {
  // Must precede the advance() calls, which already lex the first three tokens.
  if (keywordsOff) lexer_.disableKeywords();
  advance();
  advance();
  advance();
}

VkParser::~VkParser() = default;

void VkParser::advance() {
  previous_ = std::move(current_);
  current_ = std::move(next_);
  next_ = std::move(afterNext_);
  afterNext_ = lexer_.nextToken();
  if (firstFetch_) {
    firstFetch_ = false;
    // Only the very first fetch is tested; later a null token is the normal end of input.
    if (!afterNext_) throwLineIsEmpty();
  }
}

void VkParser::expect(std::int32_t type) {
  if (!current_) syntaxError();
  const std::int32_t actual = current_->getType();
  if (actual != type && !(type == token::Real && actual == token::Integer)) syntaxError();
  advance();
}

void VkParser::syntaxError() const {
  // At the end of the input the error is placed at the last token consumed.
  const Token* at = current_ ? current_.get() : previous_.get();
  if (!at) throwLineIsEmpty();
  const std::int32_t line = at->line();
  throw compile_exception::syntaxErrorOnLineException(line, at->column(), line, lexer_.lineText(line));
}

void VkParser::inputEndedInRule() const {
  // One column to the right of the last token.
  if (!previous_) throwLineIsEmpty();
  const std::int32_t line = previous_->line();
  throw compile_exception::syntaxErrorOnLineException(line, previous_->column() + 1, line, lexer_.lineText(line));
}

std::unique_ptr<VkTreeNode> VkParser::openNode(std::uint32_t ruleId, bool takeText) {
  return std::unique_ptr<VkTreeNode>(newNode(ruleId, takeText));
}

ScriptPosition VkParser::currentPosition() const {
  return ScriptPosition{current_->line(), current_->column(), 0};
}

void VkParser::rescanRawUpTo(std::int32_t end) {
  if (!current_) return;
  // Goes back to the current token's start, as the look-ahead has taken the lexer past it.
  lexer_.seek(current_->getPosition());
  current_ = lexer_.readUpTo(end);
  next_ = lexer_.nextToken();
  afterNext_ = lexer_.nextToken();
}

}  // namespace compiler
