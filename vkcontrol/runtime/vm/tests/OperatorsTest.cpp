// Arithmetic, unary and logical opcodes on a thread's stack: operand order
// rules, dispatch by kind, number and Bool arithmetic, and the list, matrix
// and pose operators.

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>

#include "vkcontrol/runtime/vm/ListValue.h"
#include "vkcontrol/runtime/vm/Operators.h"
#include "vkcontrol/runtime/vm/StringValue.h"
#include "vkcontrol/runtime/vm/tests/StackTestSupport.h"

namespace {

using namespace runtime;
using namespace vmtest;

// Names the operator functions as values, so that a table row can choose one.
enum class Opcode { Add, Sub, Mul, Div, Mod, Or, Xor, And, Neg, Pos, Not };

// Runs one opcode on operands already on the stack. The five arithmetic operators also take the
// heap, the logical and unary ones work with the stack alone. An exception passes through to the
// caller.
void execute(StackFixture& f, Opcode op) {
  switch (op) {
    case Opcode::Add:
      return binaryAdd(f.stack, f.heap);
    case Opcode::Sub:
      return binarySubtract(f.stack, f.heap);
    case Opcode::Mul:
      return binaryMultiply(f.stack, f.heap);
    case Opcode::Div:
      return binaryDivide(f.stack, f.heap);
    case Opcode::Mod:
      return binaryModulo(f.stack, f.heap);
    case Opcode::Or:
      return binaryOr(f.stack);
    case Opcode::Xor:
      return binaryXor(f.stack);
    case Opcode::And:
      return binaryAnd(f.stack);
    case Opcode::Neg:
      return unaryNegative(f.stack);
    case Opcode::Pos:
      return unaryPositive(f.stack);
    case Opcode::Not:
      return unaryNot(f.stack);
  }
}

// Keeps runTable from pushing a second operand for these three. A new unary opcode has to be added
// here as well as in execute.
bool isUnary(Opcode op) { return op == Opcode::Neg || op == Opcode::Pos || op == Opcode::Not; }

// "<type> <printed value>" of the result, or the error text. A binary opcode
// leaves exactly one entry; the heap is left as it was.
std::string run(Opcode op, Literal left, Literal right = nullptr) {
  StackFixture f;
  // Markers on both stacks: the 99 shows whether an operator leaves something on the heap or takes
  // too much from it, and the Bool beneath the operands shows whether it reaches too deep.
  f.heap.pushInt(99);
  f.stack.pushBool(false);  // beneath the operands
  left(f.stack);
  // An empty right operand means a unary opcode; nothing is pushed for it.
  if (right) right(f.stack);
  std::string result;
  try {
    execute(f, op);
    // The marker and the result. This is checked only when the operator returns, since an error
    // may leave both operands in place.
    EXPECT_EQ(f.stack.size(), 2u);
    result = f.describe();
    // The sign of a NaN is not part of the result.
    if (result.find("nan") != std::string::npos) result = result.substr(0, result.find(' ')) + " nan";
  } catch (const RuntimeException& e) {
    result = e.what();
  }
  // These checks also run after an error, so a failed operator must release its heap entries too
  // and leave the marker as it was. The Bool takes one word, so the entry above it starts at word
  // 1.
  EXPECT_EQ(f.heap.size(), 1u);
  EXPECT_EQ(f.stack.recordedTypeAt(0), RUNTIME_VARIABLE_TYPE_BOOL);
  EXPECT_EQ(f.stack.firstWordAt(1), 1u);
  return result;
}

// One table row. The expected text holds either type and value or the whole error message, so
// results and refusals share a table. For unary opcodes the right operand is nullptr.
struct Case {
  const char* name;
  Opcode op;
  Literal left;
  Literal right;
  std::string expected;
};

void runTable(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // Adds the row's name to a failure, which would otherwise point at the shared comparison below
    // for every row.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(c.op, c.left, isUnary(c.op) ? nullptr : c.right), c.expected);
  }
}

