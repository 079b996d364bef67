// The program player: the request compare-and-swap (raise, cancel, pause),
// the per-cycle dispatch, and the client notifications.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "utility/Log.h"
#include "vkcontrol/runtime/BreakPointHandler.h"
#include "vkcontrol/runtime/ProgramPlayer.h"
#include "vkcontrol/runtime/RuntimeState.h"
#include "vkcontrol/runtime/tests/RuntimeTestSupport.h"

namespace {

using runtime::ProgramPlayer;
using runtimetest::RecordingMessageQueue;

// Records which request operation reached it.
class RecordingState : public runtime::RuntimeStateBase {
 public:
  // StepUpdatesThenAppliesOneRequest expects currentStateId() to answer this 2, so the player has
  // to ask the installed state for its id.
  std::int32_t id() const override { return 2; }
  RuntimeStateBase* update() override { return note("update"); }
  // The flag goes into the recorded text so that the two pause requests can be told apart: code 3
  // arrives as "pause(true)", code 5 as "pause(false)".
  RuntimeStateBase* pause(bool safe) override { return note(safe ? "pause(true)" : "pause(false)"); }
  RuntimeStateBase* stop() override { return note("stop"); }
  RuntimeStateBase* resumeIfSafe() override { return note("resumeIfSafe"); }
  RuntimeStateBase* resume() override { return note("resume"); }
  RuntimeStateBase* start() override { return note("start"); }
  RuntimeStateBase* forceStopped() override { return note("forceStopped"); }
  // Kept in call order, so a test can check that update came first and that nothing was called
  // twice.
  std::vector<std::string> calls;

 private:
  // Returns the recorder itself. Whichever operation the player calls, it gets this same object
  // back, and later calls go on landing in one list.
  RuntimeStateBase* note(const char* c) {
    calls.emplace_back(c);
    return this;
  }
};

// raiseRequest is a maximum: the larger of the pending and the raised code remains, and 0 is no
// request at all. The return value is what was pending before, whether or not the raise took
// effect.
TEST(ProgramPlayerTest, RaiseOnlyReplacesAWeakerRequest) {
  struct Case {
    std::uint8_t pending, raised, expected;
  };
  // {5, 2, 5} keeps the pending 5, {5, 6, 6} replaces it, {4, 4, 4} covers equal codes, and {0, 2,
  // 2} starts from no request.
  const Case cases[] = {{0, 2, 2}, {5, 2, 5}, {5, 6, 6}, {6, 1, 6}, {4, 4, 4}, {1, 3, 3}, {3, 4, 4}};
  for (const Case& c : cases) {
    ProgramPlayer player(nullptr, nullptr, nullptr);
    player.setRequest(c.pending);
    // For {6, 1, 6} the call returns 6 and leaves 6; for {0, 2, 2} it returns 0 and leaves 2. A
    // caller can thus see from a smaller return value that its own code was stored.
    EXPECT_EQ(player.raiseRequest(c.raised), c.pending);
    EXPECT_EQ(player.request(), c.expected) << int(c.pending) << " raised to " << int(c.raised);
  }
}

// pause() turns its argument into a request code, 1 into 3 and 0 into 5, and passes through the
// same comparison as raiseRequest.
TEST(ProgramPlayerTest, PauseKindsFollowTheSameRule) {
  ProgramPlayer player(nullptr, nullptr, nullptr);
  player.setRequest(4);
  player.pause(1);  // 3 is weaker than 4
  EXPECT_EQ(player.request(), 4);
  player.pause(0);
  EXPECT_EQ(player.request(), 5);
}

// cancelRequest swaps to 0 if the pending code equals its argument exactly. Another request that
// has meanwhile replaced the cancelled one therefore survives, and the false result tells the
// caller so.
TEST(ProgramPlayerTest, CancelClearsOnlyTheSameRequest) {
  ProgramPlayer player(nullptr, nullptr, nullptr);
  for (std::uint8_t pending : {5, 6}) {
    player.setRequest(pending);
    EXPECT_FALSE(player.cancelRequest(1));
    EXPECT_EQ(player.request(), pending);
  }
  // setRequest stores without comparing. A 6 is still pending from the loop, and raiseRequest(1)
  // would leave it there.
  player.setRequest(1);
  EXPECT_TRUE(player.cancelRequest(1));
  EXPECT_EQ(player.request(), 0);
}

// Nothing in the threads lowers a request, so once a 6 is stored it has to survive every
// interleaving. An update lost between reading and writing would show as a smaller final code.
TEST(ProgramPlayerTest, ConcurrentRaisesKeepTheStrongest) {
  for (int round = 0; round < 20; ++round) {
    ProgramPlayer player(nullptr, nullptr, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&player, t] {
        for (int i = 0; i < 1000; ++i) {
          // The code runs through 1 to 6. Since 7 % 6 is 1, it equals (i + t) % 6 + 1: thread 0
          // reaches 6 at i = 5, thread 1 at i = 4, thread 3 at i = 2. For thread 2 the 6 falls on
          // i = 3, 9, 15 and so on, which take the pause branch, so the other three threads supply
          // it.
          const std::uint8_t code = static_cast<std::uint8_t>((i * 7 + t) % 6 + 1);
          if (i % 3 == 0) {
            // Even i raises code 5 and odd i raises code 3, which puts pause() into the same race
            // as raiseRequest.
            player.pause(static_cast<std::uint8_t>(i % 2));
          } else {
            player.raiseRequest(code);
          }
        }
      });
    }
    // The threads hold a reference to player, so they must end before it is read and destroyed.
    // Destroying a joinable std::thread would also terminate the process.
    for (auto& t : threads) t.join();
    EXPECT_EQ(player.request(), 6);
  }
}

