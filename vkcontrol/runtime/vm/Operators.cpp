// The operator tables and the arithmetic, logical and comparison opcodes on a
// thread's stack.

#include "vkcontrol/runtime/vm/Operators.h"

#include <array>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "exceptions/ScriptExceptions.h"
#include "vkcontrol/runtime/vm/Comparisons.h"
#include "vkcontrol/runtime/vm/ListValue.h"
#include "vkcontrol/runtime/vm/NumberValue.h"
#include "vkcontrol/runtime/vm/StringValue.h"
#include "vkcontrol/runtime/vm/ValueStack.h"

namespace runtime {

namespace {

namespace rex = runtime_exception;
using K = ValueKind;
using Op = TableOperator;

using BinaryEntry = void (*)(ref_val left, const_ref_val right);
using UnaryEntry = void (*)(ref_val value);

template <Op op>
void refuseBinary(ref_val left, const_ref_val right) {
  refuseOperation(op, left, right);
}
template <Op op>
void refuseUnary(ref_val value) {
  refuseOperation(op, value);
}

// A string + any value appends the value's text form (a string its text).
void stringAdd(ref_val left, const_ref_val right) { string_val::of(left).append(right); }

void listAdd(ref_val l, const_ref_val r) { list_val::of(l).add(r); }
void listSubtract(ref_val l, const_ref_val r) { list_val::of(l).subtract(r); }
void listMultiply(ref_val l, const_ref_val r) { list_val::of(l).multiply(r); }
void listDivide(ref_val l, const_ref_val r) { list_val::of(l).divide(r); }
void listModulo(ref_val l, const_ref_val r) { list_val::of(l).modulo(r); }
void listNegate(ref_val v) { list_val::of(v).negate(); }
void matrixAdd(ref_val l, const_ref_val r) { matrix_val::of(l).add(r); }
void matrixSubtract(ref_val l, const_ref_val r) { matrix_val::of(l).subtract(r); }
void matrixMultiply(ref_val l, const_ref_val r) { matrix_val::of(l).multiply(r); }
void matrixDivide(ref_val l, const_ref_val r) { matrix_val::of(l).divide(r); }
void matrixModulo(ref_val l, const_ref_val r) { matrix_val::of(l).modulo(r); }
void matrixNegate(ref_val v) { matrix_val::of(v).negate(); }
void unchanged(ref_val) {}

// One table of 16 entries per operator, by the kind of the left operand:
// None, Function, Builtin Function, String, Reference, XMLRPC Instance,
// Link Frame, Pose, Bool, Number, List, Matrix, Struct, Value Pointer,
// Thread, EIP Instance. The refusals are those of UnsupportedOperations.h.
template <Op op>
constexpr std::array<BinaryEntry, VALUE_KIND_COUNT> refusingBinaryTable() {
  std::array<BinaryEntry, VALUE_KIND_COUNT> t{};
  for (auto& e : t) e = refuseBinary<op>;
  return t;
}
template <Op op>
constexpr std::array<UnaryEntry, VALUE_KIND_COUNT> refusingUnaryTable() {
  std::array<UnaryEntry, VALUE_KIND_COUNT> t{};
  for (auto& e : t) e = refuseUnary<op>;
  return t;
}
constexpr unsigned at(K kind) { return static_cast<unsigned>(kind); }

constexpr std::array<BinaryEntry, VALUE_KIND_COUNT> ADD_TABLE = [] {
  auto t = refusingBinaryTable<Op::Add>();
  t[at(K::String)] = stringAdd;
  t[at(K::Pose)] = poseAdd;
  t[at(K::Bool)] = boolAdd;
  t[at(K::Number)] = numberAdd;
  t[at(K::List)] = listAdd;
  t[at(K::Matrix)] = matrixAdd;
  return t;
}();
constexpr std::array<BinaryEntry, VALUE_KIND_COUNT> SUBTRACT_TABLE = [] {
  auto t = refusingBinaryTable<Op::Subtract>();
  t[at(K::Pose)] = poseSubtract;
  t[at(K::Bool)] = boolSubtract;
  t[at(K::Number)] = numberSubtract;
  t[at(K::List)] = listSubtract;
  t[at(K::Matrix)] = matrixSubtract;
  return t;
}();
constexpr std::array<BinaryEntry, VALUE_KIND_COUNT> MULTIPLY_TABLE = [] {
  auto t = refusingBinaryTable<Op::Multiply>();
  t[at(K::Bool)] = boolMultiply;
  t[at(K::Number)] = numberMultiply;
  t[at(K::List)] = listMultiply;
  t[at(K::Matrix)] = matrixMultiply;
  return t;
}();
constexpr std::array<BinaryEntry, VALUE_KIND_COUNT> DIVIDE_TABLE = [] {
  auto t = refusingBinaryTable<Op::Divide>();
  t[at(K::Number)] = numberDivide;
  t[at(K::List)] = listDivide;
  t[at(K::Matrix)] = matrixDivide;
  return t;
}();
constexpr std::array<BinaryEntry, VALUE_KIND_COUNT> MODULO_TABLE = [] {
  auto t = refusingBinaryTable<Op::Modulo>();
  t[at(K::Number)] = numberModulo;
  t[at(K::List)] = listModulo;
  t[at(K::Matrix)] = matrixModulo;
  return t;
}();
constexpr std::array<UnaryEntry, VALUE_KIND_COUNT> NEGATIVE_TABLE = [] {
  auto t = refusingUnaryTable<Op::Negative>();
  t[at(K::Number)] = numberNegate;
  t[at(K::List)] = listNegate;
  t[at(K::Matrix)] = matrixNegate;
  return t;
}();
constexpr std::array<UnaryEntry, VALUE_KIND_COUNT> POSITIVE_TABLE = [] {
  auto t = refusingUnaryTable<Op::Positive>();
  t[at(K::Number)] = unchanged;
  t[at(K::List)] = unchanged;
  t[at(K::Matrix)] = unchanged;
  return t;
}();
constexpr std::array<UnaryEntry, VALUE_KIND_COUNT> NOT_TABLE = [] {
  auto t = refusingUnaryTable<Op::Not>();
  t[at(K::Bool)] = boolNot;
  return t;
}();

const std::array<BinaryEntry, VALUE_KIND_COUNT>& binaryTable(Op op) {
  switch (op) {
    case Op::Add:
      return ADD_TABLE;
    case Op::Subtract:
      return SUBTRACT_TABLE;
    case Op::Multiply:
      return MULTIPLY_TABLE;
    case Op::Divide:
      return DIVIDE_TABLE;
    default:
      return MODULO_TABLE;
  }
}

// --- operand order rules ------------------------------------------------------

bool isArithmeticKind(K kind) {
  return kind == K::Bool || kind == K::Number || kind == K::List || kind == K::Matrix;
}

bool isScalarType(std::uint32_t code) { return code == RUNTIME_VARIABLE_TYPE_BOOL || isNumberType(code); }

// A constant string on the left of a string + string becomes a variable
// string with the same text; the right string goes back on top unchanged.
void makeLeftStringVariable(ValueStack& stack) {
  word_t right[string_val::WORDS];
  std::memcpy(right, stack.fromTop(0).data, sizeof right);
  const std::uint32_t rightCode = stack.typeFromTop(0);
  // A constant text lives in its table, which never moves it.
  const std::string_view text = string_val::of(stack.fromTop(1)).view();
  stack.pop(2);
  stack.pushString(text);
  stack.pushBytes(right, rightCode, string_val::BYTES);
}

// The pair check of BINARY_ADD; a refused pair is swapped and checked once
// more by the caller.
// The storage type code the pair rules look at (every number is Num).
std::uint32_t pairCode(const_ref_val v) {
  switch (v.kind) {
    case K::Number:
      return RUNTIME_VARIABLE_TYPE_NUM;
    case K::Bool:
      return RUNTIME_VARIABLE_TYPE_BOOL;
    case K::List:
      return RUNTIME_VARIABLE_TYPE_LIST;
    case K::Matrix:
      return RUNTIME_VARIABLE_TYPE_MATRIX;
    default:
      return getValueType(v);
  }
}

bool acceptsAddPair(ValueStack& stack) {
  const std::uint32_t left = pairCode(stack.fromTop(1));
  const std::uint32_t right = pairCode(stack.fromTop(0));
  if (left == RUNTIME_VARIABLE_TYPE_LIST && right == RUNTIME_VARIABLE_TYPE_LIST) return true;
  if (left == RUNTIME_VARIABLE_TYPE_MATRIX && right == RUNTIME_VARIABLE_TYPE_MATRIX) return true;
  if (left == RUNTIME_VARIABLE_TYPE_VAR_STRING) return isStringType(right);
  if (left == RUNTIME_VARIABLE_TYPE_CONST_STRING) {
    if (!isStringType(right)) return false;
    makeLeftStringVariable(stack);
    return true;
  }
  if (isScalarType(left) || left == RUNTIME_VARIABLE_TYPE_LIST || left == RUNTIME_VARIABLE_TYPE_MATRIX) {
    return isScalarType(right);
  }
  return false;
}

[[noreturn]] void refuseTopPair(const ValueStack& stack, const char* text) {
  throw rex::unsupportedOperandPairException(text, getTypeName(stack.fromTop(1)), getTypeName(stack.fromTop(0)));
}

// The right operand moves to the scratch stack, the left (now the top) is
// computed in place through the table; the scratch copy goes when done.
void applyOnTop(ValueStack& stack, ValueStack& scratch, Op op) {
  // The right operand's copy must not land where the left operand is.
  if (&scratch == &stack) throw std::logic_error("binary operator: the scratch stack is the operand stack");
  scratch.pushValue(stack.fromTop(0));
  stack.pop();
  try {
    applyBinary(op, stack.refFromTop(0), scratch.fromTop(0));
  } catch (...) {
    scratch.pop();
    throw;
  }
  scratch.pop();
}

// number - list, number / matrix ...: the list or matrix on top takes the
// result and the number beneath it goes.
void applyReversed(ValueStack& stack, Op op) {
  const const_ref_val number = stack.fromTop(1);
  const ref_val target = stack.refFromTop(0);
  if (target.kind == K::List) {
    list_val list = list_val::of(target);
    if (op == Op::Subtract) list.reverseSubtract(number);
    if (op == Op::Divide) list.reverseDivide(number);
    if (op == Op::Modulo) list.reverseModulo(number);
  } else {
    matrix_val m = matrix_val::of(target);
    if (op == Op::Subtract) m.reverseSubtract(number);
    if (op == Op::Divide) m.reverseDivide(number);
    if (op == Op::Modulo) m.reverseModulo(number);
  }
  stack.pop(1, 1);
}

// BINARY_SUB, BINARY_DIV, BINARY_MOD (no swap).
void binaryNoSwap(ValueStack& stack, ValueStack& scratch, Op op) {
  const K left = stack.fromTop(1).kind;
  const K right = stack.fromTop(0).kind;
  if (left == K::Number && (right == K::List || right == K::Matrix)) {
    applyReversed(stack, op);
    return;
  }
  if (!isArithmeticKind(left) || !isArithmeticKind(right)) refuseTopPair(stack, operatorText(op));
  applyOnTop(stack, scratch, op);
}

void matrixProduct(ValueStack& stack) {
  const matrix_val left = matrix_val::of(stack.fromTop(1));
  const matrix_val right = matrix_val::of(stack.fromTop(0));
  if (left.columns() != right.rows()) {
    throw rex::unsupportedOperandPairDimException("*", left.dimensionText(), right.dimensionText());
  }
  const math::MatrixMN a = left.toMatrixMN();
  const math::MatrixMN b = right.toMatrixMN();
  // An operand without elements (rows or columns of none) gives the empty
  // matrix; the math type has no matrix of 0 rows or columns.
  const math::MatrixMN product = a.rows() == 0 || a.cols() == 0 || b.cols() == 0 ? math::MatrixMN() : a * b;
  stack.pop(2);
  stack.pushMatrix(product);
}

void matrixListProduct(ValueStack& stack) {
  const matrix_val m = matrix_val::of(stack.fromTop(1));
  const list_val list = list_val::of(stack.fromTop(0));
  if (m.columns() != list.length()) {
    throw rex::unsupportedOperandPairDimException("*", m.dimensionText(), list.dimensionText());
  }
  const math::VectorNd product = m.toMatrixMN() * list.toVectorNd();
  stack.pop(2);
  stack.pushNumberList(product);
}

// The truth value of a logical operand: a Bool, or a Number that is not 0.
bool truthOf(const_ref_val v, bool& known) {
  known = true;
  if (v.kind == K::Bool) return readBool(v.data);
  if (v.kind == K::Number) return !isZero(v.data);
  known = false;
  return false;
}

template <class Combine>
void logical(ValueStack& stack, const char* text, Combine combine) {
  bool leftKnown;
  bool rightKnown;
  const bool l = truthOf(stack.fromTop(1), leftKnown);
  const bool r = truthOf(stack.fromTop(0), rightKnown);
  if (!leftKnown || !rightKnown) refuseTopPair(stack, text);
  stack.pop(2);
  stack.pushBool(combine(l, r));
}

}  // namespace

void applyBinary(TableOperator op, ref_val left, const_ref_val right) {
  binaryTable(op)[static_cast<unsigned>(left.kind) & 0xFu](left, right);
}

void applyUnary(TableOperator op, ref_val value) {
  const unsigned k = static_cast<unsigned>(value.kind) & 0xFu;
  switch (op) {
    case Op::Negative:
      NEGATIVE_TABLE[k](value);
      return;
    case Op::Positive:
      POSITIVE_TABLE[k](value);
      return;
    case Op::Not:
      NOT_TABLE[k](value);
      return;
    default:
      throw std::logic_error("applyUnary: not a unary operator");
  }
}

namespace {

// A pair of Numbers on top: the table's entry computes the left one in place
// with the right one where it lies, and the right one goes, as applyOnTop
// would leave them, without the scratch copy. Where the copy would not fit
// in the scratch stack as it is, applyOnTop runs, to grow it or refuse.
template <void (*entry)(ref_val, const_ref_val)>
[[gnu::always_inline]] inline bool numbersOnTop(ValueStack& stack, const ValueStack& scratch) {
  word_t* left;
  const word_t* right;
  if (&scratch == &stack || !scratch.fitsWithoutGrowth(NUMBER_WORDS, 1) || !stack.topNumberPair(left, right)) {
    return false;
  }
  entry(ref_val{left, K::Number}, const_ref_val{right, K::Number});
  stack.pop();
  return true;
}

}  // namespace

void binaryAdd(ValueStack& stack, ValueStack& scratch) {
  if (numbersOnTop<numberAdd>(stack, scratch)) return;
  if (stack.size() < 2) {
    throw rex::argumentErrorAtLeastException("+", 2, static_cast<std::int32_t>(stack.size()));
  }
  if (!acceptsAddPair(stack)) {
    stack.swapTop();
    if (!acceptsAddPair(stack)) refuseTopPair(stack, "+");
  }
  applyOnTop(stack, scratch, Op::Add);
}

void binarySubtract(ValueStack& stack, ValueStack& scratch) {
  if (numbersOnTop<numberSubtract>(stack, scratch)) return;
  binaryNoSwap(stack, scratch, Op::Subtract);
}
void binaryDivide(ValueStack& stack, ValueStack& scratch) {
  if (numbersOnTop<numberDivide>(stack, scratch)) return;
  binaryNoSwap(stack, scratch, Op::Divide);
}
void binaryModulo(ValueStack& stack, ValueStack& scratch) {
  if (numbersOnTop<numberModulo>(stack, scratch)) return;
  binaryNoSwap(stack, scratch, Op::Modulo);
}

void binaryMultiply(ValueStack& stack, ValueStack& scratch) {
  if (numbersOnTop<numberMultiply>(stack, scratch)) return;
  if (stack.fromTop(1).kind == K::Number && (stack.fromTop(0).kind == K::List || stack.fromTop(0).kind == K::Matrix)) {
    stack.swapTop();
  }
  const K left = stack.fromTop(1).kind;
  const K right = stack.fromTop(0).kind;
  if (left == K::Matrix && right == K::Matrix) {
    matrixProduct(stack);
    return;
  }
  if (left == K::Matrix && right == K::List) {
    matrixListProduct(stack);
    return;
  }
  const bool accepted = ((left == K::Bool || left == K::Number || left == K::List) && isArithmeticKind(right)) ||
                        (left == K::Matrix && (right == K::Bool || right == K::Number));
  if (!accepted) refuseTopPair(stack, "*");
  applyOnTop(stack, scratch, Op::Multiply);
}

void unaryNot(ValueStack& stack) { applyUnary(Op::Not, stack.refFromTop(0)); }
void unaryPositive(ValueStack& stack) { applyUnary(Op::Positive, stack.refFromTop(0)); }
void unaryNegative(ValueStack& stack) { applyUnary(Op::Negative, stack.refFromTop(0)); }

void binaryOr(ValueStack& stack) {
  logical(stack, "'or'", [](bool a, bool b) { return a || b; });
}
void binaryXor(ValueStack& stack) {
  logical(stack, "'xor'", [](bool a, bool b) { return a != b; });
}
void binaryAnd(ValueStack& stack) {
  logical(stack, "'and'", [](bool a, bool b) { return a && b; });
}

void compareOp(ValueStack& stack, std::int32_t code) {
  const bool result = compareValues(stack.fromTop(1), stack.fromTop(0), code);
  stack.pop(2);
  stack.pushBool(result);
}

}  // namespace runtime
