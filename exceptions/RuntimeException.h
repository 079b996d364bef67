#pragma once
// Base of every script error, compile time or run time.
//
// An error carries two texts. The payload is the machine-readable form that
// clients receive: the error's identifier followed by a colon, then each
// argument's text followed by a colon. The message is the English sentence
// made from the error's template; what() returns it. Compile errors also carry
// the script line and column of the fault; runtime errors carry 0 and 0.
//
// Errors are thrown by value and caught by reference to RuntimeException.

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <string>
#include <string_view>

namespace runtime {

namespace detail {

// One constructor argument of a catalogued error, as handed to the base by
// the generated constructors (see ScriptExceptions.h). Lives only during the
// construction; `text` points at the caller's string.
struct CatalogueArgument {
  enum class Kind : std::uint8_t { Text, Integer, Double };

  Kind kind;
  const std::string* text;
  std::int32_t integer;
  double number;
  // Placeholder with a backslash before each brace and before the colon of a
  // typed placeholder, e.g. "\{max\:double\}".
  const char* pattern;

  static CatalogueArgument ofText(const std::string& value, const char* pattern) {
    return {Kind::Text, &value, 0, 0.0, pattern};
  }
  static CatalogueArgument ofInteger(std::int32_t value, const char* pattern) {
    return {Kind::Integer, nullptr, value, 0.0, pattern};
  }
  static CatalogueArgument ofDouble(double value, const char* pattern) {
    return {Kind::Double, nullptr, 0, value, pattern};
  }
};

}  // namespace detail

class RuntimeException : public std::exception {
 public:
  // Empty payload and message, line and column 0.
  RuntimeException();
  // Empty payload and message with the given source position.
  RuntimeException(std::int32_t line, std::int32_t column);
  // Takes both texts as they are: no colon is added, no template expanded.
  // For an error that has no class of its own.
  RuntimeException(std::string payload, std::string message, std::int32_t line, std::int32_t column);

  RuntimeException(const RuntimeException&) = default;
  RuntimeException(RuntimeException&&) noexcept = default;
  RuntimeException& operator=(const RuntimeException&) = default;
  RuntimeException& operator=(RuntimeException&&) noexcept = default;
  ~RuntimeException() override = default;

  // The expanded message; valid as long as the object lives.
  const char* what() const noexcept override;

  const std::string& getPayload() const noexcept { return payload_; }
  std::int32_t getLine() const noexcept { return line_; }
  std::int32_t getColumn() const noexcept { return column_; }

 protected:
  // Used by the catalogued classes: builds the payload from the identifier
  // and the arguments and the message from the template.
  RuntimeException(std::int32_t line, std::int32_t column, std::string_view identifier,
                   std::string_view messageTemplate,
                   std::initializer_list<detail::CatalogueArgument> arguments);

 private:
  std::string payload_;
  std::string message_;
  std::int32_t line_ = 0;
  std::int32_t column_ = 0;
};

// Escapes a text argument for the payload: ":" becomes "\:", "<" becomes
// "&lt;" and ">" becomes "&gt;". Every other character, a backslash
// included, is kept; inserted characters are never escaped again.
std::string escapePayloadArgument(std::string_view text);

// Replaces, in place, every occurrence of `placeholder` in `message` by
// `value`. The search resumes after each inserted value, so text that a
// replacement inserted is never searched again and the operation always ends.
void replaceAll(std::string& message, std::string_view placeholder, std::string_view value);

// The text without any backslash.
std::string removeBackslashes(std::string_view text);

// Decimal form of a 32-bit integer: minus sign when negative, no plus sign,
// no grouping.
std::string intToText(std::int32_t value);

// General notation with 6 significant digits, as the C library's "%g" in the
// "C" locale: fixed notation for decimal exponents -4..5, otherwise mantissa,
// "e", sign and at least two exponent digits; trailing zeros dropped. Never
// depends on the process locale.
std::string doubleToText(double value);

}  // namespace runtime
