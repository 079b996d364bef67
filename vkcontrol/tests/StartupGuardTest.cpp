// The start-up guard: a start step that throws after threads were started
// leaves no thread running.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "testsupport/TestEnvironment.h"
#include "utility/Log.h"
#include "utility/PThread.h"
#include "utility/StopState.h"
#include "vkcontrol/VkControl.h"

namespace {

// A component double: a thread that works on its own state until stopped.
class ComponentDouble : public utility::Runnable {
 public:
  ComponentDouble(std::string name, std::vector<std::string>& stopOrder)
      : name_(std::move(name)), stopOrder_(stopOrder), thread_(this, 0, 0, name_, 0x40000) {}
  void start() { thread_.start(); }
  // The flag must be set before the join, since run() loops until it sees it and the join would
  // otherwise never return. The name is noted first, so stopOrder shows the order in which stops
  // began.
  void stopAndJoin() {
    stopOrder_.push_back(name_);
    stop_ = true;
    thread_.join();
  }
  bool isRunning() const { return thread_.isRunning(); }
  void* run() override {
    while (!stop_) {
      ++work_;  // touches the object until stopped
      ::usleep(100);
    }
    return nullptr;
  }

 private:
  std::string name_;
  std::vector<std::string>& stopOrder_;
  std::atomic<bool> stop_{false};
  std::atomic<long> work_{0};
  // Declared last, so the name it is built with and the state run() uses are constructed before it
  // and destroyed after it.
  utility::PThread thread_;
};

// The flags start as true, so a false in a test can only come from asking the component.
struct Outcome {
  std::string thrown;
  bool firstRunning = true;
  bool secondRunning = true;
};

// A start sequence: two components start, then step 3 fails or not. With
// `stopThrows` the second component's stop fails before joining its thread.
Outcome startSequence(bool stepThreeFails, bool stopThrows, std::vector<std::string>& stopOrder) {
  // Both components live outside the try block: the guard's stop functions hold them by reference
  // and run while the block unwinds, and their threads are queried after that.
  auto first = std::make_unique<ComponentDouble>("first", stopOrder);
  auto second = std::make_unique<ComponentDouble>("second", stopOrder);
  Outcome outcome;
  try {
    StartupGuard guard;
    first->start();
    // Registered directly after the start, so a failure in any later step already finds this
    // component on the guard's list.
    guard.started("first", [&] { first->stopAndJoin(); });
    second->start();
    guard.started("second", [&] {
      if (stopThrows) {
        // The thread is joined before the throw, so even the failing stop leaves no thread behind
        // and its name is already in stopOrder.
        second->stopAndJoin();
        throw std::runtime_error("stop failed");
      }
      second->stopAndJoin();
    });
    if (stepThreeFails) throw std::runtime_error("step three failed");
    guard.dismiss();
  } catch (const std::exception& e) {
    // The guard has been destroyed by the time this runs. The text must still be that of step
    // three, even when a stop threw in between.
    outcome.thrown = e.what();
  }
  outcome.firstRunning = first->isRunning();
  outcome.secondRunning = second->isRunning();
  // Stops only what the guard left running, so after a failed start nothing is added to stopOrder
  // here.
  if (outcome.firstRunning) first->stopAndJoin();
  if (outcome.secondRunning) second->stopAndJoin();
  return outcome;
}

TEST(StartupGuard, AFailedStepStopsAndJoinsWhatStartedInReverseOrder) {
  // The shutdown request and the exit code outlive a single test, so they are reset before and
  // after.
  utility::resetStopStateForTest();
  utility::LogCapture capture;
  std::vector<std::string> stopOrder;
  const Outcome outcome = startSequence(true, false, stopOrder);
  EXPECT_EQ(outcome.thrown, "step three failed");
  EXPECT_FALSE(outcome.firstRunning);
  EXPECT_FALSE(outcome.secondRunning);
  EXPECT_EQ(stopOrder, (std::vector<std::string>{"second", "first"}));
  EXPECT_TRUE(isShutdownRequested());
  EXPECT_EQ(getExitCode(), 1);
  // Stops that succeed log nothing under this name.
  EXPECT_EQ(capture.count("VkControl"), 0u);
  utility::resetStopStateForTest();
}

TEST(StartupGuard, AFailingStopIsLoggedAndTheOthersAreStillStopped) {
  utility::resetStopStateForTest();
  utility::LogCapture capture;
  std::vector<std::string> stopOrder;
  const Outcome outcome = startSequence(true, true, stopOrder);
  EXPECT_EQ(outcome.thrown, "step three failed");
  EXPECT_FALSE(outcome.firstRunning);
  EXPECT_EQ(stopOrder, (std::vector<std::string>{"second", "first"}));
  // The line carries the registered name and the text of the stop's own exception; "first" was
  // still stopped after it.
  EXPECT_TRUE(capture.contains("VkControl: stopping second after a failed start-up failed: stop failed"));
  utility::resetStopStateForTest();
}

TEST(StartupGuard, ADismissedGuardLeavesTheComponentsToTheRun) {
  utility::resetStopStateForTest();
  std::vector<std::string> stopOrder;
  const Outcome outcome = startSequence(false, false, stopOrder);
  EXPECT_EQ(outcome.thrown, "");
  EXPECT_TRUE(outcome.firstRunning);
  EXPECT_TRUE(outcome.secondRunning);
  EXPECT_FALSE(isShutdownRequested());
  // startSequence stopped them itself afterwards, in start order.
  EXPECT_EQ(stopOrder, (std::vector<std::string>{"first", "second"}));
}

}  // namespace
