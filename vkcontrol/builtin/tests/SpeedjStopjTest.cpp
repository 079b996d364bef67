// speedj and the joint stops, driven cycle by cycle against the real
// computed target on the test arm.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "exceptions/ScriptExceptions.h"
#include "testsupport/TestEnvironment.h"
#include "vkcontrol/builtin/SpeedBuiltin.h"
#include "vkcontrol/builtin/StopBuiltins.h"
#include "vkcontrol/builtin/tests/CycleDriver.h"
#include "vkcontrol/builtin/tests/SpeedTestSupport.h"

namespace {

using math::Vector6d;
using movetest::CycleDriver;

// The fixture places the arm here at rest before each test, and many tests call placeArm again
// with start speeds, so expected positions are measured from this pose.
const Vector6d kQ0 = zztest::kHome;

// The list goes on the stack first and the numbers follow in script order, so the argument count
// given to driver.call must be one more than the length of numbers. The closure captures by value
// because it outlives the parameters it was built from.
std::function<void(runtime::ValueStack&)> speedArgs(const Vector6d& qd, std::vector<double> numbers) {
  return [qd, numbers](runtime::ValueStack& s) {
    s.pushNumberList(qd);
    for (double x : numbers) s.pushFloat(x);
  };
}

std::function<void(runtime::ValueStack&)> numbers(std::vector<double> values) {
  return [values](runtime::ValueStack& s) {
    for (double x : values) s.pushFloat(x);
  };
}

// Wires one builtin to the environment, the torque recorder and a cycle driver. The driver gets
// the address of compliance.scale, so a test changes the speed scale of later cycles by assigning
// that field. Driver must stay declared last, since members are constructed in declaration order
// and it is handed the others.
template <class Builtin>
struct Driven : ::testing::Test {
  Driven() : thread(nullptr, nullptr, 1, 0x1000, false), other(nullptr, nullptr, 2, 0x1000, false),
             driver(builtin, env, env.target, thread, &compliance.scale) {
    builtin.setMoveCompliance(&compliance);
    // The torque questions of the builtin end up in this recorder. Its ratio starts at 0.0, so the
    // torques limit nothing until a test raises it.
    compliance.limits = &torques;
    env.placeArm(kQ0);
  }
  // Adds up the part of each recorded cycle that the builtin consumed. A move that ends inside a
  // cycle adds less than a full period, which is how the tests tell an exact duration from one
  // rounded to whole cycles.
  double totalUsed() const {
    double sum = 0.0;
    for (const movetest::CycleRecord& r : driver.records()) sum += r.used;
    return sum;
  }

