// COMPARE_OP for every pair of kinds, the comparisons with a caller's
// tolerance, and string concatenation with its length limit.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "vkcontrol/runtime/vm/Comparisons.h"
#include "vkcontrol/runtime/vm/NumberValue.h"
#include "vkcontrol/runtime/vm/Operators.h"
#include "vkcontrol/runtime/vm/StringValue.h"
#include "vkcontrol/runtime/vm/tests/StackTestSupport.h"

namespace {

using namespace runtime;
using namespace vmtest;

// Checks operators on the VM stack against tables of expected text. Operands are Literals,
// callables that push one value onto a ValueStack, so a row can be built first and pushed later.
// The first test sends each row through compare, which turns the verdict or the exception into a
// string. The second calls the comparison functions directly on entries of one shared stack, so
// its indexes depend on the order of the pushes. The third runs binaryAdd on a new stack and heap
// for each row. Rows with code 6 or 9 use a value outside this enum.
enum : std::int32_t { EQ = 0, NE = 1, GE = 2, LE = 3, GT = 4, LT = 5 };

// Pushes raw words under a given type code, for kinds such as threads and references. The
// arguments are captured by value because the callable runs after Raw has returned. The size
// pushed follows from the code, so use only kinds whose storage fits in the two-word array.
Literal Raw(std::uint32_t code, word_t w0, word_t w1 = 0) {
  return [=](ValueStack& s) {
    const word_t words[2] = {w0, w1};
    s.pushBytes(words, code, getTypeStorageSize(code));
  };
}

// "True"/"False" of COMPARE_OP, or the error text. Both operands are
// replaced by the Bool; the entry beneath stays.
std::string compare(Literal left, std::int32_t code, Literal right) {
  // A new fixture per call means that operands left behind by a throwing row cannot reach the next
  // one.
  StackFixture f;
  // This entry lies beneath the operands, so a compareOp that popped too much would show up in the
  // size check below.
  f.stack.pushInt(7);
  left(f.stack);
  right(f.stack);
  try {
    compareOp(f.stack, code);
  } catch (const RuntimeException& e) {
    // RuntimeException text comes back bare, while other standard exceptions are wrapped in "<std:
    // ...>", so a row also pins down which kind was thrown.
    return e.what();
  } catch (const std::exception& e) {
    return std::string("<std: ") + e.what() + ">";
  }
  // Three entries went in (7, left, right) and two must remain. This is checked only when
  // compareOp returns normally.
  EXPECT_EQ(f.stack.size(), 2u);
  // recordedTypeAt counts from the bottom, so index 1 is the same entry as fromTop(0) here.
  EXPECT_EQ(f.stack.recordedTypeAt(1), RUNTIME_VARIABLE_TYPE_BOOL);
  return readBool(f.stack.fromTop(0).data) ? "True" : "False";
}

struct Case {
  const char* name;
  Literal left;
  std::int32_t code;
  Literal right;
  // Either "True", "False" or the complete error text, matched exactly.
  std::string expected;
};

const std::string PAIR = "Type error: Unsupported operand type(s) for ";

TEST(ComparisonsTest, CompareOpTable) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The translation length is sqrt(1 + 4 + 9), about 3.74. The turned pose below has the same
  // length, so >= and <= hold between them although == does not.
  const Literal p1 = Pose({1, 2, 3, 0, 0, 0});
  const Literal p1Turned = Pose({1, 2, 3, 0.5, 0, 0});
  // Length 5, since 9 + 16 = 25, which is why this pose equals the number 5 and exceeds 4.9.
  const Literal p345 = Pose({3, 4, 0, 0, 0, 0});
  // Number equality has a small tolerance but orderings have none: 1.0 and 1.0 + 1e-15 are equal,
  // yet 1.0 >= 1.0 + 1e-15 is False, so >= is not "greater or equal" in the sense of ==. Inside
  // lists the tolerance is absent, and [0.1 + 0.2] differs from [0.3]. Matrices compare their
  // values in sequence and ignore shape, so 2x3 equals 3x2. An unknown code has a different result
  // per kind: an error for numbers, Bools and strings, False for None and poses.
  const Case cases[] = {
      // numbers
      {"1 == 1.0", I(1), EQ, F(1.0), "True"},
      {"0.1 + 0.2 == 0.3", F(0.1 + 0.2), EQ, F(0.3), "True"},
      {"0.1 + 0.2 != 0.3", F(0.1 + 0.2), NE, F(0.3), "False"},
      {"0.1 + 0.2 >= 0.3", F(0.1 + 0.2), GE, F(0.3), "True"},
      {"0.3 >= 0.1 + 0.2", F(0.3), GE, F(0.1 + 0.2), "False"},
      {"1.0 == 1.0 + 1e-15", F(1.0), EQ, F(1.0 + 1e-15), "True"},
      {"1.0 >= 1.0 + 1e-15", F(1.0), GE, F(1.0 + 1e-15), "False"},
      {"1.0 == 1.0 + 1e-13", F(1.0), EQ, F(1.0 + 1e-13), "False"},
      {"big ints", I(2147483647), EQ, I(2147483646), "False"},
      {"-5 < 3", I(-5), LT, I(3), "True"},
      {"NaN == NaN", F(nan), EQ, F(nan), "False"},
      {"NaN != 1", F(nan), NE, I(1), "True"},
      {"NaN < 1", F(nan), LT, I(1), "False"},
      {"1 == True", I(1), EQ, B(true), "True"},
      {"2 == True", I(2), EQ, B(true), "False"},
      {"0.5 > False", F(0.5), GT, B(false), "True"},
      {"NaN != True", F(nan), NE, B(true), "True"},
      {"5 == string", I(5), EQ, Str("s"), "False"},
      {"5 != string", I(5), NE, Str("s"), "True"},
      {"5 < string", I(5), LT, Str("s"), "True"},
      {"5 > string", I(5), GT, Str("s"), "False"},
      {"5 > None", I(5), GT, None(), "True"},
      {"5 < None", I(5), LT, None(), "False"},
      {"number code 6", I(1), 6, I(1), "Type error: Unsupported operand CompOpError: <6> for type Int"},
      // Bools
      {"True > False", B(true), GT, B(false), "True"},
      {"False >= True", B(false), GE, B(true), "False"},
      {"True <= True", B(true), LE, B(true), "True"},
      {"True == 1.0", B(true), EQ, F(1.0), "True"},
      {"False < 2", B(false), LT, I(2), "True"},
      {"True == NaN", B(true), EQ, F(nan), "False"},
      {"True < string", B(true), LT, Str("s"), "False"},
      {"True >= None", B(true), GE, None(), "True"},
      {"Bool code 6", B(true), 6, B(true), "<std: compare>"},
      // None sorts below everything
      {"None < 5", None(), LT, I(5), "True"},
      {"None <= None", None(), LE, None(), "True"},
      {"None < None", None(), LT, None(), "False"},
      {"None == None", None(), EQ, None(), "True"},
      {"None >= 5", None(), GE, I(5), "False"},
      {"None > None", None(), GT, None(), "False"},
      {"None code 9", None(), 9, None(), "False"},
      // strings, byte by byte
      {"abc < abd", Str("abc"), LT, Const("abd"), "True"},
      {"ab < abc", Const("ab"), LT, Str("abc"), "True"},
      {"b > abc", Str("b"), GT, Str("abc"), "True"},
      {"bytes are unsigned", Str("\xC3\xA9"), GT, Str("z"), "True"},
      {"abc == abc", Const("abc"), EQ, Str("abc"), "True"},
      {"string == 1", Const("s"), EQ, I(1), PAIR + "=: Const String and Int"},
      {"string != 1", Str("s"), NE, I(1), PAIR + "!: Variable String and Int"},
      {"string >= 1", Const("s"), GE, I(1), PAIR + ">=: Const String and Int"},
      {"string code 6", Str("s"), 6, Str("s"), "<std: Invalid compare operator: 6>"},
      // lists compare exactly, == and != only
      {"[1, 2] == [1, 2]", L({I(1), I(2)}), EQ, L({I(1), F(2.0)}), "True"},
      {"[1, 2] == [1, 2, 3]", L({I(1), I(2)}), EQ, L({I(1), I(2), I(3)}), "False"},
      {"[1, 2] != [1, 3]", L({I(1), I(2)}), NE, L({I(1), I(3)}), "True"},
      {"[0.1 + 0.2] == [0.3]", L({F(0.1 + 0.2)}), EQ, L({F(0.3)}), "False"},
      {"[1] == [True]", L({I(1)}), EQ, L({B(true)}), "True"},
      {"[a] == [a]", L({Str("a")}), EQ, L({Const("a")}), "True"},
      {"[a] == [1]", L({Str("a")}), EQ, L({I(1)}), PAIR + "=: Variable String and Int"},
      {"[p1] != [p1 turned]", L({p1}), NE, L({p1Turned}), "True"},
      {"[1, 2] < [1, 3]", L({I(1), I(2)}), LT, L({I(1), I(3)}), "Unsupported list comparison"},
      {"[1] >= 1", L({I(1)}), GE, I(1), "Unsupported list comparison"},
      {"[1, 2] == 1", L({I(1), I(2)}), EQ, I(1), PAIR + "==: [1,2] and 1"},
      // poses
      {"turned == ", p1, EQ, p1Turned, "False"},
      {"turned != ", p1, NE, p1Turned, "True"},
      {"turned >= ", p1, GE, p1Turned, "True"},
      {"turned <= ", p1, LE, p1Turned, "True"},
      {"turned > ", p1, GT, p1Turned, "False"},
      {"turned < ", p1, LT, p1Turned, "False"},
      {"longer translation", p345, GT, p1, "True"},
      {"shorter translation", p1, GE, p345, "False"},
      {"p[3, 4, 0] > 4.9", p345, GT, F(4.9), "True"},
      {"p[3, 4, 0] == 5", p345, EQ, I(5), "True"},
      {"pose code 6", p1, 6, p1, "False"},
      {"pose == string", p345, EQ, Str("x"), PAIR + "==: p[3,4,0,0,0,0] and x"},
      // matrices
      {"2x3 == 3x2", M(2, 3, {1, 2, 3, 4, 5, 6}), EQ, M(3, 2, {1, 2, 3, 4, 5, 6}), "True"},
      {"2x3 != 3x2", M(2, 3, {1, 2, 3, 4, 5, 6}), NE, M(3, 2, {1, 2, 3, 4, 5, 6}), "False"},
      {"1x2 == 1x3", M(1, 2, {1, 2}), EQ, M(1, 3, {1, 2, 0}), "False"},
      {"1x2 >= 1x2", M(1, 2, {1, 2}), GE, M(1, 2, {1, 2}), "Unsupported list comparison"},
      {"1x1 == 1", M(1, 1, {1}), EQ, I(1), PAIR + "==: [1] and 1"},
      // kinds that cannot be compared
      {"struct", [](ValueStack& s) { s.pushStruct(0, nullptr); s.finalizeStruct(); }, EQ, I(1),
       "Type error: Unsupported operand == for type Struct"},
      {"thread", Raw(RUNTIME_VARIABLE_TYPE_THREAD, 0), NE, I(1), "Type error: Unsupported operand != for type Thread"},
      {"function", Raw(RUNTIME_VARIABLE_TYPE_FUN, 0), LT, I(1), "Type error: Unsupported operand < for type Function"},
      {"reference >=", Raw(RUNTIME_VARIABLE_TYPE_HEAP_REF, RUNTIME_VARIABLE_TYPE_HEAP_REF), GE, I(1),
       "Type error: Unsupported operand \xF2 for type Heap Ref"},
      {"reference <=", Raw(RUNTIME_VARIABLE_TYPE_STACK_REF, RUNTIME_VARIABLE_TYPE_STACK_REF), LE, I(1),
       "Type error: Unsupported operand \xF3 for type Stack Ref"},
  };
  for (const Case& c : cases) {
    // Adds the row's name to a failure message, as all rows share one EXPECT_EQ.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(compare(c.left, c.code, c.right), c.expected);
  }
}

