#include "vkcontrol/compiler/Lexer.h"

#include <array>

#include "exceptions/ScriptExceptions.h"

namespace compiler {

namespace {

// Character classes of the C locale, by byte; the end marker is in none.
constexpr bool isLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(unsigned char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
constexpr bool isWordByte(unsigned char c) { return isLetter(c) || isDigit(c) || c == '_'; }

// The bytes of a name, by byte, for the scans below.
struct WordBytes {
  bool is[256] = {};
  constexpr WordBytes() {
    for (int c = 0; c < 256; ++c) is[c] = isWordByte(static_cast<unsigned char>(c));
  }
};
constexpr WordBytes kWordBytes;
constexpr bool isBlank(unsigned char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

struct Named {
  std::int32_t type;
  std::string_view name;
};

#define VK_NAMED_ROW(e, n, s) Named{n, s},
constexpr std::array kTokenNames{VK_TOKEN_TYPES(VK_NAMED_ROW)};
// In order of type: the keyword search goes through them in this order.
constexpr std::array kKeywords{VK_KEYWORDS(VK_NAMED_ROW)};
#undef VK_NAMED_ROW
static_assert(kTokenNames.size() == 24 && kKeywords.size() == 29);

// The keywords by a hash of length, first and last byte: one comparison
// tells a word from the keyword that shares its slot. No two keywords share
// a slot; the table's construction checks that at compile time.
constexpr std::size_t kKeywordSlots = 64;
constexpr std::size_t keywordSlot(std::string_view word) {
  return (word.size() * 13 + static_cast<unsigned char>(word.front()) +
          static_cast<unsigned char>(word.back()) * 2) & (kKeywordSlots - 1);
}
struct KeywordTable {
  // Index into kKeywords plus one; 0 for an empty slot.
  std::array<std::uint8_t, kKeywordSlots> slot{};
  bool collision = false;
};
constexpr KeywordTable makeKeywordTable() {
  KeywordTable table;
  for (std::size_t i = 0; i < kKeywords.size(); ++i) {
    auto& entry = table.slot[keywordSlot(kKeywords[i].name)];
    if (entry != 0) table.collision = true;
    entry = static_cast<std::uint8_t>(i + 1);
  }
  return table;
}
constexpr KeywordTable kKeywordTable = makeKeywordTable();
static_assert(!kKeywordTable.collision);

// The longest keyword ("enter_critical").
constexpr std::size_t kLongestKeyword = 14;

constexpr std::int32_t singleCharType(unsigned char c) {
  switch (c) {
    case '(': return token::LBrack;
    case ')': return token::RBrack;
    case '[': return token::LSqrBrack;
    case ']': return token::RSqrBrack;
    case ':': return token::Colon;
    case ',': return token::Comma;
    case '+': return token::Plus;
    case '-': return token::Minus;
    case '*': return token::Mul;
    case '/': return token::Div;
    case '%': return token::Remainder;
    case '$': return token::DolarSign;
    default: return 0;
  }
}

// What a byte starts, for the dispatch of nextToken.
enum class ByteClass : std::uint8_t { Other, End, Blank, Hash, Quote, Single, Bang, Compare, Dot, Digit, Letter };
struct ByteClasses {
  ByteClass of[256] = {};
  constexpr ByteClasses() {
    for (int i = 0; i < 256; ++i) {
      const auto c = static_cast<unsigned char>(i);
      ByteClass kind = ByteClass::Other;
      if (c == Lexer::EndMarker) kind = ByteClass::End;
      else if (isBlank(c)) kind = ByteClass::Blank;
      else if (c == '#') kind = ByteClass::Hash;
      else if (c == '"') kind = ByteClass::Quote;
      else if (singleCharType(c) != 0) kind = ByteClass::Single;
      else if (c == '!') kind = ByteClass::Bang;
      else if (c == '<' || c == '=' || c == '>') kind = ByteClass::Compare;
      else if (c == '.') kind = ByteClass::Dot;
      else if (isDigit(c)) kind = ByteClass::Digit;
      else if (isLetter(c) || c == '_') kind = ByteClass::Letter;
      of[i] = kind;
    }
  }
};
constexpr ByteClasses kByteClasses;

}  // namespace

// ---- Lexer ------------------------------------------------------------------

Lexer::Lexer(std::string text) : source_(std::move(text)) { seek(0); }

void Lexer::lexerError() const {
  const std::int32_t line = location_.getLine();
  throw compile_exception::syntaxErrorLexerException(line, location_.getColumn(), line, lineText(line));
}

void Lexer::expect(char c) {
  if (window_[0] != static_cast<unsigned char>(c)) lexerError();
  advance();
}

void Lexer::advance() {
  if (window_[0] == '\n') {
    location_.setLine(location_.getLine() + 1);
    location_.setColumn(1);
  } else {
    location_.setColumn(location_.getColumn() + 1);
  }
  ++position_;
  window_[0] = window_[1];
  window_[1] = window_[2];
  window_[2] = byteAt(position_ + 2);
}

void Lexer::advanceWithinLine(std::uint32_t count) {
  location_.setColumn(location_.getColumn() + static_cast<std::int32_t>(count));
  position_ += count;
  refillWindow();
}

void Lexer::refillWindow() {
  if (std::size_t{position_} + 3 <= source_.size()) {
    const char* at = source_.data() + position_;
    window_[0] = static_cast<unsigned char>(at[0]);
    window_[1] = static_cast<unsigned char>(at[1]);
    window_[2] = static_cast<unsigned char>(at[2]);
    return;
  }
  for (std::uint32_t i = 0; i < 3; ++i) window_[i] = byteAt(position_ + i);
}

void Lexer::seek(std::int32_t position) {
  // Widened through the unsigned type: the lexer position is 32 bits.
  position_ = static_cast<std::uint32_t>(position);
  refillWindow();
}

// ---- VkLexer ----------------------------------------------------------------

VkLexer::VkLexer(std::string text, int /*option*/) : Lexer(std::move(text)) {}

std::unique_ptr<Token> VkLexer::makeToken(const Location& at, std::int32_t type, std::uint32_t position,
                                          std::string text) const {
  return std::make_unique<Token>(at, type, static_cast<std::int32_t>(position), std::move(text));
}

std::unique_ptr<Token> VkLexer::makeToken(const Location& at, std::int32_t type, std::uint32_t position,
                                          const char* text, std::size_t length) const {
  return std::make_unique<Token>(at, type, static_cast<std::int32_t>(position), text, length);
}

std::int32_t VkLexer::classifyWord(std::string_view word) const {
  if (keywordsOff_ || word.empty() || word.size() > kLongestKeyword) return token::Identifier;
  const std::uint8_t entry = kKeywordTable.slot[keywordSlot(word)];
  if (entry != 0 && kKeywords[entry - 1].name == word) return kKeywords[entry - 1].type;
  return token::Identifier;
}

std::string VkLexer::tokenName(std::int32_t type) const {
  for (const Named& n : kTokenNames) {
    if (n.type == type) return std::string(n.name);
  }
  for (const Named& k : kKeywords) {
    if (k.type == type) return "Keyword " + std::string(k.name);
  }
  return "Unknown Token";
}

void VkLexer::skipComment() {
  // A comment holds no line feed: it ends at one, and the text must hold it.
  const std::size_t size = source_.size();
  std::uint32_t end = position_;
  while (end < size && source_[end] != '\n' && static_cast<unsigned char>(source_[end]) != EndMarker) ++end;
  advanceWithinLine(end - position_);
  if (window_[0] != '\n') lexerError();
}

void VkLexer::skipBlanks() {
  const std::size_t size = source_.size();
  std::uint32_t at = position_;
  std::int32_t line = location_.getLine();
  std::int32_t column = location_.getColumn();
  while (at < size) {
    const unsigned char c = static_cast<unsigned char>(source_[at]);
    if (c == '\n') {
      ++line;
      column = 1;
    } else if (c == ' ' || c == '\t' || c == '\r') {
      ++column;
    } else {
      break;
    }
    ++at;
  }
  location_.setLine(line);
  location_.setColumn(column);
  position_ = at;
  refillWindow();
}

std::unique_ptr<Token> VkLexer::nextToken() {
  const std::uint32_t scanStart = position_;
  for (;;) {
    const unsigned char c = window_[0];
    const ByteClass kind = kByteClasses.of[c];
    if (kind == ByteClass::Blank) {
      skipBlanks();
      continue;
    }
    if (kind == ByteClass::End) return nullptr;
    if (kind == ByteClass::Hash) {
      skipComment();
      continue;
    }
    const Location at = location_;
    switch (kind) {
      case ByteClass::Letter: return readIdentifier();
      case ByteClass::Single: {
        const char text = static_cast<char>(c);
        advance();
        return makeToken(at, singleCharType(c), scanStart, &text, 1);
      }
      case ByteClass::Digit:
        if (c == '0' && (window_[1] == 'x' || window_[1] == 'X') && isHexDigit(window_[2])) {
          return readHexInteger();
        }
        return readNumber();
      case ByteClass::Quote: return readString();
      case ByteClass::Bang:
        advance();
        expect('=');
        return makeToken(at, token::NotEql, scanStart, "!=", 2);
      case ByteClass::Compare: {
        advance();
        const bool withEquals = window_[0] == '=';
        if (withEquals) advance();
        std::int32_t type;
        if (c == '<') type = withEquals ? token::LOrEql : token::LThn;
        else if (c == '=') type = withEquals ? token::Eql : token::Assign;
        else type = withEquals ? token::GOrEql : token::Gthn;
        const char text[2] = {static_cast<char>(c), '='};
        return makeToken(at, type, scanStart, text, withEquals ? 2 : 1);
      }
      case ByteClass::Dot:
        if (isDigit(window_[1])) return readNumber();
        advance();
        return makeToken(at, token::Dot, scanStart, ".", 1);
      default:
        lexerError();
    }
  }
}

std::unique_ptr<Token> VkLexer::readString() {
  const Location at = location_;
  const std::uint32_t start = position_;
  advance();
  std::string text;
  while (window_[0] != '"') {
    if (window_[0] == EndMarker) lexerError();
    text.push_back(static_cast<char>(window_[0]));
    advance();
  }
  advance();
  return makeToken(at, token::Str, start, std::move(text));
}

std::unique_ptr<Token> VkLexer::readNumber() {
  const Location at = location_;
  const std::uint32_t start = position_;
  // A number holds no line feed: it is taken from the text in one piece.
  std::uint32_t end = start;
  auto skipDigits = [&] {
    while (isDigit(byteAt(end))) ++end;
  };
  skipDigits();
  bool real = false;
  if (byteAt(end) == '.') {
    real = true;
    ++end;
    skipDigits();
  }
  if (byteAt(end) == 'e' || byteAt(end) == 'E') {
    real = true;
    ++end;
    if (byteAt(end) == '+' || byteAt(end) == '-') ++end;
    skipDigits();
  }
  std::unique_ptr<Token> token =
      makeToken(at, real ? token::Real : token::Integer, start, source_.data() + start, end - start);
  advanceWithinLine(end - start);
  return token;
}

std::unique_ptr<Token> VkLexer::readHexInteger() {
  const Location at = location_;
  const std::uint32_t start = position_;
  std::uint32_t end = start + 2;
  while (isHexDigit(byteAt(end))) ++end;
  std::unique_ptr<Token> token =
      makeToken(at, token::HexInteger, start, source_.data() + start + 2, end - start - 2);
  advanceWithinLine(end - start);
  return token;
}

std::unique_ptr<Token> VkLexer::readIdentifier() {
  const Location at = location_;
  const std::uint32_t start = position_;
  // A name holds no line feed: it is taken from the text in one piece. The
  // scan stops at the text's terminating zero byte at the latest.
  const char* text = source_.c_str();
  std::uint32_t end = start;
  if (start < source_.size()) {
    while (kWordBytes.is[static_cast<unsigned char>(text[end])]) ++end;
  }
  const std::string_view word(source_.data() + start, end - start);
  std::unique_ptr<Token> token = makeToken(at, classifyWord(word), start, word.data(), word.size());
  advanceWithinLine(end - start);
  return token;
}

std::unique_ptr<Token> VkLexer::readRawWhile(bool stopAtDelimiter, char delimiter, std::uint32_t end) {
  const Location at = location_;
  const std::uint32_t start = position_;
  while (window_[0] == ' ') advance();
  std::string text;
  while (window_[0] != EndMarker) {
    if (stopAtDelimiter ? window_[0] == static_cast<unsigned char>(delimiter) : position_ >= end) break;
    text.push_back(static_cast<char>(window_[0]));
    advance();
  }
  return makeToken(at, token::Identifier, start, std::move(text));
}

std::unique_ptr<Token> VkLexer::readUntil(char delimiter) { return readRawWhile(true, delimiter, 0); }

std::unique_ptr<Token> VkLexer::readRestOfLine() { return readUntil('\n'); }

std::unique_ptr<Token> VkLexer::readUpTo(std::int32_t end) {
  return readRawWhile(false, 0, static_cast<std::uint32_t>(end));
}

std::string VkLexer::lineText(std::int32_t n) const {
  if (n <= 0) return {};
  std::size_t begin = 0;
  for (std::int32_t line = 1; line < n; ++line) {
    const std::size_t lf = source_.find('\n', begin);
    if (lf == std::string::npos) break;  // past the last line: the last line
    begin = lf + 1;
  }
  const std::size_t lf = source_.find('\n', begin);
  return source_.substr(begin, lf == std::string::npos ? std::string::npos : lf - begin);
}

}  // namespace compiler
