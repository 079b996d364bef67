/*
 * Runs the state machine from two tables: one gives the successor used by nextState(), the other
 * the target of a command. update() walks the active flags and either moves a state by command or
 * calls its handler, and both ways end in a deactivation followed by an activation request. The
 * requests are applied after the walk, so the flags being walked do not change under it.
 */
#include "calibserver/kinematic_models/BaseState.h"

namespace calibUtil {

baseState::baseState() = default;
baseState::~baseState() = default;

void baseState::run() { update(); }

void baseState::onIdle(bool) {}
// With the defaults alone, one START carries the machine from idle through starting, execute and
// completing to complete, one state per tick.
void baseState::onStarting(bool) { nextState(); }
void baseState::onExecute(bool) { nextState(); }
void baseState::onCompleting(bool) { nextState(); }
void baseState::onComplete(bool) {}
void baseState::onResetting(bool) { nextState(); }
void baseState::onHolding(bool) { nextState(); }
void baseState::onHeld(bool) {}
void baseState::onUnholding(bool) { nextState(); }
void baseState::onStopping(bool) { nextState(); }
void baseState::onStopped(bool) {}
void baseState::onAborting(bool) { nextState(); }
void baseState::onAborted(bool) {}
void baseState::onClearing(bool) { nextState(); }
void baseState::stateChanged(int, int) {}
void baseState::afterUpdate() {}

void baseState::setCommand(int newCommand) {
  utility::AutoLock lock(commandMutex);
  command = newCommand;
}

int baseState::getState() const {
  utility::AutoLock lock(stateMutex);
  return state;
}

std::string baseState::getStateName(int number) {
  static const char* const names[kNumberOfStates] = {
      "unknown", "idle",      "starting", "execute", "completing", "complete", "resetting", "holding",
      "held",    "unholding", "stopping", "stopped", "aborting",   "aborted",  "clearing",
  };
  if (number < 1 || number >= static_cast<int>(kNumberOfStates)) return "unknown";
  return names[number];
}

int baseState::successorOf(int number) {
  // Indexed by state number, so it must keep the enum's order: entry 9, unholding, leads to 3,
  // execute. Waiting states have successors too, for overrides that call nextState().
  static const int successors[kNumberOfStates] = {0, 2, 3, 4, 5, 6, 1, 8, 9, 3, 11, 6, 13, 14, 11};
  if (number < 1 || number >= static_cast<int>(kNumberOfStates)) return 0;
  return successors[number];
}

// A command that does not fit the state gives 0. The handler then runs as usual and the command is
// lost, as with HOLD in idle. ABORT is handled in update() before this is asked.
int baseState::transitionOf(int number, int cmd) {
  switch (cmd) {
    case START:
      return number == idle ? starting : 0;
    case STOP:
      // Relies on the numeric order of the states: 1 to 9 can be stopped, stopping and those after
      // it cannot.
      return number >= idle && number <= unholding ? stopping : 0;
    case RESET:
      return number == complete || number == stopped ? resetting : 0;
    case HOLD:
      return number == execute ? holding : 0;
    case UNHOLD:
      return number == held ? unholding : 0;
    case CLEAR:
      return number == aborted ? clearing : 0;
    default:
      return 0;
  }
}

bool baseState::nextState() {
  const int current = getState();
  const int successor = successorOf(current);
  if (successor == 0) return false;
  if (!activation.deActivate(current)) return false;
  return activation.activate(successor);
}

void baseState::move(int from, int to) {
  if (activation.deActivate(from)) activation.activate(to);
}

void baseState::enter(int number) {
  {
    utility::AutoLock lock(stateMutex);
    previousState = state;
    state = number;
  }
  // Called after the lock is released, so an override may call getState(), which takes the same
  // mutex.
  stateChanged(previousState, number);
}

void baseState::callHandler(int number, bool firstEntry) {
  switch (number) {
    case idle: onIdle(firstEntry); break;
    case starting: onStarting(firstEntry); break;
    case execute: onExecute(firstEntry); break;
    case completing: onCompleting(firstEntry); break;
    case complete: onComplete(firstEntry); break;
    case resetting: onResetting(firstEntry); break;
    case holding: onHolding(firstEntry); break;
    case held: onHeld(firstEntry); break;
    case unholding: onUnholding(firstEntry); break;
    case stopping: onStopping(firstEntry); break;
    case stopped: onStopped(firstEntry); break;
    case aborting: onAborting(firstEntry); break;
    case aborted: onAborted(firstEntry); break;
    case clearing: onClearing(firstEntry); break;
    default: break;
  }
}

void baseState::update() {
  int cmd = 0;
  {
    // Taking and clearing under one lock keeps a command given later in the tick for the next one.
    utility::AutoLock lock(commandMutex);
    cmd = command;
    command = 0;
  }

  int count = 0;
  for (int i = 0; i < static_cast<int>(kNumberOfStates); ++i) {
    if (!activation.active.data[i]) continue;
    ++count;
    bool firstEntry = false;
    if (activation.entryPending.data[i]) {
      activation.entryPending.data[i] = false;
      if (i >= idle) {
        enter(i);
        firstEntry = true;
      }
    }
    if (i == noState) continue;

    // A repeated ABORT does not restart the sequence: aborting and aborted just run their
    // handlers.
    if (cmd == ABORT) {
      if (i == aborting) {
        onAborting(firstEntry);
      } else if (i == aborted) {
        onAborted(firstEntry);
      } else {
        move(i, aborting);
      }
      continue;
    }
    const int target = transitionOf(i, cmd);
    if (target != 0) {
      move(i, target);
    } else {
      callHandler(i, firstEntry);
    }
  }
  if (count == 0) activation.activate(stopped);
  activation.applyPending();
  afterUpdate();
}

}  // namespace calibUtil
