/*
 * Takes requests to switch numbered states on or off, checks each against the active flags as they
 * stand, and queues it as a number and on/off pair until applyPending writes it to the flags.
 * Since a queued request leaves the flags alone, two activate calls for one state before
 * applyPending both give true and queue two equal entries.
 */
#include "calibserver/kinematic_models/StateActivation.h"

#include "calibserver/comm/CalibrationFileHandler.h"

namespace calibUtil {
namespace {

void logRefusal(const char* operation, int n, const char* reason) {
  comm::calibLog() << comm::timeOfDay() << " " << operation << ": State " << n << reason;
}

}  // namespace

stateActivation::stateActivation(unsigned count) : numberOfStates(count), active(count), entryPending(count) {
  for (unsigned i = 0; i < count; ++i) entryPending.data[i] = true;
}

bool stateActivation::activate(int n) {
  if (!valid(n)) {
    logRefusal("activate", n, " out of range\n");
    return false;
  }
  if (active.data[n]) {
    logRefusal("activate", n, " already activated\n");
    return false;
  }
  pending.emplace_back(n, true);
  return true;
}

bool stateActivation::deActivate(int n) {
  if (!valid(n)) {
    logRefusal("deActivate", n, " out of range\n");
    return false;
  }
  if (!active.data[n]) {
    logRefusal("deActivate", n, " not activated\n");
    return false;
  }
  pending.emplace_back(n, false);
  return true;
}

void stateActivation::applyPending() {
  // Needs no range check: activate and deActivate queue a number only after valid has passed it.
  for (const auto& [n, on] : pending) {
    active.data[n] = on;
    if (!on) entryPending.data[n] = true;
  }
  pending.clear();
}

void stateActivation::reset() {
  // Requests queued before a reset still take effect at the next applyPending.
  for (unsigned i = 0; i < numberOfStates; ++i) {
    active.data[i] = false;
    entryPending.data[i] = true;
  }
}

bool stateActivation::anyActive() const {
  for (unsigned i = 0; i < numberOfStates; ++i) {
    if (active.data[i]) return true;
  }
  return false;
}

}  // namespace calibUtil
