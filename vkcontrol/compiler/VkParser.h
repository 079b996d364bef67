#pragma once
// The core shared by the recursive-descent parsers: a window of four tokens
// pulled from a lexer, and the operations every grammar rule is written with.
//
// The lexer is borrowed and must outlive the parser. The window's tokens are
// owned and freed as soon as they fall out of it. Every failure is a
// compile_exception::syntaxErrorOnLineException quoting the lexer's text of
// the offending line.

#include <cstdint>
#include <memory>

#include "vkcontrol/compiler/Lexer.h"
#include "vkcontrol/compiler/ScriptPosition.h"
#include "vkcontrol/compiler/Token.h"
#include "vkcontrol/compiler/VkTreeNode.h"

namespace compiler {

class VkParser {
 public:
  // Turns the lexer's keywords off first when asked, then reads the first
  // three tokens. A text without any token raises "Line is empty".
  VkParser(ILexer& lexer, bool keywordsOff);
  virtual ~VkParser();

  VkParser(const VkParser&) = delete;
  VkParser& operator=(const VkParser&) = delete;

  // Line and column of the current token, and 0; only with a current token.
  virtual ScriptPosition currentPosition() const;
  // Replaces the current token by the raw source text from its scan position
  // up to `end`, and reads the two look-ahead tokens again. Nothing happens
  // without a current token.
  virtual void rescanRawUpTo(std::int32_t end);

  // The window, for the grammars' callers and tests.
  const Token* previousToken() const { return previous_.get(); }
  const Token* currentToken() const { return current_.get(); }
  const Token* nextToken() const { return next_.get(); }
  const Token* afterNextToken() const { return afterNext_.get(); }

 protected:
  void advance();
  // Consumes a current token of the type (an Integer also where a Real is
  // expected); otherwise syntaxError.
  void expect(std::int32_t type);
  [[noreturn]] void syntaxError() const;
  // A new node for a rule at the current token; with takeText it carries the
  // token's text (and a string literal's column moves one to the right).
  std::unique_ptr<VkTreeNode> openNode(std::uint32_t ruleId, bool takeText);
  // The same node, owned by the caller; inline, as the parser opens one for
  // nearly every token.
  VkTreeNode* newNode(std::uint32_t ruleId, bool takeText) {
    if (!current_) inputEndedInRule();
    std::unique_ptr<VkTreeNode> node(
        new VkTreeNode(ruleId > rule::NoRule ? rule::NoRule : ruleId, current_->line(), current_->column()));
    if (takeText) {
      TreeNodeData& data = node->mutableData();
      data.text = current_->text();
      if (current_->getType() == token::Str) ++data.column;
    }
    return node.release();
  }
  // The syntax error of an input that ended inside a rule.
  [[noreturn]] void inputEndedInRule() const;

  static bool is(const std::unique_ptr<Token>& t, std::int32_t type) {
    return t && t->getType() == type;
  }
  bool currentIs(std::int32_t type) const { return is(current_, type); }

  ILexer& lexer_;
  std::unique_ptr<Token> previous_;
  std::unique_ptr<Token> current_;
  std::unique_ptr<Token> next_;
  std::unique_ptr<Token> afterNext_;
  bool firstFetch_ = true;
};

}  // namespace compiler
