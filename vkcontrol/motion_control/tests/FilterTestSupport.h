/*
 * Builds joint positions and poses from plain numbers and compares them element by element within
 * an absolute tolerance. The comparisons return a googletest AssertionResult, so a failing
 * EXPECT_TRUE names the first element that differs and prints both values.
 */
#pragma once
// Helpers of the motion filter tests: joint positions from total angles and
// comparisons of joint positions and poses. Header-only test double.

#include <gtest/gtest.h>

#include "math/FixedVector.h"
#include "math/Matrix.h"
#include "math/Q.h"
#include "math/Transform3d.h"

namespace filtertest {

inline math::Q joints(double a0, double a1 = 0.0, double a2 = 0.0, double a3 = 0.0, double a4 = 0.0,
                      double a5 = 0.0) {
  return math::Q(math::Vector6d(a0, a1, a2, a3, a4, a5));
}

inline ::testing::AssertionResult closeTo(const math::Q& actual, const math::Q& expected, double tolerance) {
  const math::Vector6d a = actual.toVector();
  const math::Vector6d e = expected.toVector();
  // The negated <= makes a NaN on either side a failure, which a plain > would let through. A
  // tolerance of 0.0 asks for equal values.
  for (unsigned i = 0; i < 6; ++i)
    if (!(std::fabs(a[i] - e[i]) <= tolerance))
      return ::testing::AssertionFailure() << "joint " << i << ": " << a[i] << " vs " << e[i];
  return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult closeTo(const math::Transform3d& actual, const math::Transform3d& expected,
                                          double tolerance) {
  for (unsigned r = 0; r < 3; ++r) {
    if (!(std::fabs(actual.translation[r] - expected.translation[r]) <= tolerance))
      return ::testing::AssertionFailure() << "translation " << r << ": " << actual.translation[r] << " vs "
                                           << expected.translation[r];
    // Matrix entries are compared because near a half turn two very different rotation vectors can
    // describe almost the same rotation.
    for (unsigned c = 0; c < 3; ++c)
      if (!(std::fabs(actual.rotation(r, c) - expected.rotation(r, c)) <= tolerance))
        return ::testing::AssertionFailure() << "rotation " << r << c << ": " << actual.rotation(r, c) << " vs "
                                             << expected.rotation(r, c);
  }
  return ::testing::AssertionSuccess();
}

// Translation comes first; pose(0, 0, 0, 0, 0, 0.5) is a turn of 0.5 rad about z.
inline math::Transform3d pose(double x, double y, double z, double rx, double ry, double rz) {
  return math::Transform3d(math::Vector6d(x, y, z, rx, ry, rz));
}

}  // namespace filtertest
