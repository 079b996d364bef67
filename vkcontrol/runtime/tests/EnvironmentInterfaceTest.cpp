// What the runtime environment's interface and the computed target's give an
// implementation that serves only part of them (the script machine's
// environments, test doubles): the robot lock, the control-mode answers, the
// names other components use, and the computed target's refusals.

#include <gtest/gtest.h>

#include <stdexcept>

#include "exceptions/ScriptExceptions.h"
#include "vkcontrol/runtime/ControlMode.h"
#include "vkcontrol/runtime/IComputedTarget.h"
#include "vkcontrol/runtime/vm/tests/NullRuntimeEnvironment.h"

namespace {

// Overrides just the getters and the setter that the interface's own lock, mode and statement id
// functions build on, so the tests below exercise those defaults. The fields are public for a test
// to change between two calls.
class LockEnvironment : public vmtest::NullRuntimeEnvironment {
 public:
  runtime::Thread* getRobotLockHolder() override { return holder; }
  runtime::IControlMode* getControlMode() override { return &mode; }
  bool isLockAxesActive() override { return lockAxes; }
  std::int32_t getLastInterpreterStatementId() override { return last; }
  void setLastInterpreterStatementId(std::int32_t id) override { last = id; }
  runtime::Thread* holder = nullptr;
  runtime::ControlMode mode;
  bool lockAxes = false;
  std::int32_t last = -1;
};

// Distinct thread identities; the lock only compares them.
runtime::Thread* fakeThread(int n) {
  // For n from 1 up the addresses are distinct and not null; 0 would give the null that stands for
  // no holder. No object lies behind them, so they must never be dereferenced.
  return reinterpret_cast<runtime::Thread*>(static_cast<std::uintptr_t>(0x1000 * n));
}

TEST(EnvironmentInterfaceTest, TheDefaultLockRefusesASecondThread) {
  LockEnvironment env;
  EXPECT_FALSE(env.isRobotLocked());
  env.holder = fakeThread(1);
  EXPECT_TRUE(env.isRobotLocked());
  // Locking again from the thread that already holds the robot is no error; only a different
  // thread is refused.
  EXPECT_NO_THROW(env.lockRobot(fakeThread(1)));
  EXPECT_THROW(env.lockRobot(fakeThread(2)), runtime_exception::lockRobotException);
  // lockRobot without an argument asks on behalf of the current thread, so the same call throws or
  // passes depending on the thread set before it.
  env.setCurrentThread(fakeThread(2));
  EXPECT_THROW(env.lockRobot(), runtime_exception::lockRobotException);
  env.setCurrentThread(fakeThread(1));
  EXPECT_NO_THROW(env.lockRobot());
  EXPECT_EQ(env.currentThread(), fakeThread(1));
}

TEST(EnvironmentInterfaceTest, SpecialControlModeAndRenamedOperations) {
  LockEnvironment env;
  EXPECT_EQ(env.isInSpecialControlMode(), 0);
  env.setControlMode(1);
  EXPECT_EQ(env.getEffectiveControlMode(), 1);
  env.setControlMode(2);
  // The answer is the mode's number and not a plain yes: 2 and 3 come back as themselves, 0 means
  // no special mode.
  EXPECT_EQ(env.isInSpecialControlMode(), 2);
  env.lockAxes = true;
  EXPECT_EQ(env.getControlState(), 1);
  // lockAxes is still set here, so active lock axes must not hide the special mode.
  env.setControlMode(3);
  EXPECT_EQ(env.isInSpecialControlMode(), 3);
  vmtest::NullRuntimeEnvironment none;
  EXPECT_EQ(none.isInSpecialControlMode(), 0);  // no control mode at all
  // Nothing to compare afterwards: without a control mode object the call just has to return.
  none.setControlMode(2);
  // The executed statement id: unsigned, 0 for none.
  EXPECT_EQ(env.getLastExecutedStatementId(), 0u);
  // The -1 the environment starts with was read as 0 above; from here a real id has to pass
  // unchanged in both directions.
  env.setLastExecutedStatementId(7);
  EXPECT_EQ(env.last, 7);
  EXPECT_EQ(env.getLastExecutedStatementId(), 7u);
  EXPECT_EQ(env.getMotionVersion(), 2u);
  EXPECT_EQ(env.getJerkGainScaling(), 1.0);
  EXPECT_EQ(env.getMoveContinuationTime(), -1.0);
  EXPECT_FALSE(env.hasTrackedFrameName());
  EXPECT_EQ(env.getRuntimeMessageQueue(), env.getMessageQueue());
  EXPECT_EQ(env.getActiveDevice(), nullptr);
}

// Implements getSetpoint alone, so the other answers in the test below come from the interface's
// defaults.
class PlainTarget : public runtime::IComputedTarget {
 public:
  const runtime::Setpoint& getSetpoint() const override { return setpoint; }
  runtime::Setpoint setpoint;
};

TEST(EnvironmentInterfaceTest, AComputedTargetThatOnlyHandsASetpointThrough) {
  PlainTarget target;
  target.setpoint.positions.angles[0] = 0.5;
  EXPECT_EQ(target.getJointPositions().angles[0], 0.5);
  // The addresses are compared: the previous setpoint is the current object itself, not a copy of
  // it.
  EXPECT_EQ(&target.getPreviousSetpoint(), &target.setpoint);
  EXPECT_EQ(target.getMotionTag(), -1);
  EXPECT_FALSE(target.isUpdated());
  runtime::Setpoint s;
  s.modified = true;
  // The operations that would change the target throw, so a caller that needs them notices instead
  // of going on with a setpoint that was never taken.
  EXPECT_THROW(target.update(s), std::logic_error);
  EXPECT_THROW(target.setSetpoint(s), std::logic_error);
  EXPECT_THROW(target.holdActualPosition(52), std::logic_error);
  EXPECT_THROW(target.getBlendBuilder(), std::logic_error);
  EXPECT_THROW(target.getCycleBlock(), std::logic_error);
}

}  // namespace
