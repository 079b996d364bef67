#pragma once
// The operators of script values.
//
// Numbers, Bools and poses are computed in place in the storage of the left
// operand; the right operand is read only. Int +, - and * wrap modulo 2^32;
// / and % always give a Float (% is the C fmod); a zero divisor gives an
// IEEE infinity or NaN and raises nothing.
//
// Every table-driven operator has one table of 16 entries indexed by the
// value kind of its left (or only) operand; the element-wise list operations
// use the same tables for each element, so a list of lists recurses and a
// list of strings appends. The opcode functions at the end apply the operand
// order rules of the arithmetic, logical and comparison opcodes to the two
// top entries of a thread's stack.

#include <cstdint>

#include "vkcontrol/runtime/vm/UnsupportedOperations.h"
#include "vkcontrol/runtime/vm/Value.h"

namespace runtime {

class ValueStack;

// --- numbers ----------------------------------------------------------------
// Right operand a Number or a Bool (True counts 1, False 0, the left keeps its
// tag); any other right operand raises unsupportedOperandPairException
// (operator text, "Int"/"Float", type name of the right).
void numberAdd(ref_val left, const_ref_val right);
void numberSubtract(ref_val left, const_ref_val right);
// Bool right: True keeps the left, False makes it 0 (Int) or 0.0 x left.
void numberMultiply(ref_val left, const_ref_val right);
// Right operand a Number only; the result is a Float.
void numberDivide(ref_val left, const_ref_val right);
void numberModulo(ref_val left, const_ref_val right);
// Int: two's-complement negation (INT32_MIN stays); Float: the sign flips.
void numberNegate(ref_val value);
// Int 0, Float 0.0 or -0.0 (not NaN). A tag that is neither raises
// std::runtime_error("isZero").
bool isZero(const word_t* number);
inline bool isZero(const_ref_val number) { return isZero(number.data); }
// The value of an Int; a Float raises typeMismatchException("Int", "Float").
std::int32_t requireInt(const_ref_val number);
// The value of a Float; an Int raises typeMismatchException("Float", "Int").
double requireFloat(const_ref_val number);

// --- Bools ------------------------------------------------------------------
// Bool right: or, exclusive or, and. Number right n (a Float truncated toward
// zero): b + n != 0, b != n, b and n != 0. Any other right operand raises
// unsupportedOperandPairException(operator text, "Bool", its type name).
void boolAdd(ref_val left, const_ref_val right);
void boolSubtract(ref_val left, const_ref_val right);
void boolMultiply(ref_val left, const_ref_val right);
void boolNot(ref_val value);

// --- poses ------------------------------------------------------------------
// Component by component (no rigid-body composition). A right operand that is
// not a Pose raises unsupportedOperandException("+" or "-", "Pose").
void poseAdd(ref_val left, const_ref_val right);
void poseSubtract(ref_val left, const_ref_val right);

// --- the operator tables ----------------------------------------------------------
// The entry of `op` (Add .. Modulo) for the left operand's kind, applied.
void applyBinary(TableOperator op, ref_val left, const_ref_val right);
// The entry of `op` (Positive, Negative, Not) for the value's kind, applied.
void applyUnary(TableOperator op, ref_val value);

// --- opcodes on a thread's stack ---------------------------------------------------
// BINARY_ADD .. BINARY_MOD: the left operand is the entry below the top, the
// right operand the top entry. The right operand is copied to the top of
// `scratch` (the program heap; never `stack` itself) while the result is
// computed in the left operand's storage, which stays on `stack` in its place.
// The reversed forms (number - list ...) and the products of matrices leave
// their new value in place of both operands.
void binaryAdd(ValueStack& stack, ValueStack& scratch);
void binarySubtract(ValueStack& stack, ValueStack& scratch);
void binaryMultiply(ValueStack& stack, ValueStack& scratch);
void binaryDivide(ValueStack& stack, ValueStack& scratch);
void binaryModulo(ValueStack& stack, ValueStack& scratch);
// UNARY_NOT, UNARY_POSITIVE, UNARY_NEGATIVE: the top entry changes in place.
void unaryNot(ValueStack& stack);
void unaryPositive(ValueStack& stack);
void unaryNegative(ValueStack& stack);
// BINARY_OR, BINARY_XOR, BINARY_AND: the truth values of two Bools or Numbers;
// both entries are replaced by a Bool.
void binaryOr(ValueStack& stack);
void binaryXor(ValueStack& stack);
void binaryAnd(ValueStack& stack);
// COMPARE_OP with a comparison code (0 ==, 1 !=, 2 >=, 3 <=, 4 >, 5 <): both
// entries are replaced by a Bool.
void compareOp(ValueStack& stack, std::int32_t code);

}  // namespace runtime
