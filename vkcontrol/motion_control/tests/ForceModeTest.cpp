// Force-mode parameters (settings copy, tuning setters, scaled gains) and the
// screw-driving cycle.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "exceptions/ScriptExceptions.h"
#include "math/Transform3d.h"
#include "vkcontrol/motion_control/ForceModeParameters.h"
#include "vkcontrol/motion_control/ScrewDriverControl.h"
#include "vkcontrol/motion_control/tests/MotionControlTestDoubles.h"

namespace {

using motion_control::ForceControllerState;
using motion_control::ForceModeParameters;
using motion_control::ScrewDriverControl;

// NaN fails every ordered comparison, so it gets past a range check written as x < low || x >
// high; the tests below expect it to be refused.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
// settings: A/B source, linear gain, angular gain, linear speed scale,
// angular speed scale, angular rate factor.
const motion_control::ForceControlSettings kSettings{0.11, 0.22, 0.5, 0.25, 0.2, 0.4, 3.0};

TEST(ForceModeParameters, CopiesTheSettingsWithTheFirstTwoSwapped) {
  const ForceModeParameters p(kSettings);
  EXPECT_EQ(p.getSettingA(), 0.22);
  EXPECT_EQ(p.getSettingB(), 0.11);
  // The settings hold one linear and one angular gain, which are spread over axes 0 to 2 and 3 to
  // 5.
  for (unsigned i = 0; i < 3; ++i) {
    EXPECT_EQ(p.getGains()[i], 0.5);
    EXPECT_EQ(p.getGains()[3 + i], 0.25);
  }
  EXPECT_EQ(p.getAttenuation().linearSpeedScale, 0.2);
  EXPECT_EQ(p.getAttenuation().angularSpeedScale, 0.4);
  EXPECT_EQ(p.getAttenuation().angularRateFactor, 3.0);
  // The settings have no entry for this value or for those checked after it; they are the defaults
  // of a new parameter object.
  EXPECT_EQ(p.getAttenuation().angularCap, 0.7);
  EXPECT_EQ(p.getLinearDeadband(), 0.005);
  EXPECT_EQ(p.getAngularDeadband(), 0.02);
  EXPECT_EQ(p.getGainScaling(), 1.0);
  EXPECT_EQ(p.getDamping(), 0.005);
  EXPECT_EQ(p.getType(), 0);
}

TEST(ForceModeParameters, TuningSettersAcceptTheirRangeOnly) {
  ForceModeParameters p(kSettings);
  for (double x : {0.0, 1.3, 2.0}) {
    p.setGainScaling(x);
    EXPECT_EQ(p.getGainScaling(), x);
  }
  for (double x : {2.0001, -0.1, kNaN}) {
    EXPECT_THROW(p.setGainScaling(x), runtime_exception::invalidForceModeGainScalingException);
    // The loop above ended on 2.0, so reading 2.0 here shows that a refused value is not stored.
    EXPECT_EQ(p.getGainScaling(), 2.0);
  }
  for (double x : {0.0, 0.5, 1.0}) {
    p.setDamping(x);
    EXPECT_EQ(p.getDamping(), x);
  }
  for (double x : {-0.1, 1.0001, kNaN}) {
    EXPECT_THROW(p.setDamping(x), runtime_exception::invalidForceModeDampingException);
    EXPECT_EQ(p.getDamping(), 1.0);
  }
}

TEST(ForceModeParameters, ScaledGainsTable) {
  ForceModeParameters p(kSettings);
  p.setGainScaling(1.5);
  const math::Rotation3d identity = math::Rotation3d::identity();
  struct Case {
    const char* name;
    std::array<uint8_t, 6> selection;
    ForceControllerState state;
    double lin;  // linear factor
    // Factors for the three rotation axes. They share the selection factor with the linear one,
    // which is 1 with up to one selected axis and 0.5 with two in these cases.
    std::array<double, 3> ang;
  };
  // The linear speed counts by its largest component: 0.2 from {0.1, -0.2, 0.05}, where the vector
  // length would be 0.229. A speed of 5 would give 12.5 and is capped at 0.9, leaving a factor of
  // 0.1. In the last case each rate, 3 * 1, is capped at 0.7, two of them add up to 1.4, and the
  // cap at 1 leaves 0 on rx.
  const Case cases[] = {
      {"rest, one axis", {0, 0, 1, 0, 0, 0}, {{}, {}, identity, 0.0}, 1.0, {1.0, 1.0, 1.0}},
      {"rest, two axes halve", {1, 0, 1, 0, 0, 0}, {{}, {}, identity, 0.0}, 0.5, {0.5, 0.5, 0.5}},
      // c = 0.5 * 0.2 / 0.2 = 0.5.
      {"linear speed", {0, 0, 1, 0, 0, 0}, {{0.1, -0.2, 0.05}, {}, identity, 0.0}, 0.5, {1.0, 1.0, 1.0}},
      // 1.8 * scale reaches the 0.9 cap: lin = 0.1 * f.
      {"linear cap", {1, 1, 0, 0, 0, 0}, {{0.0, 0.0, -0.36}, {}, identity, 0.0}, 0.05, {0.5, 0.5, 0.5}},
      {"beyond the cap", {0, 0, 0, 0, 0, 0}, {{5.0, 0.0, 0.0}, {}, identity, 0.0}, 0.1, {1.0, 1.0, 1.0}},
      // a = 0.9 * min(1, 0.2 / 0.4) = 0.45.
      {"speed factor", {0, 0, 0, 0, 0, 0}, {{}, {}, identity, 0.2}, 1.0, {0.55, 0.55, 0.55}},
      // omega_x = 0.1: u = 0, w = t = 0.3; selected rx, rz: r0 = 0, r2 = 0.3.
      {"coupled rate", {0, 0, 0, 1, 0, 1}, {{}, {0.1, 0.0, 0.0}, identity, 0.0}, 0.5, {0.5, 0.5, 0.35}},
      // Rates capped at 0.7, summed by the coupling row, r capped at 1.
      {"rate caps", {0, 0, 0, 1, 0, 0}, {{}, {1.0, 1.0, 1.0}, math::Rotation3d(1, 1, 0, 0, 0, 0, 0, 0, 0), 0.0},
       1.0, {0.0, 1.0, 1.0}},
  };
  for (const Case& c : cases) {
    // One parameter object serves all cases, so the selection is set anew each time while the
    // scaling of 1.5 stays.
    p.setSelection(c.selection);
    const math::Vector6d g = p.getScaledGains(c.state);
    for (unsigned i = 0; i < 3; ++i) {
      // Expected gains are base gain times scaling times factor: 0.5 * 1.5 * 0.5 = 0.375 for the
      // linear speed case.
      EXPECT_NEAR(g[i], 0.5 * 1.5 * c.lin, 1e-12) << c.name << " " << i;
      EXPECT_NEAR(g[3 + i], 0.25 * 1.5 * c.ang[i], 1e-12) << c.name << " " << i;
    }
  }
}

struct ScrewFixture : ::testing::Test {
  // The environment is declared before the controller because members are built in that order and
  // the controller is constructed with it.
  motiontest::RecordingScrewEnvironment environment;
  ScrewDriverControl screw{0.0, 0.0, environment};