TEST(ComparisonsTest, CallersTolerance) {
  StackFixture f;
  ValueStack& s = f.stack;
  s.pushFloat(1.0);
  s.pushFloat(1.05);
  // The values are 0.05 apart, within 0.1. The functions called in this test leave their operands
  // on the stack, so the same entries serve several checks.
  EXPECT_TRUE(compareNumber(s.at(0), s.at(1), EQ, 0.1));
  EXPECT_FALSE(compareNumber(s.at(0), s.at(1), NE, 0.1));
  EXPECT_FALSE(compareNumber(s.at(0), s.at(1), GE, 0.1));  // orderings stay exact
  // No tolerance is passed here, and the built-in one is far smaller than 0.05.
  EXPECT_FALSE(compareValues(s.at(0), s.at(1), EQ));

  s.pushPose(PoseValues{1, 2, 3, 0, 0, 0});
  s.pushPose(PoseValues{1.05, 2, 3, 0, 0, 0});
  EXPECT_TRUE(poseEquals(s.at(2), s.at(3), EQ, 0.1));
  // Both == and != are True for this pair at 0.1, so one cannot be derived by negating the other.
  EXPECT_TRUE(poseEquals(s.at(2), s.at(3), NE, 0.1));  // != compares exactly
  EXPECT_FALSE(poseEquals(s.at(2), s.at(3), EQ, 0.01));

  L({F(1.0), F(2.0)})(s);
  L({F(1.04), F(1.96)})(s);
  // Each element differs by 0.04, which passes at 0.05 and fails at 0.01.
  EXPECT_TRUE(listEquals(s.fromTop(1), s.fromTop(0), 0.05));
  EXPECT_FALSE(listEquals(s.fromTop(1), s.fromTop(0), 0.01));
  EXPECT_TRUE(compareList(s.fromTop(1), s.fromTop(0), NE, 0.01));
  // From here fromTop(1) and fromTop(0) mean the matrices, no longer the lists.
  M(1, 2, {1.0, 2.0})(s);
  M(2, 1, {1.04, 2.0})(s);
  EXPECT_TRUE(compareMatrix(s.fromTop(1), s.fromTop(0), EQ, 0.05));
  EXPECT_FALSE(compareValues(s.fromTop(1), s.fromTop(0), EQ));
}

