// The joint stop during a safety stop: five times the deceleration asked,
// but that factor takes no joint beyond its acceleration limit.

#include <gtest/gtest.h>

#include <cmath>

#include "testsupport/TestEnvironment.h"
#include "vkcontrol/builtin/StopSetpoints.h"
#include "vkcontrol/builtin/tests/SpeedTestSupport.h"
#include "vkcontrol/runtime/IComputedTarget.h"

namespace {

using math::Vector6d;
using speedtest::movingSetpoint;

TEST(SafetyStopJointStop, TheFiveFoldDecelerationStopsAtTheJointsLimitsUnlessAskedHarder) {
  speedtest::StopDevice device;
  speedtest::RecordingTorques torques;
  torques.ratio = 0.5;
  struct Case {
    bool safetyStop;
    double a;
    Vector6d speeds, limits;
    double expectedFastest;  // deceleration of the fastest joint (rad/s^2)
  };
  const Vector6d wrist(1.0, 0, 0, 0, 2.5, 0);
  const Vector6d even(40, 40, 40, 40, 40, 40);
  // The base, slower, has the tighter limit: 10 rad/s^2 at 1.0 rad/s lets
  // the wrist brake at 25.
  const Vector6d tightBase(10, 40, 40, 40, 40, 40);
  const Case cases[] = {
      {true, 4.0, wrist, even, 20.0},       // 5a within the limits
      {true, 12.0, wrist, even, 40.0},      // 5a = 60: up to the limit
      {true, 50.0, wrist, even, 50.0},      // asked beyond the limit itself
      {true, 8.0, wrist, tightBase, 25.0},  // the base's limit binds
      {true, 12.0, wrist, Vector6d(), 60.0},  // no limits known
      {false, 60.0, wrist, even, 60.0},     // no safety stop: as asked
  };
  for (const Case& c : cases) {
    device.stops.stopped = c.safetyStop;
    bool finished = true;
    const runtime::Setpoint r = builtin::jointStopSetpoint(device.device(), &torques,
                                                           movingSetpoint(zztest::kHome, c.speeds), c.a, 1.0, finished,
                                                           c.limits);
    EXPECT_FALSE(finished);
    const Vector6d expected = -c.speeds / 2.5 * c.expectedFastest;
    for (unsigned j = 0; j < 6; ++j) {
      EXPECT_NEAR(r.accelerations[j], expected[j], 1e-9) << "a " << c.a << " joint " << j;
      if (c.limits[j] > 0.0 && c.safetyStop && c.a * 5.0 > c.expectedFastest) {
        EXPECT_LE(std::fabs(r.accelerations[j]), std::fmax(c.limits[j], c.a) + 1e-9) << "joint " << j;
      }
    }
  }
}

}  // namespace

namespace {

// A computed target that holds one record, as it stood when the cycle began.
struct HeldTarget : runtime::IComputedTarget {
  runtime::Setpoint record;
  const runtime::Setpoint& getSetpoint() const override { return record; }
};

// The stop goes on from where a re-timed command sent the arm: the step from
// the record to the command, where that is a lead of at most a period along
// the record's speeds of a motion (not a stop's own or the checker's).
TEST(RetimedCommandOffset, IsTheCommandsLeadAlongTheSpeedsAndNothingElse) {
  speedtest::StopDevice device;
  HeldTarget target;
  target.record = movingSetpoint(zztest::kHome, Vector6d(0.5, 0, 0, 0, 0, -3.1));
  target.record.targetCode = 18;
  struct Case {
    Vector6d step;  // command - record
    std::int32_t code;
    bool offset;
  };
  const Vector6d behind(-0.5 * 4e-4, 0, 0, 0, 0, 3.1 * 4e-4);
  const Case cases[] = {
      {behind, 18, true},                                   // re-timed by 0.4 ms
      {Vector6d(), 18, true},                               // sent as written: zero
      {behind * 6.0, 18, false},                            // more than a period: no re-timing
      {Vector6d(0, 1e-6, 0, 0, 0, 0), 18, false},           // a joint that does not move moved
      {behind, 40, false},                                  // the checker's continuation
      {behind, 23, false},                                  // a stop in motion time
  };
  for (const Case& c : cases) {
    runtime::Setpoint sent = target.record;
    sent.positions = target.record.positions + c.step;
    sent.targetCode = c.code;
    ON_CALL(device.mock, getLastCommand()).WillByDefault(::testing::Return(sent));
    const Vector6d d = builtin::retimedCommandOffset(device.device(), target);
    EXPECT_NEAR((d - (c.offset ? c.step : Vector6d())).norm(), 0.0, 1e-15) << "code " << c.code << " step "
                                                                             << c.step.norm();
  }
  // A stop going on from a record that holds the command already (a
  // program's start set the computed target to the device's target after
  // the cycle began): nothing more; from the record it is the lead.
  runtime::Setpoint sent = target.record;
  sent.positions = target.record.positions + behind;
  ON_CALL(device.mock, getLastCommand()).WillByDefault(::testing::Return(sent));
  EXPECT_EQ(builtin::retimedCommandOffset(device.device(), target, sent), Vector6d());
  EXPECT_NEAR((builtin::retimedCommandOffset(device.device(), target, target.record) - behind).norm(), 0.0, 1e-15);
}

// A stop starts no faster than the arm was sent: each joint that the record
// has faster, in the direction it went out, at the speed it went out with;
// slower joints, a joint whose direction turned and a command that was not
// sent for the record (a stop's own in motion time) leave the speeds.
TEST(NoFasterThanSent, HoldsEachJointToTheSpeedItWentOutWith) {
  speedtest::StopDevice device;
  HeldTarget target;
  target.record = movingSetpoint(zztest::kHome, Vector6d(0.5, -0.2, 0.01, 0, 0.3, -3.1));
  target.record.targetCode = 18;
  runtime::Setpoint sent = target.record;
  sent.speeds = Vector6d(0.49, -0.19, -0.001, 0, 0.31, -3.09);
  ON_CALL(device.mock, getLastCommand()).WillByDefault(::testing::Return(sent));
  const Vector6d v(0.5, -0.2, 0.01, 0.0, 0.3, -3.1);
  EXPECT_EQ(builtin::noFasterThanSent(device.device(), target, v), Vector6d(0.49, -0.19, 0.01, 0.0, 0.3, -3.09));
  sent.targetCode = builtin::kScaledJointStopCode;
  target.record.targetCode = builtin::kScaledJointStopCode;
  ON_CALL(device.mock, getLastCommand()).WillByDefault(::testing::Return(sent));
  EXPECT_EQ(builtin::noFasterThanSent(device.device(), target, v), v);
}

}  // namespace
