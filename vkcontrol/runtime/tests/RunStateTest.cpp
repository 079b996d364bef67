// The run-state machine against a recording double of its state data: the
// transition table, the order of the hooks of a transition, the edge cases
// of the states and a run through every state without an allocation.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "testsupport/AllocationCounter.h"
#include "vkcontrol/runtime/RuntimeState.h"
#include "vkcontrol/runtime/tests/RuntimeTestSupport.h"

namespace {

using runtime::RuntimeState;
namespace rs = runtime::run_state;

// Every call of the states as a fixed-size text, so that recording never
// allocates. Calls of the publisher are recorded in the same list.
class CallRecord {
 public:
  // The default argument -100 marks a call without an argument: add("stepProgram") is stored as
  // "stepProgram" and add("unlockAfterMotion", 0) as "unlockAfterMotion(0)". A real argument of
  // -100 would be stored as the bare name.
  void add(const char* name, int argument = -100) {
    // Once 512 entries are held, further calls are neither stored nor passed on to `events`. A
    // test that runs many cycles has to call clear() in between if it needs the later calls.
    if (n_ >= entries_.size()) return;
    if (argument == -100) {
      // snprintf writes into the fixed buffer and cuts the text at 47 characters, so a recorded
      // name together with its argument has to fit that length to be found again by count().
      std::snprintf(entries_[n_].data(), entries_[n_].size(), "%s", name);
    } else {
      std::snprintf(entries_[n_].data(), entries_[n_].size(), "%s(%d)", name, argument);
    }
    // The text is passed on at once, so that in an attached event log the calls and the log lines
    // stand in the order in which they happened.
    if (events != nullptr) events->add(entries_[n_].data());
    ++n_;
  }
  // Only the count goes back to zero. The texts stay until they are overwritten, and an attached
  // event log keeps what it already has.
  void clear() { n_ = 0; }
  // Compares whole texts. A call recorded with an argument is found only with it:
  // "unlockAfterMotion(0)" matches, "unlockAfterMotion" alone counts 0.
  std::size_t count(const char* name) const {
    std::size_t c = 0;
    for (std::size_t i = 0; i < n_; ++i) c += std::strcmp(entries_[i].data(), name) == 0 ? 1 : 0;
    return c;
  }
  // Builds strings and therefore allocates; keep it out of the stretch between two readings of the
  // allocation counter.
  std::vector<std::string> list() const {
    std::vector<std::string> v;
    for (std::size_t i = 0; i < n_; ++i) v.emplace_back(entries_[i].data());
    return v;
  }
  // Borrowed and null by default. It is set only where the order of the calls against the log
  // lines matters.
  runtimetest::EventLog* events = nullptr;

 private:
  // The texts lie inside the object, 512 times 48 bytes including the terminating zero, so
  // recording needs no heap.
  std::array<std::array<char, 48>, 512> entries_{};
  std::size_t n_ = 0;
};

// Its entries begin with "program", those of the state data's own notifications with
// "notifyProgram", so both ways of reporting a change can be told apart in the one list.
class RecordingPublisher : public runtime::IProgramStateChangePublisher {
 public:
  explicit RecordingPublisher(CallRecord& calls) : calls_(calls) {}
  void programStopped(std::int32_t p) override { calls_.add("programStopped", p); }
  void programStopping(std::int32_t p) override { calls_.add("programStopping", p); }
  void programRunning(std::int32_t p) override { calls_.add("programRunning", p); }
  void programPausing(std::int32_t p) override { calls_.add("programPausing", p); }
  void programPaused(std::int32_t p) override { calls_.add("programPaused", p); }
  void programResuming(std::int32_t p) override { calls_.add("programResuming", p); }
  void programRetracting(std::int32_t p) override { calls_.add("programRetracting", p); }

 private:
  CallRecord& calls_;
};

// Answers set by field; every call recorded.
class RecordingStateData : public runtime::IRuntimeStateData {
 public:
  explicit RecordingStateData(CallRecord& calls) : calls_(calls) {}

