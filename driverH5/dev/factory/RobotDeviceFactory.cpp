/*
 * Chooses between the simulated and the real arm's builder and returns what it makes; the shorter
 * overload only adds this build's builders and calls the longer one.
 */
#include "driverH5/dev/factory/RobotDeviceFactory.h"

#include <stdexcept>

namespace dev {

uint64_t simulatedCyclePeriodUs(int64_t option) {
  // The sign is tested before the cast, because -1 as uint64_t would become an enormous period.
  return option > 0 ? static_cast<uint64_t>(option) : kDefaultSimulatedCyclePeriodUs;
}

std::unique_ptr<AbstractRobotDevice> createRobotDevice(const RobotDeviceInputs& inputs, bool simulate,
                                                       int64_t simCyclePeriodOption) {
  return createRobotDevice(inputs, simulate, simCyclePeriodOption, robotDeviceBuildersOfThisBuild());
}

std::unique_ptr<AbstractRobotDevice> createRobotDevice(const RobotDeviceInputs& inputs, bool simulate,
                                                       int64_t simCyclePeriodOption,
                                                       const RobotDeviceBuilders& builders) {
  if (simulate) {
    // Calling an empty std::function would throw std::bad_function_call, which does not name the
    // absent kind.
    if (!builders.simulated)
      throw std::runtime_error(
          "createRobotDevice: simulation was asked for, but this build has no simulated robot device");
    return builders.simulated(inputs, simulatedCyclePeriodUs(simCyclePeriodOption));
  }
  if (!builders.real)
    throw std::runtime_error(
        "createRobotDevice: the real arm was asked for, but this build has no device for the real arm");
  // The cycle option has no effect here.
  return builders.real(inputs);
}

}  // namespace dev
