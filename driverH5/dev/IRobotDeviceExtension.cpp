#include "driverH5/dev/IRobotDeviceExtension.h"

#include <stdexcept>

#include "driverH5/dev/IRobotDevice.h"

namespace dev {

IRobotDeviceExtension& extensionOf(IRobotDevice& device) {
  auto* extension = dynamic_cast<IRobotDeviceExtension*>(&device);
  if (extension == nullptr) throw std::logic_error("dev::extensionOf: the robot device has no extension interface");
  return *extension;
}

}  // namespace dev
