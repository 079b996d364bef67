/*
 * Sums the set gravity and the base acceleration and, once the wait since the last push is over,
 * writes the sum to the configuration if any component differs by more than TOLERANCE.
 */
#include "vkcontrol/runtime/CombinedGravityHandler.h"

#include <cmath>

#include "vkcontrol/configuration/ILinkConf.h"

namespace runtime {

CombinedGravityHandler::CombinedGravityHandler(configuration::ILinkConf* gravitySource)
    : gravitySource_(gravitySource) {
  if (gravitySource_ != nullptr) gravity_ = gravitySource_->getGravity();
}

CombinedGravityHandler::~CombinedGravityHandler() = default;

void CombinedGravityHandler::update() {
  if (gravitySource_ == nullptr) return;
  math::Vector3d combined;
  for (unsigned i = 0; i < 3; ++i) combined[i] = gravity_[i] + baseAcceleration_[i];
  if (cyclesSincePush_ <= 3) {
    ++cyclesSincePush_;
    return;
  }
  const math::Vector3d configured = gravitySource_->getGravity();
  bool same = true;
  for (unsigned i = 0; i < 3; ++i) same = same && std::fabs(combined[i] - configured[i]) <= TOLERANCE;
  if (same) return;
  gravitySource_->setGravity(combined);
  // The next three updates count from 1 to 4 and return; the fourth may push again.
  cyclesSincePush_ = 1;
}

}  // namespace runtime
