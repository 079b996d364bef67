// The message and reply rings: exact fill, the wrap marker and short tails,
// refused wraps, oldest-first selection with its sequence wrap, the
// low-priority report once per class, and many producers at once.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "driverH5/dev/tests/MockRobotDevice.h"
#include "message/MessageQueue.h"
#include "message/ReplyQueue.h"
#include "message/RuntimeMessageQueue.h"
#include "message/SerializedMessage.h"
#include "message/TextMessage.h"
#include "utility/Log.h"

namespace {

using message::MessageQueue;
using message::TextMessage;

// The rings count the size of the stored object, not of its serialized package, so a capacity of 3
// * kText holds exactly three text messages.
constexpr int32_t kText = static_cast<int32_t>(sizeof(TextMessage));

// A device whose time the test sets by assigning now. The lambda reads now at each call, so a new
// value applies to the next push without setting the mock up again.
struct Clock {
  Clock() {
    ON_CALL(device, getTimestampUs()).WillByDefault([this] { return now.load(); });
  }
  ::testing::NiceMock<dev::MockRobotDevice> device;
  std::atomic<uint64_t> now{100};
};

std::string frontText(const MessageQueue& q) {
  const auto* m = dynamic_cast<const TextMessage*>(q.front());
  return m != nullptr ? m->getText() : "<none>";
}

TEST(MessageRing, ExactFillThenRefusalUntilPopped) {
  // Room for exactly one message: a ring may be filled to its last byte as long as no wrap is
  // needed.
  MessageQueue q(kText);
  EXPECT_TRUE(q.push(TextMessage("a")));
  EXPECT_FALSE(q.push(TextMessage("b")));
  EXPECT_EQ(frontText(q), "a");
  q.pop();
  EXPECT_TRUE(q.isEmpty());
  EXPECT_EQ(q.usedBytes(), 0);
}

TEST(MessageRing, AMessageEndingAtTheEndLeavesNoTail) {
  MessageQueue q(3 * kText);
  for (const char* t : {"1", "2", "3"}) ASSERT_TRUE(q.push(TextMessage(t)));
  q.pop();
  q.pop();
  ASSERT_TRUE(q.push(TextMessage("4")));
  // The third message ended exactly at the capacity, so "4" went to offset 0 with no tail to skip.
  // Only "3" and "4" count as used.
  EXPECT_EQ(q.writePosition(), kText);
  EXPECT_EQ(q.usedBytes(), 2 * kText);  // no skipped bytes counted
  EXPECT_EQ(frontText(q), "3");
  q.pop();
  EXPECT_EQ(frontText(q), "4");
}

TEST(MessageRing, TailsOfEveryWidthWrapToOffsetZero) {
  // Tails of 1 to 7 bytes (no marker) and of 8 or more (marker) at the end.
  for (int32_t tail : {1, 7, 8, 9, 40}) {
    MessageQueue q(2 * kText + tail);
    ASSERT_TRUE(q.push(TextMessage("1")));
    ASSERT_TRUE(q.push(TextMessage("2")));
    q.pop();
    q.pop();
    ASSERT_TRUE(q.push(TextMessage("3"))) << tail;  // wraps past the tail
    EXPECT_EQ(q.writePosition(), kText) << tail;
    // The empty ring still writes on from offset 2 * kText, where only the tail is left, so "3"
    // goes to offset 0. The skipped tail stays in the used count until the reader has moved past
    // it.
    EXPECT_EQ(q.usedBytes(), kText + tail) << tail;  // the tail counts until passed
    EXPECT_EQ(frontText(q), "3") << tail;
    q.pop();
    EXPECT_TRUE(q.isEmpty());
    EXPECT_EQ(q.usedBytes(), 0) << tail;
  }
}

TEST(MessageRing, ARefusedWrapKeepsTheWritePositionAndMayWrapLater) {
  MessageQueue q(3 * kText - 8);
  ASSERT_TRUE(q.push(TextMessage("1")));
  ASSERT_TRUE(q.push(TextMessage("2")));
  const int32_t before = q.writePosition();
  // The third message finds a tail of kText - 8, too short for it. A wrap would need 2 * kText
  // used + kText + that tail = 4 * kText - 8, above the capacity of 3 * kText - 8. After both pops
  // the sum is 2 * kText - 8, so the same wrap is accepted.
  EXPECT_FALSE(q.push(TextMessage("3")));  // used + len + tail >= capacity
  EXPECT_EQ(q.writePosition(), before);
  q.pop();
  q.pop();
  EXPECT_TRUE(q.push(TextMessage("4")));
  EXPECT_EQ(frontText(q), "4");
}

TEST(MessageRing, PopOnEmptyWarnsAndChangesNothing) {
  MessageQueue q(1024);
  testing::internal::CaptureStderr();
  q.pop();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warning: MessageQueue is empty\n");
  EXPECT_EQ(q.usedBytes(), 0);
}

TEST(SelectOldest, TimestampThenSequenceAcrossItsWrap) {
  Clock clock;
  MessageQueue a(4096, &clock.device);
  MessageQueue b(4096, &clock.device);
  clock.now = 50;
  a.push(TextMessage("a50"));
  clock.now = 40;
  b.push(TextMessage("b40"));
  auto [index, m] = message::selectOldest({nullptr, &a, &b});
  // b40 was pushed second but at the earlier time, so the timestamp decides before push order. The
  // null queue is skipped yet keeps its place, which makes the index 2.
  EXPECT_EQ(index, 2);
  b.pop();
  // Same timestamp, one thread: push order.
  clock.now = 50;
  b.push(TextMessage("b50"));
  std::tie(index, m) = message::selectOldest({&b, &a});
  // Both messages now carry time 50, and a50 was pushed first. It wins although b stands first in
  // the list, so the sequence number settles ties and not the list order.
  EXPECT_EQ(index, 1);
  EXPECT_EQ(message::selectOldest({nullptr}).first, -1);

  // Checks the window around the wrap: 4294957296 is 10000 below 2^32 and counts as older than
  // 9999. Moving either number one step outward, to 4294957295 or to 10000, turns the answer to
  // false.
  struct Case {
    uint32_t candidate, kept;
    bool older;
  } cases[] = {{1, 2, true}, {2, 1, false}, {4294957296u, 9999, true}, {4294957295u, 9999, false},
               {4294967295u, 0, true}, {0, 4294967295u, false}, {4294957296u, 10000, false}};
  for (const Case& c : cases) EXPECT_EQ(message::isOlderSequence(c.candidate, c.kept), c.older) << c.candidate;
}

TEST(RuntimeQueue, ListenerFirstAndLowPriorityReportedOncePerClass) {
  // Notes whether the main queue was still empty at the moment of the call, which shows whether
  // the listener runs before the message is stored.
  struct Listener : message::IMessageListener {
    void messagePushed(const message::Message& m) override {
      seenEmpty.push_back(queue->getMainQueue().isEmpty());
      types.push_back(m.getRobotMessageType());
    }
    message::RuntimeMessageQueue* queue = nullptr;
    std::vector<bool> seenEmpty;
    std::vector<int> types;
  } listener;
  message::RuntimeMessageQueue queue(&listener, nullptr, nullptr);
  listener.queue = &queue;
  EXPECT_TRUE(queue.push(TextMessage("x")));
  EXPECT_TRUE(queue.pushWithoutListener(TextMessage("y")));
  // One entry proves two things: true means the listener ran before the store, and the lack of a
  // second entry means pushWithoutListener bypassed it.
  EXPECT_EQ(listener.seenEmpty, std::vector<bool>{true});

  utility::LogCapture log;
  message::SerializedMessage big;
  size_t pushed = 0;
  while (queue.pushLowPriority(big)) ++pushed;
  // The loop above ended on a first refusal, so these make six in all, for a single log line.
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(queue.pushLowPriority(big));
  EXPECT_GT(pushed, 2000u);
  EXPECT_EQ(log.count("Low priority runtime queue full, message type message::SerializedMessage skipped."), 1u);
}

TEST(RuntimeQueue, PumpMovesDriverMessagesOfBothDevices) {
  ::testing::NiceMock<dev::MockRobotDevice> robot;
  ::testing::NiceMock<dev::MockRobotDevice> shadow;
  int robotLeft = 2;
  int shadowLeft = 1;
  ON_CALL(robot, getMessage(::testing::_)).WillByDefault([&](message::RobotDriverMessage& out) {
    if (robotLeft == 0) return false;
    // The fourth argument of setError is the code. The counter is used before it is lowered, so
    // the robot gives 102, then 101, then reports that it has no more.
    out.setError(0, 1, 2, 100u + static_cast<uint32_t>(robotLeft--), 0);
    return true;
  });
  ON_CALL(shadow, getMessage(::testing::_)).WillByDefault([&](message::RobotDriverMessage& out) {
    if (shadowLeft-- <= 0) return false;
    out.setError(0, 1, 2, 300, 0);
    return true;
  });
  message::RuntimeMessageQueue queue(nullptr, &robot, &shadow);
  queue.pumpDeviceMessages();
  std::vector<uint32_t> codes;
  for (auto& q = queue.getMainQueue(); !q.isEmpty(); q.pop())
    codes.push_back(dynamic_cast<const message::RobotDriverMessage*>(q.front())->getCode());
  // Both devices are drained within one pump, the robot ahead of the shadow, and each keeps its
  // own order.
  EXPECT_EQ(codes, (std::vector<uint32_t>{102, 101, 300}));
}

// Many producers, one consumer: every message arrives once, each producer's
// messages in its own order. Run under ThreadSanitizer in CI.
TEST(MessageRing, ManyProducersOneConsumer) {
  // About 16 places for 12000 messages make the producers meet a full ring often, and the odd 40
  // bytes bring the tail handling into play.
  MessageQueue q(16 * kText + 40);
  constexpr int kProducers = 4;
  constexpr int kEach = 3000;
  std::atomic<int> done{0};
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kEach; ++i) {
        const std::string text = std::to_string(p) + ":" + std::to_string(i);
        while (!q.push(TextMessage(text.c_str()))) std::this_thread::yield();
      }
      done.fetch_add(1);
    });
  }
  std::vector<int> next(kProducers, 0);
  int received = 0;
  while (received < kProducers * kEach) {
    const auto* m = dynamic_cast<const TextMessage*>(q.front());
    if (m == nullptr) {
      std::this_thread::yield();
      continue;
    }
    const std::string text = m->getText();
    const int p = std::stoi(text.substr(0, text.find(':')));
    const int i = std::stoi(text.substr(text.find(':') + 1));
    // Numbers of one producer must rise by one, so a lost, repeated or reordered message shows up
    // here. Setting next from i afterwards keeps one gap from failing every later message.
    EXPECT_EQ(i, next[p]);
    next[p] = i + 1;
    // The text was copied out before this: pop gives the space back to the producers, who may
    // overwrite the object m points to.
    q.pop();
    ++received;
  }
  for (auto& t : producers) t.join();
  EXPECT_TRUE(q.isEmpty());
  EXPECT_EQ(q.usedBytes(), 0);
}