// The start of the message for two operands that don't go together; a row adds the operator and
// the two type names in the order the message gives them.
const std::string PAIR = "Type error: Unsupported operand type(s) for ";

// Ints wrap in 32 bits: INT_MAX + 1 gives INT_MIN, 65536 * 65536 is 2 to the 32nd and leaves 0,
// and -INT_MIN stays INT_MIN. Division and modulo return a Float even for two Ints, so 6 / 3
// prints as Float 2, and a zero divisor gives inf or nan instead of an error. The remainder takes
// the sign of the left operand: -7 % 3 is -1 and 7 % -3 is 1.
TEST(OperatorsTest, NumberAndBoolArithmetic) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // In the Bool rows the left operand decides the result type. A Bool on the right counts as 1 or
  // 0, so 3 + True is Int 4 and -2.5 * False is Float -0. A Bool on the left turns the result into
  // a Bool: True + -1 is 0 and so False, and True * 0.5 is False too, although the product is not
  // zero. Division and modulo refuse a Bool on either side.
  runTable({
      {"7 / 2", Opcode::Div, I(7), I(2), "Float 3.5"},
      {"6 / 3", Opcode::Div, I(6), I(3), "Float 2"},
      {"7 % 2", Opcode::Mod, I(7), I(2), "Float 1"},
      {"-7 % 3", Opcode::Mod, I(-7), I(3), "Float -1"},
      {"7 % -3", Opcode::Mod, I(7), I(-3), "Float 1"},
      {"1 / 0", Opcode::Div, I(1), I(0), "Float inf"},
      {"0 / 0", Opcode::Div, I(0), I(0), "Float nan"},
      {"5 % 0", Opcode::Mod, I(5), I(0), "Float nan"},
      {"INT_MAX + 1", Opcode::Add, I(INT_MAX), I(1), "Int -2147483648"},
      {"INT_MIN - 1", Opcode::Sub, I(INT_MIN), I(1), "Int 2147483647"},
      {"65536 * 65536", Opcode::Mul, I(65536), I(65536), "Int 0"},
      {"-INT_MIN", Opcode::Neg, I(INT_MIN), nullptr, "Int -2147483648"},
      {"-(0.0)", Opcode::Neg, F(0.0), nullptr, "Float -0"},
      {"-(5)", Opcode::Neg, I(5), nullptr, "Int -5"},
      {"+(2.5)", Opcode::Pos, F(2.5), nullptr, "Float 2.5"},
      {"1 + 2.5", Opcode::Add, I(1), F(2.5), "Float 3.5"},
      {"2.5 - 1", Opcode::Sub, F(2.5), I(1), "Float 1.5"},
      {"3 + True", Opcode::Add, I(3), B(true), "Int 4"},
      {"2.5 - True", Opcode::Sub, F(2.5), B(true), "Float 1.5"},
      {"7 * False", Opcode::Mul, I(7), B(false), "Int 0"},
      {"-2.5 * False", Opcode::Mul, F(-2.5), B(false), "Float -0"},
      {"7 * True", Opcode::Mul, I(7), B(true), "Int 7"},
      {"True + 3", Opcode::Add, B(true), I(3), "Bool True"},
      {"True + -1", Opcode::Add, B(true), I(-1), "Bool False"},
      {"False + False", Opcode::Add, B(false), B(false), "Bool False"},
      {"True - True", Opcode::Sub, B(true), B(true), "Bool False"},
      {"True - 0", Opcode::Sub, B(true), I(0), "Bool True"},
      {"False * 7", Opcode::Mul, B(false), I(7), "Bool False"},
      {"True * 0.5", Opcode::Mul, B(true), F(0.5), "Bool False"},
      {"True * True", Opcode::Mul, B(true), B(true), "Bool True"},
      {"True + NaN", Opcode::Add, B(true), F(nan), "Bool True"},
      {"True / 2", Opcode::Div, B(true), I(2), PAIR + "/: Bool and Int"},
      {"True % 2", Opcode::Mod, B(true), I(2), PAIR + "%: Bool and Int"},
      {"5 % True", Opcode::Mod, I(5), B(true), PAIR + "%: Int and Bool"},
      {"5.0 / True", Opcode::Div, F(5), B(true), PAIR + "/: Float and Bool"},
      {"not True", Opcode::Not, B(true), nullptr, "Bool False"},
      {"not 5", Opcode::Not, I(5), nullptr, "Type error: Unsupported operand 'not' for type Number"},
      {"not [1]", Opcode::Not, L({I(1)}), nullptr, "Type error: Unsupported operand 'not' for type List"},
      {"-True", Opcode::Neg, B(true), nullptr, "Type error: Unsupported operand - for type Bool"},
      {"-string", Opcode::Neg, Str("abc"), nullptr, "Type error: Unsupported operand - for type Variable String"},
      {"+None", Opcode::Pos, None(), nullptr, "Type error: Unsupported operand + for type None"},
  });
}

