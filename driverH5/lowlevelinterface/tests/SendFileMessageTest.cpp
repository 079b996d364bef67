/*
 * Drives a file transfer against a recording sender that keeps messages in memory. On the sending
 * side, sendFile puts out the first segment, and each matching acknowledgement passed to handleAck
 * releases the next one, up to a zero-length segment that marks the end. On the receiving side,
 * handleSegment is fed hand-built segments and its acknowledgements are read back from the same
 * kind of sender. Resends come from the transfer's timer thread while the test thread looks on, so
 * the recorder is locked and state changes are awaited by polling.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "driverH5/lowlevelinterface/SendFileMessage.h"
#include "utility/Log.h"
#include "utility/Mutex.h"

using namespace lowlevelinterface;
using Node = shared::node::NodeID_t;
using Device = shared::device::DeviceAddress_t;

namespace {

// Records every record handed to it; a send can be made to fail.
class RecordingSender : public BasicDataSender {
 public:
  void disconnect() override {}
  void connect() override {}
  // The simulated failure sits here and not in transmit, which records and returns 0 even while
  // the flag is set. Tests that set the flag therefore rely on the transfer asking for the
  // connection before it transmits.
  bool connectIfNot() override { return !failConnect.load(); }
  int transmit(const RobotDataData& record) override {
    // Resends arrive on the timer thread while the test thread reads the list, so every access to
    // records_ takes this lock.
    utility::AutoLock lock(recordsMutex_);
    records_.push_back(record);
    return 0;
  }
  int transmit(const serdes::Package&) override { return 0; }

  // Returns a copy made under the lock, so a caller can loop over it while the timer thread
  // appends more records.
  std::vector<RobotDataData> records() {
    utility::AutoLock lock(recordsMutex_);
    return records_;
  }
  size_t count() {
    utility::AutoLock lock(recordsMutex_);
    return records_.size();
  }
  // Atomic because the test thread sets it while the timer thread may be reading it in
  // connectIfNot.
  std::atomic<bool> failConnect{false};

 private:
  utility::Mutex recordsMutex_;
  std::vector<RobotDataData> records_;
};

struct Segment {
  uint8_t fileType;
  uint8_t length;
  uint16_t offset;
};

// The offset is put together low byte first from bytes 2 and 3: 400 travels as 0x90 0x01 and comes
// back as 0x90 | 0x100 = 400.
Segment segmentOf(const RobotDataData& r) {
  return {r.readAt<uint8_t>(0), r.readAt<uint8_t>(1),
          static_cast<uint16_t>(r.readAt<uint8_t>(2) | (r.readAt<uint8_t>(3) << 8))};
}

// A matching acknowledgement echoes the type, length and offset of the segment itself, not the
// offset expected next.
SendFileMessage::Ack ackOf(const Segment& s) { return {s.fileType, s.length, s.offset, true}; }

// Builds the four header bytes that segmentOf takes apart, then the data. With no bytes it yields
// the end marker, a bare header of length 0.
RobotDataData segmentMessage(uint8_t fileType, uint16_t offset, const std::vector<uint8_t>& bytes) {
  RobotDataData r(0, 8, SendFileMessage::SEGMENT_TYPE);
  r.write(fileType);
  r.write(static_cast<uint8_t>(bytes.size()));
  r.write(offset);
  if (!bytes.empty()) r.writeBytes(bytes.data(), bytes.size());
  return r;
}

// The bytes repeat only after 256 positions, so data taken from a wrong segment start shows up:
// position 0 holds 1, position 200 holds 121 (1401 mod 256) and position 400 holds 241.
std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + 1);
  return v;
}

bool waitFor(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // One last check after the deadline, so a condition that became true during the final sleep
  // still counts, and a zero limit still tests once.
  return pred();
}

class SendFileMessageTest : public ::testing::Test {
 protected:
  // A fixture member outlives the transfers declared inside a test body, whose timer threads may
  // use the sender until they are joined.
  RecordingSender sender;
  utility::LogCapture log;
};

}  // namespace

TEST_F(SendFileMessageTest, FileGoesOutInSegmentsThenTheEndMarkerCompletesIt) {
  struct Case {
    size_t size;
    std::vector<Segment> segments;  // every segment, end marker included
  };
  // 450 bytes split into 200 + 200 + 50 and the marker at 450. 400 is an exact multiple, so no
  // short segment occurs and the marker is still sent. An empty file consists of the marker alone.
  const std::vector<Case> cases = {
      {450, {{5, 200, 0}, {5, 200, 200}, {5, 50, 400}, {5, 0, 450}}},
      {400, {{5, 200, 0}, {5, 200, 200}, {5, 0, 400}}},
      {0, {{5, 0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    RecordingSender out;
    SendFileMessage transfer(5, out, Node::CONTROLLER, Device::CONTROLLER, Node::JOINT_6, Device::DEVICE_2);
    const std::vector<uint8_t> file = pattern(c.size);
    ASSERT_TRUE(transfer.sendFile(file));
    EXPECT_EQ(transfer.getState(), SendFileMessage::SENDING);
    for (size_t i = 0; i < c.segments.size(); ++i) {
      // Only one segment is outstanding at a time: before acknowledgement i is given, exactly i +
      // 1 records exist.
      ASSERT_EQ(out.count(), i + 1);
      const RobotDataData r = out.records().back();
      EXPECT_EQ(r.getType(), SendFileMessage::SEGMENT_TYPE);
      EXPECT_EQ(r.getDestinationNode(), 6);
      EXPECT_EQ(r.getDestinationDevice(), 2u);
      // The high nibble is the device and the low nibble the node, so 0x80 is device 8 on node 0.
      EXPECT_EQ(r.getSourceAddress(), 0x80);
      const Segment s = segmentOf(r);
      EXPECT_EQ(s.fileType, c.segments[i].fileType);
      EXPECT_EQ(s.length, c.segments[i].length);
      EXPECT_EQ(s.offset, c.segments[i].offset);
      EXPECT_EQ(r.getLength(), 4u + s.length);
      EXPECT_TRUE(std::equal(r.getData() + 4, r.getData() + 4 + s.length, file.begin() + s.offset));
      // This holds for the end marker too: it waits for its own acknowledgement like a data
      // segment.
      EXPECT_TRUE(transfer.getTimer().isArmed());
      // True means that the transfer has ended, not that it succeeded; an abandoned transfer
      // returns true as well. Here only the marker's acknowledgement ends it.
      const bool ended = transfer.handleAck(ackOf(s));
      EXPECT_EQ(ended, i + 1 == c.segments.size());
    }
    EXPECT_EQ(transfer.getState(), SendFileMessage::COMPLETE);
    EXPECT_FALSE(transfer.getTimer().isArmed());
    EXPECT_EQ(out.count(), c.segments.size());
  }
  EXPECT_EQ(log.count("RECEIVED timeout indication"), 0u);
}

TEST_F(SendFileMessageTest, AcknowledgementsThatDoNotMatchAreSortedOut) {
  SendFileMessage transfer(5, sender, Node::CONTROLLER, Device::CONTROLLER, Node::JOINT_6, Device::DEVICE_2);
  ASSERT_TRUE(transfer.sendFile(pattern(450)));
  ASSERT_FALSE(transfer.handleAck({5, 200, 0, true}));  // now at offset 200
  ASSERT_EQ(sender.count(), 2u);

  // Another file type: ignored without a message.
  log.clear();
  EXPECT_FALSE(transfer.handleAck({6, 200, 200, true}));
  EXPECT_TRUE(log.lines().empty());
  // Another length, or a later offset: duplicates.
  EXPECT_FALSE(transfer.handleAck({5, 50, 200, true}));
  // The outstanding segment is length 200 at offset 200. Neither acknowledgement advances the
  // transfer or triggers a resend, so the sender's count stays at 2.
  EXPECT_FALSE(transfer.handleAck({5, 200, 400, true}));
  EXPECT_EQ(log.count("Duplicate SendFileAckMessage received"), 2u);
  EXPECT_EQ(sender.count(), 2u);
  // A short message is no acknowledgement.
  RobotDataData shortMessage(0, 8, SendFileMessage::ACK_TYPE);
  shortMessage.write(static_cast<uint8_t>(5));
  // Only one of the four acknowledgement bytes is present, so the result is marked invalid, and
  // handleAck then ignores it.
  EXPECT_FALSE(SendFileMessage::readAck(shortMessage).valid);
  EXPECT_FALSE(transfer.handleAck(SendFileMessage::readAck(shortMessage)));

  // An old offset resends the current segment, counted against three.
  for (int i = 1; i <= 3; ++i) {
    // Offset 0 lies before the current 200, so the segment at 200 goes out again and the retry
    // count rises by one.
    EXPECT_FALSE(transfer.handleAck({5, 200, 0, true}));
    EXPECT_EQ(transfer.getRetryCount(), i);
    EXPECT_EQ(segmentOf(sender.records().back()).offset, 200);
  }
  // Two sends before the loop plus three resends.
  EXPECT_EQ(sender.count(), 5u);
  // The fourth stale acknowledgement finds the three retries used up: the transfer is given up,
  // which returns true and puts the counter back to 0.
  EXPECT_TRUE(transfer.handleAck({5, 200, 0, true}));
  EXPECT_EQ(log.count("Invalid SendFileAckMessage received"), 4u);
  EXPECT_TRUE(log.contains("File may not have been received at destination"));
  EXPECT_EQ(transfer.getRetryCount(), 0);
}

TEST_F(SendFileMessageTest, FourTimeOutsAbandonTheTransferAfterTheThirdResend) {
  SendFileMessage transfer(5, sender, Node::CONTROLLER, Device::CONTROLLER, Node::JOINT_6, Device::DEVICE_2);
  ASSERT_TRUE(transfer.sendFile(pattern(450)));
  // One send and three resends of the first segment, then the transfer is
  // reset (about 1 s).
  ASSERT_TRUE(waitFor([&] { return transfer.getState() == SendFileMessage::IDLE; }, std::chrono::seconds(5)));
  // The first three time-outs each cause a resend; the fourth only gives up. That makes four
  // records and four logged time-outs.
  EXPECT_EQ(sender.count(), 4u);
  for (const RobotDataData& r : sender.records()) {
    EXPECT_EQ(segmentOf(r).offset, 0);
    EXPECT_EQ(segmentOf(r).length, 200);
  }
  EXPECT_EQ(log.count("RECEIVED timeout indication from ACK timer"), 4u);
  EXPECT_EQ(log.count("File may not have been received at destination"), 1u);
  // Giving up also drops the file's bytes and its total, so the object holds nothing of the old
  // transfer.
  EXPECT_TRUE(transfer.getData().empty());
  EXPECT_EQ(transfer.getTotal(), 0);
  EXPECT_FALSE(transfer.getTimer().isArmed());
  // Nothing more goes out afterwards.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Four time-outs take about a second, so 300 ms is longer than one interval and a timer still
  // armed would have shown itself.
  EXPECT_EQ(sender.count(), 4u);
  // The timer's thread outlives the transfer's runs and is joined at the end.
  EXPECT_TRUE(transfer.getTimer().isThreadRunning());
}

TEST_F(SendFileMessageTest, AFailedResendAbandonsTheTransfer) {
  SendFileMessage transfer(5, sender, Node::CONTROLLER, Device::CONTROLLER, Node::JOINT_6, Device::DEVICE_2);
  ASSERT_TRUE(transfer.sendFile(pattern(10)));
  // Set after the first send has succeeded, so it is the resend that fails. The transfer then
  // stops at the first time-out without using its remaining retries.
  sender.failConnect = true;
  ASSERT_TRUE(waitFor([&] { return transfer.getState() == SendFileMessage::IDLE; }, std::chrono::seconds(3)));
  EXPECT_EQ(log.count("RECEIVED timeout indication from ACK timer"), 1u);
  // A failed data segment after an acknowledgement also ends the transfer.
  sender.failConnect = false;
  transfer.reset();
  ASSERT_TRUE(transfer.sendFile(pattern(450)));
  sender.failConnect = true;
  // The acknowledgement itself matches, but the segment at 200 cannot go out. The result is true
  // although only 200 of 450 bytes were acknowledged.
  EXPECT_TRUE(transfer.handleAck({5, 200, 0, true}));
  EXPECT_TRUE(log.contains("message segment could not be sent"));
  EXPECT_EQ(transfer.getState(), SendFileMessage::IDLE);
}

TEST_F(SendFileMessageTest, TimerIsJoinedAndALateRunDoesNothingAfterResetOrDestruction) {
  // A transfer destroyed while its timer is armed: the destructor joins the
  // thread; no resend comes afterwards (the sender outlives the transfer).
  for (int i = 0; i < 20; ++i) {
    auto transfer = std::make_unique<SendFileMessage>(5, sender, Node::CONTROLLER, Device::CONTROLLER, Node::JOINT_6,
                                                      Device::DEVICE_2);
    ASSERT_TRUE(transfer->sendFile(pattern(300)));
    // This is the reset of unique_ptr, which destroys the transfer. The same call further down, on
    // a plain object, is the transfer's own reset and leaves it alive.
    transfer.reset();
  }
  EXPECT_EQ(sender.count(), 20u);
  // A reset while armed disarms the timer: no time-out follows.
  SendFileMessage transfer(5, sender, Node::CONTROLLER, Device::CONTROLLER, Node::JOINT_6, Device::DEVICE_2);
  ASSERT_TRUE(transfer.sendFile(pattern(300)));
  transfer.reset();
  std::this_thread::sleep_for(std::chrono::milliseconds(350));
  // Twenty first segments from the loop plus this one; a resend would raise the count.
  EXPECT_EQ(sender.count(), 21u);
  EXPECT_EQ(log.count("RECEIVED timeout indication"), 0u);

  // A run that claimed its time-out but whose generation is outdated when it
  // gets to act does nothing.
  int calls = 0;
  utility::Timeout<std::function<void(uint64_t)>>* self = nullptr;
  std::atomic<bool> stale{false};
  utility::Timeout<std::function<void(uint64_t)>> timer(1000, [&](uint64_t generation) {
    // A plain int is enough: it is written before the atomic store to stale, and the test reads it
    // only after seeing that store.
    ++calls;
    self->stop();  // a stop between the claim and the check
    // The generation was handed over when the time-out was claimed; the stop in between makes it
    // outdated, which isCurrent reports.
    stale = !self->isCurrent(generation);
  });
  // Must be set before start, because the callback dereferences it on the timer's thread.
  self = &timer;
  timer.start();
  ASSERT_TRUE(waitFor([&] { return stale.load(); }, std::chrono::seconds(2)));
  EXPECT_EQ(calls, 1);
  timer.shutdown();
  EXPECT_FALSE(timer.isThreadRunning());
  timer.start();  // no effect once shut down
  EXPECT_FALSE(timer.isArmed());
}

TEST_F(SendFileMessageTest, ReceiverAppendsInOrderAndAcknowledges) {
  SendFileMessage receiver(0, sender, Node::CONTROLLER, Device::CONTROLLER, Node::TOOL, Device::DEVICE_2);
  const std::vector<uint8_t> file = pattern(450);
  // Cuts n bytes from the file at the offset, so offset + n must not exceed 450.
  auto part = [&](uint16_t offset, size_t n) {
    return segmentMessage(9, offset, std::vector<uint8_t>(file.begin() + offset, file.begin() + offset + n));
  };
  EXPECT_TRUE(receiver.handleSegment(part(0, 200)));
  EXPECT_EQ(receiver.getState(), SendFileMessage::RECEIVING);
  EXPECT_TRUE(receiver.handleSegment(part(200, 200)));
  // The segment at 200 again: a duplicate, not appended.
  EXPECT_FALSE(receiver.handleSegment(part(200, 200)));
  EXPECT_EQ(log.count("Duplicate SendFile message received"), 1u);
  // A gap.
  EXPECT_FALSE(receiver.handleSegment(segmentMessage(9, 420, {1, 2})));
  EXPECT_EQ(log.count("Invalid SendFile message received"), 1u);
  // A length byte that claims more than the message holds: dropped.
  RobotDataData lying = segmentMessage(9, 400, {1, 2, 3});
  // Byte 1 is the length field: it now claims 200 bytes where 3 follow the header.
  lying.getData()[1] = 200;
  EXPECT_FALSE(receiver.handleSegment(lying));
  EXPECT_TRUE(receiver.handleSegment(part(400, 50)));
  EXPECT_TRUE(receiver.handleSegment(segmentMessage(9, 450, {})));
  EXPECT_EQ(receiver.getState(), SendFileMessage::COMPLETE);
  EXPECT_EQ(receiver.getData(), file);

  const auto acks = sender.records();
  // Only the four accepted segments are acknowledged; the duplicate, the gap and the false length
  // get no answer.
  ASSERT_EQ(acks.size(), 4u);
  const uint16_t offsets[] = {0, 200, 400, 450};
  const uint8_t lengths[] = {200, 200, 50, 0};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(acks[i].getType(), SendFileMessage::ACK_TYPE);
    EXPECT_EQ(acks[i].getLength(), 4u);
    EXPECT_EQ(acks[i].getDestinationNode(), 7);
    const SendFileMessage::Ack a = SendFileMessage::readAck(acks[i]);
    // The receiver was built with file type 0, so the 9 comes from the segments it was sent.
    EXPECT_EQ(a.fileType, 9);
    EXPECT_EQ(a.offset, offsets[i]);
    EXPECT_EQ(a.segmentLength, lengths[i]);
  }
}
