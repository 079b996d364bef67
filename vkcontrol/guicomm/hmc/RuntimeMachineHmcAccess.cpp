#include "vkcontrol/guicomm/hmc/RuntimeMachineHmcAccess.h"

#include "driverH5/dev/AbstractRobotDevice.h"
#include "vkcontrol/runtime/RuntimeMachine.h"

namespace hmc {

dev::IRobotDevice& RuntimeMachineHmcAccess::getRobotDevice() { return *machine_.getRobotDevice(); }
dev::IRobotDevice& RuntimeMachineHmcAccess::getSimulationDevice() { return machine_.getShadowDevice(); }
dev::IRobotDevice& RuntimeMachineHmcAccess::getActiveDevice() { return machine_.getActiveDevice(); }
configuration::RobotKinematicModel& RuntimeMachineHmcAccess::getKinematicModel() {
  return machine_.getKinematicModel();
}
math::Transform3d RuntimeMachineHmcAccess::getEnvironmentTcp() { return machine_.getEnvironment().getTcpOffset(); }
runtime::IPauseCallback* RuntimeMachineHmcAccess::getPauseCallback() { return &machine_.getProgramPlayer(); }

}  // namespace hmc
