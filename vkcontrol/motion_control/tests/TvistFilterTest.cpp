/*
 * Compares the mode model, the filters built on it and their shapers with values worked out by
 * hand or taken from stand-alone shapers. The fixture's arm supplies the dynamics from which the
 * model takes its static torques. A filter needs a successful updateModel before addInput can give
 * an output, because that call is what designs the shapers. Most cases use undampedModes at the
 * map point (1, 1), where the mode frequencies are the plain numbers asked for.
 */
#include "vkcontrol/motion_control/TvistFilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "vkcontrol/configuration/ParametersConfig.h"
#include "vkcontrol/kinematics/tests/TestArm.h"
#include "vkcontrol/motion_control/tests/FilterTestSupport.h"

namespace {

using filtertest::closeTo;
using filtertest::joints;
using motion_control::avd::InputShaper;
using motion_control::avd::TvistFilter;
using motion_control::avd::TvistModeModel;
using motion_control::avd::TwoModeTvistFilter;

constexpr double kDt = 0.002;
const math::Q kPose = joints(0.1, -1.2, 1.4, -0.3, 1.57, 0.2);
const configuration::PayloadData kPayload(1.5, math::Vector3d(0.0, 0.0, 0.05));
const math::Vector6d kWrench(0.0, 0.0, -2.0, 0.0, 0.0, 0.0);

// A map whose modes are undamped with f1 = sqrt(k0 + 1) and f2 = sqrt(k6 + 1)
// at x = y = 1 (k1 = k5 = k7 = 0, k2 = k8 = -1, k3 = k9 = 0).
configuration::DynamicsMap undampedModes(double f1, double f2) {
  configuration::DynamicsMap map;
  // For f1 = 10 the first entry is 99, and sqrt(99 + 1) gives 10 back. The -1 entries cancel the
  // constant 1 in the damping numerator, but only at the point (1, 1); elsewhere the modes are
  // damped.
  const double k[11] = {f1 * f1 - 1.0, 0.0, -1.0, 0.0, 1.0, 0.0, f2 * f2 - 1.0, 0.0, -1.0, 0.0, 1.0};
  for (int i = 0; i < 11; ++i) map.k[i] = k[i];
  map.engaged = true;
  return map;
}

class TvistFilterTest : public ::testing::Test {
 protected:
  kintest::TestArm arm;
  // The reference points into this fixture's arm, which Google Test builds anew for each test, so
  // no state carries over between tests.
  kinematics::Dynamics& dynamics() { return *arm.dynamics; }
};

TEST_F(TvistFilterTest, ModeModelOfRobotTypeOne) {
  const configuration::DynamicsMap map = configuration::getParametersConfigForRobotType(1).dynamicsMap;
  TvistModeModel model(map, dynamics());
  model.update(kPose, kPayload, kWrench, math::Vector2d(1.0, 1.0));
  // The numerator is 56.79 and the denominator about 632.04, so the damping is about 0.08985,
  // within 1e-4 of the rounded figure checked next.
  EXPECT_NEAR(model.firstModeDamping(), (1 + 38.46 + 17.33) / (2 * std::sqrt(99870.0)), 1e-12);
  EXPECT_NEAR(model.firstModeDamping(), 0.0898, 1e-4);
  EXPECT_NEAR(model.secondModeDamping(), 0.1160, 1e-4);
  const double z1 = model.firstModeDamping();
  // Without damping the frequency is about 24.49; the factor sqrt(1 - z1 * z1) lowers it to about
  // 24.39.
  EXPECT_NEAR(model.firstModeFrequency(), std::sqrt(15.97) * std::sqrt(37.55) * std::sqrt(1 - z1 * z1), 1e-12);

  // g is joint 1 of the static torques with gravity and rotor on.
  const math::Vector6d torques =
      dynamics().getTorques(kPose, math::Vector6d(), math::Vector6d(), kPayload, kWrench, true, true);
  EXPECT_EQ(model.getG(), torques[1]);
  // A zero g would drop the 0.006995 * g * g term, and the second frequency below would then match
  // without testing it.
  EXPECT_NE(model.getG(), 0.0);
  EXPECT_EQ(model.gravityTorques(kPose, kPayload, kWrench), torques);
  const double z2 = model.secondModeDamping();
  const double g = model.getG();
  EXPECT_NEAR(model.secondModeFrequency(),
              std::sqrt(40.79 + 1 + 0.006995 * g * g) * std::sqrt(8.363 + 1) * std::sqrt(1 - z2 * z2), 1e-12);
}

TEST_F(TvistFilterTest, ShaperTuningAndFilterTimes) {
  struct Case {
    double f1, f2, offset;
    double shaper1, shaper2;
  };
  // The offset widens the gap between the two modes. The last row shows that it goes by which
  // frequency is higher, not by the number of the mode.
  const Case cases[] = {
      {10.0, 20.0, 0.0, 10.0, 20.0},
      {10.0, 20.0, 1.0, 9.0, 21.0},   // lower lowered, higher raised
      {20.0, 10.0, 1.0, 21.0, 9.0},
  };
  for (const Case& c : cases) {
    TwoModeTvistFilter<math::Q> f(kDt, undampedModes(c.f1, c.f2), math::Q(), dynamics(), c.offset);
    f.updateModel(kPose, kPayload, kWrench, math::Vector2d(1.0, 1.0));
    EXPECT_NEAR(f.getShaper1().getFrequency(), c.shaper1, 1e-9);
    EXPECT_NEAR(f.getShaper2().getFrequency(), c.shaper2, 1e-9);
    // Each shaper adds half a period of its own frequency: for 9 and 21 that is 0.0556 + 0.0238,
    // about 0.0794.
    EXPECT_NEAR(f.getFilterTime(), 0.5 / c.shaper1 + 0.5 / c.shaper2, 1e-12);
  }
  TwoModeTvistFilter<math::Transform3d> two(kDt, undampedModes(10.0, 20.0), math::Transform3d(), dynamics(), 0.0);
  two.updateModel(kPose, kPayload, kWrench, math::Vector2d(1.0, 1.0));
  EXPECT_NEAR(two.getFilterTime(), 0.075, 1e-12);
  TvistFilter<math::Transform3d> one(kDt, undampedModes(10.0, 20.0), math::Transform3d(), dynamics());
  one.updateModel(kPose, kPayload, kWrench, math::Vector2d(1.0, 1.0));
  // The single shaper is tuned to the mean of both modes, (10 + 20) / 2 = 15, so its time is one
  // half period of 0.0333.
  EXPECT_NEAR(one.getShaper().getFrequency(), 15.0, 1e-9);
  EXPECT_NEAR(one.getFilterTime(), 0.5 / 15.0, 1e-12);
}

TEST_F(TvistFilterTest, TwoModeFilterIsTwoShapersInSeries) {
  TwoModeTvistFilter<math::Q> f(kDt, undampedModes(10.0, 16.0), joints(0.5), dynamics(), 0.0);
  TvistFilter<math::Q> mean(kDt, undampedModes(10.0, 16.0), joints(0.5), dynamics());
  f.updateModel(kPose, kPayload, kWrench, math::Vector2d(1.0, 1.0));
  mean.updateModel(kPose, kPayload, kWrench, math::Vector2d(1.0, 1.0));
  // The reference shapers start from the same 0.5 as the filters, so the outputs have to agree
  // from the first step on, also while the histories still fill.
  InputShaper<math::Q> s1(kDt, joints(0.5), 200), s2(kDt, joints(0.5), 200), s(kDt, joints(0.5), 200);
  s1.setFrequencyAndDamping(10.0, 0.0);
  s2.setFrequencyAndDamping(16.0, 0.0);
  s.setFrequencyAndDamping(13.0, 0.0);
  for (int i = 0; i < 120; ++i) {
    // The input keeps changing, so a wrong tuning would show. 120 steps of 0.002 make 0.24, well
    // past the 0.05 + 0.03125 the two shapers take together.
    const math::Q v = joints(0.5 + 0.01 * i, std::sin(0.1 * i));
    f.addInput(v, false);
    mean.addInput(v, false);
    s1.addInput(v, false);
    // s1 must already have taken this step's sample; otherwise s2 would run one step behind the
    // filter.
    s2.addInput(s1.getOutput(), false);
    s.addInput(v, false);
    ASSERT_TRUE(closeTo(f.getOutput(), s2.getOutput(), 1e-12)) << i;
    ASSERT_TRUE(closeTo(mean.getOutput(), s.getOutput(), 1e-12)) << i;
  }
}

TEST_F(TvistFilterTest, ResetTouchesOnlyTheOwnOutput) {
  TvistFilter<math::Q> f(kDt, undampedModes(10.0, 20.0), math::Q(), dynamics());
  f.updateModel(kPose, kPayload, kWrench, math::Vector2d(1.0, 1.0));
  // 50 steps make 0.1, longer than the 0.0333 of a shaper at 15, so the samples its output draws
  // on are all 1.0.
  for (int i = 0; i < 50; ++i) f.addInput(joints(1.0), false);
  f.reset(joints(3.0));
  EXPECT_TRUE(closeTo(f.getOutput(), joints(3.0), 0.0));
  f.addInput(joints(1.0), false);  // the shaper's history is all 1.0 still
  EXPECT_TRUE(closeTo(f.getOutput(), joints(1.0), 1e-12));
}

// Without a design, the shapers refuse the output (the sample is stored
// first); a model whose frequencies are not finite (x = 0) is refused by
// the shapers at once and keeps the last design.
TEST_F(TvistFilterTest, RefusedWithoutUsableDesign) {
  TwoModeTvistFilter<math::Q> f(kDt, undampedModes(10.0, 20.0), math::Q(), dynamics(), 0.0);
  // A try block instead of EXPECT_THROW, because the message text is compared too.
  try {
    f.addInput(joints(1.0), false);
    ADD_FAILURE() << "no design yet";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()),
              "InputShaper::computeOutput() : Sum of impulses in shaper not 1. Has the filter been initialized?");
  }
  // This is true although no design exists yet, so it does not tell whether addInput can give an
  // output.
  EXPECT_TRUE(f.getShaper1().isInitialised());
  f.updateModel(kPose, kPayload, kWrench, math::Vector2d(1.0, 1.0));
  // In the map point the second component is the x of these comments and the first is the y.
  EXPECT_THROW(f.updateModel(kPose, kPayload, kWrench, math::Vector2d(1.0, 0.0)), std::invalid_argument);
  EXPECT_EQ(f.getShaper1().getFrequency(), 10.0);
  EXPECT_NO_THROW(f.addInput(joints(1.0), false));

  // Only the second mode unusable (damping 1.5 at x = 0.25, so its frequency
  // is NaN): refused, and the first shaper keeps its design too; the filter
  // runs on exactly as before.
  TwoModeTvistFilter<math::Q> twin(kDt, undampedModes(10.0, 20.0), math::Q(), dynamics(), 0.0);
  f.updateModel(kPose, kPayload, kWrench, math::Vector2d(1.0, 1.0));
  twin.updateModel(kPose, kPayload, kWrench, math::Vector2d(1.0, 1.0));
  EXPECT_THROW(f.updateModel(kPose, kPayload, kWrench, math::Vector2d(1.0, 0.25)), std::invalid_argument);
  // The model keeps the modes of the refused update, NaN included, while the shapers keep the
  // earlier design; the two differ until an update succeeds.
  EXPECT_TRUE(std::isfinite(f.getModel().firstModeFrequency()));
  EXPECT_TRUE(std::isnan(f.getModel().secondModeFrequency()));
  EXPECT_EQ(f.getShaper1().getFrequency(), 10.0);
  EXPECT_EQ(f.getShaper2().getFrequency(), 20.0);
  // 40 steps make 0.08, just past the filter time of 0.075. The samples f took earlier and twin
  // never saw have then left the output, so the final comparison can be exact.
  for (int i = 0; i < 40; ++i) {
    const math::Q v = joints(1.0 + 0.02 * i);
    f.addInput(v, false);
    twin.addInput(v, false);
  }
  EXPECT_TRUE(closeTo(f.getOutput(), twin.getOutput(), 0.0));

  // A damping of 1 or more (y small) makes the mode frequency NaN as well:
  // refused by the shaper, which stays without a design.
  const configuration::DynamicsMap map = configuration::getParametersConfigForRobotType(1).dynamicsMap;
  TvistFilter<math::Q> g(kDt, map, math::Q(), dynamics());
  EXPECT_THROW(g.updateModel(kPose, kPayload, kWrench, math::Vector2d(0.001, 1.0)), std::invalid_argument);
  EXPECT_GE(g.getModel().firstModeDamping(), 1.0);
  // Unlike f above, g never had a successful update, so there is no earlier design to run on.
  EXPECT_THROW(g.addInput(joints(1.0), false), std::invalid_argument);
}

}  // namespace
