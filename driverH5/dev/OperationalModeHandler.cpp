/*
 * Works out the operational mode afresh on each call, so a mode stored through the device shows
 * only while neither board source applies.
 */
#include "driverH5/dev/OperationalModeHandler.h"

#include "driverH5/safety/Setup.h"

namespace dev {

bool OperationalModeHandler::isInputPairAssigned(const safety::ISafetyCRC& setup) {
  const safety::SafetyIOConfiguration& io = setup.getSafetyIOConfiguration();
  return io.entry(safety::io::OPERATIONAL_MODE_INPUT).number <= 7 &&
         io.entry(safety::io::OPERATIONAL_MODE_INPUT + 1).number <= 7;
}

int32_t OperationalModeHandler::getOperationalMode() const {
  if (isInputPairAssigned(setup_)) return scb_.isOperationalModeInputActive() ? 2 : 1;
  if (setup_.isProfisafeEnabled() && setup_.getProfisafeOperationalMode()) return scb_.getOperationalMode();
  return mode_.load();
}

int32_t OperationalModeHandler::getClientOperationalMode() const {
  // Manual 2 becomes 1 and automatic 1 becomes 0; the initial stored mode 0 falls to the default
  // and gives 2.
  switch (getOperationalMode()) {
    case 1: return 0;
    case 2: return 1;
    default: return 2;
  }
}

}  // namespace dev
