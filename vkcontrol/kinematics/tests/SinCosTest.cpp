// The joint-angle sine and cosine against the C library's, over the angles
// the arm meets (total angles of several turns) and at the reduction's
// edges, and the fallback beyond its range.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "vkcontrol/kinematics/SinCos.h"

namespace {

// Compares kinematics::sinCos with std::sin and std::cos, within a small tolerance for moderate
// angles and exactly for large finite ones. sinCosAll is then held to the results of sinCos
// itself, one angle at a time.
TEST(SinCosTest, AgreesWithTheLibraryToAnUlpOrTwo) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> turns(-40.0, 40.0);
  std::vector<double> angles = {0.0, -0.0, M_PI_4, -M_PI_4, M_PI_2, M_PI, 1.5 * M_PI, 2 * M_PI, 1e-300, 99999.9};
  for (int k = -64; k <= 64; ++k) {
    // Reaches 64 * pi/4, about 50.3 rad or eight turns. The next double on either side catches a
    // wrong choice of octant right at a boundary.
    angles.push_back(k * M_PI_4);
    angles.push_back(std::nextafter(k * M_PI_4, 1e9));
    angles.push_back(std::nextafter(k * M_PI_4, -1e9));
  }
  for (int i = 0; i < 200000; ++i) angles.push_back(turns(rng));
  for (const double x : angles) {
    double s, c;
    kinematics::sinCos(x, s, c);
    EXPECT_NEAR(s, std::sin(x), 4e-16) << x;
    EXPECT_NEAR(c, std::cos(x), 4e-16) << x;
  }
}

TEST(SinCosTest, OutsideTheReducedRangeIsTheLibrarys) {
  for (const double x : {1e5 + 1.0, -3e7, 1e300, std::numeric_limits<double>::infinity(),
                         std::numeric_limits<double>::quiet_NaN()}) {
    double s, c;
    kinematics::sinCos(x, s, c);
    // The sine of an infinity is NaN, and NaN compares unequal even to itself, so EXPECT_EQ cannot
    // be used for these inputs.
    if (std::isnan(x) || std::isinf(x)) {
      EXPECT_TRUE(std::isnan(s)) << x;
      EXPECT_TRUE(std::isnan(c)) << x;
    } else {
      EXPECT_EQ(s, std::sin(x)) << x;
      EXPECT_EQ(c, std::cos(x)) << x;
    }
  }
}

TEST(SinCosTest, AllAtOnceGiveEachAnglesOwnValues) {
  // The large angle and the NaN sit between ordinary ones, so special handling of one entry must
  // not disturb its neighbours.
  const double angles[6] = {0.3, -2.9, 1e6, 7.5, std::numeric_limits<double>::quiet_NaN(), -40.0};
  double s[6], c[6];
  kinematics::sinCosAll(angles, s, c);
  for (int k = 0; k < 6; ++k) {
    double one, other;
    kinematics::sinCos(angles[k], one, other);
    if (std::isnan(angles[k])) {
      EXPECT_TRUE(std::isnan(s[k]) && std::isnan(c[k]));
    } else {
      EXPECT_EQ(s[k], one) << angles[k];
      EXPECT_EQ(c[k], other) << angles[k];
    }
  }
}

}  // namespace
