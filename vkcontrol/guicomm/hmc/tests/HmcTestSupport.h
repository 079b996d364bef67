/*
 * Turns one hmc command line into the raw reply bytes it produces. HmcRig owns all the parts: its
 * constructor builds the machine over the sample arm, fills the parsing context and installs the
 * compiler backend, and run() parses with that context and executes on that machine. The free
 * functions then decode the reply at given byte offsets. The backend is installed through a free
 * function and set back to null by the destructor, so rigs should live one after the other, not
 * side by side.
 */
#pragma once
// The hmc commands' test rig: the sample configuration with its kinematic
// model and safety set-up, the simulated arm as the robot device, a
// simulation device beside it, and IHmcMachine over them with a settable
// environment TCP. Readers of the reply packages' big-endian fields.

#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "driverH5/dev/factory/RobotDeviceFactory.h"
#include "driverH5/dev/simulated/SimulationDevice.h"
#include "driverH5/dev/simulated/tests/SampleArmFixture.h"
#include "vkcontrol/builtin/BuiltinFactory.h"
#include "vkcontrol/compiler/CompilerBackend.h"
#include "vkcontrol/compiler/SyntaxTreeBackend.h"
#include "vkcontrol/configuration/RobotKinematicModel.h"
#include "vkcontrol/guicomm/hmc/HmcFrontEnd.h"

namespace hmctest {

class RigMachine : public hmc::IHmcMachine {
 public:
  RigMachine(dev::IRobotDevice& arm, dev::IRobotDevice& sim, configuration::RobotKinematicModel& model)
      : arm_(arm), sim_(sim), model_(model) {}
  dev::IRobotDevice& getRobotDevice() override { return arm_; }
  dev::IRobotDevice& getSimulationDevice() override { return sim_; }
  dev::IRobotDevice& getActiveDevice() override { return arm_; }
  configuration::RobotKinematicModel& getKinematicModel() override {
    // A test sets modelThrows to make this lookup fail the way value() does on an empty
    // std::optional.
    if (modelThrows) throw std::bad_optional_access();
    return model_;
  }
  math::Transform3d getEnvironmentTcp() override { return tcp; }
  runtime::IPauseCallback* getPauseCallback() override { return nullptr; }

  // tcpOf() reads this same field, so changing it moves the expected position together with what
  // the commands see.
  math::Transform3d tcp{math::Vector6d(0.0, 0.0, 0.1, 0.0, 0.0, 0.0)};
  bool modelThrows = false;

 private:
  dev::IRobotDevice& arm_;
  dev::IRobotDevice& sim_;
  configuration::RobotKinematicModel& model_;
};

struct HmcRig {
  HmcRig()
      : sim(sample.model.get(), &sample.configuration, &sample.configuration, dev::kImpactDetectionParameters,
            nullptr, 0.008),
        machine(*sample.arm, sim, *sample.model) {
    // The context stores addresses of this rig's own members, so commands parsed with it must not
    // be used after the rig is gone.
    context.parameters = sample.configuration.getParametersConfig();
    context.jointConf = &sample.configuration;
    context.linkConf = &sample.configuration;
    context.toolConf = &sample.configuration;
    context.setup = sample.setup.get();
    context.factory = &factory;
    compiler::setCompilerBackend(&backend);
  }
  ~HmcRig() { compiler::setCompilerBackend(nullptr); }

  // Parses and executes one line; the reply (empty when the line was refused).
  std::vector<uint8_t> run(const std::string& line) {
    std::vector<uint8_t> reply;
    std::unique_ptr<hmc::hmc_command> command = hmc::parseCommandLine(line, context);
    // A refused line ends here in an exception carrying its text, so an empty reply from run()
    // means that the command ran and wrote nothing.
    if (!command) throw std::runtime_error("refused: " + line);
    command->execute(machine, reply);
    return reply;
  }

  // Computes the expected position directly from the calibrated links, as a reference to compare a
  // reply with.
  math::Vector3d tcpOf(const math::Vector6d& q) {
    return kinematics::forwardKinematicsPosition(math::Q(q), machine.tcp, sample.model->getCalibratedLinks());
  }

  // The order of declaration matters: sim takes pointers into sample, and machine takes references
  // to both, so sample must be built first and destroyed last.
  simtest::SampleArm sample;
  dev::SimulationDevice sim;
  RigMachine machine;
  builtin::BuiltinFactory factory;
  compiler::SyntaxTreeBackend backend;
  hmc::HmcContext context;
};

inline uint32_t u32(const std::vector<uint8_t>& b, size_t at) {
  uint32_t v = 0;
  // at() throws std::out_of_range on a reply that is too short. Bytes 00 00 01 02 give 0x0102,
  // which is 258.
  for (size_t i = 0; i < 4; ++i) v = (v << 8) | b.at(at + i);
  return v;
}
inline int32_t i32(const std::vector<uint8_t>& b, size_t at) { return static_cast<int32_t>(u32(b, at)); }
inline double f64(const std::vector<uint8_t>& b, size_t at) {
  uint64_t v = 0;
  for (size_t i = 0; i < 8; ++i) v = (v << 8) | b.at(at + i);
  double d = 0.0;
  // The shifts have already put the bits in host order, so copying them gives the double on any
  // byte order.
  std::memcpy(&d, &v, sizeof d);
  return d;
}
inline math::Vector6d six(const std::vector<uint8_t>& b, size_t at) {
  math::Vector6d v;
  for (unsigned i = 0; i < 6; ++i) v[i] = f64(b, at + 8 * i);
  return v;
}
inline math::Vector3d point(const std::vector<uint8_t>& b, int32_t i) {
  // Points start after 13 bytes and take three doubles each: point 2 starts at 13 + 48 = 61, with
  // its y at 69 and its z at 77.
  const size_t at = 13 + 24 * static_cast<size_t>(i);
  return math::Vector3d(f64(b, at), f64(b, at + 8), f64(b, at + 16));
}

}  // namespace hmctest
