#pragma once
// Formatter for a template with one typed placeholder such as "{data}":
// the value record names its kind, and the first placeholder of the template
// is replaced by the value written in that kind's format.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace runtime {

struct TypedPlaceholderValue {
  enum Kind : std::int32_t {
    None = 0,
    Unsigned = 1,
    Signed = 2,
    Float = 3,
    Hex = 4,
    String = 5,
  };

  std::int32_t kind = None;
  // The value by kind. The text is a pointer of its own member (not squeezed
  // into 32 bits) so that it stays valid on 64-bit hosts.
  union Value {
    std::uint32_t u;
    std::int32_t s;
    float f;
    const char* str;
  } value{};

  static TypedPlaceholderValue ofUnsigned(std::uint32_t v);
  static TypedPlaceholderValue ofSigned(std::int32_t v);
  static TypedPlaceholderValue ofFloat(float v);
  static TypedPlaceholderValue ofHex(std::uint32_t v);
  // A null pointer formats as an empty text.
  static TypedPlaceholderValue ofString(const char* v);

  // Replaces `count` characters of `text` from `position` on with the
  // formatted value. The format is chosen by the first of "{float",
  // "{signed", "{unsigned", "{hex", "{string" found in the whole text; when
  // none is found the text is left unchanged.
  //   float    "%5.2f" of the value widened to double
  //   signed   decimal with an explicit sign ("+0", "+7", "-3")
  //   unsigned decimal
  //   hex      "0x" and lower-case digits, 10 characters in all ("0x000000ff");
  //            zero is ten zeros
  //   string   the pointed-to text, nothing for a null pointer
  void formatInto(std::string& text, std::size_t position, std::size_t count) const;
};

// Returns `messageTemplate` with its first placeholder formatted: a "{data"
// name is first renamed after the value's kind, then the range from the first
// "{" through the first "}" (to the end without a "}") is replaced. A template
// without "{", or whose first "}" stands before its first "{", is returned
// unchanged.
std::string expandTypedPlaceholder(const TypedPlaceholderValue& value,
                                   std::string_view messageTemplate);

}  // namespace runtime
