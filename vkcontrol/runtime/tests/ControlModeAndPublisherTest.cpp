// The control mode with its subscribers, and the program-state change
// publisher.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "utility/Log.h"
#include "vkcontrol/runtime/ControlMode.h"
#include "vkcontrol/runtime/ProgramStateChangePublisher.h"

namespace {

// Writes each callback as text with its argument, such as "leavePosition(2)", so a test can
// compare names, arguments and order in one go. A leave callback receives the mode being entered,
// an enter callback the mode that was current before.
class ModeRecorder : public runtime::ControlModeChangeSubscriberBase {
 public:
  void onEnterForceMode(std::int32_t p) override { note("enterForce", p); }
  void onEnterPositionMode(std::int32_t p) override { note("enterPosition", p); }
  void onEnterFreedriveMode(std::int32_t p) override { note("enterFreedrive", p); }
  void onEnterJointTorqueMode(std::int32_t p) override { note("enterJointTorque", p); }
  void onLeaveForceMode(std::int32_t m) override { note("leaveForce", m); }
  void onLeavePositionMode(std::int32_t m) override { note("leavePosition", m); }
  void onLeaveFreedriveMode(std::int32_t m) override { note("leaveFreedrive", m); }
  void onLeaveJointTorqueMode(std::int32_t m) override { note("leaveJointTorque", m); }
  std::vector<std::string> calls;

 private:
  void note(const char* what, std::int32_t v) { calls.push_back(std::string(what) + "(" + std::to_string(v) + ")"); }
};

TEST(ControlModeTest, ChangeBackBeforeTheCommitIsSilent) {
  runtime::ControlMode mode;
  ModeRecorder a, b;
  mode.registerSubscriber(&a);
  mode.registerSubscriber(&b);
  mode.setMode(2);
  // Leave comes before enter. Going from position (0) to force (2), the leave names the new mode
  // and the enter names the old one.
  EXPECT_EQ(a.calls, (std::vector<std::string>{"leavePosition(2)", "enterForce(0)"}));
  EXPECT_EQ(b.calls, a.calls);
  EXPECT_TRUE(mode.isForceMode());
  EXPECT_TRUE(mode.isConstrainedFreedrive());
  EXPECT_EQ(mode.getCommittedMode(), 0);
  // Mode 0 is still the committed mode, so returning to it notifies nobody: there is no leaveForce
  // and no second enterPosition, yet the current mode does change.
  mode.setMode(0);
  EXPECT_EQ(a.calls.size(), 2u);
  EXPECT_TRUE(mode.isPositionMode());
  mode.setMode(0);  // unchanged
  EXPECT_EQ(a.calls.size(), 2u);
}

TEST(ControlModeTest, LeaveFollowsTheCommittedMode) {
  runtime::ControlMode mode;
  ModeRecorder r;
  mode.registerSubscriber(&r);
  mode.setMode(1);
  // Makes freedrive (1) the mode that later leave calls refer to. Without the commit, the next
  // change would report leavePosition again.
  mode.commitMode();
  EXPECT_EQ(mode.getCommittedMode(), 1);
  mode.setMode(3);
  mode.setMode(2);  // the leave side still names the committed freedrive
  // The two sides differ in the last change: the leave names freedrive, the committed mode, while
  // the enter carries 3, the mode current just before, although it was never committed.
  EXPECT_EQ(r.calls, (std::vector<std::string>{"leavePosition(1)", "enterFreedrive(0)", "leaveFreedrive(3)",
                                               "enterJointTorque(1)", "leaveFreedrive(2)", "enterForce(3)"}));
  EXPECT_TRUE(mode.isForceMode());
}

TEST(ControlModeTest, UnknownModeIsLoggedAndStillBecomesCurrent) {
  runtime::ControlMode mode;
  ModeRecorder r;
  mode.registerSubscriber(&r);
  utility::LogCapture log;
  mode.setMode(5);
  EXPECT_EQ(log.count("Unknown control mode!!!!"), 1u);
  // Position mode is still left, with the unknown number as argument, but no enter callback
  // matches 5, so subscribers hear only half of the change.
  EXPECT_EQ(r.calls, (std::vector<std::string>{"leavePosition(5)"}));
  EXPECT_EQ(mode.getMode(), 5);
  EXPECT_FALSE(mode.isPositionMode() || mode.isForceMode() || mode.isFreedriveMode() || mode.isJointTorqueMode());
}

TEST(ControlModeTest, Registration) {
  runtime::ControlMode mode;
  ModeRecorder r;
  utility::LogCapture log;
  try {
    // A null subscriber is a programming error and throws, whereas a double registration or a
    // needless unregistration is only logged.
    mode.registerSubscriber(nullptr);
    FAIL() << "no exception";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(),
                 "virtual void runtime::ControlMode::registerSubscriber(runtime::IControlModeChangeSubscriber*) - "
                 "Failed to register IControlModeChangeSubscriber. The input is a NULL pointer.");
  }
  mode.registerSubscriber(&r);
  mode.registerSubscriber(&r);
  EXPECT_TRUE(log.contains(
      "virtual void runtime::ControlMode::registerSubscriber(runtime::IControlModeChangeSubscriber*)"
      " - Subscriber is already registered"));
  mode.setMode(3);
  // One leave and one enter. Had the second registration added another entry, there would be four
  // calls.
  EXPECT_EQ(r.calls.size(), 2u);  // notified once
  mode.unregisterSubscriber(&r);
  mode.unregisterSubscriber(&r);
  EXPECT_TRUE(log.contains(
      "virtual void runtime::ControlMode::unregisterSubscriber(runtime::IControlModeChangeSubscriber*) - Cannot "
      "unregister since subscriber is not registered"));
  mode.setMode(1);
  // Still two: the change to mode 1 no longer reaches the removed subscriber.
  EXPECT_EQ(r.calls.size(), 2u);
}

