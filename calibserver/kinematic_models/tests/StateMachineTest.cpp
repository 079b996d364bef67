// The state activation list and the state-machine base, as tick tables: what
// each tick calls, and which state is entered when.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calibserver/kinematic_models/BaseState.h"
#include "calibserver/kinematic_models/StateActivation.h"
#include "calibserver/kinematic_models/tests/CalibLogReader.h"

namespace {

using calibUtil::baseState;
using calibUtil::stateActivation;

// ---- Activation list ---------------------------------------------------------

TEST(StateActivation, NewListHasNothingActiveAndEveryEntryPending) {
  stateActivation list(7);
  EXPECT_FALSE(list.anyActive());
  for (unsigned i = 0; i < 7; ++i) {
    EXPECT_FALSE(list.active[i]);
    EXPECT_TRUE(list.entryPending[i]);
  }
}

// activate and deActivate judge a request by the active flags alone, and those change only in
// applyPending. A request still in the queue is therefore invisible to the next one.
TEST(StateActivation, RequestsLookOnlyAtTheFlagsNotAtTheQueue) {
  calibtest::CalibLogReader log;
  stateActivation list(7);

  // Twice before applying: both queued, 1 active afterwards.
  EXPECT_TRUE(list.activate(1));
  // The repeated request is not merged with the first, so the queue holds two entries for state 1.
  EXPECT_TRUE(list.activate(1));
  EXPECT_EQ(list.pendingCount(), 2u);

  // 2 is not active yet, so its deactivation is refused and 2 ends active.
  EXPECT_TRUE(list.activate(2));
  EXPECT_FALSE(list.deActivate(2));
  EXPECT_NE(log.text().find("deActivate: State 2 not activated\n"), std::string::npos);
  list.applyPending();
  EXPECT_TRUE(list.active[1]);
  EXPECT_TRUE(list.active[2]);
  EXPECT_EQ(list.pendingCount(), 0u);

  // Activating an active state is refused with its own line.
  EXPECT_FALSE(list.activate(1));
  EXPECT_NE(log.text().find("activate: State 1 already activated\n"), std::string::npos);

  // Entries: the owner clears them; a deactivation arms the entry again.
  list.entryPending[3] = false;
  ASSERT_TRUE(list.activate(3));
  list.applyPending();
  // Cleared a second time so that the true expected at the end can only come from the
  // deactivation.
  list.entryPending[3] = false;
  ASSERT_TRUE(list.deActivate(3));
  list.applyPending();
  EXPECT_FALSE(list.active[3]);
  EXPECT_TRUE(list.entryPending[3]);
}

// reset() switches the flags off and arms the entries again but does not touch the queue. State 4,
// already applied, goes off, while state 5, still queued, comes on at the next applyPending.
TEST(StateActivation, ResetLeavesAQueuedRequestToApply) {
  stateActivation list(7);
  ASSERT_TRUE(list.activate(4));
  list.applyPending();
  // A new list has every entry pending, so without this line the check after reset() would prove
  // nothing.
  list.entryPending[4] = false;
  ASSERT_TRUE(list.activate(5));
  list.reset();
  EXPECT_FALSE(list.anyActive());
  EXPECT_TRUE(list.entryPending[4]);
  list.applyPending();
  EXPECT_TRUE(list.active[5]);
  EXPECT_FALSE(list.active[4]);
}

// Seven slots take the numbers 0 to 6, so 7 is the first one refused. Each refused call writes one
// line and queues nothing.
TEST(StateActivation, NumbersOutsideTheSlotsAreRefused) {
  calibtest::CalibLogReader log;
  stateActivation list(7);
  EXPECT_FALSE(list.activate(7));
  EXPECT_FALSE(list.activate(-1));
  EXPECT_FALSE(list.deActivate(100));
  EXPECT_EQ(list.pendingCount(), 0u);
  EXPECT_EQ(calibtest::occurrences(log.text(), " out of range\n"), 3);
}

// ---- State-machine base -------------------------------------------------------

// Records every handler call, entry and tick end as a short text.
class RecordingMachine : public baseState {
 public:
  // Holds one tick's calls in the order they were made; tick() empties it before update().
  std::vector<std::string> calls;
  bool doubleNext = false;  // onExecute calls nextState twice

  std::vector<std::string> tick() {
    calls.clear();
    update();
    return calls;
  }
  // Reads the activation flag, which runs ahead of getState(): a successor is already active at
  // the end of the tick that requests it, but becomes the current state only when it is entered on
  // the next tick.
  bool isActive(int state) const { return activation.active[static_cast<uint32_t>(state)]; }

