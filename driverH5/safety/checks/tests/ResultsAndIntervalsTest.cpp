/*
 * Pins down the value types behind the safety checks: stopping times, scale results that carry a
 * reason and an index, tagged sub-intervals of [0, 1], and the solver that turns one quadratic per
 * row into such an interval. The cases fix how ties, clamping, empty intervals, NaN and refused
 * input behave. KeepLeast is driven with both stopping times and scale results and has to keep the
 * first of equal minima. Each test builds its own objects, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "driverH5/safety/checks/ComplianceResult.h"
#include "driverH5/safety/checks/Interval.h"
#include "driverH5/safety/checks/KeepLeast.h"
#include "driverH5/safety/checks/QuadraticBand.h"
#include "driverH5/safety/checks/StoppingTime.h"

namespace {

using safety::ComplianceResult;
using safety::Interval;
using safety::StoppingTime;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(StoppingTime, ConstructorsPredicatesAndTheNoStopValue) {
  const errorcodes::ErrorBase error(210, 3);
  struct Case {
    StoppingTime value;
    double time;
    bool hasError;
    int32_t reason;
  } cases[] = {
      {StoppingTime(), 1.0, false, 1},
      {StoppingTime(0.3, 7), 0.3, false, 7},
      {StoppingTime(0.3, error, 6), 0.3, true, 6},
      {StoppingTime(0.3, error), 0.3, true, -1},
      {StoppingTime(error, 12), 0.0, true, 12},
      {StoppingTime(error), 0.0, true, -1},
      {StoppingTime(int32_t{52}), 0.0, false, 52},
  };
  // An error given without a reason yields reason -1, and an error or a reason given without a
  // time yields time 0. The default object has time 1.0 and reason 1.
  for (const Case& c : cases) {
    EXPECT_EQ(c.value.getTime(), c.time);
    EXPECT_EQ(c.value.getError().isError(), c.hasError);
    EXPECT_EQ(c.value.getReason(), c.reason);
  }
  EXPECT_TRUE(StoppingTime().isNoStop());
  EXPECT_FALSE(StoppingTime(0.999, 1).isNoStop());
  EXPECT_TRUE(StoppingTime(-0.5, 1).isImmediate());
  // The threshold for an immediate stop lies between 9e-7 and 2e-6, so a tiny positive time counts
  // as immediate just as a negative one does.
  EXPECT_TRUE(StoppingTime(9e-7, 1).isImmediate());
  EXPECT_FALSE(StoppingTime(2e-6, 1).isImmediate());

  // This value differs from a default StoppingTime, which has time 1.0 and reason 1. The address
  // comparison below requires repeated calls to return the same object.
  EXPECT_EQ(safety::noStoppingTime().getTime(), 1000000.0);
  EXPECT_EQ(safety::noStoppingTime().getReason(), -1);
  EXPECT_EQ(&safety::noStoppingTime(), &safety::noStoppingTime());

  // Of equal times the first one kept stays.
  safety::KeepLeast<StoppingTime> least(StoppingTime{});
  // The start value is 1.0, so 0.4 with reason 6 replaces it; the tie with reason 7 and the larger
  // 0.5 must both leave it in place.
  least.keep(StoppingTime(0.4, 6));
  least.keep(StoppingTime(0.4, 7));
  least.keep(StoppingTime(0.5, 8));
  EXPECT_EQ(least.get().getReason(), 6);
}

TEST(ComplianceResult, ReasonBitsScalingAndOrder) {
  const ComplianceResult d;
  EXPECT_EQ(d.getScale(), 1.0);
  EXPECT_EQ(d.getReason(), 1);
  EXPECT_EQ(d.getIndex(), -1);
  EXPECT_FALSE(d.hasError());

  const int32_t codes[] = {63, 60, 56, 50, 51, 13, 4, 3, 54, 58, 15};
  uint32_t expected = 0;
  ComplianceResult r(0.5, 8, 2);
  // A code's position in the list is its bit number: 63 adds 1, 60 adds 2, and so on up to 15,
  // which adds 1024. The eleven bits together give 2047.
  for (std::size_t i = 0; i < std::size(codes); ++i) {
    r.addReason(codes[i]);
    expected += 1u << i;
  }
  EXPECT_EQ(r.getReasonBits(), expected);
  EXPECT_EQ(r.getReasonBits(), 2047u);
  // Addition, not OR: a code added twice counts twice.
  ComplianceResult twice;
  twice.addReason(58);
  twice.addReason(58);
  // Code 58 sits at position 9 and is worth 512, so adding it twice gives 1024, the same value as
  // a single code 15.
  EXPECT_EQ(twice.getReasonBits(), 1024u);
  for (int32_t bad : {0, 1, 2, 52, 53, 59, 62, -1}) {
    try {
      ComplianceResult x;
      x.addReason(bad);
      // Reached only if addReason accepts the code; FAIL then leaves the whole test, so later
      // codes are not tried.
      FAIL() << bad;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Attempting to set invalid values for ComplianceResult");
    }
  }

  // Scaling multiplies the scale, 0.5 * 0.5 = 0.25, and keeps reason 8 and index 2, but the reason
  // bits do not survive it.
  const ComplianceResult scaled = ComplianceResult(r, 77u).scaledBy(0.5);
  EXPECT_EQ(scaled.getScale(), 0.25);
  EXPECT_EQ(scaled.getReason(), 8);
  EXPECT_EQ(scaled.getIndex(), 2);
  EXPECT_EQ(scaled.getReasonBits(), 0u);

  const ComplianceResult failure = ComplianceResult::failure(2, 9);
  EXPECT_EQ(failure.getScale(), 0.0);
  EXPECT_TRUE(failure.hasError());
  EXPECT_EQ(ComplianceResult::failure(1, 1, 4).getIndex(), 4);
  // Limiting needs a scale clearly below 1, as 0.999 does not count, and a reason other than 0,
  // even at scale 0.
  EXPECT_TRUE(ComplianceResult(0.5, 8).isLimiting());
  EXPECT_FALSE(ComplianceResult(0.999, 8).isLimiting());
  EXPECT_FALSE(ComplianceResult(0.0, 0).isLimiting());

  safety::KeepLeast<ComplianceResult> least(ComplianceResult{});
  least.keep(ComplianceResult(0.4, 8));
  least.keep(ComplianceResult(0.4, 9));
  EXPECT_EQ(least.get().getReason(), 8);
}

TEST(Interval, EmptyClampedRetaggedAndRefused) {
  struct Case {
    double lower, upper;
    bool valid;
    double expectLower, expectUpper;
    int32_t lowerReason, upperReason;
  } cases[] = {
      {0.2, 0.7, true, 0.2, 0.7, 5, 5},
      {-0.5, 0.7, true, 0.0, 0.7, 1, 5},   // raised to 0: untagged end
      {0.2, 3.0, true, 0.2, 1.0, 5, 1},    // lowered to 1: untagged end
      {0.0, 1.0, true, 0.0, 1.0, 1, 1},
      {kNaN, 0.5, false, kNaN, kNaN, 5, 5},
      {1.5, 2.0, false, kNaN, kNaN, 5, 5},
      {-2.0, -1.0, false, kNaN, kNaN, 5, 5},
  };
  // A bound that ends on 0 or 1 has reason 1, whether it was clamped there or given so. Empty
  // intervals keep the caller's reason 5 at both ends.
  for (const Case& c : cases) {
    const Interval i(c.lower, c.upper, 5);
    EXPECT_EQ(i.isValid(), c.valid) << c.lower << " " << c.upper;
    if (c.valid) {
      EXPECT_EQ(i.getLower(), c.expectLower);
      EXPECT_EQ(i.getUpper(), c.expectUpper);
    } else {
      // NaN compares unequal to itself, so an equality check against the expected column could not
      // pass here.
      EXPECT_TRUE(std::isnan(i.getLower()));
      EXPECT_TRUE(std::isnan(i.getUpper()));
    }
    EXPECT_EQ(i.getLowerReason(), c.lowerReason);
    EXPECT_EQ(i.getUpperReason(), c.upperReason);
  }
  // Two doubles refuse lower > upper before anything else; bounds given as a
  // pair become empty when outside [0, 1].
  EXPECT_THROW(Interval(2.0, 1.5, 5), std::invalid_argument);
  EXPECT_FALSE(Interval(Interval::Bounds{2.0, 1.5}, 5).isValid());
  // Both bounds lie inside [0, 1], so the pair is not turned into an empty interval and its
  // reversed order is refused.
  EXPECT_THROW(Interval(Interval::Bounds{0.8, 0.3}, 5), std::invalid_argument);

  const Interval a(0.2, 0.6, 3, 1, 4, 2);
  const Interval b(0.4, 0.9, 7, 3, 8, 4);
  // The larger lower bound and the smaller upper bound win, each with its own reason and index:
  // 0.4 comes from b with 7 and 3, 0.6 from a with 4 and 2.
  const Interval ab = a.intersect(b);
  EXPECT_EQ(ab.getLower(), 0.4);
  EXPECT_EQ(ab.getLowerReason(), 7);
  EXPECT_EQ(ab.getLowerIndex(), 3);
  EXPECT_EQ(ab.getUpper(), 0.6);
  EXPECT_EQ(ab.getUpperReason(), 4);
  EXPECT_EQ(ab.getUpperIndex(), 2);
  // Equal bounds keep this interval's tag.
  const Interval same = a.intersect(Interval(0.2, 0.6, 9));
  EXPECT_EQ(same.getLowerReason(), 3);
  EXPECT_EQ(same.getUpperReason(), 4);
  EXPECT_FALSE(a.overlaps(Interval(0.7, 0.8, 9)));
  // The crossing bounds 0.7 and 0.6 must give an empty interval here, not the exception that the
  // constructor throws for reversed bounds.
  EXPECT_FALSE(a.intersect(Interval(0.7, 0.8, 9)).isValid());
  EXPECT_FALSE(a.overlaps(Interval::empty(9)));
}

// Gives all six rows the same polynomial c + b s + a s^2, so the solution for the whole band
// equals that of a single row.
safety::QuadraticBand6 band(double c, double b, double a) {
  safety::QuadraticBand6 p;
  p.c = math::Vector6d(c);
  p.b = math::Vector6d(b);
  p.a = math::Vector6d(a);
  return p;
}

TEST(QuadraticBand, PiecesOfLinesAndParabolas) {
  const math::Vector6d one(1.0);
  const math::Vector6d minusOne(-1.0);
  struct Case {
    const char* what;
    double c, b, a;
    double lower, upper;  // NaN: empty
  } cases[] = {
      {"flat: all of [0, 1] whatever the constant", 5.0, 0.0, 0.0, 0.0, 1.0},
      {"rising line leaves the band at 0.5", 0.0, 2.0, 0.0, 0.0, 0.5},
      {"falling line enters the band at 0.75", 2.5, -2.0, 0.0, 0.75, 1.0},
      {"line outside on all of [0, 1]: the nearer end", 3.0, 1.0, 0.0, 0.0, 0.0},
      {"parabola 4 s^2 leaves at 0.5", 0.0, 0.0, 4.0, 0.0, 0.5},
      {"parabola grazing the lower bound", 3.0, -8.0, 4.0, 1.0 - std::sqrt(0.5), 1.0},
      {"parabola through the band twice: the lowest piece", 3.0, -10.0, 5.0, 1.0 - std::sqrt(0.6),
       1.0 - std::sqrt(0.2)},
  };
  for (const Case& c : cases) {
    const Interval i = safety::solveQuadraticBand(band(c.c, c.b, c.a), one, minusOne);
    ASSERT_TRUE(i.isValid()) << c.what;
    EXPECT_NEAR(i.getLower(), c.lower, 1e-12) << c.what;
    EXPECT_NEAR(i.getUpper(), c.upper, 1e-12) << c.what;
    // The reason is 1 even where the band itself sets the lower bound, as at 0.75, and not just
    // where the interval starts at 0.
    EXPECT_EQ(i.getLowerReason(), 1) << c.what;
  }
  // The two bounds play symmetric roles.
  const Interval swapped = safety::solveQuadraticBand(band(0.0, 2.0, 0.0), minusOne, one);
  EXPECT_NEAR(swapped.getUpper(), 0.5, 1e-12);

  // Rows that admit disjoint pieces leave no common piece.
  safety::QuadraticBand6 disjoint = band(0.0, 0.0, 0.0);
  // Rows 2 to 5 stay flat and admit all of [0, 1], so rows 0 and 1 alone decide: 4 s <= 1 ends at
  // 0.25, while 3 - 4 s <= 1 starts at 0.5.
  disjoint.c[0] = 0.0;
  disjoint.b[0] = 4.0;  // [0, 0.25]
  disjoint.c[1] = 3.0;
  disjoint.b[1] = -4.0;  // [0.5, 1]
  EXPECT_FALSE(safety::solveQuadraticBand(disjoint, one, minusOne).isValid());
  // A row without numbers admits nothing.
  EXPECT_FALSE(safety::solveQuadraticBand(band(kNaN, 1.0, 0.0), one, minusOne).isValid());
}

}  // namespace
