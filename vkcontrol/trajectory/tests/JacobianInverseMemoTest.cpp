// The memo of Jacobian pseudo-inverses returns, bit for bit, what the
// decomposition gives: on a repeat, across more matrices than it keeps, and
// for a matrix or a tolerance that differs in a single bit (a stale hit
// would return another inverse).

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "math/Svd.h"
#include "vkcontrol/trajectory/MoveLimits.h"

namespace jacobian_memo_test {

bool sameBits(const math::Matrix6d& a, const math::Matrix6d& b) {
  return std::memcmp(a.data(), b.data(), 36 * sizeof(double)) == 0;
}

math::Matrix6d randomMatrix(std::mt19937& rng) {
  std::uniform_real_distribution<double> d(-1.0, 1.0);
  math::Matrix6d m;
  for (int i = 0; i < 36; ++i) m.data()[i] = d(rng);
  return m;
}

TEST(JacobianInverseMemo, ReturnsTheDecompositionsBitsForRepeatsAndNearMisses) {
  std::mt19937 rng(21);
  trajectory::JacobianInverseMemo memo;
  std::vector<math::Matrix6d> matrices;
  for (int i = 0; i < 2 * trajectory::JacobianInverseMemo::kEntries + 3; ++i) matrices.push_back(randomMatrix(rng));
  // A rank-deficient one, where the tolerance decides the result.
  math::Matrix6d singular;
  for (int i = 0; i < 6; ++i) singular(i, i) = i == 5 ? 1e-7 : 1.0 + 0.1 * i;
  matrices.push_back(singular);
  for (int pass = 0; pass < 3; ++pass) {
    for (const math::Matrix6d& m : matrices) {
      for (const double tolerance : {1e-8, 1e-6}) {
        EXPECT_TRUE(sameBits(memo.pseudoInverse(m, tolerance), math::pseudoInverse(m, tolerance, nullptr)));
        // The same matrix with its last bit changed in one element.
        math::Matrix6d next = m;
        next(2, 3) = std::nextafter(next(2, 3), 2.0);
        EXPECT_TRUE(sameBits(memo.pseudoInverse(next, tolerance), math::pseudoInverse(next, tolerance, nullptr)));
      }
    }
  }
  // The tolerance is part of the key: for the nearly singular matrix the two
  // tolerances give different inverses, so a hit across them would show.
  EXPECT_FALSE(sameBits(math::pseudoInverse(singular, 1e-8, nullptr), math::pseudoInverse(singular, 1e-6, nullptr)));
}

}  // namespace jacobian_memo_test
