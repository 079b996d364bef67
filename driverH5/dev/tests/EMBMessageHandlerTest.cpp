/*
 * Feeds report packages to an EMBMessageHandler and checks where each report ends up. One parse
 * call can put a report into the driver message queue, copy it to the log queue and post the
 * semaphore, hand it to the error subscriber and set two flags in the last-state configuration.
 * The fixture owns the queues, the semaphore and the fakes, and a handler built inside a test uses
 * them, so they outlive it. Elements popped from a queue go back to its pool by release, which
 * keeps the small pools usable.
 */
#include "driverH5/dev/EMBMessageHandler.h"

#include <gtest/gtest.h>

#include <vector>

#include "driverH5/dev/tests/EmbeddedReportFakes.h"
#include "utility/ControllerTime.h"
#include "utility/Log.h"

namespace {

using dev::messagehandler::EMBMessageHandler;
using dev::messagehandler::LogElement;
using embtest::Report;
using embtest::reportPackage;

struct HandlerFixture : ::testing::Test {
  // The defaults let TEST_F build the fixture without arguments, while a derived fixture can pass
  // others. The log queue holds 4 elements in either case, a number the test of the full log queue
  // relies on.
  explicit HandlerFixture(bool logEnabled = true, uint32_t driverCapacity = 16)
      : driverQueue(driverCapacity), logQueue(4), logHack(logEnabled) {}

  // Each message is copied out before its slot is released, since a released slot may be filled
  // again. The loop ends when popFilled returns null, so the queue is empty afterwards.
  std::vector<message::RobotDriverMessage> drainDriverQueue() {
    std::vector<message::RobotDriverMessage> out;
    while (auto* m = driverQueue.popFilled()) {
      out.push_back(*m);
      driverQueue.release(m);
    }
    return out;
  }

