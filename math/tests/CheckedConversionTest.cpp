/*
 * Checks the conversion of floating-point values to bounded integers: the fraction is dropped, a
 * value beyond the target type ends at the nearer limit, and NaN gives the caller's second
 * argument. It also checks the function that turns a non-finite value into +infinity, so that a
 * later "value <= limit" test fails. Many cases sit right at a type's limits, where the spacing of
 * float and double values matters.
 */
#include "math/CheckedConversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr float kInfF = std::numeric_limits<float>::infinity();
constexpr float kNaNF = std::numeric_limits<float>::quiet_NaN();

TEST(CheckedConversion, TruncatesTowardZeroAndSaturatesAtTheEndsOfTheRange) {
  struct Case {
    double value;
    int32_t expected;
  };
  const Case cases[] = {
      {0.0, 0},
      {-0.0, 0},
      {85.9, 85},
      {-85.9, -85},
      {2147483647.0, INT32_MAX},
      {2147483646.75, 2147483646},
      {2147483648.0, INT32_MAX},
      {1e10, INT32_MAX},
      {kInf, INT32_MAX},
      {-2147483648.0, INT32_MIN},
      {-2147483648.75, INT32_MIN},
      {-2147483647.5, -2147483647},
      {-1e300, INT32_MIN},
      {-kInf, INT32_MIN},
      {kNaN, 42},
      {-kNaN, 42},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // The fallback 42 is no other row's expected value, so a result of 42 shows that the NaN path
    // was taken; the infinities must saturate instead.
    EXPECT_EQ(math::truncateSaturated<int32_t>(c.value, 42), c.expected);
  }
}

TEST(CheckedConversion, SinglePrecisionAndNarrowOrUnsignedTargets) {
  // The largest float below 2^31 fits; 2^31 itself (what INT32_MAX rounds to)
  // does not.
  EXPECT_EQ(math::truncateSaturated<int32_t>(2147483520.0f, 0), 2147483520);
  EXPECT_EQ(math::truncateSaturated<int32_t>(2147483648.0f, 0), INT32_MAX);
  EXPECT_EQ(math::truncateSaturated<int32_t>(-kInfF, 0), INT32_MIN);
  EXPECT_EQ(math::truncateSaturated<int32_t>(kNaNF, INT32_MAX), INT32_MAX);
  // A fan speed byte.
  EXPECT_EQ(math::truncateSaturated<uint8_t>(127.5f, uint8_t{255}), 127);
  EXPECT_EQ(math::truncateSaturated<uint8_t>(255.0f, uint8_t{0}), 255);
  EXPECT_EQ(math::truncateSaturated<uint8_t>(1e9f, uint8_t{0}), 255);
  // Dropping the fraction of -0.75 gives 0, so the fallback 9 must not appear: it is for NaN, not
  // for negative input.
  EXPECT_EQ(math::truncateSaturated<uint8_t>(-0.75f, uint8_t{9}), 0);
  EXPECT_EQ(math::truncateSaturated<uint8_t>(-kInfF, uint8_t{9}), 0);
  EXPECT_EQ(math::truncateSaturated<uint8_t>(kNaNF, uint8_t{255}), 255);
  // 64-bit: 2^63 is out of range, the largest double below it is not.
  EXPECT_EQ(math::truncateSaturated<int64_t>(9223372036854775808.0, 0), INT64_MAX);
  // Doubles just below 2^63 are 1024 apart, so this value is 2^63 - 1024.
  EXPECT_EQ(math::truncateSaturated<int64_t>(9223372036854774784.0, 0), 9223372036854774784);
  EXPECT_EQ(math::truncateSaturated<uint32_t>(4294967296.0, 0u), UINT32_MAX);
  // Being a static_assert, this also requires the conversion to work in a constant expression.
  static_assert(math::truncateSaturated<int16_t>(-40000.0, int16_t{0}) == INT16_MIN);
}

TEST(CheckedConversion, AReadingThatIsNotFiniteFailsAnUpperLimit) {
  EXPECT_EQ(math::upperLimitReading(41.5f), 41.5f);
  EXPECT_EQ(math::upperLimitReading(-1e30), -1e30);
  EXPECT_EQ(math::upperLimitReading(std::numeric_limits<float>::max()), std::numeric_limits<float>::max());
  for (float bad : {kNaNF, -kNaNF, kInfF, -kInfF}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(math::upperLimitReading(bad), kInfF);
    // A raw -infinity would pass "<= 85"; mapped to +infinity it fails like the others.
    EXPECT_FALSE(math::upperLimitReading(bad) <= 85.0f);
  }
  EXPECT_EQ(math::upperLimitReading(kNaN), kInf);
}

}  // namespace
