#pragma once
// Comparisons of script values (COMPARE_OP and the assertion builtins).
//
// Comparison codes: 0 ==, 1 !=, 2 >=, 3 <=, 4 >, 5 <. None sorts below every
// other value. Numbers compare within a tolerance on == and != only, and
// exactly for the orderings; lists, matrices and poses compare exactly from
// COMPARE_OP. A comparison never changes its operands.

#include <cmath>
#include <cstdint>

#include "vkcontrol/runtime/vm/NumberValue.h"
#include "vkcontrol/runtime/vm/Value.h"

namespace runtime {

// The tolerance of == and != on numbers in COMPARE_OP (100 x the machine
// epsilon of a double).
inline constexpr double COMPARE_NUMBER_TOLERANCE = 2.220446049250313e-14;

// Two Numbers (their storage words) under a valid code (0 to 5): two Ints
// exactly; otherwise == and != within the tolerance (a NaN is unequal to
// everything) and the orderings exactly on the doubles.
[[gnu::always_inline]] inline bool compareNumberWords(const word_t* l, const word_t* r, std::int32_t code, double tolerance) {
  if (isIntNumber(l) && isIntNumber(r)) {
    const std::int32_t a = readInt(l);
    const std::int32_t b = readInt(r);
    switch (code) {
      case 0: return a == b;
      case 1: return a != b;
      case 2: return a >= b;
      case 3: return a <= b;
      case 4: return a > b;
      default: return a < b;
    }
  }
  const double a = numberAsDouble(l);
  const double b = numberAsDouble(r);
  switch (code) {
    case 0: return std::fabs(a - b) <= tolerance;
    case 1: return !(std::fabs(a - b) <= tolerance);
    case 2: return a >= b;
    case 3: return a <= b;
    case 4: return a > b;
    default: return a < b;
  }
}

bool compareNone(const_ref_val right, std::int32_t code);
// A code above 5 raises std::runtime_error("compare").
bool compareBool(const_ref_val left, const_ref_val right, std::int32_t code);
// A code above 5 raises unsupportedOperandException("CompOpError: <code>",
// "Int"/"Float").
bool compareNumber(const_ref_val left, const_ref_val right, std::int32_t code, double tolerance);
// Byte-wise (unsigned bytes, a proper prefix first). A code above 5 raises
// std::runtime_error("Invalid compare operator: " code); a right operand that
// is not a string unsupportedOperandPairException("=", "!", ">=", "<=", ">"
// or "<", left type name, right type name).
bool compareString(const_ref_val left, const_ref_val right, std::int32_t code);
bool comparePose(const_ref_val left, const_ref_val right, std::int32_t code, double tolerance);
// Two poses: == when every component differs by at most the tolerance, !=
// when any differs at all; the orderings compare the lengths of the
// translations (equal translations: >= and <= true). A code above 5 is false.
bool poseEquals(const_ref_val left, const_ref_val right, std::int32_t code, double tolerance);
// == and != only (others raise unsupportedListComparisonException).
bool compareList(const_ref_val left, const_ref_val right, std::int32_t code, double tolerance);
// Element-wise equality of two lists; numbers within the tolerance, other
// elements by the == rule of their kind.
bool listEquals(const_ref_val left, const_ref_val right, double tolerance);
// Equal element counts and every element pair within the tolerance (rows and
// columns are not compared).
bool compareMatrix(const_ref_val left, const_ref_val right, std::int32_t code, double tolerance);
// The COMPARE_OP rule for two values: the comparison of the left operand's
// kind with the COMPARE_OP tolerances.
bool compareValues(const_ref_val left, const_ref_val right, std::int32_t code);

}  // namespace runtime
