#include "exceptions/TypedPlaceholder.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using runtime::expandTypedPlaceholder;
using runtime::TypedPlaceholderValue;

TEST(TypedPlaceholder, FormatsEachKind) {
  struct Case {
    TypedPlaceholderValue value;
    const char* templ;
    const char* expected;
  };
  const Case cases[] = {
      {TypedPlaceholderValue::ofHex(255), "{data}", "0x000000ff"},
      {TypedPlaceholderValue::ofHex(0), "{data}", "0000000000"},
      {TypedPlaceholderValue::ofHex(0xDEADBEEF), "{data}", "0xdeadbeef"},
      {TypedPlaceholderValue::ofSigned(7), "{data}", "+7"},
      {TypedPlaceholderValue::ofSigned(0), "{data}", "+0"},
      {TypedPlaceholderValue::ofSigned(-3), "{data}", "-3"},
      {TypedPlaceholderValue::ofUnsigned(4294967295u), "{data}", "4294967295"},
      {TypedPlaceholderValue::ofFloat(3.14159f), "{data}", " 3.14"},
      {TypedPlaceholderValue::ofFloat(-12.345f), "{data}", "-12.35"},
      {TypedPlaceholderValue::ofString("joint 3"), "{data}", "joint 3"},
      {TypedPlaceholderValue::ofString(nullptr), "{data}", ""},
      // Placeholder in running text, with a type word after the name.
      {TypedPlaceholderValue::ofSigned(12), "Current {data:x} A now", "Current +12 A now"},
      {TypedPlaceholderValue::ofHex(16), "code {data} / {data}", "code 0x00000010 / {data}"},
      // No closing brace: the rest of the text is the placeholder. Without a
      // "}" the "{data" name is not renamed, so only a kind word selects.
      {TypedPlaceholderValue::ofUnsigned(5), "value {unsigned", "value 5"},
      {TypedPlaceholderValue::ofUnsigned(5), "value {data", "value {data"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(expandTypedPlaceholder(c.value, c.templ), c.expected) << c.templ << " -> " << c.expected;
  }
}

TEST(TypedPlaceholder, LeavesTheTemplateAloneWhenNothingFits) {
  TypedPlaceholderValue none;
  none.value.u = 99;
  EXPECT_EQ(expandTypedPlaceholder(none, "{data}"), "{data}");
  // Unknown kind.
  TypedPlaceholderValue odd = TypedPlaceholderValue::ofUnsigned(1);
  odd.kind = 9;
  EXPECT_EQ(expandTypedPlaceholder(odd, "x {data} y"), "x {data} y");
  // No placeholder at all.
  EXPECT_EQ(expandTypedPlaceholder(TypedPlaceholderValue::ofSigned(1), "plain text"), "plain text");
  // A "}" before the first "{" would give an empty or negative range.
  EXPECT_EQ(expandTypedPlaceholder(TypedPlaceholderValue::ofSigned(1), "} {data}"), "} {data}");
  EXPECT_EQ(expandTypedPlaceholder(TypedPlaceholderValue::ofSigned(1), "a} b {data"), "a} b {data");
}

TEST(TypedPlaceholder, FormatIntoReplacesTheGivenRange) {
  std::string text = "[{hex}]";
  TypedPlaceholderValue::ofHex(1).formatInto(text, 1, 5);
  EXPECT_EQ(text, "[0x00000001]");

  // The format comes from the text, not from the range.
  std::string fixed = "{float} XY";
  TypedPlaceholderValue::ofFloat(1.5f).formatInto(fixed, 8, 2);
  EXPECT_EQ(fixed, "{float}  1.50");

  // A string placeholder never reads a number as a pointer.
  std::string text2 = "{string}";
  TypedPlaceholderValue::ofUnsigned(1234).formatInto(text2, 0, 8);
  EXPECT_EQ(text2, "");

  std::string nothing = "{other}";
  TypedPlaceholderValue::ofSigned(1).formatInto(nothing, 0, 7);
  EXPECT_EQ(nothing, "{other}");
}

}  // namespace
