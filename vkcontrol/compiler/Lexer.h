#pragma once
// The script lexer: cuts a source text into tokens, one per call.
//
// ILexer is what the parsers hold; Lexer owns the text and the reading
// machinery (a read position, a window of three bytes and the running
// location); VkLexer reads the script tokens. A place past the end of the text
// holds the end marker, byte 255, so a byte 255 inside the text reads as the
// end of the text.
//
// Every token handed out is a new object owned by the caller. Every lexer
// error is a compile_exception::syntaxErrorLexerException carrying the
// current line and column and the text of the current line.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "vkcontrol/compiler/Token.h"

namespace compiler {

class ILexer {
 public:
  virtual ~ILexer() = default;
  // Advances past the current character if it is c; otherwise the lexer error.
  virtual void expect(char c) = 0;
  // The next token, or null when the text holds no further token.
  virtual std::unique_ptr<Token> nextToken() = 0;
  // readUntil('\n').
  virtual std::unique_ptr<Token> readRestOfLine() = 0;
  // Skips spaces (byte 32), then takes every character up to, not including,
  // the first `delimiter` or the end of the text, as an Identifier token. The
  // token's location and position are those at the call.
  virtual std::unique_ptr<Token> readUntil(char delimiter) = 0;
  // Skips spaces, then takes characters while the read position is below
  // `end` (compared unsigned: -1 reads to the end) and the text goes on.
  virtual std::unique_ptr<Token> readUpTo(std::int32_t end) = 0;
  virtual void advance() = 0;
  // Moves the read position; line and column stay as they are.
  virtual void seek(std::int32_t position) = 0;
  virtual void setLine(std::int32_t line) = 0;
  virtual void setColumn(std::int32_t column) = 0;
  // Line n (from 1) without its line feed; "" for 0; past the last line the
  // last line, or "" when the text ends with a line feed.
  virtual std::string lineText(std::int32_t n) const = 0;
  virtual std::string getSource() const = 0;
  // The type's name ("Keyword " in front for keywords), or "Unknown Token".
  virtual std::string tokenName(std::int32_t type) const = 0;
  // From now on every name, keywords included, is an Identifier token.
  virtual void disableKeywords() = 0;
};

class Lexer : public ILexer {
 public:
  static constexpr unsigned char EndMarker = 255;

  explicit Lexer(std::string text);
  ~Lexer() override = default;

  void expect(char c) override;
  void advance() override;
  void seek(std::int32_t position) override;
  void setLine(std::int32_t line) override { location_.setLine(line); }
  void setColumn(std::int32_t column) override { location_.setColumn(column); }

  std::uint32_t readPosition() const { return position_; }
  const Location& location() const { return location_; }

 protected:
  [[noreturn]] void lexerError() const;
  // As `count` calls of advance() over bytes that hold no line feed.
  void advanceWithinLine(std::uint32_t count);
  // Loads the window from the read position.
  void refillWindow();
  unsigned char byteAt(std::uint32_t index) const {
    return index < source_.size() ? static_cast<unsigned char>(source_[index]) : EndMarker;
  }

  std::string source_;
  std::uint32_t position_ = 0;
  unsigned char window_[3];
  Location location_{1, 1};
};

class VkLexer : public Lexer {
 public:
  // `option` is accepted for callers that pass one; it changes nothing.
  explicit VkLexer(std::string text, int option = 0);
  ~VkLexer() override = default;

  std::unique_ptr<Token> nextToken() override;
  std::unique_ptr<Token> readRestOfLine() override;
  std::unique_ptr<Token> readUntil(char delimiter) override;
  std::unique_ptr<Token> readUpTo(std::int32_t end) override;
  std::string lineText(std::int32_t n) const override;
  std::string getSource() const override { return source_; }
  std::string tokenName(std::int32_t type) const override;
  void disableKeywords() override { keywordsOff_ = true; }

  // Reads a name that starts at the current character (a letter or "_").
  virtual std::unique_ptr<Token> readIdentifier();

 protected:
  // The keyword type of a word, or Identifier (also while keywords are off).
  std::int32_t classifyWord(std::string_view word) const;
  std::unique_ptr<Token> makeToken(const Location& at, std::int32_t type, std::uint32_t position,
                                   std::string text) const;
  // The same with the text copied from `length` bytes at `text`.
  std::unique_ptr<Token> makeToken(const Location& at, std::int32_t type, std::uint32_t position,
                                   const char* text, std::size_t length) const;

 private:
  std::unique_ptr<Token> readString();
  std::unique_ptr<Token> readNumber();
  std::unique_ptr<Token> readHexInteger();
  void skipComment();
  // Skips tabs, line feeds, carriage returns and spaces.
  void skipBlanks();
  std::unique_ptr<Token> readRawWhile(bool stopAtDelimiter, char delimiter, std::uint32_t end);

  bool keywordsOff_ = false;
};

}  // namespace compiler
