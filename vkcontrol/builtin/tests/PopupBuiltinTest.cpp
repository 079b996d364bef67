// The pop-up builtin in scripts stepped cycle by cycle: the message it
// queues, the blocking wait for the reply of its own request id, foreign
// replies that block the front until they expire, the per-thread request
// ids of two waiting threads, and an aborting program that does not wait.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "message/ReplyMessage.h"
#include "utility/Log.h"
#include "vkcontrol/builtin/tests/CommTestBench.h"

namespace {

using commtest::CommBench;

// The pop-up's flags as the message carries them (bytes 23 to 25 after the
// frame, the request id and the request type).
struct Flags {
  int warning, error, blocking;
  bool operator==(const Flags&) const = default;
};
Flags flagsOf(const message::PopupMessage& m) {
  std::uint8_t bytes[message::Message::MAX_SIZE] = {};
  m.serialize(bytes);
  return {bytes[23], bytes[24], bytes[25]};
}

TEST(Popup, ANonBlockingPopupReturnsAtOnceWithItsDefaults) {
  CommBench bench;
  bench.load("  a = popup(\"hello\")\n  b = 1");
  ASSERT_EQ(bench.runToEnd(), 1);
  EXPECT_EQ(bench.global("a").type, "None");
  ASSERT_EQ(bench.env.messages.popups.size(), 1u);
  const message::PopupMessage& m = bench.env.messages.popups[0];
  EXPECT_STREQ(m.getText(), "hello");
  EXPECT_STREQ(m.getTitle(), "Popup");
  EXPECT_EQ(m.getRequestType(), 8);
  EXPECT_EQ(flagsOf(m), (Flags{0, 0, 0}));
  // The next popup may move the recorded ones: keep the id, not the reference.
  const std::int32_t firstId = m.getRequestId();

  // Texts are cut to the message's fields; flags are passed through.
  const std::string longText(300, 't');
  const std::string longTitle(40, 'T');
  bench.load("  popup(\"" + longText + "\", \"" + longTitle + "\", True, error=True)\n  b = 1");
  ASSERT_EQ(bench.runToEnd(), 1);
  const message::PopupMessage& cut = bench.env.messages.popups.at(1);
  EXPECT_EQ(std::string(cut.getText()), longText.substr(0, 255));
  EXPECT_EQ(std::string(cut.getTitle()), longTitle.substr(0, 31));
  EXPECT_EQ(flagsOf(cut), (Flags{1, 1, 0}));
  EXPECT_NE(cut.getRequestId(), firstId);
}

TEST(Popup, ABlockingPopupWaitsForTheReplyWithItsId) {
  CommBench bench;
  bench.load("  popup(\"door\", blocking=True)\n  a = 7");
  bench.cycle();
  ASSERT_EQ(bench.env.messages.popups.size(), 1u);
  const std::int32_t id = bench.env.messages.popups[0].getRequestId();
  EXPECT_EQ(flagsOf(bench.env.messages.popups[0]).blocking, 1);
  for (int i = 0; i < 3; ++i) bench.cycle();
  EXPECT_FALSE(bench.finished());
  // A young reply for another request holds the front: the wait goes on.
  bench.env.replies.push(message::PopupReply(id + 1, bench.env.cycles));
  bench.env.replies.push(message::PopupReply(id, bench.env.cycles));
  bench.cycle();
  EXPECT_FALSE(bench.finished());
  EXPECT_EQ(bench.env.replies.front()->getId(), id + 1);

  // The foreign reply expires once it is more than 500 cycles old; then the
  // own reply ends the wait in the next cycle.
  utility::LogCapture log;
  const std::uint64_t stamp = bench.env.replies.front()->getTimestamp();
  while (bench.env.cycles < stamp + 500) bench.cycle();
  EXPECT_EQ(bench.env.replies.front()->getId(), id + 1) << "500 cycles old is still young";
  bench.cycle();
  EXPECT_TRUE(log.contains("Reply message with id " + std::to_string(id + 1) + " has expired"));
  EXPECT_FALSE(bench.finished());
  EXPECT_EQ(bench.env.replies.front()->getId(), id);
  ASSERT_TRUE(bench.cycleUntil([&] { return bench.finished(); }, 5));
  EXPECT_EQ(bench.global("a").text, "7");
  EXPECT_TRUE(bench.env.replies.isEmpty());
}

TEST(Popup, TwoThreadsWaitForTheirOwnReplies) {
  CommBench bench;
  bench.load(
      "  global done = 0\n"
      "  thread other():\n"
      "    popup(\"second\", blocking=True)\n"
      "    done = done + 10\n"
      "  end\n"
      "  t = run other()\n"
      "  popup(\"first\", blocking=True)\n"
      "  done = done + 1\n"
      "  join t");
  ASSERT_TRUE(bench.cycleUntil([&] { return bench.env.messages.popups.size() == 2; }, 20));
  auto idOf = [&](const char* text) {
    for (const message::PopupMessage& m : bench.env.messages.popups) {
      if (std::string(m.getText()) == text) return m.getRequestId();
    }
    return -1;
  };
  const std::int32_t first = idOf("first");
  const std::int32_t second = idOf("second");
  ASSERT_NE(first, second);
  bench.env.replies.push(message::PopupReply(second, bench.env.cycles));
  ASSERT_TRUE(bench.cycleUntil([&] { return bench.global("done").text == "10"; }, 20));
  for (int i = 0; i < 5; ++i) bench.cycle();
  EXPECT_EQ(bench.global("done").text, "10") << "the first thread still waits";
  bench.env.replies.push(message::PopupReply(first, bench.env.cycles));
  ASSERT_TRUE(bench.cycleUntil([&] { return bench.finished(); }, 20));
  EXPECT_EQ(bench.global("done").text, "11");
}

TEST(Popup, RefusalsAndAnAbortingProgram) {
  {
    CommBench bench;
    bench.env.messages.full = true;
    const asttest::Error e = bench.error("  popup(\"x\")");
    EXPECT_NE(e.message.find("Message queue full, creating popup failed."), std::string::npos) << e.message;
    EXPECT_EQ(bench.error("  popup(\"x\", \"t\", 1)").id, "type_not_bool");
  }
  CommBench bench;
  bench.load("  popup(\"wait\", blocking=True)\n  a = 1");
  for (int i = 0; i < 3; ++i) bench.cycle();
  ASSERT_FALSE(bench.finished());
  // An aborting program leaves the wait at once.
  bench.program().setAbortRequested(true);
  ASSERT_TRUE(bench.cycleUntil([&] { return bench.finished(); }, 5));
}

}  // namespace
