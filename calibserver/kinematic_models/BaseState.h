#pragma once
// The state machine of the calibration back end's procedures and robot
// proxies: fourteen PackML-like states, seven commands and one handler per
// state, run once per tick for every active state.
//
// A machine keeps no single current state: its states are the flags of a
// state activation list, changed through queued requests that take effect
// at the end of the tick. A state entered in one tick is handled from the
// next tick on (its handler then gets firstEntry true), and `stateChanged`
// reports the entry first. Leaving a state only clears its flag.
//
// One thread ticks a machine (`update`); every handler, `stateChanged`,
// `afterUpdate` and every request to the activation list run inside that
// tick. Other threads only give commands (`setCommand`) and read the state
// (`getState`), each under a lock of its own; the two locks are never held
// together.

#include <string>

#include "calibserver/kinematic_models/StateActivation.h"
#include "utility/Mutex.h"

namespace calibUtil {

// The state numbers; 0 is "no state yet".
enum stateNumber : int {
  noState = 0,
  idle = 1,
  starting = 2,
  execute = 3,
  completing = 4,
  complete = 5,
  resetting = 6,
  holding = 7,
  held = 8,
  unholding = 9,
  stopping = 10,
  stopped = 11,
  aborting = 12,
  aborted = 13,
  clearing = 14,
};

// The commands; 0 is "none".
enum stateCommand : int {
  noCommand = 0,
  START = 1,
  STOP = 2,
  RESET = 3,
  HOLD = 4,
  UNHOLD = 5,
  ABORT = 6,
  CLEAR = 7,
};

class baseState {
 public:
  static constexpr unsigned kNumberOfStates = 15;  // 0 to 14

  baseState();
  virtual ~baseState();

  baseState(const baseState&) = delete;
  baseState& operator=(const baseState&) = delete;

  // One tick: takes the command; for every active state in ascending
  // number performs its entry when pending, then either the command's
  // transition (the handler is skipped) or the handler; activates stopped
  // when no state was active; applies the queued changes; afterUpdate().
  virtual void update();
  // The tick through the virtual call.
  virtual void run();

  // Handlers, called on every tick while their state is active; firstEntry
  // is true in the tick in which the state was entered. The defaults of the
  // transient states move on with nextState(); idle, complete, held, stopped
  // and aborted wait.
  virtual void onIdle(bool firstEntry);
  virtual void onStarting(bool firstEntry);
  virtual void onExecute(bool firstEntry);
  virtual void onCompleting(bool firstEntry);
  virtual void onComplete(bool firstEntry);
  virtual void onResetting(bool firstEntry);
  virtual void onHolding(bool firstEntry);
  virtual void onHeld(bool firstEntry);
  virtual void onUnholding(bool firstEntry);
  virtual void onStopping(bool firstEntry);
  virtual void onStopped(bool firstEntry);
  virtual void onAborting(bool firstEntry);
  virtual void onAborted(bool firstEntry);
  virtual void onClearing(bool firstEntry);
  // After every state entry, before the state's handler; default nothing.
  virtual void stateChanged(int previous, int current);
  // At the end of every tick; default nothing.
  virtual void afterUpdate();

  // Stores the command for the next tick, replacing one not taken yet.
  void setCommand(int command);
  // The state entered last (0 before the first entry).
  int getState() const;
  // "idle" .. "clearing"; "unknown" for 0 and every other number.
  static std::string getStateName(int state);
  // The successor of a state in the state table (0 when it has none).
  static int successorOf(int state);
  // Deactivates the state entered last and activates its successor; false
  // (and nothing activated) when there is no state yet or the deactivation
  // is refused.
  bool nextState();

 protected:
  stateActivation activation{kNumberOfStates};
  // The value of the state before the last entry; ticking thread only.
  int previousState = 0;

 private:
  // The target of a command taken while `state` is active; 0 for none.
  static int transitionOf(int state, int command);
  void enter(int state);
  void callHandler(int state, bool firstEntry);
  // Moves from one state to another: deactivation first, activation only
  // when that succeeded.
  void move(int from, int to);

  mutable utility::Mutex stateMutex{"calibUtil::baseState::stateMutex"};
  int state = 0;
  utility::Mutex commandMutex{"calibUtil::baseState::commandMutex"};
  int command = 0;
};

}  // namespace calibUtil