  // A wrench whose torque about the tool z axis is tz for the TCP pose.
  math::Vector6d toolTorque(double tz) const {
    const math::Transform3d tcp(environment.tcp);
    const math::Vector3d t = tcp.rotation * math::Vector3d(0.0, 0.0, tz);
    // The force part is filled with nonzero values, so a controller that mixed forces into the
    // torque would miss the expected numbers.
    return math::Vector6d(1.0, 2.0, 3.0, t[0], t[1], t[2]);
  }
};

// Follows one run through IDLE, START, START_FORCE, DRIVING and WAITING, then back through
// START_FORCE to DRIVING. The controller changes state inside step, so the number of calls
// matters.
TEST_F(ScrewFixture, DrivesStopsAtTheTorqueLimitAndRetriesWithHysteresis) {
  environment.tcp = math::Vector6d(0.3, 0.1, 0.2, 0.4, -1.1, 0.6);
  EXPECT_FALSE(screw.isActive());
  EXPECT_EQ(screw.getState(), ScrewDriverControl::IDLE);
  // A force of 130 is out of range, and neither NaN nor a negative speed limit is accepted. A
  // negative force is fine, as the -20 below shows. After a refused start the control stays
  // inactive.
  EXPECT_FALSE(screw.start(130.0, 10.0));
  EXPECT_FALSE(screw.start(kNaN, 10.0));
  EXPECT_FALSE(screw.start(10.0, kNaN));
  EXPECT_FALSE(screw.start(10.0, -1.0));
  EXPECT_FALSE(screw.isActive());
  // The speed limit is given in mm/s; the force controller reads m/s.
  ASSERT_TRUE(screw.start(-20.0, 50.0));
  EXPECT_EQ(screw.getState(), ScrewDriverControl::START);

  EXPECT_NEAR(screw.toolAxisTorque(toolTorque(4.5)), 4.5, 1e-12);
  // A torque about the base z axis counts only by its share along the tilted tool axis, which is
  // the matrix entry (2, 2).
  EXPECT_NEAR(screw.toolAxisTorque(math::Vector6d(0.0, 0.0, 0.0, 0.0, 0.0, 4.5)),
              4.5 * math::Transform3d(environment.tcp).rotation(2, 2), 1e-12);

  // A successful start leaves the controller in START; two steps are needed before it drives.
  screw.step(toolTorque(0.0));
  EXPECT_EQ(screw.getState(), ScrewDriverControl::START_FORCE);
  screw.step(toolTorque(0.0));
  EXPECT_EQ(screw.getState(), ScrewDriverControl::DRIVING);
  ASSERT_EQ(environment.modes, (std::vector<int32_t>{2}));
  const ForceModeParameters& request = environment.parameters;
  // The tilted TCP pose serves as the task frame, so selecting axis 2 alone makes the robot press
  // along the tool axis.
  EXPECT_EQ(request.getTaskFrame()[4], -1.1);
  EXPECT_EQ(request.getSelection(), (std::array<uint8_t, 6>{0, 0, 1, 0, 0, 0}));
  EXPECT_EQ(request.getWrench()[2], -20.0);
  EXPECT_EQ(request.getType(), 2);
  EXPECT_DOUBLE_EQ(request.getLimits()[2], 0.05) << "50 mm/s reaches the force controller as 0.05 m/s";
  EXPECT_EQ(request.getLimits()[0], 0.1);
  EXPECT_EQ(request.getLimits()[5], 0.349);

  // Exactly 10 N*m keeps driving; just above stops, either sign. The tool
  // axis is the base z axis here so that the thresholds are met exactly.
  environment.tcp = math::Vector6d(0.3, 0.1, 0.2, 0.0, 0.0, 0.0);
  screw.step(toolTorque(10.0));
  EXPECT_EQ(screw.getState(), ScrewDriverControl::DRIVING);
  // The torque is judged by its magnitude, so -10.001 stops the screw as +10.001 would. Stopping
  // requests mode 0 and one hold.
  screw.step(toolTorque(-10.001));
  EXPECT_EQ(screw.getState(), ScrewDriverControl::WAITING);
  EXPECT_TRUE(screw.isLimitReached());
  EXPECT_EQ(environment.modes, (std::vector<int32_t>{2, 0}));
  EXPECT_EQ(environment.holds, (std::vector<int32_t>{48}));

  // The waiting counter runs down 50 cycles first.
  for (int i = 0; i < 50; ++i) screw.step(toolTorque(9.0));
  // A load of 9 N*m during the countdown changes nothing. The torque is judged in the step after
  // the counter has reached 0, so the state is still WAITING here.
  EXPECT_EQ(screw.getCounter(), 0);
  EXPECT_EQ(screw.getState(), ScrewDriverControl::WAITING);
  // Still loaded above 7 N*m: wait another 25.
  screw.step(toolTorque(7.5));
  EXPECT_EQ(screw.getCounter(), 25);
  for (int i = 0; i < 25; ++i) screw.step(toolTorque(8.0));
  // The counter is at 0 again, and 7.5 N*m in the other direction still counts as loaded, so
  // another 25 cycles are set.
  screw.step(toolTorque(-7.5));
  EXPECT_EQ(screw.getCounter(), 25);
  // An unloaded tool does not shorten the wait; the counter has to run out first.
  for (int i = 0; i < 25; ++i) screw.step(toolTorque(0.0));
  // 7 N*m exactly counts as unloaded: driving restarts.
  screw.step(toolTorque(7.0));
  // Driving stops above 10 N*m but resumes at 7 or below, so a torque hovering near the limit
  // cannot switch it on and off in quick succession.
  EXPECT_EQ(screw.getState(), ScrewDriverControl::START_FORCE);
  EXPECT_FALSE(screw.isLimitReached());
  screw.step(toolTorque(0.0));
  EXPECT_EQ(screw.getState(), ScrewDriverControl::DRIVING);
  EXPECT_EQ(environment.modes, (std::vector<int32_t>{2, 0, 2}));

  // Stopping also clears the request and puts the counter back to 50, so the next run begins with
  // a full wait.
  screw.stop();
  EXPECT_FALSE(screw.isActive());
  EXPECT_FALSE(screw.isLimitReached());
  EXPECT_EQ(screw.getState(), ScrewDriverControl::IDLE);
  EXPECT_EQ(screw.getForce(), 0.0);
  EXPECT_EQ(screw.getSpeedLimit(), 0.0);
  EXPECT_EQ(screw.getCounter(), 50);
  EXPECT_EQ(environment.modes.back(), 0);
  // Idle steps do nothing.
  screw.step(toolTorque(50.0));
  // The four modes are 2, 0, 2 and 0. A torque of 50 N*m would have stopped a driving screw, but
  // in IDLE it adds no request.
  EXPECT_EQ(environment.modes.size(), 4u);
}

TEST_F(ScrewFixture, LimitReachedNeedsAnActiveControlAndCanBeCleared) {
  ASSERT_TRUE(screw.start(10.0, 0.1));
  // Two steps bring the controller to DRIVING, where 11 N*m exceeds the limit of 10.
  screw.step(toolTorque(0.0));
  screw.step(toolTorque(0.0));
  screw.step(toolTorque(11.0));
  EXPECT_TRUE(screw.isLimitReached());
  screw.clearLimitReached();
  EXPECT_FALSE(screw.isLimitReached());
  // Clearing the flag does not end the run: the control stays active, and force and speed limit
  // can still be changed.
  EXPECT_TRUE(screw.isActive());
  screw.setForce(3.0);
  screw.setSpeedLimit(0.2);
  EXPECT_EQ(screw.getForce(), 3.0);
  EXPECT_EQ(screw.getSpeedLimit(), 0.2);
}

}  // namespace
