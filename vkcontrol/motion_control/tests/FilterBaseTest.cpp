/*
 * Exercises a fixed-size ring of samples, a moving average over joint positions and poses, and a
 * differentiator for joint speed and acceleration. Samples are fed by hand at a 2 ms step, and the
 * results are compared with values worked out from the sample history. The flag passed with a
 * sample asks for the history to be refilled from that sample; the average does so for its first
 * input even without the flag. Results therefore depend on the order of calls: build, optionally
 * reset, feed samples, then read.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "utility/Log.h"
#include "vkcontrol/motion_control/CircularHistory.h"
#include "vkcontrol/motion_control/JointSpaceDifferentiator.h"
#include "vkcontrol/motion_control/MovingAverageMotionFilter.h"
#include "vkcontrol/motion_control/tests/FilterTestSupport.h"

namespace {

using common_filters::motion::CircularHistory;
using common_filters::motion::JointSpaceDifferentiator;
using common_filters::motion::MovingAverageMotionFilter;
using filtertest::closeTo;
using filtertest::joints;

constexpr double kDt = 0.002;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

TEST(CircularHistory, PushOverwritesOldestAndIndicesWrap) {
  // The constructor fills all three slots with 7, so reading before the first push is defined.
  CircularHistory<int> h(3, 7);
  EXPECT_EQ(h.at(0), 7);
  h.push(1);
  h.push(2);
  EXPECT_EQ(h.at(0), 2);
  EXPECT_EQ(h.at(1), 1);
  EXPECT_EQ(h.at(2), 7);
  EXPECT_EQ(h.at(3), 2);  // wraps to the newest
  // Ages are taken modulo the capacity: 5 mod 3 = 2, the oldest slot, which still holds the
  // initial 7.
  EXPECT_EQ(h.at(5), 7);
  // Replacing the newest value does not advance the ring, so the sample at age 1 stays 1.
  h.setNewest(9);
  EXPECT_EQ(h.at(0), 9);
  EXPECT_EQ(h.at(1), 1);
  h.fill(4);
  for (uint32_t k = 0; k < 6; ++k) EXPECT_EQ(h.at(k), 4);
  EXPECT_EQ(h.newestPosition(), 2u);
  // Slots run from 0 to 2, so stepping on from the last one gives 0 and stepping back from 0 gives
  // 2.
  EXPECT_EQ(h.next(2), 0u);
  EXPECT_EQ(h.previous(0), 2u);
  EXPECT_THROW(CircularHistory<int>(0, 1), std::invalid_argument);
}

TEST(MovingAverage, CapacityFromWindowAndRefusedWindows) {
  struct Case {
    double window;
    int32_t samples;
  };
  // The count comes from the window's magnitude over the step: 0.01 / 0.002 = 5 with either sign,
  // 5.5 becomes 6, and 0.05 becomes 1 so that there is at least one sample.
  for (const Case c : {Case{0.01, 5}, Case{-0.01, 5}, Case{0.0001, 1}, Case{0.011, 6}, Case{0.2, 100}}) {
    MovingAverageMotionFilter<math::Q> f(kDt, c.window, math::Q());
    EXPECT_EQ(f.getSampleCount(), c.samples) << c.window;
    EXPECT_EQ(f.getCapacity(), c.samples) << c.window;
    // The window is reported as given, so -0.01 keeps its sign although the count ignores it.
    EXPECT_EQ(f.getFilterTime(), c.window);
  }
  // Zero and non-finite windows give no usable count, and 1e9 s would need 5e11 samples, more than
  // an int32_t holds.
  for (double window : {0.0, -0.0, kNaN, kInf, 1e9})
    EXPECT_THROW(MovingAverageMotionFilter<math::Transform3d>(kDt, window, math::Transform3d()), std::invalid_argument)
        << window;
  for (double dt : {0.0, -kDt, kNaN})
    EXPECT_THROW(MovingAverageMotionFilter<math::Q>(dt, 0.01, math::Q()), std::invalid_argument) << dt;
}

TEST(MovingAverage, JointMeanCountsNewestTwiceAndFractionalWindow) {
  MovingAverageMotionFilter<math::Q> f(kDt, 0.01, math::Q());
  const math::Q q = joints(0.5, 1.0, 2.0, 3.0, 4.0, 5.0);
  f.reset(q);
  EXPECT_TRUE(closeTo(f.getOutput(), q, 1e-12));
  for (int i = 0; i < 5; ++i) f.addInput(q, false);
  EXPECT_TRUE(closeTo(f.getOutput(), q, 1e-12));

  // h0..h4 = 5, 4, 3, 2, 1 (newest first) on joint 0, total angles beyond a
  // turn on joint 1.
  for (double v : {1.0, 2.0, 3.0, 4.0, 5.0}) f.addInput(joints(v, 7.0 * v), false);
  // r = 1: six terms, h0 twice.
  const double twice = (5.0 + 5.0 + 4.0 + 3.0 + 2.0 + 1.0) / 6.0;
  // This is 20 / 6 = 3.33, not the plain mean 15 / 5 = 3. Joint 1 goes up to 35 rad, so reducing
  // angles to one turn before averaging would give a different result.
  EXPECT_TRUE(closeTo(f.getOutput(), joints(twice, 7.0 * twice), 1e-12));
  // r = 0.5, c = 3.5: (h0 + h1 + h2 + 0.5 (0.5 h2 + 0.5 h3)) / 3.5.
  f.setWindowFraction(0.5);
  // The half-weighted term lies midway between h2 and h3, at 2.5, so the sum is 12 + 1.25 = 13.25
  // and the result about 3.786. The divisor is 1 + 5r for the three fractions tried here: 6, 3.5
  // and 1.
  const double half = (5.0 + 4.0 + 3.0 + 0.5 * (0.5 * 3.0 + 0.5 * 2.0)) / 3.5;
  EXPECT_TRUE(closeTo(f.getOutput(), joints(half, 7.0 * half), 1e-12));
  // r = 0: the newest sample alone.
  f.setWindowFraction(0.0);
  EXPECT_TRUE(closeTo(f.getOutput(), joints(5.0, 35.0), 1e-12));

  for (double r : {-0.1, kNaN, kInf, 1e6}) EXPECT_THROW(f.setWindowFraction(r), std::invalid_argument) << r;
  // The refused fractions leave the last accepted value, 0, in place.
  EXPECT_EQ(f.getWindowFraction(), 0.0);
}

TEST(MovingAverage, UninitialisedOutputIsInitialValueAndReinitialiseDropsHistory) {
  const math::Q q0 = joints(1.0, 2.0);
  const math::Transform3d p0 = filtertest::pose(0.1, 0.2, 0.3, 0.0, 0.4, 0.0);
  MovingAverageMotionFilter<math::Q> fq(kDt, 0.01, q0);
  MovingAverageMotionFilter<math::Transform3d> fp(kDt, 0.01, p0);
  // Before the first input the stored output is still a default value, while getOutput answers
  // with the initial value from the constructor. A caller that reads the stored one sees the
  // difference.
  EXPECT_EQ(fq.getStoredOutput(), math::Q());
  EXPECT_TRUE(closeTo(fp.getStoredOutput(), math::Transform3d(), 0.0));
  EXPECT_FALSE(fq.isInitialised());
  EXPECT_TRUE(closeTo(fq.getOutput(), q0, 1e-12));
  EXPECT_TRUE(closeTo(fp.getOutput(), p0, 1e-12));

  fq.addInput(joints(3.0), false);  // first input fills the history
  EXPECT_TRUE(fq.isInitialised());
  fq.addInput(joints(4.0), false);
  fq.addInput(joints(9.0), true);
  // The flag replaced the samples 3 and 4 as well, otherwise the mean would lie below 9. The
  // previous output follows, so there is no step between the two.
  EXPECT_TRUE(closeTo(fq.getOutput(), joints(9.0), 1e-12));
  EXPECT_TRUE(closeTo(fq.getPreviousOutput(), joints(9.0), 1e-12));
  // replaceLatestInput keeps the previous output.
  fq.addInput(joints(10.0), false);
  const math::Q previous = fq.getPreviousOutput();
  // Replacing corrects the current step instead of beginning a new one, so the previous output
  // must not move.
  fq.replaceLatestInput(joints(11.0), false);
  EXPECT_EQ(fq.getPreviousOutput(), previous);
}

TEST(MovingAverage, PoseMeanIsRecursiveUpdateByNewestAndDropped) {
  // Two samples: the mean of identity and Rz(0.2) is Rz(0.1), translations
  // by half the step.
  MovingAverageMotionFilter<math::Transform3d> f(kDt, 2 * kDt, math::Transform3d());
  f.reset(math::Transform3d());
  // The reset left identities in the two-sample history, so x is (0 + 0.2) / 2 = 0.1. Counting the
  // newest pose twice, as the joint average does, would give 0.133.
  f.addInput(filtertest::pose(0.2, 0.0, -0.4, 0.0, 0.0, 0.2), false);
  EXPECT_TRUE(closeTo(f.getOutput(), filtertest::pose(0.1, 0.0, -0.2, 0.0, 0.0, 0.1), 1e-12));
  // A constant input stays constant, also near a half turn.
  const math::Transform3d p = filtertest::pose(0.3, -0.1, 0.2, 0.0, 3.1, 0.0);
  MovingAverageMotionFilter<math::Transform3d> g(kDt, 0.01, p);
  g.addInput(p, false);
  // Twelve inputs pass through the five-sample window more than twice, so an error carried along
  // by the recursive update would have time to build up.
  for (int i = 0; i < 12; ++i) {
    g.addInput(p, false);
    EXPECT_TRUE(closeTo(g.getOutput(), p, 1e-9)) << i;
  }
}

// A moving average reaches a constant input after N samples and stays
// there: a translation step rises by 1/N per sample, a rotation step settles
// on the new rotation; a one-sample window follows its input at once.
TEST(MovingAverage, PoseStepResponseSettlesAfterNSamples) {
  const math::Transform3d start = filtertest::pose(0.0, 0.0, 0.0, 0.0, 0.0, 0.0);
  const math::Transform3d step = filtertest::pose(1.0, -2.0, 0.5, 0.0, 0.0, 0.5);
  for (const int n : {1, 2, 5}) {
    SCOPED_TRACE(n);
    MovingAverageMotionFilter<math::Transform3d> f(kDt, n * kDt, start);
    ASSERT_EQ(f.getSampleCount(), n);
    // The first input fills the history with the start pose, so the step that follows meets a
    // settled filter.
    f.addInput(start, false);
    // Running far beyond n samples shows that the output stays on the step and does not drift or
    // overshoot.
    for (int k = 1; k <= 3 * n + 5; ++k) {
      f.addInput(step, false);
      const math::Transform3d out = f.getOutput();
      // With n = 5 and k = 2 the share is 0.4, so the y translation is -0.8. The rotation is
      // compared only once the window holds nothing but the step.
      const double share = k >= n ? 1.0 : static_cast<double>(k) / n;
      EXPECT_NEAR(out.translation[0], share, 1e-12) << k;
      EXPECT_NEAR(out.translation[1], -2.0 * share, 1e-12) << k;
      EXPECT_NEAR(out.translation[2], 0.5 * share, 1e-12) << k;
      if (k >= n) {
        EXPECT_TRUE(closeTo(out, step, 1e-12)) << k;
      }
    }
  }
}

TEST(JointDifferentiator, DifferencesOfBothTypesAndUnknownTypeWarnsEveryCall) {
  // q(t) = 0.3 + 0.8 t + 1.5 t^2 on every joint: both schemes are exact for
  // a parabola. Samples at t = 0..4 dt; the speed is the one at h1.
  auto q = [](double t) { return 0.3 + 0.8 * t + 1.5 * t * t; };
  struct Case {
    int32_t type;
    size_t warnings;
  };
  // Type 5 warns once for each of the five samples and then gives the same results as the
  // supported types.
  for (const Case c : {Case{0, 0}, Case{1, 0}, Case{5, 5}}) {
    utility::LogCapture capture;
    JointSpaceDifferentiator d(kDt, c.type, math::Q());
    for (int i = 0; i < 5; ++i) {
      const double v = q(i * kDt);
      d.addSample(joints(v, v, v, v, v, v), false);
    }
    // The newest sample is at 4 dt, so h1 is at 3 dt = 0.006 s and the expected speed is 0.8 + 3 *
    // 0.006 = 0.818.
    const double t1 = 3 * kDt;
    for (unsigned j = 0; j < 6; ++j) {
      EXPECT_NEAR(d.getSpeed()[j], 0.8 + 3.0 * t1, 1e-9) << c.type;
      // Acceleration divides by dt squared, 4e-6, which magnifies rounding errors, hence the wider
      // tolerance.
      EXPECT_NEAR(d.getAcceleration()[j], 3.0, 1e-6) << c.type;
    }
    // The position is the newest sample, one step ahead of the time to which the speed belongs.
    EXPECT_NEAR(d.getPosition().getTotalAngle(0), q(4 * kDt), 1e-15);
    EXPECT_EQ(capture.count("virtual void common_filters::motion::JointSpaceDifferentiator::differentiate(): "
                            "Differentiation type, 5, not supported. Central Difference is now used."),
              c.warnings);
  }
}

TEST(JointDifferentiator, ResetGivesRestAndTurnCrossingGivesTotalAngleSpeed) {
  JointSpaceDifferentiator d(kDt, 0, joints(1.0));
  d.addSample(joints(0.2, 0.4), false);
  d.addSample(joints(0.3, 0.5), false);
  // The samples before this were moving, so exact zeros afterwards show that the reset replaced
  // the whole history and not just the newest entry.
  d.reset(joints(2.0, 2.0));
  d.differentiate();
  EXPECT_TRUE(d.getSpeed().isZero());
  EXPECT_TRUE(d.getAcceleration().isZero());
  EXPECT_TRUE(closeTo(d.getPosition(), joints(2.0, 2.0), 0.0));

  // Joint 2 crosses 2 pi between samples: 0.5 rad/s, not a jump of 2pi/dt.
  const double twoPi = 2.0 * 3.14159265358979323846;
  JointSpaceDifferentiator e(kDt, 0, math::Q());
  // The first sample refills the history, so the initial zero position does not enter the
  // differences. The rest is 0.001 rad per 0.002 s.
  for (int i = 0; i < 3; ++i) e.addSample(joints(0.0, 0.0, twoPi - 0.001 + 0.001 * i), i == 0);
  EXPECT_NEAR(e.getSpeed()[2], 0.5, 1e-9);
  EXPECT_NEAR(e.getAcceleration()[2], 0.0, 1e-6);
  // replaceLatestSample overwrites the newest sample.
  e.replaceLatestSample(joints(0.0, 0.0, twoPi - 0.001), false);
  // The newest and the oldest of the three samples are now equal, so the difference taken across
  // the middle one vanishes.
  EXPECT_NEAR(e.getSpeed()[2], 0.0, 1e-9);

  JointSpaceDifferentiator idle;
  EXPECT_FALSE(idle.isInitialised());
  EXPECT_EQ(idle.getPosition(), math::Q());
}

}  // namespace
