/*
 * Polls the four limit states each cycle, tells the safety setup when the resulting mode changes,
 * then publishes the choice through an atomic pointer that getActiveLimit() reads.
 */
#include "driverH5/dev/SafetyLimitCollection.h"

#include "driverH5/safety/Setup.h"

namespace dev {
namespace safetymode {

SafetyLimitCollection::SafetyLimitCollection(const ISCBSafety* board, safety::ISafetyCRC* setup)
    : SafetyLimitCollection(std::make_unique<SafetyLimitNormal>(board), std::make_unique<SafetyLimitReduced>(board),
                            std::make_unique<SafetyLimitRecovery>(board),
                            std::make_unique<SafetyLimitValidateJointId>(board), setup) {}

SafetyLimitCollection::SafetyLimitCollection(std::unique_ptr<ISafetyLimit> normal,
                                             std::unique_ptr<ISafetyLimit> reduced,
                                             std::unique_ptr<ISafetyLimit> recovery,
                                             std::unique_ptr<ISafetyLimit> validateJointId,
                                             safety::ISafetyCRC* setup)
    : normal_(std::move(normal)),
      reduced_(std::move(reduced)),
      recovery_(std::move(recovery)),
      validateJointId_(std::move(validateJointId)),
      setup_(setup),
      current_(normal_.get()) {
  candidates_ = {validateJointId_.get(), recovery_.get(), reduced_.get(), normal_.get()};
}

SafetyLimitCollection::~SafetyLimitCollection() = default;

void SafetyLimitCollection::update() {
  const ISafetyLimit* chosen = nullptr;
  // The last active candidate wins, so normal outranks the others if several report active. Board
  // state 5 matches only recovery, giving mode 4; state 0 matches none and falls back to normal,
  // mode 1.
  for (const ISafetyLimit* candidate : candidates_)
    if (candidate->isActive()) chosen = candidate;
  if (chosen == nullptr) chosen = normal_.get();
  // current_ must still hold the previous cycle's choice here; storing the new one first would
  // make the modes equal and hide the change from the setup.
  if (chosen->getSafetyMode() != current_.load()->getSafetyMode() && setup_ != nullptr)
    setup_->updateActiveLimits(chosen->getSafetyMode());
  current_.store(chosen);
}

}  // namespace safetymode
}  // namespace dev
