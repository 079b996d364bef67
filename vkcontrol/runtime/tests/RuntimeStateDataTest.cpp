// The runtime state data: the pause point and its tracking kinds, the return
// move, the retraction, the reset after a stop, the payload check, leaving a
// special control mode, and a pause and resume through the real run states.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "exceptions/ScriptExceptions.h"
#include "utility/StopState.h"
#include "vkcontrol/runtime/ProgramStateChangePublisher.h"
#include "vkcontrol/runtime/RunStateIds.h"
#include "vkcontrol/runtime/RuntimeState.h"
#include "vkcontrol/runtime/RuntimeStateData.h"
#include "vkcontrol/runtime/tests/EnvironmentTestSupport.h"
#include "vkcontrol/runtime/vm/Program.h"

namespace {

using runtime::RuntimeStateData;

runtime::Thread* fakeThread(int n) {
  return reinterpret_cast<runtime::Thread*>(static_cast<std::uintptr_t>(0x1000 * n));
}

class RuntimeStateDataTest : public ::testing::Test, public runtimetest::EnvironmentRig {
 protected:
  RuntimeStateDataTest()
      : data(machine, env, std::make_unique<runtimetest::RecordingJointMove>(returnMove),
             std::make_unique<runtimetest::RecordingJointMove>(retractionMove)) {
    program = runtimetest::makeProgram(programParts, "pick_and_place");
    machine.program = program.get();
  }
  ~RuntimeStateDataTest() override {
    utility::resetStopStateForTest();
    checkstest::drainLog();
  }

  runtime::Setpoint setpointAt(const math::Q& q) {
    runtime::Setpoint s;
    s.positions = q;
    s.modified = true;
    return s;
  }
  bool logged(const std::string& text) const {
    return std::count(log.events.begin(), log.events.end(), "log:" + text) > 0;
  }