// One step calls update on the state, then the operation for the pending code, then leaves the
// request at 0.
TEST(ProgramPlayerTest, StepUpdatesThenAppliesOneRequest) {
  const std::pair<std::uint8_t, const char*> dispatch[] = {{1, "resume"}, {2, "start"},        {3, "pause(true)"},
                                                           {4, "resumeIfSafe"}, {5, "pause(false)"}, {6, "stop"}};
  for (const auto& d : dispatch) {
    RecordingState state;
    ProgramPlayer player(nullptr, nullptr, nullptr);
    player.setState(&state);
    player.setRequest(d.first);
    player.step();
    EXPECT_EQ(state.calls, (std::vector<std::string>{"update", d.second}));
    EXPECT_EQ(player.request(), 0);
  }
  RecordingState state;
  ProgramPlayer player(nullptr, nullptr, nullptr);
  player.setState(&state);
  EXPECT_EQ(player.currentStateId(), 2);
  utility::LogCapture log;
  // 7 lies outside the codes 1 to 6. The first step logs it, calls no operation and still consumes
  // it, which is why the second step adds just another "update" and no second log line.
  player.setRequest(7);
  player.step();
  player.step();
  EXPECT_EQ(state.calls, (std::vector<std::string>{"update", "update"}));
  EXPECT_EQ(log.count("ProgramRequest has invalid value: 7"), 1u);
  // forceStop reaches the state directly; no step is needed to carry it out.
  player.forceStop();
  EXPECT_EQ(state.calls.back(), "forceStopped");
}

TEST(ProgramPlayerTest, AStopInTheSameCycleWinsOverPauseAndStart) {
  // Requests raised within one cycle leave only the strongest; the weaker
  // ones are not applied later.
  RecordingState state;
  ProgramPlayer player(nullptr, nullptr, nullptr);
  player.setState(&state);
  // The pending code goes from 0 to 5, then to 6, and the 2 is dropped because 6 is larger.
  player.pause(0);
  player.raiseRequest(6);
  player.raiseRequest(2);
  player.step();
  EXPECT_EQ(state.calls.back(), "stop");
  // Had the 5 or the 2 been queued, this step would end in a pause or a start instead of a bare
  // update.
  player.step();
  EXPECT_EQ(state.calls.back(), "update");
}

// Member order matters: parts must exist before program is built from it, and breakPoints and
// queue before player takes their addresses. Destruction runs in reverse, so player goes first.
class PlayerNotifications : public ::testing::Test {
 protected:
  runtimetest::ProgramParts parts;
  std::unique_ptr<runtime::Program> program = runtimetest::makeProgram(parts, "pick_and_place");
  runtime::BreakPointHandler breakPoints;
  RecordingMessageQueue queue;
  ProgramPlayer player{&breakPoints, &queue, nullptr};
};

