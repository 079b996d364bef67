// Freedrive on the runtime environment of the test arm: the request sources,
// the control-mode switching by robot mode, safety mode and safety board
// state, the computed target when the request falls, and the drift window
// while freedrive is entered.

#include <gtest/gtest.h>

#include "vkcontrol/runtime/ControlMode.h"
#include "vkcontrol/runtime/Freedrive.h"
#include "vkcontrol/runtime/WrongPayloadCheckers.h"
#include "vkcontrol/runtime/tests/EnvironmentTestSupport.h"
#include "vkcontrol/vada/GeneralPurposeRegisters.h"

namespace {

using testing::Return;
namespace control_mode = runtime::control_mode;

class FakeFacilitator : public runtime::IFreedriveFacilitator {
 public:
  explicit FakeFacilitator(dev::IRobotDevice& device, runtime::ProgramPlayer& player)
      : device_(device), player_(player) {}
  bool isProgramActive() override { return programActive; }
  bool isRealRobotActive() override { return realActive; }
  void setRealRobotRequested(bool real) override { realRequests.push_back(real); }
  std::int32_t getRunState() override { return runState; }
  std::int32_t getPreviousRunState() override { return previousRunState; }
  runtime::ProgramPlayer& getProgramPlayer() override { return player_; }
  vada::GeneralPurposeRegisters& getRegisters() override { return registers; }
  dev::IRobotDevice* getRobotDevice() override { return &device_; }

  bool programActive = false;
  bool realActive = true;
  std::int32_t runState = 1;
  std::int32_t previousRunState = 1;
  std::vector<bool> realRequests;
  vada::GeneralPurposeRegisters registers;

 private:
  dev::IRobotDevice& device_;
  runtime::ProgramPlayer& player_;
};

struct FreedriveRig : testing::Test {
  FreedriveRig() : facilitator(env.arm, env.player), freedrive(facilitator, env.env, &checker) {
    env.arm.mode.raw = 7;
    ON_CALL(env.arm, getTeachPendantInputType()).WillByDefault(Return(1));
    ON_CALL(env.arm, getTeachPendantButtonState()).WillByDefault([this] { return button; });
    ON_CALL(env.arm, getScbSafetyState()).WillByDefault([this] { return board; });
    ON_CALL(env.arm, getDigitalInputBits()).WillByDefault([this] { return inputs; });
    ON_CALL(env.arm, gotoBackdrive()).WillByDefault([this] { env.arm.commands.push_back("gotoBackdrive"); });
  }
  std::int32_t mode() { return env.env.getControlMode()->getMode(); }