  // The limit passed in is ignored and not recorded: the field answers for every limit.
  bool isPositionDeviationAbove(double) override { return answer("isPositionDeviationAbove", deviationAbove); }
  bool isRetractionNeeded() override { return answer("isRetractionNeeded", retractionNeeded); }
  bool isTimeScaleZero() override { return answer("isTimeScaleZero", timeScaleZero); }
  bool isAtStandstill() override { return answer("isAtStandstill", atStandstill); }
  bool areExternalAxesStill() override { return answer("areExternalAxesStill", externalAxesStill); }
  bool hasProgram() override { return answer("hasProgram", program); }
  bool isProgramFinished() override { return answer("isProgramFinished", programFinished); }
  bool isMotionEndPlaying() override { return answer("isMotionEndPlaying", motionEndPlaying); }
  bool canHoldPause() override { return answer("canHoldPause", holdPause); }
  void savePausePoint() override { calls_.add("savePausePoint"); }
  // Forgets the pause point and the return move to it together, since there is nothing left to
  // return to. Stopped's enter hook comes through here, which is how a stop also ends a return
  // move that was braking.
  void clearPausePoint() override {
    calls_.add("clearPausePoint");
    atPausePoint = returnMove = false;
  }
  void requestResumeWhenSafe() override { calls_.add("requestResumeWhenSafe"); }
  bool isRobotControlAllowed() override { return answer("isRobotControlAllowed", controlAllowed); }
  bool isSafetyModeNormalOrReduced() override { return answer("isSafetyModeNormalOrReduced", safetyNormal); }
  void restorePausedState() override { calls_.add("restorePausedState"); }
  // The return value says whether the move is already finished. `returnMove` is set in either case
  // and stays set until releaseReturnMove() or clearPausePoint().
  bool startReturnMove() override {
    calls_.add("startReturnMove");
    returnMove = true;
    return returnMoveDoneAtStart;
  }
  void stepProgram() override { calls_.add("stepProgram"); }
  void resetAfterStop() override { calls_.add("resetAfterStop"); }
  void holdLastTarget() override { calls_.add("holdLastTarget"); }
  void notifyProgramStarted() override { calls_.add("notifyProgramStarted"); }
  void notifyProgramPaused() override { calls_.add("notifyProgramPaused"); }
  void notifyProgramStopped() override { calls_.add("notifyProgramStopped"); }
  void notifyProgramResumed() override { calls_.add("notifyProgramResumed"); }
  void endInterpreterMode() override { calls_.add("endInterpreterMode"); }
  void freezeTargetAtActual() override { calls_.add("freezeTargetAtActual"); }
  bool canResumeInPlace() override { return answer("canResumeInPlace", resumeInPlace); }
  // Has no field to set it: no test here takes the path of a blocked resume.
  bool isForceModeResumeBlocked() override { return answer("isForceModeResumeBlocked", false); }
  void markProgramRan() override { calls_.add("markProgramRan"); }
  bool stepReturnMove() override {
    calls_.add("stepReturnMove");
    // Counts down before it compares: with returnMoveSteps 1 the first step reports the end, with
    // 2 the first step gives 1 and goes on and the second gives 0 and ends.
    return --returnMoveSteps <= 0;
  }
  // Drops the move but keeps `atPausePoint`, so that a later resume still knows that the program
  // waits at the pause point.
  void releaseReturnMove() override {
    calls_.add("releaseReturnMove");
    returnMove = false;
  }
  void unlockAfterMotion(std::int32_t s) override { calls_.add("unlockAfterMotion", s); }
  void endSpecialControlMode() override { calls_.add("endSpecialControlMode"); }
  bool stepRetraction() override { return answer("stepRetraction", retractionDone); }
  void prepareRetraction() override { calls_.add("prepareRetraction"); }
  // Every request is recorded but only the last one is kept, which lets a test see an end state
  // being overridden.
  void setRetractionEndState(std::int32_t id) override {
    calls_.add("setRetractionEndState", id);
    retractionEnd = id;
  }
  std::int32_t retractionEndState() override {
    calls_.add("retractionEndState");
    return retractionEnd;
  }
  bool hasReturnMove() override { return answer("hasReturnMove", returnMove); }
  void checkPayload() override { calls_.add("checkPayload"); }
  void restoreSpeedFraction() override { calls_.add("restoreSpeedFraction"); }
  void rampSpeedFromZero() override { calls_.add("rampSpeedFromZero"); }
  // An entry has room for one integer, so the reason is recorded and the scale is left out.
  void setSpeedScale(double, std::int32_t reason) override { calls_.add("setSpeedScale", reason); }
  void clearProgramExceptionFlag() override { calls_.add("clearProgramExceptionFlag"); }
  void stopTracking() override { calls_.add("stopTracking"); }
  bool isRetractionToStop() override { return answer("isRetractionToStop", retractionToStop); }
  void holdActualPosition(std::int32_t code) override { calls_.add("holdActualPosition", code); }
  void clearBreakPointFlag() override { calls_.add("clearBreakPointFlag"); }
  void resetForceController() override { calls_.add("resetForceController"); }
  // This setter and its getter below leave no entry in the record. The exact call lists in the
  // tests therefore say nothing about whether they were called.
  void setProgramAtPausePoint(bool held) override { atPausePoint = held; }
  bool isProgramAtPausePoint() override { return atPausePoint; }
  void stepMotionAtPausePoint() override { calls_.add("stepMotionAtPausePoint"); }

