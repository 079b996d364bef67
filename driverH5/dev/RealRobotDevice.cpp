/*
 * Moves driver messages through the device's pooled queue by copying, so callers of these two
 * methods never hold a slot.
 */
#include "driverH5/dev/RealRobotDevice.h"

namespace dev {

RealRobotDevice::RealRobotDevice() = default;

RealRobotDevice::~RealRobotDevice() = default;

bool RealRobotDevice::takeDriverMessage(message::RobotDriverMessage& out) {
  message::RobotDriverMessage* queued = driverMessages_.popFilled();
  if (queued == nullptr) return false;
  // Copied before the release, because a released slot may be refilled by a producer.
  out = *queued;
  driverMessages_.release(queued);
  return true;
}

bool RealRobotDevice::queueDriverMessage(const message::RobotDriverMessage& message) {
  message::RobotDriverMessage* slot = driverMessages_.getEmpty();
  if (slot == nullptr) return false;
  *slot = message;
  driverMessages_.pushFilled(slot);
  return true;
}

}  // namespace dev