  runtimetest::EnvironmentRig env;
  FakeFacilitator facilitator;
  runtime::WrongPayloadCheckerFreedrive checker;
  runtime::Freedrive freedrive;
  int button = 0;
  int board = 0;
  std::uint32_t inputs = 0;
};

TEST_F(FreedriveRig, TeachPendantKindsAndButtonStates) {
  struct Case {
    int kind, state;
    bool pressed;
  };
  const Case cases[] = {{1, 0, false}, {1, 1, true}, {1, 2, true}, {2, 1, false}, {2, 2, true}, {0, 2, false}};
  for (const Case& c : cases) {
    ON_CALL(env.arm, getTeachPendantInputType()).WillByDefault(Return(c.kind));
    button = c.state;
    EXPECT_EQ(c.pressed, freedrive.isTeachPendantButtonPressed()) << c.kind << "/" << c.state;
  }
}

TEST_F(FreedriveRig, RequestSourcesAndTeachEnable) {
  EXPECT_FALSE(freedrive.isFreedriveRequested());
  button = 1;
  EXPECT_TRUE(freedrive.isFreedriveRequested());
  // In running, teach disabled refuses the request; in idle it does not.
  freedrive.setTeachEnabled(false);
  EXPECT_FALSE(freedrive.isFreedriveRequested());
  env.arm.mode.raw = 5;
  EXPECT_TRUE(freedrive.isFreedriveRequested());
  freedrive.setTeachEnabled(true);
  env.arm.mode.raw = 7;
  button = 0;
  // The control command, a configured digital input, a boolean input
  // register and the board's freedrive state.
  freedrive.setCommandRequest(1);
  EXPECT_TRUE(freedrive.isFreedriveRequested());
  freedrive.setCommandRequest(0);
  env.env.getConfigurableInputFreedriveActions()->set(2);
  inputs = 1u << 10;
  EXPECT_TRUE(freedrive.isFreedriveRequested());
  inputs = 1u << 2;  // standard input 2 carries no action
  EXPECT_FALSE(freedrive.isFreedriveRequested());
  env.env.getGpBooleanInputFreedriveActions()->set(70);
  facilitator.registers.trySetInputBit(70, true);
  EXPECT_TRUE(freedrive.isFreedriveRequested());
  facilitator.registers.trySetInputBit(70, false);
  board = runtime::Freedrive::SCB_FREEDRIVE_STATE;
  EXPECT_TRUE(freedrive.isFreedriveRequested());
  board = 0;
  // Without a Modbus controller no listed name is a digital input: the
  // names are dropped.
  env.env.getModbusFreedriveSignals()->push_back("gone");
  EXPECT_FALSE(freedrive.isFreedriveRequested());
  EXPECT_TRUE(env.env.getModbusFreedriveSignals()->empty());
}

TEST_F(FreedriveRig, SafetyModes) {
  for (int allowed : {0, 1, 2, 4, 6, 7, 10, 11, 15, 17, 18, 23, -1}) {
    env.arm.safetyMode = allowed;
    EXPECT_TRUE(freedrive.isSafetyModeAllowing()) << allowed;
  }
  for (int refused : {3, 5, 8, 9, 12, 13, 14, 16}) {
    env.arm.safetyMode = refused;
    EXPECT_FALSE(freedrive.isSafetyModeAllowing()) << refused;
  }
}

TEST_F(FreedriveRig, ModeSwitchingInRunning) {
  // A program on the real arm: nothing changes.
  facilitator.programActive = true;
  button = 1;
  freedrive.update();
  EXPECT_EQ(control_mode::POSITION, mode());
  EXPECT_FALSE(freedrive.isRequested());
  // On the simulated arm a request only asks for the real arm.
  facilitator.programActive = false;
  facilitator.realActive = false;
  freedrive.update();
  EXPECT_EQ(std::vector<bool>{true}, facilitator.realRequests);
  EXPECT_EQ(control_mode::POSITION, mode());
  facilitator.realActive = true;
  // The request rises: freedrive.
  freedrive.update();
  EXPECT_EQ(control_mode::FREEDRIVE, mode());
  EXPECT_TRUE(freedrive.isFreedriveActive());
  // The request falls: position control and the computed target at the
  // actual motion with code 5.
  button = 0;
  freedrive.update();
  EXPECT_EQ(control_mode::POSITION, mode());
  EXPECT_EQ(runtime::Freedrive::RELEASE_CODE, env.env.computedTarget().getSetpoint().targetCode);
  // With lock axes active: constrained freedrive, and code 61 on release.
  env.force.lockAxesActive = true;
  button = 1;
  freedrive.update();
  EXPECT_EQ(control_mode::FORCE, mode());
  button = 0;
  freedrive.update();
  EXPECT_EQ(runtime::Freedrive::LOCK_AXES_RELEASE_CODE, env.env.computedTarget().getSetpoint().targetCode);
  env.force.lockAxesActive = false;
  // Board state 6: a new request keeps position control.
  board = 6;
  button = 1;
  freedrive.update();
  EXPECT_EQ(control_mode::POSITION, mode());
  // A safety mode that forbids freedrive holds position control.
  board = 0;
  env.arm.safetyMode = 3;
  freedrive.update();
  EXPECT_EQ(control_mode::POSITION, mode());
}

TEST_F(FreedriveRig, IdleAndBackdrive) {
  env.arm.mode.raw = 5;
  button = 1;
  // The first update sees the robot mode change: nothing yet.
  freedrive.update();
  EXPECT_TRUE(env.arm.commands.empty());
  freedrive.update();
  EXPECT_EQ(std::vector<std::string>{"gotoBackdrive"}, env.arm.commands);
  env.arm.commands.clear();
  env.arm.mode.raw = 6;
  env.arm.stops.status.emergencyStopped = true;
  freedrive.update();
  EXPECT_EQ(std::vector<std::string>{"gotoIdle"}, env.arm.commands);
  EXPECT_EQ(control_mode::POSITION, mode());
}

TEST_F(FreedriveRig, DriftWindowWhileEntering) {
  button = 1;
  freedrive.update();
  ASSERT_EQ(control_mode::FREEDRIVE, mode());
  // Entering: the window opens at the current pose; a drift beyond the
  // limit inside it is reported.
  EXPECT_FALSE(freedrive.checkEntryDrift());
  math::Q drifted = env.arm.actualQ;
  drifted.setTotalAngle(0, drifted.getTotalAngle(0) + 0.1);
  env.arm.actualQ = drifted;
  EXPECT_TRUE(freedrive.checkEntryDrift());

  // Entering with flag A set disarms the check until the next entry.
  runtimetest::EnvironmentRig other;
  FakeFacilitator otherFacilitator(other.arm, other.player);
  runtime::WrongPayloadCheckerFreedrive otherChecker;
  runtime::Freedrive disarmed(otherFacilitator, other.env, &otherChecker);
  other.arm.mode.raw = 7;
  ON_CALL(other.arm, getTeachPendantInputType()).WillByDefault(Return(1));
  ON_CALL(other.arm, getTeachPendantButtonState()).WillByDefault(Return(1));
  disarmed.update();
  ASSERT_EQ(control_mode::FREEDRIVE, other.env.getControlMode()->getMode());
  other.env.setFreedriveFlagA(true);
  EXPECT_FALSE(disarmed.checkEntryDrift());
  EXPECT_FALSE(disarmed.isCheckArmed());
  math::Q moved = other.arm.actualQ;
  moved.setTotalAngle(1, moved.getTotalAngle(1) + 0.2);
  other.arm.actualQ = moved;
  EXPECT_FALSE(disarmed.checkEntryDrift());
}

}  // namespace
