/*
 * Lets a test play the robot controller: it writes plain public fields, and the code under test
 * reads them back through the runtime interfaces. In the other direction, slider settings and
 * messages are collected in vectors for the test to inspect. The fake machine owns its registers,
 * environment and arm but only borrows the device, which has to stay alive while the machine is in
 * use. No lock guards the fields, so a test that runs the control cycle on its own thread should
 * set them before the start and read them after the stop.
 */
#pragma once
// Test doubles for the real-time data exchange: the runtime machine's view
// (device, registers, environment, model, run state, speed slider), an
// environment with settable answers, a control mode, a message queue that
// records what it is given, and helpers that read big-endian fields of a
// record.

#include <gmock/gmock.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "driverH5/dev/simulated/SimulatedModes.h"
#include "driverH5/dev/tests/MockRobotDevice.h"
#include "message/IMessageQueue.h"
#include "message/Message.h"
#include "vkcontrol/kinematics/tests/TestArm.h"
#include "vkcontrol/runtime/IControlMode.h"
#include "vkcontrol/runtime/IRTDataFacilitator.h"
#include "vkcontrol/runtime/vm/tests/NullRuntimeEnvironment.h"
#include "vkcontrol/vada/BigEndian.h"
#include "vkcontrol/vada/GeneralPurposeRegisters.h"

namespace vadatest {

// One field backs both the requested and the committed mode, so a change counts as committed at
// once. Subscribers are dropped, so setMode notifies nobody. Joint torque mode answers false
// whatever the field holds.
class FakeControlMode : public runtime::IControlMode {
 public:
  void setMode(std::int32_t m) override { mode = m; }
  std::int32_t getMode() const override { return mode; }
  std::int32_t getCommittedMode() const override { return mode; }
  bool isFreedriveMode() const override { return mode == runtime::control_mode::FREEDRIVE; }
  bool isForceMode() const override { return mode == runtime::control_mode::FORCE; }
  bool isPositionMode() const override { return mode == runtime::control_mode::POSITION; }
  bool isJointTorqueMode() const override { return false; }
  void registerSubscriber(runtime::IControlModeChangeSubscriber*) override {}
  void unregisterSubscriber(runtime::IControlModeChangeSubscriber*) override {}

  std::int32_t mode = runtime::control_mode::POSITION;
};

class FakeEnvironment : public vmtest::NullRuntimeEnvironment {
 public:
  configuration::PayloadData getPayload() override { return payload; }
  double getJointPositionDeviationRatio() override { return deviationRatio; }
  double getCollisionDetectionRatio() override { return collisionRatio; }
  bool isProgramLoaded() override { return programLoaded; }
  std::int32_t getCurrentLine() override { return currentLine; }
  // Points at the member itself, so a mode that a test sets on controlMode is what the next caller
  // sees.
  runtime::IControlMode* getControlMode() override { return &controlMode; }

  configuration::PayloadData payload;
  double deviationRatio = 0.0;
  double collisionRatio = 0.0;
  bool programLoaded = false;
  std::int32_t currentLine = 0;
  FakeControlMode controlMode;
};

class FakeMachine : public runtime::IRTDataFacilitator {
 public:
  // Null is accepted here because the connection rig needs this object's arm to build its
  // simulated device. The rig assigns the device field afterwards, before it creates the hub.
  explicit FakeMachine(dev::IRobotDevice* d) : device(d) {}

  dev::IRobotDevice* getRobotDevice() override { return device; }
  vada::GeneralPurposeRegisters& getRegisters() override { return registers; }
  runtime::IRuntimeEnvironment& getEnvironment() override { return environment; }
  const configuration::RobotKinematicModel& getKinematicModel() override { return *arm.model; }
  double getSpeedScaling() override { return speedScaling; }
  double getTargetSpeedFraction() override { return targetSpeedFraction; }
  std::int32_t getRunState() override { return runState; }
  bool isProgramRunning(bool) override { return programRunning; }
  bool isProgramStartPending() override { return startPending; }
  // Only records the fraction. getTargetSpeedFraction keeps answering its own field, so a slider
  // value of 0.5 leaves it at 1.0 until the test changes it.
  void setSpeedSliderFraction(double fraction) override { sliderFractions.push_back(fraction); }

  dev::IRobotDevice* device;
  vada::GeneralPurposeRegisters registers;
  FakeEnvironment environment;
  kintest::TestArm arm;
  double speedScaling = 1.0;
  double targetSpeedFraction = 1.0;
  std::int32_t runState = 1;
  bool programRunning = false;
  bool startPending = false;
  std::vector<double> sliderFractions;
};

// Keeps the text of every message it is given (printOn).
class RecordingMessageQueue : public message::IMessageQueue {
 public:
  // Drops the device and forwards, so both overloads record into the same list.
  bool push(const message::Message& m, dev::IRobotDevice*) override { return push(m); }
  bool push(const message::Message& m) override {
    // The text is stored before the answer is given, so a message refused with accept = false
    // still shows up in texts.
    texts.push_back(m.toString());
    return accept;
  }
  std::vector<std::string> texts;
  bool accept = true;
};

// A mock arm device whose reference getters answer simulated parts: robot
// mode POWER_ON, safety mode NORMAL, a sensor of zeros. Tests set further
// answers with ON_CALL.
struct MockArm {
  MockArm() {
    using ::testing::ReturnRef;
    ON_CALL(device, getRobotMode()).WillByDefault(ReturnRef(robotMode));
    ON_CALL(device, getSafetyStopAccessor()).WillByDefault(ReturnRef(stops));
    ON_CALL(device, getForceTorqueSensor()).WillByDefault(ReturnRef(sensor));
    // gmock treats the const overload as a separate method, so it needs its own default; both hand
    // out the same sensor.
    ON_CALL(::testing::Const(device), getForceTorqueSensor()).WillByDefault(ReturnRef(sensor));
  }
  // ReturnRef keeps references to these parts. They are declared before the mock, so they are
  // destroyed after it.
  dev::SimulationRobotMode robotMode{dev::ROBOT_MODE_POWER_ON};
  dev::SimulationSafetyStopAccessor stops;
  dev::NullForceTorqueSensor sensor;
  ::testing::NiceMock<dev::MockRealRobotDevice> device;
};

// Offsets count bytes from the start of the record and nothing checks them: the caller must have 8
// bytes there for the 64-bit readers and 4 for the 32-bit ones.
inline double f64At(const uint8_t* record, int offset) { return vada::be::getF64(record + offset); }
inline uint32_t u32At(const uint8_t* record, int offset) { return vada::be::getU32(record + offset); }
inline int32_t i32At(const uint8_t* record, int offset) { return vada::be::getI32(record + offset); }
inline uint64_t u64At(const uint8_t* record, int offset) { return vada::be::getU64(record + offset); }

}  // namespace vadatest