// Recorders write to one shared list under their own names, which makes the order between
// subscribers visible. Callbacks not overridden here, such as programPaused, fall to the base
// class and record nothing.
class StateRecorder : public runtime::ProgramStateChangeSubscriberBase {
 public:
  explicit StateRecorder(std::vector<std::string>& calls, std::string name) : calls_(calls), name_(std::move(name)) {}
  void programRunning(std::int32_t p) override { calls_.push_back(name_ + " running " + std::to_string(p)); }
  void programStopped(std::int32_t p) override { calls_.push_back(name_ + " stopped " + std::to_string(p)); }

 private:
  // Held by reference, so the list must outlive the recorders; the test declares it before them.
  std::vector<std::string>& calls_;
  std::string name_;
};

TEST(ProgramStateChangePublisherTest, NotifiesInRegistrationOrderOnce) {
  runtime::ProgramStateChangePublisher publisher;
  std::vector<std::string> calls;
  StateRecorder a(calls, "a"), b(calls, "b");
  // b goes first on purpose: with a first, registration order and name order would look the same.
  publisher.registerSubscriber(&b);
  publisher.registerSubscriber(&a);
  utility::LogCapture log;
  publisher.registerSubscriber(&b);
  EXPECT_TRUE(log.contains("virtual void runtime::ProgramStateChangePublisher::registerSubscriber("
                           "runtime::IProgramStateChangeSubscriber*) - Subscriber is already registered"));
  publisher.programRunning(1);
  publisher.programPaused(3);  // ignored by both
  publisher.programStopped(0);
  // Each event reaches b and then a before the next event. The repeated registration of b neither
  // adds a call nor moves it.
  EXPECT_EQ(calls, (std::vector<std::string>{"b running 1", "a running 1", "b stopped 0", "a stopped 0"}));
  publisher.unregisterSubscriber(&b);
  publisher.programRunning(4);
  EXPECT_EQ(calls.back(), "a running 4");
  // Four calls from before plus one from a; b, now removed, adds none.
  EXPECT_EQ(calls.size(), 5u);
  StateRecorder never(calls, "never");
  publisher.unregisterSubscriber(&never);
  EXPECT_TRUE(log.contains("virtual void runtime::ProgramStateChangePublisher::unregisterSubscriber("
                           "runtime::IProgramStateChangeSubscriber*) - Cannot unregister since subscriber is not "
                           "registered"));
  EXPECT_THROW(publisher.registerSubscriber(nullptr), std::logic_error);
}

}  // namespace
