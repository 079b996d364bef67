/*
 * Turns a byte string into display cells and measures UTF-8 sequences. splitGlyphs walks the text
 * from the front, settles line ends and control bytes itself and asks utf8SequenceLength about the
 * rest. That function keeps no state and tells invalid input from input that merely stops early;
 * splitGlyphs treats both alike, with one replacement glyph per byte.
 */
#include "armconsole/tui/Glyphs.h"

#include <cstdint>

namespace tui {

namespace {

constexpr const char* kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// U+2400 + byte for the C0 controls, U+2421 for DEL.
std::string controlPicture(uint8_t byte) {
  // ESC, 0x1B, gives U+241B, which the lines below encode as E2 90 9B.
  const uint32_t cp = byte == 0x7F ? 0x2421u : 0x2400u + byte;
  std::string s;
  s += static_cast<char>(0xE0 | (cp >> 12));
  s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  s += static_cast<char>(0x80 | (cp & 0x3F));
  return s;
}

bool isContinuation(uint8_t b) { return (b & 0xC0) == 0x80; }

}  // namespace

int utf8SequenceLength(std::string_view text) {
  if (text.empty()) return -1;
  const auto b0 = static_cast<uint8_t>(text[0]);
  if (b0 < 0x80) return 1;
  int length = 0;
  uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  for (int i = 1; i < length; ++i) {
    if (static_cast<size_t>(i) >= text.size()) return -1;
    const auto b = static_cast<uint8_t>(text[i]);
    // Only the second byte has a narrowed range: E0 80 fails because 0x80 is below 0xA0, while E0
    // alone has already returned -1.
    if (i == 1 ? (b < lo || b > hi) : !isContinuation(b)) return 0;
  }
  return length;
}

std::vector<std::string> splitGlyphs(std::string_view text) {
  std::vector<std::string> glyphs;
  glyphs.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<uint8_t>(text[i]);
    if (b == '\r' || b == '\n') {
      ++i;
      continue;
    }
    if (b < 0x20 || b == 0x7F) {
      glyphs.push_back(controlPicture(b));
      ++i;
      continue;
    }
    const int length = utf8SequenceLength(text.substr(i));
    if (length <= 0) {
      glyphs.emplace_back(kReplacement);
      // Skipping a single byte lets decoding resume at the next one: E2 82 41 gives two
      // replacement glyphs, then A.
      ++i;
      continue;
    }
    // U+0080 .. U+009F: C1 controls, which some terminals obey.
    if (length == 2 && b == 0xC2 && static_cast<uint8_t>(text[i + 1]) < 0xA0) {
      glyphs.emplace_back(kReplacement);
    } else {
      glyphs.emplace_back(text.substr(i, static_cast<size_t>(length)));
    }
    i += static_cast<size_t>(length);
  }
  return glyphs;
}

}  // namespace tui
