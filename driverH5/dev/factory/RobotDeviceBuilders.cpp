#include "driverH5/dev/factory/RobotDeviceFactory.h"

namespace dev {

// One entry per kind of device that the build contains; a kind whose device
// is not built yet stays empty, and asking for it fails with its name.
const RobotDeviceBuilders& robotDeviceBuildersOfThisBuild() {
  static const RobotDeviceBuilders builders{
      /*real=*/{},
      /*simulated=*/{},
  };
  return builders;
}

}  // namespace dev
