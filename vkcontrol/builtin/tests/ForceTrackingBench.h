#pragma once
// The force and tracking builtins' test bench: a script compiled with the
// real builtin factory (rated payload 5 kg) and run cycle by cycle in the
// runtime's own environment on the simulated arm, with force-mode
// parameters of their own. One bench cycle is what the runtime machine does
// around the script: the environment's cycle begins (the payload
// transition and the gravity handler step), the program takes one step of
// 2 ms, and the encoders advance to the cycle count. Simulated cycles only.

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "vkcontrol/builtin/BuiltinFactory.h"
#include "vkcontrol/builtin/tests/BuiltinTestSupport.h"
#include "vkcontrol/builtin/tests/IoTestBench.h"
#include "vkcontrol/compiler/tests/AstTestSupport.h"
#include "vkcontrol/motion_control/Conveyor.h"
#include "vkcontrol/motion_control/ForceModeParameters.h"
#include "vkcontrol/motion_control/FrameTracker.h"
#include "vkcontrol/motion_control/ITrajectoryOffsetterControl.h"
#include "vkcontrol/motion_control/PathOffsetTracker.h"
#include "vkcontrol/runtime/EncoderManager.h"
#include "vkcontrol/runtime/IForceControlAccess.h"
#include "vkcontrol/runtime/RuntimeEnvironment.h"
#include "vkcontrol/runtime/vm/Program.h"
#include "vkcontrol/runtime/vm/tests/VmTestSupport.h"

namespace forcetest {

// Only the force-mode parameters are real. The controllers are null and the setters do nothing, so
// a script's effect is read from parameters; lockAxesActive is there for a test to set.
class ForceControl : public runtime::IForceControlAccess {
 public:
  motion_control::ComplianceControllerForce* getForceController() override { return nullptr; }
  motion_control::ComplianceControllerTorque* getTorqueController() override { return nullptr; }
  motion_control::ForceModeParameters* getForceModeParameters() override { return &parameters; }
  motion_control::LockAxesParameters* getLockAxesParameters() override { return nullptr; }
  bool isLockAxesActive() override { return lockAxesActive; }
  bool isLockAxesBlocking() override { return false; }
  bool getDirectTorqueParametersValue() override { return false; }
  void setDirectTorqueParametersValue(const math::Vector6d&, bool) override {}
  void updateDirectTorqueParameters() override {}
  void stopDirectTorque() override {}
  std::uint8_t getPausePointFlag() override { return 0; }
  void setPausePointFlag(std::uint8_t) override {}
  bool isForceModeFlagSet() override { return false; }
  void resetForStart(std::int32_t) override {}

  motion_control::ForceModeParameters parameters{motion_control::ForceControlSettings{}};
  bool lockAxesActive = false;
};

// The four offset providers at their places, selected and cleared as the
// trajectory offsetter does it; no offset is computed.
class Offsetter : public motion_control::ITrajectoryOffsetterControl {
 public:
  // The check comes before the assignment, so a refused index, whether unknown or not enabled,
  // leaves the earlier selection in place.
  void selectProvider(int index) override {
    motion_control::IOffsetProvider* p = getProvider(index);
    if (p == nullptr || !p->isEnabled()) {
      throw runtime_exception::unknownRuntimeErrorException("Selected Offset Provider is not enabled.");
    }
    selected = index;
  }
  void setOffsetJointSpeed(const math::Vector6d& speed) override { jointSpeed_ = speed; }
  const math::Vector6d& getOffsetJointSpeed() const override { return jointSpeed_; }
  motion_control::IOffsetProvider* getSelectedProvider() override { return selected < 0 ? nullptr : getProvider(selected); }
  motion_control::IOffsetProvider* getProvider(int index) override {
    // as_const picks the const overload, which holds the index table; without it this method would
    // call itself for ever. Casting the const away is allowed because the object is not const
    // here.
    return const_cast<motion_control::IOffsetProvider*>(std::as_const(*this).getProvider(index));
  }
  const motion_control::IOffsetProvider* getProvider(int index) const override {
    switch (index) {
      case 0: return &circular;
      case 1: return &linear;
      case 2: return &path;
      case 3: return &frames;
      default: return nullptr;
    }
  }
  void clearProviders() override {
    ++clears;
    selected = -1;
    // The bound matches the indices 0 to 3 of getProvider(); index 4 would give null.
    for (int i = 0; i < 4; ++i) getProvider(i)->reset();
  }
  motion_control::OffsetUpdate applyOffset(const math::Transform3d&, const math::Vector6d&, double, bool,
                                           bool) override {
    return {};
  }
  void resetReference() override {}
  bool hasSelectedProvider() const override { return selected >= 0; }

