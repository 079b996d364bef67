#pragma once
// The runtime machine's view that the real-time data exchange and the Modbus
// register map read, for the fuzz targets: the simulated arm over the test
// arm's model, general purpose registers, an environment with neutral
// answers, full speed, run state 1 and no program running. A message queue
// that accepts and drops everything goes with it.
//
// A target using it names "vada simulated configuration" in its fuzz-deps.

#include <array>
#include <cstdint>

#include "driverH5/dev/simulated/SimulationDevice.h"
#include "message/IMessageQueue.h"
#include "vkcontrol/kinematics/tests/TestArm.h"
#include "vkcontrol/runtime/IRTDataFacilitator.h"
#include "vkcontrol/runtime/vm/tests/NullRuntimeEnvironment.h"
#include "vkcontrol/vada/GeneralPurposeRegisters.h"

namespace fuzz {

class SimulatedMachine : public runtime::IRTDataFacilitator {
 public:
  SimulatedMachine()
      : device(arm.model.get(), &arm.joints, nullptr, std::array<double, 12>{}, nullptr, 0.002) {}
  dev::IRobotDevice* getRobotDevice() override { return &device; }
  vada::GeneralPurposeRegisters& getRegisters() override { return registers; }
  runtime::IRuntimeEnvironment& getEnvironment() override { return environment; }
  const configuration::RobotKinematicModel& getKinematicModel() override { return *arm.model; }
  double getSpeedScaling() override { return 1.0; }
  double getTargetSpeedFraction() override { return 1.0; }
  std::int32_t getRunState() override { return 1; }
  bool isProgramRunning(bool) override { return false; }
  bool isProgramStartPending() override { return false; }
  void setSpeedSliderFraction(double f) override { slider = f; }

  kintest::TestArm arm;
  dev::SimulationDevice device;
  vada::GeneralPurposeRegisters registers;
  vmtest::NullRuntimeEnvironment environment;
  double slider = 0.0;  // the last fraction the speed slider was set to
};

class NoMessages : public message::IMessageQueue {
 public:
  bool push(const message::Message&, dev::IRobotDevice*) override { return true; }
  bool push(const message::Message&) override { return true; }
};

}  // namespace fuzz