  bool atPausePoint = false;
  // The defaults describe a loaded program that is not finished, on an arm that still moves, with
  // control allowed and no retraction needed. A test sets only the answers in which its case
  // differs.
  bool deviationAbove = false, retractionNeeded = false, timeScaleZero = false, atStandstill = false;
  bool externalAxesStill = true, program = true, programFinished = false, holdPause = true;
  bool motionEndPlaying = false;
  bool controlAllowed = true, safetyNormal = true, resumeInPlace = false, returnMoveDoneAtStart = false;
  bool returnMove = false, retractionDone = false, retractionToStop = false;
  // One step finishes the return move by default; tests that need it to last set 2 or 100.
  int returnMoveSteps = 1;
  // No end state requested yet. Row uses the same -1 for "not checked".
  std::int32_t retractionEnd = -1;

 private:
  // Questions are recorded like commands, so an empty record proves that a state did not even ask
  // one of the recorded questions.
  bool answer(const char* name, bool value) {
    calls_.add(name);
    return value;
  }
  CallRecord& calls_;
};

// A state machine with its doubles. The order of the members matters: `calls` is built first
// because the publisher and the data hold references to it, and `state` is destroyed first because
// it owns the data and was given the publisher's address.
struct Machine {
  Machine() : publisher(calls) {
    auto d = std::make_unique<RecordingStateData>(calls);
    // Taken before the move below, which leaves `d` empty. The pointer is borrowed and valid only
    // as long as `state` lives.
    data = d.get();
    state = std::make_unique<RuntimeState>(std::move(d), &publisher);
  }
  // The state entered and the calls so far forgotten.
  void enter(const runtime::RuntimeStateClass& s) {
    // A new machine is in Stopped but has not run its enter hook. Doing this first keeps those
    // calls out of the transition under test.
    state->update();  // Stopped's first enter
    // Goes straight to the state without the conditions that normally lead there, so a test can
    // start in Retracting or Resuming directly. The enter hook sees whatever the data answers at
    // this moment.
    state->transitionTo(s);
    calls.clear();
  }
  CallRecord calls;
  RecordingPublisher publisher;
  RecordingStateData* data;
  std::unique_ptr<RuntimeState> state;
};

// The calls from outside that can change the state, as values, so that a table row can name one.
enum class Trigger { Update, Start, Stop, Pause, PauseWhenSafe, Resume, ResumeIfSafe, ForceStopped };

// The flag of pause() asks for a resume as soon as it is safe; it is what tells Pause from
// PauseWhenSafe.
void fire(RuntimeState& s, Trigger t) {
  switch (t) {
    case Trigger::Update: s.update(); break;
    case Trigger::Start: s.start(); break;
    case Trigger::Stop: s.stop(); break;
    case Trigger::Pause: s.pause(false); break;
    case Trigger::PauseWhenSafe: s.pause(true); break;
    case Trigger::Resume: s.resume(); break;
    case Trigger::ResumeIfSafe: s.resumeIfSafe(); break;
    case Trigger::ForceStopped: s.forceStopped(); break;
  }
}

// One case of the table: starting in `from`, with the answers changed by `setUp`, a single
// `trigger` has to lead to `to`.
struct Row {
  const char* name;
  const runtime::RuntimeStateClass* from;
  // A plain function pointer, so a lambda in the table must not capture anything. It is called for
  // every row and must not be null; rows without changes use nothing().
  void (*setUp)(RecordingStateData&);
  Trigger trigger;
  std::int32_t to;
  // With -1 the end state is not compared. The rows that start in Retracting leave it so, because
  // they set the end state themselves.
  std::int32_t retractionEnd;  // expected end state when `to` is Retracting
};

void nothing(RecordingStateData&) {}

// Each row triggers exactly once, so `to` is the state after one call and not where the machine
// would settle later.
TEST(RunStateTest, TransitionTable) {
  // Neighbouring rows often differ in one answer only, to pin down the condition that decides. A
  // finished program takes Running to Stopping, for example, but with `motionEndPlaying` also set
  // it stays in Running.
  const Row rows[] = {
      {"any forceStopped", &RuntimeState::paused, nothing, Trigger::ForceStopped, rs::STOPPED, -1},
      {"Stopped start with program", &RuntimeState::stopped, nothing, Trigger::Start, rs::RUNNING, -1},
      {"Stopped start without program", &RuntimeState::stopped, [](RecordingStateData& d) { d.program = false; },
       Trigger::Start, rs::STOPPED, -1},
      {"Running update, program finished", &RuntimeState::running,
       [](RecordingStateData& d) { d.programFinished = true; }, Trigger::Update, rs::STOPPING, -1},
      {"Running update, program finished, its last move's rest playing", &RuntimeState::running,
       [](RecordingStateData& d) { d.programFinished = d.motionEndPlaying = true; }, Trigger::Update, rs::RUNNING,
       -1},
      {"Running update, no program", &RuntimeState::running, [](RecordingStateData& d) { d.program = false; },
       Trigger::Update, rs::STOPPING, -1},
      {"Running update, program runs", &RuntimeState::running, nothing, Trigger::Update, rs::RUNNING, -1},
      {"Running pause", &RuntimeState::running, nothing, Trigger::Pause, rs::PAUSING, -1},
      {"Running stop", &RuntimeState::running, nothing, Trigger::Stop, rs::STOPPING, -1},
      {"Pausing update, cannot hold", &RuntimeState::pausing, [](RecordingStateData& d) { d.holdPause = false; },
       Trigger::Update, rs::STOPPING, -1},
      {"Pausing update, finished, still decelerating", &RuntimeState::pausing,
       [](RecordingStateData& d) { d.programFinished = true; }, Trigger::Update, rs::PAUSING, -1},
      {"Pausing update, finished, standstill", &RuntimeState::pausing,
       [](RecordingStateData& d) { d.programFinished = d.atStandstill = true; }, Trigger::Update, rs::STOPPED, -1},
      {"Pausing update, finished, zero time scale", &RuntimeState::pausing,
       [](RecordingStateData& d) { d.programFinished = d.timeScaleZero = true; }, Trigger::Update, rs::STOPPED, -1},
      {"Pausing update, finished, retraction", &RuntimeState::pausing,
       [](RecordingStateData& d) { d.programFinished = d.retractionNeeded = true; }, Trigger::Update,
       rs::RETRACTING, rs::STOPPED},
      {"Pausing update, standstill", &RuntimeState::pausing, [](RecordingStateData& d) { d.atStandstill = true; },
       Trigger::Update, rs::PAUSED, -1},
      {"Pausing update, zero time scale", &RuntimeState::pausing,
       [](RecordingStateData& d) { d.timeScaleZero = true; }, Trigger::Update, rs::PAUSED, -1},
      {"Pausing update, standstill, retraction", &RuntimeState::pausing,
       [](RecordingStateData& d) { d.atStandstill = d.retractionNeeded = true; }, Trigger::Update, rs::RETRACTING,
       rs::PAUSED},
      {"Pausing update, decelerating", &RuntimeState::pausing, nothing, Trigger::Update, rs::PAUSING, -1},
      {"Pausing stop", &RuntimeState::pausing, nothing, Trigger::Stop, rs::STOPPING, -1},
      {"Pausing resume", &RuntimeState::pausing, nothing, Trigger::Resume, rs::RUNNING, -1},
      {"Pausing resume, no control", &RuntimeState::pausing,
       [](RecordingStateData& d) { d.controlAllowed = false; }, Trigger::Resume, rs::PAUSING, -1},
      {"Pausing resumeIfSafe", &RuntimeState::pausing, nothing, Trigger::ResumeIfSafe, rs::RUNNING, -1},
      {"Pausing resumeIfSafe, unsafe", &RuntimeState::pausing, [](RecordingStateData& d) { d.safetyNormal = false; },
       Trigger::ResumeIfSafe, rs::PAUSING, -1},
      {"Paused stop", &RuntimeState::paused, nothing, Trigger::Stop, rs::STOPPED, -1},
      {"Paused resume, moved away", &RuntimeState::paused, [](RecordingStateData& d) { d.deviationAbove = true; },
       Trigger::Resume, rs::STOPPED, -1},
      {"Paused resume, moved away, resumes in place", &RuntimeState::paused,
       [](RecordingStateData& d) { d.deviationAbove = d.resumeInPlace = true; }, Trigger::Resume, rs::RESUMING, -1},
      {"Paused resume", &RuntimeState::paused, nothing, Trigger::Resume, rs::RESUMING, -1},
      {"Paused resume, no control", &RuntimeState::paused, [](RecordingStateData& d) { d.controlAllowed = false; },
       Trigger::Resume, rs::PAUSED, -1},
      {"Paused resumeIfSafe", &RuntimeState::paused, nothing, Trigger::ResumeIfSafe, rs::RESUMING, -1},
      {"Paused pause", &RuntimeState::paused, nothing, Trigger::Pause, rs::PAUSED, -1},
      {"Resuming update, in place", &RuntimeState::resuming, [](RecordingStateData& d) { d.resumeInPlace = true; },
       Trigger::Update, rs::RUNNING, -1},
      {"Resuming update, return move done at start", &RuntimeState::resuming,
       [](RecordingStateData& d) { d.returnMoveDoneAtStart = true; }, Trigger::Update, rs::RUNNING, -1},
      {"Resuming update, return move running", &RuntimeState::resuming,
       [](RecordingStateData& d) { d.returnMoveSteps = 2; }, Trigger::Update, rs::RESUMING, -1},
      {"Resuming update, retraction", &RuntimeState::resuming,
       [](RecordingStateData& d) { d.retractionNeeded = true; }, Trigger::Update, rs::RETRACTING, rs::STOPPED},
      {"Resuming update, no program", &RuntimeState::resuming, [](RecordingStateData& d) { d.program = false; },
       Trigger::Update, rs::STOPPED, -1},
      {"Resuming pause", &RuntimeState::resuming, nothing, Trigger::Pause, rs::PAUSING, -1},
      {"Resuming pause, no program", &RuntimeState::resuming, [](RecordingStateData& d) { d.program = false; },
       Trigger::Pause, rs::RESUMING, -1},
      {"Resuming stop", &RuntimeState::resuming, nothing, Trigger::Stop, rs::STOPPING, -1},
      {"Stopping update, standstill", &RuntimeState::stopping, [](RecordingStateData& d) { d.atStandstill = true; },
       Trigger::Update, rs::STOPPED, -1},
      {"Stopping update, standstill, retraction", &RuntimeState::stopping,
       [](RecordingStateData& d) { d.atStandstill = d.retractionNeeded = true; }, Trigger::Update, rs::RETRACTING,
       rs::STOPPED},
      {"Stopping update, external axes moving", &RuntimeState::stopping,
       [](RecordingStateData& d) {
         d.atStandstill = true;
         // The arm alone being at rest is not enough: Stopping waits for the external axes as
         // well.
         d.externalAxesStill = false;
       },
       Trigger::Update, rs::STOPPING, -1},
      {"Stopping update, decelerating", &RuntimeState::stopping, nothing, Trigger::Update, rs::STOPPING, -1},
      {"Stopping pause", &RuntimeState::stopping, nothing, Trigger::Pause, rs::STOPPING, -1},
      {"Retracting update, done, end Paused", &RuntimeState::retracting,
       [](RecordingStateData& d) {
         d.retractionDone = true;
         // The end state decides where a finished retraction leads. It is written after enter(),
         // so nothing done on entering can replace it.
         d.retractionEnd = rs::PAUSED;
       },
       Trigger::Update, rs::PAUSED, -1},
      {"Retracting update, done, end Stopped", &RuntimeState::retracting,
       [](RecordingStateData& d) {
         d.retractionDone = true;
         d.retractionEnd = rs::STOPPED;
       },
       Trigger::Update, rs::STOPPED, -1},
      {"Retracting update, done, other end", &RuntimeState::retracting,
       [](RecordingStateData& d) {
         d.retractionDone = true;
         // Running is not an end that Retracting accepts: it stays where it is although the
         // retraction is done.
         d.retractionEnd = rs::RUNNING;
       },
       Trigger::Update, rs::RETRACTING, -1},
  };
  for (const Row& row : rows) {
    // Adds the row's name to a failure message, which would otherwise only give the line shared by
    // all rows.
    SCOPED_TRACE(row.name);
    // A new machine for each row, so that neither answers nor calls carry over from the row
    // before.
    Machine m;
    m.enter(*row.from);
    // Runs after enter(), so the enter hook saw the defaults and the changed answers act on the
    // trigger alone.
    row.setUp(*m.data);
    fire(*m.state, row.trigger);
    EXPECT_EQ(m.state->id(), row.to);
    // Checked where the row expects a retraction: it must also have been told in which state to
    // end.
    if (row.retractionEnd != -1) {
      EXPECT_EQ(m.data->retractionEnd, row.retractionEnd);
    }
  }
}

// One transition, from Pausing to Paused, followed call by call with the log line in between.
TEST(RunStateTest, TransitionRunsExitLogNotifyEnterInOrder) {
  Machine m;
  m.enter(RuntimeState::pausing);
  // Created after enter(), so the log line of the transition into Pausing is not in it.
  runtimetest::EventLog events;
  // From here on the recorded calls go into the same list as the log lines, which have the prefix
  // "log:".
  m.calls.events = &events;
  m.data->atStandstill = true;
  m.state->update();
  ASSERT_EQ(m.state->id(), rs::PAUSED);
  // The update's questions, then exit hook, log line, notification and
  // enter hook of the transition.
  const std::vector<std::string> expected{
      "stepProgram",         "canHoldPause", "isProgramFinished", "isAtStandstill", "isRetractionNeeded",
      "savePausePoint",
      "log:Runtime state change: from PROGRAM_STATE_PAUSING to PROGRAM_STATE_PAUSED",
      "programPaused(3)",
      "notifyProgramPaused", "releaseReturnMove", "endSpecialControlMode", "stopTracking", "unlockAfterMotion(0)"};
  // The whole list is compared: a call too many or in another place fails as well as a missing
  // one.
  EXPECT_EQ(events.events, expected);
}

// The constructor only selects Stopped; its enter hook waits for the first update. A forced stop
// in Stopped is then a full transition from Stopped to itself.
TEST(RunStateTest, FirstUpdateEntersStoppedAndForcedStopReentersIt) {
  Machine m;
  EXPECT_EQ(m.state->id(), rs::STOPPED);
  EXPECT_FALSE(m.state->isEntered());
  m.state->update();
  // No "programStopped" is in the list: the first entry runs the hook, but it is not a transition
  // and so nothing is published.
  EXPECT_EQ(m.calls.list(), (std::vector<std::string>{"clearPausePoint", "resetAfterStop", "notifyProgramStopped",
                                                     "endInterpreterMode", "endSpecialControlMode", "stopTracking",
                                                     "unlockAfterMotion(0)", "holdLastTarget"}));
  // The update that entered the state already counts as its first cycle.
  EXPECT_EQ(m.state->cyclesInState(), 1u);
  m.calls.clear();
  runtimetest::EventLog events;
  m.state->forceStopped();
  // The record was cleared, so this one call comes from the second run of the enter hook.
  EXPECT_EQ(m.calls.count("resetAfterStop"), 1u);
  EXPECT_EQ(m.calls.count("programStopped(1)"), 1u);
  // The record is not attached to this event log, so its first event is the log line of the
  // transition.
  EXPECT_EQ(events.events.front(), "log:Runtime state change: from PROGRAM_STATE_STOPPED to PROGRAM_STATE_STOPPED");
}

TEST(RunStateTest, StartWithoutProgramSendsNothing) {
  Machine m;
  m.enter(RuntimeState::stopped);
  m.data->program = false;
  m.state->start();
  // The force controller is reset before the program is asked for, so that happens even when the
  // start comes to nothing. No notification and no enter hook follow.
  EXPECT_EQ(m.calls.list(), (std::vector<std::string>{"resetForceController", "hasProgram"}));
  m.data->program = true;
  m.state->start();
  // The record was not cleared, but the list above had none of these calls, so each count belongs
  // to the second start.
  EXPECT_EQ(m.calls.count("notifyProgramStarted"), 1u);
  // The 1 is the reason given with the speed scale, not the scale.
  EXPECT_EQ(m.calls.count("setSpeedScale(1)"), 1u);
  EXPECT_EQ(m.calls.count("markProgramRan"), 1u);  // Running's enter hook
}

// A stop does not break off a retraction. It only changes the end state from Paused to Stopped,
// and the change of state comes when the retraction is done.
TEST(RunStateTest, StopWhileRetractingEndsItInStopped) {
  Machine m;
  m.data->retractionToStop = false;
  m.enter(RuntimeState::retracting);
  // As if the retraction had begun from a pause and would end in Paused.
  m.data->retractionEnd = rs::PAUSED;
  m.state->stop();
  EXPECT_EQ(m.state->id(), rs::RETRACTING);
  EXPECT_EQ(m.data->retractionEnd, rs::STOPPED);
  m.data->retractionDone = true;
  m.state->update();
  EXPECT_EQ(m.state->id(), rs::STOPPED);
}

// Pausing at standstill asks for a retraction that ends in Paused, as the transition table shows.
// Since `retractionToStop` is set, a second request follows and Stopped is what remains.
TEST(RunStateTest, RetractionToStopOverridesTheRequestedEnd) {
  Machine m;
  m.enter(RuntimeState::pausing);
  m.data->atStandstill = m.data->retractionNeeded = m.data->retractionToStop = true;
  m.state->update();
  EXPECT_EQ(m.state->id(), rs::RETRACTING);
  EXPECT_EQ(m.data->retractionEnd, rs::STOPPED);
  // Both requests are in the record although the data keeps only the last one; the override
  // replaces the first request and does not suppress it.
  EXPECT_EQ(m.calls.count("setRetractionEndState(4)"), 1u);
  EXPECT_EQ(m.calls.count("setRetractionEndState(1)"), 1u);
  EXPECT_EQ(m.calls.count("prepareRetraction"), 1u);
}

TEST(RunStateTest, PausedChecksThePayloadOnceOnTheHundredthCycle) {
  Machine m;
  m.enter(RuntimeState::paused);
  for (int i = 1; i <= 300; ++i) {
    m.state->update();
    // Checked in every cycle: none in cycles 1 to 99, one from cycle 100 on, and no second one at
    // 200 or 300.
    EXPECT_EQ(m.calls.count("checkPayload"), i < 100 ? 0u : 1u) << "cycle " << i;
  }
}

// Even a resume that ends in Stopped, because the arm was moved away, is first announced as a
// resume.
TEST(RunStateTest, ResumedIsNotifiedBeforeTheStopDecision) {
  Machine m;
  m.enter(RuntimeState::paused);
  // `resumeInPlace` stays false, so the deviation leads to Stopped; with both set, the transition
  // table expects Resuming.
  m.data->deviationAbove = true;
  m.state->resume();
  const auto calls = m.calls.list();
  // The rest of the test is given up if the list is shorter, as the lines below index into it.
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[0], "isRobotControlAllowed");
  EXPECT_EQ(calls[1], "notifyProgramResumed");
  EXPECT_EQ(m.state->id(), rs::STOPPED);
}

