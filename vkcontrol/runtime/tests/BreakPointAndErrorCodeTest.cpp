// Break points and the pause on error codes.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "message/RobotDriverMessage.h"
#include "message/KeyMessage.h"
#include "utility/Log.h"
#include "vkcontrol/runtime/BreakPointHandler.h"
#include "vkcontrol/runtime/ErrorCodeMessageHandler.h"
#include "vkcontrol/runtime/vm/ProgramPlayerBase.h"

namespace {

using runtime::BreakPointHandler;
using runtime::ErrorCodeMessageHandler;

// Adding, removing and clearing change only a pending set; shouldBreak() keeps answering from the
// active set until applyBreakPoints() runs. Each edit is therefore followed by an apply before its
// effect is expected.
TEST(BreakPointHandlerTest, EditsTakeEffectAtTheNextApply) {
  BreakPointHandler h;
  h.addBreakPoint(3, "main");
  EXPECT_FALSE(h.shouldBreak(3, "main", 1));
  h.applyBreakPoints();
  EXPECT_TRUE(h.shouldBreak(3, "main", 1));
  EXPECT_TRUE(h.hasBreakpoint(3, "main", 1));
  EXPECT_FALSE(h.shouldBreak(4, "main", 1));
  EXPECT_FALSE(h.shouldBreak(3, "other", 1));
  h.removeBreakPoint(3, "main");
  h.removeBreakPoint(9, "nowhere");  // nothing to remove
  EXPECT_TRUE(h.shouldBreak(3, "main", 1));
  h.applyBreakPoints();
  EXPECT_FALSE(h.shouldBreak(3, "main", 1));
  EXPECT_EQ(h.activeBreakPoints().count("main"), 1u);  // the label's entry stays, empty
  EXPECT_EQ(h.activeBreakPoints().count("nowhere"), 0u);
  h.addBreakPoint(1, "a");
  h.applyBreakPoints();
  // Clearing drops the labels as well, unlike removal, which leaves an empty entry behind.
  h.clearBreakPoints();
  h.applyBreakPoints();
  EXPECT_TRUE(h.activeBreakPoints().empty());
}

TEST(BreakPointHandlerTest, ASingleStepStopsTheStoppedThreadEverywhere) {
  BreakPointHandler h;
  h.addBreakPoint(5, "main");
  h.applyBreakPoints();
  h.setStoppedThread(2);
  h.setStepRequested(true);
  EXPECT_TRUE(h.shouldBreak(1, "main", 2));
  EXPECT_TRUE(h.shouldBreak(1, "other", 2));
  EXPECT_FALSE(h.shouldBreak(1, "main", 3));
  EXPECT_TRUE(h.shouldBreak(5, "main", 3));
  h.setCommandFlag(0);  // the label instruction's name for ending the step
  EXPECT_FALSE(h.isStepRequested());
  EXPECT_FALSE(h.shouldBreak(1, "main", 2));
  h.setStoppedLabel(4);
  EXPECT_EQ(h.getHitIndex(), 4);
  EXPECT_EQ(h.getStoppedThread(), 2);
}

// One thread edits while the other applies and queries, as a command thread and the runtime would.
// The editor removes every index divisible by 3, so 1997 and 1999 must survive and 1998 must not.
TEST(BreakPointHandlerTest, CommandThreadsEditWhileTheRuntimeApplies) {
  BreakPointHandler h;
  std::thread editor([&h] {
    for (int i = 0; i < 2000; ++i) {
      h.addBreakPoint(i, "main");
      if (i % 3 == 0) h.removeBreakPoint(i, "main");
    }
  });
  for (int i = 0; i < 2000; ++i) {
    h.applyBreakPoints();
    // The result is ignored; the call is there to read the active set while edits are under way.
    h.shouldBreak(i, "main", 1);
  }
  // After the join no edits are added, so the retries below only have to pick up what is pending.
  editor.join();
  // A cycle that found the editor holding the lock applies the edits later.
  for (int i = 0; i < 100 && !h.shouldBreak(1999, "main", 1); ++i) h.applyBreakPoints();
  EXPECT_TRUE(h.shouldBreak(1999, "main", 1));
  EXPECT_TRUE(h.shouldBreak(1997, "main", 1));
  EXPECT_FALSE(h.shouldBreak(1998, "main", 1));  // removed again
}

class CountingPause : public runtime::IPauseCallback {
 public:
  // Records each request, so the tests can check both how often a pause was asked for and with
  // which kind.
  std::uint8_t pause(std::uint8_t kind) override {
    kinds.push_back(kind);
    return 0;
  }
  std::vector<std::uint8_t> kinds;
};

message::RobotDriverMessage driverMessage(std::uint32_t code, std::uint32_t subCode) {
  message::RobotDriverMessage m;
  m.setError(1, static_cast<std::int8_t>(255), 2, code, subCode);
  return m;
}

// A code enabled without a sub-code matches all its sub-codes. Enabling it with one narrows the
// match, and enabling the bare code widens it again. The growing size of player.kinds shows which
// messages caused a pause.
TEST(ErrorCodeMessageHandlerTest, CodesAndSubCodes) {
  CountingPause player;
  ErrorCodeMessageHandler h(&player);
  h.pauseIfRequested(driverMessage(10, 0));  // no request
  EXPECT_TRUE(player.kinds.empty());
  h.enablePauseOnErrorCode(10);
  utility::LogCapture log;
  h.pauseIfRequested(driverMessage(10, 0));
  h.pauseIfRequested(driverMessage(10, 7));
  h.pauseIfRequested(driverMessage(11, 7));
  EXPECT_EQ(player.kinds, (std::vector<std::uint8_t>{0, 0}));
  // The code and sub-code are joined in the text: code 10 with sub-code 7 prints as C10A7.
  EXPECT_TRUE(log.contains("RuntimeMessageQueue::pauseIfRequested - pause triggered on error code C10A7"));
  EXPECT_EQ(log.count("pause triggered"), 2u);
  h.enablePauseOnErrorCode(10, 7);  // narrows to the one sub-code
  h.pauseIfRequested(driverMessage(10, 0));
  h.pauseIfRequested(driverMessage(10, 7));
  EXPECT_EQ(player.kinds.size(), 3u);
  h.enablePauseOnErrorCode(10);  // widens again
  h.pauseIfRequested(driverMessage(10, 3));
  EXPECT_EQ(player.kinds.size(), 4u);
  // Other message types must be ignored, even while code 10 is enabled for every sub-code.
  h.pauseIfRequested(message::KeyMessage("not a driver message"));
  EXPECT_EQ(player.kinds.size(), 4u);
  h.clear();
  h.pauseIfRequested(driverMessage(10, 3));
  EXPECT_EQ(player.kinds.size(), 4u);
}

TEST(ErrorCodeMessageHandlerTest, LimitsOfTheLists) {
  CountingPause player;
  ErrorCodeMessageHandler h(&player);
  // Codes 0 to 99 fill the list exactly; the next request is the first to be refused.
  for (int c = 0; c < 100; ++c) h.enablePauseOnErrorCode(c);
  EXPECT_TRUE(h.isFull());
  utility::LogCapture log;
  h.enablePauseOnErrorCode(100);
  // The refusal leaves the entry for 5 as it was, so it is not narrowed to sub-code 1 and the
  // message with sub-code 9 below still pauses.
  h.enablePauseOnErrorCode(5, 1);  // even a sub-code of a listed code
  EXPECT_EQ(
      log.count("ErrorCodeMessageHandler::enablePauseOnErrorCode Number of pause error codes exceeds limit of 100 "),
      2u);
  h.pauseIfRequested(driverMessage(100, 0));
  EXPECT_TRUE(player.kinds.empty());
  h.pauseIfRequested(driverMessage(5, 9));  // still every sub-code of 5
  EXPECT_EQ(player.kinds.size(), 1u);

  ErrorCodeMessageHandler g(&player);
  // Sub-codes 0 to 19 fill the list of code 7, while code 8, which was never enabled, does not
  // count as full.
  for (int s = 0; s < 20; ++s) g.enablePauseOnErrorCode(7, s);
  g.enablePauseOnErrorCode(7, 3);  // already listed
  EXPECT_TRUE(g.isSubCodeListFull(7));
  EXPECT_FALSE(g.isSubCodeListFull(8));
  g.enablePauseOnErrorCode(7, 20);
  EXPECT_TRUE(log.contains(
      "ErrorCodeMessageHandler::enablePauseOnErrorCode Number of arguments for this error code exceeds limit of 20 "));
  // Both handlers share this player, so the pause recorded through h has to be dropped before
  // counting those of g.
  player.kinds.clear();
  g.pauseIfRequested(7, 20);
  EXPECT_TRUE(player.kinds.empty());
  // 19 is the last sub-code that fitted, so it pauses, while the refused 20 does not.
  g.pauseIfRequested(7, 19);
  EXPECT_EQ(player.kinds.size(), 1u);

  // A handler without a callback must accept a matching message without dereferencing the null
  // pointer; finishing the test is the check.
  ErrorCodeMessageHandler none(nullptr);
  none.enablePauseOnErrorCode(1);
  none.pauseIfRequested(driverMessage(1, 0));  // nothing to pause
}

}  // namespace
