// The motion-end handler with a move's own rest: the part of the hand-over
// cycle the move left unused, then whole cycles at the time scale, to the
// rest's end; a rest is played only while the program may play one, and a
// standing arm with no rest is left alone; a command sent in place of the
// handler's setpoint is braked from.

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "vkcontrol/motion_control/BrakingHandler.h"
#include "vkcontrol/motion_control/tests/MotionControlTestDoubles.h"
#include "vkcontrol/runtime/MotionEndHandler.h"
#include "vkcontrol/trajectory/BlendTrajectoryH5.h"

namespace {

using runtime::MotionEndHandler;

// A rest of `duration` s at a constant 0.1 rad/s on joint 0 (speeds zero at
// its end), recording the time of each step.
class LinearRest : public runtime::IMotionRest {
 public:
  LinearRest(double duration, double handOverLeft) : duration_(duration), left_(handOverLeft) {}
  bool stepRest(double dt, runtime::Setpoint& out) override {
    if (!hasRest()) return false;
    steps.push_back(dt);
    t_ = std::min(duration_, t_ + dt);
    out = runtime::Setpoint();
    out.positions = math::Q(math::Vector6d(0.1 * t_, 0.0, 0.0, 0.0, 0.0, 0.0));
    out.speeds = hasRest() ? math::Vector6d(0.1, 0.0, 0.0, 0.0, 0.0, 0.0) : math::Vector6d();
    out.index = -1;
    out.modified = true;
    return true;
  }
  bool hasRest() const override { return t_ < duration_; }
  double takeHandOverTimeLeft() override {
    const double left = left_;
    left_ = 0.0;
    return left;
  }
  std::vector<double> steps;

 private:
  double duration_;
  double left_;
  double t_ = 0.0;
};

struct MotionEndHandlerTest : ::testing::Test {
  motiontest::LimitsJointConf joints{math::Vector6d(3.0), math::Vector6d(40.0)};
  motiontest::RecordingStopSteps steps;
  motiontest::FixedScale compliance{1.0};
  motion_control::BrakingHandler braking{steps, compliance, joints};
  trajectory::BlendTrajectoryH5 blend{nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  MotionEndHandler handler{braking};

  MotionEndHandler::Input input(runtime::IMotionRest* rest, bool driven, double scale = 1.0) {
    MotionEndHandler::Input in;
    in.driven = driven;
    in.mayPlayRest = true;
    in.timeScale = scale;
    in.moveRest = rest;
    return in;
  }
};

TEST_F(MotionEndHandlerTest, AMovesRestPlaysTheUnusedPartOfTheHandOverCycleThenWholeScaledCyclesToItsEnd) {
  LinearRest rest(0.005, 0.0007);
  runtime::Setpoint out;
  // The hand-over cycle: only the 0.7 ms the move left.
  ASSERT_TRUE(handler.step(input(&rest, true), blend, out));
  EXPECT_EQ(handler.mode(), MotionEndHandler::Mode::PLAYING_MOVE_REST);
  // Later cycles: the period times the scale.
  ASSERT_TRUE(handler.step(input(&rest, false), blend, out));
  ASSERT_TRUE(handler.step(input(&rest, false, 0.5), blend, out));
  ASSERT_TRUE(handler.step(input(&rest, false), blend, out));
  ASSERT_EQ(rest.steps.size(), 4u);
  EXPECT_DOUBLE_EQ(rest.steps[0], 0.0007);
  EXPECT_DOUBLE_EQ(rest.steps[1], 0.002);
  EXPECT_DOUBLE_EQ(rest.steps[2], 0.001);
  EXPECT_DOUBLE_EQ(rest.steps[3], 0.002);
  // 5.7 ms of rest time played: at its end, at rest.
  EXPECT_EQ(handler.mode(), MotionEndHandler::Mode::IDLE);
  EXPECT_EQ(out.speeds, math::Vector6d());
  EXPECT_NEAR(out.positions.toVector()[0], 0.0005, 1e-15);
  // Nothing left: the standing arm is not commanded.
  EXPECT_FALSE(handler.step(input(&rest, false), blend, out));
}

TEST_F(MotionEndHandlerTest, AHandOverThatUsedTheWholeCycleOrAProgramThatMayNotPlayLeavesTheRestAlone) {
  LinearRest rest(0.01, 0.0);
  runtime::Setpoint out;
  EXPECT_FALSE(handler.step(input(&rest, true), blend, out));
  EXPECT_TRUE(rest.steps.empty());
  MotionEndHandler::Input in = input(&rest, false);
  in.mayPlayRest = false;  // the arm stands: nothing to brake either
  EXPECT_FALSE(handler.step(in, blend, out));
  EXPECT_TRUE(rest.steps.empty());
  // The next cycle of a running program plays it.
  ASSERT_TRUE(handler.step(input(&rest, false), blend, out));
  ASSERT_EQ(rest.steps.size(), 1u);
  EXPECT_DOUBLE_EQ(rest.steps[0], 0.002);
}

TEST_F(MotionEndHandlerTest, ACommandThatWentOutInPlaceOfTheRestsSetpointIsBrakedFromNotSentAgain) {
  // A long rest at 0.1 rad/s on joint 0.
  LinearRest rest(1.0, 0.0);
  runtime::Setpoint played;
  ASSERT_TRUE(handler.step(input(&rest, false), blend, played));
  ASSERT_EQ(rest.steps.size(), 1u);
  // A position limit's stop sent a continuation of the device's target
  // instead: the arm stands a little behind the rest's record, slower. The
  // computed target still holds the rest's record, so the record differs
  // from the command.
  MotionEndHandler::Input in = input(&rest, true);
  in.current = played;
  in.lastPositions = math::Q(math::Vector6d(0.00019, 0.0, 0.0, 0.0, 0.0, 0.0));
  in.lastSpeeds = math::Vector6d(0.09, 0.0, 0.0, 0.0, 0.0, 0.0);
  runtime::Setpoint out;
  ASSERT_TRUE(handler.step(in, blend, out));
  EXPECT_EQ(handler.mode(), MotionEndHandler::Mode::BRAKING);
  EXPECT_EQ(out.targetCode, MotionEndHandler::BRAKING_CODE);
  // The brake starts from the command the arm was sent, and the rest is
  // not stepped on.
  ASSERT_EQ(steps.calls.size(), 1u);
  EXPECT_EQ(steps.calls[0].setpoint.positions, in.lastPositions);
  EXPECT_EQ(steps.calls[0].setpoint.speeds, in.lastSpeeds);
  EXPECT_EQ(rest.steps.size(), 1u);
  EXPECT_LT(out.speeds[0], 0.09);
  EXPECT_GT(out.positions.toVector()[0], 0.00019);

  // A record a builtin wrote (another one than the handler's): the builtin
  // takes over at once.
  LinearRest other(1.0, 0.0);
  MotionEndHandler fresh{braking};
  ASSERT_TRUE(fresh.step(input(&other, false), blend, played));
  in = input(&other, true);
  in.current = played;
  in.current.positions = math::Q(math::Vector6d(0.0004, 0.0, 0.0, 0.0, 0.0, 0.0));
  in.lastPositions = played.positions;
  in.lastSpeeds = played.speeds;
  EXPECT_FALSE(fresh.step(in, blend, out));
  EXPECT_EQ(fresh.mode(), MotionEndHandler::Mode::IDLE);
}

}  // namespace