// Which operand an error names first depends on the operator, and scripts see that text.
// Subtraction and multiplication name the operands as written.
TEST(OperatorsTest, OperandOrderRules) {
  // Addition mostly names the right operand first: string + 1 reports Int and Variable String, and
  // [1] + matrix reports Matrix and List. With a Bool beside a list or a matrix the Bool comes
  // last whichever side it was on. Rows that succeed show that a number may stand on either side
  // of a list or matrix for + and *, and that joining two strings gives a Variable String even
  // when both are literals.
  runTable({
      {"string + 1", Opcode::Add, Str("s"), I(1), PAIR + "+: Int and Variable String"},
      {"1 + string", Opcode::Add, I(1), Str("s"), PAIR + "+: Variable String and Int"},
      {"literal + 1", Opcode::Add, Const("s"), I(1), PAIR + "+: Int and Const String"},
      {"pose + pose", Opcode::Add, Pose({}), Pose({}), PAIR + "+: Pose and Pose"},
      {"pose - pose", Opcode::Sub, Pose({}), Pose({}), PAIR + "-: Pose and Pose"},
      {"None + None", Opcode::Add, None(), None(), PAIR + "+: None and None"},
      {"True + [1]", Opcode::Add, B(true), L({I(1)}), PAIR + "+: List and Bool"},
      {"True - [1]", Opcode::Sub, B(true), L({I(1)}), PAIR + "-: Bool and List"},
      {"[1] + True", Opcode::Add, L({I(1)}), B(true), PAIR + "+: List and Bool"},
      {"[1] + matrix", Opcode::Add, L({I(1)}), M(1, 1, {1}), PAIR + "+: Matrix and List"},
      {"matrix + [1]", Opcode::Add, M(1, 1, {1}), L({I(1)}), PAIR + "+: List and Matrix"},
      {"matrix + True", Opcode::Add, M(1, 1, {1}), B(true), PAIR + "+: Matrix and Bool"},
      {"[1] - string", Opcode::Sub, L({I(1)}), Str("s"), PAIR + "-: List and Variable String"},
      {"string * 2", Opcode::Mul, Str("s"), I(2), PAIR + "*: Variable String and Int"},
      {"[1, 2] * matrix", Opcode::Mul, L({I(1), I(2)}), M(1, 1, {1}), PAIR + "*: List and Matrix"},
      {"matrix * True", Opcode::Mul, M(1, 1, {1}), B(true), PAIR + "*: Matrix and Bool"},
      {"2 + [1, 2]", Opcode::Add, I(2), L({I(1), I(2)}), "List [3,4]"},
      {"[1, 2] + 2", Opcode::Add, L({I(1), I(2)}), I(2), "List [3,4]"},
      {"2 * matrix", Opcode::Mul, I(2), M(1, 2, {1, 2}), "Matrix [2,4]"},
      {"matrix * 2", Opcode::Mul, M(1, 2, {1, 2}), I(2), "Matrix [2,4]"},
      {"2 + matrix", Opcode::Add, I(2), M(1, 2, {1, 2}), "Matrix [3,4]"},
      {"literal + literal", Opcode::Add, Const("ab"), Const("cd"), "Variable String abcd"},
      {"string + literal", Opcode::Add, Str("ab"), Const("cd"), "Variable String abcd"},
      {"literal + string", Opcode::Add, Const("ab"), Str(""), "Variable String ab"},
  });
  StackFixture f;
  // One entry where the operator needs two: the count is checked before an operand is read, so
  // this is an ordinary error and not an access below the stack.
  f.stack.pushInt(1);
  EXPECT_EQ(errorOf([&] { binaryAdd(f.stack, f.heap); }), "Type error: + takes at least 2 argument(s) (1 given)");
}

