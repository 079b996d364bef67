#pragma once
// The per-state flags of the calibration state machines and of the step
// lists of their jobs: for each numbered state, whether it is active and
// whether its entry is still to be performed, and a queue of requested
// activations and deactivations that the owner applies when it chooses.
//
// Requests never change the flags directly: `activate` and `deActivate`
// look only at the active flags and queue the change, so a walk over the
// active states is not disturbed by what its handlers request. A state
// activated in the same pass still counts as inactive until the queue is
// applied, and one deactivated still counts as active.
//
// One thread only: the one that runs the owner's walk. No lock.

#include <cstdint>
#include <utility>
#include <vector>

#include "calibserver/dual_robot_sequence/CalibVector.h"

namespace calibUtil {

class stateActivation {
 public:
  // numberOfStates slots, numbered 0 to numberOfStates - 1; none active,
  // every entry pending.
  explicit stateActivation(unsigned numberOfStates);

  // Queues the activation of an inactive state (true). An active state
  // logs "activate: State <n> already activated" and gives false; so does a
  // number outside the slots ("... out of range").
  bool activate(int n);
  // Queues the deactivation of an active state (true). An inactive state
  // logs "deActivate: State <n> not activated" and gives false.
  bool deActivate(int n);
  // Applies the queue in request order: an activation sets the active flag,
  // a deactivation clears it and arms the entry again. The queue is emptied
  // and keeps its capacity.
  void applyPending();
  // Every slot inactive with its entry pending; the queue is left alone.
  void reset();
  bool anyActive() const;

  // Requests queued and not applied yet.
  size_t pendingCount() const { return pending.size(); }

  unsigned numberOfStates;
  calibUtil::vector<bool> active;
  // The state's entry has not been performed since its last deactivation
  // (or construction, or reset). The owner clears it when it performs the
  // entry.
  calibUtil::vector<bool> entryPending;

 private:
  bool valid(int n) const { return n >= 0 && static_cast<unsigned>(n) < numberOfStates; }

  std::vector<std::pair<int, bool>> pending;
};

}  // namespace calibUtil
