// The I/O builtins through the controller's own runtime environment, built
// with the simulated arm, the run-state table and the register file: the
// builtins find each component where the runtime machine puts it, and the
// late-finishing run-state builtins return in the next control cycle.

#include <gtest/gtest.h>

#include <string>

#include "vkcontrol/builtin/tests/IoTestBench.h"
#include "vkcontrol/runtime/RuntimeEnvironment.h"

namespace {

struct ControllerEnvironment {
  ControllerEnvironment() {
    runtime::RuntimeEnvironmentParts parts;
    parts.realDevice = &sim.device;
    parts.shadowDevice = &sim.device;
    parts.runStateDependentIO = &runStates;
    parts.registers = &registers;
    env = std::make_unique<runtime::RuntimeEnvironment>(parts);
    compiler::setCompilerBackend(&backend);
  }
  ~ControllerEnvironment() { compiler::setCompilerBackend(nullptr); }

  // The cycle of the runtime machine around the script: begin, one step,
  // the run-state outputs, the device.
  void cycle(runtime::Program& program, bool notRunning = false) {
    env->beginCycle(1.0);
    if (!program.isTerminated()) program.step(0.002, env.get());
    iotest::RunStateRegisters outputs(registers);
    runStates.update(sim.device, &outputs, notRunning, false, true);
    sim.device.receive();
  }

  iotest::SimulatedArm sim;
  runtime::RunStateDependentIO runStates;
  vada::GeneralPurposeRegisters registers;
  std::unique_ptr<runtime::RuntimeEnvironment> env;
  compiler::SyntaxTreeBackend backend;
  builtin::BuiltinFactory factory;
  vmtest::FakeSharedVariables shared;
};

TEST(IoControllerEnvironmentTest, TheBuiltinsReachTheControllersComponents) {
  ControllerEnvironment c;
  compiler::ProgramPtr program = compiler::compileProgram(
      "def p():\n"
      "  set_standard_digital_out(2, True)\n"
      "  write_output_integer_register(3, 11)\n"
      "  set_runstate_gp_boolean_output_to_value(4, 2)\n"
      "  set_standard_digital_input_action(1, \"freedrive\")\n"
      "  set_runstate_output_to_value(0, 3)\n"
      "  set_flag(7, True)\n"
      "end\n",
      false, &c.factory, &c.shared, nullptr, 1);
  program->prepareRun();
  c.cycle(*program);
  EXPECT_EQ(c.sim.device.io().getActualOutput(2), 1);
  EXPECT_EQ(c.registers.getOutputInt(3), 11);
  EXPECT_TRUE(c.env->getStandardDigitalInputActions()->test(1));
  EXPECT_EQ(c.runStates.booleanRegisterMode(4), 2);
  EXPECT_EQ(c.sim.device.getFlag(7), 0) << "set_runstate_output_to_value returns in the next cycle";
  EXPECT_EQ(c.sim.device.io().getActualOutput(0), 1) << "choice 3 applied while running";
  c.cycle(*program);
  EXPECT_EQ(c.sim.device.getFlag(7), 1);
  for (int i = 0; i < 5 && !program->isTerminated(); ++i) c.cycle(*program);
  ASSERT_TRUE(program->isTerminated());
  c.cycle(*program, true);
  EXPECT_EQ(c.sim.device.io().getActualOutput(0), 0) << "choice 3: low when not running";
  EXPECT_TRUE(c.registers.getOutputBit(4)) << "choice 2: high when not running";
}

}  // namespace