// Numbers and Bools may be mixed, and the result is a Bool, never one of the operands: 3 xor 0 is
// True, and True xor 2 is False because both count as true. Zero is false with either sign, and a
// NaN is true. Strings and lists have no truth value here, not even beside an operand that would
// settle the result, as in True or [1].
TEST(OperatorsTest, LogicalOperators) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  runTable({
      {"0.0 or False", Opcode::Or, F(0.0), B(false), "Bool False"},
      {"-0.0 or 0", Opcode::Or, F(-0.0), I(0), "Bool False"},
      {"NaN and True", Opcode::And, F(nan), B(true), "Bool True"},
      {"3 xor 0", Opcode::Xor, I(3), I(0), "Bool True"},
      {"True xor 2", Opcode::Xor, B(true), I(2), "Bool False"},
      {"1 and 0", Opcode::And, I(1), I(0), "Bool False"},
      {"string and True", Opcode::And, Const("a"), B(true), PAIR + "'and': Const String and Bool"},
      {"True or [1]", Opcode::Or, B(true), L({I(1)}), PAIR + "'or': Bool and List"},
  });
}

TEST(OperatorsTest, ListMatrixAndPoseOperators) {
  // Shared by the matrix rows: rows 1,2,3 and 4,5,6. Times the column 1,0,1 it gives 1 + 3 = 4 and
  // 4 + 6 = 10; times the list 1,2,3 it gives 14 and 32, returned as a List and not as a matrix.
  const Literal m23 = M(2, 3, {1, 2, 3, 4, 5, 6});
  // A list works element by element, and each element follows the rules for its own kind: [a, b] +
  // 1 joins text to a1 and b1, and [True, False] + 1 stays a list of Bools. Two lists must have
  // equal lengths, also for *, which multiplies pairs and sums nothing. Matrices differ there: *
  // is the matrix product, so 2x3 * 2x3 is refused, while + and - need equal dimensions. Poses add
  // and subtract component by component, but only as elements of two lists; a list of poses takes
  // no number.
  runTable({
      {"[1, 2, 3] + 1", Opcode::Add, L({I(1), I(2), I(3)}), I(1), "List [2,3,4]"},
      {"[1, 2] * 2.5", Opcode::Mul, L({I(1), I(2)}), F(2.5), "List [2.5,5]"},
      {"10 - [1, 2]", Opcode::Sub, I(10), L({I(1), I(2)}), "List [9,8]"},
      {"1 / [2, 4]", Opcode::Div, I(1), L({I(2), I(4)}), "List [0.5,0.25]"},
      {"7 % [4, 5]", Opcode::Mod, I(7), L({I(4), I(5)}), "List [3,2]"},
      {"[7, 8] % 3", Opcode::Mod, L({I(7), I(8)}), I(3), "List [1,2]"},
      {"-[[1, 2], [3, 4]]", Opcode::Neg, L({L({I(1), I(2)}), L({I(3), I(4)})}), nullptr, "Matrix [-1,-2]\n[-3,-4]"},
      {"-[1, 2.5]", Opcode::Neg, L({I(1), F(2.5)}), nullptr, "List [-1,-2.5]"},
      {"-[True]", Opcode::Neg, L({B(true)}), nullptr, "Type error: Unsupported operand - for type Bool"},
      {"+[1, 2]", Opcode::Pos, L({I(1), I(2)}), nullptr, "List [1,2]"},
      {"[1, 2] + [10, 20]", Opcode::Add, L({I(1), I(2)}), L({I(10), I(20)}), "List [11,22]"},
      {"[1, 2] * [3, 0.5]", Opcode::Mul, L({I(1), I(2)}), L({I(3), F(0.5)}), "List [3,1]"},
      {"[1, 2] + [1, 2, 3]", Opcode::Add, L({I(1), I(2)}), L({I(1), I(2), I(3)}),
       "Type error: Unsupported dimensions for operand +: List[2] and List[3] "},
      {"[1, 2] + True", Opcode::Add, L({I(1), I(2)}), B(true), PAIR + "+: List and Bool"},
      {"[1] / True", Opcode::Div, L({I(1)}), B(true), PAIR + "/: List and Bool"},
      {"[True, False] + 1", Opcode::Add, L({B(true), B(false)}), I(1), "List [True,True]"},
      {"[a, b] + 1", Opcode::Add, L({Const("a"), Str("b")}), I(1), "List [a1,b1]"},
      {"[a] + [b]", Opcode::Add, L({Str("a")}), L({Str("b")}), "List [ab]"},
      {"[a] + [2.5]", Opcode::Add, L({Str("a")}), L({F(2.5)}), "List [a2.5]"},
      {"[a] - 1", Opcode::Sub, L({Str("a")}), I(1), "Type error: Unsupported operand - for type Variable String"},
      {"[1] + [a]", Opcode::Add, L({I(1)}), L({Str("a")}), PAIR + "+: Int and Variable String"},
      {"[pose] + 1", Opcode::Add, L({Pose({})}), I(1), "Type error: Unsupported operand + for type Pose"},
      {"[pose] - [1]", Opcode::Sub, L({Pose({})}), L({I(1)}), "Type error: Unsupported operand - for type Pose"},
      {"[pose] * 2", Opcode::Mul, L({Pose({})}), I(2), "Type error: Unsupported operand * for type Pose"},
      {"[pose] % 2", Opcode::Mod, L({Pose({})}), I(2), PAIR + "%: Pose and Int"},
      {"[p1, p2] + [p3, p4]", Opcode::Add, L({Pose({1, 2, 3, 4, 5, 6}), Pose({0, 0, 0, 0, 0, 1})}),
       L({Pose({1, 1, 1, 1, 1, 1}), Pose({1, 0, 0, 0, 0, 0})}), "List [p[2,3,4,5,6,7],p[1,0,0,0,0,1]]"},
      {"[p1] - [p2]", Opcode::Sub, L({Pose({1, 2, 3, 4, 5, 6})}), L({Pose({1, 1, 1, 1, 1, 1})}),
       "List [p[0,1,2,3,4,5]]"},
      {"2x3 * 3x1", Opcode::Mul, m23, M(3, 1, {1, 0, 1}), "Matrix [4]\n[10]"},
      {"2x3 * [1, 2, 3]", Opcode::Mul, m23, L({I(1), I(2), I(3)}), "List [14,32]"},
      {"2x3 * [1, 2]", Opcode::Mul, m23, L({I(1), I(2)}),
       "Type error: Unsupported dimensions for operand *: Matrix[2, 3] and List[2] "},
      {"2x3 * 2x3", Opcode::Mul, m23, m23,
       "Type error: Unsupported dimensions for operand *: Matrix[2, 3] and Matrix[2, 3] "},
      {"2x3 * [True, True, True]", Opcode::Mul, m23, L({B(true), B(true), B(true)}),
       "Type error: Must be a number, not 'Bool'"},
      {"2x3 - 1x1", Opcode::Sub, m23, M(1, 1, {1}),
       "Type error: Unsupported dimensions for operand -: Matrix[2, 3] and Matrix[1, 1] "},
      {"2x3 / True", Opcode::Div, m23, B(true), PAIR + "/: Matrix and Bool"},
      {"2x3 / 2x3", Opcode::Div, m23, m23, PAIR + "/: Matrix and Matrix"},
      {"2x3 + 2x3", Opcode::Add, m23, m23, "Matrix [2,4,6]\n[8,10,12]"},
      {"2x3 - 1", Opcode::Sub, m23, I(1), "Matrix [0,1,2]\n[3,4,5]"},
      {"12 / 1x2", Opcode::Div, I(12), M(1, 2, {3, 4}), "Matrix [4,3]"},
      {"10 - 1x2", Opcode::Sub, I(10), M(1, 2, {1, 2}), "Matrix [9,8]"},
      {"-1x2", Opcode::Neg, M(1, 2, {1, -2}), nullptr, "Matrix [-1,2]"},
      {"not 1x2", Opcode::Not, M(1, 2, {1, -2}), nullptr, "Type error: Unsupported operand 'not' for type Matrix"},
  });
}

