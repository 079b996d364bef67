// The direct solve of the joint speeds for a tool twist (used where a start
// steps a move ahead many times within a cycle) against the pseudo-inverse:
// the same speeds to the rounding where the Jacobian is far from singular,
// and a refusal (the pseudo-inverse then, bit for bit) where it is not.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "math/Svd.h"
#include "vkcontrol/kinematics/Kinematics.h"
#include "vkcontrol/kinematics/tests/TestArm.h"

namespace {

using math::Matrix6d;
using math::Vector6d;

const math::Transform3d kDirectTcp(Vector6d(0.0, 0.01, 0.12, 0.1, -0.2, 0.05));

TEST(DirectInverseVelocity, AgreesWithThePseudoInverseAwayFromSingularities) {
  std::mt19937 rng(11);
  int solved = 0;
  int trials = 0;
  for (unsigned seed = 1; seed <= 4; ++seed) {
    kintest::TestArm arm;
    arm.randomize(seed);
    const kinematics::CalibLinks links = arm.links();
    for (int i = 0; i < 250; ++i, ++trials) {
      const math::Q q(kintest::randomVector6(rng, -3.0, 3.0));
      const Vector6d twist = kintest::randomVector6(rng, -1.0, 1.0);
      const Vector6d exact = kinematics::inverseVelocity(q, twist, kDirectTcp, links);
      Vector6d direct(-7.0);
      if (!kinematics::inverseVelocityDirect(kinematics::jacobian(q, kDirectTcp, links), twist, direct)) {
        EXPECT_EQ(direct, Vector6d(-7.0)) << "a refusal leaves the speeds as they were";
        continue;
      }
      ++solved;
      const double scale = 1.0 + exact.norm();
      for (unsigned j = 0; j < 6; ++j) EXPECT_NEAR(direct[j], exact[j], 1e-10 * scale) << "trial " << i;
      const Vector6d fast = kinematics::inverseVelocityFast(q, twist, kDirectTcp, links);
      EXPECT_EQ(std::memcmp(fast.data(), direct.data(), sizeof(double) * 6), 0);
    }
  }
  // Random joint positions are nearly all far from a singularity.
  EXPECT_GT(solved, trials * 9 / 10);
}

TEST(DirectInverseVelocity, RefusesWhatIsSingularNearlySoOrNoNumber) {
  kintest::TestArm arm;
  const kinematics::CalibLinks links = arm.links();
  const Vector6d twist(0.1, -0.2, 0.05, 0.3, 0.1, -0.2);
  const math::Q regular(Vector6d(0.3, -1.1, 1.3, -0.7, 1.2, 0.4));
  const Matrix6d j = kinematics::jacobian(regular, kDirectTcp, links);
  Vector6d qd;
  ASSERT_TRUE(kinematics::inverseVelocityDirect(j, twist, qd));

  // Two equal columns (exactly singular), one column scaled to leave a
  // singular value near 1e-7 (below the direct solve's bound, above the
  // pseudo-inverse's tolerance), and values that are not numbers.
  Matrix6d equal = j;
  Matrix6d nearly = j;
  for (std::size_t r = 0; r < 6; ++r) {
    equal(r, 4) = j(r, 3);
    nearly(r, 4) = j(r, 3) + 1e-7 * j(r, 4);
  }
  Matrix6d nan = j;
  nan(2, 2) = std::numeric_limits<double>::quiet_NaN();
  Matrix6d inf = j;
  inf(0, 5) = std::numeric_limits<double>::infinity();
  const Matrix6d zero;
  for (const Matrix6d* m : std::array<const Matrix6d*, 5>{&equal, &nearly, &nan, &inf, &zero}) {
    Vector6d out(-7.0);
    EXPECT_FALSE(kinematics::inverseVelocityDirect(*m, twist, out));
    EXPECT_EQ(out, Vector6d(-7.0));
  }
  // At the wrist's singularity the fast form is the pseudo-inverse, bit for
  // bit.
  const math::Q wrist(Vector6d(0.3, -1.1, 1.3, -0.7, 0.0, 0.4));
  if (!kinematics::inverseVelocityDirect(kinematics::jacobian(wrist, kDirectTcp, links), twist, qd)) {
    const Vector6d fast = kinematics::inverseVelocityFast(wrist, twist, kDirectTcp, links);
    const Vector6d exact = kinematics::inverseVelocity(wrist, twist, kDirectTcp, links);
    EXPECT_EQ(std::memcmp(fast.data(), exact.data(), sizeof(double) * 6), 0);
  } else {
    ADD_FAILURE() << "the wrist at 0 is singular for the test arm";
  }
}

}  // namespace