TEST(ComparisonsTest, ConcatenationLimit) {
  // Hides the outer Case inside this test. Here expected is the length of the joined string in
  // decimal, or the error text.
  struct Case {
    const char* name;
    Literal left;
    Literal right;
    std::string expected;
  };
  const std::string a1000(1000, 'a');
  // 24 characters, making 1024 with a1000, which is refused; tail23 gives 1023, the longest
  // accepted. The error quotes the first 20 characters of the right operand, not of the joined
  // string.
  const std::string tail24 = "0123456789abcdefghijklmn";
  const std::string tail23 = tail24.substr(0, 23);
  const Case cases[] = {
      {"1000 + 24", Str(a1000), Const(tail24), "The string \"0123456789abcdefghij...\" is too long for the controller to handle."},
      {"literal 1000 + 24", Const(a1000), Str(tail24), "The string \"0123456789abcdefghij...\" is too long for the controller to handle."},
      {"1000 + 23", Str(a1000), Str(tail23), "1023"},
      {"empty right", Str("abc"), Str(""), "3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The size check after an error counts a single entry, so each row must start from an empty
    // stack.
    StackFixture f;
    c.left(f.stack);
    c.right(f.stack);
    std::string result;
    try {
      binaryAdd(f.stack, f.heap);
      result = std::to_string(string_val::of(f.stack.fromTop(0)).length());
    } catch (const RuntimeException& e) {
      result = e.what();
      // The left string is left as it was (made variable if it was a
      // literal); the right one has moved to the heap and is gone.
      EXPECT_EQ(f.stack.size(), 1u);
      // Compares with a1000 rather than the row's own operand, so a new failing row needs that
      // same left string.
      EXPECT_EQ(string_val::of(f.stack.fromTop(0)).view(), a1000);
    }
    EXPECT_EQ(result, c.expected);
    // Runs after success and after an error alike: neither path may leave anything on the heap.
    EXPECT_EQ(f.heap.size(), 0u);
  }
}

}  // namespace