TEST(OperatorsTest, NumberMinusListOfBoolIsRefusedBeforeAnyChange) {
  StackFixture f;
  f.stack.pushInt(2);
  L({B(true), B(false), B(true)})(f.stack);
  // Copies every word in use, operands and their layout alike, so that a partly converted list
  // would show up even if the entry count stayed the same.
  const std::vector<word_t> before(f.stack.words(), f.stack.words() + f.stack.dataSize());
  // The error names Int and Bool, the number and the element kind, and not the list.
  EXPECT_EQ(errorOf([&] { binarySubtract(f.stack, f.heap); }), PAIR + "-: Int and Bool");
  EXPECT_EQ(std::vector<word_t>(f.stack.words(), f.stack.words() + f.stack.dataSize()), before);
  EXPECT_EQ(f.stack.size(), 2u);

  // Element-wise operations stop at the first element that raises; the
  // elements before it stay changed.
  StackFixture g;
  // A header of three words and two strings of 258 words each, so the second string starts at word
  // 3 + 258.
  word_t storage[3 + 2 * 258];
  list_val list(storage);
  list.initHeader(RUNTIME_VARIABLE_TYPE_VAR_STRING, 2, 2);
  // The lengths are chosen around the limit: adding the two characters of 12 makes 1022, which
  // fits, but would make 1025 of the second string, which is refused.
  string_val(storage + 3).assign(std::string(1020, 'a'));
  string_val(storage + 3 + 258).assign(std::string(1023, 'b'));
  word_t one[3];
  writeInt(one, 12);
  EXPECT_EQ(errorOf([&] { list.add(const_ref_val{one, ValueKind::Number}); }),
            "The string \"12...\" is too long for the controller to handle.");
  // The first string has already grown by two characters and is not restored; the second keeps its
  // old length. A caller that catches the error must expect a partly changed list.
  EXPECT_EQ(string_val::of(list.at(0)).length(), 1022u);
  EXPECT_EQ(string_val::of(list.at(1)).length(), 1023u);
}

