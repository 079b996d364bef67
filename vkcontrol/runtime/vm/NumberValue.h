#pragma once
// Storage of Number, Bool and Pose values, the text-to-number conversion of
// to_num and the number formatting of the text form.
//
// Number (3 words): word 0 the tag, 15 Int or 16 Float; an Int holds its
// value in word 1 and 0 in word 2, a Float an IEEE double in words 1 and 2.
// Bool (1 word): 0 or 1; readers test the lowest byte. Pose (12 words): six
// doubles in the order x, y, z, rx, ry, rz.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cmath>
#include <cstring>

#include "vkcontrol/runtime/vm/ValueTypes.h"

namespace runtime {

inline constexpr std::uint32_t NUMBER_WORDS = 3;
inline constexpr std::uint32_t POSE_WORDS = 12;

inline std::uint32_t numberTag(const word_t* number) { return number[0]; }
inline bool isIntNumber(const word_t* number) { return number[0] == RUNTIME_VARIABLE_TYPE_INT; }
inline bool isFloatNumber(const word_t* number) { return number[0] == RUNTIME_VARIABLE_TYPE_FLOAT; }
inline std::int32_t readInt(const word_t* number) { return static_cast<std::int32_t>(number[1]); }
inline double readFloat(const word_t* number) {
  double v;
  std::memcpy(&v, number + 1, sizeof v);
  return v;
}
// An Int converted to double, else the stored double.
inline double numberAsDouble(const word_t* number) {
  return isIntNumber(number) ? static_cast<double>(readInt(number)) : readFloat(number);
}
inline void writeInt(word_t* number, std::int32_t v) {
  number[0] = RUNTIME_VARIABLE_TYPE_INT;
  number[1] = static_cast<word_t>(v);
  number[2] = 0;
}
inline void writeFloat(word_t* number, double v) {
  number[0] = RUNTIME_VARIABLE_TYPE_FLOAT;
  std::memcpy(number + 1, &v, sizeof v);
}

// The Float result v of a binary operator on a and b, with one rule for
// NaN operands: a NaN operand gives its own NaN, the left one's where both
// are. The processor returns the NaN of whichever operand it holds in the
// destination register, and a compiler may swap the operands of + and *, so
// without this rule the NaN a script prints ("nan" or "-nan") would depend
// on the code around the operation. Costs one compare where v is a number.
[[gnu::always_inline]] inline double leftNaNRule(double a, double b, double v) {
  if (__builtin_expect(v == v, 1)) return v;
  if (a != a) return a;
  if (b != b) return b;
  return v;
}
inline double floatAdd(double a, double b) { return leftNaNRule(a, b, a + b); }
inline double floatSubtract(double a, double b) { return leftNaNRule(a, b, a - b); }
inline double floatMultiply(double a, double b) { return leftNaNRule(a, b, a * b); }
inline double floatDivide(double a, double b) { return leftNaNRule(a, b, a / b); }
inline double floatModulo(double a, double b) { return leftNaNRule(a, b, std::fmod(a, b)); }

inline bool readBool(const word_t* value) { return (value[0] & 0xFFu) != 0; }
inline void writeBool(word_t* value, bool v) { value[0] = v ? 1u : 0u; }

using PoseValues = std::array<double, 6>;
inline PoseValues readPose(const word_t* pose) {
  PoseValues p;
  std::memcpy(p.data(), pose, sizeof(double) * 6);
  return p;
}
inline double readPoseElement(const word_t* pose, unsigned i) {
  double v;
  std::memcpy(&v, pose + 2 * i, sizeof v);
  return v;
}
inline void writePose(word_t* pose, const PoseValues& p) { std::memcpy(pose, p.data(), sizeof(double) * 6); }

// A double truncated toward zero into an int32. NaN and values outside the
// int32 range give INT32_MIN, the result of the 32-bit x86 conversion, instead
// of undefined behaviour.
std::int32_t truncateToInt32(double v);

// The conversion of to_num: parses the text as a C-locale double (leading
// blanks allowed, the whole text must be used) and writes an Int or a Float
// into the 3-word number storage `out`. A null text or null out does nothing.
// Failures: invalidArgumentValueException / argumentOutOfRangeException
// ("to_num", "str", text); unknownRuntimeErrorException("Conversion from
// string to num failed") for an underflow to 0.
void stringToNumber(const char* text, word_t* out);
inline void parseNumber(const char* text, word_t* out) { stringToNumber(text, out); }

// "%.*f" of the double into the buffer (C locale, truncated to the buffer as
// snprintf does); with trim, trailing zeros after the point and then a bare
// point are removed. Returns the buffer; a null buffer does nothing.
char* formatFloat(char* buffer, std::size_t size, double v, int precision, bool trim);
// The same for a Number: an Int with "%d", a Float as formatFloat; a tag that
// is neither writes nothing. Null buffer or number does nothing.
char* formatNumber(char* buffer, std::size_t size, const word_t* number, int precision, bool trim);

}  // namespace runtime
