/*
 * Checks the rig's loop closure, its closed pose pairs and its reported joint values. The closure
 * tests walk a list of master poses, feed each solution in as the start of the next solve and
 * measure the residual separately through closureResidual. Fixed seeds and start poses make the
 * runs repeatable.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/calibration_rig/CalibrationRig.h"

namespace {

using calibrationRig::joints;

const joints kMasterStart = {-3.40832, -1.66294, 2.21857, -2.0001, -1.60521, -0.26455};
const joints kSlaveStart = {-3.40487, -1.70311, 2.13816, -1.87941, -1.60477, -0.26112};

TEST(CalibrationRig, ClosesTheLoopAlongAPathOfConfigurations) {
  calibrationRig::rig r;
  r.injectJointOffsets(1, {0.001, -0.002, 0.0015, 0.0005, -0.001, 0.002});
  r.perturbGeometry(2, 1e-4, 7);
  const auto q1s = calibrationRig::rig::configurationsAround(kMasterStart, 0.3, 20, 3);
  joints start = kSlaveStart;
  int closed = 0;
  for (const joints& q1 : q1s) {
    joints q2{};
    if (!r.closeLoop(q1, start, q2)) continue;
    ++closed;
    EXPECT_LT(r.closureResidual(q1, q2), 1e-11);
    // A pose that does not close skips this, so the next solve starts from the last good solution.
    start = q2;
  }
  // Failed poses are skipped above, so without this count a run in which nothing closes would
  // pass.
  EXPECT_GE(closed, 18);
}

TEST(CalibrationRig, WidePosesCloseOnTheBranchOfTheStart) {
  // +-0.35 rad around the start, each loop closed from the one before: a
  // full Gauss-Newton step from that far can land on another branch of the
  // closure (joints wound by tens of turns, a flipped wrist), which a real
  // arm never reaches from its start pose.
  calibrationRig::rig r;
  r.injectJointOffsets(1, {0.0012, -0.0008, 0.0015, -0.0011, 0.0009, -0.0014});
  const auto q1s = calibrationRig::rig::configurationsAround(kMasterStart, 0.35, 34, 4);
  joints start = kSlaveStart;
  int closed = 0;
  for (const joints& q1 : q1s) {
    joints q2{};
    if (!r.closeLoop(q1, start, q2)) continue;
    ++closed;
    EXPECT_LT(r.closureResidual(q1, q2), 1e-11);
    // Measured from the fixed start rather than the previous solution, so a slow drift over many
    // poses is caught too.
    for (std::size_t i = 0; i < 6; ++i) EXPECT_LT(std::fabs(q2[i] - kSlaveStart[i]), 1.5) << closed << " " << i;
    start = q2;
  }
  EXPECT_GE(closed, 30);
}

TEST(CalibrationRig, ClosedPairsStartAtTheCentreAndFollowTheSeed) {
  calibrationRig::rig r;
  const auto pairs = r.closedPairsAround(kMasterStart, kSlaveStart, 0.1, 5, 5);
  // Must stop the test on failure, since front() on an empty vector is undefined.
  ASSERT_EQ(pairs.size(), 5u);
  EXPECT_EQ(pairs.front().first, kMasterStart);
  const auto around = calibrationRig::rig::configurationsAround(kMasterStart, 0.1, 10, 5);
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    EXPECT_LT(r.closureResidual(pairs[k].first, pairs[k].second), 1e-11) << k;
    if (k > 0) {
      // The centre takes index 0, so pair 1 matches around[0]; a skipped pose would shift all
      // later pairs.
      EXPECT_EQ(pairs[k].first, around[k - 1]) << "every pose of this spread closes";
    }
  }
  EXPECT_EQ(r.closedPairsAround(kMasterStart, kSlaveStart, 0.1, 5, 5), pairs) << "seeded";
}

TEST(CalibrationRig, ReportedValuesCarrySeededNoiseAndQuantisation) {
  calibrationRig::rig a, b;
  a.setNoise(1e-5, 11);
  b.setNoise(1e-5, 11);
  const joints q = kMasterStart;
  const joints ra = a.report(q), rb = b.report(q);
  double spread = 0.0;
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(ra[i], rb[i]);
    spread = std::max(spread, std::fabs(ra[i] - q[i]));
  }
  // Two rigs that add no noise would also agree, so the equality above needs this check.
  EXPECT_GT(spread, 0.0);
  EXPECT_LT(spread, 1e-4);

  calibrationRig::rig c;
  c.setQuantisation(true);
  const double step = 2.0 * 3.14159265358979323846 / 524288.0;
  // std::remainder measures to the nearest multiple of the step, about 1.2e-5 rad, so a value just
  // below a multiple gives a tiny negative number instead of almost a whole step.
  for (double v : c.report(q)) EXPECT_NEAR(std::remainder(v, step), 0.0, 1e-12);
}

}  // namespace