TEST_F(PlayerNotifications, TheFourKeyMessages) {
  player.notifyStarted(program.get());
  player.notifyPaused(program.get());
  player.notifyResumed(program.get());
  player.notifyStopped(program.get());
  const auto sent = queue.inChannel("quiet");
  ASSERT_EQ(sent.size(), 4u);
  const char* titles[] = {"PROGRAM_XXX_STARTED", "PROGRAM_XXX_PAUSED", "PROGRAM_XXX_RESUMED", "PROGRAM_XXX_STOPPED"};
  for (std::size_t i = 0; i < 4; ++i) {
    const auto& b = sent[i].bytes;
    EXPECT_EQ(sent[i].type, 7);
    EXPECT_EQ(b[13], 253);
    EXPECT_EQ(runtimetest::be32At(b, 15), 0u);  // code
    EXPECT_EQ(runtimetest::be32At(b, 19), 0u);  // argument
    // The title is length-prefixed while the program name simply fills the rest.
    // "PROGRAM_XXX_STARTED" has 19 characters, so it occupies bytes 24 to 42 and the name starts
    // at byte 43.
    const std::size_t titleLength = b[23];
    EXPECT_EQ(std::string(b.begin() + 24, b.begin() + 24 + static_cast<long>(titleLength)), titles[i]);
    EXPECT_EQ(std::string(b.begin() + 24 + static_cast<long>(titleLength), b.end()), "pick_and_place");
  }
  EXPECT_TRUE(queue.inChannel("push").empty());  // the listener is never woken
}

TEST_F(PlayerNotifications, RefusedKeyMessagesAreLogged) {
  // With the queue refusing, each notification has to report its own failure in the log, once and
  // with its own word.
  queue.refuseWithoutListener = true;
  utility::LogCapture log;
  player.notifyStarted(program.get());
  player.notifyPaused(program.get());
  player.notifyResumed(program.get());
  player.notifyStopped(program.get());
  for (const char* kind : {"started", "paused", "resumed", "stopped"}) {
    EXPECT_EQ(log.count(std::string("Failed to push program ") + kind + " message as queue was full."), 1u) << kind;
  }
}

TEST_F(PlayerNotifications, NullProgramSendsNothing) {
  // A hit is set so that notifyResumed and notifyBreakPointHit would have something to act on. It
  // must still be 1 afterwards: a null program leaves the hit in place.
  breakPoints.setHitIndex(1);
  player.notifyStarted(nullptr);
  player.notifyPaused(nullptr);
  player.notifyResumed(nullptr);
  player.notifyStopped(nullptr);
  player.notifyBreakPointHit(nullptr);
  EXPECT_TRUE(queue.records.empty());
  EXPECT_EQ(breakPoints.getHitIndex(), 1);
}

class LabelRecorder : public runtime::IThreadLabelRecorder {
 public:
  void resetLabels() override {}
  void recordLabel(std::int32_t slot, std::int32_t definition, std::int32_t label) override {
    recorded.push_back({slot, definition, label});
  }
  // Each entry holds slot, definition and label, in that order.
  std::vector<std::array<std::int32_t, 3>> recorded;
};

