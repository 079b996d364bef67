// The asymmetric torque window and the impact detection.

#include <gtest/gtest.h>

#include <cmath>

#include "driverH5/dev/AsymmetricTorqueWindow.h"
#include "driverH5/dev/ImpactDetectionHandler.h"

using dev::AsymmetricTorqueWindow;
using dev::impactdetection::ImpactDetectionHandler;

namespace {

constexpr double X = 10.0;      // symmetric bound
constexpr double LIMIT = 50.0;  // torque_max
constexpr uint64_t T = 1000000;

// One row of the table: both sides' times are reset at T, the window is asked for at T + elapsed,
// and lower and upper are the limits expected for the symmetric bound X.
struct WindowCase {
  const char* name;
  bool enabled;
  int32_t mode;
  double delta;  // the angle change over the ring
  bool still;
  uint64_t elapsed;  // after the first (resetting) call at T
  double lower, upper;  // expected window interval
};

}  // namespace

// A side opens from X = 10 to 1.3 * 50 = 65 only when the window is enabled, the mode is 2, the
// still flag is set and 31000 has passed since its time was reset; 30999 is one too few. Motion
// beyond 0.00192 over the ring keeps the side it moves towards at X, while the opposite side still
// opens.
TEST(AsymmetricTorqueWindow, IntervalsOverTime) {
  const double L = 1.3 * LIMIT;
  const WindowCase cases[] = {
      {"disabled", false, 2, 0.0, true, 100000, -X, X},
      {"mode 1", true, 1, 0.0, true, 100000, -X, X},
      {"rest before the hold time", true, 2, 0.0, true, 30999, -X, X},
      {"rest at the hold time", true, 2, 0.0, true, 31000, -L, L},
      {"not still", true, 2, 0.0, false, 100000, -X, X},
      {"moving negative keeps the lower side", true, 2, -0.01, true, 100000, -X, L},
      {"moving positive keeps the upper side", true, 2, 0.01, true, 100000, -L, X},
      {"exactly the threshold counts as rest", true, 2, 0.00192, true, 100000, -L, L},
      {"exactly minus the threshold counts as rest", true, 2, -0.00192, true, 100000, -L, L},
  };
  for (const WindowCase& c : cases) {
    SCOPED_TRACE(c.name);
    AsymmetricTorqueWindow w(LIMIT);
    w.setEnabled(c.enabled);
    // An inactive call resets both sides' times to T.
    w.torqueWindowInterval(1, c.still, X, T);
    // A full ring of zeros makes the next push compare with 0.0. The difference is then exactly
    // c.delta, so the check below needs no tolerance and the threshold rows sit precisely on the
    // threshold.
    for (int k = 0; k < AsymmetricTorqueWindow::RING; ++k) w.pushMeasuredAngle(0.0);
    w.pushMeasuredAngle(c.delta);
    ASSERT_EQ(w.getDelta(), c.delta);
    const auto r = w.torqueWindowInterval(c.mode, c.still, X, T + c.elapsed);
    EXPECT_DOUBLE_EQ(r.first, c.lower);
    EXPECT_DOUBLE_EQ(r.second, c.upper);
  }
}

TEST(AsymmetricTorqueWindow, CommandIntervalWidensToTheLimitAndTimesFollowWhenInactive) {
  AsymmetricTorqueWindow w(LIMIT);
  // Mode 3 is an inactive mode too, so this call sets both sides' times to T and the hold time
  // counts from there.
  w.torqueCommandInterval(3, true, X, T);
  EXPECT_EQ(w.getLastLowerTime(), T);
  EXPECT_EQ(w.getLastUpperTime(), T);
  const auto r = w.torqueCommandInterval(2, true, X, T + 31000);
  // The command interval opens to the plain limit of 50, not to the 65 of the torque window, so
  // clamping 70 with it gives 50.
  EXPECT_DOUBLE_EQ(r.first, -LIMIT);
  EXPECT_DOUBLE_EQ(r.second, LIMIT);
  EXPECT_DOUBLE_EQ(AsymmetricTorqueWindow::clamp(r, 70.0), LIMIT);
  // A time before the stored one counts as long ago (unsigned difference).
  AsymmetricTorqueWindow early(LIMIT);
  early.torqueWindowInterval(1, true, X, T);
  // The elapsed time (T - 1) - T wraps round to 2^64 - 1, far above the hold time, so the side is
  // open at once.
  EXPECT_DOUBLE_EQ(early.torqueWindowInterval(2, true, X, T - 1).first, -1.3 * LIMIT);
}

// The ring holds the first 5.0 and then RING - 1 values of 100. The push after that must compare
// with the oldest entry: 7 - 5 = 2. A ring one entry too short would compare with 100 and give
// -93.
TEST(AsymmetricTorqueWindow, The193rdPushComparesWithTheFirst) {
  AsymmetricTorqueWindow w(LIMIT);
  w.pushMeasuredAngle(5.0);
  for (int k = 1; k < AsymmetricTorqueWindow::RING; ++k) w.pushMeasuredAngle(100.0);
  w.pushMeasuredAngle(7.0);
  EXPECT_DOUBLE_EQ(w.getDelta(), 2.0);
}

