#pragma once
// What the operator tables do for a kind that does not support an operator.
//
// The arithmetic, sign, negation and comparison opcodes dispatch on the kind
// of their left (or only) operand through one table of 16 entries per
// operator. This file holds which entries are supported (their operations
// live with the operators) and the refusal of every other entry:
//   S  unsupportedOperandException(operator text, type name of the value)
//   P  unsupportedOperandPairException(operator text, left type name,
//      right type name)
// A refusal throws before anything changes.

#include <cstdint>
#include <string>

#include "vkcontrol/runtime/vm/Value.h"

namespace runtime {

enum class TableOperator : std::uint8_t {
  Add = 0,
  Subtract,
  Multiply,
  Divide,
  Modulo,
  Positive,
  Negative,
  Not,
  Compare,
};
inline constexpr unsigned TABLE_OPERATOR_COUNT = 9;

enum class Refusal : std::uint8_t { Supported, Single, Pair };

// The entry of an operator for a left operand kind.
Refusal refusalOf(TableOperator op, ValueKind leftKind);

// "+", "-", "*", "/", "%", "+", "-", "'not'"; Compare has no fixed text (use
// compareOperatorText).
const char* operatorText(TableOperator op);

// Text of a COMPARE_OP code: "==", "!=", the single byte 0xF2, the single
// byte 0xF3, ">", "<". Another code raises std::runtime_error
// "Invalid compare oparator: " and the code.
std::string compareOperatorText(std::int32_t code);

// Type name of a refused value: as getTypeName, except that every Number is
// "Number".
const char* refusedTypeName(const_ref_val value);

// Throws the refusal of the operator's entry for the left operand's kind.
// `right` is used by the pair form (binary operators; ignored otherwise),
// `compareCode` by Compare. A supported entry raises std::logic_error (a
// caller that asks for a refusal of a supported entry is wrong).
[[noreturn]] void refuseOperation(TableOperator op, const_ref_val left, const_ref_val right = {},
                                  std::int32_t compareCode = 0);

}  // namespace runtime
