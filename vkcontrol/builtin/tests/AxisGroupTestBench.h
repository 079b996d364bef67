#pragma once
// The axis-group builtins' test bench: scripts compiled with the real
// builtin factory and run cycle by cycle against two simulated arms with
// their own world models (set up from the test configuration), the device the runtime was built with ("real",
// behind a scripted bus implementation) and its simulated shadow (behind
// the simulated bus). The program commands the real one unless the test
// switches to simulation mode. The computed target holds the external-axis
// block; the safety scale comes from the compliance checker of the
// compliance rig when a test installs one. Header-only.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "driverH5/safety/checks/ComplianceH5.h"
#include "vkcontrol/actin/external_axes/ExternalAxesBus.h"
#include "vkcontrol/actin/modules/tests/AxisGroupTestSupport.h"
#include "vkcontrol/actin/wrapper/IAxisGroup.h"
#include "vkcontrol/builtin/tests/IoTestBench.h"

namespace axisgrouptest {

class AxisEnvironment : public vmtest::FakeEnvironment {
 public:
  dev::IRobotDevice* getRobotDevice() override { return simulated ? shadow : real; }
  dev::IRobotDevice* getRealDevice() override { return real; }
  dev::IRobotDevice* getShadowDevice() override { return shadow; }
  bool isSimulated() override { return simulated; }
  runtime::IComputedTarget* getComputedTarget() override { return &target; }
  safety::ComplianceH5* getComplianceChecker() override { return compliance; }

  dev::IRobotDevice* real = nullptr;
  dev::IRobotDevice* shadow = nullptr;
  bool simulated = false;
  axistest::BlockTarget target;
  safety::ComplianceH5* compliance = nullptr;
};

class Bench {
 public:
  static constexpr double kCycle = 0.002;

  // `installBus`: the real device gets the scripted bus (otherwise it has
  // nothing installed, and enabling it fails); the shadow always gets the
  // simulated one.
  explicit Bench(bool installBus = true) {
    compiler::setCompilerBackend(&backend_);
    EcLogging::resetForTesting();
    actin::testing::setUpModel(realArm.device.getWorldModel(), vktest::confDir());
    actin::testing::setUpModel(shadowArm.device.getWorldModel(), vktest::confDir());
    env.real = &realArm.device;
    env.shadow = &shadowArm.device;
    if (installBus) {
      auto scripted = std::make_unique<axistest::ScriptedBus>();
      bus = scripted.get();
      realArm.device.getExternalAxesBus().setImplementation(std::move(scripted));
    }
    shadowArm.device.getExternalAxesBus().useSimulation();
  }
  ~Bench() {
    compiler::setCompilerBackend(nullptr);
    EcLogging::resetForTesting();
  }
  Bench(const Bench&) = delete;
  Bench& operator=(const Bench&) = delete;

  actin::interfaces::IAxisGroup& groups() { return realArm.device.getAxisGroup(); }
  actin::ExternalAxesBus& realBus() { return realArm.device.getExternalAxesBus(); }
  actin::ExternalAxesBus& shadowBus() { return shadowArm.device.getExternalAxesBus(); }

  runtime::Program& load(const std::string& body) {
    program_ = compiler::compileProgram("def p():\n" + body + "\nend\n", false, &factory, &shared_, nullptr, 1);
    program_->prepareRun();
    return *program_;
  }
  bool finished() const { return program_ != nullptr && program_->isTerminated(); }
  // One control cycle of the program; a script error propagates.
  void cycle() {
    if (program_ != nullptr && !program_->isTerminated()) program_->step(kCycle, &env);
  }
  int runToEnd(int limit = 20000) {
    for (int i = 1; i <= limit; ++i) {
      cycle();
      if (finished()) return i;
    }
    return -1;
  }
  bool run(const std::string& body) {
    load(body);
    return runToEnd() > 0;
  }
  builtintest::Value global(const std::string& name) { return builtintest::valueOf(*program_, name); }
  asttest::Error error(const std::string& body) {
    return asttest::errorOf([&] {
      load(body);
      runToEnd();
    });
  }

  builtin::BuiltinFactory factory;
  iotest::SimulatedArm realArm;
  iotest::SimulatedArm shadowArm;
  AxisEnvironment env;
  axistest::ScriptedBus* bus = nullptr;

 private:
  compiler::SyntaxTreeBackend backend_;
  vmtest::FakeSharedVariables shared_;
  compiler::ProgramPtr program_;
};

// The script lines that define group "g" with the linear axes "a" and "b"
// (v 1, acc 2, default position limits) and give both a known position.
inline std::string twoAxisGroup(const std::string& positions = "[0, 0]") {
  return "  axis_group_add(\"g\", p[0, 0, 0, 0, 0, 0])\n"
         "  axis_group_add_axis(\"g\", \"a\", \"g\", p[0, 0, 0, 0, 0, 0], 1, 1, 2)\n"
         "  axis_group_add_axis(\"g\", \"b\", \"a\", p[0, 0, 0, 0, 0, 0], 1, 1, 2)\n"
         "  axis_group_set_target_positions(\"g\", " +
         positions + ")\n";
}

}  // namespace axisgrouptest
