/*
 * Picks between the arm's actual joint values and target set 1 by a type code. The shared check
 * throws for a type other than 0 or 1, so each choice needs two branches only.
 */
#include "driverH5/dev/IRobotDevice.h"

#include "driverH5/dev/DeviceConventions.h"

namespace dev {

math::Q IRobotDevice::getJointPositions(int type) {
  conventions::checkTargetType(type);
  return type == 0 ? getActualJointPositions() : getTargetJointPositions(1);
}

math::Vector6d IRobotDevice::getJointSpeeds(int type) {
  conventions::checkTargetType(type);
  return type == 0 ? getActualJointSpeeds() : getTargetJointSpeeds(1);
}

math::Vector6d IRobotDevice::getJointAccelerations(int type) {
  conventions::checkTargetType(type);
  return type == 0 ? getActualJointAccelerations() : getTargetJointAccelerations(1);
}

}  // namespace dev
