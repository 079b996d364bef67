// The pop-up handler: dialog records and their ids, answers, and the pop-up
// messages it queues.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "calibserver/dual_robot_link/PopupHandler.h"
#include "calibserver/dual_robot_link/tests/RecordingMessageSink.h"

namespace {

using dualRobot::PopupHandler;
using dualRobot::popupDialog;
using dualrobottest::RecordingMessageSink;

TEST(PopupHandler, TheFirstDialogOfTheProcessGetsIdZero) {
  // In a process of its own, so that no other test has taken an id yet.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        RecordingMessageSink sink;
        PopupHandler handler(&sink);
        std::exit(handler.showDialog("Remove tool", "t")->id == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(PopupHandler, IdsCountAcrossTheHandlersOfAllConnections) {
  RecordingMessageSink sinkA, sinkB;
  PopupHandler a(&sinkA), b(&sinkB);
  const int32_t first = a.showDialog("t", "1")->id;
  EXPECT_EQ(b.showDialog("t", "1")->id, first + 1);  // same texts, another connection
  EXPECT_EQ(a.showDialog("t", "2")->id, first + 2);
}

TEST(PopupHandler, TheSameQuestionIsTheSameRecordSentAgain) {
  RecordingMessageSink sink;
  PopupHandler handler(&sink);
  popupDialog* d = handler.showDialog("Remove screws", "text");
  EXPECT_EQ(d->response.load(), -1);
  handler.setResponse(d->id, 1);  // answered before it is asked again
  popupDialog* again = handler.showDialog("Remove screws", "text");
  EXPECT_EQ(again, d);
  EXPECT_EQ(again->response.load(), 1);
  ASSERT_EQ(sink.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(sink.popup(i)->kind, 2);
    EXPECT_EQ(sink.popup(i)->id, d->id);
    EXPECT_EQ(sink.popup(i)->title, "Remove screws");
    EXPECT_EQ(sink.popup(i)->text, "text");
  }
  // A later answer overwrites; any value is kept.
  handler.setResponse(d->id, 7);
  EXPECT_EQ(d->response.load(), 7);

  // Same title, other text: a record of its own.
  popupDialog* other = handler.showDialog("Remove screws", "other");
  EXPECT_NE(other, d);
  EXPECT_GT(other->id, d->id);
  EXPECT_EQ(handler.openDialogs(), 2u);
}

TEST(PopupHandler, RemovedDialogsAreForgottenAndAskedAnew) {
  RecordingMessageSink sink;
  PopupHandler handler(&sink);
  popupDialog* d = handler.showDialog("Verify position", "home");
  const int32_t oldId = d->id;
  handler.setResponse(oldId, 2);
  popupDialog* keep = handler.showDialog("Verify position", "kept");
  handler.removeDialog(d);
  EXPECT_EQ(handler.openDialogs(), 1u);

  // An answer to the removed id, or to an id that never existed, changes nothing.
  handler.setResponse(oldId, 1);
  handler.setResponse(123456, 1);
  EXPECT_EQ(keep->response.load(), -1);

  popupDialog* fresh = handler.showDialog("Verify position", "home");
  EXPECT_NE(fresh->id, oldId);
  EXPECT_EQ(fresh->response.load(), -1);

  const size_t sent = sink.size();
  handler.removeDialog(nullptr);
  handler.clearDialogs();
  EXPECT_EQ(handler.openDialogs(), 0u);
  handler.clearDialogs();  // empty: nothing
  EXPECT_EQ(sink.size(), sent);  // removing sends nothing
}

TEST(PopupHandler, AMessageNeedsNoRecord) {
  RecordingMessageSink sink;
  PopupHandler handler(&sink);
  handler.showMessage("", "");
  ASSERT_EQ(sink.size(), 1u);
  EXPECT_EQ(sink.popup(0)->kind, 1);
  EXPECT_EQ(sink.popup(0)->id, -1);
  EXPECT_EQ(sink.popup(0)->title, "");
  EXPECT_EQ(handler.openDialogs(), 0u);
}

}  // namespace
