// servoj_with_axis_group: the group's arguments, start and tracking law,
// driven cycle by cycle against the real computed target on the test arm and
// an axis-group service fake that reports a real device.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "exceptions/ScriptExceptions.h"
#include "testsupport/AllocationCount.h"
#include "vkcontrol/actin/exceptions/ActinExceptions.h"
#include "vkcontrol/builtin/BuiltinFactory.h"
#include "vkcontrol/builtin/ServojWithAxisGroup.h"
#include "vkcontrol/builtin/tests/CycleDriver.h"
#include "vkcontrol/builtin/tests/ServoAxisGroupSupport.h"
#include "vkcontrol/builtin/tests/ServoTestSupport.h"

namespace {

using builtin::axis_group::servoj_with_axis_group;
using math::Vector6d;
using movetest::CycleDriver;
using servoaxistest::GroupEnvironment;

// A Call describes the ten stack arguments; the fixture pushes them, the driver starts the servo,
// and the cycles write the arm's setpoint and the axes' positions, speeds and accelerations into
// env.target. The group fake keeps locks, stored targets, commands and releases in env.groups,
// which the tests read next to the cycle block. State lasts through a test: a group's stored
// target can carry into the next call, so loops that need a clean start clear groupStates and
// place the axes again.
const Vector6d kQ0 = zztest::kHome;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One call's arguments: servoj's q and t (a, v, lookahead_time and gain
// fixed), then the four group arguments; a null group name or an argument
// not given pushes None.
struct Call {
  Vector6d q = kQ0;
  // Four cycles of 0.002, so the reference covers a quarter of the way in each; the worked numbers
  // of the law below rest on this.
  double t = 0.008;
  const char* group = "g";
  std::vector<double> axesQ = {0.01, -0.02};
  bool giveAxesQ = true;
  double lookahead = 0.1;
  bool giveLookahead = true;
  double gain = 300.0;
  bool giveGain = true;
};

class ServojWithAxisGroupTest : public ::testing::Test {
 protected:
  ServojWithAxisGroupTest()
      : thread(nullptr, nullptr, 1, 0x1000, false),
        other(nullptr, nullptr, 2, 0x1000, false),
        servo(&env.arm.conf, &blendtest::toolConf()),
        driver(servo, env, env.target, thread, &compliance.scale) {
    servo.setMoveCompliance(&compliance);
    env.placeArm(kQ0);
    env.groups.addGroup("g");
    // The position range and the limits, speed 10 and acceleration 100, are far beyond what the
    // default call asks from rest at 0 (about 5.5 of acceleration on axis b), so no limit binds
    // there unless a test lowers it.
    env.groups.addAxis("g", "a", actin::AxisLimits{-1e300, 1e300, 10.0, 100.0});
    env.groups.addAxis("g", "b", actin::AxisLimits{-1e300, 1e300, 10.0, 100.0});
  }

  // Sets the group's commanded state in the computed target.
  void placeAxes(const std::vector<double>& p, const std::vector<double>& v = {0.0, 0.0}) {
    // The block holds positions from 0, speeds from 6 and accelerations from 12, which leaves room
    // for six axes. v needs as many values as p; the default serves two axes.
    auto& block = env.target.getCycleBlock();
    for (std::size_t i = 0; i < p.size(); ++i) {
      block[i] = p[i];
      block[6 + i] = v[i];
      block[12 + i] = 0.0;
    }
  }
  double position(std::size_t i) { return env.target.getCycleBlock()[i]; }
  double speed(std::size_t i) { return env.target.getCycleBlock()[6 + i]; }
  double acceleration(std::size_t i) { return env.target.getCycleBlock()[12 + i]; }

  // The ten values are pushed in the order of the argument list, with None holding the place of
  // one left out, so the count stays 10 and a missing argument shows up as itself, not as a shift
  // of the others.
  bool call(const Call& c) {
    return driver.call(
        [&c](runtime::ValueStack& s) {
          s.pushNumberList(c.q);
          s.pushFloat(1.4);
          s.pushFloat(1.05);
          s.pushFloat(c.t);
          s.pushFloat(0.1);
          s.pushFloat(300.0);
          if (c.group == nullptr) {
            s.pushNone();
          } else {
            s.pushString(c.group);
          }
          if (c.giveAxesQ) {
            s.pushNumberList(c.axesQ);
          } else {
            s.pushNone();
          }
          if (c.giveLookahead) {
            s.pushFloat(c.lookahead);
          } else {
            s.pushNone();
          }
          if (c.giveGain) {
            s.pushFloat(c.gain);
          } else {
            s.pushNone();
          }
        },
        10);
  }

  GroupEnvironment env;
  movetest::FakeMoveCompliance compliance;
  runtime::Thread thread;
  runtime::Thread other;
  servoj_with_axis_group servo;
  CycleDriver driver;
};

std::string messageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(nothing raised)";
}

TEST_F(ServojWithAxisGroupTest, AMissingGroupArgumentIsNamedLastArgumentFirst) {
  struct Case {
    Call call;
    const char* named;
  };
  // Arguments are popped from the top of the stack, so the last missing one is reported: with all
  // four missing it is axes_gain, and with the gain given it is axes_lookahead_time.
  Call none;
  none.group = nullptr;
  none.giveAxesQ = none.giveLookahead = none.giveGain = false;
  Call gainOnly = none;
  gainOnly.giveGain = true;
  Call noAxesQ;
  noAxesQ.giveAxesQ = false;
  Call noGroup;
  noGroup.group = nullptr;
  const Case cases[] = {{none, "axes_gain"},
                        {gainOnly, "axes_lookahead_time"},
                        {noAxesQ, "axes_q"},
                        {noGroup, "group_name"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    try {
      call(c.call);
      ADD_FAILURE() << "nothing raised";
    } catch (const runtime_exception::moveWithAxisGroupMissingParameterException& e) {
      EXPECT_EQ(std::string(e.what()), std::string("Parameter '") + c.named + "' must be provided.");
    }
    EXPECT_EQ(env.lockHolder, nullptr);
    EXPECT_FALSE(env.groups.isAxisGroupLocked("g"));
  }
}

TEST_F(ServojWithAxisGroupTest, StartFailuresComeInOrderAndBeforeTheClaimLeaveTheGroupAlone) {
  // Simulation mode is refused first, even for a group that does not exist.
  env.simulated = true;
  Call unknown;
  unknown.group = "nope";
  // The group does not exist either, so this text shows that the simulation check comes before the
  // lookup; with simulation off, the lookup's own exception comes out.
  EXPECT_EQ(messageOf([&] { call(unknown); }), "External axes are not yet supported in Simulation Mode.");
  env.simulated = false;
  EXPECT_THROW(call(unknown), actin::exception::ObjectNotFoundException);

  Call three;
  three.axesQ = {0.1, 0.2, 0.3};
  EXPECT_EQ(messageOf([&] { call(three); }),
            "The argument list size (3) does not match the number of axes in the group (2).");
  Call seven;
  seven.axesQ.assign(7, 0.0);
  EXPECT_EQ(messageOf([&] { call(seven); }),
            "The argument list size (7) does not match the number of axes in the group (2).");

  // One axis without a defined position is enough to refuse the whole group. The status is put
  // back afterwards so that the other thread's lock is the only obstacle in the last step.
  env.groups.findAxis("b")->positionStatus = actin::kAxisPositionPending;
  EXPECT_THROW(call(Call{}), runtime_exception::axisPositionPendingException);
  env.groups.findAxis("b")->positionStatus = actin::kAxisPositionDefined;
  EXPECT_FALSE(env.groups.isAxisGroupLocked("g"));
  EXPECT_EQ(env.lockHolder, nullptr);

  env.groups.lockAxisGroup("g", other);
  EXPECT_THROW(call(Call{}), runtime_exception::axisGroupLockedException);
  EXPECT_EQ(env.lockHolder, nullptr) << "the robot is not taken either";
  EXPECT_FALSE(env.groups.isServoTargetSet("g"));
  EXPECT_EQ(env.groups.commands, 0);
}

TEST_F(ServojWithAxisGroupTest, StartStoresTheTargetLessOffsetsAndTakesTheGroupIntoPositionControl) {
  env.groups.setPositionOffsets("g", std::vector<double>{0.5, -1.0});
  placeAxes({0.25, 0.5});
  EXPECT_FALSE(call(Call{}));
  EXPECT_TRUE(env.groups.isAxisGroupLocked("g"));
  EXPECT_EQ(env.groups.groupStates["g"].owner, &thread);
  EXPECT_EQ(env.lockHolder, &thread);
  // The offsets are taken off the requested positions: 0.01 - 0.5 = -0.49 and -0.02 + 1.0 = 0.98.
  // The start positions checked below are the commanded ones as placed, without that correction.
  EXPECT_EQ(servo.getAxisTargets(), (std::vector<double>{0.01 - 0.5, -0.02 + 1.0}));
  EXPECT_EQ(env.groups.getServoTarget("g"), (actin::AxisValues{0.01 - 0.5, -0.02 + 1.0}));
  EXPECT_TRUE(env.groups.isServoTargetSet("g"));
  EXPECT_EQ(env.groups.positionControlCalls, 1);
  EXPECT_EQ(servo.getStartPositions(), (actin::AxisValues{0.25, 0.5}));
  EXPECT_EQ(env.groups.commands, 0) << "nothing is written at start";
}

TEST_F(ServojWithAxisGroupTest, AStoredTargetContinuesOnlyStrictlyWithinTwoTenthsOfThePrediction) {
  // Axis a predicted at -0.0625 + 0.5 * 0.125 = 0 exactly, axis b at 1.
  struct Case {
    bool flag;
    double stored;
    bool continues;
  };
  const Case cases[] = {{true, 0.19, true}, {true, 0.2, false}, {true, -0.2, false},
                        {false, 0.19, false}, {true, kNaN, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.flag << " " << c.stored);
    env.groups.groupStates.clear();
    // -0.0625, 0.5 and 0.125 are exact in binary, so the prediction is exactly 0 and a stored 0.2
    // lies right on the limit, where it must not continue. Axis b is at rest on its stored 1, so
    // axis a alone decides. A NaN distance is not below 0.2 either and falls back to the commanded
    // positions.
    placeAxes({-0.0625, 1.0}, {0.5, 0.0});
    env.groups.setServoTarget("g", actin::AxisValues{c.stored, 1.0});
    env.groups.setServoTargetSet("g", c.flag);
    Call k;
    k.lookahead = 0.125;
    call(k);
    const actin::AxisValues expected = c.continues ? actin::AxisValues{c.stored, 1.0} : actin::AxisValues{-0.0625, 1.0};
    EXPECT_EQ(servo.getStartPositions(), expected);
    EXPECT_EQ(env.groups.getServoTarget("g"), (actin::AxisValues{0.01, -0.02})) << "the new target is stored";
    ASSERT_TRUE(driver.runToEnd());
  }
}

TEST_F(ServojWithAxisGroupTest, TheAxesFollowTheTrackingLawCycleByCycle) {
  // From rest at 0 towards [0.01, -0.02] over 4 cycles, gain 300, look-ahead
  // 0.1; limits far away. Axis a by hand (axis b is -2 times it):
  //   cycle 1: reference 0.0025, a = 300 * 0.0025 = 0.75, v = 0.0015, p = 3e-6;
  //   cycle 2: reference 0.005, prediction 3e-6 + 0.1 * 0.0015 = 1.53e-4,
  //            a = 1.4541, v = 0.0044082, p = 1.18164e-5;
  //   cycle 3: reference 0.0075, prediction 4.526364e-4, a = 2.11420908,
  //            v = 0.00863661816, p = 2.908963632e-5;
  //   cycle 4: reference = the target 0.01 exactly.
  struct Row {
    double a, v, p;
  };
  // The two zeros in the last row are not expected values: for cycle 4 the loop works v and p out
  // from the state read before the cycle.
  const Row rows[] = {{0.75, 0.0015, 3e-6},
                      {1.4541, 0.0044082, 1.18164e-5},
                      {2.11420908, 0.00863661816, 2.908963632e-5},
                      {300.0 * (0.01 - (2.908963632e-5 + 0.1 * 0.00863661816)), 0.0, 0.0}};
  placeAxes({0.0, 0.0});
  call(Call{});
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(k + 1);
    const double p0 = position(0);
    const double v0 = speed(0);
    const movetest::CycleRecord r = driver.cycle();
    EXPECT_EQ(r.finished, k == 3);
    EXPECT_DOUBLE_EQ(r.used, 0.002);
    const Row& row = rows[k];
    const double v = k < 3 ? row.v : v0 + row.a * 0.002;
    // The position moves with the speed just computed, not with the mean of old and new: 0.0015 *
    // 0.002 = 3e-6 in cycle 1, where the mean would give 1.5e-6.
    const double p = k < 3 ? row.p : p0 + v * 0.002;
    EXPECT_NEAR(acceleration(0), row.a, 1e-12);
    EXPECT_NEAR(speed(0), v, 1e-15);
    EXPECT_NEAR(position(0), p, 1e-15);
    // The law is linear and both axes start at rest at 0, so the ratio of the targets holds in
    // every cycle as long as one factor scales both.
    EXPECT_NEAR(acceleration(1), -2.0 * acceleration(0), 1e-12);
    EXPECT_NEAR(speed(1), -2.0 * speed(0), 1e-15);
    EXPECT_NEAR(position(1), -2.0 * position(0), 1e-15);
    EXPECT_EQ(servo.getAccelerationFactor(), 1.0);
    EXPECT_EQ(servo.getVelocityFactor(), 1.0);
    // The desired positions follow the commanded ones, not the time scale.
    EXPECT_EQ(env.groups.desired, (actin::AxisValues{position(0), position(1)}));
    EXPECT_FALSE(env.groups.desiredFollowsTimeScale);
  }
  EXPECT_EQ(env.groups.commands, 4);
  // The arm ran its own servo in the same cycles.
  EXPECT_EQ(driver.records().back().setpoint.targetCode, builtin::servoj::MOTION_ID);
}

TEST_F(ServojWithAxisGroupTest, TheLimitsScaleEveryAxisByOneFactorWithinZeroAndOne) {
  struct Case {
    const char* what;
    double vmaxA, amaxA;
    std::vector<double> v0;
    std::vector<double> axesQ;
    double f;           // the common factor applied
    double velocityFactor;
  };
  // From rest the law gives a = [0.75, -1.5], dv = [0.0015, -0.003] in the
  // first cycle (as in the table above).
  const Case cases[] = {
      // Speed limit of a binding alone: a lands on its maximum.
      {"speed binds", 0.001, 100.0, {0.0, 0.0}, {0.01, -0.02}, 0.001 / 0.0015, 0.001 / 0.0015},
      // Acceleration limit of a binding: 0.5 / 0.75.
      {"acceleration binds", 10.0, 0.5, {0.0, 0.0}, {0.01, -0.02}, 0.5 / 0.75, 1.0},
      // a is above its limit and would go faster: nobody changes speed.
      {"too fast, faster", 0.001, 100.0, {0.002, 0.0}, {0.01 + 0.002 * 0.1 * 4.0, -0.02}, 0.0, -1.0},
      // a is above its limit and slows down, still above it: a is left out
      // of the speed rule, so f = 1 (law a = 300 * (-0.0008 - 0.0002)).
      {"too fast, slower", 0.001, 100.0, {0.002, 0.0}, {-0.0032, -0.02}, 1.0, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    env.groups.findAxis("a")->limits.maxVelocity = c.vmaxA;
    env.groups.findAxis("a")->limits.maxAcceleration = c.amaxA;
    env.groups.groupStates.clear();
    placeAxes({0.0, 0.0}, c.v0);
    Call k;
    k.axesQ = c.axesQ;
    call(k);
    const double x0[2] = {0.0, 0.0};
    double law[2];
    // The law by hand for the first of four cycles: a quarter of the way to the target, less the
    // prediction v0 * 0.1. In the third case axis a gets 300 * (0.0108 * 0.25 - 0.0002) = 0.75, as
    // from rest, though it already runs at 0.002 with a limit of 0.001.
    for (int i = 0; i < 2; ++i) law[i] = 300.0 * ((c.axesQ[i] - x0[i]) * 0.25 - (0.0 + c.v0[i] * 0.1));
    driver.cycle();
    for (int i = 0; i < 2; ++i) {
      // The factor is shared, so axis b gives way too: when the speed of a binds, b gets 2/3 of
      // -1.5, which is -1.
      EXPECT_NEAR(acceleration(i), c.f * law[i], 1e-12) << i;
      EXPECT_NEAR(speed(i), c.v0[i] + c.f * law[i] * 0.002, 1e-15) << i;
    }
    if (c.velocityFactor >= 0.0) {
      EXPECT_NEAR(servo.getVelocityFactor(), c.velocityFactor, 1e-12);
    } else {
      // The room left is 0.001 - 0.002, below zero, while the law adds 0.0015. Applying such a
      // factor would turn the increments of both axes round.
      EXPECT_LT(servo.getVelocityFactor(), 0.0) << "the raw factor is negative; the applied one is 0";
    }
    if (std::string(c.what) == "speed binds") {
      EXPECT_DOUBLE_EQ(speed(0), 0.001);
    }
    ASSERT_TRUE(driver.runToEnd());
  }
}

TEST_F(ServojWithAxisGroupTest, AnAxisWithoutIncrementDoesNotConstrainWhateverItsSpeed) {
  // Axis b at 5 (limit 1) with its reference on its prediction: after one
  // cycle of four its reference is 0.25 * 2 = 0.5 = 0 + 5 * 0.1.
  env.groups.findAxis("b")->limits = actin::AxisLimits{-1e300, 1e300, 1.0, 0.1};
  placeAxes({0.0, 0.0}, {0.0, 5.0});
  Call k;
  k.axesQ = {0.01, 2.0};
  call(k);
  driver.cycle();
  // Axis b has 1 - 5 = -4 of room but an increment of 0, so no factor could change its speed; were
  // it counted, axis a would be held back for nothing.
  EXPECT_EQ(servo.getVelocityFactor(), 1.0);
  EXPECT_EQ(servo.getAccelerationFactor(), 1.0);
  EXPECT_NEAR(acceleration(0), 0.75, 1e-12);
  EXPECT_EQ(acceleration(1), 0.0);
  EXPECT_EQ(speed(1), 5.0);
}

TEST_F(ServojWithAxisGroupTest, ACycleOfLessThanANanosecondLeavesTheGroupUntouched) {
  placeAxes({0.0, 0.0});
  call(Call{});
  compliance.scale = 1e-7;  // 2e-10 s of servo time
  const movetest::CycleRecord r = driver.cycle();
  EXPECT_FALSE(r.finished);
  EXPECT_EQ(env.groups.commands, 0);
  EXPECT_EQ(env.groups.desiredWrites, 0);
  EXPECT_EQ(position(0), 0.0);
  EXPECT_EQ(servo.getAccelerationFactor(), 0.0) << "no factor was computed";
  compliance.scale = 1.0;
  ASSERT_TRUE(driver.runToEnd());
  // The short cycle used up only 2e-10 of the 0.008, so the rest still takes four cycles, and each
  // of them commands the group once.
  EXPECT_EQ(env.groups.commands, 4);
}

TEST_F(ServojWithAxisGroupTest, TheReleaseGivesTheTimeLeftAndSetsTheServoTargetFlagAgain) {
  placeAxes({0.0, 0.0});
  Call k;
  k.t = 0.005;  // 0.002, 0.002, then 0.001
  call(k);
  ASSERT_TRUE(driver.runToEnd());
  EXPECT_EQ(driver.records().size(), 3u);
  ASSERT_EQ(env.groups.unlockCalls.size(), 1u);
  EXPECT_EQ(env.groups.unlockCalls[0].first, "g");
  EXPECT_NEAR(env.groups.unlockCalls[0].second, 0.002 - 0.001, 1e-15);
  EXPECT_FALSE(env.groups.isAxisGroupLocked("g"));
  EXPECT_TRUE(env.groups.isServoTargetSet("g")) << "the release cleared it; the builtin sets it again";
  EXPECT_EQ(env.lockHolder, nullptr);

  // The next command for the group continues from this one's target (the
  // axes are within 0.2 of it).
  Call next;
  next.axesQ = {0.02, -0.03};
  call(next);
  // The start is the stored target and not the commanded positions, which still lag behind it, so
  // the reference goes on from where the last command left it.
  EXPECT_EQ(servo.getStartPositions(), (actin::AxisValues{0.01, -0.02}));
  ASSERT_TRUE(driver.runToEnd());

  // A command without servo time releases the group too, and writes nothing.
  env.groups.unlockCalls.clear();
  const int commands = env.groups.commands;
  Call none;
  none.t = 0.0;
  call(none);
  EXPECT_TRUE(driver.cycle().finished);
  EXPECT_EQ(env.groups.commands, commands);
  ASSERT_EQ(env.groups.unlockCalls.size(), 1u);
  EXPECT_FALSE(env.groups.isAxisGroupLocked("g"));
  EXPECT_TRUE(env.groups.isServoTargetSet("g"));
}

TEST_F(ServojWithAxisGroupTest, AtHalfSpeedTheLawRunsOnScaledTimeAndTheReleaseCountsCycleTime) {
  // The servo time 0.0025 takes 0.001, 0.001 and 0.0005 of it in three
  // cycles; the last used 0.001 s of its cycle.
  compliance.scale = 0.5;
  placeAxes({0.0, 0.0});
  Call k;
  k.t = 0.0025;
  call(k);
  driver.cycle();
  // Reference 0.01 * 0.001 / 0.0025 = 0.004: a = 1.2 over 0.001 s.
  EXPECT_NEAR(acceleration(0), 1.2, 1e-12);
  EXPECT_NEAR(speed(0), 1.2 * 0.001, 1e-15);
  EXPECT_NEAR(position(0), 1.2 * 0.001 * 0.001, 1e-15);
  ASSERT_TRUE(driver.runToEnd());
  EXPECT_EQ(driver.records().size(), 3u);
  ASSERT_EQ(env.groups.unlockCalls.size(), 1u);
  // Servo time is divided by the scale to get cycle time: 0.0005 / 0.5 = 0.001. Without the
  // division the release would report 0.0015 left.
  EXPECT_NEAR(env.groups.unlockCalls[0].second, 0.002 - 0.0005 / 0.5, 1e-15);
}

TEST_F(ServojWithAxisGroupTest, AReleaseWithAStalledScaleTakesTheTimeUsedAsZero) {
  placeAxes({0.0, 0.0});
  call(Call{});
  for (double scale : {0.0, 1e-13}) {
    compliance.scale = scale;
    env.groups.unlockCalls.clear();
    bool finished = true;
    // advance is called directly with finished already true, which brings the release without a
    // full cycle. Dividing 0.001 by 1e-13 would give 1e10 s of time used, so at such scales the
    // whole remaining time of the thread is reported.
    servo.advance(0.001, finished);
    ASSERT_EQ(env.groups.unlockCalls.size(), 1u) << scale;
    EXPECT_EQ(env.groups.unlockCalls[0].second, thread.getRemainingTime()) << scale;
    EXPECT_TRUE(env.groups.isServoTargetSet("g"));
  }
}

TEST_F(ServojWithAxisGroupTest, PrintsServojsTextWithTheGroupArguments) {
  Call k;
  k.axesQ = {0.1, 2.0};
  call(k);
  std::ostringstream arm;
  // The qualified name calls the base version on the same object, so the arm's part of the text is
  // taken from servoj and not written out here.
  servo.builtin::servoj::print(arm);
  const std::string armText = arm.str();
  ASSERT_EQ(armText.rfind("servoj(", 0), 0u);
  ASSERT_EQ(armText.back(), ')');
  std::ostringstream out;
  servo.print(out);
  // The seven characters of "servoj(" go at the front and the closing bracket at the back, hence
  // the length less 8; the two assertions above make sure they are there.
  EXPECT_EQ(out.str(), "servoj_with_axis_group(" + armText.substr(7, armText.size() - 8) +
                           ", group_name = \"g\", axes_q = [0.1, 2], axes_lookahead_time = 0.1, axes_gain = 300)");
}

TEST_F(ServojWithAxisGroupTest, TheFactoryBuildsItWithServojsArgumentsAndTheFourKeywords) {
  builtin::BuiltinFactory factory;
  std::unique_ptr<runtime::builtin_fun> made(factory.create(servoj_with_axis_group::ID));
  ASSERT_NE(dynamic_cast<servoj_with_axis_group*>(made.get()), nullptr);
  EXPECT_EQ(made->name, "servoj_with_axis_group");
  // Counts and names are compared with a plain servoj, so a change to its arguments needs no
  // change here.
  builtin::servoj plain(&env.arm.conf, &blendtest::toolConf());
  EXPECT_EQ(made->requiredArgumentCount, plain.requiredArgumentCount);
  EXPECT_EQ(made->optionalArgumentCount, plain.optionalArgumentCount + 4);
  std::vector<std::string> names = plain.argumentNames;
  names.insert(names.end(), {"group_name", "axes_q", "axes_lookahead_time", "axes_gain"});
  EXPECT_EQ(made->argumentNames, names);
}

TEST_F(ServojWithAxisGroupTest, SteadyCyclesAllocateNothing) {
  placeAxes({0.0, 0.0});
  Call k;
  // This is ten cycles' worth, so the seven run here leave the call unfinished and its release
  // stays out of the count.
  k.t = 0.02;
  call(k);
  driver.cycle();
  const long before = vktest::allocationCount();
  bool finished = false;
  // step is called on the servo itself, since the driver keeps a record of its cycles and its own
  // allocations could be counted.
  for (int i = 0; i < 6; ++i) servo.step(0.002, finished);
  EXPECT_EQ(vktest::allocationCount() - before, 0);
  EXPECT_FALSE(finished);
  EXPECT_EQ(env.groups.commands, 7);
}

}  // namespace
