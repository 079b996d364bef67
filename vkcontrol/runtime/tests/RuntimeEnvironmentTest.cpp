// The runtime environment: the robot lock and the unlock states, the
// per-program reset, the begin of a cycle, the motion version, screw
// driving, move continuation, the run-state object and the faces the motion
// code reaches it through.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "driverH5/dev/simulated/SimulationDevice.h"
#include "exceptions/ScriptExceptions.h"
#include "vkcontrol/runtime/RunStateIds.h"
#include "vkcontrol/runtime/RuntimeState.h"
#include "vkcontrol/runtime/tests/EnvironmentTestSupport.h"

namespace {

using runtime::continue_motion::END_MOTION;
using runtime::continue_motion::KEEP_BLEND;
using runtime::continue_motion::KEEP_CONTINUATION;

// A made-up address that is stored and compared but must not be dereferenced. Different numbers
// give different threads, 1 gives 0x1000 and 3 gives 0x3000; 0 would give null, which means no
// holder.
runtime::Thread* fakeThread(int n) {
  return reinterpret_cast<runtime::Thread*>(static_cast<std::uintptr_t>(0x1000 * n));
}

// Looks for the whole line with its "log:" prefix, so a part of a message is not found.
bool logged(const runtimetest::EventLog& log, const std::string& text) {
  return std::find(log.events.begin(), log.events.end(), "log:" + text) != log.events.end();
}

// Each test gets its own rig, with an environment and the doubles behind it, so changes to them do
// not reach the next test.
class RuntimeEnvironmentTest : public ::testing::Test, public runtimetest::EnvironmentRig {
 protected:
  // Runs before the rig is destroyed, so log lines still waiting are handled while its objects
  // exist.
  ~RuntimeEnvironmentTest() override { checkstest::drainLog(); }
  bool blendPending() { return env.computedTarget().getBlendBuilder().isBlendPending(); }
};

// The lock does not count: the same thread takes it twice here and a single unlock frees it.
TEST_F(RuntimeEnvironmentTest, TheRobotLockBelongsToOneThreadUntilItIsReleased) {
  env.lockRobot(fakeThread(1));
  EXPECT_NO_THROW(env.lockRobot(fakeThread(1)));
  EXPECT_TRUE(env.isRobotLocked());
  EXPECT_THROW(env.lockRobot(fakeThread(2)), runtime_exception::lockRobotException);
  EXPECT_EQ(env.getRobotLockHolder(), fakeThread(1)) << "the lock stays with its holder";
  env.unlockRobotAfterMotion(KEEP_BLEND);
  EXPECT_FALSE(env.isRobotLocked());
  env.setCurrentThread(fakeThread(2));
  // Without an argument the lock goes to the current thread, which the line above has just set.
  env.lockRobot();
  EXPECT_EQ(env.getRobotLockHolder(), fakeThread(2));
}

// Both flags are set before each unlock, so whatever is false afterwards was cleared by the unlock
// state. The lock itself is freed in every case.
TEST_F(RuntimeEnvironmentTest, EachUnlockStateClearsItsPartOfTheMotion) {
  struct Case {
    std::int32_t state;
    bool pendingAfter;
    bool blendAfter;
  };
  // END_MOTION clears both flags, and the two KEEP states each spare the one they are named after.
  // The undefined 7 clears nothing and only leaves a log line.
  const Case cases[] = {{END_MOTION, false, false}, {KEEP_BLEND, false, true}, {KEEP_CONTINUATION, true, false},
                        {7, true, true}};
  for (const Case& c : cases) {
    // New for each case, so the line logged for 7 cannot be found in another case.
    runtimetest::EventLog log;
    env.lockRobot(fakeThread(3));
    env.setMotionContinuationPending(true);
    env.computedTarget().getBlendBuilder().setBlendPending(true);
    env.unlockRobot(c.state);
    EXPECT_FALSE(env.isRobotLocked()) << c.state;
    EXPECT_EQ(env.getRobotLockHolder(), nullptr) << c.state;
    EXPECT_EQ(env.isMotionContinuationPending(), c.pendingAfter) << c.state;
    EXPECT_EQ(blendPending(), c.blendAfter) << c.state;
    // Checks both directions: the line has to be there for 7 and must be missing for the others.
    EXPECT_EQ(logged(log, "Undefined ContinueMotionState when unlocking robot after motion"), c.state == 7);
  }
}

// Everything the reset is responsible for is first moved away from its initial value, as a check
// against an untouched value would pass without any reset.
TEST_F(RuntimeEnvironmentTest, TheProgramResetStartsFromTheDevice) {
  env.lockRobot(fakeThread(1));
  env.setMotionContinuationPending(true);
  env.computedTarget().getBlendBuilder().setBlendPending(true);
  runtime::AuxiliaryRecord servo;
  servo.target = math::Q(math::Vector6d(1, 2, 3, 4, 5, 6));
  // A revolution counter is set too, because the comparison with an empty math::Q below covers the
  // counters as well as the angles.
  servo.target.revolutions[5] = 3;
  env.setAuxiliaryRecord(servo);
  env.setControlMode(2);
  offsetter.selected = 2;
  env.incrementCompiledStatementCount();
  env.setReleasedStatementCount(4);
  env.incrementSkipRequestCount();
  env.incrementSkipDoneCount();
  env.setInterpreterState(2);
  env.setLastInterpreterStatementId(9);
  // Construction already ends with a reset, so the count is compared with its value before the
  // call and not with a fixed number.
  const int clearsBefore = offsetter.clears;
  // Different from zero, to show that the new setpoint is taken from the device's target and not
  // merely emptied.
  arm.targetQ = math::Q(math::Vector6d(0.5, 0, 0, 0, 0, 0));

  env.resetForNewProgram();

  EXPECT_FALSE(env.isRobotLocked());
  EXPECT_FALSE(env.isMotionContinuationPending());
  EXPECT_FALSE(blendPending());
  EXPECT_EQ(env.getAuxiliaryRecord().target, math::Q()) << "angles and revolution counters are zeroed";
  EXPECT_EQ(env.getControlMode()->getMode(), 0);
  EXPECT_EQ(offsetter.clears, clearsBefore + 1);
  EXPECT_FALSE(offsetter.hasSelectedProvider());
  EXPECT_EQ(env.computedTarget().getSetpoint().targetCode, 60);
  EXPECT_EQ(env.computedTarget().getSetpoint().positions, arm.targetQ);
  // The setpoint written by the reset does not count as a new target of the cycle.
  EXPECT_FALSE(env.computedTarget().isUpdated());
  EXPECT_EQ(env.getCompiledStatementCount(), 0);
  EXPECT_EQ(env.getReleasedStatementCount(), 0);
  EXPECT_EQ(env.getSkipRequestCount(), 0);
  EXPECT_EQ(env.getSkipDoneCount(), 0);
  EXPECT_EQ(env.getInterpreterState(), 0);
  // The 9 was stored through the signed setter and is read here through the unsigned getter: both
  // work on one value.
  EXPECT_EQ(env.getLastExecutedStatementId(), 9u) << "the executed statement id outlives the reset";
}

// Built without the rig, from parts that hold nothing but the reply queue, so it also shows how an
// environment without devices answers.
TEST(RuntimeEnvironmentReplyQueueTest, TheResetEmptiesTheReplyQueueThroughItsOwner) {
  // Static, so that the lambda below can count without capturing anything.
  static int resets = 0;
  // The initializer above runs once per process; this line keeps the count right when the test is
  // repeated in the same process.
  resets = 0;
  runtime::RuntimeEnvironmentParts parts;
  // A made-up address. It is only handed on to the callback, which does not touch the queue.
  parts.replyQueue = reinterpret_cast<message::ReplyQueue*>(static_cast<std::uintptr_t>(0x2000));
  parts.resetReplyQueue = [](message::ReplyQueue&) { ++resets; };
  runtime::RuntimeEnvironment env(parts);
  EXPECT_EQ(resets, 1) << "construction ends with the reset";
  env.resetForNewProgram();
  EXPECT_EQ(resets, 2);
  EXPECT_EQ(env.getRobotDevice(), nullptr);
  EXPECT_FALSE(env.isSimulated());
  EXPECT_EQ(env.findFrameTrackingDevice(), nullptr);
  env.beginCycle(1.0);  // nothing behind it: only the bookkeeping runs
  EXPECT_EQ(env.getCycleCount(), 1u);
}

// What was the computed target before the cycle becomes the path's values, and the target itself
// is marked as not yet written and loses its motion tag.
TEST_F(RuntimeEnvironmentTest, BeginCycleRollsTheTargetAndRefreshesThePathValues) {
  runtime::Setpoint s;
  s.positions = math::Q(math::Vector6d(0.1, 0.2, 0.3, 0.4, 0.5, 0.6));
  s.speeds = math::Vector6d(0.01, 0, 0, 0, 0, 0.02);
  s.modified = true;
  env.computedTarget().update(s);
  env.computedTarget().setMotionTag(5);
  arm.tcp = math::Transform3d(math::Vector6d(0, 0, 0.1, 0, 0, 0));
  setTimeScale(0.25);
  env.getPayloadTransition()->start(3.0, {0, 0, 0.05}, {0, 0, 0, 0, 0, 0}, 0.1);
  // The transition's length in cycles is not assumed; only the one step taken by beginCycle() is
  // compared.
  const std::int32_t cyclesLeft = env.getPayloadTransition()->cyclesLeft();
  const int updates = force.directTorqueUpdates;

  env.beginCycle(0.8);

  EXPECT_EQ(env.getCycleCount(), 1u);
  EXPECT_FALSE(env.computedTarget().isUpdated());
  // -1 stands for no motion tag; the 5 set above must not carry over into the new cycle.
  EXPECT_EQ(env.computedTarget().getMotionTag(), -1);
  EXPECT_EQ(env.getPathTargetPositions(), s.positions);
  EXPECT_EQ(env.getPathTargetSpeeds(), s.speeds);
  EXPECT_EQ(env.getPathTcpOffset().translation[2], 0.1);
  EXPECT_EQ(env.getPathTimeScale(), 0.25);
  EXPECT_EQ(env.getPayloadTransition()->cyclesLeft(), cyclesLeft - 1) << "the payload transition is stepped";
  EXPECT_EQ(force.directTorqueUpdates, updates + 1);
  env.beginCycle(0.8);
  EXPECT_EQ(env.getCycleCount(), 2u);
}

// The refusal shows in three places: the version stays at 2, a driver message is pushed and a log
// line is written.
TEST_F(RuntimeEnvironmentTest, AnUnsupportedMotionVersionIsReportedAndKept) {
  runtime::RuntimeEnvironmentParts p = parts();
  p.motionVersion1Unsupported = true;
  // A second environment on the parts of the rig. It shares the rig's queue, which is why the
  // message is found there.
  runtime::RuntimeEnvironment refusing(p);
  runtimetest::EventLog log;
  refusing.setMotionVersion(1);
  EXPECT_EQ(refusing.getMotionVersion(), 2u);
  // The test ends here if no message came, since the next line reads the first one.
  ASSERT_EQ(queue.driverMessages.size(), 1u);
  const message::RobotDriverMessage::Fields f = queue.driverMessages[0].getFields();
  EXPECT_EQ(f.code, 358u);
  EXPECT_EQ(f.subCode, 0u);
  EXPECT_EQ(f.argument, 1u);
  EXPECT_EQ(f.source, 7);
  EXPECT_EQ(f.reportLevel, 2);
  EXPECT_EQ(f.timestamp, std::numeric_limits<std::uint64_t>::max());
  EXPECT_TRUE(logged(log, "Motion version 1 not supported for this robot type - the Motion version is not being "
                          "changed."));
  EXPECT_FALSE(logged(log, "Failed to push unsupported version message as queue was full."));

  // A full queue costs only the message: the failure is logged and the call returns as usual.
  queue.refusePush = true;
  refusing.setMotionVersion(1);
  EXPECT_TRUE(logged(log, "Failed to push unsupported version message as queue was full."));
  // Only version 1 is refused; the same environment accepts 3.
  refusing.setMotionVersion(3);
  EXPECT_EQ(refusing.getMotionVersion(), 3u);
  // Where version 1 is supported it is taken as any other.
  env.setMotionVersion(1);
  EXPECT_EQ(env.getMotionVersion(), 1u);
}

// The environment holds a borrowed pointer to the active control, so its own one has to be kept by
// the caller to be set again.
TEST_F(RuntimeEnvironmentTest, TheDefaultScrewDriverControlComesBack) {
  motion_control::ScrewDriverControl* own = env.getScrewDriverControl();
  motion_control::ScrewDriverControl other(1.0, 2.0, env.getScrewDriverEnvironment());
  env.setScrewDriverControl(&other);
  EXPECT_EQ(env.getScrewDriverControl(), &other);
  // `other` lives only as long as this test body, while the environment belongs to the fixture and
  // outlives it.
  env.setScrewDriverControl(own);
  EXPECT_EQ(env.getScrewDriverControl(), own);
  // Screw driving holds the arm where it is and switches the control mode.
  arm.actualQ = math::Q(math::Vector6d(0.3, 0, 0, 0, 0, 0));
  // The code passed in becomes the target code, and the position comes from the measured joints,
  // not from the device's target.
  env.getScrewDriverEnvironment().holdCurrentPosition(48);
  EXPECT_EQ(env.computedTarget().getSetpoint().targetCode, 48);
  EXPECT_EQ(env.computedTarget().getSetpoint().positions, arm.actualQ);
  env.getScrewDriverEnvironment().setForceControlMode(2);
  EXPECT_EQ(env.getControlMode()->getMode(), 2);
  // Compares addresses: screw driving has to work on the force controller's own parameters and not
  // on a copy.
  EXPECT_EQ(&env.getScrewDriverEnvironment().getForceModeParameters(), &force.parameters);
}

TEST_F(RuntimeEnvironmentTest, AMoveContinuationIsCurrentOnlyInTheCycleItWasStored) {
  arm.time = 0.0;
  EXPECT_FALSE(env.isMoveContinuationCurrent()) << "no time stored yet (-1.0)";
  arm.time = 12.346;
  env.setMoveContinuationTime(12.346);
  EXPECT_TRUE(env.isMoveContinuationCurrent());
  // A device time later by only 0.002 already makes the stored continuation outdated.
  arm.time = 12.348;
  EXPECT_FALSE(env.isMoveContinuationCurrent());
}

// The answer combines the control mode with the lock-axes flag, which stays set once it is
// switched on here: mode 2 gives 2, mode 2 with the flag gives 1, and mode 3 gives 3 in spite of
// the flag.
TEST_F(RuntimeEnvironmentTest, SpecialControlModeAndForceControlForwarding) {
  EXPECT_EQ(env.isInSpecialControlMode(), 0);
  env.setControlMode(2);
  EXPECT_EQ(env.isInSpecialControlMode(), 2);
  force.lockAxesActive = true;
  EXPECT_EQ(env.isInSpecialControlMode(), 1);
  EXPECT_TRUE(env.isLockAxesActive());
  env.setControlMode(3);
  EXPECT_EQ(env.isInSpecialControlMode(), 3);
  env.setDirectTorqueParametersValue(math::Vector6d(1, 2, 3, 4, 5, 6), true);
  EXPECT_EQ(force.directTorques[5], 6.0);
  EXPECT_TRUE(force.directFriction);
  env.stopDirectTorque();
  EXPECT_EQ(force.directTorqueStops, 1);
  EXPECT_EQ(env.getForceModeParameters(), &force.parameters);
  // Without force control the fallback parameters serve screw driving.
  runtime::RuntimeEnvironment bare{runtime::RuntimeEnvironmentParts{}};
  // An environment built from empty parts has fallback parameters for the force mode but none for
  // the lock-axes mode.
  EXPECT_NE(bare.getForceModeParameters(), nullptr);
  EXPECT_EQ(bare.getLockAxesParameters(), nullptr);
  EXPECT_FALSE(bare.isLockAxesActive());
}

TEST_F(RuntimeEnvironmentTest, TheRunStateObjectIsHandedOverOnce) {
  // The slot is the address of the pointer, so code that got it early sees the object as soon as
  // it is handed over.
  EXPECT_EQ(*env.getRunStateSlot(), nullptr);
  // Without state data such an object can only be asked for its state; an update would need the
  // data.
  auto first = std::make_unique<runtime::RuntimeState>(nullptr, nullptr);
  // Kept before the move, to recognise the object in the slot.
  runtime::RuntimeState* live = first.get();
  env.setRunState(std::move(first));
  EXPECT_EQ(*env.getRunStateSlot(), live);
  // The object passed in is given up and the one in place stays, so pointers read from the slot
  // earlier remain valid.
  EXPECT_THROW(env.setRunState(std::make_unique<runtime::RuntimeState>(nullptr, nullptr)), std::logic_error);
  EXPECT_EQ(*env.getRunStateSlot(), live) << "the live object is kept";
  EXPECT_EQ((*env.getRunStateSlot())->id(), runtime::run_state::STOPPED);
}

TEST_F(RuntimeEnvironmentTest, InterpreterCountersAndNames) {
  // With no statement executed yet the two views differ: the signed one gives -1, the unsigned one
  // 0.
  EXPECT_EQ(env.getLastInterpreterStatementId(), -1);
  EXPECT_EQ(env.getLastExecutedStatementId(), 0u);
  // The interpreter's ids are unsigned: the whole range reads back.
  for (std::uint32_t id : {1u, 2147483647u, 2147483648u, 4294967295u}) {
    env.setLastExecutedStatementId(id);
    EXPECT_EQ(env.getLastExecutedStatementId(), id);
    // The same 32 bits read as signed: 2147483648 gives -2147483648 and 4294967295 gives -1, the
    // same answer as for no statement.
    EXPECT_EQ(env.getLastInterpreterStatementId(), static_cast<std::int32_t>(id)) << "the signed view keeps the bits";
  }
  env.setLastExecutedStatementId(0);
  // Storing 0 brings back the initial state, so 0 cannot serve as the id of a real statement in
  // the signed view.
  EXPECT_EQ(env.getLastInterpreterStatementId(), -1);
  env.incrementCompiledStatementCount();
  env.incrementCompiledStatementCount();
  // Two statements were counted, and the next value follows from that count.
  EXPECT_EQ(env.getInterpreterNextValue(), 2);
  env.setClearOnEnd(false);
  EXPECT_FALSE(env.getClearOnEnd());
  env.resetInterpreterMode();
  EXPECT_EQ(env.getCompiledStatementCount(), 0);
  // The devices: the active one is the built-with one until it is replaced.
  EXPECT_EQ(env.getRobotDevice(), &arm);
  EXPECT_EQ(env.getRealDevice(), &arm);
  runtimetest::ArmDevice other;
  env.setRobotDevice(&other);
  // Only the active device changes; getDevice() still gives the one the environment was built
  // with.
  EXPECT_EQ(env.getActiveDevice(), &other);
  EXPECT_EQ(env.getDevice(), &arm);
  EXPECT_FALSE(env.isSimulated());
  // The environment implements this interface itself. The cast gives the address of that base
  // part, which can differ from the address of the whole object.
  EXPECT_EQ(env.getSkipBlendNextWaypointData(), static_cast<runtime::ISkipBlendNextWaypointData*>(&env));
  runtime::TargetMotionSegment seg;
  seg.kind = runtime::TargetMotionSegment::JOINT_TARGET;
  seg.text = "next";
  env.setSkipBlendSegment(seg);
  EXPECT_EQ(env.getSkipBlendSegment().text, "next");
  EXPECT_EQ(env.getJointPositionHistory()->size(), 500u);
  EXPECT_EQ(env.getErrorCodeMessageHandler(), &errorCodes);
}

TEST_F(RuntimeEnvironmentTest, TheFrameTrackerReachesTheControllerThroughTheEnvironment) {
  EXPECT_EQ(env.getOffsetProvider(motion_control::FRAME_TRACKER_INDEX), &offsetter.tracker);
  EXPECT_EQ(env.getOffsetProvider(motion_control::PATH_OFFSET_INDEX), &offsetter.pathOffset);
  // An index without a provider gives null, so callers have to check the result.
  EXPECT_EQ(env.getOffsetProvider(0), nullptr);
  // The test ends here on null, because the pointer is used right below.
  ASSERT_NE(env.findFrameTrackingDevice(), nullptr);
  arm.time = 4.5;
  EXPECT_EQ(env.findFrameTrackingDevice()->getDeviceTime(), 4.5);
  motion_control::IFrameTrackingEnvironment& ft = env.getFrameTrackingEnvironment();
  // The interface for frame tracking works on the environment's own target, not on a copy.
  EXPECT_EQ(&ft.getComputedTarget(), env.getComputedTarget());
  EXPECT_EQ(ft.getMotionFrameName(), "");
  env.setTrackedFrameName("table");
  // The name is read at the time of the call: `ft` was obtained before the name was set and still
  // returns the new one.
  EXPECT_EQ(ft.getMotionFrameName(), "table");
  EXPECT_TRUE(env.hasTrackedFrameName());
  // The tracker was given the environment at construction: it starts
  // tracking with the device time.
  setUpWorldModel();
  EXPECT_TRUE(offsetter.tracker.setTrackedFrame("base", math::Transform3d(), arm.time, nullptr));
  EXPECT_TRUE(offsetter.tracker.isTracking());
}

}  // namespace

namespace {

// Whether the environment is simulated depends on the active device alone: the existence of a
// simulated device changes nothing until it is set.
TEST_F(RuntimeEnvironmentTest, TheEnvironmentIsSimulatedWhileTheSimulatedDeviceIsActive) {
  dev::SimulationDevice shadow(rig.arm.model.get(), &rig.joints, nullptr, {}, nullptr, 0.002);
  EXPECT_FALSE(env.isSimulated());
  env.setRobotDevice(&shadow);
  EXPECT_TRUE(env.isSimulationMode());
  // Putting the arm back ends the simulation, and it also leaves no pointer to `shadow`, which is
  // destroyed before the fixture's environment.
  env.setRobotDevice(&arm);
  EXPECT_FALSE(env.isSimulated());
}

}  // namespace
