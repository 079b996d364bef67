/*
 * Moves the device's payload to a target in small updates counted in control cycles. start()
 * stores the target, turns the time into a count and runs the first step() itself; later calls of
 * step() count down to 0, where the target is written exactly, and then to -1, where step() does
 * nothing.
 */
#include "vkcontrol/runtime/PayloadTransition.h"

#include <cmath>
#include <limits>

#include "driverH5/dev/IRobotDevice.h"
#include "vkcontrol/configuration/PayloadData.h"
#include "vkcontrol/runtime/RuntimeEnvironmentServices.h"

namespace runtime {

PayloadTransition::PayloadTransition(dev::IRobotDevice* device, IFreeDriveStateAccess* listener)
    : device_(device), listener_(listener) {}

PayloadTransition::~PayloadTransition() = default;

void PayloadTransition::start(double mass, const std::array<double, 3>& cog, const std::array<double, 6>& inertia,
                              double seconds) {
  targetMass_ = mass;
  targetCog_ = cog;
  targetInertia_ = inertia;
  // The division stays a division: 0.7 s gives 349 cycles, as the time was
  // always counted.
  const double cycles = seconds / CONTROL_PERIOD;
  // Written as a negation so that NaN lands here too, along with zero and negative times; step()
  // below then sets the target at once.
  if (!(cycles > 0.0)) {
    cyclesLeft_ = 0;
  } else if (cycles >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    // Converting a double beyond the int32 range is undefined, so the limit is tested before the
    // cast.
    cyclesLeft_ = std::numeric_limits<std::int32_t>::max();
  } else {
    cyclesLeft_ = static_cast<std::int32_t>(cycles);
  }
  step();
}

void PayloadTransition::setPayload(std::int32_t parts) {
  if (device_ == nullptr) return;
  configuration::PayloadData payload = device_->getPayloadData();
  const double k = static_cast<double>(parts);
  // Starts from what the device holds now, not from a stored start value. With 12 cycles left,
  // parts is 3, then 2: a third of the gap, then half of the remaining two thirds, and the last
  // third is set at 0.
  payload.setMass(payload.getMass() + (targetMass_ - payload.getMass()) / k);
  math::Vector3d& c = payload.getCenterOfGravity();
  for (unsigned i = 0; i < 3; ++i) c[i] = c[i] + (targetCog_[i] - c[i]) / k;
  math::Vector6d& inertia = payload.getInertia();
  for (unsigned i = 0; i < 6; ++i) inertia[i] = inertia[i] + (targetInertia_[i] - inertia[i]) / k;
  device_->setPayload(payload);
}

void PayloadTransition::step() {
  const std::int32_t n = cyclesLeft_;
  if (n > 0) {
    if (n % UPDATE_EVERY == 0) {
      // The payload updates still to come, this one included.
      setPayload(n / UPDATE_EVERY + 1);
      if (listener_ != nullptr) listener_->setFreedriveFlagB(true);
    }
    --cyclesLeft_;
  } else if (n == 0) {
    if (device_ != nullptr) {
      const math::Vector3d cog{targetCog_[0], targetCog_[1], targetCog_[2]};
      math::Vector6d inertia;
      for (unsigned i = 0; i < 6; ++i) inertia[i] = targetInertia_[i];
      device_->setPayload(configuration::PayloadData(targetMass_, cog, inertia));
    }
    if (listener_ != nullptr) listener_->setFreedriveFlagB(true);
    cyclesLeft_ = -1;
  }
}

}  // namespace runtime