  // This handler and those for idle, complete, held and aborted only record, and the machine waits
  // there for a command. The others also run the base handler, which moves on to the successor.
  void onStopped(bool first) override { record("stopped", first); }
  void onIdle(bool first) override { record("idle", first); }
  void onStarting(bool first) override { record("starting", first); baseState::onStarting(first); }
  void onExecute(bool first) override {
    record("execute", first);
    baseState::onExecute(first);
    if (doubleNext) baseState::onExecute(first);
  }
  void onCompleting(bool first) override { record("completing", first); baseState::onCompleting(first); }
  void onComplete(bool first) override { record("complete", first); }
  void onResetting(bool first) override { record("resetting", first); baseState::onResetting(first); }
  void onHolding(bool first) override { record("holding", first); baseState::onHolding(first); }
  void onHeld(bool first) override { record("held", first); }
  void onUnholding(bool first) override { record("unholding", first); baseState::onUnholding(first); }
  void onAborting(bool first) override { record("aborting", first); baseState::onAborting(first); }
  void onAborted(bool first) override { record("aborted", first); }
  // Recorded ahead of the new state's handler, so an entry tick reads "changed", handler, "after".
  void stateChanged(int previous, int current) override {
    calls.push_back("changed " + std::to_string(previous) + ">" + std::to_string(current));
  }
  // Runs last in a tick, also when no state handler was called, which is why a tick that only
  // moves still yields one text.
  void afterUpdate() override { calls.push_back("after"); }

