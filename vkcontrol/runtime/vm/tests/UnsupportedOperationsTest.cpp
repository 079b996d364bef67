/*
 * Checks the refusal of operators on operand types that do not support them, from the wording of
 * the message down to the table behind it. One test calls refuseOperation with built values and
 * compares the text thrown. Another prints the table of refusalOf as one string for each kind,
 * where Single leads to a message naming the left type and Pair to one naming both types. The last
 * covers the compare operators, whose text depends on a separate code.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "exceptions/ScriptExceptions.h"
#include "testsupport/TestEnvironment.h"
#include "vkcontrol/runtime/vm/UnsupportedOperations.h"
#include "vkcontrol/runtime/vm/tests/ValueBuilder.h"

namespace {

using namespace runtime;
using vmtest::scriptError;
using vmtest::ValueBuilder;
namespace rex = runtime_exception;
using Op = TableOperator;

// Turns the thrown message into a return value so that rows can be compared as strings. Unary
// operators leave right empty, and a call that returns normally yields a marker text that matches
// no expected message.
std::string refusal(Op op, const_ref_val left, const_ref_val right = {}, std::int32_t code = 0) {
  try {
    refuseOperation(op, left, right, code);
  } catch (const RuntimeException& e) {
    return e.what();
  }
  return "<no refusal>";
}

TEST(UnsupportedOperations, RefusalTexts) {
  ValueBuilder b;
  // Serves as the right operand in many rows, also where the row is named "- 1": the message names
  // types and not values, so the number has no influence.
  const ref_val two = b.integer(2);
  struct Row {
    const char* name;
    Op op;
    const_ref_val left;
    const_ref_val right;
    std::int32_t code;
    std::string expected;
  };
  // Single messages name the kind, so both 5 and 5.5 are a "Number", whereas pair messages name
  // the exact type, Int or Float. The code column matters for Compare rows, where 0, 2 and 5
  // select the operator text.
  const Row rows[] = {
      {"const string - 1", Op::Subtract, b.constant("s"), two, 0,
       "Type error: Unsupported operand - for type Const String"},
      {"variable string - 1", Op::Subtract, b.text("s"), two, 0,
       "Type error: Unsupported operand - for type Variable String"},
      {"True / 2", Op::Divide, b.boolean(true), two, 0, "Type error: Unsupported operand type(s) for /: Bool and Int"},
      {"True % 2.5", Op::Modulo, b.boolean(true), b.real(2.5), 0,
       "Type error: Unsupported operand type(s) for %: Bool and Float"},
      {"not 5", Op::Not, b.integer(5), {}, 0, "Type error: Unsupported operand 'not' for type Number"},
      {"not 5.5", Op::Not, b.real(5.5), {}, 0, "Type error: Unsupported operand 'not' for type Number"},
      {"-pose", Op::Negative, b.pose({}), {}, 0, "Type error: Unsupported operand - for type Pose"},
      {"+True", Op::Positive, b.boolean(true), {}, 0, "Type error: Unsupported operand + for type Bool"},
      {"None % 1", Op::Modulo, b.none(), two, 0, "Type error: Unsupported operand type(s) for %: None and Int"},
      {"struct == struct", Op::Compare, b.structure({}), b.structure({}), 0,
       "Type error: Unsupported operand == for type Struct"},
      {"thread >= thread", Op::Compare, b.word(ValueKind::Thread, 0), b.word(ValueKind::Thread, 0), 2,
       "Type error: Unsupported operand \xF2 for type Thread"},
      {"function * 2", Op::Multiply, b.word(ValueKind::Function, 0), two, 0,
       "Type error: Unsupported operand * for type Function"},
      {"void ref + 1", Op::Add, b.reference(8, 0), two, 0, "Type error: Unsupported operand + for type Void Ref"},
      {"eip < x", Op::Compare, b.word(ValueKind::EipInstance, 1), two, 5,
       "Type error: Unsupported operand < for type EIP Instance"},
  };
  for (const Row& row : rows) EXPECT_EQ(refusal(row.op, row.left, row.right, row.code), row.expected) << row.name;

  // The code word 3 is not one of the reference types, so looking up the type name fails before a
  // refusal text can be built.
  EXPECT_EQ(scriptError<rex::unknownRuntimeErrorException>([&] { refuseOperation(Op::Add, b.reference(3, 0), two); }),
            "unknown_runtime_error:ref_val\\:\\:getTypeName() called with invalid type!:");
  // Number + Number is supported, so asking for its refusal is a caller's mistake and raises
  // logic_error instead of a script error.
  EXPECT_THROW(refuseOperation(Op::Add, two, two), std::logic_error);
}

// The table, row by row, as a text: o supported, S single, P pair.
TEST(UnsupportedOperations, EntryTable) {
  // Columns follow TableOperator: + - * / %, unary + and -, not, compare. Bool reads "oooPPSSoo",
  // which fits the rows above: True / 2 names both types, +True names one. A new kind needs its
  // own row here, because the array is sized by VALUE_KIND_COUNT and a missing entry would be
  // null.
  const char* const expected[VALUE_KIND_COUNT] = {
      "SSSSPSSSo",  // None
      "SSSSPSSSS",  // Function
      "SSSSPSSSS",  // Builtin Function
      "oSSSPSSSo",  // String
      "SSSSPSSSS",  // Reference
      "SSSSPSSSS",  // XMLRPC Instance
      "SSSSPSSSS",  // Link Frame
      "ooSSPSSSo",  // Pose
      "oooPPSSoo",  // Bool
      "oooooooSo",  // Number
      "oooooooSo",  // List
      "oooooooSo",  // Matrix
      "SSSSPSSSS",  // Struct
      "SSSSPSSSS",  // Value Pointer
      "SSSSPSSSS",  // Thread
      "SSSSPSSSS",  // EIP Instance
  };
  for (unsigned kind = 0; kind < VALUE_KIND_COUNT; ++kind) {
    std::string row;
    for (unsigned op = 0; op < TABLE_OPERATOR_COUNT; ++op) {
      const Refusal r = refusalOf(static_cast<Op>(op), static_cast<ValueKind>(kind));
      row += r == Refusal::Supported ? 'o' : (r == Refusal::Single ? 'S' : 'P');
    }
    EXPECT_EQ(row, expected[kind]) << "kind " << kind;
  }
  // Compare is left out since its text depends on the code. The quotes around 'not' belong to the
  // operator text itself, which is why the messages show them for this operator alone.
  const char* texts[] = {"+", "-", "*", "/", "%", "+", "-", "'not'"};
  for (unsigned op = 0; op < 8; ++op) EXPECT_STREQ(operatorText(static_cast<Op>(op)), texts[op]);
}

TEST(UnsupportedOperations, CompareOperatorTexts) {
  const char* const texts[] = {"==", "!=", "\xF2", "\xF3", ">", "<"};
  for (std::int32_t code = 0; code < 6; ++code) EXPECT_EQ(compareOperatorText(code), texts[code]);
  // The text must be the single byte itself, not a multi-byte encoding of a symbol.
  EXPECT_EQ(compareOperatorText(2).size(), 1u);
  // Both ends of the range 0 to 5 are tested, and -1 must be printed as a signed number.
  EXPECT_EQ(vktest::thrownText<std::runtime_error>([] { compareOperatorText(6); }), "Invalid compare oparator: 6");
  EXPECT_EQ(vktest::thrownText<std::runtime_error>([] { compareOperatorText(-1); }), "Invalid compare oparator: -1");
}

}  // namespace