// While it is not safe the request is raised again, so the wish to resume is not lost. Only
// Pausing and Paused act on the call.
TEST(RunStateTest, ResumeIfSafeReraisesWhileUnsafeAndIsIgnoredElsewhere) {
  Machine m;
  m.enter(RuntimeState::paused);
  m.data->safetyNormal = false;
  m.state->resumeIfSafe();
  EXPECT_EQ(m.calls.count("requestResumeWhenSafe"), 1u);
  EXPECT_EQ(m.state->id(), rs::PAUSED);
  const runtime::RuntimeStateClass* others[] = {&RuntimeState::running, &RuntimeState::stopping,
                                                &RuntimeState::resuming, &RuntimeState::retracting,
                                                &RuntimeState::stopped};
  for (const runtime::RuntimeStateClass* s : others) {
    Machine other;
    other.enter(*s);
    other.state->resumeIfSafe();
    EXPECT_EQ(other.state->id(), s->id());
    // Not even the safety question may be asked in these states, let alone a new request raised.
    EXPECT_TRUE(other.calls.list().empty()) << s->id();
  }
}

// Two steps make the return move last over two updates. The first starts it and takes a step in
// the same cycle, 2 to 1; the second takes it to 0 and goes on to Running.
TEST(RunStateTest, ResumingStepsAReturnMoveStartedInTheSameCycle) {
  Machine m;
  m.enter(RuntimeState::resuming);
  m.data->returnMoveSteps = 2;
  m.state->update();
  EXPECT_EQ(m.calls.count("startReturnMove"), 1u);
  EXPECT_EQ(m.calls.count("stepReturnMove"), 1u);
  EXPECT_EQ(m.state->id(), rs::RESUMING);
  m.calls.clear();
  m.state->update();
  // The move begun in the first cycle is still held, so it is stepped and not started anew.
  EXPECT_EQ(m.calls.count("startReturnMove"), 0u);
  EXPECT_EQ(m.state->id(), rs::RUNNING);
  EXPECT_EQ(m.calls.count("releaseReturnMove"), 1u);  // Resuming's exit hook
  EXPECT_EQ(m.calls.count("restorePausedState"), 1u);
  EXPECT_EQ(m.calls.count("rampSpeedFromZero"), 1u);
}

