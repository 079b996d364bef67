/*
 * Provides the shared helpers of the force controllers, mostly thin wrappers over the device,
 * runtime and math libraries.
 */
#include "vkcontrol/motion_control/force_control/ForceControlCommon.h"

#include <string>

#include "driverH5/dev/DeviceConstants.h"
#include "exceptions/ScriptExceptions.h"
#include "math/Quaternion.h"
#include "vkcontrol/runtime/RuntimeEnvironmentServices.h"

namespace motion_control {

double forceControlPeriod() { return dev::getControlPeriod(); }

dev::IRobotDevice& requireActiveDevice(runtime::IRuntimeEnvironmentServices& environment, const char* who) {
  dev::IRobotDevice* device = environment.getActiveDevice();
  // Checking here lets callers use the returned reference without a null test of their own.
  if (device == nullptr) {
    throw runtime_exception::unknownRuntimeErrorException(std::string(who) + ": no active robot device");
  }
  return *device;
}

math::Vector6d rotateTwist(const math::Rotation3d& r, const math::Vector6d& v) { return math::rotateVector6(r, v); }

math::Vector3d rotationVectorOf(const math::Rotation3d& r) { return math::rotationMatrixToRotationVector(r); }

math::Vector3d shortenBy(const math::Vector3d& v, double band) {
  const double n = v.norm();
  // For a band of zero or more this also catches zero length, which would divide by zero below,
  // and NaN. Example: (3, 4, 0) with band 2 is scaled by 0.6 to (1.8, 2.4, 0).
  if (!(n > band)) return math::Vector3d();
  return v * ((n - band) / n);
}

}  // namespace motion_control