// requireInt and requireFloat check the kind and never convert: an Int is refused where a Float is
// asked for, even though arithmetic mixes the two freely.
TEST(OperatorsTest, NumberAccessors) {
  word_t i[3];
  word_t d[3];
  writeInt(i, 4);
  writeFloat(d, -0.0);
  const const_ref_val vi{i, ValueKind::Number};
  const const_ref_val vd{d, ValueKind::Number};
  EXPECT_EQ(requireInt(vi), 4);
  EXPECT_EQ(requireFloat(vd), 0.0);
  EXPECT_EQ(errorOf([&] { requireInt(vd); }),
            "Type error: left-hand side of the expression expected type 'Int' but found 'Float'");
  EXPECT_EQ(errorOf([&] { requireFloat(vi); }),
            "Type error: left-hand side of the expression expected type 'Float' but found 'Int'");
  // Negative zero counts as zero, while a NaN does not.
  EXPECT_TRUE(isZero(vd));
  EXPECT_FALSE(isZero(vi));
  writeFloat(d, std::nan(""));
  EXPECT_FALSE(isZero(vd));
  // Overwrites the word that tells Int from Float with a code that is neither. isZero then throws
  // a plain standard exception, which errorOf marks with the std prefix, and not a script error.
  d[0] = 3;
  EXPECT_EQ(errorOf([&] { isZero(vd); }), "<std: isZero>");
}

}  // namespace
