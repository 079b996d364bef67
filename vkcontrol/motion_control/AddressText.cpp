/*
 * Checks address text by walking it part by part and judging each part where it ends. A host
 * address is split at its first colon: the right side goes through the port parser, the left must
 * pass as IPv4 address or host name. Numbers share one strict decimal parser, and the public
 * checks refuse an empty or null range before any character is read.
 */
#include "vkcontrol/motion_control/AddressText.h"

namespace net {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The unsigned decimal number that is exactly text[0, length); nothing for an
// empty part, any other character, or a value above 32 bits.
std::optional<uint32_t> parseNumber(const char* text, std::size_t length) {
  if (length == 0) return std::nullopt;
  uint64_t value = 0;
  for (std::size_t i = 0; i < length; ++i) {
    if (!isDigit(text[i])) return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(text[i] - '0');
    // Tested after each digit, so value stays far below the 64-bit limit and cannot wrap however
    // long the text is.
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

bool usable(std::size_t length, const char* text) { return length != 0 && text != nullptr; }

bool isValidLabel(const char* text, std::size_t length) {
  if (length < 1 || length > 63) return false;
  if (text[0] == '-' || text[length - 1] == '-') return false;
  for (std::size_t i = 0; i < length; ++i)
    if (!isLetter(text[i]) && !isDigit(text[i]) && text[i] != '-') return false;
  return true;
}

}  // namespace

bool isValidIpv4Address(std::size_t length, const char* text) {
  if (!usable(length, text) || length > 15) return false;
  std::size_t dots = 0;
  std::size_t start = 0;
  // Runs one step past the last character so that the final part, which no dot ends, is judged
  // too; text[length] itself is not read.
  for (std::size_t i = 0; i <= length; ++i) {
    if (i < length && text[i] != '.') {
      if (!isDigit(text[i])) return false;
      continue;
    }
    const std::optional<uint32_t> part = parseNumber(text + start, i - start);
    if (!part || *part >= 256) return false;
    if (i < length) ++dots;
    start = i + 1;
  }
  return dots == 3;
}

bool isValidHostName(std::size_t length, const char* text) {
  if (!usable(length, text) || length > 253) return false;
  bool onlyDigitsAndDots = true;
  for (std::size_t i = 0; i < length; ++i)
    if (!isDigit(text[i]) && text[i] != '.') onlyDigitsAndDots = false;
  if (onlyDigitsAndDots) return false;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= length; ++i) {
    if (i < length && text[i] != '.') continue;
    // A leading, doubled or trailing dot yields a label of length 0, which fails here.
    if (!isValidLabel(text + start, i - start)) return false;
    start = i + 1;
  }
  return true;
}

bool isValidHostAddress(std::size_t length, const char* text) {
  if (!usable(length, text)) return false;
  std::size_t host = length;
  for (std::size_t i = 0; i < length; ++i)
    if (text[i] == ':') {
      host = i;
      break;
    }
  // "host:" gives a port of length 0 and is refused; ":80" passes this line but fails below on its
  // empty host.
  if (host < length && !isValidPortText(length - host - 1, text + host + 1)) return false;
  return isValidIpv4Address(host, text) || isValidHostName(host, text);
}

bool isValidPortText(std::size_t length, const char* text) { return parsePort(length, text).has_value(); }

std::optional<uint16_t> parsePort(std::size_t length, const char* text) {
  if (!usable(length, text) || length > 5) return std::nullopt;
  const std::optional<uint32_t> value = parseNumber(text, length);
  if (!value || *value < 1 || *value > 65535) return std::nullopt;
  return static_cast<uint16_t>(*value);
}

}  // namespace net
