// The freedrive wrench filters (bias steps, quiet counters, dead band and
// the modes) and the axis-lock factors.

#include <gtest/gtest.h>

#include <stdexcept>

#include "driverH5/safety/checks/FreedriveParameters.h"
#include "driverH5/safety/checks/tests/ChecksTestSupport.h"
#include "vkcontrol/kinematics/Kinematics.h"
#include "vkcontrol/kinematics/tests/TestArm.h"

namespace {

using math::Q;
using math::Vector3d;
using math::Vector6d;
using motion_control::FreedriveParameters;
using motion_control::FreedriveSample;

class Freedrive : public ::testing::Test {
 protected:
  Freedrive()
      : links(arm.links()),
        q(Vector6d(0.3, -1.1, 1.3, -0.7, 1.2, 0.4)),
        filters(block(), 5.0, Vector6d(5, 5, 5, 1, 1, 1), Vector6d(20, 20, 20, 20, 20, 20),
                Vector6d(50, 50, 50, 5, 5, 5), links) {}

  static motion_control::FreedriveParameterBlock block() {
    motion_control::FreedriveParameterBlock b;
    b.forceDeadBand = 2.0;
    b.torqueDeadBand = 0.5;
    b.gains.fill(1.0);
    return b;
  }

  // A sample whose wrench is w in the flange frame.
  FreedriveSample sample(const Vector6d& w) const {
    const math::Rotation3d r = kinematics::forwardKinematicsFlange(q, links).rotation;
    FreedriveSample s;
    s.jointPositions = q;
    s.wrench.setTranslation(r * w.getTranslation());
    s.wrench.setRotation(r * w.getRotation());
    return s;
  }

