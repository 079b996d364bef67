/*
 * Forwards the queries of the hmc commands to the runtime machine and returns its live objects by
 * reference, so they are not snapshots. Copying the world model is the exception: it is handed to
 * the runtime thread, and the calling command waits for it.
 */
#include "vkcontrol/guicomm/hmc/RuntimeMachineHmcAccess.h"

#include <exception>
#include <functional>
#include <string>

#include "driverH5/dev/AbstractRobotDevice.h"
#include "utility/Log.h"
#include "vkcontrol/actin/wrapper/IActinSetup.h"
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

bool RuntimeMachineHmcAccess::copyWorldModelTo(dev::AbstractRobotDevice& target) {
  bool copied = false;
  std::string failure;
  // Captures this call's locals by reference, so it must not run after the method has returned.
  const std::function<void()> copy = [&] {
    // Caught here so that no exception leaves the closure on the runtime thread; the text is
    // carried back and logged by the caller.
    try {
      dev::IRobotDevice& live = *machine_.getRobotDevice();
      // Without a set-up model, copied stays false and no warning is logged.
      if (!live.getActinSetup().isSetUp()) return;
      live.copyWorldModelTo(target);
      copied = true;
    } catch (const std::exception& e) {
      failure = e.what();
    }
  };
  if (!machine_.getRuntimeThreadRequests().runOnRuntimeThread(copy, kCopyTimeout)) {
    utility::log(utility::LOG_WARNING, "hmc simulation: world model not copied: the control cycle does not run");
    return false;
  }
  if (!failure.empty()) utility::log(utility::LOG_WARNING, "hmc simulation: world model not copied: %s", failure.c_str());
  return copied;
}

}  // namespace hmc
