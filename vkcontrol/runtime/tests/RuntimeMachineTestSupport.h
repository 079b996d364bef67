#pragma once
// A runtime machine on the sample configuration for the tests and the
// benchmark of the control cycle:
//   MachineArm   the scriptable arm (runtimetest::ArmDevice) with the life
//                cycle of a whole arm: open, close and restart counted, a
//                settable robot voltage, operational mode, power-down flags
//                and safety-setup expectation; the commands the cycle gives
//                are kept; powering off takes effect at once;
//   MachineRig   the configuration, safety set-up, compliance checker and
//                calibration of the sample configuration, a shadow
//                simulation device, and a reduced runtime machine (no
//                lifetime-manager thread) on either the MachineArm or the
//                simulated arm;
//   SyncBuiltin, ThrowingProgram
//                a builtin that waits one cycle, and a program whose step
//                throws a std::runtime_error from outside the script.

#include <gmock/gmock.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "driverH5/dev/DeviceConstants.h"
#include "driverH5/dev/factory/RobotDeviceFactory.h"
#include "driverH5/dev/simulated/SimulationDevice.h"
#include "driverH5/dev/simulated/tests/SampleArmFixture.h"
#include "driverH5/safety/checks/ComplianceH5.h"
#include "driverH5/safety/checks/ComplianceParametersForRobotType.h"
#include "exceptions/ScriptExceptions.h"
#include "utility/StopState.h"
#include "vkcontrol/compiler/tests/CodeGenTestSupport.h"
#include "vkcontrol/configuration/IArmCalibrationFileHandler.h"
#include "vkcontrol/configuration/ReadWriteCalibrationConfH5.h"
#include "vkcontrol/runtime/RuntimeMachine.h"
#include "vkcontrol/runtime/tests/EnvironmentTestSupport.h"

namespace machinetest {

class MachineArm : public runtimetest::ArmDevice {
 public:
  // Compiled once (tests/support/RuntimeTestSupport.cpp), so the device mock's vtable is
  // not rebuilt in every test file.
  MachineArm();
  ~MachineArm() override;
  bool open() override {
    ++opens;
    return openSucceeds;
  }
  void close() override { ++closes; }
  void restart() override { ++restarts; }
  double getRobotVoltage() override { return voltage; }
  bool isRealRobotConnected() override { return connected; }
  bool expectsValidSafetySetup() override { return expectsValidSetup; }
  int getOperationalMode() override { return operationalMode; }
  bool isPowerDownRequested() override { return powerDownRequested; }
  bool isPowerDownCommanded() override { return powerDownCommanded; }
  void gotoPowerOff() override {
    runtimetest::ArmDevice::gotoPowerOff();
    mode.raw = 3;
  }
  void receive() override {
    // The process stop from inside the cycle, for tests of the run loop.
    if (++receives == stopAtReceive) requestShutdown(0);
    // An error escaping the cycle, for tests of its reporting.
    if (receives >= throwFrom && receives < throwUntil) {
      if (throwScriptError) throw runtime_exception::pathOffsetNotEnabledException();
      throw std::runtime_error("cycle table broken");
    }
  }
  void send(int runState) override { sends.push_back(runState); }
  void setTarget(const runtime::Setpoint& command) override {
    lastCommand = command;
    ++targets;
  }
  void protectiveStop(const errorcodes::ErrorBase& error) override {
    protectiveStops.push_back(error);
    stops.status.protectiveStopped = true;
  }
  void setTorqueWindowFlagB(bool flag) override { torqueWindowFlagsB.push_back(flag); }

  int opens = 0;
  int closes = 0;
  int restarts = 0;
  int receives = 0;
  int stopAtReceive = -1;
  int throwFrom = -1;
  int throwUntil = -1;
  bool throwScriptError = true;
  int targets = 0;
  bool openSucceeds = true;
  bool connected = true;
  bool expectsValidSetup = true;
  double voltage = 0.0;
  int operationalMode = 0;
  bool powerDownRequested = false;
  bool powerDownCommanded = false;
  std::vector<int> sends;
  std::vector<errorcodes::ErrorBase> protectiveStops;
  std::vector<bool> torqueWindowFlagsB;
};

// Waits one control cycle: finishes in the step after its call.
class SyncBuiltin : public runtime::builtin_fun {
 public:
  SyncBuiltin() { name = "sync"; }
  void init(bool& finished) override { finished = false; }
  // Takes the rest of the cycle's time, so the thread goes on in the next.
  double step(double available, bool& finished) override {
    finished = true;
    return available;
  }
};

// Waits one control cycle like SyncBuiltin; its `stopAt`-th step requests
// the process stop.
class StoppingSyncBuiltin : public SyncBuiltin {
 public:
  explicit StoppingSyncBuiltin(int* steps, int stopAt) : steps_(steps), stopAt_(stopAt) {}
  double step(double available, bool& finished) override {
    if (++*steps_ == stopAt_) requestShutdown(0);
    return SyncBuiltin::step(available, finished);
  }

