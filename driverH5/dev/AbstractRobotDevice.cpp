/*
 * Answers the world-model getters by forwarding each call, in a mutable and a const form, to the
 * one wrapper the device holds by value. No getter checks here whether that model has been set up,
 * so whatever the wrapper does in that case reaches the caller unchanged. copyWorldModelTo works
 * on the same member, assigning it over the wrapper of another device.
 */
#include "driverH5/dev/AbstractRobotDevice.h"

#include "driverH5/dev/DeviceConventions.h"

namespace dev {

AbstractRobotDevice::AbstractRobotDevice() = default;

// The check's result is dropped because no step here depends on it. An override replaces this body
// altogether, so it has to make the index check itself.
void AbstractRobotDevice::zeroJoint(int joint) { (void)conventions::checkJointIndex("zeroJoint", joint); }

AbstractRobotDevice::~AbstractRobotDevice() = default;

void AbstractRobotDevice::copyWorldModelTo(AbstractRobotDevice& other) {
  if (&other == this) return;
  // The assignment goes into the wrapper the other device already has, so a reference taken
  // earlier with getWorldModel stays bound to the same object.
  other.worldModel_ = worldModel_;
}

actin::interfaces::IActinSetup& AbstractRobotDevice::getActinSetup() { return worldModel_.getActinSetup(); }
const actin::interfaces::IActinSetup& AbstractRobotDevice::getActinSetup() const {
  return worldModel_.getActinSetup();
}
actin::interfaces::IActinState& AbstractRobotDevice::getActinState() { return worldModel_.getActinState(); }
const actin::interfaces::IActinState& AbstractRobotDevice::getActinState() const {
  return worldModel_.getActinState();
}
actin::ExternalAxesBus& AbstractRobotDevice::getExternalAxesBus() { return worldModel_.getExternalAxesBus(); }
const actin::ExternalAxesBus& AbstractRobotDevice::getExternalAxesBus() const {
  return worldModel_.getExternalAxesBus();
}
actin::interfaces::IAxisGroup& AbstractRobotDevice::getAxisGroup() { return worldModel_.getAxisGroup(); }
const actin::interfaces::IAxisGroup& AbstractRobotDevice::getAxisGroup() const {
  return worldModel_.getAxisGroup();
}
actin::interfaces::IWorldModelFrames& AbstractRobotDevice::getWorldModelFrames() {
  return worldModel_.getWorldModelFrames();
}
const actin::interfaces::IWorldModelFrames& AbstractRobotDevice::getWorldModelFrames() const {
  return worldModel_.getWorldModelFrames();
}
actin::interfaces::IWorldModelMassProperties& AbstractRobotDevice::getWorldModelMassProperties() {
  return worldModel_.getWorldModelMassProperties();
}
const actin::interfaces::IWorldModelMassProperties& AbstractRobotDevice::getWorldModelMassProperties() const {
  return worldModel_.getWorldModelMassProperties();
}

}  // namespace dev