  kintest::TestArm arm;
  kinematics::CalibLinks links;
  Q q;
  FreedriveParameters filters;
};

TEST_F(Freedrive, NothingUntilTheCountersHaveGrown) {
  filters.update(1, sample(Vector6d(30, 0, 0, 0, 0, 3)));
  EXPECT_EQ(filters.getTorqueQuietRatio(), 1.0 / 7500.0);
  EXPECT_EQ(filters.getWrenchQuietRatio(), 0.0);
  EXPECT_EQ(filters.getFilteredJointTorques(), Vector6d());
  filters.reset();
  EXPECT_EQ(filters.getTorqueQuietCounter().value, 3750u);
  EXPECT_EQ(filters.getWrenchQuietCounter().value, 2500u);
  EXPECT_EQ(filters.getBias(), Vector6d());
}

TEST_F(Freedrive, BiasStepsAndQuietCounters) {
  // Beyond the clamp the bias moves by 0.0004 * 7.5 = 0.003 (forces) and
  // 0.0004 * 1.5 = 0.0006 (moments) per cycle; within it by 0.0004 of the
  // difference.
  const FreedriveSample loud = sample(Vector6d(10, 0.5, 0, 0, 0, -2.0));
  filters.update(1, loud);
  checkstest::expectNear(filters.getBias(), Vector6d(0.003, 0.0002, 0, 0, 0, -0.0006), 1e-13, "bias");
  filters.update(0, loud);
  EXPECT_NEAR(filters.getBias()[0], 0.006, 1e-13);
  EXPECT_NEAR(filters.getBias()[5], -0.0012, 1e-13);
  // The wrench is beyond its deviation limit: the wrench counter stays at 0
  // while the torque counter counts up.
  EXPECT_EQ(filters.getWrenchQuietCounter().value, 0u);
  EXPECT_EQ(filters.getTorqueQuietCounter().value, 2u);

  // A quiet wrench counts up; a loud one takes two off, but 1 stays 1.
  const FreedriveSample quiet = sample(Vector6d(0.1, 0, 0, 0, 0, 0));
  filters.update(1, quiet);
  EXPECT_EQ(filters.getWrenchQuietCounter().value, 1u);
  filters.update(1, loud);
  EXPECT_EQ(filters.getWrenchQuietCounter().value, 1u);
  filters.update(1, quiet);
  filters.update(1, quiet);
  filters.update(1, loud);
  EXPECT_EQ(filters.getWrenchQuietCounter().value, 1u);

  // Torques beyond their bounds take two off the torque counter and leave
  // the bias; with the mode-two flag the bounds double.
  const Vector6d bias = filters.getBias();
  const uint32_t torque = filters.getTorqueQuietCounter().value;
  FreedriveSample strained = loud;
  strained.jointTorques = Vector6d(0, 30, 0, 0, 0, 0);
  filters.update(1, strained);
  EXPECT_EQ(filters.getTorqueQuietCounter().value, torque - 2);
  EXPECT_EQ(filters.getBias(), bias);
  strained.modeTwoFlag = true;
  filters.update(2, strained);
  EXPECT_EQ(filters.getTorqueQuietCounter().value, torque - 1);
  EXPECT_NE(filters.getBias(), bias);
  // A control change beyond 0.33 of the deviation limits counts as strain.
  FreedriveSample steered = quiet;
  steered.controlChange = Vector6d(0, 0, 0, 0.34, 0, 0);
  filters.update(1, steered);
  EXPECT_EQ(filters.getTorqueQuietCounter().value, torque - 3);
  // Outside the tracking modes the torque counter empties.
  filters.update(3, quiet);
  EXPECT_EQ(filters.getTorqueQuietCounter().value, 0u);
  filters.update(2, quiet);
  EXPECT_EQ(filters.getTorqueQuietCounter().value, 0u);
}

TEST_F(Freedrive, DeadBandFiltersAndModes) {
  const auto make = [&] {
    return FreedriveParameters(block(), 5.0, Vector6d(5, 5, 5, 1, 1, 1), Vector6d(20, 20, 20, 20, 20, 20),
                               Vector6d(50, 50, 50, 5, 5, 5), links);
  };
  // Counters at half: the torques pass at a quarter.
  FreedriveParameters f = make();
  f.reset();
  // 2 N less the bias step is within the 2 N dead band: nothing.
  f.update(1, sample(Vector6d(0, 2.0, 0, 0, 0, 0)));
  EXPECT_EQ(f.getFilteredJointTorques(), Vector6d());
  f.update(1, sample(Vector6d(0, 3.0, 0, 0, 0, 0)));
  EXPECT_GT(f.getFilteredJointTorques().norm(), 0.0);

  // A payload at the rated mass doubles the dead band: 3 N is inside it.
  FreedriveParameters heavy = make();
  heavy.reset();
  FreedriveSample loaded = sample(Vector6d(0, 3.0, 0, 0, 0, 0));
  loaded.payloadMass = 7.0;
  heavy.update(1, loaded);
  EXPECT_EQ(heavy.getFilteredJointTorques(), Vector6d());
  // The mode-two flag skips the dead band.
  loaded = sample(Vector6d(0, 1.0, 0, 0, 0, 0));
  loaded.modeTwoFlag = true;
  heavy.update(2, loaded);
  EXPECT_GT(heavy.getFilteredJointTorques().norm(), 0.0);

  // The plain filter: 0.025 of the bias-free wrench per cycle, base frame;
  // mode 3 tracks no bias and empties the filters at every update.
  FreedriveParameters plain = make();
  const FreedriveSample s = sample(Vector6d(4, -2, 1, 0.5, 0, 0.2));
  plain.update(3, s);
  checkstest::expectNear(plain.getFilteredWrench(), s.wrench * 0.025, 1e-14, "first cycle");
  checkstest::expectNear(plain.getFilteredWrench(), s.wrench * (0.025 + 0.975 * 0.025), 1e-14, "second cycle");
  plain.update(3, s);
  checkstest::expectNear(plain.getFilteredWrench(), s.wrench * 0.025, 1e-14, "emptied");
  EXPECT_EQ(plain.getBias(), Vector6d());
}

TEST(LockAxes, FactorsOfSpeedLeverAndPayload) {
  const Vector6d values(1, 2, 3, 4, 5, 6);
  std::array<std::array<bool, 6>, 2> flags{};
  flags[1] = {false, false, false, true, false, true};
  motion_control::LockAxesLimits limits{0.2, 1.0, 1.0, 5.0};
  motion_control::LockAxesParameters lock(limits, values, flags);

  motion_control::LockAxesInput input;
  input.m = math::Matrix3d(1, 0, 0, 0, 1, 0, 0, 0, 1);
  // At rest, no payload, nothing locked: the values as they are.
  checkstest::expectNear(lock.scaleByLockedAxes(input), values, 1e-15, "rest");
  // 0.5 m/s against a start of 0.2 over a span of 1: 0.7; never below 0.1.
  input.a = Vector3d(0.1, -0.5, 0.2);
  checkstest::expectNear(lock.scaleByLockedAxes(input), Vector6d(0.7, 1.4, 2.1, 4, 5, 6), 1e-15, "speed");
  input.a = Vector3d(0, 0, 9.0);
  checkstest::expectNear(lock.scaleByLockedAxes(input), Vector6d(0.1, 0.2, 0.3, 4, 5, 6), 1e-15, "fast");

  // Locked rotations about x and z with a lever of 0.5: (0.1 / 0.5)^2.
  lock.select(1);
  input.a = Vector3d();
  input.v = Vector3d(0, 0.5, 0);
  checkstest::expectNear(lock.scaleByLockedAxes(input), Vector6d(1, 2, 3, 4 * 0.04, 5, 6 * 0.04), 1e-15, "lever");

  // Half the rated payload with k = 1: c = 0.5 caps t at 0.5 and r at 0.25.
  input.payloadMass = 2.5;
  input.v = Vector3d();
  checkstest::expectNear(lock.scaleByLockedAxes(input), Vector6d(0.5, 1, 1.5, 1, 1.25, 1.5), 1e-15, "payload");
  // At or above the rated payload every factor is 0.
  input.payloadMass = 6.0;
  checkstest::expectNear(lock.scaleByLockedAxes(input), Vector6d(), 1e-15, "rated");

  // The gains of constrained freedrive are these scaled values.
  input.payloadMass = 2.5;
  lock.select(1);
  input.v = Vector3d(0, 0.5, 0);
  checkstest::expectNear(lock.getGains(input), lock.scaleByLockedAxes(input), 0.0, "gains");

  lock.select(2);
  EXPECT_THROW(lock.scaleByLockedAxes(input), std::out_of_range);
  EXPECT_THROW(lock.getGains(input), std::out_of_range);
}

// The names the freedrive controller forwards under reach the same filter
// state: two filters side by side, one driven by each name, stay equal.
TEST_F(Freedrive, ControllerNamesDriveTheSameFilters) {
  FreedriveParameters named(block(), 5.0, Vector6d(5, 5, 5, 1, 1, 1), Vector6d(20, 20, 20, 20, 20, 20),
                            Vector6d(50, 50, 50, 5, 5, 5), links);
  filters.reset();
  named.zeroFilters();
  for (int k = 0; k < 3000; ++k) {
    const FreedriveSample s = sample(Vector6d(30.0 + 0.001 * k, 0, 0, 0, 0, 3));
    const int mode = (k >= 1000 && k < 1500) ? 3 : 1;
    EXPECT_EQ(named.updateState(mode, s), filters.update(mode, s));
  }
  EXPECT_EQ(named.getFirstScalar(), filters.getTorqueQuietRatio());
  EXPECT_EQ(named.getSecondScalar(), filters.getWrenchQuietRatio());
  EXPECT_GT(named.getFirstScalar() + named.getSecondScalar(), 0.0);
  checkstest::expectNear(named.getFirstVector(), filters.getFilteredJointTorques(), 0.0, "joint torques");
  checkstest::expectNear(named.getForceVector(), filters.getFilteredWrench(), 0.0, "wrench");
  named.zeroFilters();
  EXPECT_EQ(named.getBias(), Vector6d());
  EXPECT_EQ(named.getTorqueQuietCounter().value, FreedriveParameters::kTorqueQuietMaximum / 2);
}

}  // namespace
