#include <algorithm>
#include <limits>
#include <stdexcept>

#include "driverH5/dev/RealRobotDeviceH5.h"
#include "driverH5/dev/factory/ComplianceAdapter.h"
#include "driverH5/dev/factory/RobotDeviceFactory.h"
#include "driverH5/dev/simulated/RealRobotDeviceSim.h"
#include "driverH5/safety/Setup.h"
#include "vkcontrol/configuration/Configuration.h"
#include "vkcontrol/configuration/JointModel.h"
#include "vkcontrol/motion_control/MotionFilterBlock.h"

namespace dev {

namespace {

// The simulated arm on the start-up's configuration, safety setup and
// models. The first byte of the robot configuration package is the low
// byte of the configured robot type, the byte the checksum in
// "safety.conf" was computed with.
std::unique_ptr<AbstractRobotDevice> buildSimulatedArm(const RobotDeviceInputs& inputs, uint64_t simCyclePeriodUs) {
  if (inputs.configuration == nullptr || inputs.safetySetup == nullptr || inputs.kinematicModel == nullptr)
    throw std::invalid_argument(
        "createRobotDevice: the simulated arm needs the configuration, the safety setup and the kinematic model");
  simulation_dev::SimulatedArmInputs arm =
      simulation_dev::simulatedArmInputsFrom(*inputs.configuration, *inputs.kinematicModel, *inputs.safetySetup);
  arm.jointModel = inputs.jointModel;
  arm.impactDetection = inputs.impactDetection;
  arm.compliance = inputs.compliance;
  arm.cyclePeriodUs = static_cast<uint32_t>(
      std::min<uint64_t>(simCyclePeriodUs, std::numeric_limits<uint32_t>::max()));
  return std::make_unique<simulation_dev::RealRobotDeviceSim>(arm);
}

// The real arm on the start-up's configuration, safety setup and models.
// The bus folder is the link's default: VKCONTROL_BUS_DIR when set, else
// "/dev/vkbus/".
std::unique_ptr<AbstractRobotDevice> buildRealArm(const RobotDeviceInputs& inputs) {
  if (inputs.configuration == nullptr || inputs.safetySetup == nullptr || inputs.kinematicModel == nullptr ||
      inputs.jointModel == nullptr)
    throw std::invalid_argument(
        "createRobotDevice: the real arm needs the configuration, the safety setup, the kinematic model and the "
        "joint model");
  RealRobotDeviceH5Inputs arm =
      realRobotDeviceH5InputsFrom(*inputs.configuration, *inputs.kinematicModel, *inputs.jointModel,
                                  *inputs.safetySetup);
  arm.motionFilter = inputs.motionFilter;
  arm.impactDetection = inputs.impactDetection;
  arm.compliance = inputs.compliance;
  return std::make_unique<RealRobotDeviceH5>(arm);
}

}  // namespace

// One entry per kind of device that the build contains; a kind whose device
// is not built yet stays empty, and asking for it fails with its name.
const RobotDeviceBuilders& robotDeviceBuildersOfThisBuild() {
  static const RobotDeviceBuilders builders{
      /*real=*/buildRealArm,
      /*simulated=*/buildSimulatedArm,
  };
  return builders;
}

}  // namespace dev
