/*
 * Cuts command lines into fields and reads number fields; neither function keeps state, so the
 * caller's shrinking text is the only record of progress.
 */
#include "driverH5/dev/datascope/DataScopeParsing.h"

namespace datascope {

std::string nextToken(const std::string& delimiters, std::string& text) {
  const size_t at = text.find_first_of(delimiters);
  if (at == std::string::npos) return std::string();
  std::string token = text.substr(0, at);
  // An empty field, as in ",5" split at the comma, also yields an empty token, but the text
  // shrinks to "5".
  text.erase(0, at + 1);
  return token;
}

uint32_t parseNumber(const std::string& text) {
  uint32_t base = 10;
  size_t at = 0;
  if (text.size() >= 2 && text[0] == '0') {
    switch (text[1]) {
      case 'x':
      case 'X':
        base = 16;
        break;
      case 'b':
      case 'B':
        base = 2;
        break;
      case 'c':
      case 'C':
        base = 8;
        break;
      default:
        break;
    }
    if (base != 10) at = 2;
  }
  uint32_t value = 0;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    uint32_t digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint32_t>(c - '0');
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<uint32_t>(c - 'A' + 10);
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<uint32_t>(c - 'a' + 10);
    } else {
      break;
    }
    // Letters a to f count as digits in every base, so "9a" throws here, while "12x" stops at x
    // and gives 12.
    if (digit >= base) throw ExceptBadSyntax("Base error in number");
    value = value * base + digit;
  }
  return value;
}

}  // namespace datascope