namespace {

// Sets up the three errors of a joint directly and runs one detection.
class ImpactFixture : public ImpactDetectionHandler {
 public:
  // Offsets B = 0.4 and gains A = 0: the threshold K is 0.4.
  ImpactFixture() : ImpactDetectionHandler(params(), ones(), ones()) {}
  static std::array<double, 12> params() {
    // The first six entries are the offsets; the last six, the gains, stay zero, so the threshold
    // is the same 0.4 whatever the motion.
    std::array<double, 12> p{};
    for (size_t i = 0; i < 6; ++i) p[i] = 0.4;
    return p;
  }
  static math::Vector6d ones() {
    math::Vector6d v;
    for (size_t i = 0; i < 6; ++i) v[i] = 1.0;
    return v;
  }
  // Writes into the filter state itself. The tests call detect directly afterwards, without update
  // or filter, so these values are what the detection judges.
  void setJoint(size_t i, double speedChange, double e1, double e2, double e3) {
    filters().speedChange[i] = speedChange;
    filters().positionSpeedError[i] = e1;
    filters().smoothedPositionSpeedError[i] = e2;
    filters().speedError[i] = e3;
  }
};

}  // namespace

TEST(ImpactDetection, SmoothingFactorsForTheControlPeriod) {
  ImpactDetectionHandler h;
  // 1 - c^(dt / T) with dt / T = 0.5.
  EXPECT_NEAR(h.getK1(), 1.0 - std::sqrt(0.85), 1e-15);
  // An exponent of 0.5 is a square root: 1 - sqrt(0.8) = 1 - 0.8944 = 0.1056, the rounded figure
  // checked further down.
  EXPECT_NEAR(h.getK2(), 1.0 - std::sqrt(0.8), 1e-15);
  EXPECT_NEAR(h.getK3(), 1.0 - std::sqrt(0.98), 1e-15);
  EXPECT_NEAR(h.getK1(), 0.0780, 1e-4);
  EXPECT_NEAR(h.getK2(), 0.1056, 1e-4);
  EXPECT_NEAR(h.getK3(), 0.0100, 1e-4);
  EXPECT_EQ(h.getImpactJoint(), -1);
}

// The ratio is the smallest of the three errors over the threshold: 0.5 / 0.4 = 1.25 reports joint
// 2, while a single 0.3 pulls it down to 0.3 / 0.4 = 0.75 and reports none. Errors count only with
// the sign opposite to the speed change, and a zero speed change gives ratio 0.
TEST(ImpactDetection, TheSmallestErrorDecidesInTheDirectionOpposingTheSpeedChange) {
  struct Case {
    const char* name;
    double speedChange, e1, e2, e3;
    double ratio;
    int32_t joint;
  } cases[] = {
      {"slowing, all three 0.5", -0.1, 0.5, 0.5, 0.5, 1.25, 2},
      {"slowing, one at 0.3", -0.1, 0.5, 0.5, 0.3, 0.75, -1},
      {"speeding up negative-wise, all -0.5", 0.1, -0.5, -0.5, -0.5, 1.25, 2},
      {"no speed change: no test", 0.0, 0.5, 0.5, 0.5, 0.0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImpactFixture h;
    h.setJoint(2, c.speedChange, c.e1, c.e2, c.e3);
    h.detect({});
    EXPECT_NEAR(h.getCollisionDetectionRatio(), c.ratio, 1e-12);
    EXPECT_EQ(h.getImpactJoint(), c.joint);
  }
}

TEST(ImpactDetection, HighestJointWinsAndOnlyClearImpactClears) {
  ImpactFixture h;
  h.setJoint(1, -0.1, 0.5, 0.5, 0.5);
  // Joint 4 reaches 0.6 / 0.4 = 1.5 and joint 1 only 1.25, but both are above 1, so both would be
  // reported on their own.
  h.setJoint(4, -0.1, 0.6, 0.6, 0.6);
  h.detect({});
  EXPECT_EQ(h.getImpactJoint(), 4);
  EXPECT_NEAR(h.getCollisionDetectionRatio(), 1.5, 1e-12);
  // With no speed change left the ratio drops to 0 on the next detect, while the reported joint
  // stays latched until clearImpact.
  h.setJoint(1, 0.0, 0, 0, 0);
  h.setJoint(4, 0.0, 0, 0, 0);
  h.detect({});
  EXPECT_EQ(h.getImpactJoint(), 4);  // detect never clears
  EXPECT_EQ(h.getCollisionDetectionRatio(), 0.0);
  h.clearImpact();
  EXPECT_EQ(h.getImpactJoint(), -1);
}

TEST(ImpactDetection, MatchingMotionGivesNoErrorAndResetKeepsThePreviousState) {
  ImpactFixture h;
  math::Vector6d speeds, errors{};
  for (size_t i = 0; i < 6; ++i) speeds[i] = 0.5;
  math::Vector6d total{};
  for (int k = 0; k < 50; ++k) {
    // Each frame moves the position by 0.5 * 0.001 = 0.0005, just what a speed of 0.5 covers in a
    // period of 0.001, so position and speed agree.
    for (size_t i = 0; i < 6; ++i) total[i] = 1.0 + 0.5 * 0.001 * k;
    h.update(math::Q(total), errors, speeds, speeds, {});
  }
  const auto f = h.getFilters();
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_NEAR(f.positionSpeedError[i], 0.0, 1e-9);
    // The same vector is passed for both speeds, so their difference is exactly zero; the position
    // error comes from subtracting rounded positions and needs a tolerance.
    EXPECT_EQ(f.speedError[i], 0.0);
  }
  EXPECT_EQ(h.getCollisionDetectionRatio(), 0.0);
  EXPECT_EQ(h.getImpactJoint(), -1);

  // After a reset the next frame compares with the last fed one: the
  // position step of one frame gives no error either.
  h.resetFilters();
  // One more regular step, from 1.0245 to 1.025. Had the reset dropped the previous position, this
  // frame would show a jump instead of a step of 0.0005.
  for (size_t i = 0; i < 6; ++i) total[i] += 0.5 * 0.001;
  h.filter(math::Q(total), errors, speeds, speeds);
  for (size_t i = 0; i < 6; ++i) EXPECT_NEAR(h.getFilters().positionSpeedError[i], 0.0, 1e-9);
}