  EMBMessageHandler::DriverMessageQueue driverQueue;
  utility::Semaphore semaphore{0};
  EMBMessageHandler::LogQueue logQueue;
  embtest::RecordingErrorSubscriber errors;
  embtest::FakeLastConf lastConf;
  embtest::FakeNetworkMap networkMap;
  embtest::FakeLogHack logHack;
};

TEST(EMBMessageHandlerSources, TableGivesTheModuleOfEveryDeviceAndNode) {
  EMBMessageHandler::DriverMessageQueue q(1);
  utility::Semaphore s(0);
  EMBMessageHandler::LogQueue l(1);
  // The source table needs none of the four collaborators, so null is enough here; without a log
  // switch the handler counts the log as disabled.
  EMBMessageHandler h(q, s, l, nullptr, nullptr, nullptr, nullptr);
  struct Case {
    uint8_t device, node, id;
  };
  // Nodes 1 to 7 give a base plus node - 1, with base 100, 110 or 120 for device 1, 2 or 4: device
  // 2, node 3 is 110 + 2 = 112. The higher nodes follow no such formula and are listed singly. 255
  // answers for a pair without a module, such as device 3 or node 15.
  const Case cases[] = {
      {1, 0, 40},  {2, 0, 20},  {4, 0, 30},  {1, 1, 100}, {2, 3, 112}, {4, 6, 125}, {1, 7, 106},
      {2, 7, 116}, {4, 7, 126}, {1, 9, 70},  {2, 9, 71},  {4, 9, 71},  {1, 10, 72}, {2, 10, 73},
      {4, 10, 73}, {1, 11, 109}, {2, 11, 119}, {4, 11, 255}, {1, 13, 255}, {2, 13, 108}, {4, 13, 118},
      {1, 14, 107}, {2, 14, 117}, {4, 14, 127}, {0, 1, 255}, {3, 1, 255}, {5, 1, 255}, {2, 8, 255},
      {2, 12, 255}, {2, 15, 255}, {15, 15, 255},
  };
  for (const Case& c : cases)
    EXPECT_EQ(h.getSourceId(c.device, c.node), c.id) << "device " << int(c.device) << " node " << int(c.node);
  EXPECT_FALSE(h.isLogEnabled());
}

TEST_F(HandlerFixture, CountZeroProducesNothing) {
  EMBMessageHandler h(driverQueue, semaphore, logQueue, &errors, &lastConf, &networkMap, &logHack);
  auto p = reportPackage(0x23, 0x24, {});
  h.parse(p);
  EXPECT_TRUE(driverQueue.isFilledEmpty());
  EXPECT_TRUE(logQueue.isFilledEmpty());
  EXPECT_TRUE(errors.reports.empty());
  // EAGAIN means that no post was pending, so a package without reports does not wake the log
  // writer.
  EXPECT_EQ(semaphore.tryWait(), EAGAIN);
}

TEST_F(HandlerFixture, TwoReportsBecomeTwoDriverMessagesInPayloadOrder) {
  utility::resetControllerTimeForTest();
  // A fixed controller time makes the timestamps below exact. It is reset at the end because the
  // clock is shared by the whole process.
  utility::advanceControllerTime(3723004005ull);
  EMBMessageHandler h(driverQueue, semaphore, logQueue, &errors, &lastConf, &networkMap, &logHack);
  // The message address 0x23 splits into device 2 and node 3, hence source 112. The package
  // address differs on purpose: taking 0x24 instead would give 113.
  auto p = reportPackage(0x23, 0x24, {{501, 7, 2, 1, 42}, {502, 8, 1, 0, 0}});
  h.parse(p);
  auto messages = drainDriverQueue();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].getCode(), 501u);
  EXPECT_EQ(messages[0].getSubCode(), 7u);
  EXPECT_EQ(messages[0].getReportLevel(), 2);
  EXPECT_EQ(messages[0].getArgumentType(), 1);
  EXPECT_EQ(messages[0].getArgument(), 42u);
  EXPECT_EQ(messages[0].getFields().source, 112);
  EXPECT_EQ(messages[0].getFields().timestamp, 3723004005ull);
  EXPECT_EQ(messages[1].getCode(), 502u);
  EXPECT_EQ(messages[1].getFields().source, 112);
  // Both copies for the log, with the package's address and the raw bytes.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(semaphore.tryWait(), 0);
  // Elements come out in the order they were queued, so this is the copy of the first report, 501.
  LogElement* e = logQueue.popFilled();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->sourceAddress, 0x24);
  // The two bytes that reportPackage writes in front of every report, so they also show that the
  // fields are read from the right offset.
  EXPECT_EQ(e->reserved0, 0x11);
  EXPECT_EQ(e->reserved1, 0x22);
  EXPECT_EQ(e->code, 501);
  EXPECT_EQ(e->data, 42u);
  EXPECT_EQ(e->timestamp, 3723004005ull);
  logQueue.release(e);
  // A level-2 report does not reach the safety mode handler.
  EXPECT_TRUE(errors.reports.empty());
  utility::resetControllerTimeForTest();
}

TEST_F(HandlerFixture, LevelsDecideTheSafetyHandOverAndThePositionFlags) {
  struct Case {
    Report report;
    bool toSafety;
    bool positionFlags;
  };
  // Levels 3, 4 and 5 reach the subscriber, 2 and 132 do not. 132 is 128 + 4, so the level has to
  // be compared as a whole byte. The flags need level 3 or 4 and, among these rows, 304/4, 265/0
  // or 273/8.
  const Case cases[] = {
      {{304, 4, 4, 0, 0}, true, true},     // encoder failure, fault level
      {{304, 4, 132, 0, 0}, false, false}, // the same at a developer level
      {{265, 0, 5, 0, 0}, true, false},    // critical fault level sets no flag
      {{265, 0, 3, 0, 0}, true, true},
      {{273, 8, 3, 0, 0}, true, true},
      {{273, 7, 4, 0, 0}, true, false},    // another sub-code
      {{304, 4, 2, 0, 0}, false, false},
  };
  for (const Case& c : cases) {
    // New for every row, so one report at most is recorded and flags set by an earlier row cannot
    // carry over.
    embtest::FakeLastConf conf;
    embtest::RecordingErrorSubscriber sub;
    EMBMessageHandler h(driverQueue, semaphore, logQueue, &sub, &conf, &networkMap, &logHack);
    // Address 0x21 is device 2, node 1, which gives the source 110 expected below.
    auto p = reportPackage(0x21, 0x22, {c.report});
    h.parse(p);
    SCOPED_TRACE(testing::Message() << c.report.code << "/" << c.report.subCode << " level " << int(c.report.level));
    EXPECT_EQ(sub.reports.size(), c.toSafety ? 1u : 0u);
    if (c.toSafety) {
      EXPECT_EQ(sub.reports[0].first, 110);
      EXPECT_EQ(sub.reports[0].second.code, c.report.code);
    }
    EXPECT_EQ(conf.disagreement, c.positionFlags ? 1 : 0);
    EXPECT_EQ(conf.pending, c.positionFlags ? 1 : 0);
    // Draining is part of the check and also clears the shared queue, so the next row again finds
    // exactly one message.
    EXPECT_EQ(drainDriverQueue().size(), 1u);  // queued whatever the level
  }
}

