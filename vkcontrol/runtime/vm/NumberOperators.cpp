// Arithmetic of Numbers, Bools and poses, in place in the left operand.

#include <cmath>
#include <stdexcept>

#include "exceptions/ScriptExceptions.h"
#include "vkcontrol/runtime/vm/NumberValue.h"
#include "vkcontrol/runtime/vm/Operators.h"

namespace runtime {

namespace {

namespace rex = runtime_exception;
using K = ValueKind;

// The callers get here before they write, so the left operand still holds its old value when the
// exception leaves. Because this does not return, callers such as numberDivide need no else
// branch.
[[noreturn]] void refusePair(const char* text, const_ref_val left, const_ref_val right) {
  throw rex::unsupportedOperandPairException(text, getTypeName(left), getTypeName(right));
}

// Two's-complement arithmetic on the unsigned form: wraps instead of
// overflowing.
std::int32_t wrapAdd(std::int32_t a, std::int32_t b) {
  // 2147483647 + 1 gives -2147483648; adding the signed values directly would be undefined
  // behaviour.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
std::int32_t wrapSubtract(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}
std::int32_t wrapMultiply(std::int32_t a, std::int32_t b) {
  // Keeps the low 32 bits of the product: 65536 * 65536 gives 0.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}

// + - * of two Numbers: Int with Int stays Int, else Float.
template <class IntOp, class FloatOp>
void numberWithNumber(word_t* left, const word_t* right, IntOp intOp, FloatOp floatOp) {
  // A mixed pair is computed as doubles: Int 2 + Float 0.5 gives Float 2.5, and the left tag
  // changes from Int to Float. The result is computed before the write, so both operands are read
  // intact.
  if (isIntNumber(left) && isIntNumber(right)) {
    writeInt(left, intOp(readInt(left), readInt(right)));
  } else {
    writeFloat(left, floatOp(numberAsDouble(left), numberAsDouble(right)));
  }
}

// Drops the fraction before the Bool operators test the number, so 0.5 counts as 0 here although
// isZero does not treat it as zero. NaN comes back as INT32_MIN and counts as nonzero.
std::int32_t numberTruth(const word_t* number) {
  return isIntNumber(number) ? readInt(number) : truncateToInt32(readFloat(number));
}

}  // namespace

void numberAdd(ref_val left, const_ref_val right) {
  word_t* l = left.data;
  if (right.kind == K::Number) {
    numberWithNumber(l, right.data, wrapAdd, floatAdd);
  } else if (right.kind == K::Bool) {
    // A Bool counts as 1 or 0 and the left operand keeps its tag: Int 4 + true is Int 5, Float 0.5
    // + true is Float 1.5.
    const int b = readBool(right.data) ? 1 : 0;
    if (isIntNumber(l)) {
      writeInt(l, wrapAdd(readInt(l), b));
    } else {
      writeFloat(l, readFloat(l) + b);
    }
  } else {
    refusePair("+", left, right);
  }
}

void numberSubtract(ref_val left, const_ref_val right) {
  word_t* l = left.data;
  if (right.kind == K::Number) {
    numberWithNumber(l, right.data, wrapSubtract, floatSubtract);
  } else if (right.kind == K::Bool) {
    const int b = readBool(right.data) ? 1 : 0;
    if (isIntNumber(l)) {
      writeInt(l, wrapSubtract(readInt(l), b));
    } else {
      writeFloat(l, readFloat(l) - b);
    }
  } else {
    refusePair("-", left, right);
  }
}

void numberMultiply(ref_val left, const_ref_val right) {
  word_t* l = left.data;
  if (right.kind == K::Number) {
    numberWithNumber(l, right.data, wrapMultiply, floatMultiply);
  } else if (right.kind == K::Bool) {
    // Multiplying by true leaves the value and its tag as they are.
    if (readBool(right.data)) return;
    if (isIntNumber(l)) {
      writeInt(l, 0);
    } else {
      // Multiplies instead of storing 0.0, so the IEEE rules hold: -2.5 becomes -0.0, and an
      // infinity or NaN becomes NaN.
      writeFloat(l, 0.0 * readFloat(l));
    }
  } else {
    refusePair("*", left, right);
  }
}

void numberDivide(ref_val left, const_ref_val right) {
  if (right.kind != K::Number) refusePair("/", left, right);
  // Two Ints also give a Float: 7 / 2 is 3.5. A zero divisor raises nothing; 1 / 0 gives infinity
  // and 0 / 0 gives NaN.
  writeFloat(left.data, floatDivide(numberAsDouble(left.data), numberAsDouble(right.data)));
}

void numberModulo(ref_val left, const_ref_val right) {
  if (right.kind != K::Number) refusePair("%", left, right);
  // The result takes the sign of the left operand, as fmod does: -7 % 3 gives Float -1.0. A zero
  // divisor gives NaN.
  writeFloat(left.data, floatModulo(numberAsDouble(left.data), numberAsDouble(right.data)));
}

void numberNegate(ref_val value) {
  word_t* v = value.data;
  if (isIntNumber(v)) {
    // INT32_MIN has no positive counterpart in 32 bits and wraps back to itself.
    writeInt(v, wrapSubtract(0, readInt(v)));
  } else {
    writeFloat(v, -readFloat(v));
  }
}

bool isZero(const word_t* number) {
  if (isIntNumber(number)) return readInt(number) == 0;
  // -0.0 compares equal and counts as zero; NaN does not.
  if (isFloatNumber(number)) return readFloat(number) == 0.0;
  throw std::runtime_error("isZero");
}

std::int32_t requireInt(const_ref_val number) {
  if (!isIntNumber(number.data)) throw rex::typeMismatchException("Int", "Float");
  return readInt(number.data);
}

double requireFloat(const_ref_val number) {
  // An Int is refused, not converted, so callers that accept both kinds need numberAsDouble
  // instead.
  if (!isFloatNumber(number.data)) throw rex::typeMismatchException("Float", "Int");
  return readFloat(number.data);
}

void boolAdd(ref_val left, const_ref_val right) {
  const bool b = readBool(left.data);
  if (right.kind == K::Bool) {
    writeBool(left.data, b || readBool(right.data));
  } else if (right.kind == K::Number) {
    // The sum is formed in 64 bits, so true + 2147483647 stays nonzero instead of overflowing.
    // True + -1 is 0 and gives false.
    writeBool(left.data, static_cast<std::int64_t>(b ? 1 : 0) + numberTruth(right.data) != 0);
  } else {
    refusePair("+", left, right);
  }
}

void boolSubtract(ref_val left, const_ref_val right) {
  const bool b = readBool(left.data);
  if (right.kind == K::Bool) {
    writeBool(left.data, b != readBool(right.data));
  } else if (right.kind == K::Number) {
    // A difference is nonzero exactly when the two sides differ, so no subtraction is needed: true
    // - 1 gives false, true - 2 gives true.
    writeBool(left.data, (b ? 1 : 0) != numberTruth(right.data));
  } else {
    refusePair("-", left, right);
  }
}

void boolMultiply(ref_val left, const_ref_val right) {
  const bool b = readBool(left.data);
  if (right.kind == K::Bool) {
    writeBool(left.data, b && readBool(right.data));
  } else if (right.kind == K::Number) {
    writeBool(left.data, b && numberTruth(right.data) != 0);
  } else {
    refusePair("*", left, right);
  }
}

void boolNot(ref_val value) { writeBool(value.data, !readBool(value.data)); }

void poseAdd(ref_val left, const_ref_val right) {
  if (right.kind != K::Pose) throw rex::unsupportedOperandException("+", "Pose");
  PoseValues l = readPose(left.data);
  const PoseValues r = readPose(right.data);
  // Adds component by component, rx, ry and rz included; the poses are not composed as
  // transformations.
  for (unsigned i = 0; i < 6; ++i) l[i] += r[i];
  writePose(left.data, l);
}

void poseSubtract(ref_val left, const_ref_val right) {
  if (right.kind != K::Pose) throw rex::unsupportedOperandException("-", "Pose");
  PoseValues l = readPose(left.data);
  const PoseValues r = readPose(right.data);
  for (unsigned i = 0; i < 6; ++i) l[i] -= r[i];
  writePose(left.data, l);
}

}  // namespace runtime