TEST(ReplyRing, RepliesKeepTheirValuesAndWrap) {
  message::ReplyQueue q;
  // 6000 replies of two classes pass through while at most two are stored, so the ring has to wrap
  // with objects of different classes.
  for (int round = 0; round < 3000; ++round) {
    q.push(message::IntegerReply(round, 7, round * 2));
    q.push(message::StringReply(round, 7, "text\n"));
    ASSERT_EQ(q.front()->getInt(), round * 2);
    q.pop();
    // The line feed at the end of "text\n" is not kept.
    ASSERT_EQ(q.front()->getString(), "text");
    q.pop();
  }
  q.push(message::Vector6dReply(5, 1, {1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(q.front()->toString(), "Vector6dReply(5, [1, 2, 3, 4, 5, 6])");
  // A getter that does not match the reply's class gives a default, here false.
  EXPECT_EQ(q.front()->getBool(), false);
  q.clear();
  EXPECT_TRUE(q.isEmpty());
  testing::internal::CaptureStderr();
  q.pop();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Warning: ReplyQueue is empty\n");
  EXPECT_EQ(message::StringReply(1, 0, std::string(100, 'x')).getString().size(), 63u);
}

// The consumer empties the ring while a producer keeps pushing: a push that
// lands during the clear is either dropped with the rest or kept whole, and
// what the consumer reads afterwards is always newer than what it read
// before, with the used count back to 0 once everything is popped.
TEST(ReplyRing, ClearWhileAProducerPushesKeepsTheRingWhole) {
  message::ObjectRing<message::ReplyMessage> ring(2048, 0xDEADBEEF, 0, "ClearTest");
  constexpr int kPushes = 50000;
  std::atomic<bool> finished{false};
  std::atomic<bool> stop{false};
  std::thread producer([&] {
    // Both loops look at stop, so the producer can leave even while it waits on a full ring that
    // nobody empties any more.
    for (int i = 1; i <= kPushes && !stop.load(); ++i) {
      while (!ring.push(message::IntegerReply(i, 0, i)) && !stop.load()) std::this_thread::yield();
    }
    finished.store(true);
  });
  int last = 0;
  bool ordered = true;
  // Runs on until the producer is done and the ring is empty. Every third round clears instead of
  // reading, so clears fall between pops while pushes go on.
  for (int round = 0; ordered && (!finished.load() || !ring.isEmpty()); ++round) {
    if (round % 3 == 0) {
      ring.clear();
      continue;
    }
    const message::ReplyMessage* m = ring.front();
    if (m == nullptr) continue;
    // Asks for a greater number, not the next one, since a clear may drop replies in between.
    // Pushes start at 1, so 0 is below the first.
    ordered = m->getInt() > last;
    last = m->getInt();
    ring.pop();
  }
  // Has to come before join: after an ordering failure the loop ends early, and the producer could
  // otherwise wait for room forever.
  stop.store(true);
  producer.join();
  EXPECT_TRUE(ordered) << "read " << last << " after a newer reply";
  ring.clear();
  EXPECT_TRUE(ring.isEmpty());
  EXPECT_EQ(ring.usedBytes(), 0);
}

}  // namespace