 private:
  void record(const char* name, bool first) { calls.push_back(std::string(name) + (first ? "(1)" : "(0)")); }
};

using Calls = std::vector<std::string>;

// Ticks a new machine until it has entered stopped.
void bringToStopped(RecordingMachine& m) {
  m.tick();
  m.tick();
  // ASSERT_EQ leaves the function it stands in with a plain return, so this helper has to return
  // void.
  ASSERT_EQ(m.getState(), calibUtil::stopped);
}

void bringToIdle(RecordingMachine& m) {
  bringToStopped(m);
  // Has to follow the entry of stopped, since a command is judged by the state that takes it.
  m.setCommand(calibUtil::RESET);
  m.tick();  // stopped -> resetting
  m.tick();  // resetting entered, moves to idle
  m.tick();  // idle entered
  ASSERT_EQ(m.getState(), calibUtil::idle);
}

TEST(BaseState, NewMachineActivatesStoppedThenEntersIt) {
  RecordingMachine m;
  // 0 stands for no state entered yet; its name is "unknown".
  EXPECT_EQ(m.getState(), 0);
  EXPECT_EQ(m.tick(), (Calls{"after"}));  // no handler on the first tick
  EXPECT_TRUE(m.isActive(calibUtil::stopped));
  EXPECT_EQ(m.tick(), (Calls{"changed 0>11", "stopped(1)", "after"}));
  EXPECT_EQ(m.tick(), (Calls{"stopped(0)", "after"}));
  EXPECT_EQ(m.getState(), calibUtil::stopped);
}

TEST(BaseState, StartWhileStoppedIsDroppedAndResetThenStartReachesComplete) {
  RecordingMachine m;
  bringToStopped(m);
  // stopped takes START and discards it. The second tick shows that it is not kept for a later
  // state.
  m.setCommand(calibUtil::START);
  EXPECT_EQ(m.tick(), (Calls{"stopped(0)", "after"}));
  EXPECT_EQ(m.tick(), (Calls{"stopped(0)", "after"}));  // the command is gone

  m.setCommand(calibUtil::RESET);
  // The tick that takes an accepted command only requests the move. The new state is entered, and
  // its handler called, one tick later.
  EXPECT_EQ(m.tick(), (Calls{"after"}));  // stopped moves, no handler
  EXPECT_EQ(m.tick(), (Calls{"changed 11>6", "resetting(1)", "after"}));
  EXPECT_EQ(m.tick(), (Calls{"changed 6>1", "idle(1)", "after"}));

  m.setCommand(calibUtil::START);
  EXPECT_EQ(m.tick(), (Calls{"after"}));  // the START tick
  EXPECT_EQ(m.tick(), (Calls{"changed 1>2", "starting(1)", "after"}));
  EXPECT_EQ(m.tick(), (Calls{"changed 2>3", "execute(1)", "after"}));
  EXPECT_EQ(m.tick(), (Calls{"changed 3>4", "completing(1)", "after"}));
  EXPECT_EQ(m.tick(), (Calls{"changed 4>5", "complete(1)", "after"}));  // four ticks after START
  EXPECT_EQ(m.tick(), (Calls{"complete(0)", "after"}));
}

// A machine kept in execute: its handler does not move on.
class HeldInExecute : public RecordingMachine {
 public:
  // Leaves out the base handler, so execute lasts until a command ends it and HOLD or ABORT can be
  // sent at a known point.
  void onExecute(bool first) override { calls.push_back(std::string("execute") + (first ? "(1)" : "(0)")); }
};

TEST(BaseState, HoldAndUnholdFromExecute) {
  HeldInExecute m;
  bringToIdle(m);
  m.setCommand(calibUtil::START);
  // Three ticks reach execute: idle takes START, starting is entered and moves on, execute is
  // entered.
  m.tick();
  m.tick();
  m.tick();
  ASSERT_EQ(m.getState(), calibUtil::execute);
  m.setCommand(calibUtil::HOLD);
  EXPECT_EQ(m.tick(), (Calls{"after"}));
  EXPECT_EQ(m.tick(), (Calls{"changed 3>7", "holding(1)", "after"}));
  EXPECT_EQ(m.tick(), (Calls{"changed 7>8", "held(1)", "after"}));
  m.setCommand(calibUtil::UNHOLD);
  EXPECT_EQ(m.tick(), (Calls{"after"}));
  EXPECT_EQ(m.tick(), (Calls{"changed 8>9", "unholding(1)", "after"}));
  // Execute is entered afresh after the hold, so its first flag is 1 again.
  EXPECT_EQ(m.tick(), (Calls{"changed 9>3", "execute(1)", "after"}));
}

TEST(BaseState, AbortInExecuteSkipsTheHandlerThenAbortingThenAborted) {
  HeldInExecute m;
  bringToIdle(m);
  m.setCommand(calibUtil::START);
  m.tick();
  m.tick();
  m.tick();
  ASSERT_EQ(m.getState(), calibUtil::execute);
  m.setCommand(calibUtil::ABORT);
  EXPECT_EQ(m.tick(), (Calls{"after"}));  // execute deactivated, onExecute not called
  // The flag is already off while getState() still gives execute; the next tick reports the change
  // as 3>12.
  EXPECT_FALSE(m.isActive(calibUtil::execute));
  EXPECT_EQ(m.tick(), (Calls{"changed 3>12", "aborting(1)", "after"}));
  EXPECT_EQ(m.tick(), (Calls{"changed 12>13", "aborted(1)", "after"}));
  // ABORT while aborted: its handler runs as usual and nothing changes.
  m.setCommand(calibUtil::ABORT);
  EXPECT_EQ(m.tick(), (Calls{"aborted(0)", "after"}));
  // CLEAR: clearing, then stopped.
  m.setCommand(calibUtil::CLEAR);
  // Three ticks again: aborted takes CLEAR, clearing is entered and moves on by itself, stopped is
  // entered.
  m.tick();
  m.tick();
  m.tick();
  EXPECT_EQ(m.getState(), calibUtil::stopped);
}

// There is room for one command only. Had RESET survived, the two ticks would have ended in
// resetting (6) instead of stopped (11).
TEST(BaseState, ALaterCommandReplacesOneNotTakenYet) {
  RecordingMachine m;
  bringToStopped(m);
  m.setCommand(calibUtil::RESET);
  m.setCommand(calibUtil::START);  // replaces RESET; dropped by stopped
  m.tick();
  m.tick();
  EXPECT_EQ(m.getState(), calibUtil::stopped);
}

// Both calls are made from execute and lead to completing. The second does not step on to
// complete, and execute still ends inactive.
TEST(BaseState, NextStateTwiceInOneHandlerLeavesTheSuccessorActive) {
  calibtest::CalibLogReader log;
  RecordingMachine m;
  m.doubleNext = true;
  bringToIdle(m);
  m.setCommand(calibUtil::START);
  m.tick();
  m.tick();
  m.tick();  // execute entered; nextState twice
  EXPECT_TRUE(m.isActive(calibUtil::completing));
  EXPECT_FALSE(m.isActive(calibUtil::execute));
  m.tick();
  EXPECT_EQ(m.getState(), calibUtil::completing);
}

TEST(BaseState, NamesAndSuccessors) {
  const char* const names[] = {"unknown",   "idle",     "starting", "execute", "completing",
                               "complete",  "resetting", "holding", "held",    "unholding",
                               "stopping",  "stopped",  "aborting", "aborted", "clearing"};
  // The index is printed on failure, to tell which state number has the wrong name.
  for (int i = 0; i < 15; ++i) EXPECT_EQ(baseState::getStateName(i), names[i]) << i;
  EXPECT_EQ(baseState::getStateName(15), "unknown");
  EXPECT_EQ(baseState::getStateName(-1), "unknown");
  // The index is the state and the value its successor. The main cycle is 1>2>3>4>5>6>1, a hold
  // returns by 7>8>9>3, stopping goes 10>11>6, and an abort runs 12>13>14>11, back to stopped.
  const int successors[] = {0, 2, 3, 4, 5, 6, 1, 8, 9, 3, 11, 6, 13, 14, 11};
  for (int i = 0; i < 15; ++i) EXPECT_EQ(baseState::successorOf(i), successors[i]) << i;
}

// Without a tick there is no current state to leave, so nextState() returns false and writes no
// log line.
TEST(BaseState, NextStateBeforeTheFirstEntryFailsSilently) {
  calibtest::CalibLogReader log;
  RecordingMachine m;
  EXPECT_FALSE(m.nextState());
  EXPECT_EQ(log.entries(), 0);
}

}  // namespace
