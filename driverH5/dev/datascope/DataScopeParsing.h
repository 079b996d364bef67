#pragma once
// The text pieces of the data scope's command lines: the token splitter and
// the number reader, and the exceptions of a line that does not parse.

#include <cstdint>
#include <exception>
#include <string>

namespace datascope {

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

class ExceptBadSyntax : public Exception {
 public:
  using Exception::Exception;
};

// The text before the first character of `delimiters`; `text` keeps what
// follows that character. No delimiter: an empty token and `text` unchanged.
std::string nextToken(const std::string& delimiters, std::string& text);

// Decimal, or with the prefix "0x"/"0X" hexadecimal, "0b"/"0B" binary,
// "0c"/"0C" octal. The first character that is not a digit ends the number
// (an empty text is 0); a digit not below the base throws ExceptBadSyntax
// ("Base error in number"). The value wraps at 32 bits.
uint32_t parseNumber(const std::string& text);

}  // namespace datascope