// A pause or a stop raised while the arm is brought back to the pause point
// finds the program where it paused: the return move brakes, the program is
// not stepped, and the next resume returns to the same point before the
// program goes on.
TEST(RunStateTest, APauseOrStopDuringTheReturnBrakesTheReturnMoveNotTheProgram) {
  for (const Trigger trigger : {Trigger::Pause, Trigger::Stop}) {
    SCOPED_TRACE(trigger == Trigger::Pause ? "pause" : "stop");
    Machine m;
    m.enter(RuntimeState::resuming);
    m.data->atPausePoint = true;  // set by Resuming's enter hook
    // Long enough not to finish within the test; otherwise Resuming could go on to Running before
    // the trigger comes.
    m.data->returnMoveSteps = 100;
    m.state->update();  // the return move starts
    // Without a return move under way the checks below would test nothing.
    ASSERT_TRUE(m.data->returnMove);
    fire(*m.state, trigger);
    EXPECT_EQ(m.state->id(), trigger == Trigger::Pause ? rs::PAUSING : rs::STOPPING);
    EXPECT_TRUE(m.data->returnMove);  // kept to brake
    m.calls.clear();
    m.state->update();
    EXPECT_EQ(m.calls.count("stepProgram"), 0u);
    // Only the motion is stepped while braking. Stepping the program would move it on from the
    // point at which it paused.
    EXPECT_EQ(m.calls.count("stepMotionAtPausePoint"), 1u);
    m.data->atStandstill = true;
    m.state->update();
    EXPECT_EQ(m.state->id(), trigger == Trigger::Pause ? rs::PAUSED : rs::STOPPED);
    // Both ways end the move: Paused releases it in its enter hook, and Stopped clears it together
    // with the pause point.
    EXPECT_FALSE(m.data->returnMove);
  }
}