TEST_F(HandlerFixture, BroadcastAndFpgaReportsAreAttributedThroughThePackageAddress) {
  // Network id 3 holds node 5 (joint 4); network id 9 is not mapped.
  networkMap.pairs = {{3, 5}};
  networkMap.unmapped = {9};
  EMBMessageHandler h(driverQueue, semaphore, logQueue, &errors, &lastConf, &networkMap, &logHack);
  utility::LogCapture capture;
  // Node 15 names no module, so the package address decides: its low digit 3 is the network id,
  // mapped to node 5, and its high digit 4 is the device. The source becomes 120 + 5 - 1 = 124.
  auto broadcast = reportPackage(0x2F, 0x43, {{100, 1, 4, 0, 0}});  // node 15, package device 4
  h.parse(broadcast);
  // Network id 3 leads to node 5 again, now on device 1: 100 + 5 - 1 = 104. The message address by
  // itself, device 1 and node 0, would have given 40.
  auto fpga = reportPackage(0x10, 0x13, {{100, 2, 4, 0, 0}});  // device 1
  h.parse(fpga);
  // Network id 9 has no node, so the source is 255 and a line is logged, yet the report still
  // reaches the subscriber.
  auto unknown = reportPackage(0x2F, 0x29, {{100, 3, 4, 0, 0}});
  h.parse(unknown);
  ASSERT_EQ(errors.reports.size(), 3u);
  EXPECT_EQ(errors.reports[0].first, 124);  // device 4, joint 4: processor B
  EXPECT_EQ(errors.reports[1].first, 104);  // device 1, joint 4: FPGA
  EXPECT_EQ(errors.reports[2].first, 255);
  EXPECT_EQ(capture.count("EMBMessageHandler::parse: Recieved a broadcast report from a node not in network map. "
                          "Report was: C100A  3"),
            1u);
  EXPECT_TRUE(capture.contains("NtwID:0x29"));
}

TEST_F(HandlerFixture, CountBeyondTheReceivedBytesHandlesOnlyTheWholeReports) {
  EMBMessageHandler h(driverQueue, semaphore, logQueue, &errors, &lastConf, &networkMap, &logHack);
  utility::LogCapture capture;
  // A report takes 12 bytes after the two leading bytes of the payload. Two reports need 2 + 24 =
  // 26 of the 28 bytes, and a third would not fit, whatever the count byte says.
  auto p = reportPackage(0x23, 0x24, {{501, 1, 4, 0, 0}, {502, 2, 4, 0, 0}}, /*count=*/200);
  h.parse(p);
  EXPECT_EQ(drainDriverQueue().size(), 2u);
  EXPECT_EQ(errors.reports.size(), 2u);
  EXPECT_TRUE(capture.contains("report count 200 does not fit the 28 payload bytes received; 2 report(s) handled"));

  // A frame that delivered fewer bytes than the header announces: the view
  // ends there, and nothing past it is read.
  auto cut = reportPackage(0x23, 0x24, {{503, 1, 4, 0, 0}, {504, 2, 4, 0, 0}});
  // These 22 bytes contain one complete report, but the message header still announces both, so
  // not even the first is handled.
  cut.attachReceivedMessage(4 + 4 + 2 + 12);  // package header, message header, count, one report
  h.parse(cut);
  EXPECT_EQ(drainDriverQueue().size(), 0u);  // the announced message does not fit: dropped
}

