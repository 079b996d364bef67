#pragma once
// Tokens and locations: what the lexers hand to the parsers.
//
// A location is a line and a column (both from 1; a column counts bytes). A
// token is a heap object with a type number, its text, its own copy of a
// location and the byte offset in the source at which the lexer began to scan
// for it. The token type numbers and their names come from one table.

#include <cstdint>
#include <string>

#include "vkcontrol/compiler/FrontEndArena.h"

namespace compiler {

class ILocation {
 public:
  virtual ~ILocation() = default;
  virtual std::int32_t getLine() const = 0;
  virtual std::int32_t getColumn() const = 0;
  virtual void setLine(std::int32_t line) = 0;
  virtual void setColumn(std::int32_t column) = 0;
};

class Location final : public ILocation {
 public:
  Location() = default;
  Location(std::int32_t line, std::int32_t column) : line_(line), column_(column) {}
  ~Location() override = default;
  std::int32_t getLine() const override { return line_; }
  std::int32_t getColumn() const override { return column_; }
  void setLine(std::int32_t line) override { line_ = line; }
  void setColumn(std::int32_t column) override { column_ = column; }

 private:
  std::int32_t line_ = 1;
  std::int32_t column_ = 1;
};

// The token types: literals, names and punctuation. Type 3 (a hexadecimal
// literal) has no name. X(enumerator, number, name)
#define VK_TOKEN_TYPES(X)          \
  X(Identifier, 1, "Identifier")   \
  X(Integer, 2, "Integer")         \
  X(Real, 4, "Real")               \
  X(Str, 5, "Str")                 \
  X(LBrack, 6, "LBrack")           \
  X(RBrack, 7, "RBrack")           \
  X(LSqrBrack, 8, "LSqrBrack")     \
  X(RSqrBrack, 9, "RSqrBrack")     \
  X(Colon, 10, "Colon")            \
  X(Comma, 11, "Comma")            \
  X(Plus, 12, "Plus")              \
  X(Minus, 13, "Minus")            \
  X(Mul, 14, "Mul")                \
  X(Div, 15, "Div")                \
  X(Remainder, 16, "Remainder")    \
  X(Assign, 17, "Assign")          \
  X(Eql, 18, "Eql")                \
  X(NotEql, 19, "NotEql")          \
  X(LThn, 20, "LThn")              \
  X(Gthn, 21, "Gthn")              \
  X(LOrEql, 22, "LOrEql")          \
  X(GOrEql, 23, "GOrEql")          \
  X(DolarSign, 24, "DolarSign")    \
  X(Dot, 25, "Dot")

// The keywords, matched with case; a keyword's type is its number and its
// name is its text. X(enumerator, number, text)
#define VK_KEYWORDS(X)                           \
  X(KwDef, 1000, "def")                          \
  X(KwSec, 1001, "sec")                          \
  X(KwEnd, 1002, "end")                          \
  X(KwReturn, 1003, "return")                    \
  X(KwJump, 1004, "jump")                        \
  X(KwIf, 1005, "if")                            \
  X(KwElif, 1006, "elif")                        \
  X(KwElse, 1007, "else")                        \
  X(KwWhile, 1008, "while")                      \
  X(KwBreak, 1009, "break")                      \
  X(KwContinue, 1010, "continue")                \
  X(KwPause, 1011, "pause")                      \
  X(KwHalt, 1012, "halt")                        \
  X(KwAnd, 1013, "and")                          \
  X(KwOr, 1014, "or")                            \
  X(KwXor, 1015, "xor")                          \
  X(KwNot, 1016, "not")                          \
  X(KwTrue, 1017, "True")                        \
  X(KwFalse, 1018, "False")                      \
  X(KwNone, 1019, "None")                        \
  X(KwThread, 1020, "thread")                    \
  X(KwRun, 1021, "run")                          \
  X(KwKill, 1022, "kill")                        \
  X(KwJoin, 1023, "join")                        \
  X(KwEnterCritical, 1024, "enter_critical")     \
  X(KwExitCritical, 1025, "exit_critical")       \
  X(KwLocal, 1026, "local")                      \
  X(KwGlobalShared, 1027, "global_shared")       \
  X(KwGlobal, 1028, "global")

namespace token {
#define VK_TOKEN_ENUM(e, n, s) e = n,
enum Type : std::int32_t {
  VK_TOKEN_TYPES(VK_TOKEN_ENUM)
  HexInteger = 3,
  VK_KEYWORDS(VK_TOKEN_ENUM)
};
#undef VK_TOKEN_ENUM

constexpr std::int32_t FirstKeyword = KwDef;
constexpr std::int32_t LastKeyword = KwGlobal;
constexpr bool isKeyword(std::int32_t type) { return type >= FirstKeyword && type <= LastKeyword; }
}  // namespace token

class IToken {
 public:
  virtual ~IToken() = default;
  virtual std::string getText() const = 0;
  virtual std::int32_t getType() const = 0;
  virtual ILocation& getLocation() = 0;
  virtual void setText(std::string text) = 0;
  virtual std::int32_t getPosition() const = 0;
};

class Token final : public IToken {
 public:
  // The location is copied, the text taken over.
  Token(const ILocation& location, std::int32_t type, std::int32_t position, std::string text)
      : type_(type), text_(std::move(text)), location_(location.getLine(), location.getColumn()),
        position_(position) {}
  // The text is copied from `length` bytes at `text`; the lexers' own
  // location is read without a virtual call.
  Token(const Location& location, std::int32_t type, std::int32_t position, const char* text,
        std::size_t length)
      : type_(type), text_(text, length), location_(location.getLine(), location.getColumn()),
        position_(position) {}
  ~Token() override = default;

  // Tokens live in the front end's arena.
  static void* operator new(std::size_t size) { return arena::allocate(size, arena::Pool::Tokens); }
  static void operator delete(void* token, std::size_t size) noexcept { arena::release(token, size); }

  std::string getText() const override { return text_; }
  std::int32_t getType() const override { return type_; }
  ILocation& getLocation() override { return location_; }
  void setText(std::string text) override { text_ = std::move(text); }
  std::int32_t getPosition() const override { return position_; }

  // Read-only views for the parsers, without copies.
  const std::string& text() const { return text_; }
  const Location& location() const { return location_; }
  std::int32_t line() const { return location_.getLine(); }
  std::int32_t column() const { return location_.getColumn(); }

 private:
  std::int32_t type_;
  std::string text_;
  Location location_;
  std::int32_t position_;
};

}  // namespace compiler
