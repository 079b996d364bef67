// The thread-label handler (sending in chunks at its phase, the high-load
// warning) and the pending warning.

#include <gtest/gtest.h>

#include <string>

#include "errorcodes/ErrorCodes.h"
#include "utility/ControllerTime.h"
#include "utility/Log.h"
#include "vkcontrol/runtime/PendingWarning.h"
#include "vkcontrol/runtime/ProgramThreadLabelHandler.h"
#include "vkcontrol/runtime/tests/RuntimeTestSupport.h"

namespace {

using runtime::ProgramThreadLabelHandler;
using runtimetest::RecordingMessageQueue;

// The entries of one label chunk: (thread number, name, label text).
struct Entry {
  std::int32_t thread;
  std::string name;
  std::string label;
  // EXPECT_EQ on vectors of entries needs this comparison.
  bool operator==(const Entry&) const = default;
};

// Decodes a chunk behind its 15 header bytes. An entry is the thread number, the name length, the
// name, the label length and the label, with 4-byte big-endian numbers. "conveyor" with "wait for
// part" thus takes 12 + 8 + 13 = 33 bytes.
std::vector<Entry> entriesOf(const std::vector<std::uint8_t>& b) {
  std::vector<Entry> entries;
  std::size_t at = 15;
  while (at < b.size()) {
    Entry e;
    e.thread = static_cast<std::int32_t>(runtimetest::be32At(b, at));
    const std::size_t n = runtimetest::be32At(b, at + 4);
    e.name.assign(b.begin() + static_cast<long>(at + 8), b.begin() + static_cast<long>(at + 8 + n));
    const std::size_t l = runtimetest::be32At(b, at + 8 + n);
    e.label.assign(b.begin() + static_cast<long>(at + 12 + n), b.begin() + static_cast<long>(at + 12 + n + l));
    entries.push_back(e);
    at += 12 + n + l;
  }
  return entries;
}

class ThreadLabelTest : public ::testing::Test {
 protected:
  ThreadLabelTest() {
    program->addThread(new runtime::thread_def("conveyor", 0, 0));
    // Names and ids run in parallel: index 2 is the label of 1500 characters, and its id is 3. The
    // tests pass the index, not the id.
    parts.labelNames = {parts.strings.append("start"), parts.strings.append("wait for part"),
                        parts.strings.append(std::string(1500, 'x'))};
    parts.labelIds = {1, 2, 3};
    program->setLabelRecorder(&labels);
  }
  // The order of the members matters: program is built from parts, tables from program, and labels
  // points to tables and to the vectors in parts.
  runtimetest::ProgramParts parts;
  std::unique_ptr<runtime::Program> program = runtimetest::makeProgram(parts, "labels");
  ProgramThreadLabelHandler::ProgramTables tables{*program};
  ProgramThreadLabelHandler labels{&tables, &parts.labelNames, &parts.labelIds};
  RecordingMessageQueue queue;
};

TEST_F(ThreadLabelTest, LabelsGoOutAtThePhaseOfTheirPeriod) {
  EXPECT_TRUE(labels.isClean());
  EXPECT_TRUE(labels.sendLabels(queue, 10, false));  // nothing to send
  EXPECT_TRUE(queue.records.empty());
  labels.recordLabel(0, 0, 0);
  // The arguments are slot, thread and label index: slot 3 runs thread 1 at label 1.
  labels.setThreadLabel(3, 1, 1);
  EXPECT_FALSE(labels.isClean());
  // 9 % 50 and 11 % 50 both miss the phase 10, so nothing is queued and the labels stay pending.
  EXPECT_FALSE(labels.sendLabels(queue, 9, false));
  EXPECT_FALSE(labels.sendLabels(queue, 11, false));
  EXPECT_TRUE(queue.records.empty());
  EXPECT_TRUE(labels.sendLabels(queue, 60, false));  // 60 % 50 == 10
  const auto sent = queue.inChannel("low");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].type, 14);
  EXPECT_EQ(sent[0].bytes[13], 253);
  EXPECT_EQ(entriesOf(sent[0].bytes), (std::vector<Entry>{{0, "", "start"}, {1, "conveyor", "wait for part"}}));
  EXPECT_TRUE(labels.isClean());
  EXPECT_TRUE(queue.labelsInFlight);
  // Until the sender took them, new labels wait; force sends anyway.
  labels.recordLabel(0, 0, 1);
  // 110 % 50 == 10 is the right phase, so it is the chunk in flight that holds this label back.
  // The forced call at 111 passes over both the phase and the flight.
  EXPECT_FALSE(labels.sendLabels(queue, 110, false));
  EXPECT_TRUE(labels.sendLabels(queue, 111, true));
  EXPECT_EQ(queue.inChannel("low").size(), 2u);
}

TEST_F(ThreadLabelTest, GeneratorTexts) {
  labels.setThreadLabel(4, 1, 1);
  EXPECT_EQ(labels.currentLabel(4), 1);
  EXPECT_EQ(labels.threadIdInSlot(4), 1);
  EXPECT_EQ(labels.currentLabel(7), -1);
  EXPECT_EQ(labels.threadName(1), "conveyor");
  EXPECT_EQ(labels.threadName(9), "");
  EXPECT_EQ(labels.labelText(1), "wait for part");
  EXPECT_EQ(labels.labelText(-1), "");
  EXPECT_EQ(labels.labelPosition(2), 3);
  // Index 3 is one past the end of the three labels, and -1 stands for no position.
  EXPECT_EQ(labels.labelPosition(3), -1);
  EXPECT_EQ(labels.threadId(0), program->threadDefIndexOf(0));
  EXPECT_EQ(labels.threadId(99), -1);
  // The addresses are compared: the handler hands out the table it was given, not a copy.
  EXPECT_EQ(labels.positionTable(), &parts.labelIds);
  labels.resetLabels();
  EXPECT_EQ(labels.currentLabel(4), -1);
  // The reset also drops the label still waiting to be sent, so the handler is clean without a
  // send.
  EXPECT_TRUE(labels.isClean());
}