// A resume before standstill keeps the braking return move; one after standstill has to begin a
// new one. The two halves of the test show both.
TEST(RunStateTest, AResumeWhileTheReturnBrakesGoesOnWithTheReturn) {
  Machine m;
  m.enter(RuntimeState::resuming);
  m.data->atPausePoint = true;
  m.data->returnMoveSteps = 100;
  m.state->update();
  m.state->pause(false);
  m.calls.clear();
  m.state->resume();
  // Not Running, as for an ordinary resume out of Pausing: the arm has not reached the pause point
  // yet.
  EXPECT_EQ(m.state->id(), rs::RESUMING);
  EXPECT_EQ(m.calls.count("restoreSpeedFraction"), 0u);
  // The braking return move goes on from its speeds: no hold, no new move.
  EXPECT_EQ(m.calls.count("holdActualPosition(52)"), 0u);
  m.state->update();
  EXPECT_EQ(m.calls.count("startReturnMove"), 0u);
  EXPECT_EQ(m.calls.count("stepReturnMove"), 1u);
  // A pause that has braked to rest goes through Paused: the next resume
  // holds where the arm stands and starts a new move to the pause point.
  Machine p;
  p.enter(RuntimeState::resuming);
  p.data->atPausePoint = true;
  p.data->returnMoveSteps = 100;
  p.state->update();
  p.state->pause(false);
  // Standstill lets the next update enter Paused, whose enter hook releases the return move.
  p.data->atStandstill = true;
  p.state->update();
  ASSERT_EQ(p.state->id(), rs::PAUSED);
  // Drops the first return move from the record, so that the counts below belong to the second
  // resume.
  p.calls.clear();
  p.state->resume();
  p.state->update();
  EXPECT_EQ(p.calls.count("holdActualPosition(52)"), 1u);
  EXPECT_EQ(p.calls.count("startReturnMove"), 1u);
  // The new move still has steps left, so the program keeps waiting.
  EXPECT_EQ(p.calls.count("stepProgram"), 0u);
}