  speedtest::SpeedEnvironment env;
  movetest::FakeMoveCompliance compliance;
  speedtest::RecordingTorques torques;
  runtime::Thread thread;
  // Never given to the driver; it stands for a competing script thread in the lock test.
  runtime::Thread other;
  Builtin builtin;
  CycleDriver driver;
};

using Speedj = Driven<builtin::speedj>;

// The acceleration is passed as -1.0 and acts with its magnitude. The joint with the largest
// change sets the ramp time and the others are slowed to match: joint 0 changes by 0.4 and gets 1
// rad/s^2, joint 1 changes by -0.3 and gets -0.75, joint 4 already has its target speed and gets
// 0.
TEST_F(Speedj, AllJointsReachTheirSpeedsTogetherAndTheDefaultTimeEndsAtTheRampEnd) {
  const Vector6d v0(0.1, 0.0, 0.0, 0.0, -0.1, 0.0);
  env.placeArm(kQ0, v0);
  const Vector6d qd(0.5, -0.3, 0.0, 0.2, -0.1, 0.0);
  EXPECT_FALSE(driver.call(speedArgs(qd, {-1.0}), 2));
  EXPECT_EQ(env.lockHolder, &thread);
  EXPECT_FALSE(env.target.isUpdated()) << "nothing is written at start";
  const double T = 0.4;  // the largest change, 0.4 rad/s, at 1 rad/s^2
  EXPECT_NEAR(builtin.getArguments().t, T, 1e-15);
  ASSERT_TRUE(driver.runToEnd());
  EXPECT_NEAR(totalUsed(), T, 1e-12);
  const auto& records = driver.records();
  EXPECT_EQ(records.size(), 200u);
  const Vector6d acc = (qd - v0) / T;
  // Record k holds the state at the end of its cycle, hence k + 1. For k = 0 joint 0 has speed 0.1
  // + 0.002 = 0.102 and has moved 0.0002 + 0.000002 rad. The last record is left out here and
  // checked on its speed alone below.
  for (std::size_t k = 0; k + 1 < records.size(); ++k) {
    const double t = (k + 1) * 0.002;
    EXPECT_TRUE(records[k].setpoint.speeds.isClose(v0 + acc * t, 1e-12)) << k;
    EXPECT_TRUE(records[k].setpoint.accelerations.isClose(acc, 1e-12)) << k;
    EXPECT_TRUE(records[k].setpoint.positions.isClose(math::Q(kQ0 + v0 * t + acc * (0.5 * t * t)), 1e-12)) << k;
    EXPECT_EQ(records[k].setpoint.targetCode, 19);
    EXPECT_EQ(records[k].setpoint.index, -1);
  }
  EXPECT_TRUE(records.back().setpoint.speeds.isClose(qd, 1e-12));
  EXPECT_EQ(driver.invariants(0.5 + 1e-9, 1e-9), "");
  EXPECT_EQ(env.unlocks, std::vector<std::int32_t>{0});
  EXPECT_EQ(env.lockHolder, nullptr);
}

// The full ramp to 1.0 rad/s at 2 rad/s^2 would take 0.5 s, but t cuts it at 0.101 s: fifty whole
// cycles and 0.001 s of the next one. The speed reached is 2 * 0.101 = 0.202 rad/s, and the second
// call has to start from that value.
TEST_F(Speedj, ATimeShorterThanTheRampEndsMidRampAndTheNextCallGoesOnFromThere) {
  const Vector6d qd(1.0, 0.0, 0.0, 0.0, 0.0, 0.0);
  driver.call(speedArgs(qd, {2.0, 0.101}), 3);
  ASSERT_TRUE(driver.runToEnd());
  EXPECT_NEAR(totalUsed(), 0.101, 1e-12);
  EXPECT_NEAR(driver.records().back().used, 0.001, 1e-12) << "only the part of the cycle up to t is used";
  EXPECT_NEAR(env.target.getSetpoint().speeds[0], 0.202, 1e-12);
  // A second speedj back to rest: continuous speeds across the two calls.
  driver.call(speedArgs(Vector6d(), {2.0}), 2);
  ASSERT_TRUE(driver.runToEnd());
  EXPECT_EQ(env.target.getSetpoint().speeds, Vector6d());
  EXPECT_EQ(driver.invariants(1.0, 1e-9), "");
}

TEST_F(Speedj, TheSafetyScaleStretchesRampAndTimeAndATinyOrHaltedCycleWritesNothing) {
  const Vector6d qd(0.0, 0.4, 0.0, 0.0, 0.0, 0.0);
  compliance.scale = 0.5;
  driver.call(speedArgs(qd, {1.0, 0.6}), 3);
  ASSERT_TRUE(driver.runToEnd());
  // At half scale 0.6 s of profile time takes 0.6 / 0.5 = 1.2 s of cycles.
  EXPECT_NEAR(totalUsed(), 1.2, 1e-9);
  EXPECT_NEAR(env.target.getSetpoint().speeds[1], 0.4, 1e-12) << "speeds are those of scaled time";

  env.placeArm(kQ0);
  driver.call(speedArgs(qd, {1.0, 0.6}), 3);
  const runtime::Setpoint before = env.target.getSetpoint();
  // Each of these scales takes the whole period, yet writes no setpoint and does not end the move.
  // NaN belongs in the list because it compares false with everything, so a plain "less than"
  // check would let it through.
  for (double scale : {4e-4, 0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
    compliance.scale = scale;
    const movetest::CycleRecord r = driver.cycle();
    EXPECT_EQ(r.used, CycleDriver::kPeriod) << scale;
    EXPECT_FALSE(r.updated) << scale;
    EXPECT_FALSE(r.finished);
  }
  // Exactly zero: even the scale of 4e-4, which would give 8e-7 s per cycle, is not added to the
  // elapsed time.
  EXPECT_EQ(builtin.getElapsed(), 0.0);
  EXPECT_TRUE(env.target.getSetpoint().positions == before.positions);
}

// With no acceleration the requested speeds are never approached. Without a time the ramp has zero
// length, so the call finishes in its first cycle and leaves that whole cycle unused. With t =
// 0.01 the start speeds are held for five cycles.
TEST_F(Speedj, AZeroAccelerationKeepsTheStartSpeedsAndEndsAtOnceWithoutATime) {
  const Vector6d v0(0.0, 0.0, 0.3, 0.0, 0.0, 0.0);
  env.placeArm(kQ0, v0);
  driver.call(speedArgs(Vector6d(1, 1, 1, 1, 1, 1), {-0.0}), 2);
  const movetest::CycleRecord r = driver.cycle();
  EXPECT_TRUE(r.finished);
  EXPECT_EQ(r.used, 0.0);
  EXPECT_EQ(r.setpoint.speeds, v0);

  driver.call(speedArgs(Vector6d(1, 1, 1, 1, 1, 1), {0.0, 0.01}), 3);
  ASSERT_TRUE(driver.runToEnd());
  EXPECT_NEAR(totalUsed(), 0.01, 1e-12);
  EXPECT_EQ(env.target.getSetpoint().speeds, v0);
}

TEST_F(Speedj, RefusalsLeaveTheRunningCallAsItWas) {
  env.controlMode.setMode(runtime::control_mode::FREEDRIVE);
  // The mode is checked before the lock is taken, so a refused call leaves no lock holder behind.
  EXPECT_THROW(driver.call(speedArgs(Vector6d(), {1.0}), 2),
               runtime_exception::trajectoryInstructionInFreedriveModeException);
  EXPECT_EQ(env.lockHolder, nullptr);
  env.controlMode.setMode(runtime::control_mode::POSITION);

  driver.call(speedArgs(Vector6d(0.2, 0, 0, 0, 0, 0), {1.0}), 2);
  driver.cycle();
  // A second thread's call fails on the lock; the running call keeps its
  // arguments.
  env.setCurrentThread(&other);
  // The arguments are pushed and popped by hand, so that init can be called directly while the
  // first call is still running in the same builtin object.
  runtime::ValueStack& s = driver.stack();
  s.pushNumberList(Vector6d(-3, 0, 0, 0, 0, 0));
  s.pushFloat(9.0);
  s.pushFloat(-1.0);
  builtin.popArguments(s);
  bool finished = false;
  EXPECT_THROW(builtin.init(finished), runtime_exception::lockRobotException);
  // popArguments has already read -3 and 9, yet the running arguments are unchanged: popped values
  // may replace them only once init has obtained the lock. Otherwise the failed call would
  // redirect the first thread's move.
  EXPECT_EQ(builtin.getArguments().qd[0], 0.2);
  EXPECT_EQ(builtin.getArguments().a, 1.0);
  ASSERT_TRUE(driver.runToEnd());
  EXPECT_NEAR(env.target.getSetpoint().speeds[0], 0.2, 1e-12);
}

// The list and both numbers are each checked for finite values, and the refusal comes before the
// lock is taken.
TEST_F(Speedj, NonFiniteArgumentsAreRefused) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(vktest::thrownText<runtime_exception::invalidArgumentValueException>(
                [&] { driver.call(speedArgs(Vector6d(0, 0, nan, 0, 0, 0), {1.0}), 2); }),
            "Function 'speedj' argument 'qd' has invalid value ('[0, 0, nan, 0, 0, 0]')");
  EXPECT_THROW(driver.call(speedArgs(Vector6d(0, 0, 0, inf, 0, 0), {1.0}), 2),
               runtime_exception::invalidArgumentValueException);
  EXPECT_THROW(driver.call(speedArgs(Vector6d(), {nan}), 2), runtime_exception::invalidArgumentValueException);
  EXPECT_THROW(driver.call(speedArgs(Vector6d(), {1.0, nan}), 3), runtime_exception::invalidArgumentValueException);
  EXPECT_EQ(env.lockHolder, nullptr);
}

// ---- the joint stops -----------------------------------------------------------------

using TorqueLimitedStop = Driven<builtin::torque_limited_stopj>;

TEST_F(TorqueLimitedStop, ItStopsOnAStraightLineAndItsLastCycleClearsTheBaseAccelerationAndUnlocksFirst) {
  const Vector6d v(0.4, -0.2, 0.0, 0.0, 0.1, 0.0);
  env.placeArm(kQ0, v);
  env.stopDevice.targetQ = math::Q(kQ0);
  env.stopDevice.axisGroup.baseAcceleration_ = math::Vector3d(0.0, 0.0, 1.5);
  torques.ratio = 0.5;
  // The script sees this name, not the class name, and the error text further down is built with
  // it.
  EXPECT_EQ(builtin.name, "stopj");
  driver.call(numbers({-2.0}), 1);
  EXPECT_EQ(builtin.getMotionId(), 0);
  const movetest::CycleRecord first = driver.cycle();
  EXPECT_EQ(first.setpoint.targetCode, 21);
  // All joints share one scaling so that they reach zero together: the fastest, at 0.4 rad/s, gets
  // the full 2 rad/s^2, joint 1 gets +1 and joint 4 gets -0.5.
  EXPECT_TRUE(first.setpoint.accelerations.isClose(-v / 0.4 * 2.0, 1e-12));
  // While the stop runs, the gravity handler carries the base acceleration of the axis group; the
  // last cycle must set it back to zero, as checked after the run.
  EXPECT_EQ(env.gravity.getBaseAcceleration(), math::Vector3d(0.0, 0.0, 1.5));
  ASSERT_TRUE(driver.runToEnd());
  EXPECT_NEAR(static_cast<double>(driver.records().size()), 100.0, 1.0);  // 0.4 rad/s at 2 rad/s^2
  EXPECT_EQ(env.target.getSetpoint().speeds, Vector6d());
  EXPECT_EQ(env.gravity.getBaseAcceleration(), math::Vector3d());
  EXPECT_EQ(env.unlocks, std::vector<std::int32_t>{0});
  EXPECT_TRUE(driver.records().back().updated) << "the last setpoint is written after the unlock";
  EXPECT_EQ(driver.invariants(0.4 + 1e-9, 1e-9), "");
  // This stop takes whole periods to its end, unlike speedj, which gives back the rest of its last
  // cycle.
  for (const movetest::CycleRecord& r : driver.records()) EXPECT_EQ(r.used, CycleDriver::kPeriod);
}

// A stop called where a speed move ended inside the cycle advances only by
// the rest of the cycle: the cycle carries one period of motion.
TEST_F(TorqueLimitedStop, StartedInsideACycleItsFirstStepTakesOnlyTheRestOfTheCycle) {
  const Vector6d v(0.2, 0.0, 0.0, -0.1, 0.0, 0.0);
  const double T = CycleDriver::kPeriod;
  env.stopDevice.targetQ = math::Q(kQ0);
  for (double remaining : {0.0004, 0.0011}) {
    env.placeArm(kQ0, v);
    // The second placement acts as the speed move that already used T - remaining of this cycle.
    // With 0.0004 s left, joint 0 has moved 0.2 * 0.0016 = 0.00032 rad before the stop begins.
    env.placeArm(kQ0 + v * (T - remaining), v);
    driver.clearRecords();
    const movetest::CycleRecord r = driver.callMidCycle(numbers({2.0}), 1, remaining);
    EXPECT_NEAR(r.used, remaining, 1e-18);
    const Vector6d step = r.setpoint.positions.toVector() - kQ0;
    const Vector6d dv = r.setpoint.speeds - v;
    for (unsigned j = 0; j < 6; ++j) {
      EXPECT_NEAR(dv[j], -v[j] / 0.2 * 2.0 * remaining, 1e-12) << remaining << " joint " << j;
      // Measured from the start of the cycle, so it includes the speed move's share. For remaining
      // = 0.0004 joint 0 loses 0.0008 rad/s and steps 0.0004 - 0.00000016 rad; the part-cycle step
      // uses the mean of old and new speed.
      EXPECT_NEAR(step[j], v[j] * T + 0.5 * dv[j] * remaining, 1e-12) << remaining << " joint " << j;
    }
    ASSERT_TRUE(driver.runToEnd());
    EXPECT_EQ(env.target.getSetpoint().speeds, Vector6d());
    EXPECT_EQ(driver.invariants(0.3, 1e-9), "") << remaining;
    env.unlockRobot(0);
  }
}

// The checker re-timed the command the arm was sent last cycle (below scale
// 1 it moves a motion's positions back or on along its speeds): the stop
// goes on from where the arm was sent, not from the record, whose lead it
// would drop in its first step. A record that already is the command (a
// program's start sets it to the device's target) goes on as it is.
TEST_F(TorqueLimitedStop, ItGoesOnFromTheReTimedCommandTheArmWasSent) {
  const Vector6d v(0.4, -0.2, 0.0, 0.0, 0.1, 0.0);
  const double T = CycleDriver::kPeriod;
  const Vector6d lead = v * -4e-4;  // the command 0.4 ms behind the record
  for (const bool recordIsTheCommand : {false, true}) {
    env.stopDevice.targetQ = math::Q(kQ0);
    runtime::Setpoint sent = speedtest::SpeedEnvironment::movingSetpointOf(kQ0 + lead, v);
    sent.modified = false;
    ON_CALL(env.stopDevice.mock, getLastCommand()).WillByDefault(::testing::Return(sent));
    env.placeArm(recordIsTheCommand ? kQ0 + lead : kQ0, v);
    driver.clearRecords();
    driver.call(numbers({2.0}), 1);
    const movetest::CycleRecord r = driver.cycle();
    const Vector6d step = r.setpoint.positions.toVector() - (kQ0 + lead);
    // A whole-cycle step is the new speed times the period. Joint 0 slows to 0.396 rad/s and steps
    // 0.000792 rad; a stop continuing from the record instead would show 0.000952 in the re-timed
    // case, more than the 0.0008 of undiminished speed.
    EXPECT_TRUE(step.isClose(r.setpoint.speeds * T, 1e-15))
        << (recordIsTheCommand ? "record at the command: " : "re-timed command: ") << (step - r.setpoint.speeds * T).norm();
    ASSERT_TRUE(driver.runToEnd());
    env.unlockRobot(0);
  }
}

TEST_F(TorqueLimitedStop, ASlowerScaleHalvesTheInheritedSpeedsAndLowersTheTorqueFactor) {
  const Vector6d v(0.4, 0.0, 0.0, 0.0, 0.0, 0.0);
  env.placeArm(kQ0, v);
  env.stopDevice.targetQ = math::Q(kQ0);
  compliance.scale = 0.5;  // the setpoint was written at half speed
  driver.call(numbers({1.0}), 1);
  EXPECT_EQ(builtin.getPreviousSpeedScale(), 0.5);
  torques.ratio = 2.0;  // above the factor 0.5 of a half-speed cycle
  const movetest::CycleRecord r = driver.cycle();
  EXPECT_NEAR(builtin.getLastTorqueFactor(), 0.5, 1e-15);
  // One evaluation per cycle: the deceleration is scaled by factor over ratio and is not asked
  // about again.
  ASSERT_EQ(torques.questions.size(), 1u);
  EXPECT_EQ(torques.questions[0].qd, v * 0.5);
  // 1 rad/s^2 times 0.5 / 2.
  EXPECT_NEAR(r.setpoint.accelerations[0], -0.25, 1e-12);
  EXPECT_NEAR(r.setpoint.speeds[0], 0.2 - 0.25 * 0.002, 1e-12);
  // The stop's own setpoints carry real speeds: no further halving.
  torques.ratio = 0.0;
  driver.cycle();
  // The scale is still 0.5 here, so this shows that the inherited scale is applied once, in the
  // first cycle.
  EXPECT_EQ(torques.questions[1].qd, r.setpoint.speeds);
  // A scale far below 0.1 keeps the factor at 0.1.
  compliance.scale = 0.01;
  driver.cycle();
  EXPECT_NEAR(builtin.getLastTorqueFactor(), 0.1, 1e-15);
}

TEST_F(TorqueLimitedStop, ASafetyStopDeceleratesFiveTimesHarderAndADecelerationOfNoMagnitudeIsRefused) {
  const Vector6d v(0.0, 0.0, 0.0, 0.5, 0.0, 0.0);
  env.placeArm(kQ0, v);
  env.stopDevice.stops.stopped = true;
  driver.call(numbers({1.0}), 1);
  const movetest::CycleRecord r = driver.cycle();
  // 1 rad/s^2 becomes 5, so 0.5 rad/s is gone in 0.1 s, or 50 cycles.
  EXPECT_NEAR(r.setpoint.accelerations[3], -5.0, 1e-12);
  ASSERT_TRUE(driver.runToEnd());
  EXPECT_NEAR(static_cast<double>(driver.records().size()), 50.0, 1.0);

  // A stop that would never stop is refused before it takes the robot; a
  // negative deceleration stops with its magnitude.
  env.stopDevice.stops.stopped = false;
  env.placeArm(kQ0, v);
  // Cleared by hand so that the check after the refusals can only see a lock taken by one of them.
  env.lockHolder = nullptr;
  const double inf = std::numeric_limits<double>::infinity();
  for (double a : {0.0, -0.0, inf, -inf, std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_THROW(driver.call(numbers({a}), 1), runtime_exception::invalidArgumentValueException) << a;
  }
  EXPECT_EQ(vktest::thrownText<runtime_exception::invalidArgumentValueException>(
                [&] { driver.call(numbers({0.0}), 1); }),
            "Function 'stopj' argument 'a' has invalid value ('0')");
  EXPECT_EQ(env.lockHolder, nullptr);
  // A refused stop leaves the setpoint moving as before.
  EXPECT_EQ(env.target.getSetpoint().speeds, v);
  driver.clearRecords();
  driver.call(numbers({-1.0}), 1);
  ASSERT_TRUE(driver.runToEnd());
  EXPECT_NEAR(static_cast<double>(driver.records().size()), 250.0, 1.0);  // 0.5 rad/s at 1 rad/s^2
}

// Even with nothing to slow down, the stop writes one setpoint under its own code, at the
// unchanged position, and releases the lock.
TEST_F(TorqueLimitedStop, AtRestItEndsInItsFirstCycle) {
  driver.call(numbers({1.0}), 1);
  const movetest::CycleRecord r = driver.cycle();
  EXPECT_TRUE(r.finished);
  EXPECT_TRUE(r.setpoint.positions == math::Q(kQ0));
  EXPECT_EQ(r.setpoint.targetCode, 21);
  EXPECT_EQ(env.unlocks, std::vector<std::int32_t>{0});
}

using TorqueUnlimitedStop = Driven<builtin::torque_unlimited_stopj>;

// The fastest joint sets the time, 0.6 / 3 = 0.2 s. A zero deceleration is accepted here, where
// the torque-limited stop refuses it: the call finishes without using any time and the setpoint
// keeps its speeds.
TEST_F(TorqueUnlimitedStop, ItStopsOnTheSpeedProfileAndWithZeroDecelerationEndsAtOnce) {
  const Vector6d v(0.3, 0.0, -0.6, 0.0, 0.0, 0.0);
  env.placeArm(kQ0, v);
  driver.call(numbers({-3.0}), 1);
  ASSERT_TRUE(driver.runToEnd());
  EXPECT_NEAR(totalUsed(), 0.2, 1e-12);
  EXPECT_EQ(env.target.getSetpoint().speeds.norm(), 0.0);
  EXPECT_EQ(env.target.getSetpoint().targetCode, 23);
  EXPECT_EQ(driver.invariants(0.6 + 1e-9, 1e-9), "");

  env.placeArm(kQ0, v);
  driver.call(numbers({0.0}), 1);
  const movetest::CycleRecord r = driver.cycle();
  EXPECT_TRUE(r.finished);
  EXPECT_EQ(r.used, 0.0);
  EXPECT_EQ(r.setpoint.speeds, v);
}

}  // namespace
