// Freedrive inside the control cycle: the machine's step updates the
// freedrive object, turns a drift while freedrive is entered into C156A0,
// and a protective stop ends the control commands' freedrive request.

#include <gtest/gtest.h>

#include <optional>

#include "vkcontrol/runtime/ControlMode.h"
#include "vkcontrol/runtime/Freedrive.h"
#include "vkcontrol/runtime/tests/RuntimeMachineTestSupport.h"

namespace {

using machinetest::MachineRig;
namespace control_mode = runtime::control_mode;

// The arm running without a program, with the machine's freedrive object.
struct CycleFreedrive : testing::Test {
  CycleFreedrive()
      : freedrive(*rig.machine, rig.machine->getEnvironment(), &rig.machine->getFreedrivePayloadChecker()) {
    rig.machine->setFreedrive(&freedrive);
    rig.machine->handleRestartRequest();
    rig.runningArm();
    running = rig.cycleUntil([&] { return rig.machine->getTargetRobotMode() == runtime::robot_mode::RUNNING; });
  }
  ~CycleFreedrive() override { rig.machine->setFreedrive(nullptr); }
  std::int32_t mode() { return rig.machine->getEnvironment().getControlMode()->getMode(); }
  std::optional<errorcodes::ErrorBase> lastStop() {
    if (rig.arm.protectiveStops.empty()) return std::nullopt;
    return rig.arm.protectiveStops.back();
  }

  MachineRig rig;
  runtime::Freedrive freedrive;
  bool running = false;
};

TEST_F(CycleFreedrive, TheCycleSwitchesToFreedriveOnRequestAndBack) {
  ASSERT_TRUE(running);
  rig.machine->step();
  EXPECT_EQ(control_mode::POSITION, mode());
  freedrive.setCommandRequest(1);
  rig.machine->step();
  EXPECT_TRUE(freedrive.isRequested());
  EXPECT_EQ(control_mode::FREEDRIVE, mode());
  // The arm stays where it is: no drift stop.
  for (int i = 0; i < 10; ++i) rig.machine->step();
  EXPECT_FALSE(lastStop());
  EXPECT_EQ(control_mode::FREEDRIVE, mode());
  freedrive.setCommandRequest(0);
  rig.machine->step();
  EXPECT_FALSE(freedrive.isRequested());
  EXPECT_EQ(control_mode::POSITION, mode());
}

TEST_F(CycleFreedrive, ADriftWhileEnteringGivesC156A0AndEndsTheRequest) {
  ASSERT_TRUE(running);
  freedrive.setCommandRequest(1);
  rig.machine->step();
  ASSERT_EQ(control_mode::FREEDRIVE, mode());
  // Inside the entry window the arm moves further than the drift limit.
  math::Q drifted = rig.arm.actualQ;
  drifted.setTotalAngle(1, drifted.getTotalAngle(1) + 0.1);
  rig.arm.actualQ = drifted;
  rig.machine->step();
  ASSERT_TRUE(lastStop());
  EXPECT_EQ(lastStop()->getCode(), 156u);
  EXPECT_EQ(lastStop()->getSubCode(), 0u);
  // The protective stop cleared the command's request: position control.
  rig.machine->step();
  EXPECT_FALSE(freedrive.isRequested());
  EXPECT_EQ(control_mode::POSITION, mode());
}

TEST_F(CycleFreedrive, NoDriftStopWhileADeviceSwitchIsPending) {
  ASSERT_TRUE(running);
  freedrive.setCommandRequest(1);
  rig.machine->step();
  ASSERT_EQ(control_mode::FREEDRIVE, mode());
  // A switch to the simulated arm, asked for while the arm is not still,
  // stays pending.
  rig.arm.targetQd = math::Vector6d(0.0, 0.0, 1.0, 0.0, 0.0, 0.0);
  rig.machine->setRealRobotRequested(false);
  math::Q drifted = rig.arm.actualQ;
  drifted.setTotalAngle(1, drifted.getTotalAngle(1) + 0.1);
  rig.arm.actualQ = drifted;
  rig.machine->step();
  ASSERT_TRUE(rig.machine->isDeviceSwitchPending());
  for (const errorcodes::ErrorBase& e : rig.arm.protectiveStops) EXPECT_NE(e.getCode(), 156u);
}

}  // namespace
