// The impact detection's block of the controller's real arm, for the
// daemon's driver stack. In a unit of its own: the factory header it comes
// from declares the robot-type parameters differently from their own header.
#include "driverH5/dev/factory/RobotDeviceFactory.h"

namespace logger {

std::array<double, 12> impactDetectionParameters() { return dev::kImpactDetectionParameters; }

}  // namespace logger
