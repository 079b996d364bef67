#pragma once

// A fixture for the control cycle in one process: the runtime machine on the
// simulated arm of the sample configuration, restarted, powered on and with
// its brakes released until the arm runs, and the controller's own builtins
// to compile programs with. `running` says whether the arm reached RUNNING;
// `start` installs a program as the primary one; `state` is the program
// player's state.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "vkcontrol/builtin/BuiltinFactory.h"
#include "vkcontrol/runtime/tests/RuntimeMachineTestSupport.h"

namespace machinetest {

struct RunningArmCycle : testing::Test {
  RunningArmCycle()
      : factory(&rig.sample.configuration, &rig.sample.configuration, rig.sample.configuration.getParametersConfig(),
                &rig.sample.configuration, rig.sample.model.get(), &rig.sample.configuration, rig.sample.setup.get(),
                nullptr, &rig.machine->getEnvironment().computedTarget(), nullptr) {
    rig.machine->handleRestartRequest();
    rig.machine->requestPowerOn();
    rig.machine->requestBrakeRelease();
    running = rig.cycleUntil(
        [&] { return rig.simArm->getRobotMode().getInternalMode() == runtime::robot_mode::RUNNING; });
  }

  // Compiles the program text and installs it as the primary program;
  // false (and nothing installed) where it does not compile.
  bool start(const std::string& text) {
    compiler::ProgramPtr p = compiler::compileProgram(text, false, &factory, &rig.machine->getSharedVariables(),
                                                      &rig.sample.configuration, 1);
    if (p == nullptr) return false;
    rig.machine->setPrimaryProgram(std::unique_ptr<runtime::Program>(p.release()), false);
    rig.machine->processLifetimeManager();
    return true;
  }

  int state() { return rig.machine->getProgramPlayer().currentStateId(); }

  MachineRig rig{true};
  builtin::BuiltinFactory factory;
  bool running = false;
};

}  // namespace machinetest