TEST_F(ThreadLabelTest, ManyLabelsGoInSeveralChunks) {
  // 51 entries of 33 bytes and one header would come to 15 + 51 * 33 = 1698 bytes, too many for
  // one chunk.
  for (std::int32_t slot = 0; slot < 51; ++slot) labels.setThreadLabel(slot, 1, 1);
  ASSERT_TRUE(labels.sendLabels(queue, 10, false));
  const auto sent = queue.inChannel("low");
  ASSERT_GT(sent.size(), 1u);
  std::size_t total = 0;
  for (const auto& r : sent) {
    EXPECT_LE(r.bytes.size(), message::Message::MAX_SIZE);
    // The first four bytes of a chunk hold its own total size.
    EXPECT_EQ(runtimetest::be32At(r.bytes, 0), r.bytes.size());
    total += entriesOf(r.bytes).size();
  }
  EXPECT_EQ(total, 51u);
}

TEST_F(ThreadLabelTest, ALabelTooLongForAnyChunkIsCut) {
  labels.setThreadLabel(0, 1, 2);  // 1500 characters
  labels.setThreadLabel(1, 0, 0);
  ASSERT_TRUE(labels.sendLabels(queue, 10, false));
  const auto sent = queue.inChannel("low");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].bytes.size(), message::Message::MAX_SIZE);
  const auto first = entriesOf(sent[0].bytes);
  ASSERT_EQ(first.size(), 1u);
  // These 1389 characters, the 12 bytes of numbers in the entry and the 15 header bytes fill the
  // chunk: 1416 bytes.
  EXPECT_EQ(first[0].name.size() + first[0].label.size(), 1404u - 15u);
  EXPECT_EQ(entriesOf(sent[1].bytes), (std::vector<Entry>{{0, "", "start"}}));
}

TEST_F(ThreadLabelTest, AFullQueueRaisesTheHighLoadWarningOnce) {
  // With no room the queue refuses the chunks, while driver messages still get through.
  queue.lowPriorityRoom = 0;
  labels.setThreadLabel(0, 0, 0);
  utility::LogCapture log;
  EXPECT_FALSE(labels.sendLabels(queue, 10, false));
  EXPECT_EQ(log.count("Failed to push thread label message as queue was full"), 1u);
  ASSERT_EQ(queue.driverMessages.size(), 1u);
  EXPECT_EQ(queue.driverMessages[0].getCode(), 221u);
  EXPECT_EQ(queue.driverMessages[0].getSubCode(), 0u);
  EXPECT_TRUE(log.contains("GUI Communication: High load. Error code: C221A0"));
  EXPECT_FALSE(labels.isClean());  // offered again later
  // From now on refused chunks are dropped and the labels count as sent.
  EXPECT_TRUE(labels.sendLabels(queue, 60, false));
  EXPECT_TRUE(labels.isClean());
  EXPECT_EQ(log.count("Failed to push thread label message"), 1u);
  EXPECT_EQ(queue.driverMessages.size(), 1u);
}

TEST(PendingWarningTest, SentOnceOrLoggedWhenDestroyedUndelivered) {
  utility::resetControllerTimeForTest();
  // The clock is set to a known time, so the timestamp of the warning can be checked exactly.
  utility::advanceControllerTime(1234);
  RecordingMessageQueue queue;
  utility::LogCapture log;
  {
    // The inner block ends the life of the warning, so that its destructor has run before the log
    // is checked.
    message::PendingWarning w("GUI Communication: High load", errorcodes::GUI_COMMUNICATION::HIGH_LOAD());
    queue.refusePush = true;
    w.send(queue);
    EXPECT_FALSE(w.isSent());
    queue.refusePush = false;
    // The refused push left the warning unsent, so it can be offered again; the send after the
    // successful one adds no second message.
    w.send(queue);
    w.send(queue);
    EXPECT_TRUE(w.isSent());
  }
  ASSERT_EQ(queue.driverMessages.size(), 1u);
  EXPECT_EQ(queue.driverMessages[0].getTimestamp(), 1234u);
  // 253 does not fit a signed byte and becomes -3, hence the cast on the expected side.
  EXPECT_EQ(queue.driverMessages[0].getSource(), static_cast<std::int8_t>(253));
  EXPECT_EQ(queue.driverMessages[0].getReportLevel(), 2);
  EXPECT_EQ(log.count("GUI Communication: High load. Error code: C221A0"), 1u);
  EXPECT_FALSE(log.contains("Could not send"));
  {
    message::PendingWarning w("Something", errorcodes::ErrorBase(300, 4));
    queue.refusePush = true;
    w.send(queue);
  }
  EXPECT_EQ(log.count("Something (Could not send errorcode to Dovetail). Error code: C300A4"), 1u);
}

}  // namespace