// One driver slot makes the second undrained report overflow, and the disabled log keeps the log
// queue out of the picture.
struct SmallQueueFixture : HandlerFixture {
  SmallQueueFixture() : HandlerFixture(false, 1) {}
};

TEST_F(SmallQueueFixture, LostDriverMessagesAreReportedOnceThenCountedAtTheNextPush) {
  EMBMessageHandler h(driverQueue, semaphore, logQueue, &errors, &lastConf, &networkMap, &logHack);
  utility::LogCapture capture;
  auto first = reportPackage(0x23, 0x24, {{600, 0, 2, 0, 0}});
  h.parse(first);  // takes the only slot
  auto lost = reportPackage(0x23, 0x24, {{601, 1, 2, 0, 0}, {602, 2, 2, 0, 0}, {603, 3, 2, 0, 0}});
  h.parse(lost);
  // All three are counted, but only the first loss, code 601, is logged; the check on the shorter
  // text proves that 602 and 603 added no line of their own.
  EXPECT_EQ(h.getLostReportCount(), 3);
  EXPECT_EQ(capture.count("Couldn't push embedded message to queue. Msg info: RobotDriverMessage: Code: 601 .. "
                          "Argument: 1"),
            1u);
  EXPECT_EQ(capture.count("Couldn't push embedded message"), 1u);
  // Emptying the slot lets the next push succeed, and it is that push which logs the total of 3
  // and sets the counter back to 0.
  ASSERT_EQ(drainDriverQueue().size(), 1u);
  auto next = reportPackage(0x23, 0x24, {{604, 4, 2, 0, 0}});
  h.parse(next);
  EXPECT_TRUE(capture.contains(
      "EMBMessageHandler::parse: 3 embedded message(s) lost because it(they) couldn't be added to message queue"));
  EXPECT_EQ(h.getLostReportCount(), 0);
  // The log is disabled: nothing queued for it, no wake-up.
  EXPECT_TRUE(logQueue.isFilledEmpty());
  EXPECT_EQ(semaphore.tryWait(), EAGAIN);
}

TEST_F(HandlerFixture, AFullLogQueueStillPostsTheWriter) {
  EMBMessageHandler h(driverQueue, semaphore, logQueue, &errors, &lastConf, &networkMap, &logHack);
  // Six reports meet four log elements, so two copies are lost while all six posts are made. A
  // writer woken by a post must therefore cope with an empty queue.
  std::vector<Report> six(6, Report{700, 0, 1, 0, 0});
  auto p = reportPackage(0x23, 0x24, six);
  h.parse(p);
  int posts = 0;
  while (semaphore.tryWait() == 0) ++posts;
  EXPECT_EQ(posts, 6);
  int queued = 0;
  while (auto* e = logQueue.popFilled()) {
    ++queued;
    logQueue.release(e);
  }
  EXPECT_EQ(queued, 4);  // the pool's size
}

TEST(EMBMessageHandlerRegistration, DestroyingTheHandlerLeavesTheDistribution) {
  dev::datadatareader::DataDataProvider provider;
  EMBMessageHandler::DriverMessageQueue q(1);
  utility::Semaphore s(0);
  EMBMessageHandler::LogQueue l(1);
  {
    // The inner scope ends the handler's life before the provider's. Its destructor takes it out
    // of the provider, so the provider must still exist then, and no pointer to the dead handler
    // stays behind for type 236.
    EMBMessageHandler h(q, s, l, nullptr, nullptr, nullptr, nullptr);
    provider.subscribe(&h);
    EXPECT_EQ(provider.getSubscriber(236), &h);
  }
  EXPECT_EQ(provider.getSubscriber(236), nullptr);
}

}  // namespace
