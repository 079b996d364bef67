/*
 * Pins down the behaviour of the calibration vector that other code can lean on: zeroed elements,
 * deep copies, appending, splitting, element-wise sums and the printed form. Most checks build a
 * vector with make and compare its printed text, so one string covers both the size and the
 * values. The index check exists in debug builds only, and its test is compiled under the same
 * condition.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>

#include "calibserver/dual_robot_sequence/CalibVector.h"
#include "calibserver/kinematic_models/DHParameters.h"

namespace {

using calibUtil::vector;

vector<double> make(std::initializer_list<double> values) {
  vector<double> v(static_cast<uint32_t>(values.size()));
  uint32_t i = 0;
  for (double x : values) v[i++] = x;
  return v;
}

std::string printed(const vector<double>& v) {
  std::ostringstream s;
  calibUtil::print(s, v);
  return s.str();
}

TEST(CalibVector, CountConstructionValueInitialisesPlainElements) {
  // Fill heap memory with garbage first so that an uninitialised array
  // would be likely to show it.
  for (int round = 0; round < 4; ++round) {
    // The freed block has the size of the vector of doubles made next, so the allocator is likely
    // to hand the same memory back.
    auto* junk = new double[64];
    for (int i = 0; i < 64; ++i) junk[i] = 12345.0 + i;
    delete[] junk;
    vector<double> d(64);
    vector<int*> p(64);
    vector<bool> b(64);
    for (uint32_t i = 0; i < 64; ++i) {
      EXPECT_EQ(d[i], 0.0);
      EXPECT_EQ(p[i], nullptr);
      EXPECT_FALSE(b[i]);
    }
  }
  vector<double> empty;
  EXPECT_EQ(empty.size, 0u);
  // Size 0 still has a readable, zeroed element behind a non-null pointer.
  ASSERT_NE(empty.data, nullptr);
  EXPECT_EQ(empty.data[0], 0.0);
  vector<vector<double>> nested(3);
  EXPECT_EQ(nested[2].size, 0u);
}

TEST(CalibVector, CopiesAreDeepAndSelfAssignmentKeepsTheElements) {
  vector<vector<double>> outer(2);
  outer[0] = make({1.0, 2.0});
  vector<vector<double>> copy(outer);
  // Writes through two levels: a copy that shared the inner arrays would change outer as well.
  copy[0][0] = 9.0;
  EXPECT_EQ(outer[0][0], 1.0);

  vector<double> v = make({1.5, -2.0});
  // The reference makes source and target one object; an assignment that released its array before
  // copying would lose the elements.
  vector<double>& same = v;
  v = same;
  EXPECT_EQ(printed(v), "[1.5,-2]");
  const vector<double> empty;
  vector<double> emptyCopy(empty);
  EXPECT_EQ(emptyCopy.size, 0u);
  v = emptyCopy;
  EXPECT_EQ(v.size, 0u);
  EXPECT_EQ(printed(v), "[]");
}

TEST(CalibVector, AppendAndConcatenate) {
  vector<std::string> names;
  names.append("a");
  ASSERT_EQ(names.size, 1u);
  EXPECT_EQ(names[0], "a");
  // Appending one of the vector's own elements copies it before the old
  // array goes.
  names.append(names[0]);
  names.append("c");
  ASSERT_EQ(names.size, 3u);
  EXPECT_EQ(names[1], "a");
  EXPECT_EQ(names[2], "c");

  const vector<double> both = calibUtil::concatenate(make({1.0}), make({2.0, 3.0}));
  EXPECT_EQ(printed(both), "[1,2,3]");
  EXPECT_EQ(printed(calibUtil::concatenate(vector<double>(), vector<double>())), "[]");
}

TEST(CalibVector, SplitHandsOutAPrefixAndKeepsTheSource) {
  const vector<double> source = make({1.0, 2.0, 3.0});
  struct Case {
    uint32_t sinkSize;
    const char* sink;
    const char* rest;
    const char* stdoutText;
  };
  // With a source of three, a sink of 2 takes [1,2] and leaves [3]. A sink of 4 is refused: it
  // keeps its 7s, the returned rest is empty and the message goes to standard output.
  const Case cases[] = {
      {0, "[]", "[1,2,3]", ""},
      {2, "[1,2]", "[3]", ""},
      {3, "[1,2,3]", "[]", ""},
      {4, "[7,7,7,7]", "[]", "Error - vector<T> split, sink size too large "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sinkSize);
    vector<double> sink(c.sinkSize);
    for (uint32_t i = 0; i < sink.size; ++i) sink[i] = 7.0;
    testing::internal::CaptureStdout();
    const vector<double> rest = source.split(sink);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.stdoutText);
    EXPECT_EQ(printed(sink), c.sink);
    EXPECT_EQ(printed(rest), c.rest);
    EXPECT_EQ(printed(source), "[1,2,3]");
  }
}

TEST(CalibVector, SumAbsAndPrint) {
  EXPECT_EQ(printed(make({1.5, -2.0})), "[1.5,-2]");
  // The left operand sets the length: the 9 beyond its two elements is ignored, while a right
  // operand that is too short throws, as checked below.
  EXPECT_EQ(printed(make({1.0, 2.0}) + make({0.5, 0.25, 9.0})), "[1.5,2.25]");
  // Negative zero has to lose its sign too, or the text would read -0.
  EXPECT_EQ(printed(calibUtil::abs(make({-1.5, 2.0, -0.0}))), "[1.5,2,0]");
  EXPECT_THROW(make({1.0, 2.0}) + make({1.0}), std::logic_error);
  EXPECT_EQ(printed(vector<double>() + vector<double>()), "[]");
}

}  // namespace

namespace {

#ifndef NDEBUG
// Debug builds check every index; release builds index without a check.
TEST(CalibVectorDeathTest, AnIndexAtTheSizeIsCaughtInDebugBuilds) {
  calibUtil::vector<double> v(2);
  EXPECT_DEATH((void)v[2], "");
  kinematicsCalib::DHParameterList list;
  EXPECT_DEATH((void)list.get(0), "");
}
#endif

}  // namespace