 private:
  int* steps_;
  int stopAt_;
};

// A program whose step throws: an internal error (not a script error), or
// a script error at a position outside the code.
class ThrowingProgram : public runtime::Program {
 public:
  explicit ThrowingProgram(bool scriptError = false)
      : runtime::Program(nullptr, {}, nullptr, nullptr, nullptr, false), scriptError_(scriptError) {}
  void step(double, runtime::IRuntimeEnvironment*) override {
    // A finished program is not run again.
    if (isFinished()) return;
    if (scriptError_) throw runtime::RuntimeException("", "lost its place", -1, -1);
    throw std::runtime_error("device table broken");
  }

 private:
  bool scriptError_;
};

struct MachineRig {
  // The machine on the scriptable arm, or (simulated) on the simulated arm
  // of the sample configuration with its fake wall clock.
  explicit MachineRig(bool simulated = false)
      : compliance(sample.configuration, sample.configuration, sample.configuration,
                   safety::complianceParametersFor(sample.configuration.getParametersConfig()), *sample.model,
                   *sample.setup),
        calibration(calibrationCopy),
        shadow(sample.model.get(), &sample.configuration, &sample.configuration, dev::kImpactDetectionParameters,
               sample.setup.get(), dev::getControlPeriod()) {
    utility::resetStopStateForTest();
    // "safety.conf" from this test's folder (an earlier controller in the
    // same binary may have named another), valid: the restart waits for
    // ever on a set-up the arm does not accept.
    safety::Setup::setConfigurationFolderOption("");
    sample.setup->reload();
    if (!sample.setup->isValid()) throw std::runtime_error("MachineRig: the sample safety set-up is not valid");
    if (simulated) {
      utility::resetControllerTimeForTest();
      simulation_dev::SimulatedArmInputs in =
          simulation_dev::simulatedArmInputsFrom(sample.configuration, *sample.model, *sample.setup);
      in.compliance = &simulatedCompliance;
      simArm = std::make_unique<simulation_dev::RealRobotDeviceSim>(in, clock);
      device = simArm.get();
    } else {
      device = &arm;
    }
    // The world model set up as the start-up does.
    actin::testing::setUpModel(device->getWorldModel(), vktest::confDir());
    machine = std::make_unique<runtime::RuntimeMachine>(*device, shadow, sample.configuration, compliance,
                                                        *sample.model, calibration, *sample.setup, nullptr, true,
                                                        &queue);
    // The sync builtin waits a cycle; every other builtin finishes at once.
    compiler.factory.makers[cgtest::builtinId("sync")] = [] { return new SyncBuiltin(); };
  }
  ~MachineRig() {
    machine.reset();
    simArm.reset();
    utility::resetStopStateForTest();
  }

  // Compiles the program text for the machine.
  std::unique_ptr<runtime::Program> compile(const std::string& text, int kind = 1) {
    compiler::ProgramPtr p = compiler.compile(text, kind);
    return std::unique_ptr<runtime::Program>(p.release());
  }
  // Hands the program over and lets the lifetime manager offer it.
  void startPrimary(const std::string& text) {
    machine->setPrimaryProgram(compile(text), false);
    machine->processLifetimeManager();
  }
  void addSecondary(std::unique_ptr<runtime::Program> program) {
    machine->addSecondaryProgram(std::move(program));
    machine->processLifetimeManager();
  }
  // Cycles until the condition holds (at most `cycles`); true when it held.
  template <class F>
  bool cycleUntil(F condition, int cycles = 2000) {
    for (int i = 0; i < cycles; ++i) {
      if (condition()) return true;
      machine->step();
      machine->processLifetimeManager();
    }
    return condition();
  }
  // The arm running and the runtime asking for running: the program may
  // move it.
  void runningArm() {
    arm.mode.raw = 7;
    machine->requestBrakeRelease();
  }

  simtest::SampleConfiguration sample;
  safety::ComplianceH5 compliance;
  configuration::AbsentArmCalibrationCopy calibrationCopy;
  configuration::ReadWriteCalibrationConfH5 calibration;
  dev::SimulationDevice shadow;
  MachineArm arm;
  simtest::FakeCompliance simulatedCompliance;
  simtest::FakeClock clock;
  std::unique_ptr<simulation_dev::RealRobotDeviceSim> simArm;
  dev::RealRobotDevice* device = nullptr;
  runtimetest::RecordingMessageQueue queue;
  cgtest::Compiler compiler;
  std::unique_ptr<runtime::RuntimeMachine> machine;
};

}  // namespace machinetest