// Two pauses, out of Running with the wish to resume and out of Resuming with a return move under
// way.
TEST(RunStateTest, PauseWithResumeWhenSafeAsksForTheResume) {
  Machine m;
  m.enter(RuntimeState::running);
  m.state->pause(true);
  // A pause out of Running first drops the old pause point, as the program has moved on since.
  EXPECT_EQ(m.calls.list().front(), "clearPausePoint");
  EXPECT_EQ(m.calls.count("requestResumeWhenSafe"), 1u);
  EXPECT_EQ(m.state->id(), rs::PAUSING);
  Machine r;
  r.enter(RuntimeState::resuming);
  // Set by hand in place of an update that would start the move.
  r.data->returnMove = true;
  r.state->pause(false);
  EXPECT_EQ(r.calls.count("unlockAfterMotion(1)"), 1u);
  EXPECT_EQ(r.state->id(), rs::PAUSING);
}

// The walk passes through all seven states. The record writes into fixed buffers and no event log
// is attached, so the doubles' recording adds no allocation of its own.
TEST(RunStateTest, TransitionsAllocateNothing) {
  Machine m;
  m.state->update();
  m.calls.clear();
  // Read after the machine is built and has entered Stopped, so only the transitions are measured.
  const long before = vktest::allocationCount();
  m.state->start();                // Running
  m.state->pause(false);           // Pausing
  // Stays set for the rest of the test, so every later update in Stopping finds the arm at rest
  // and leaves the state at once.
  m.data->atStandstill = true;
  m.state->update();               // Paused
  m.state->resume();               // Resuming
  m.data->resumeInPlace = true;
  m.state->update();               // Running
  m.state->stop();                 // Stopping
  m.state->update();               // Stopped
  // Has no effect on the forced stop, which goes straight to Stopped. It makes the later update in
  // Stopping turn to Retracting.
  m.data->retractionNeeded = true;
  m.state->forceStopped();         // Stopped again
  m.state->start();
  m.state->stop();
  m.state->update();               // Stopping -> Retracting
  m.data->retractionDone = true;
  m.state->update();               // Retracting -> Stopped
  // Read before the checks, so that nothing they allocate is counted.
  const long after = vktest::allocationCount();
  EXPECT_EQ(after - before, 0);
  EXPECT_EQ(m.state->id(), rs::STOPPED);
}

}  // namespace
