/*
 * Checks the cubic ramp on its own, then the joint view that drives one joint with it, using a
 * fake arm in place of hardware. The tests set modes and measured values in the fake, publish them
 * as a snapshot through the shared arm object, and act on a view by key, setter or port message. A
 * control cycle then yields the velocity the view commands for its joint. Commands posted by keys
 * wait in the arm until its requests are drained, whereas a requested joint mode turns into
 * commands within the cycle itself. Both end up as text lines in the fake's call list, which the
 * tests compare.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "armconsole/arm/Arm.h"
#include "armconsole/arm/tests/FakeArm.h"
#include "armconsole/console/CSpline.h"
#include "armconsole/console/JointView.h"
#include "armconsole/netcontrol/NetHandler.h"
#include "armconsole/tui/Elements.h"
#include "armconsole/tui/Screen.h"
#include "utility/Log.h"

namespace logger {
namespace {

using arm::test::FakeArm;

constexpr double kTwoPi = 2.0 * M_PI;

// A cubic from rest to rest peaks at 1.5 times its mean speed, halfway through. The speed limit pi
// therefore allows a rate of pi / 1.5 = 2.0944 per second, and 1 rad takes 1 / 2.0944 = 0.47746 s.
// The acceleration at the ends is 6 * 2.0944^2 = 26.3, below the limit of 31.4, so the speed limit
// decides.
TEST(CSpline, AOneRadianMoveFromRestAtTheDefaultLimits) {
  CSpline ramp;
  EXPECT_TRUE(ramp.isDone());
  EXPECT_FLOAT_EQ(ramp.getVMax(), 3.1415927f);
  EXPECT_FLOAT_EQ(ramp.getAMax(), 31.415926f);
  ramp.start(0.0f, 0.0f, 1.0f, 0.0f);
  EXPECT_FALSE(ramp.isDone());
  EXPECT_NEAR(ramp.getRate(), 2.0943952, 1e-6);
  EXPECT_NEAR(ramp.getDuration(), 0.47746, 1e-5);
  double peak = 0.0;
  int steps = 0;
  // The step bound makes a ramp that never finishes fail the test instead of hanging it.
  while (!ramp.isDone() && steps < 1000) {
    ramp.step(0.002f);
    peak = std::max(peak, static_cast<double>(ramp.velocity()));
    ++steps;
  }
  EXPECT_TRUE(ramp.isDone());
  EXPECT_NEAR(peak, M_PI, 1e-3);
  EXPECT_NEAR(ramp.velocity(), 0.0, 1e-6);  // ends at m1 = 0
  EXPECT_NEAR(ramp.position(), 1.0, 1e-6);
  // The clock is held at the duration: 239 steps of 2 ms add up to 0.478 s, slightly more than the
  // 0.47746 s the move takes.
  EXPECT_EQ(ramp.getTime(), ramp.getDuration());
}

// None of these inputs gives a finite positive rate, by a distance of zero or by the limits. Such
// a ramp must count as done straight after start, and a further step must neither revive it nor
// produce a velocity. The value 1e-300 is positive as a double but becomes zero as a float.
TEST(CSpline, ARampWithoutAUsableRateFinishesAtOnceWithVelocityZero) {
  struct Case {
    const char* what;
    double vMax, aMax;
    float p0, m0, p1, m1;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Case> cases = {
      {"zero-length move from rest", CSpline::kDefaultVMax, CSpline::kDefaultAMax, 2.0f, 0.0f, 2.0f, 0.0f},
      {"zero limits", 0.0, 0.0, 0.0f, 0.0f, 1.0f, 0.0f},
      {"negative limits", -1.0, -2.0, 0.0f, 0.0f, 1.0f, 0.0f},
      {"limits not a number", nan, nan, 0.0f, 0.0f, 1.0f, 0.0f},
      {"limits below single precision", 1e-300, 1e-300, 0.0f, 0.0f, 1.0f, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CSpline ramp;
    ramp.setLimits(c.vMax, c.aMax);
    ramp.start(c.p0, c.m0, c.p1, c.m1);
    EXPECT_TRUE(ramp.isDone());
    EXPECT_EQ(ramp.velocity(), 0.0f);
    ramp.step(0.002f);
    EXPECT_TRUE(ramp.isDone());
    EXPECT_EQ(ramp.velocity(), 0.0f);
  }
}

TEST(CSpline, ARampSlowerThanSinglePrecisionTimeStillAdvancesAndCancelsAtOnce) {
  CSpline ramp;
  ramp.setLimits(1e-38, 1e-38);  // the smallest normal single-precision limits
  ramp.start(0.0f, 0.0f, 1.0f, 0.0f);
  ASSERT_FALSE(ramp.isDone());
  // By the speed limit, 1 rad takes 1.5 / 1e-38 = 1.5e38 s; by the acceleration limit it would
  // take only about 2.4e19 s. The longer time wins, and it still fits into a float, whose largest
  // value is about 3.4e38.
  EXPECT_GT(ramp.getDuration(), 1e37);
  EXPECT_TRUE(std::isfinite(ramp.getDuration()));
  // Past 2^24 s a single-precision clock stops growing by 1 s steps.
  for (int i = 0; i < 3; ++i) ramp.step(1.0f);
  EXPECT_EQ(ramp.getTime(), 3.0);
  // Cancelling puts the clock at the duration, which is the state of a finished ramp, so it takes
  // effect at once however much time was left.
  ramp.cancel();
  EXPECT_TRUE(ramp.isDone());
  EXPECT_EQ(ramp.getTime(), ramp.getDuration());
}

// Gives each test its own fake arm with six views on it, so that modes, ramps and requests do not
// carry over from one test to the next. They do carry over between the cases of a table within one
// test.
class JointViewTest : public ::testing::Test {
 protected:
  JointViewTest() : armSeam(fake.devices(), {2, 2, 1, 0, 0, 0}) {
    for (int i = 0; i < 6; ++i) views.push_back(std::make_unique<JointView>(armSeam, static_cast<uint8_t>(i)));
    armSeam.publishSnapshot();
  }
  // One control cycle of joint j: publish, then updateControl.
  double cycle(int j, int32_t robotMode) {
    armSeam.publishSnapshot();
    // Starts at zero, so a result of 0.0 means that the view wrote zero or wrote nothing.
    math::Vector6d out{};
    views[j]->updateControl(out, robotMode);
    return out[j];
  }
  void measured(int j, double angle, int32_t revolutions, double speed) {
    fake.setMeasured(j, angle, revolutions, speed);
    armSeam.publishSnapshot();
  }
  std::vector<std::string> drainCalls() {
    // Emptied first, so that the lines returned come from this drain alone.
    fake.calls.clear();
    armSeam.drainRequests(nullptr);
    return fake.calls.lines();
  }

  // Members are built in the order of declaration and destroyed in reverse. The arm takes its
  // devices from the fake, and the views hold on to the arm, so this order must stay.
  FakeArm fake;
  arm::Arm armSeam;
  std::vector<std::unique_ptr<JointView>> views;
};

TEST_F(JointViewTest, ANewViewIsAtRestWithTheDefaultRotationLimit) {
  JointView& v = *views[0];
  EXPECT_FALSE(v.isSelected());
  EXPECT_EQ(v.getRequestedMode(), 0);
  EXPECT_EQ(v.getRotationLimitCount(), 2);
  EXPECT_TRUE(v.getRamp().isDone());
  EXPECT_EQ(cycle(0, 7), 0.0);
  EXPECT_EQ(views[3]->getNodeId(), 4);
  // An index outside the six joints falls back to node 1, the node of joint 0, while its name
  // becomes "Unknown". Node ids are otherwise the index plus one, as for joint 3 above.
  JointView beyond(armSeam, 9);
  EXPECT_EQ(beyond.getNodeId(), 1);
  EXPECT_STREQ(JointView::jointName(9), "Unknown");
}

TEST_F(JointViewTest, MovesTakeTheShorterWayAndTheRotationLimitRefusesASecondRevolution) {
  measured(0, 6.2, 0, 0.0);
  utility::LogCapture capture;
  ASSERT_TRUE(views[0]->handleKey(tui::Event::Character('Y')));  // 6.3745 lies past 2pi
  CSpline ramp = views[0]->getRamp();
  EXPECT_FALSE(ramp.isDone());
  // A move across 2pi is stored one turn lower: the start is 6.2 - 2pi = -0.0832 and the end
  // 6.3745 - 2pi = 0.0913. The length stays 0.1745 rad and no jump appears at the boundary.
  EXPECT_NEAR(ramp.getP0(), -0.0832, 1e-4);
  EXPECT_NEAR(ramp.getP1(), 0.0913, 1e-4);

  // The same key now starts at revolution 1 and would reach revolution 2, which the default limit
  // of 2 refuses. Joint 0 only went from revolution 0 to 1. The key still counts as handled,
  // although no ramp starts.
  measured(1, 6.2, 1, 0.0);
  ASSERT_TRUE(views[1]->handleKey(tui::Event::Character('Y')));
  EXPECT_TRUE(capture.contains("JointView rotation limit reached, skipping movement."));
  EXPECT_TRUE(views[1]->getRamp().isDone());
  // Downwards from revolution -1 the same.
  measured(2, 0.05, -1, 0.0);
  views[2]->handleKey(tui::Event::Character('H'));
  EXPECT_EQ(capture.count("rotation limit reached"), 2u);
  EXPECT_TRUE(views[2]->getRamp().isDone());
  // Without a limit every move is allowed.
  views[1]->setRotationLimitCount(0);
  views[1]->handleKey(tui::Event::Character('Y'));
  EXPECT_FALSE(views[1]->getRamp().isDone());

  // A target of 0.1 rad from 6.2 rad goes upwards through 2pi: 6.3832.
  measured(3, 6.2, 0, 0.0);
  // Going down to 0.1 would take 6.1 rad, going up through 2pi only 0.1832 rad. The target is
  // therefore met one revolution further on, at 0.1 + 2pi = 6.3832.
  views[3]->setTargetPosition(0.1f);
  ramp = views[3]->getRamp();
  EXPECT_NEAR(ramp.getP0(), 6.2 - kTwoPi, 1e-5);
  EXPECT_NEAR(ramp.getP1() + kTwoPi, 6.3832, 1e-4);
}

// The target survives the cycles in which the arm is not in mode 7, but the ramp-up does not
// advance in them: the first cycle in mode 7 starts with a single step, not with four.
TEST_F(JointViewTest, ATargetVelocityWaitsForRunningAndThenRampsByAMilliradianPerCycle) {
  views[0]->setTargetSpeed(0.5);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(cycle(0, 5), 0.0);
  EXPECT_EQ(views[0]->getTargetVelocity(), 0.5);
  // The view steps by a float constant. Widened to double it differs from 0.001 by more than
  // EXPECT_DOUBLE_EQ tolerates, so the expected value is built the same way.
  const double step = static_cast<double>(0.001f);
  EXPECT_DOUBLE_EQ(cycle(0, 7), step);
  EXPECT_DOUBLE_EQ(cycle(0, 7), 2 * step);
  EXPECT_DOUBLE_EQ(cycle(0, 7), 3 * step);
  utility::LogCapture capture;
  // The output falls to zero in one cycle, without ramping down.
  EXPECT_EQ(cycle(0, 5), 0.0);  // the arm leaves running
  EXPECT_TRUE(capture.contains("JointView[0]::updateControl: target Velocity set but arm is not ready"));
}

// A target is accepted in any robot mode and its ramp exists until the next cycle, which cancels
// it and logs the reason. The arm must not start an old move by itself when it later reaches mode
// 7.
TEST_F(JointViewTest, ARampRequestedOutsideRunningIsDroppedInTheNextCycle) {
  measured(1, 1.0, 0, 0.0);
  views[1]->setTargetPosition(2.0f);
  ASSERT_FALSE(views[1]->getRamp().isDone());
  utility::LogCapture capture;
  EXPECT_EQ(cycle(1, 3), 0.0);
  EXPECT_TRUE(capture.contains("JointView[1]::updateControl: position movement requested but arm is not ready"));
  EXPECT_TRUE(views[1]->getRamp().isDone());
  EXPECT_EQ(cycle(1, 7), 0.0);  // nothing postponed
}

TEST_F(JointViewTest, ARampDrivesTheVelocityAndEndsAtRestAndANewTargetRestartsIt) {
  measured(2, 1.0, 0, 0.0);
  // Set first to show that a position target takes over: the ramp's velocity overwrites this 0.3
  // in the next cycle.
  views[2]->setTargetSpeed(0.3);
  views[2]->setTargetPosition(2.0f);
  double peak = 0.0;
  const double first = cycle(2, 7);
  EXPECT_GT(first, 0.0);
  EXPECT_EQ(views[2]->getTargetVelocity(), first);  // replaced by the ramp's velocity
  // The measured angle stays at 1.0 during these cycles. The ramp advances by its own clock and
  // does not wait for the joint to follow.
  for (int i = 0; i < 100; ++i) peak = std::max(peak, cycle(2, 7));
  // A new target restarts from the measured angle and velocity.
  measured(2, 1.4, 0, 2.5);
  // The new ramp begins with the measured 2.5 rad/s as its start velocity. Starting from zero
  // would command an abrupt stop of a joint that is still moving.
  views[2]->setTargetPosition(2.0f);
  CSpline ramp = views[2]->getRamp();
  EXPECT_FLOAT_EQ(ramp.getP0(), 1.4f);
  EXPECT_FLOAT_EQ(ramp.getM0(), 2.5f);
  for (int i = 0; i < 1000 && !views[2]->getRamp().isDone(); ++i) cycle(2, 7);
  EXPECT_TRUE(views[2]->getRamp().isDone());
  EXPECT_NEAR(views[2]->getTargetVelocity(), 0.0, 1e-6);
  EXPECT_LE(peak, M_PI + 1e-3);
}

// Braking adds 0.05 per cycle against the measured direction, starting from zero and not from the
// earlier target of 0.5. The measured speed is held at 0.5 here, so the output keeps growing:
// -0.05, -0.10, -0.15.
TEST_F(JointViewTest, StopBrakesAgainstTheMotionUntilTheJointIsSlowerThanATenthRadianPerSecond) {
  measured(4, 1.0, 0, 0.5);
  views[4]->setTargetSpeed(0.5);
  views[4]->stop();
  EXPECT_TRUE(views[4]->isStopping());
  const double brake = static_cast<double>(0.05f);
  EXPECT_DOUBLE_EQ(cycle(4, 7), -brake);
  EXPECT_DOUBLE_EQ(cycle(4, 7), -2 * brake);
  EXPECT_DOUBLE_EQ(cycle(4, 7), -3 * brake);
  EXPECT_FALSE(views[4]->isStopped());
  // At 0.05 rad/s the joint is under the threshold, so isStopped changes with the measurement
  // alone. The stopping state and the target velocity are cleared only by the next cycle.
  measured(4, 1.0, 0, 0.05);
  EXPECT_TRUE(views[4]->isStopped());
  EXPECT_EQ(cycle(4, 7), 0.0);
  EXPECT_FALSE(views[4]->isStopping());
  EXPECT_EQ(views[4]->getTargetVelocity(), 0.0);
  // Negative motion brakes upwards.
  measured(5, 1.0, 0, -0.5);
  views[5]->stop();
  EXPECT_DOUBLE_EQ(cycle(5, 7), brake);
  // A speed that is not a number gives no direction to brake in, so the joint counts as stopped.
  measured(5, 1.0, 0, std::numeric_limits<double>::quiet_NaN());
  EXPECT_TRUE(views[5]->isStopped());
}

TEST_F(JointViewTest, DegenerateRampsFinishAtOnceAndNeverWriteAnythingButZero) {
  measured(0, 1.0, 0, 0.0);
  views[0]->setTargetPosition(1.0f);  // no distance
  EXPECT_TRUE(views[0]->getRamp().isDone());
  EXPECT_EQ(cycle(0, 7), 0.0);
  // The setter takes limits that a port message would be refused for, so the view has to cope with
  // zero here.
  views[1]->setSpeedAndAccelLimit(0.0, 0.0);
  measured(1, 1.0, 0, 0.0);
  views[1]->setTargetPosition(2.0f);
  EXPECT_TRUE(views[1]->getRamp().isDone());
  EXPECT_EQ(cycle(1, 7), 0.0);
  // The smallest normal limits: a ramp that would take longer than a
  // single-precision clock can count is dropped outside running at once.
  views[2]->setSpeedAndAccelLimit(1e-38, 1e-38);
  views[2]->setTargetPosition(2.0f);
  ASSERT_FALSE(views[2]->getRamp().isDone());
  // One cycle is enough because the ramp is cancelled, not stepped to its end.
  EXPECT_EQ(cycle(2, 3), 0.0);
  EXPECT_TRUE(views[2]->getRamp().isDone());
}

// Target speeds and limits from the control port: values that would make
// the commanded velocity grow without end, or a ramp never run or never
// end, are refused and leave the view as it was.
TEST_F(JointViewTest, ThePortRefusesInfiniteSpeedsAndLimitsThatAreNotUsable) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Builds a port message, a three-byte header ending in the command and then each value as eight
  // big-endian bytes, and hands it to the handler of joint 0.
  const auto send = [&](uint8_t command, std::vector<double> values) {
    std::vector<uint8_t> bytes = {1, 0, command};
    for (double v : values) {
      uint8_t field[8];
      netcontrol::writeBigEndianDouble(v, field);
      bytes.insert(bytes.end(), field, field + 8);
    }
    return views[0]->getDeviceHandler()->handle(bytes.data(), bytes.size());
  };
  struct SpeedCase {
    double speed;
    bool taken;
  };
  // Each case first sets 0.5, so a refused value shows up as 0.5 left in place. A negative speed
  // is valid, since the sign is the direction.
  for (const SpeedCase& k : std::vector<SpeedCase>{{inf, false}, {-inf, false}, {nan, false}, {-0.75, true}}) {
    SCOPED_TRACE(k.speed);
    views[0]->setTargetSpeed(0.5);
    // The handler returns true for refused values as well, so acceptance can only be read from the
    // state of the view.
    ASSERT_TRUE(send(1, {k.speed}));
    EXPECT_EQ(views[0]->getTargetVelocity(), k.taken ? k.speed : 0.5);
  }
  struct LimitCase {
    double vMax, aMax;
    bool taken;
  };
  const std::vector<LimitCase> limits = {
      {1e-30, 1.0, false}, {1.0, 1e-30, false},                  // a ramp of 10^30 s
      {0.0, 1.0, false},   {1.0, -2.0, false},  {-1.0, 1.0, false},  // not positive
      {inf, 1.0, false},   {1.0, nan, false},   {1e39, 1.0, false},  // beyond single precision
      {0.0099, 1.0, false},
      {JointView::kMinSpeedLimit, JointView::kMinAccelLimit, true},  // the floor itself
      {1.0, 2.0, true},
  };
  // The two limits are taken or refused as a pair: with {1.0, 1e-30} the usable speed limit is not
  // taken either, and both stay at 3.0 and 30.0.
  for (const LimitCase& k : limits) {
    SCOPED_TRACE(testing::Message() << k.vMax << ", " << k.aMax);
    views[0]->setSpeedAndAccelLimit(3.0, 30.0);
    ASSERT_TRUE(send(4, {k.vMax, k.aMax}));
    EXPECT_FLOAT_EQ(views[0]->getRamp().getVMax(), k.taken ? static_cast<float>(k.vMax) : 3.0f);
    EXPECT_FLOAT_EQ(views[0]->getRamp().getAMax(), k.taken ? static_cast<float>(k.aMax) : 30.0f);
  }
  // Above the safety set's joint speed limit a speed limit is held at it,
  // an acceleration limit above the ramp's default at that default.
  views[0]->setSafetySpeedLimit(3.3);
  const float tenPi = CSpline::kDefaultAMax;
  // Values that are too large are lowered instead of refused, each on its own: 3.31 becomes 3.3
  // and 31.5 becomes 10 pi, about 31.416, while 31.4 passes unchanged.
  const std::vector<std::array<double, 4>> bounded = {
      // vMax, aMax sent; vMax, aMax kept
      {1e30, 1e30, 3.3, tenPi},
      {3.3, 31.4, 3.3, 31.4},
      {3.31, 31.5, 3.3, tenPi},
      {2.0, 5.0, 2.0, 5.0},
  };
  for (const auto& k : bounded) {
    SCOPED_TRACE(testing::Message() << k[0] << ", " << k[1]);
    views[0]->setSpeedAndAccelLimit(1.0, 2.0);
    ASSERT_TRUE(send(4, {k[0], k[1]}));
    EXPECT_EQ(views[0]->getRamp().getVMax(), static_cast<float>(k[2]));
    EXPECT_EQ(views[0]->getRamp().getAMax(), static_cast<float>(k[3]));
  }
  // A lower safety limit lowers a speed limit already set; no usable
  // safety limit sets no bound.
  views[0]->setSpeedAndAccelLimit(3.0, 30.0);
  // Takes effect on the stored limit at once, without a new message: 3.0 drops to 2.5.
  views[0]->setSafetySpeedLimit(2.5);
  EXPECT_EQ(views[0]->getRamp().getVMax(), 2.5f);
  // The first pass follows the bound of 2.5, so it also shows that an unusable value removes an
  // earlier bound instead of leaving it in force.
  for (const double none : {0.0, -1.0, nan, inf}) {
    views[0]->setSafetySpeedLimit(none);
    ASSERT_TRUE(send(4, {1000.0, 1.0}));
    EXPECT_EQ(views[0]->getRamp().getVMax(), 1000.0f);
  }
  views[0]->setSafetySpeedLimit(inf);
  views[0]->setSpeedAndAccelLimit(3.0, 30.0);
  // At the floor, the longest move the view can start (across the 2 pi
  // boundary, from a joint moving at speed) still ends in a bounded time.
  measured(0, 6.2, 0, 0.5);
  views[0]->setSpeedAndAccelLimit(JointView::kMinSpeedLimit, JointView::kMinAccelLimit);
  // From 6.2 the way down to 3.0 is 3.2 rad and the way up through 2pi is 3.083 rad, so the move
  // goes up. That is close to pi, the most a shorter way can be.
  views[0]->setTargetPosition(3.0f);
  ASSERT_FALSE(views[0]->getRamp().isDone());
  EXPECT_LT(views[0]->getRamp().getDuration(), 3600.0);
}

// Each row gives the joint's mode, the mode requested, the commands one cycle must issue and the
// request left afterwards. A request that already matches the joint's mode issues nothing, except
// 238, which is commanded again. In modes 239 and 1 the request is dropped to 0, so it cannot act
// later when the joint recovers.
TEST_F(JointViewTest, TheRequestedModeBecomesJointCommandsByTheJointsMode) {
  struct Case {
    uint32_t mode;
    int32_t requested;
    std::vector<std::string> calls;
    int32_t requestedAfter;
  };
  const std::vector<Case> cases = {
      {238, 238, {"gotoBackdrive 3"}, 238}, {238, 253, {}, 253},
      {247, 253, {"gotoIdle 3"}, 253},      {247, 255, {"gotoIdle 3"}, 255}, {247, 238, {}, 238},
      {253, 255, {"gotoIdle 3"}, 255},      {253, 253, {}, 253},
      {255, 238, {"gotoBackdrive 3"}, 238}, {255, 253, {"gotoRunning 3"}, 253}, {255, 255, {}, 255},
      {239, 253, {}, 0},                    {1, 238, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + " / " + std::to_string(c.requested));
    fake.joints.modes[3] = c.mode;
    if (c.requested == 238) {
      // The view keeps its request from row to row, and a toggle while 238 is already requested
      // would switch it off.
      if (views[3]->getRequestedMode() != 238) views[3]->toggleBackdriveMode();
    } else if (c.requested == 253) {
      views[3]->gotoRunning();
    } else {
      views[3]->gotoIdle();
    }
    // A target that is not zero makes the check below meaningful: the cycle runs in robot mode 5,
    // which by itself leaves a target velocity in place.
    views[3]->setTargetSpeed(0.2);
    fake.calls.clear();
    cycle(3, 5);
    EXPECT_EQ(fake.calls.lines(), c.calls);
    EXPECT_EQ(views[3]->getRequestedMode(), c.requestedAfter);
    // In these rows the view itself must clear the target velocity, so that the joint does not
    // resume an old speed later.
    if (c.mode == 247 || (c.mode == 253 && c.requested == 255)) {
      EXPECT_EQ(views[3]->getTargetVelocity(), 0.0);
    }
  }
}

TEST_F(JointViewTest, KeysOfTheSelectedJoint) {
  struct Case {
    tui::Event key;
    std::vector<std::string> posted;
  };
  fake.joints.modes[2] = 255;
  armSeam.publishSnapshot();
  JointView& v = *views[2];
  // The posted lines name the joint by its index 2, except the special command, which carries 3,
  // the index plus one.
  const std::vector<Case> commands = {
      {tui::Event::Character('Q'), {"setZeroCommand 2 8"}},
      {tui::Event::Character('o'), {"setZeroCommand 2 15"}},
      {tui::Event::Character('x'), {"setZeroCommand 2 27"}},  // IDLE
      {tui::Event::Character('z'), {"gotoBackdrive 2"}},
      {v.keyAltCtrlI, {"sendSpecialCommand83 3 0"}},
  };
  for (const Case& c : commands) {
    // Handling a key only posts the request; the fake sees the call when the requests are drained.
    EXPECT_TRUE(v.handleKey(c.key)) << c.key.input();
    EXPECT_EQ(drainCalls(), c.posted) << c.key.input();
  }
  utility::LogCapture capture;
  fake.joints.modes[2] = 253;
  armSeam.publishSnapshot();
  // In mode 253 the key is refused with a log line and posts nothing, yet it still counts as
  // handled.
  EXPECT_TRUE(v.handleKey(tui::Event::Character('x')));
  EXPECT_TRUE(drainCalls().empty());
  EXPECT_TRUE(capture.contains("JointView[2]::handleKey: Joint not ready to shut down"));

  const double step = static_cast<double>(0.01f), fine = static_cast<double>(0.001f);
  v.handleKey(tui::Event::Character('F'));
  EXPECT_DOUBLE_EQ(v.getTargetVelocity(), step);
  v.handleKey(tui::Event::Character('f'));
  EXPECT_DOUBLE_EQ(v.getTargetVelocity(), step + fine);
  v.handleKey(tui::Event::Character('R'));
  v.handleKey(tui::Event::Character('r'));
  // Adding and subtracting the steps can leave a rounding remainder, so the result need not be
  // exactly zero.
  EXPECT_NEAR(v.getTargetVelocity(), 0.0, 1e-12);
  // The keys hold the target at the speed limit either way, as the control
  // port does, with its warning.
  v.setSpeedAndAccelLimit(0.5, 2.0);
  // Fifty presses of 0.01 reach 0.5; the next would give 0.51, which is the value the warning
  // names.
  for (int press = 0; press < 60; ++press) v.handleKey(tui::Event::Character('F'));
  EXPECT_EQ(v.getTargetVelocity(), 0.5);
  EXPECT_TRUE(capture.contains("JointView::increaseTargetSpeed - Target speed 0.51 clamped to 0.500000 (the speed "
                               "limit 0.500000)"));
  // A hundred presses lead from 0.5 to -0.5, and the other twenty must not go beyond it.
  for (int press = 0; press < 120; ++press) v.handleKey(tui::Event::Character('R'));
  EXPECT_EQ(v.getTargetVelocity(), -0.5);
  v.setTargetSpeed(0.0);
  v.handleKey(tui::Event::Character('a'));
  EXPECT_EQ(v.getRequestedMode(), 253);
  v.handleKey(tui::Event::Character('b'));
  EXPECT_EQ(v.getRequestedMode(), 255);
  v.handleKey(tui::Event::Character('Z'));
  EXPECT_EQ(v.getRequestedMode(), 238);
  EXPECT_TRUE(capture.contains("JointView(2)::toggleBackdriveMode - Enabling back-drive"));
  // Switching back-drive off leaves no request at all; the 255 that was requested before it does
  // not return.
  v.handleKey(tui::Event::Character('Z'));
  EXPECT_EQ(v.getRequestedMode(), 0);
  EXPECT_TRUE(capture.contains("JointView(2)::toggleBackdriveMode - Disabling back-drive"));
  // Keys the view has no use for return false, which tells the caller that they are still free.
  EXPECT_FALSE(v.handleKey(tui::Event::Character('q')));
  EXPECT_FALSE(v.handleKey(tui::Event::F1));
  EXPECT_FALSE(v.handleKey(v.keyAltCtrlA));
}

TEST_F(JointViewTest, AbnormalModesAreAllButTheSevenWorkingOnes) {
  const std::vector<uint32_t> normal = {235, 236, 238, 246, 247, 253, 255};
  // Abnormal values such as 237, 245 and 252 lie between normal ones, so a plain range check would
  // not pass.
  for (uint32_t mode : {0u, 1u, 232u, 233u, 234u, 235u, 236u, 237u, 238u, 239u, 240u, 245u, 246u, 247u, 251u, 252u,
                        253u, 255u, 7u}) {
    fake.joints.modes[0] = mode;
    armSeam.publishSnapshot();
    const bool isNormal = std::find(normal.begin(), normal.end(), mode) != normal.end();
    EXPECT_EQ(views[0]->isInAbnormalMode(), !isNormal) << mode;
  }
}

TEST_F(JointViewTest, TheRowHasNineCellsInTheRowColour) {
  fake.joints.modes = {253, 255, 238, 247, 1, 0};
  fake.setMeasured(2, 6.2, 1, -0.25);
  fake.joints.targetPositions.angles[2] = 1.5;
  fake.joints.targetVelocities[2] = 0.125;
  fake.joints.actualCurrents[2] = -1.75;
  armSeam.publishSnapshot();
  views[2]->setSelected(true);
  struct Case {
    int index;
    tui::Color colour;
    const char* first;
  };
  // Joint 2 is selected and in mode 238, joint 4 is in mode 1 and joint 3 in mode 247. Only the
  // selected row carries the arrow.
  for (const Case& c : {Case{2, tui::Color::Green, "-> 2"}, Case{4, tui::Color::BlueLight, "   4"},
                        Case{3, tui::Color::CyanLight, "   3"}}) {
    tui::VirtualScreen screen(140, 1);
    tui::render(screen, views[c.index]->render(screen));
    const std::string row = screen.rowText(0);
    EXPECT_NE(row.find(c.first), std::string::npos) << row;
    EXPECT_EQ(screen.at(2, 0).foreground, c.colour) << c.index;
    // Column 2 lies in the first cell and column 60 in the fifth, so the colour has to reach
    // beyond the index cell.
    EXPECT_EQ(screen.at(60, 0).foreground, c.colour) << c.index;
  }
  tui::VirtualScreen screen(140, 1);
  tui::render(screen, views[2]->render(screen));
  const std::string row = screen.rowText(0);
  for (const char* cellText : {"Elbow", "JOINT_BACKDRIVE", " 1.5000", " 6.2000", " 0.1250", "-0.2500", "00001",
                               "-1.7500"})
    EXPECT_NE(row.find(cellText), std::string::npos) << cellText << " in " << row;
  // Nine cells of 6, 10, 30 and six times 10 columns with eight separators.
  EXPECT_EQ(row.substr(0, 6), " -> 2 ");  // centred
  // The separator fills one column but takes three bytes in UTF-8, hence the length of 3.
  EXPECT_EQ(row.substr(6, 3), "│");
}

}  // namespace
}  // namespace logger
