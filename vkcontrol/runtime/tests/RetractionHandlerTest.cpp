// The retraction handler: its three phases, the first setpoint and the move's
// parameters, the move's time step, and the give-up on a violation, a fault
// or a zero time scale.

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "vkcontrol/runtime/RetractionHandler.h"
#include "vkcontrol/runtime/vm/tests/NullRuntimeEnvironment.h"
#include "vkcontrol/runtime/tests/EnvironmentTestSupport.h"

namespace {

using runtime::RetractionHandler;

class RetractionHandlerTest : public ::testing::Test, public runtimetest::EnvironmentRig {
 protected:
  // The handler takes ownership of the move, but the move writes into the fixture's log, where the
  // tests can still read it.
  RetractionHandlerTest()
      : handler(&env, 0.002, std::make_unique<runtimetest::RecordingJointMove>(move)),
        start(math::Vector6d(0.1, 0.2, 0.3, 0.4, 0.5, 0.6)),
        target(math::Vector6d(0.11, 0.2, 0.3, 0.4, 0.5, 0.6)) {
    // start and target are declared after handler and so do not exist yet while it is constructed.
    // That is why the target is set in the body.
    handler.setTarget(target, start);
  }
  ~RetractionHandlerTest() override { checkstest::drainLog(); }

  runtimetest::RecordingJointMove::Log move;
  RetractionHandler handler;
  math::Q start, target;
};

TEST_F(RetractionHandlerTest, ARetractionStartsWhereTheArmStandsAndEndsOneCycleAfterTheMove) {
  EXPECT_EQ(move.environment, &env) << "the move runs in the environment";
  // The address merely marks the robot as locked by some thread. No Thread object lies behind it,
  // so it must not be dereferenced.
  env.lockRobot(reinterpret_cast<runtime::Thread*>(0x1000));
  env.setMotionContinuationPending(true);
  env.computedTarget().getBlendBuilder().setBlendPending(true);
  setTimeScale(0.5);
  double fraction = 0.3;

  // The first step does all the preparation: it releases the lock, drops the pending continuation,
  // writes the start position with zero speeds as setpoint and starts the move.
  EXPECT_FALSE(handler.step(fraction));
  EXPECT_EQ(fraction, 1.0) << "the first step always asks for full speed";
  EXPECT_EQ(handler.phase(), RetractionHandler::MOVING);
  EXPECT_FALSE(env.isRobotLocked());
  EXPECT_FALSE(env.isMotionContinuationPending());
  EXPECT_TRUE(env.computedTarget().getBlendBuilder().isBlendPending()) << "unlocked keeping the blend";
  EXPECT_EQ(env.computedTarget().getSetpoint().positions, start);
  EXPECT_EQ(env.computedTarget().getSetpoint().speeds, math::Vector6d());
  EXPECT_EQ(env.computedTarget().getSetpoint().targetCode, RetractionHandler::START_TARGET_CODE);
  EXPECT_EQ(move.target, target);
  EXPECT_EQ(move.parameters, (std::vector<double>{10.0, 1.0, 0.0, 0.0}));
  EXPECT_EQ(move.starts, 1);

  fraction = 0.4;
  EXPECT_FALSE(handler.step(fraction));  // the move's first cycle
  EXPECT_EQ(fraction, 0.4) << "only the first step sets the fraction";
  // The step in which the move finishes still returns false. True comes one call later, and that
  // call also puts the phase back to READY.
  EXPECT_FALSE(handler.step(fraction));  // the move finishes
  EXPECT_EQ(handler.phase(), RetractionHandler::FINISHED);
  // 0.5 * 0.002 = 0.001 for each of the two cycles. The starting step does not advance the move.
  EXPECT_EQ(move.steps, (std::vector<double>{0.001, 0.001})) << "the time scale times the period";
  EXPECT_TRUE(handler.step(fraction));
  EXPECT_EQ(handler.phase(), RetractionHandler::READY) << "ready for the next retraction";
}

TEST_F(RetractionHandlerTest, AMoveThatFinishesWhenStartedEndsAtTheSecondStep) {
  // With no steps to wait for, the first call passes straight from starting to FINISHED, and the
  // move's own step is never called.
  move.stepsToFinish = 0;
  double fraction = 0.5;
  EXPECT_FALSE(handler.step(fraction));
  EXPECT_EQ(handler.phase(), RetractionHandler::FINISHED);
  EXPECT_TRUE(handler.step(fraction));
  EXPECT_TRUE(move.steps.empty());
}

TEST_F(RetractionHandlerTest, AViolationAFaultOrAZeroTimeScaleGivesUp) {
  struct Case {
    int safetyMode;
    double scale;
  };
  // Each case changes one cause: modes 8 and 9 come with full scale, the zero scales with modes 1
  // and 2. 1e-17 has to count as zero, so an exact comparison with 0.0 would not do.
  const Case cases[] = {{8, 1.0}, {9, 1.0}, {1, 0.0}, {2, 1e-17}};
  // Long enough that the move cannot finish by itself, so FINISHED below can come just from giving
  // up.
  move.stepsToFinish = 100;
  for (const Case& c : cases) {
    arm.safetyMode = 1;
    setTimeScale(1.0);
    double fraction = 1.0;
    // Starts the move under good conditions, so that the give-up is met in the MOVING phase.
    ASSERT_FALSE(handler.step(fraction));
    // Set after the first step because that step clears the pending continuation itself. What is
    // cleared below is then the work of giving up.
    env.computedTarget().getBlendBuilder().setBlendPending(true);
    env.setMotionContinuationPending(true);
    arm.safetyMode = c.safetyMode;
    setTimeScale(c.scale);
    EXPECT_FALSE(handler.step(fraction)) << c.safetyMode << " " << c.scale;
    EXPECT_EQ(handler.phase(), RetractionHandler::FINISHED) << c.safetyMode << " " << c.scale;
    EXPECT_FALSE(env.computedTarget().getBlendBuilder().isBlendPending()) << "the motion is ended";
    EXPECT_FALSE(env.isMotionContinuationPending());
    // Also returns the handler to READY, which the next case needs because the loop reuses it.
    EXPECT_TRUE(handler.step(fraction));
  }
  // Normal and reduced modes with a running scale go on moving.
  arm.safetyMode = 2;
  setTimeScale(0.7);
  double fraction = 1.0;
  handler.step(fraction);
  handler.step(fraction);
  EXPECT_EQ(handler.phase(), RetractionHandler::MOVING);
}

// The constructor checks both pointers, so a handler without a move or an environment cannot come
// into being.
TEST(RetractionHandlerConstructionTest, AMissingMoveOrEnvironmentIsRefused) {
  vmtest::NullRuntimeEnvironment env;
  EXPECT_THROW(RetractionHandler(&env, 0.002, nullptr), std::invalid_argument);
  runtimetest::RecordingJointMove::Log log;
  EXPECT_THROW(RetractionHandler(nullptr, 0.002, std::make_unique<runtimetest::RecordingJointMove>(log)),
               std::invalid_argument);
}

}  // namespace
