/*
 * Checks string values laid out in raw words, and the conversion of text to numbers. A string_val
 * is a handle over such words, and its text is either an index into a constant table or characters
 * in the value's own buffer. Changing a constant first turns it into the buffered kind, so the
 * length limits and the type codes are checked side by side. Refusals are compared by their full
 * error payload, so the wording and the colons count as behaviour.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "exceptions/ScriptExceptions.h"
#include "testsupport/TestEnvironment.h"
#include "vkcontrol/runtime/vm/NumberValue.h"
#include "vkcontrol/runtime/vm/StringValue.h"
#include "vkcontrol/runtime/vm/tests/ValueBuilder.h"

namespace {

using namespace runtime;
using vmtest::scriptError;
using vmtest::ValueBuilder;
namespace rex = runtime_exception;

// The payload quotes only the first 20 characters of an overlong text; a shorter one such as "ab"
// is quoted whole.
const std::string TOO_LONG_PAYLOAD = "string_length_too_long:" + std::string(20, 'a') + ":";

TEST(StringLimits, StoringKeeps1023CharactersAndRefusesMoreThan1024) {
  ValueBuilder b;
  string_val s = string_val::of(b.text("start"));
  s.assign(std::string(1023, 'a'));
  EXPECT_EQ(s.length(), 1023u);
  // Exactly 1024 characters are accepted without an error but stored as 1023, the last one being
  // dropped. From 1025 on the call throws and the old text stays.
  s.assign(std::string(1024, 'a'));
  EXPECT_EQ(s.length(), 1023u);
  EXPECT_EQ(scriptError<rex::stringLengthTooLongException>([&] { s.assign(std::string(1025, 'a')); }),
            TOO_LONG_PAYLOAD);
  EXPECT_EQ(s.length(), 1023u);
  EXPECT_EQ(scriptError<rex::stringLengthTooLongException>([&] { s.setText(std::string(1025, 'a')); }),
            TOO_LONG_PAYLOAD);
}

TEST(StringLimits, AppendingAroundTheLimit) {
  ValueBuilder b;
  string_val s = string_val::of(b.text(std::string(1022, 'x')));
  s.appendText("a");
  EXPECT_EQ(s.length(), 1023u);
  s.assign(std::string(1022, 'x'));
  // Appending is stricter than assigning: 1022 + 2 = 1024 characters throw here, where assign
  // would cut them to 1023. The payload carries the appended piece, not the joined text, and
  // nothing of the piece is kept.
  EXPECT_EQ(scriptError<rex::stringLengthTooLongException>([&] { s.appendText("ab"); }),
            "string_length_too_long:ab:");
  EXPECT_EQ(s.toStdString(), std::string(1022, 'x'));
  s.appendText("");
  EXPECT_EQ(s.length(), 1022u);
  // Appending the string's own text works although source and buffer overlap.
  s.assign("ab");
  s.appendText(s.c_str());
  EXPECT_EQ(s.toStdString(), "abab");
}

TEST(StringValue, ConstantStringsBecomeVariableWhenChanged) {
  ValueBuilder b;
  string_val c = string_val::of(b.constant("const"));
  EXPECT_EQ(c.typeCode(), RUNTIME_VARIABLE_TYPE_CONST_STRING);
  // Direct access to the buffer does not convert a constant, it throws; appendText below does the
  // conversion, after which the same call succeeds.
  EXPECT_EQ(scriptError<rex::unknownRuntimeErrorException>([&] { c.modifiableBuffer(); }),
            "unknown_runtime_error:Cannot get modifiable array to a const string:");
  c.appendText("+");
  EXPECT_EQ(c.typeCode(), RUNTIME_VARIABLE_TYPE_VAR_STRING);
  EXPECT_EQ(c.toStdString(), "const+");
  EXPECT_NE(c.modifiableBuffer(), nullptr);

  // A refused append still leaves the constant string variable.
  string_val d = string_val::of(b.constant("abc"));
  // 3 + 1021 = 1024, one character more than an append may reach. The conversion happens before
  // the length check, so the type changes although the text does not.
  EXPECT_EQ(scriptError<rex::stringLengthTooLongException>([&] { d.appendText(std::string(1021, 'a')); }),
            TOO_LONG_PAYLOAD);
  EXPECT_EQ(d.typeCode(), RUNTIME_VARIABLE_TYPE_VAR_STRING);
  EXPECT_EQ(d.toStdString(), "abc");

  string_val e = string_val::of(b.constant("detach me"));
  // Detaching makes the value variable without changing its text. The null argument leaves the
  // table handle as it was, and clearing the text does not touch it either.
  e.detach(nullptr);
  EXPECT_TRUE(e.isVariable());
  EXPECT_EQ(e.toStdString(), "detach me");
  e.clear();
  EXPECT_TRUE(e.isEmpty());
  EXPECT_EQ(e.tableHandle(), b.strings().handle());
}

TEST(StringValue, ConstantIndexOutsideItsTable) {
  ValueBuilder b;
  string_val s = string_val::of(b.constant("only"));
  // The index is not checked when it is assigned, only when the text is read. The table holds one
  // string, so index 5 fails in the lookup, and the expected message is the one libstdc++'s
  // vector::at produces.
  s.assignConstant(5, &b.strings());
  EXPECT_EQ(vktest::thrownText<std::out_of_range>([&] { s.toStdString(); }),
            "vector::_M_range_check: __n (which is 5) >= this->size() (which is 1)");
  s.assignConstant(0, nullptr);
  EXPECT_EQ(scriptError<rex::unknownRuntimeErrorException>([&] { s.c_str(); }),
            "unknown_runtime_error:Constant string has no string table:");
}

TEST(StringValue, StorageWithoutItsNulIsReadNoFurtherThanItsBuffer) {
  word_t storage[string_val::WORDS];
  // Filling all the words with 'x' leaves no terminating NUL anywhere. Word 0 is then set to the
  // marker of a variable string, so the text is taken from the buffer, and the length has to stop
  // at the buffer's 1024 bytes.
  std::memset(storage, 'x', sizeof storage);
  storage[0] = static_cast<word_t>(string_val::VARIABLE_INDEX);
  const string_val s(storage);
  EXPECT_EQ(s.length(), 1024u);
  EXPECT_EQ(s.view(), std::string(1024, 'x'));
}

struct ToNumRow {
  const char* text;
  const char* expected;  // "Int n", "Float x" or the error payload
};

// Gives one comparable text for both outcomes, the tagged number or the payload of the script
// error. Other exceptions pass through and fail the test. With 17 significant digits two different
// doubles never print alike, which is why -7.9 appears as -7.9000000000000004.
std::string convert(const char* text) {
  word_t number[3] = {};
  try {
    stringToNumber(text, number);
  } catch (const RuntimeException& e) {
    return e.getPayload();
  }
  char formatted[64];
  if (isIntNumber(number)) return "Int " + std::to_string(readInt(number));
  std::snprintf(formatted, sizeof formatted, "Float %.17g", readFloat(number));
  return formatted;
}

// A decimal point in the text, not the value, makes a numeral a Float: "1e3" is Int 1000 but
// "2.5e1" is Float 25, and "79e-1" is 7.9 cut to Int 7. The Int range therefore binds only
// numerals without a point, so "3000000000" is refused and "3000000000.0" is not. Leading blanks
// are accepted, trailing ones refused.
TEST(StringToNumber, ToNumTable) {
  const ToNumRow rows[] = {
      {"42", "Int 42"},
      {"42.0", "Float 42"},
      {" 7", "Int 7"},
      {"7 ", "invalid_argument_value:to_num:str:7 :"},
      {"", "invalid_argument_value:to_num:str::"},
      {"abc", "invalid_argument_value:to_num:str:abc:"},
      {"0x", "invalid_argument_value:to_num:str:0x:"},
      {"3000000000", "argument_out_of_range:to_num:str:3000000000:"},
      {"-2147483648", "Int -2147483648"},
      {"2147483647", "Int 2147483647"},
      {"-2147483649", "argument_out_of_range:to_num:str:-2147483649:"},
      {"3000000000.0", "Float 3000000000"},
      {"-0", "Int 0"},
      {"0.0", "Float 0"},
      {"-0.0", "Float 0"},  // no signed zero: it would print "-0"
      {"-.0e5", "Float 0"},
      {"1e-400", "unknown_runtime_error:Conversion from string to num failed:"},
      {"1e400", "argument_out_of_range:to_num:str:1e400:"},
      {"-1e400", "argument_out_of_range:to_num:str:-1e400:"},
      {"1e3", "Int 1000"},
      {"2.5e1", "Float 25"},
      {"-7.9", "Float -7.9000000000000004"},
      {"7.9e0", "Float 7.9000000000000004"},
      {"79e-1", "Int 7"},
      {"0x10", "Int 16"},
      {"inf", "Float inf"},
      {"-inf", "Float -inf"},
      {"nan", "Float nan"},
  };
  for (const ToNumRow& row : rows) EXPECT_EQ(convert(row.text), row.expected) << '"' << row.text << '"';
  stringToNumber(nullptr, nullptr);  // does nothing
}

}  // namespace
