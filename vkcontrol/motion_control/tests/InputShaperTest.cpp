#include "vkcontrol/motion_control/InputShaper.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "math/Quaternion.h"
#include "vkcontrol/motion_control/tests/FilterTestSupport.h"

namespace {

using filtertest::closeTo;
using filtertest::joints;
using motion_control::avd::InputShaper;

constexpr double kDt = 0.002;
constexpr double kPi = 3.14159265358979323846;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const char* const kSumText =
    "InputShaper::computeOutput() : Sum of impulses in shaper not 1. Has the filter been initialized?";

// Feeds samples 0, 1, 2, ... (joint 0; joint 1 ten times that) so that h_k
// is (n - 1 - k) after n samples.
void feedRamp(InputShaper<math::Q>& s, int n) {
  for (int i = 0; i < n; ++i) s.addInput(joints(i, 10.0 * i), false);
}

TEST(InputShaper, ImpulsesAtTenAndEightHertz) {
  struct Case {
    double frequency;
    double delay;
    // output = w0 h0 + wa h_ka + wb h_(ka + 1)
    int ka;
    double wa;
    double wb;
  };
  for (const Case c : {Case{10.0, 0.05, 25, 0.5, 0.0}, Case{8.0, 0.0625, 31, 0.375, 0.125}}) {
    InputShaper<math::Q> s(kDt, math::Q(), 40);
    s.setFrequencyAndDamping(c.frequency, 0.0);
    EXPECT_DOUBLE_EQ(s.getAmplitudes()[0], 0.5);
    EXPECT_DOUBLE_EQ(s.getAmplitudes()[1], 0.5);
    EXPECT_EQ(s.getTimes()[0], 0.0);
    EXPECT_DOUBLE_EQ(s.getFilterTime(), c.delay);
    EXPECT_EQ(s.getImpulseCount(), 2);
    feedRamp(s, 100);
    const auto h = [](int k) { return 99.0 - k; };
    const double expected = 0.5 * h(0) + c.wa * h(c.ka) + c.wb * h(c.ka + 1);
    EXPECT_TRUE(closeTo(s.getOutput(), joints(expected, 10.0 * expected), 1e-9)) << c.frequency;
  }
}

TEST(InputShaper, DampedDesignAndConstantInputForAnyDesign) {
  InputShaper<math::Q> s(kDt, math::Q(), 200);
  s.setFrequencyAndDamping(5.0, 0.1);
  const double k = std::exp(-kPi * 0.1 / std::sqrt(0.99));
  EXPECT_NEAR(k, 0.7292, 1e-4);
  EXPECT_NEAR(s.getAmplitudes()[0], 0.5783, 1e-4);
  EXPECT_DOUBLE_EQ(s.getAmplitudes()[0], 1.0 / (1.0 + k));
  EXPECT_DOUBLE_EQ(s.getAmplitudes()[1], k / (1.0 + k));

  const math::Q q = joints(1.0, 7.5, -3.0, 0.25, 12.0, -20.0);
  const math::Transform3d p = filtertest::pose(0.4, -0.2, 0.6, 1.0, -2.0, 0.5);
  struct Design {
    double frequency;
    double damping;
  };
  for (const Design d : {Design{3.0, 0.0}, Design{7.3, 0.1}, Design{25.0, 0.5}, Design{12.0, -0.2}, Design{9.0, 1.0}}) {
    InputShaper<math::Q> sq(kDt, q, 200);
    InputShaper<math::Transform3d> sp(kDt, p, 200);
    sq.setFrequencyAndDamping(d.frequency, d.damping);
    sp.setFrequencyAndDamping(d.frequency, d.damping);
    for (int i = 0; i < 3; ++i) {
      sq.addInput(q, false);
      sp.addInput(p, false);
    }
    EXPECT_TRUE(closeTo(sq.getOutput(), q, 1e-12)) << d.frequency;
    EXPECT_TRUE(closeTo(sp.getOutput(), p, 1e-12)) << d.frequency;
  }
}

// A damping ratio of exactly 1 gives the amplitudes (1, 0); above 1 or NaN
// the amplitudes are NaN and the output is refused, as before any design.
TEST(InputShaper, RefusedDesignsAndOutputs) {
  InputShaper<math::Q> s(kDt, joints(1.0), 30);
  try {
    s.getOutput();
    ADD_FAILURE() << "no design yet";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()), kSumText);
  }
  s.setFrequencyAndDamping(10.0, 1.0);
  EXPECT_EQ(s.getAmplitudes()[0], 1.0);
  EXPECT_EQ(s.getAmplitudes()[1], 0.0);
  EXPECT_TRUE(closeTo(s.getOutput(), joints(1.0), 0.0));
  for (double damping : {1.5, kNaN}) {
    s.setFrequencyAndDamping(10.0, damping);
    EXPECT_THROW(s.getOutput(), std::invalid_argument) << damping;
  }

  // Frequencies that are not finite and positive, or whose delay cannot be
  // indexed, are refused and keep the last design.
  s.setFrequencyAndDamping(10.0, 0.0);
  for (double f : {0.0, -10.0, kNaN, std::numeric_limits<double>::infinity(), 1e-300, 1e-8}) {
    EXPECT_THROW(s.setFrequencyAndDamping(f, 0.0), std::invalid_argument) << f;
    EXPECT_EQ(s.getFrequency(), 10.0);
    EXPECT_DOUBLE_EQ(s.getFilterTime(), 0.05);
  }
  EXPECT_NO_THROW(s.getOutput());
  // A delay far beyond the history is accepted and wraps (no design is
  // limited by the capacity).
  EXPECT_NO_THROW(s.setFrequencyAndDamping(1e-6, 0.0));
  EXPECT_NO_THROW(s.getOutput());

  // A rotation with NaN entries cannot be converted.
  math::Transform3d broken;
  broken.rotation(0, 0) = kNaN;
  InputShaper<math::Transform3d> sp(kDt, broken, 30);
  sp.setFrequencyAndDamping(10.0, 0.0);
  EXPECT_THROW(sp.getOutput(), std::invalid_argument);

  EXPECT_THROW(InputShaper<math::Q>(kDt, math::Q(), 0), std::invalid_argument);
  EXPECT_THROW(InputShaper<math::Q>(0.0, math::Q(), 30), std::invalid_argument);
}

// Rotations of +179 and -179 degrees about z are 2 degrees apart; their
// equal-weight sum is the half turn about z, not the identity: the second
// quaternion is turned to the first one's hemisphere before it is added.
TEST(InputShaper, OppositeQuaternionSignsAverageToHalfTurn) {
  const double deg = kPi / 180.0;
  const math::Transform3d plus = filtertest::pose(0.2, 0.0, 0.0, 0.0, 0.0, 179.0 * deg);
  const math::Transform3d minus = filtertest::pose(0.4, 0.0, 0.0, 0.0, 0.0, -179.0 * deg);
  InputShaper<math::Transform3d> s(kDt, plus, 30);
  s.setFrequencyAndDamping(10.0, 0.0);
  for (int i = 0; i < 26; ++i) s.addInput(plus, false);
  s.addInput(minus, false);  // h0 = -179 degrees, h25 = +179 degrees
  const math::Transform3d out = s.getOutput();
  const math::Transform3d halfTurn(math::Rotation3d(-1.0, 0.0, 0.0, 0.0, -1.0, 0.0, 0.0, 0.0, 1.0),
                                   math::Vector3d(0.3, 0.0, 0.0));
  EXPECT_TRUE(closeTo(out, halfTurn, 1e-12));
}

}  // namespace
