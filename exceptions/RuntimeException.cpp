/*
 * Builds the two texts of a script error and holds the helpers that produce them. The catalogue
 * constructor starts the payload from the identifier and the message from the template, then walks
 * the arguments in order, turning each into text once and using that text for both. Only the
 * payload receives the escaped form; the message keeps the characters as given.
 */
#include "exceptions/RuntimeException.h"

#include <charconv>
#include <utility>

namespace runtime {

namespace {

// The character stripped from the stored placeholder patterns.
constexpr char kBackslash = '\\';

// Only the member that belongs to the kind is read: ofInteger and ofDouble leave the text pointer
// null, so the kind must be tested before it is dereferenced.
std::string argumentText(const detail::CatalogueArgument& argument) {
  switch (argument.kind) {
    case detail::CatalogueArgument::Kind::Text:
      return *argument.text;
    case detail::CatalogueArgument::Kind::Integer:
      return intToText(argument.integer);
    case detail::CatalogueArgument::Kind::Double:
      return doubleToText(argument.number);
  }
  return {};
}

}  // namespace

RuntimeException::RuntimeException() = default;

RuntimeException::RuntimeException(std::int32_t line, std::int32_t column)
    : line_(line), column_(column) {}

RuntimeException::RuntimeException(std::string payload, std::string message, std::int32_t line,
                                   std::int32_t column)
    : payload_(std::move(payload)), message_(std::move(message)), line_(line), column_(column) {}

RuntimeException::RuntimeException(std::int32_t line, std::int32_t column,
                                   std::string_view identifier, std::string_view messageTemplate,
                                   std::initializer_list<detail::CatalogueArgument> arguments)
    : line_(line), column_(column) {
  payload_.assign(identifier);
  payload_.push_back(':');
  message_.assign(messageTemplate);
  // Each argument's text goes into the payload and, in turn, replaces its
  // placeholder in the whole current message, so a later placeholder inside
  // an earlier argument's text is expanded by the later pass.
  for (const auto& argument : arguments) {
    const std::string text = argumentText(argument);
    if (argument.kind == detail::CatalogueArgument::Kind::Text) {
      payload_ += escapePayloadArgument(text);
    } else {
      // A number's text never holds a character that escaping changes.
      payload_ += text;
    }
    payload_.push_back(':');
    // The stored pattern "\{max\:double\}" becomes "{max:double}", the form searched for in the
    // message. With the value 2.5 the placeholder turns into "2.5".
    replaceAll(message_, removeBackslashes(argument.pattern), text);
  }
}

const char* RuntimeException::what() const noexcept { return message_.c_str(); }

std::string escapePayloadArgument(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case ':':
        escaped += "\\:";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      default:
        escaped.push_back(c);
        break;
    }
  }
  return escaped;
}

void replaceAll(std::string& message, std::string_view placeholder, std::string_view value) {
  // An empty placeholder is found at every position, the end included, so without this return the
  // loop below would never finish.
  if (message.empty() || placeholder.empty()) return;
  std::size_t position = message.find(placeholder);
  while (position != std::string::npos) {
    message.replace(position, placeholder.size(), value);
    position = message.find(placeholder, position + value.size());
  }
}

std::string removeBackslashes(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (char c : text) {
    if (c != kBackslash) result.push_back(c);
  }
  return result;
}

std::string intToText(std::int32_t value) {
  // The longest result, "-2147483648", has 11 characters, so the conversion cannot run out of
  // room. to_chars writes no terminating zero; result.ptr marks the end.
  char buffer[16];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

std::string doubleToText(double value) {
  // Longest "%.6g" output is about 13 characters ("-1.23457e+308").
  char buffer[32];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
  return std::string(buffer, result.ptr);
}

}  // namespace runtime