  runtimetest::EventLog log;
  runtimetest::FakeMachine machine;
  runtimetest::RecordingJointMove::Log returnMove;
  runtimetest::RecordingJointMove::Log retractionMove;
  RuntimeStateData data;
  runtimetest::ProgramParts programParts;
  std::unique_ptr<runtime::Program> program;
};

TEST_F(RuntimeStateDataTest, OperationsOnThePausePointNeedOne) {
  EXPECT_THROW(data.isPositionDeviationAbove(0.1), std::bad_optional_access);
  EXPECT_THROW(data.restorePausedState(), std::bad_optional_access);
  EXPECT_THROW(data.startReturnMove(), std::bad_optional_access);
  EXPECT_THROW(data.canResumeInPlace(), std::bad_optional_access);
  EXPECT_THROW(data.isForceModeResumeBlocked(), std::bad_optional_access);
  EXPECT_EQ(returnMove.starts, 0);
}

TEST_F(RuntimeStateDataTest, ThePausePositionFollowsTheControlModeAndTheOffset) {
  const math::Q setpointQ(math::Vector6d(0.1, 0, 0, 0, 0, 0));
  const math::Q deviceTargetQ(math::Vector6d(0.2, 0, 0, 0, 0, 0));
  const math::Q actualQ(math::Vector6d(0.3, 0, 0, 0, 0, 0));
  env.computedTarget().update(setpointAt(setpointQ));
  arm.lastCommand.positions = deviceTargetQ;
  arm.actualQ = actualQ;
  struct Case {
    std::int32_t mode;
    bool offsetActive;
    math::Q expected;
  };
  const Case cases[] = {{0, false, setpointQ}, {0, true, deviceTargetQ}, {2, false, actualQ}, {1, true, actualQ}};
  for (const Case& c : cases) {
    env.getControlMode()->setMode(c.mode);
    offsetter.selected = c.offsetActive ? std::optional<int>(2) : std::nullopt;
    offsetter.selectedActive = c.offsetActive;
    data.clearPausePoint();
    data.savePausePoint();
    EXPECT_EQ(data.pausePoint().controlMode, c.mode);
    EXPECT_EQ(data.pausePoint().position, c.expected) << c.mode << " " << c.offsetActive;
  }
  // A saved point is kept until it is cleared.
  env.getControlMode()->setMode(0);
  data.savePausePoint();
  EXPECT_EQ(data.pausePoint().controlMode, 1);
}

TEST_F(RuntimeStateDataTest, RestoringBringsBackTheModeTheFlagTheLockAndTheFrameName) {
  env.setControlMode(2);
  force.flag = 7;
  env.lockRobot(fakeThread(1));
  env.setTrackedFrameName("conveyor");
  data.savePausePoint();
  EXPECT_EQ(data.pausePoint().trackingKind, RuntimeStateData::FRAME_NAME);

  // The Paused state ends the special mode, the tracking and the lock.
  data.endSpecialControlMode();
  data.stopTracking();
  data.unlockAfterMotion(0);
  EXPECT_EQ(force.flag, 0);
  EXPECT_FALSE(env.hasTrackedFrameName());
  EXPECT_EQ(env.getControlMode()->getMode(), 0);

  data.restorePausedState();
  EXPECT_EQ(env.getControlMode()->getMode(), 2);
  EXPECT_EQ(force.flag, 7);
  EXPECT_EQ(env.getRobotLockHolder(), fakeThread(1));
  EXPECT_EQ(env.getTrackedFrameName(), "conveyor");
  EXPECT_FALSE(data.hasPausePoint());
}

TEST_F(RuntimeStateDataTest, ALockTakenMeanwhileByAnotherThreadKeepsThePausePoint) {
  env.lockRobot(fakeThread(1));
  data.savePausePoint();
  env.unlockRobotAfterMotion(0);
  env.lockRobot(fakeThread(2));
  EXPECT_THROW(data.restorePausedState(), runtime_exception::lockRobotException);
  EXPECT_TRUE(data.hasPausePoint());
  EXPECT_EQ(env.getRobotLockHolder(), fakeThread(2));
}

TEST_F(RuntimeStateDataTest, AnActiveFrameTrackerIsReArmedOnRestore) {
  setUpWorldModel();
  const math::Transform3d startPose(math::Vector6d(0.5, 0, 0, 0, 0, 0));
  arm.time = 1.0;
  ASSERT_TRUE(offsetter.tracker.setTrackedFrame("base", startPose, 0.002, nullptr));
  offsetter.selected = motion_control::FRAME_TRACKER_INDEX;
  env.computedTarget().update(setpointAt(math::Q(math::Vector6d(0.25, 0, 0, 0, 0, 0))));
  data.savePausePoint();
  EXPECT_EQ(data.pausePoint().trackingKind, RuntimeStateData::FRAME_TRACKER);
  EXPECT_EQ(data.pausePoint().frameName, "base");

  arm.targetQ = math::Q(math::Vector6d(0.26, 0, 0, 0, 0, 0));
  data.stopTracking();
  EXPECT_FALSE(offsetter.tracker.isTracking());
  EXPECT_FALSE(offsetter.hasSelectedProvider());
  EXPECT_EQ(env.computedTarget().getSetpoint().targetCode, RuntimeStateData::FREEZE_CODE);
  EXPECT_EQ(env.computedTarget().getSetpoint().positions, arm.targetQ);

  arm.time = 2.0;
  data.restorePausedState();
  EXPECT_TRUE(offsetter.tracker.isTracking());
  EXPECT_EQ(offsetter.tracker.getFrameName(), "base");
  EXPECT_EQ(offsetter.tracker.getInitialFramePose().translation[0], 0.5);
  EXPECT_EQ(offsetter.selected, std::optional<int>(motion_control::FRAME_TRACKER_INDEX));
  EXPECT_EQ(env.computedTarget().getSetpoint().targetCode, RuntimeStateData::TRACKING_RESTORE_CODE);
  EXPECT_EQ(env.computedTarget().getSetpoint().positions.angles[0], 0.25);
}

TEST_F(RuntimeStateDataTest, PositionDeviationFromThePausePoint) {
  env.computedTarget().update(setpointAt(rig.q));
  data.savePausePoint();
  arm.actualQ = rig.q;
  EXPECT_FALSE(data.isPositionDeviationAbove(0.09));
  arm.actualQ = rig.q + math::Vector6d(0, 0, 0, 0, -0.1, 0);
  EXPECT_TRUE(data.isPositionDeviationAbove(0.09));
  EXPECT_FALSE(data.isPositionDeviationAbove(0.11));
  arm.actualQ.angles[3] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(data.isPositionDeviationAbove(10.0)) << "a position that is not a number is far away";
}

TEST_F(RuntimeStateDataTest, ResumingInPlaceDependsOnTheSavedModeAndTheForceModeFlag) {
  struct Case {
    std::int32_t savedMode;
    bool forceModeFlag;
    bool inPlace;
    bool forceBlocked;
  };
  const Case cases[] = {{1, false, true, false}, {1, true, true, false}, {2, true, true, false},
                        {2, false, false, true}, {0, true, false, false}, {0, false, false, false},
                        {3, true, false, false}};
  for (const Case& c : cases) {
    env.getControlMode()->setMode(c.savedMode);
    data.clearPausePoint();
    data.savePausePoint();
    force.forceModeFlag = c.forceModeFlag;
    EXPECT_EQ(data.canResumeInPlace(), c.inPlace) << c.savedMode << " " << c.forceModeFlag;
    EXPECT_EQ(data.isForceModeResumeBlocked(), c.forceBlocked) << c.savedMode << " " << c.forceModeFlag;
  }
}

TEST_F(RuntimeStateDataTest, TheReturnMoveGoesBackToThePausePointAtTheTimeScale) {
  const math::Q pause = rig.q + math::Vector6d(0.05, 0, 0, 0, 0, 0);
  env.computedTarget().update(setpointAt(pause));
  data.savePausePoint();
  env.lockRobot(fakeThread(1));
  env.setMotionContinuationPending(true);
  EXPECT_FALSE(data.startReturnMove());
  EXPECT_TRUE(data.hasReturnMove());
  EXPECT_FALSE(env.isRobotLocked());
  EXPECT_FALSE(env.isMotionContinuationPending());
  EXPECT_EQ(returnMove.target, pause);
  EXPECT_EQ(returnMove.parameters, (std::vector<double>{0.2, 0.1, 0.0, 0.0}));
  EXPECT_EQ(returnMove.environment, &env);
  setTimeScale(0.25);
  EXPECT_FALSE(data.stepReturnMove());
  EXPECT_TRUE(data.stepReturnMove());
  EXPECT_EQ(returnMove.steps, (std::vector<double>{0.0005, 0.0005}));
  data.releaseReturnMove();
  data.releaseReturnMove();
  EXPECT_EQ(returnMove.releases, 1);
  EXPECT_FALSE(data.hasReturnMove());
}

TEST_F(RuntimeStateDataTest, TheRetractionGoesToTheDeviationHandlersTargetAndIsLimitedByTheTargetFraction) {
  arm.actualQ = rig.q;
  machine.deviation.countingDown = true;
  EXPECT_TRUE(data.isRetractionNeeded());
  env.setControlMode(2);
  EXPECT_FALSE(data.isRetractionNeeded()) << "only in position control";
  env.setControlMode(0);
  data.prepareRetraction();
  EXPECT_EQ(data.retractionHandler().start(), rig.q);
  EXPECT_EQ(data.retractionHandler().target(), rig.q + machine.deviation.retractionOffset);
  machine.speedFraction = 0.2;
  machine.targetSpeedFraction = 0.5;
  EXPECT_FALSE(data.stepRetraction());
  EXPECT_EQ(machine.speedFraction, 0.5) << "the handler's 1.0, limited to the target fraction";
  EXPECT_EQ(retractionMove.target, rig.q + machine.deviation.retractionOffset);
  data.setRetractionEndState(runtime::run_state::PAUSED);
  EXPECT_EQ(data.retractionEndState(), runtime::run_state::PAUSED);
  // A retraction with an offset in force or a tracked frame always stops.
  EXPECT_FALSE(data.isRetractionToStop());
  env.setTrackedFrameName("belt");
  EXPECT_TRUE(data.isRetractionToStop());
  env.setTrackedFrameName("");
  offsetter.selected = 0;
  offsetter.selectedActive = true;
  EXPECT_TRUE(data.isRetractionToStop());
}

TEST_F(RuntimeStateDataTest, AStopResetsTheRuntimeAndQuitsOnlyAfterAProgramRan) {
  errorCodes.enablePauseOnErrorCode(160);
  env.setPositionDeviationWarningEnabled(true);
  breakPoints.addBreakPoint(3, "pick_and_place");
  breakPoints.setHitIndex(2);
  breakPoints.setStoppedThread(4);
  program->setBreakpointHit(true);
  offsetter.selected = 1;
  arm.actualQ = rig.q;
  arm.lastCommand = setpointAt(rig.q + math::Vector6d(0.01, 0, 0, 0, 0, 0));
  arm.lastCommand.targetCode = 35;
  setTimeScale(0.8);
  machine.quitWhenDone = true;
  const int clears = offsetter.clears;

  data.resetAfterStop();

  EXPECT_EQ(rig.compliance->getComplianceResult().getScale(), 0.0);
  EXPECT_EQ(rig.compliance->getComplianceResult().getReason(), 62);
  EXPECT_EQ(offsetter.clears, clears + 1) << "the offset in force is ended";
  EXPECT_EQ(env.computedTarget().getSetpoint().targetCode, 35) << "the device's valid target is the new target";
  EXPECT_FALSE(env.isPositionDeviationWarningEnabled());
  breakPoints.applyBreakPoints();
  EXPECT_TRUE(breakPoints.activeBreakPoints().empty());
  EXPECT_EQ(breakPoints.getHitIndex(), -1);
  EXPECT_EQ(breakPoints.getStoppedThread(), 0);
  EXPECT_FALSE(program->isBreakpointHit());
  EXPECT_FALSE(isShutdownRequested()) << "no program ran";
  // The pause-on-error-code requests are gone.
  errorCodes.pauseIfRequested(160u, 0u);
  EXPECT_EQ(player.request(), 0);

  data.markProgramRan();
  data.resetAfterStop();
  EXPECT_TRUE(isShutdownRequested());
  EXPECT_EQ(getExitCode(), 0);
}

TEST_F(RuntimeStateDataTest, AnInvalidDeviceTargetIsNotTakenAfterAStop) {
  arm.lastCommand = setpointAt(rig.q);
  arm.lastCommand.modified = false;
  arm.lastCommand.targetCode = 35;
  data.resetAfterStop();
  EXPECT_NE(env.computedTarget().getSetpoint().targetCode, 35);
  EXPECT_FALSE(isShutdownRequested());
}

TEST_F(RuntimeStateDataTest, ThePayloadCheckAcceptsTheBandAndReportsOutsideIt) {
  arm.minimumCurrents = math::Vector6d(-10, -10, -10, -10, -10, -10);
  arm.maximumCurrents = math::Vector6d(10, 10, 10, 10, 10, 10);
  arm.targetCurrents = math::Vector6d(0, 0, 0, 0, 0, 0);
  arm.timestampUs = 123456;
  struct Case {
    double actual;
    bool reported;
  };
  // 30 % of the way from 0 towards +-10 is +-3.
  const Case cases[] = {{3.0, false}, {-3.0, false}, {0.0, false}, {3.0000001, true}, {-3.5, true},
                        {std::numeric_limits<double>::quiet_NaN(), true}};
  for (const Case& c : cases) {
    queue.driverMessages.clear();
    arm.actualCurrents = math::Vector6d(0, 0, 0, 0, 0, 0);
    arm.actualCurrents[4] = c.actual;
    data.checkPayload();
    ASSERT_EQ(queue.driverMessages.size(), c.reported ? 1u : 0u) << c.actual;
    if (c.reported) {
      const message::RobotDriverMessage::Fields f = queue.driverMessages[0].getFields();
      EXPECT_EQ(f.code, 162u);
      EXPECT_EQ(f.subCode, 0u);
      EXPECT_EQ(f.source, static_cast<std::int8_t>(253));
      EXPECT_EQ(f.timestamp, 123456u);
    }
  }
  queue.driverMessages.clear();
  queue.refusePush = true;
  data.checkPayload();
  EXPECT_TRUE(logged("Cannot send robot driver message as queue is full."));
  machine.payloadCheck = false;
  queue.refusePush = false;
  data.checkPayload();
  EXPECT_TRUE(queue.driverMessages.empty());
}

TEST_F(RuntimeStateDataTest, LeavingASpecialControlModeTakesTheActualMotionWithItsCode) {
  arm.actualQ = rig.q;
  arm.actualQd = math::Vector6d(0.1, 0, 0, 0, 0, 0);
  struct Case {
    std::int32_t mode;
    bool forceModeFlag;
    std::int32_t code;
  };
  const Case cases[] = {{2, true, 61}, {2, false, 2}, {3, false, 3}, {1, false, 5}, {7, false, 0}};
  for (const Case& c : cases) {
    env.computedTarget().startCycle();
    force.flag = 9;
    force.forceModeFlag = c.forceModeFlag;
    env.setControlMode(c.mode);
    data.endSpecialControlMode();
    EXPECT_EQ(force.flag, 0);
    EXPECT_EQ(env.getControlMode()->getMode(), 0);
    EXPECT_EQ(env.computedTarget().getSetpoint().targetCode, c.code) << c.mode;
    EXPECT_EQ(env.computedTarget().getSetpoint().speeds, arm.actualQd) << c.mode;
  }
  // In position control nothing is stored.
  env.computedTarget().startCycle();
  data.endSpecialControlMode();
  EXPECT_FALSE(env.computedTarget().isUpdated());
}

TEST_F(RuntimeStateDataTest, SpeedScalesAreLimitedByTheTargetFraction) {
  machine.targetSpeedFraction = 0.6;
  data.setSpeedScale(0.9, 4);
  EXPECT_EQ(machine.speedFraction, 0.6);
  EXPECT_EQ(rig.compliance->getComplianceResult().getScale(), 0.9) << "the checker gets the scale asked for";
  EXPECT_EQ(rig.compliance->getComplianceResult().getReason(), 4);
  data.rampSpeedFromZero();
  EXPECT_EQ(machine.speedFraction, 4.440892098500626e-13);
  EXPECT_EQ(rig.compliance->getComplianceResult().getReason(), 62);
  EXPECT_FALSE(data.isTimeScaleZero()) << "the ramp starts just above zero";
  data.restoreSpeedFraction();
  EXPECT_EQ(machine.speedFraction, 0.6);
  setTimeScale(0.0);
  EXPECT_TRUE(data.isTimeScaleZero());
}

TEST_F(RuntimeStateDataTest, QuestionsOfTheRunStates) {
  arm.targetQdType1 = math::Vector6d(0, 0, 1e-6, 0, 0, -1e-6);
  arm.targetQd = math::Vector6d(1, 1, 1, 1, 1, 1);
  EXPECT_TRUE(data.isAtStandstill()) << "the target speeds of type 1, up to 1e-6";
  arm.targetQdType1[0] = 1.1e-6;
  EXPECT_FALSE(data.isAtStandstill());
  EXPECT_TRUE(data.areExternalAxesStill());
  arm.safetyMode = 2;
  EXPECT_TRUE(data.isSafetyModeNormalOrReduced());
  arm.safetyMode = 3;
  EXPECT_FALSE(data.isSafetyModeNormalOrReduced());
  EXPECT_TRUE(data.hasProgram());
  EXPECT_FALSE(data.isProgramFinished());
  program->setFinished(true);
  EXPECT_TRUE(data.isProgramFinished());
  // A pause is held unless an offset in force is not current or a frame is
  // tracked that no axis group carries.
  EXPECT_TRUE(data.canHoldPause());
  offsetter.selected = 0;
  EXPECT_FALSE(data.canHoldPause());
  offsetter.selectedActive = true;
  EXPECT_TRUE(data.canHoldPause());
  offsetter.selected.reset();
  setUpWorldModel();
  env.setTrackedFrameName("tcp");
  EXPECT_FALSE(data.canHoldPause());
  // Interpreter mode ends when it was on; the start request resets force mode.
  data.endInterpreterMode();
  EXPECT_EQ(env.getInterpreterState(), 0);
  env.setInterpreterState(2);
  data.endInterpreterMode();
  EXPECT_EQ(env.getInterpreterState(), 3);
  data.resetForceController();
  EXPECT_EQ(force.resets, std::vector<std::int32_t>{0});
  data.requestResumeWhenSafe();
  EXPECT_EQ(player.request(), runtime::ProgramPlayerBase::RESUME_IF_ALLOWED);
}

TEST_F(RuntimeStateDataTest, OnlyAVisibleProgramClearsTheErrorFlag) {
  data.clearProgramExceptionFlag();
  EXPECT_EQ(machine.errorFlagClears, 1);
  auto hidden = runtimetest::makeProgram(programParts, "inkognito");
  machine.program = hidden.get();
  data.clearProgramExceptionFlag();
  EXPECT_EQ(machine.errorFlagClears, 1);
  machine.program = nullptr;
  data.clearProgramExceptionFlag();
  EXPECT_EQ(machine.errorFlagClears, 1);
  EXPECT_TRUE(data.isProgramFinished()) << "no program counts as finished";
}

// A pause and a resume through the run states: the pause point is saved when
// Pausing ends, the return move brings the arm back, and the program runs on
// from a speed ramp.
TEST_F(RuntimeStateDataTest, APauseAndAResumeThroughTheRunStates) {
  runtime::ProgramStateChangePublisher publisher;
  auto owned = std::make_unique<RuntimeStateData>(machine, env,
                                                  std::make_unique<runtimetest::RecordingJointMove>(returnMove),
                                                  std::make_unique<runtimetest::RecordingJointMove>(retractionMove));
  RuntimeStateData& d = *owned;
  auto state = std::make_unique<runtime::RuntimeState>(std::move(owned), &publisher);
  runtime::RuntimeState* states = state.get();
  env.setRunState(std::move(state));
  player.setState(states);

  states->update();  // Stopped entered
  states->start();
  ASSERT_EQ(states->id(), runtime::run_state::RUNNING);
  EXPECT_TRUE(d.programRan());
  const math::Q pausedAt = rig.q + math::Vector6d(0.0, 0.02, 0, 0, 0, 0);
  env.computedTarget().update(setpointAt(pausedAt));
  states->pause(false);
  ASSERT_EQ(states->id(), runtime::run_state::PAUSING);
  states->update();  // at standstill: Paused
  ASSERT_EQ(states->id(), runtime::run_state::PAUSED);
  EXPECT_TRUE(d.hasPausePoint());
  EXPECT_EQ(d.pausePoint().position, pausedAt);

  arm.actualQ = rig.q;  // moved away by less than the resume limit
  states->resume();
  ASSERT_EQ(states->id(), runtime::run_state::RESUMING);
  returnMove.stepsToFinish = 2;
  states->update();
  EXPECT_EQ(returnMove.target, pausedAt);
  EXPECT_EQ(states->id(), runtime::run_state::RESUMING);
  states->update();
  EXPECT_EQ(states->id(), runtime::run_state::RUNNING);
  EXPECT_EQ(machine.speedFraction, 4.440892098500626e-13) << "the program runs on from the ramp";
  EXPECT_FALSE(d.hasPausePoint());
  EXPECT_EQ(returnMove.releases, 1);
}

}  // namespace
