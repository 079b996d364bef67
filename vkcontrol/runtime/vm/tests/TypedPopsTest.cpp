// The typed pops of builtins: what each accepts, what it gives, its refusals,
// and that a refused pop leaves the stack exactly as it was.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "vkcontrol/runtime/vm/ListValue.h"
#include "vkcontrol/runtime/vm/tests/StackTestSupport.h"

namespace {

using namespace runtime;
using namespace vmtest;

// Prints the first n elements with single spaces between them, reading them through operator[]
// alone, so plain arrays, fixed vectors and matrix rows can share it. The caller must keep n
// within the values, since no bound is tested here. Bools come out as 1 and 0 because the stream
// is not set to boolalpha, and n of 0 gives an empty string.
template <class V>
std::string join(const V& values, std::size_t n) {
  std::ostringstream out;
  for (std::size_t i = 0; i < n; ++i) out << (i > 0 ? " " : "") << values[i];
  return out.str();
}
// Takes the length from the vector and hands on to the two-argument form, so an empty result
// becomes an empty string.
template <class T>
std::string join(const std::vector<T>& values) {
  return join(values, values.size());
}

// An empty list whose element type is that of the sample.
Literal EmptyList(Literal sample) {
  // makeList is given no elements, so the element type has to come from a value: the sample is
  // pushed first and passed as the example. The closing pop(1, 1) removes the sample from beneath
  // the new list, which leaves one added value, as the size checks further down expect.
  return [sample](ValueStack& s) {
    sample(s);
    s.makeList(0, 0, s.at(s.size() - 1));
    s.pop(1, 1);
  };
}

// A copy of a value, as variables are pushed (the recorded code is the
// value's own: 15 Int, 16 Float).
Literal Copy(Literal value) {
  // The original is pushed, copied from the top and then removed from beneath its copy, so
  // Copy(I(5)) adds a single value that came through pushValue and not straight from the literal.
  return [value](ValueStack& s) {
    value(s);
    s.pushValue(s.fromTop(0));
    s.pop(1, 1);
  };
}

using Pop = std::function<std::string(ValueStack&)>;

// Printed at the stream's default precision, so whole numbers show no decimals: an Int 3 popped as
// a float reads "3", not "3.000000" as std::to_string would give.
const Pop popFloat = [](ValueStack& s) {
  std::ostringstream out;
  out << s.popFloat();
  return out.str();
};
const Pop popInt = [](ValueStack& s) { return std::to_string(s.popInt()); };
const Pop popBool = [](ValueStack& s) { return std::string(s.popBool() ? "true" : "false"); };
const Pop popString = [](ValueStack& s) { return s.popString(); };
// The display text differs from popString for some values: a string comes back in quotes and three
// numbers get five decimals, while a list of two numbers keeps its plain form.
const Pop popDisplay = [](ValueStack& s) { return s.popDisplayText(); };
const Pop popPose = [](ValueStack& s) { return join(s.popPose(), 6); };
const Pop popVector3 = [](ValueStack& s) { return join(s.popVector3(), 3); };
const Pop popList6 = [](ValueStack& s) { return join(s.popList6(), 6); };
const Pop popFloats = [](ValueStack& s) { return join(s.popFloatVector()); };
const Pop popInts = [](ValueStack& s) { return join(s.popIntVector()); };
// The vector is sized at run time, so it is held in a local first; popping again to learn the size
// would take a second value.
const Pop popNumbers = [](ValueStack& s) {
  const math::VectorNd v = s.popNumberVector();
  return join(v, v.size());
};
// The brackets make an empty list visible as "[]", where popFloats would show an empty string.
const Pop popBools = [](ValueStack& s) { return "[" + join(s.popBoolList()) + "]"; };
// Just the count is compared here, not the contents of the poses.
const Pop popPoses = [](ValueStack& s) { return std::to_string(s.popPoseList().size()) + " poses"; };
// Gives the dimensions and the last row, which is enough to show that numbers are stored row by
// row: {1, 2, 3, 4} as 2x2 ends in "3 4", where column order would end in "2 4". The matrix needs
// at least one row.
const Pop popMatrix = [](ValueStack& s) {
  const math::MatrixMN m = s.popMatrix();
  return std::to_string(m.rows()) + "x" + std::to_string(m.cols()) + " " + join(m.row(m.rows() - 1), m.cols());
};
// The fallback of six nines cannot be mistaken for any list in the table, and the pose variant
// below uses eights, so a result shows which default it came from.
const Pop popOptionalList6 = [](ValueStack& s) { return join(s.popOptionalList6(math::Vector6d(9.0)), 6); };
const Pop popOptionalPose = [](ValueStack& s) { return join(s.popOptionalPose(math::Vector6d(8.0)), 6); };
// The array has four slots but the call announces two. Three bools must therefore be refused
// although they would fit, and the slots past the written ones must keep their initial true:
// [False, True] gives "0 1 1 1".
const Pop extractBools = [](ValueStack& s) {
  bool buffer[4] = {true, true, true, true};
  s.extractListFromTopToBuffer(buffer, 2);
  return join(buffer, 4);
};
// The sevens mark unwritten slots: three numbers into four places leave the last one alone, as in
// "1 2 -3 7".
const Pop extractInts = [](ValueStack& s) {
  std::int32_t buffer[4] = {7, 7, 7, 7};
  s.extractListFromTopToBuffer(buffer, 4);
  return join(buffer, 4);
};

// One row of the table: value pushes the input, pop takes it off again as text, and expected holds
// either that text or the message of the refusal. Which of the two occurred is worked out when the
// row runs.
struct Case {
  const char* name;
  Literal value;
  Pop pop;
  std::string expected;
};

// Runs each row on its own stack and checks the text as well as the state of the stack afterwards,
// which depends on whether the pop succeeded or threw.
TEST(TypedPopsTest, AcceptedValuesAndRefusals) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Some rows fix rules that are easy to break. Floats become integers by cutting towards zero
  // (-2.7 gives -2), and 1e10 and NaN both give the smallest 32-bit integer. A matrix passes as a
  // vector only with one row: 2x3 holds six numbers but is refused for its rows, before its size
  // matters. An empty Num list is accepted as bools or poses, yet the bool buffer refuses an empty
  // untyped list.
  const Case cases[] = {
      // scalars
      {"float of int", I(3), popFloat, "3"},
      {"float of one-element list", L({F(2.5)}), popFloat, "2.5"},
      {"float of one-element matrix", M(1, 1, {4.5}), popFloat, "4.5"},
      {"float of two-element list", L({I(1), I(2)}), popFloat, "Type error: List is not of size 1"},
      {"float of 1x2 matrix", M(1, 2, {1, 2}), popFloat, "Type error: List is not of size 1"},
      {"float of string", Const("abc"), popFloat, "Type error: Must be a number, not 'Const String'"},
      {"float of [True]", L({B(true)}), popFloat, "Type error: Must be a number, not 'Bool'"},
      {"int of float", F(-2.7), popInt, "-2"},
      {"int of [7.9]", L({F(7.9)}), popInt, "7"},
      {"int of pose", Pose({}), popInt, "Type error: Must be an integer, not 'Pose'"},
      {"int of huge float", F(1e10), popInt, "-2147483648"},
      {"int of NaN", F(nan), popInt, "-2147483648"},
      {"bool of bool", B(true), popBool, "true"},
      {"bool of int", I(1), popBool, "Type error: Must be a boolean, not 'Int'"},
      // texts
      {"string of float", F(2.5), popString, "2.5"},
      {"string of constant", Const("abc"), popString, "abc"},
      {"string of list", L({I(1), I(2)}), popString, "[1,2]"},
      {"display of string", Str("abc"), popDisplay, "\"abc\""},
      {"display of pose", Pose({1, 1, 1, 1, 1, 1}), popDisplay, "p[1.00000, 1.00000, 1.00000, 1.00000, 1.00000, 1.00000]"},
      {"display of 3 numbers", L({I(1), I(2), I(3)}), popDisplay, "[1.00000, 2.00000, 3.00000]"},
      {"display of 2 numbers", L({I(1), F(2.5)}), popDisplay, "[1,2.5]"},
      {"display of 3 strings", L({Str("a"), Str("b"), Str("c")}), popDisplay, "[a,b,c]"},
      {"display of True", B(true), popDisplay, "True"},
      {"display of int copy", Copy(I(5)), popDisplay, "5"},
      {"display of float copy", Copy(F(0.125)), popDisplay, "0.125"},
      {"display of Num", F(2.5), popDisplay, "2.5"},
      {"display of None", None(), popDisplay, "[]"},
      // fixed-length vectors
      {"pose of pose", Pose({1, 2, 3, 4, 5, 6}), popPose, "1 2 3 4 5 6"},
      {"pose of list", L({I(1)}), popPose, "Type error: Must be a pose, not 'List'"},
      {"vector3 of list", L({I(1), F(2.5), I(3)}), popVector3, "1 2.5 3"},
      {"vector3 of 1x3 matrix", M(1, 3, {4, 5, 6}), popVector3, "4 5 6"},
      {"list6 of five numbers", L({I(1), I(2), I(3), I(4), I(5)}), popList6, "Type error: List is not of size 6"},
      {"list6 of 2x3 matrix", M(2, 3, {1, 2, 3, 4, 5, 6}), popList6,
       "Type error: The 'Matrix[2, 3]' does not have exactly 1 number of rows"},
      {"list6 of 1x6 matrix", M(1, 6, {1, 2, 3, 4, 5, 6}), popList6, "1 2 3 4 5 6"},
      {"list6 of 1x5 matrix", M(1, 5, {1, 2, 3, 4, 5}), popList6, "Type error: List is not of size 6"},
      {"list6 of six bools", L({B(1), B(1), B(1), B(1), B(1), B(1)}), popList6,
       "Type error: Must be a list of numbers, not 'Bool'"},
      {"list6 of int", I(1), popList6, "Type error: Must be a list, not 'Int'"},
      // vectors of any length
      {"floats of list", L({I(1), F(2.5)}), popFloats, "1 2.5"},
      {"floats of empty untyped list", EmptyList(None()), popFloats, ""},
      {"floats of 1x3 matrix", M(1, 3, {1, 2, 3}), popFloats, "1 2 3"},
      {"floats of 2x3 matrix", M(2, 3, {1, 2, 3, 4, 5, 6}), popFloats,
       "Type error: The 'Matrix[2, 3]' does not have exactly 1 number of rows"},
      {"floats of int", I(1), popFloats, "Type error: Must be a list, not 'Int'"},
      {"floats of bools", L({B(true)}), popFloats, "Type error: Must be a list of numbers, not 'Bool'"},
      {"ints of list", L({F(1.9), F(-1.9), I(4)}), popInts, "1 -1 4"},
      {"numbers of list", L({I(1), F(0.5)}), popNumbers, "1 0.5"},
      {"bools of list", L({B(true), B(false)}), popBools, "[1 0]"},
      {"bools of empty Num list", EmptyList(I(1)), popBools, "[]"},
      {"bools of numbers", L({I(1)}), popBools, "Type error: Must be a list of booleans, not 'Num'"},
      {"bools of matrix", M(1, 1, {1}), popBools, "Type error: Must be a list, not 'Matrix'"},
      {"poses of list", L({Pose({}), Pose({})}), popPoses, "2 poses"},
      {"poses of empty Num list", EmptyList(I(1)), popPoses, "0 poses"},
      {"poses of numbers", L({I(1)}), popPoses, "Type error: Must be a list of poses, not 'Num'"},
      {"matrix of matrix", M(2, 2, {1, 2, 3, 4}), popMatrix, "2x2 3 4"},
      {"matrix of list", L({I(1)}), popMatrix, "Type error: Must be a matrix, not 'List'"},
      // optional arguments
      {"optional list6 of None", None(), popOptionalList6, "9 9 9 9 9 9"},
      {"optional list6 of list", L({I(1), I(2), I(3), I(4), I(5), I(6)}), popOptionalList6, "1 2 3 4 5 6"},
      {"optional list6 of pose", Pose({}), popOptionalList6,
       "Type error: left-hand side of the expression expected type 'None or List[6]' but found 'Pose'"},
      {"optional list6 of short list", L({I(1)}), popOptionalList6, "Type error: List is not of size 6"},
      {"optional pose of None", None(), popOptionalPose, "8 8 8 8 8 8"},
      {"optional pose of pose", Pose({1, 2, 3, 4, 5, 6}), popOptionalPose, "1 2 3 4 5 6"},
      {"optional pose of list", L({I(1), I(2), I(3), I(4), I(5), I(6)}), popOptionalPose,
       "Type error: left-hand side of the expression expected type 'None or Pose' but found 'List'"},
      // into caller buffers
      {"bool buffer too small", L({B(true), B(true), B(true)}), extractBools,
       "Unknown error: extractListFromTopToBuffer() was called with output buffer 2 < 3\n"},
      {"bool buffer of empty Bool list", EmptyList(B(true)), extractBools, "1 1 1 1"},
      {"bool buffer of empty untyped list", EmptyList(None()), extractBools,
       "Type error: Must be a list of booleans, not 'List'"},
      {"bool buffer of two bools", L({B(false), B(true)}), extractBools, "0 1 1 1"},
      {"bool buffer of int", I(1), extractBools, "Type error: Must be a list, not 'Int'"},
      {"int buffer of numbers", L({I(1), F(2.9), F(-3.5)}), extractInts, "1 2 -3 7"},
      {"int buffer of bools", L({B(true)}), extractInts, "Type error: Must be a list of numbers, not 'List'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new stack for each row keeps a failed case from disturbing the next one.
    StackFixture f;
    f.stack.pushBool(false);  // something beneath, which no pop may touch
    c.value(f.stack);
    // Taken after the input is pushed, so it counts the value under test and the bool beneath it.
    const std::uint32_t size = f.stack.size();
    // The words are copied, not pointed to, because the pop works on that same storage. Comparing
    // them later catches a refusal that keeps the count but has already altered the contents.
    const std::vector<word_t> words(f.stack.words(), f.stack.words() + f.stack.dataSize());
    std::string result;
    bool failed = false;
    // Only RuntimeException counts as a refusal; another exception type leaves the loop and fails
    // the test.
    try {
      result = c.pop(f.stack);
    } catch (const RuntimeException& e) {
      result = e.what();
      failed = true;
    }
    EXPECT_EQ(result, c.expected);
    if (failed) {
      EXPECT_EQ(f.stack.size(), size);
      EXPECT_EQ(std::vector<word_t>(f.stack.words(), f.stack.words() + f.stack.dataSize()), words);
    } else {
      // After success just the bool beneath may remain. size() counts values and dataSize() counts
      // words, and a bool takes one word, so both must be 1.
      EXPECT_EQ(f.stack.size(), 1u);
      EXPECT_EQ(f.stack.dataSize(), 1u);
    }
  }
}

TEST(TypedPopsTest, EmptyStackAndValuesThatStay) {
  StackFixture f;
  ValueStack& s = f.stack;
  // extractInts belongs here because it passes a capacity of 4, which gets it past the capacity
  // check and on to the empty stack.
  const std::vector<Pop> pops = {popFloat, popInt, popBool, popString, popDisplay, popPose, popVector3,
                                 popList6, popFloats, popInts, popBools, popPoses, popMatrix, popOptionalList6,
                                 popOptionalPose, extractInts};
  // The same stack serves the whole list, so a pop that disturbed it would show in the ones that
  // follow.
  for (const Pop& pop : pops) EXPECT_EQ(errorOf([&] { pop(s); }), "Index out of range");
  // The capacity is checked before the stack is looked at.
  bool buffer[1];
  EXPECT_EQ(errorOf([&] { s.extractListFromTopToBuffer(buffer, 0); }), "Unknown error: outBufferCapacity must be > 0");

  // topAsInt reads without popping, hence the size of 1 afterwards.
  s.pushInt(5);
  EXPECT_EQ(s.topAsInt(), 5);
  EXPECT_EQ(s.size(), 1u);
}

TEST(TypedPopsTest, OptionalArgumentsIntoJointsAndTransforms) {
  StackFixture f;
  ValueStack& s = f.stack;
  // The first joint lies beyond one full turn on purpose, to show that the conversion to math::Q
  // splits a number into whole turns and a remaining angle.
  L({F(7.0), I(0), I(0), I(0), I(0), I(0)})(s);
  const math::Q q = s.popOptionalList6(math::Q());
  // 7.0 is one turn of about 6.283 plus about 0.717, so the turn count is 1 and the angle holds
  // the rest.
  EXPECT_EQ(q.revolutions[0], 1);
  EXPECT_DOUBLE_EQ(q.angles[0], 7.0 - 2 * M_PI);
  EXPECT_EQ(s.size(), 0u);

  s.pushNone();
  // A count of 3 turns with an angle of 1.0 shows that the default is returned with its turn count
  // intact, not rebuilt from the angle alone.
  math::Q fallback;
  fallback.setJoint(2, 1.0, 3);
  EXPECT_EQ(s.popOptionalList6(fallback).revolutions[2], 3);

  s.pushPose(PoseValues{0.1, 0.2, 0.3, 0, 0, 0});
  const math::Transform3d t = s.popOptionalPose(math::Transform3d());
  EXPECT_DOUBLE_EQ(t.translation[1], 0.2);
  // An Int is neither None nor a pose, and the refused value must stay on the stack; it still lies
  // beneath the list pushed next.
  s.pushInt(1);
  EXPECT_EQ(errorOf([&] { (void)s.popOptionalPose(math::Transform3d()); }),
            "Type error: left-hand side of the expression expected type 'None or Pose' but found 'Int'");
  EXPECT_EQ(s.size(), 1u);

  // Any six-element vector type takes the numbers.
  L({I(1), I(2), I(3), I(4), I(5), I(6)})(s);
  // This form of popList6 fills an object owned by the caller instead of returning one.
  std::array<double, 6> six{};
  s.popList6(six);
  EXPECT_EQ(six[5], 6.0);
}

}  // namespace