TEST_F(PlayerNotifications, BreakPointHitAndResumeFromIt) {
  player.notifyBreakPointHit(program.get());  // no hit: nothing
  EXPECT_TRUE(queue.records.empty());
  // The hit is stored as a label index, 2, along with the thread slot that stopped on it. The
  // message carries the label's id, 20, whereas the recorder below receives the index.
  breakPoints.setHitIndex(2);
  breakPoints.setStoppedThread(0);
  player.notifyBreakPointHit(program.get());
  ASSERT_EQ(queue.records.size(), 1u);
  EXPECT_EQ(queue.records[0].type, 15);
  EXPECT_EQ(queue.records[0].bytes.size(), 19u);
  EXPECT_EQ(runtimetest::be32At(queue.records[0].bytes, 15), 20u);  // the label id of label 2

  LabelRecorder labels;
  program->setLabelRecorder(&labels);
  // Resuming from a hit records the label for the stopped thread and then resets the hit index to
  // -1, the value for no hit. Sending the hit message did not clear it.
  player.notifyResumed(program.get());
  ASSERT_EQ(labels.recorded.size(), 1u);
  EXPECT_EQ(labels.recorded[0][0], 0);
  EXPECT_EQ(labels.recorded[0][1], program->threadDefIndexOf(0));
  EXPECT_EQ(labels.recorded[0][2], 2);
  EXPECT_EQ(breakPoints.getHitIndex(), -1);

  queue.refuseWithoutListener = true;
  // The resume above cleared the hit, so it has to be set again before there is anything to send.
  breakPoints.setHitIndex(1);
  utility::LogCapture log;
  player.notifyBreakPointHit(program.get());
  EXPECT_TRUE(log.contains("Cannot send breakpoint notification as queue is full."));
  player.clearBreakPointHit();
  EXPECT_EQ(breakPoints.getHitIndex(), -1);
}

TEST(ProgramPlayerTest, DrivesTheRunStateMachine) {
  // A real state object behind the player: start, pause, stop.
  class Data : public runtime::IRuntimeStateData {
   public:
    bool isPositionDeviationAbove(double) override { return false; }
    bool isRetractionNeeded() override { return false; }
    bool isTimeScaleZero() override { return false; }
    // Reporting standstill from the start lets the pause complete at the first update that follows
    // it.
    bool isAtStandstill() override { return true; }
    bool areExternalAxesStill() override { return true; }
    bool hasProgram() override { return true; }
    bool isProgramFinished() override { return false; }
    bool canHoldPause() override { return true; }
    void savePausePoint() override {}
    void clearPausePoint() override {}
    void requestResumeWhenSafe() override {}
    bool isRobotControlAllowed() override { return true; }
    bool isSafetyModeNormalOrReduced() override { return true; }
    void restorePausedState() override {}
    bool startReturnMove() override { return true; }
    void stepProgram() override {}
    void resetAfterStop() override {}
    void holdLastTarget() override {}
    void notifyProgramStarted() override {}
    void notifyProgramPaused() override {}
    void notifyProgramStopped() override {}
    void notifyProgramResumed() override {}
    void endInterpreterMode() override {}
    void freezeTargetAtActual() override {}
    bool canResumeInPlace() override { return false; }
    bool isForceModeResumeBlocked() override { return false; }
    void markProgramRan() override {}
    bool stepReturnMove() override { return true; }
    void releaseReturnMove() override {}
    void unlockAfterMotion(std::int32_t) override {}
    void endSpecialControlMode() override {}
    bool stepRetraction() override { return true; }
    void prepareRetraction() override {}
    void setRetractionEndState(std::int32_t) override {}
    std::int32_t retractionEndState() override { return 1; }
    bool hasReturnMove() override { return false; }
    void checkPayload() override {}
    void restoreSpeedFraction() override {}
    void rampSpeedFromZero() override {}
    void setSpeedScale(double, std::int32_t) override {}
    void clearProgramExceptionFlag() override {}
    void stopTracking() override {}
    bool isRetractionToStop() override { return false; }
    void holdActualPosition(std::int32_t) override {}
    void clearBreakPointFlag() override {}
    void resetForceController() override {}
  };
  runtime::RuntimeState state(std::make_unique<Data>(), nullptr);
  ProgramPlayer player(nullptr, nullptr, nullptr);
  player.setState(&state);
  player.raiseRequest(2);
  player.step();
  EXPECT_EQ(player.currentStateId(), 2);
  player.pause(0);
  // The step updates before it applies the request, so the pause ends this cycle in state 3
  // although the arm already stands still. The next step has no request pending; its update alone
  // moves the state to 4.
  player.step();
  EXPECT_EQ(player.currentStateId(), 3);
  player.step();  // at standstill
  EXPECT_EQ(player.currentStateId(), 4);
  player.raiseRequest(6);
  player.step();
  EXPECT_EQ(player.currentStateId(), 1);
}

}  // namespace
