/*
 * Device lookup and stop handling behind the synchronised axis-group move template. The group
 * commands and the protective-stop query resolve the device through one helper, so both address
 * the same one; nothing is cached between calls.
 */
#include "vkcontrol/builtin/AxisGroupSyncMove.h"

#include "driverH5/dev/IRobotDevice.h"
#include "driverH5/dev/ISafetyStopAccessor.h"
#include "errorcodes/ErrorCodes.h"
#include "vkcontrol/runtime/RuntimeMachineInterfaces.h"
#include "vkcontrol/runtime/vm/Program.h"

namespace builtin::axis_group_sync {

bool runsOnSimulatedDevice(runtime::IRuntimeEnvironment& environment) {
  // Without the null test, an environment with neither a real nor a shadow device would compare
  // null with null and count as simulated.
  dev::IRobotDevice* real = environment.getRealDevice();
  return environment.isSimulated() || (real != nullptr && real == environment.getShadowDevice());
}

namespace {
// The device the runtime was built with (the commanded device where the
// environment knows no other).
dev::IRobotDevice& robotDevice(const runtime::builtin_fun& b) {
  runtime::IRuntimeEnvironment& e = environmentOf(b);
  dev::IRobotDevice* device = e.getRealDevice();
  if (device == nullptr) device = e.getRobotDevice();
  if (device == nullptr) throw runtime_exception::unknownRuntimeErrorException(b.name + ": no robot device");
  return *device;
}
}  // namespace

actin::interfaces::IAxisGroup& axisGroupsOfRobotDevice(const runtime::builtin_fun& b) {
  return robotDevice(b).getAxisGroups();
}

// Returns normally once the stop is raised, so checkAxisSpeeds can report several axes in one
// cycle and the setpoints are still written afterwards.
void raiseAxisSpeedStop(runtime::IRuntimeEnvironment& environment, std::uint32_t axisIndex) {
  const auto error = errorcodes::EXTERNAL_AXES::AXIS_SYNC_VELOCITY_EXCEEDS_LIMITS(axisIndex);
  runtime::IProtectiveStop* stop = environment.getProtectiveStop();
  // The exception carries the error, so the axis index is not lost.
  if (stop == nullptr) throw actin::exception::internal::NullProtectiveStopException(error);
  stop->protectiveStop(error, false);
}

bool isProtectivelyStopped(const runtime::builtin_fun& b) {
  return robotDevice(b).getSafetyStopAccessor().isProtectiveStopped();
}

}  // namespace builtin::axis_group_sync
