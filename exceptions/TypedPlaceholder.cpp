/*
 * Writes one typed value into a message template. expandTypedPlaceholder works on a copy: it
 * renames a "{data" placeholder after the value's kind, finds the range of the first placeholder
 * and hands both to formatInto, which picks the format from the name now in the text. The rename
 * therefore has to come before the formatting.
 */
#include "exceptions/TypedPlaceholder.h"

#include <charconv>

#include "exceptions/RuntimeException.h"

namespace runtime {

namespace {

// The names carry the opening brace but no closing one, because they replace just the part of the
// placeholder before its "}". Null for None or an unknown number makes the caller skip the rename.
const char* kindName(std::int32_t kind) {
  switch (kind) {
    case TypedPlaceholderValue::Unsigned:
      return "{unsigned";
    case TypedPlaceholderValue::Signed:
      return "{signed";
    case TypedPlaceholderValue::Float:
      return "{float";
    case TypedPlaceholderValue::Hex:
      return "{hex";
    case TypedPlaceholderValue::String:
      return "{string";
    default:
      return nullptr;
  }
}

// Written with to_chars rather than printf so the process locale never
// changes the decimal point.
std::string formatFloat(float value) {
  // The largest float has 39 digits before the point, so sign, point and two decimals still fit.
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(value),
                                    std::chars_format::fixed, 2);
  std::string text(buffer, result.ptr);
  // Pads on the left to a width of 5: 1.5 gives " 1.50", while longer texts are never cut.
  if (text.size() < 5) text.insert(0, 5 - text.size(), ' ');
  return text;
}

std::string formatSigned(std::int32_t value) {
  std::string text = intToText(value);
  if (value >= 0) text.insert(0, 1, '+');
  return text;
}

std::string formatUnsigned(std::uint32_t value) {
  char buffer[16];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

std::string formatHex(std::uint32_t value) {
  // "%#010x": the prefix is left out for zero, the width stays 10.
  if (value == 0) return std::string(10, '0');
  char buffer[16];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, 16);
  std::string digits(buffer, result.ptr);
  // A 32-bit value has at most 8 hex digits, so the subtraction cannot wrap.
  return "0x" + std::string(8 - digits.size(), '0') + digits;
}

}  // namespace

TypedPlaceholderValue TypedPlaceholderValue::ofUnsigned(std::uint32_t v) {
  TypedPlaceholderValue r;
  r.kind = Unsigned;
  r.value.u = v;
  return r;
}

TypedPlaceholderValue TypedPlaceholderValue::ofSigned(std::int32_t v) {
  TypedPlaceholderValue r;
  r.kind = Signed;
  r.value.s = v;
  return r;
}

TypedPlaceholderValue TypedPlaceholderValue::ofFloat(float v) {
  TypedPlaceholderValue r;
  r.kind = Float;
  r.value.f = v;
  return r;
}

TypedPlaceholderValue TypedPlaceholderValue::ofHex(std::uint32_t v) {
  TypedPlaceholderValue r;
  r.kind = Hex;
  r.value.u = v;
  return r;
}

// Stores the pointer, not the characters, so the caller's text must outlive the last formatting of
// this record.
TypedPlaceholderValue TypedPlaceholderValue::ofString(const char* v) {
  TypedPlaceholderValue r;
  r.kind = String;
  r.value.str = v;
  return r;
}

void TypedPlaceholderValue::formatInto(std::string& text, std::size_t position,
                                       std::size_t count) const {
  std::string formatted;
  if (text.find("{float") != std::string::npos) {
    formatted = formatFloat(value.f);
  } else if (text.find("{signed") != std::string::npos) {
    formatted = formatSigned(value.s);
  } else if (text.find("{unsigned") != std::string::npos) {
    formatted = formatUnsigned(value.u);
  } else if (text.find("{hex") != std::string::npos) {
    formatted = formatHex(value.u);
  } else if (text.find("{string") != std::string::npos) {
    // Only a record built as a string holds a pointer; any other kind has
    // no text to show.
    if (kind == String && value.str != nullptr) formatted = value.str;
  } else {
    return;
  }
  // replace throws for a position beyond the end; a count that is too large is simply cut at the
  // end.
  if (position > text.size()) return;
  text.replace(position, count, formatted);
}

std::string expandTypedPlaceholder(const TypedPlaceholderValue& value,
                                   std::string_view messageTemplate) {
  std::string copy(messageTemplate);

  const std::size_t data = copy.find("{data");
  const std::size_t dataClose = copy.find('}');
  const char* name = kindName(value.kind);
  if (data != std::string::npos && dataClose != std::string::npos && name != nullptr) {
    // For "Value {data}" and a hex value, data is 6 and the brace is at 11, so five characters are
    // replaced and "Value {hex}" results.
    const std::size_t end = dataClose > data ? dataClose : copy.size();
    copy.replace(data, end - data, name);
  }

  const std::size_t open = copy.find('{');
  if (open == std::string::npos) return copy;
  const std::size_t close = copy.find('}');
  // Returns the template rather than the copy, which the rename may already have changed.
  if (close != std::string::npos && close < open) return std::string(messageTemplate);
  const std::size_t count = close == std::string::npos ? std::string::npos : close - open + 1;
  value.formatInto(copy, open, count);
  return copy;
}

}  // namespace runtime
