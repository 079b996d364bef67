#include "driverH5/dev/IRobotDeviceExtension.h"

#include <stdexcept>
#include <typeinfo>

#include "driverH5/dev/IRobotDevice.h"

namespace dev {

IRobotDeviceExtension& extensionOf(IRobotDevice& device) {
  // The cross cast compares type names, and the control cycle asks for the
  // extension of the same device several times a cycle. Where the extension
  // lies within a device depends only on the device's address and its
  // dynamic type, so the last answer is kept per thread for that pair (a
  // device made anew at the same address with the same type has its
  // extension in the same place).
  struct Last {
    const IRobotDevice* device = nullptr;
    const std::type_info* type = nullptr;
    IRobotDeviceExtension* extension = nullptr;
  };
  thread_local Last last;
  const std::type_info* type = &typeid(device);
  if (last.device == &device && last.type == type) return *last.extension;
  auto* extension = dynamic_cast<IRobotDeviceExtension*>(&device);
  if (extension == nullptr) throw std::logic_error("dev::extensionOf: the robot device has no extension interface");
  last = Last{&device, type, extension};
  return *extension;
}

}  // namespace dev