  motion_control::CircularConveyor circular;
  motion_control::LinearConveyor linear;
  motion_control::PathOffsetTracker path;
  motion_control::frame_tracking::FrameTracker frames;
  int selected = -1;
  int clears = 0;

 private:
  math::Vector6d jointSpeed_;
};

inline configuration::ParametersConfig ratedPayload(double mass) {
  configuration::ParametersConfig p;
  p.robotModel.value = mass;
  return p;
}

inline runtime::RuntimeEnvironmentParts partsFor(dev::IRobotDevice& device, ForceControl& force,
                                                 runtime::ISharedVariables& shared, Offsetter& offsetter,
                                                 const configuration::RobotKinematicModel* model) {
  runtime::RuntimeEnvironmentParts parts;
  parts.kinematicModel = model;
  parts.offsetterControl = &offsetter;
  parts.realDevice = &device;
  parts.forceControl = &force;
  parts.sharedVariables = &shared;
  return parts;
}

class Bench {
 public:
  static constexpr double kCycle = 0.002;

  explicit Bench(dev::IRobotDevice& device, const configuration::RobotKinematicModel* model = nullptr)
      : env(partsFor(device, force, shared_, offsetter, model)) {
    compiler::setCompilerBackend(&backend_);
  }
  ~Bench() { compiler::setCompilerBackend(nullptr); }

  // The body goes between the header and end of a function p, so its lines must bring their own
  // indentation. If compiling throws, the assignment does not happen and the earlier program stays
  // loaded.
  runtime::Program& load(const std::string& body) {
    program_ = compiler::compileProgram("def p():\n" + body + "\nend\n", false, &factory, &shared_, nullptr, 1);
    program_->prepareRun();
    return *program_;
  }
  bool finished() const { return program_ != nullptr && program_->isTerminated(); }
  void cycle() {
    env.beginCycle(1.0);
    // After the program has ended, the environment and the encoders still advance, so cycles can
    // go on without a script.
    if (program_ != nullptr && !program_->isTerminated()) program_->step(kCycle, &env);
    if (runtime::IRuntimeEnvironment::EncoderManager* m = env.getEncoderManager()) m->update(env.getCycleCount());
  }
  // Returns the number of the cycle in which the program ended, counted from 1, or -1 after the
  // limit; 2000 cycles of 2 ms are 4 s of simulated time.
  int runToEnd(int limit = 2000) {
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
  // Covers compile errors too, since load() runs inside errorOf. The result of runToEnd() is
  // dropped, so a program still running at the limit looks like one without an error.
  asttest::Error error(const std::string& body) {
    return asttest::errorOf([&] {
      load(body);
      runToEnd();
    });
  }

  builtin::BuiltinFactory factory{nullptr, nullptr, ratedPayload(5.0), nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr};
  ForceControl force;
  Offsetter offsetter;

 private:
  vmtest::FakeSharedVariables shared_;

 public:
  // Must stay below force, offsetter and shared_: members are built in the order of declaration,
  // and the environment takes their addresses.
  runtime::RuntimeEnvironment env;

 private:
  compiler::SyntaxTreeBackend backend_;
  // Declared last, so the program is destroyed before the backend, the environment and the factory
  // it was built with.
  compiler::ProgramPtr program_;
};

// sim must come before bench, which is built from its device and its arm model.
struct SimulatedBench {
  iotest::SimulatedArm sim;
  Bench bench{sim.device, sim.arm.model.get()};
};

}  // namespace forcetest
