/*
 * Evaluates the six comparison operators on script values. compareValues picks an entry from
 * COMPARE_TABLE by the kind of the left operand, and that entry decides which right kinds it
 * accepts, returning a bool or throwing a script exception. Scalars end in a three-way order or a
 * direct comparison of doubles, while lists send their elements back through the same table. The
 * tolerance is chosen once, from the outermost left kind, and handed down from there.
 */
#include "vkcontrol/runtime/vm/Comparisons.h"

#include <cmath>
#include <stdexcept>
#include <string>
#include <string_view>

#include "exceptions/ScriptExceptions.h"
#include "vkcontrol/runtime/vm/ListValue.h"
#include "vkcontrol/runtime/vm/NumberValue.h"
#include "vkcontrol/runtime/vm/StringValue.h"
#include "vkcontrol/runtime/vm/UnsupportedOperations.h"
#include "vkcontrol/runtime/vm/ValuePrinting.h"

namespace runtime {

namespace {

namespace rex = runtime_exception;
using K = ValueKind;

// The values matter: they index STRING_COMPARE_TEXTS, and validCode relies on EQ being the lowest
// and LT the highest.
enum Code : std::int32_t { EQ = 0, NE = 1, GE = 2, LE = 3, GT = 4, LT = 5 };

bool validCode(std::int32_t code) { return code >= EQ && code <= LT; }

// The pair error of the string comparison names == and != by one character.
constexpr const char* STRING_COMPARE_TEXTS[6] = {"=", "!", ">=", "<=", ">", "<"};

// Applies an ordering code to a three-way result (-1, 0, 1).
bool applyOrder(int order, std::int32_t code) {
  switch (code) {
    case EQ:
      return order == 0;
    case NE:
      return order != 0;
    case GE:
      return order >= 0;
    case LE:
      return order <= 0;
    case GT:
      return order > 0;
    case LT:
      return order < 0;
    default:
      return false;
  }
}

// Exact comparison of doubles; a NaN makes == false, != true and every
// ordering false.
bool compareDoubles(double a, double b, std::int32_t code) {
  switch (code) {
    case EQ:
      return a == b;
    case NE:
      return a != b;
    case GE:
      return a >= b;
    case LE:
      return a <= b;
    case GT:
      return a > b;
    case LT:
      return a < b;
    default:
      return false;
  }
}

// The order comes from comparisons and not from a subtraction, which could overflow.
bool compareInts(std::int64_t a, std::int64_t b, std::int32_t code) {
  return applyOrder(a < b ? -1 : (a > b ? 1 : 0), code);
}

// A left value against a right one of a kind it cannot be compared with:
// None sorts below it, anything else is unequal and unordered as given.
bool compareWithOther(const_ref_val right, std::int32_t code, bool lessWhenNotNone) {
  // The Number 3 is > and >= None. Against a String it is < and <=, because compareNumber passes
  // true for lessWhenNotNone; compareBool passes false, so a Bool against a String answers false
  // to all four orderings.
  const bool rightNone = right.kind == K::None;
  switch (code) {
    case EQ:
      return false;
    case NE:
      return true;
    case GE:
    case GT:
      return rightNone;
    case LE:
    case LT:
      return lessWhenNotNone && !rightNone;
    default:
      return false;
  }
}

[[noreturn]] void refusePrinted(std::int32_t code, const_ref_val left, const_ref_val right) {
  throw rex::unsupportedOperandPairException(compareOperatorText(code), streamForm(left), streamForm(right));
}

// Uses the first three elements, the translation, and ignores the rotation: (3, 4, 0) gives 5.
double translationLength(const word_t* pose) {
  const double x = readPoseElement(pose, 0);
  const double y = readPoseElement(pose, 1);
  const double z = readPoseElement(pose, 2);
  return std::sqrt(x * x + y * y + z * z);
}

using CompareEntry = bool (*)(const_ref_val left, const_ref_val right, std::int32_t code, double tolerance);

bool entryNone(const_ref_val, const_ref_val right, std::int32_t code, double) { return compareNone(right, code); }
bool entryBool(const_ref_val left, const_ref_val right, std::int32_t code, double) {
  return compareBool(left, right, code);
}
bool entryString(const_ref_val left, const_ref_val right, std::int32_t code, double) {
  return compareString(left, right, code);
}
// A Reference on the left is refused whatever stands on the right, so the error names the left
// type alone.
bool entryReference(const_ref_val left, const_ref_val, std::int32_t code, double) {
  throw rex::unsupportedOperandException(compareOperatorText(code), getTypeName(left));
}
bool entryRefused(const_ref_val left, const_ref_val right, std::int32_t code, double) {
  refuseOperation(TableOperator::Compare, left, right, code);
}

// By left kind; the tolerance is the one the caller gives.
constexpr CompareEntry COMPARE_TABLE[VALUE_KIND_COUNT] = {
    entryNone,      // None
    entryRefused,   // Function
    entryRefused,   // Builtin Function
    entryString,    // String
    entryReference, // Reference
    entryRefused,   // XMLRPC Instance
    entryRefused,   // Link Frame
    comparePose,    // Pose
    entryBool,      // Bool
    compareNumber,  // Number
    compareList,    // List
    compareMatrix,  // Matrix
    entryRefused,   // Struct
    entryRefused,   // Value Pointer
    entryRefused,   // Thread
    entryRefused,   // EIP Instance
};

// The mask keeps the index within the 16 entries of the table, whose order has to follow the
// ValueKind values.
CompareEntry entryOf(ValueKind kind) { return COMPARE_TABLE[static_cast<unsigned>(kind) & 0xFu]; }

}  // namespace

// None equals None and sorts below everything else: None < 3 is true, None >= 3 is false and None
// <= x holds for any x. Greater-than shares the default branch, so an unknown code gives false
// here and does not throw.
bool compareNone(const_ref_val right, std::int32_t code) {
  const bool rightNone = right.kind == K::None;
  switch (code) {
    case EQ:
    case GE:
      return rightNone;
    case NE:
    case LT:
      return !rightNone;
    case LE:
      return true;
    default:
      return false;
  }
}

bool compareBool(const_ref_val left, const_ref_val right, std::int32_t code) {
  if (!validCode(code)) throw std::runtime_error("compare");
  // A Bool counts as 0 or 1 and is compared exactly: True == 1 and True < 1.5 both hold.
  const int b = readBool(left.data) ? 1 : 0;
  if (right.kind == K::Bool) return compareInts(b, readBool(right.data) ? 1 : 0, code);
  if (right.kind == K::Number) {
    if (isIntNumber(right.data)) return compareInts(b, readInt(right.data), code);
    return compareDoubles(b, readFloat(right.data), code);
  }
  return compareWithOther(right, code, false);
}

bool compareNumber(const_ref_val left, const_ref_val right, std::int32_t code, double tolerance) {
  if (!validCode(code)) {
    throw rex::unsupportedOperandException("CompOpError: <" + std::to_string(code) + ">", getTypeName(left));
  }
  const word_t* l = left.data;
  // The tolerance applies between two Numbers; against a Bool the comparison below is exact.
  if (right.kind == K::Number) return compareNumberWords(l, right.data, code, tolerance);
  if (right.kind == K::Bool) {
    const int b = readBool(right.data) ? 1 : 0;
    if (isIntNumber(l)) return compareInts(readInt(l), b, code);
    return compareDoubles(readFloat(l), b, code);
  }
  return compareWithOther(right, code, true);
}

bool compareString(const_ref_val left, const_ref_val right, std::int32_t code) {
  // Must come before the kind check, which uses code as an index into the six operator texts.
  if (!validCode(code)) throw std::runtime_error("Invalid compare operator: " + std::to_string(code));
  if (right.kind != K::String) {
    throw rex::unsupportedOperandPairException(STRING_COMPARE_TEXTS[code], getTypeName(left), getTypeName(right));
  }
  // The order goes character by character and not by numeric value, so "10" sorts before "9".
  const int c = string_val::of(left).view().compare(string_val::of(right).view());
  return applyOrder(c < 0 ? -1 : (c > 0 ? 1 : 0), code);
}

bool poseEquals(const_ref_val left, const_ref_val right, std::int32_t code, double tolerance) {
  const PoseValues l = readPose(left.data);
  const PoseValues r = readPose(right.data);
  switch (code) {
    case EQ:
      for (unsigned i = 0; i < 6; ++i) {
        // Written as a negated <= so that a NaN in either pose makes them unequal.
        if (!(std::fabs(l[i] - r[i]) <= tolerance)) return false;
      }
      return true;
    // Compares exactly and leaves the tolerance out. With the 0.0 that compareValues passes for a
    // Pose, this is the opposite of EQ as long as the elements are finite.
    case NE:
      for (unsigned i = 0; i < 6; ++i) {
        if (!(l[i] == r[i])) return true;
      }
      return false;
    case GE:
    case LE:
    case GT:
    case LT:
      // Equal translations settle the ordering without the lengths, whatever the rotations are.
      // Otherwise the lengths decide: (3, 4, 0) and (0, 0, 5) both have length 5, so >= and <=
      // hold although == does not.
      if (l[0] == r[0] && l[1] == r[1] && l[2] == r[2]) return code == GE || code == LE;
      return compareDoubles(translationLength(left.data), translationLength(right.data), code);
    default:
      return false;
  }
}

bool comparePose(const_ref_val left, const_ref_val right, std::int32_t code, double tolerance) {
  if (right.kind == K::Pose) return poseEquals(left, right, code, tolerance);
  if (right.kind == K::Number) {
    // The length is wrapped as a temporary Number in this local buffer, which lives until the call
    // returns. A pose with the translation (3, 4, 0) therefore equals the Number 5.
    word_t length[NUMBER_WORDS];
    writeFloat(length, translationLength(left.data));
    return compareNumber(const_ref_val{length, K::Number}, right, code, tolerance);
  }
  refusePrinted(code, left, right);
}

bool listEquals(const_ref_val left, const_ref_val right, double tolerance) {
  const list_val l = list_val::of(left);
  const list_val r = list_val::of(right);
  // Checked first so that r.at(i) stays within the right list.
  if (l.length() != r.length()) return false;
  for (std::uint32_t i = 0; i < l.length(); ++i) {
    const const_ref_val a = l.at(i);
    const const_ref_val b = r.at(i);
    if (a.kind == K::Number && b.kind == K::Number) {
      if (!(std::fabs(numberAsDouble(a.data) - numberAsDouble(b.data)) <= tolerance)) return false;
      continue;
    }
    // Elements of other kinds go through the table again, so nested lists recurse and a refused
    // pair throws: ["a"] == [3] raises the string error, while [1, "a"] == [2, 3] is already false
    // at the first element.
    if (!entryOf(a.kind)(a, b, EQ, tolerance)) return false;
  }
  return true;
}

bool compareList(const_ref_val left, const_ref_val right, std::int32_t code, double tolerance) {
  // The operator is checked before the right kind, so a List < 3 reports the list comparison.
  // compareMatrix checks in the other order and reports the operand pair for a Matrix < 3.
  if (code != EQ && code != NE) throw rex::unsupportedListComparisonException();
  if (right.kind != K::List) refusePrinted(code, left, right);
  const bool equal = listEquals(left, right, tolerance);
  return code == EQ ? equal : !equal;
}

bool compareMatrix(const_ref_val left, const_ref_val right, std::int32_t code, double tolerance) {
  if (right.kind != K::Matrix) refusePrinted(code, left, right);
  if (code != EQ && code != NE) throw rex::unsupportedListComparisonException();
  const matrix_val l = matrix_val::of(left);
  const matrix_val r = matrix_val::of(right);
  bool equal = l.elementCount() == r.elementCount();
  // Different element counts leave equal false, so the loop does not start and no element past the
  // shorter matrix is read.
  for (std::uint32_t k = 0; equal && k < l.elementCount(); ++k) {
    equal = std::fabs(numberAsDouble(l.numberAt(k)) - numberAsDouble(r.numberAt(k))) <= tolerance;
  }
  return code == EQ ? equal : !equal;
}

bool compareValues(const_ref_val left, const_ref_val right, std::int32_t code) {
  // The left kind alone decides, so Numbers inside a List or Matrix are compared with tolerance
  // 0.0 and have to match exactly.
  const double tolerance = left.kind == K::Number ? COMPARE_NUMBER_TOLERANCE : 0.0;
  return entryOf(left.kind)(left, right, code, tolerance);
}

}  // namespace runtime
