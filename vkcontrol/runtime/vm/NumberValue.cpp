/*
 * Converts script text to Numbers and Numbers back to text, independently of the process locale.
 * Parsing goes through a double first, then picks Int or Float mainly by whether the text has a
 * decimal point. Formatting builds the full text in a local buffer, cuts it to the caller's size
 * and only then trims zeros.
 */
#include "vkcontrol/runtime/vm/NumberValue.h"

#include <cerrno>
#include <charconv>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <locale.h>

#include "exceptions/ScriptExceptions.h"

namespace runtime {

namespace {

// The C locale, so that the process locale never changes how texts parse.
locale_t cLocale() {
  // Created once on first use and kept for the life of the process.
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

[[noreturn]] void invalidValue(const char* text) {
  throw runtime_exception::invalidArgumentValueException("to_num", "str", text);
}
[[noreturn]] void outOfRange(const char* text) {
  throw runtime_exception::argumentOutOfRangeException("to_num", "str", text);
}

}  // namespace

std::int32_t truncateToInt32(double v) {
  // The open bounds admit fractions that truncate into range, such as 2147483647.9. NaN fails both
  // comparisons, so the negated test catches it too.
  if (!(v > -2147483649.0 && v < 2147483648.0)) return INT32_MIN;
  return static_cast<std::int32_t>(v);
}

void stringToNumber(const char* text, word_t* out) {
  if (text == nullptr || out == nullptr) return;
  char* end = nullptr;
  // strtod_l sets errno on a range error but does not clear it on success, so an old value would
  // be misread.
  errno = 0;
  const double v = strtod_l(text, &end, cLocale());
  const int error = errno;
  const bool trailing = *end != '\0';
  const bool hasPoint = std::strchr(text, '.') != nullptr;
  // Zero can mean a real zero, no number at all ("abc") or an underflow ("1e-400"); end and errno
  // tell them apart.
  if (v == 0.0) {
    if (end == text || trailing) invalidValue(text);
    if (error != 0) throw runtime_exception::unknownRuntimeErrorException("Conversion from string to num failed");
    if (hasPoint) {
      // "-0.0" is the Float 0.0: a signed zero would print as "-0".
      writeFloat(out, 0.0);
    } else {
      writeInt(out, 0);
    }
    return;
  }
  if (trailing) invalidValue(text);
  // Only overflow is refused here: "1e999" sets ERANGE, while the text "inf" does not and becomes
  // a Float.
  if (error == ERANGE && (v < -DBL_MAX || v == HUGE_VAL)) outOfRange(text);
  if (std::isnan(v) || std::fabs(v) > DBL_MAX || hasPoint) {
    writeFloat(out, v);
    return;
  }
  // Without a point the value must fit an Int: "3000000000" is refused, "3000000000.0" was stored
  // as a Float above.
  if (v < -2147483648.0 || v > 2147483647.0) outOfRange(text);
  writeInt(out, static_cast<std::int32_t>(v));
}

char* formatFloat(char* buffer, std::size_t size, double v, int precision, bool trim) {
  if (buffer == nullptr) return buffer;
  if (size == 0) return buffer;
  // Fixed notation of a double needs at most 309 digits before the point.
  char text[400 + 64];
  std::size_t length;
  if (std::isnan(v) || std::isinf(v)) {
    length = static_cast<std::size_t>(
        std::snprintf(text, sizeof text, "%s%s", std::signbit(v) ? "-" : "", std::isnan(v) ? "nan" : "inf"));
  } else {
    // The cap of 64 digits keeps the longest text, sign and point included, within the local
    // buffer.
    const int digits = precision < 0 ? 6 : (precision > 64 ? 64 : precision);
    const auto result = std::to_chars(text, text + sizeof text - 1, v, std::chars_format::fixed, digits);
    length = static_cast<std::size_t>(result.ptr - text);
  }
  text[length] = '\0';
  const std::size_t kept = length < size ? length : size - 1;
  std::memcpy(buffer, text, kept);
  buffer[kept] = '\0';
  if (!trim) return buffer;
  // Without a point there is nothing to trim, so "100" keeps its zeros.
  char* dot = std::strchr(buffer, '.');
  if (dot == nullptr) return buffer;
  char* last = buffer + std::strlen(buffer) - 1;
  while (last > dot && *last == '0') {
    *last = '\0';
    --last;
  }
  // "2.000000" has now shrunk to "2." and ends as "2".
  if (last == dot) *dot = '\0';
  return buffer;
}

char* formatNumber(char* buffer, std::size_t size, const word_t* number, int precision, bool trim) {
  if (buffer == nullptr || number == nullptr) return buffer;
  if (isIntNumber(number)) {
    std::snprintf(buffer, size, "%d", readInt(number));
  } else if (isFloatNumber(number)) {
    formatFloat(buffer, size, readFloat(number), precision, trim);
  }
  return buffer;
}

}  // namespace runtime
