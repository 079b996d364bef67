// The time-scale step over a table of control modes, run states, command
// kinds and path offsets.

#include <gtest/gtest.h>

#include "driverH5/dev/tests/MockRobotDevice.h"
#include "vkcontrol/runtime/ApplyTimeScale.h"
#include "vkcontrol/runtime/RunStateIds.h"

namespace {

// An offset handler whose target is recognisable and which records the call.
class RecordingOffsetHandler : public motion_control::IOffsetHandler {
 public:
  // Tests switch the offset path on through this flag; while it is false, extrapolate() is
  // expected to stay uncalled.
  bool hasOffset() const override { return active; }
  runtime::Setpoint extrapolate(dev::IRobotDevice& device, std::int32_t code, std::int32_t value,
                                double factor) override {
    ++calls;
    lastDevice = &device;
    lastCode = code;
    lastValue = value;
    lastFactor = factor;
    runtime::Setpoint s;
    // 0.9 differs from each joint value in target(), so a result holding it must have come from
    // this handler.
    s.positions = math::Q(math::Vector6d(0.9, 0.9, 0.9, 0.9, 0.9, 0.9));
    s.targetCode = code;
    s.index = value;
    // Three distinct values show which entries the step overwrites and which it keeps.
    s.originDetail = {5, 6, 7};
    return s;
  }
  bool active = false;
  int calls = 0;
  dev::IRobotDevice* lastDevice = nullptr;
  std::int32_t lastCode = 0, lastValue = 0;
  double lastFactor = 0.0;
};

runtime::Setpoint target(std::int32_t kind) {
  runtime::Setpoint s;
  s.positions = math::Q(math::Vector6d(0.1, 0.2, 0.3, 0.4, 0.5, 0.6));
  // Mixed signs and a different size per joint expose swapped joints or a lost sign.
  s.speeds = math::Vector6d(1, -2, 3, -4, 5, -6);
  s.accelerations = math::Vector6d(7, 8, 9, 10, 11, 12);
  s.index = 1234;
  s.targetCode = kind;
  s.originDetail = {1, 2, 3};
  s.modified = true;
  return s;
}

// Each row is one combination of mode, run state and command kind, applied with scale 0.5. The
// speeds must come out either halved or untouched, and the other fields compared here must equal
// the input in both cases.
TEST(ApplyTimeScale, SpeedsAreScaledOnlyInTheOrdinaryModeWhileTheProgramMoves) {
  testing::NiceMock<dev::MockAbstractRobotDevice> device;
  RecordingOffsetHandler handler;
  struct Case {
    std::int32_t mode;
    std::int32_t runState;
    std::int32_t kind;
    double factor;  // expected factor on the speeds
  };
  // The rows leave the halving case one condition at a time: first the run state, then the mode,
  // then run states outside the known set, and last the command kind. Kind 47 is halved although
  // its neighbour 46 is not, so the exempt kinds are no simple range.
  const Case cases[] = {
      {0, runtime::run_state::RUNNING, 1, 0.5},   {0, runtime::run_state::STOPPING, 1, 0.5},
      {0, runtime::run_state::PAUSING, 1, 0.5},   {0, runtime::run_state::RESUMING, 1, 0.5},
      {0, runtime::run_state::RETRACTING, 1, 0.5}, {0, runtime::run_state::PAUSED, 1, 1.0},
      {0, runtime::run_state::STOPPED, 1, 1.0},   {1, runtime::run_state::RUNNING, 1, 1.0},
      {3, runtime::run_state::RUNNING, 1, 1.0},   {0, -1, 1, 1.0},
      {0, 7, 1, 1.0},                             {0, 64, 1, 1.0},
      {0, runtime::run_state::RUNNING, 46, 1.0},  {0, runtime::run_state::RUNNING, 13, 1.0},
      {0, runtime::run_state::RUNNING, 63, 1.0},  {0, runtime::run_state::RUNNING, 47, 0.5},
  };
  for (const Case& c : cases) {
    runtime::ApplyTimeScale step(c.mode, handler, runtime::isProgramMovingRunState(c.runState));
    const runtime::Setpoint in = target(c.kind);
    const runtime::Setpoint out = step.apply(device, in, 0.5);
    for (std::size_t i = 0; i < 6; ++i) {
      // Exact comparison works because multiplying these values by 0.5 or 1.0 causes no rounding.
      EXPECT_EQ(out.speeds[i], in.speeds[i] * c.factor) << c.mode << "/" << c.runState << "/" << c.kind;
      EXPECT_EQ(out.accelerations[i], in.accelerations[i]);
      EXPECT_EQ(out.positions.angles[i], in.positions.angles[i]);
    }
    EXPECT_EQ(out.index, in.index);
    EXPECT_EQ(out.targetCode, in.targetCode);
    EXPECT_EQ(out.originDetail, in.originDetail);
  }
  EXPECT_EQ(handler.calls, 0);
}

// With an offset active, neither the mode nor the moving flag may change the outcome, so all six
// combinations expect the same values.
TEST(ApplyTimeScale, AnActivePathOffsetTakesTheOffsetHandlersTargetInAnyMode) {
  testing::NiceMock<dev::MockAbstractRobotDevice> device;
  RecordingOffsetHandler handler;
  handler.active = true;
  for (std::int32_t mode : {0, 1, 4}) {
    for (bool moving : {true, false}) {
      runtime::ApplyTimeScale step(mode, handler, moving);
      const runtime::Setpoint out = step.apply(device, target(21), 0.25);
      EXPECT_EQ(out.positions.angles[0], 0.9);
      // The handler returned {5, 6, 7}; the step keeps the first entry and replaces the others
      // with 37 and 0.
      EXPECT_EQ(out.originDetail[1], 37);
      EXPECT_EQ(out.originDetail[2], 0);
      EXPECT_EQ(out.originDetail[0], 5);
      EXPECT_TRUE(out.modified);
      EXPECT_EQ(handler.lastDevice, &device);
      EXPECT_EQ(handler.lastCode, 21);
      EXPECT_EQ(handler.lastValue, 1234);  // passed through
      EXPECT_EQ(handler.lastFactor, 1.0);  // kind 21 keeps scale 1
    }
  }
  runtime::ApplyTimeScale step(0, handler, true);
  // Kind 2 is not exempt, so the requested 0.25 reaches the handler, whereas kind 21 above turned
  // it into 1.0.
  step.apply(device, target(2), 0.25);
  EXPECT_EQ(handler.lastFactor, 0.25);
}

TEST(ApplyTimeScale, OnlyTheMovingRunStatesCountAsMoving) {
  for (std::int32_t state = -70; state <= 70; ++state) {
    // 1 and 4 are the gaps inside the moving range. The sweep also covers negative and large
    // values, and holds the two predicates to the same answer.
    const bool expected = state == 0 || state == 2 || state == 3 || state == 5 || state == 6;
    EXPECT_EQ(runtime::isProgramMovingRunState(state), expected) << state;
    EXPECT_EQ(runtime::isProgramMovingRunState(state), runtime::run_state::isProgramActive(state)) << state;
  }
}

}  // namespace
