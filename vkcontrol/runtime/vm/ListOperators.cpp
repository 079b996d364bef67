// Arithmetic operators of lists and matrices, in place, element by element.

#include <cstring>

#include "exceptions/ScriptExceptions.h"
#include "vkcontrol/runtime/vm/ListValue.h"
#include "vkcontrol/runtime/vm/NumberValue.h"
#include "vkcontrol/runtime/vm/Operators.h"

namespace runtime {

namespace {

namespace rex = runtime_exception;
using K = ValueKind;
using Op = TableOperator;

// Applies op to each element with either one Number or the element at the same index of an equally
// long list. Elements may be of other kinds than Number, so the work goes through applyBinary()
// element by element; if that throws part way, the elements before keep their new values. An empty
// list combined with a Number stays empty, whatever its element type.
void listElementwise(list_val& list, Op op, const_ref_val right) {
  const char* text = operatorText(op);
  if (right.kind == K::Number) {
    for (std::uint32_t i = 0; i < list.length(); ++i) applyBinary(op, list.elementRef(i), right);
    return;
  }
  if (right.kind == K::List) {
    const list_val r = list_val::of(right);
    // Lengths are compared before the first element changes, so a mismatch leaves the list
    // untouched.
    if (r.length() != list.length()) {
      throw rex::unsupportedOperandPairDimException(text, list.dimensionText(), r.dimensionText());
    }
    for (std::uint32_t i = 0; i < list.length(); ++i) applyBinary(op, list.elementRef(i), r.at(i));
    return;
  }
  throw rex::unsupportedOperandPairException(text, "List", getTypeName(right));
}

// leftNumber OP element for every element, stored into the element. The
// element kind is checked first: a Number result does not fit the slot of
// any other kind.
template <class Operation>
void listReverse(list_val& list, Op op, const_ref_val leftNumber, Operation operation) {
  // at(0) throws on an empty list, so this return must come first; the element type of an empty
  // list is therefore not checked.
  if (list.length() == 0) return;
  const const_ref_val first = list.at(0);
  if (first.kind != K::Number) {
    throw rex::unsupportedOperandPairException(operatorText(op), getTypeName(leftNumber), getTypeName(first));
  }
  for (std::uint32_t i = 0; i < list.length(); ++i) {
    const ref_val element = list.elementRef(i);
    // The operation writes its result over its left operand, so each element starts from a fresh
    // copy of leftNumber: 10 minus [1, 2] gives [9, 8], whereas one shared copy would give 9 and
    // then 9 - 2 = 7.
    word_t result[NUMBER_WORDS];
    std::memcpy(result, leftNumber.data, sizeof result);
    operation(ref_val{result, K::Number}, element);
    std::memcpy(element.data, result, sizeof result);
  }
}

// Matrix cells are Numbers, so the operation runs on them directly and op serves only for the
// error texts. With acceptsMatrix false, a matrix on the right falls through to the
// unsupported-operand error at the end.
template <class Operation>
void matrixElementwise(matrix_val& m, Op op, const_ref_val right, bool acceptsMatrix, Operation operation) {
  const char* text = operatorText(op);
  if (right.kind == K::Number) {
    for (std::uint32_t k = 0; k < m.elementCount(); ++k) operation(ref_val{m.numberAt(k), K::Number}, right);
    return;
  }
  if (right.kind == K::Matrix && acceptsMatrix) {
    const matrix_val r = matrix_val::of(right);
    // Both dimensions are compared rather than elementCount(): a 2x3 and a 3x2 matrix both have 6
    // elements but do not match. After this check the same k names the same cell in both.
    if (r.rows() != m.rows() || r.columns() != m.columns()) {
      throw rex::unsupportedOperandPairDimException(text, m.dimensionText(), r.dimensionText());
    }
    for (std::uint32_t k = 0; k < m.elementCount(); ++k) {
      operation(ref_val{m.numberAt(k), K::Number}, const_ref_val{r.numberAt(k), K::Number});
    }
    return;
  }
  throw rex::unsupportedOperandPairException(text, "Matrix", getTypeName(right));
}

// Computes leftNumber OP element through a scratch Number, as listReverse() does. leftNumber must
// be a Number, since NUMBER_WORDS words are copied from it.
template <class Operation>
void matrixReverse(matrix_val& m, const_ref_val leftNumber, Operation operation) {
  for (std::uint32_t k = 0; k < m.elementCount(); ++k) {
    word_t* element = m.numberAt(k);
    word_t result[NUMBER_WORDS];
    std::memcpy(result, leftNumber.data, sizeof result);
    operation(ref_val{result, K::Number}, const_ref_val{element, K::Number});
    std::memcpy(element, result, sizeof result);
  }
}

}  // namespace

void list_val::add(const_ref_val right) { listElementwise(*this, Op::Add, right); }
void list_val::subtract(const_ref_val right) { listElementwise(*this, Op::Subtract, right); }
void list_val::multiply(const_ref_val right) { listElementwise(*this, Op::Multiply, right); }
void list_val::divide(const_ref_val right) { listElementwise(*this, Op::Divide, right); }
void list_val::modulo(const_ref_val right) { listElementwise(*this, Op::Modulo, right); }

// Uses applyUnary() because list elements can be of various kinds; matrix_val::negate() can call
// numberNegate() directly.
void list_val::negate() {
  for (std::uint32_t i = 0; i < length(); ++i) applyUnary(Op::Negative, elementRef(i));
}

// The list holds the right operands and receives the results: with leftNumber 10, [1, 4] becomes
// [9, 6].
void list_val::reverseSubtract(const_ref_val leftNumber) {
  listReverse(*this, Op::Subtract, leftNumber, numberSubtract);
}
void list_val::reverseDivide(const_ref_val leftNumber) { listReverse(*this, Op::Divide, leftNumber, numberDivide); }
void list_val::reverseModulo(const_ref_val leftNumber) { listReverse(*this, Op::Modulo, leftNumber, numberModulo); }

void matrix_val::add(const_ref_val right) { matrixElementwise(*this, Op::Add, right, true, numberAdd); }
void matrix_val::subtract(const_ref_val right) { matrixElementwise(*this, Op::Subtract, right, true, numberSubtract); }
// Passing false limits the right side to a Number, so two matrices are not multiplied cell by cell
// but raise an error.
void matrix_val::multiply(const_ref_val right) {
  matrixElementwise(*this, Op::Multiply, right, false, numberMultiply);
}
void matrix_val::divide(const_ref_val right) { matrixElementwise(*this, Op::Divide, right, false, numberDivide); }
void matrix_val::modulo(const_ref_val right) { matrixElementwise(*this, Op::Modulo, right, false, numberModulo); }

void matrix_val::negate() {
  for (std::uint32_t k = 0; k < elementCount(); ++k) numberNegate(ref_val{numberAt(k), K::Number});
}

void matrix_val::reverseSubtract(const_ref_val leftNumber) { matrixReverse(*this, leftNumber, numberSubtract); }
void matrix_val::reverseDivide(const_ref_val leftNumber) { matrixReverse(*this, leftNumber, numberDivide); }
void matrix_val::reverseModulo(const_ref_val leftNumber) { matrixReverse(*this, leftNumber, numberModulo); }

}  // namespace runtime
