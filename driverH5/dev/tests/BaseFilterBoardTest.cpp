/*
 * Drives a filter board object with hand-made status messages, a clock moved by hand and a sender
 * that records what goes out. Status enters through parse, the tests let update run before they
 * read the device mode, and board commands leave through sendCommand, while light commands leave
 * from update itself. Timing rules are measured against the controller clock, which the process
 * shares, so the fixture resets it before each of its tests. The last test needs no fixture and
 * checks that a subscription ends with the life of the board.
 */
#include "driverH5/dev/BaseFilterBoard.h"

#include <gtest/gtest.h>

#include "driverH5/dev/tests/ToolTestSupport.h"
#include "utility/ControllerTime.h"
#include "utility/Log.h"

namespace {

using boardtest::RecordingDataSender;

// Builds a status payload with the mode in byte 0, a status byte in byte 1 and floats at 2, 6, 10
// and 34; the rest is zero. The size checks allow truncated payloads to be built without writing
// past their end.
std::vector<uint8_t> statusPayload(uint8_t mode, size_t size = 38) {
  std::vector<uint8_t> p(size, 0);
  if (size > 0) p[0] = mode;
  if (size > 1) p[1] = 0x11;
  if (size >= 14) {
    boardtest::putFloat(p, 2, 1.5f);
    boardtest::putFloat(p, 6, 2.5f);
    boardtest::putFloat(p, 10, 3.5f);
  }
  // Offset 34 is 14 + 5 * 4, read back in the tests as values[5]. The float ends at byte 38, which
  // gives the full length.
  if (size >= 38) boardtest::putFloat(p, 34, 6.25f);
  return p;
}

class BaseFilterBoardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    utility::resetControllerTimeForTest();
    // One second in microseconds, so that a receive time of 1.0 can be told from an unset zero.
    utility::advanceControllerTime(1000000);
  }
  void receive(uint8_t mode) {
    auto package = boardtest::boardPackage(11, 0, 9, statusPayload(mode));
    board.parse(package);
  }
  // One control cycle of 2 ms. The clock moves first, so update and sendCommand both see the
  // elapsed time.
  void cycle() {
    utility::advanceControllerTime(2000);
    board.update(sender);
    board.sendCommand(sender);
  }

  utility::MessageQueue2<message::RobotDriverMessage> queue{4};
  boardtest::RecordingStopModifier faults;
  // Declared after the queue and the stop modifier because it is given pointers to both; it is
  // therefore destroyed before them.
  dev::BaseFilterBoard board{&queue, &faults};
  RecordingDataSender sender;
};

TEST_F(BaseFilterBoardTest, StatusFieldsFromBothReaders) {
  receive(255);
  board.update(sender);
  EXPECT_EQ(board.getDeviceMode(), 255);
  const auto& s = board.getStatus();
  EXPECT_EQ(s.statusByte, 0x11);
  EXPECT_EQ(s.value1, 1.5f);
  EXPECT_EQ(s.value2, 2.5f);
  EXPECT_EQ(s.value3, 3.5f);
  EXPECT_EQ(s.values[5], 6.25);
  EXPECT_EQ(s.receiveTime, 1.0);

  // The record form goes through the other parse overload. A different mode is sent so that a
  // leftover from the first message cannot pass for a successful read.
  board.parse(boardtest::boardRecord(11, 0, 9, statusPayload(253)));
  board.update(sender);
  EXPECT_EQ(board.getDeviceMode(), 253);
}

TEST_F(BaseFilterBoardTest, ShortStatusIsDroppedWithALogLine) {
  receive(255);
  board.update(sender);
  utility::LogCapture capture;
  // 36 bytes: nine whole words, below the 38 the layout needs.
  auto shortPackage = boardtest::boardPackage(11, 0, 9, statusPayload(253, 36));
  board.parse(shortPackage);
  // 37 bytes is one short of the layout, and a record can carry a length that is not a whole
  // number of words.
  board.parse(boardtest::boardRecord(11, 0, 9, statusPayload(253, 37)));
  board.update(sender);
  // The mode of the last complete status survives both short ones.
  EXPECT_EQ(board.getDeviceMode(), 255);
  EXPECT_TRUE(capture.contains("BaseFilterBoard::parse: Status message of 36 bytes is shorter than 38 bytes, dropped."));
}

TEST_F(BaseFilterBoardTest, RunningBoardWithoutStatusBecomesNotRespondingOnce) {
  receive(253);
  utility::LogCapture capture;
  board.update(sender);
  // The limit is exclusive: a status exactly 5000 us old still counts, and the one further
  // microsecond below makes it stale.
  utility::advanceControllerTime(5000);
  board.update(sender);
  EXPECT_EQ(board.getDeviceMode(), 253) << "5 ms is not yet stale";
  utility::advanceControllerTime(1);
  board.update(sender);
  EXPECT_EQ(board.getDeviceMode(), 1);
  // Twenty more milliseconds without status must not log the change again, because the line
  // belongs to the transition and not to the state.
  for (int i = 0; i < 10; ++i) cycle();
  EXPECT_EQ(capture.count("BaseFilterBoard::update: BFB state changed from RUNNING to NOT_RESPONDING"), 1u);
  EXPECT_EQ(capture.count("BFB state changed from UNDEFINED to RUNNING"), 1u);

  board.reportCommunicationFailure();
  ASSERT_EQ(faults.faults.size(), 1u);
  EXPECT_EQ(faults.faults[0], (boardtest::RecordingStopModifier::Fault{-3, 262, 27, 0}));
  EXPECT_TRUE(board.isPoweredDown());
}

TEST_F(BaseFilterBoardTest, BootingBoardIsToldToRunAtMostEvery5ms) {
  // With cycles of 2 ms, 2 and 4 ms after a send are too early and 6 ms is not, so every third
  // cycle sends.
  for (int i = 0; i < 7; ++i) {
    receive(247);
    cycle();
  }
  // Cycles 1, 4 and 7 (0, 6 and 12 ms): the command waits within 5 ms.
  const std::vector<RecordingDataSender::Command> run(3, {11, 6, {4}});
  EXPECT_EQ(sender.commands(), run);
}

TEST_F(BaseFilterBoardTest, PowerOffWithinTheSpacingStaysPending) {
  board.setCommand(5);
  EXPECT_TRUE(board.sendCommand(sender));
  utility::advanceControllerTime(2000);
  board.powerOff();
  EXPECT_FALSE(board.sendCommand(sender));
  EXPECT_EQ(board.getPendingCommand(), 27);
  // 2000 + 3001 = 5001 us since the first command, just past the spacing.
  utility::advanceControllerTime(3001);
  EXPECT_TRUE(board.sendCommand(sender));
  // 0 means that nothing is waiting: a successful send clears the pending command, while the
  // refused one above kept it.
  EXPECT_EQ(board.getPendingCommand(), 0);
  EXPECT_EQ(sender.commands(), (std::vector<RecordingDataSender::Command>{{11, 6, {5}}, {11, 6, {27}}}));
}

TEST_F(BaseFilterBoardTest, LightCommandWhileRunning) {
  // The second argument becomes byte 1 of the payload and the colour follows from byte 2, lowest
  // byte first: 0x00A0B0C0 goes out as C0 B0 A0 00.
  board.setLightSetting1(0x00A0B0C0, 7);
  board.setLightSetting2(0x00102030, 9);
  struct Case {
    int32_t selection;
    std::vector<uint8_t> payload;
  };
  // The order matters. Selection 0 comes third, and the final case repeats selection 1 to show
  // that its setting is gone.
  const Case cases[] = {
      {2, {0, 9, 0x30, 0x20, 0x10, 0}},
      {1, {0, 7, 0xC0, 0xB0, 0xA0, 0}},
      {0, {0, 0, 0, 0, 0, 0}},
      {1, {0, 0, 0, 0, 0, 0}},  // selection 0 cleared setting 1
  };
  for (const Case& c : cases) {
    board.setLightSelection(c.selection);
    // Clearing the sender in each round lets the size check below prove that one update sends
    // exactly one light command.
    sender.clear();
    receive(253);
    board.update(sender);
    const auto lights = sender.ofType(14);
    ASSERT_EQ(lights.size(), 1u) << c.selection;
    EXPECT_EQ(lights[0].getDestinationNode(), 11);
    EXPECT_EQ(lights[0].getDestinationDevice(), 2u);
    EXPECT_EQ(std::vector<uint8_t>(lights[0].getData(), lights[0].getData() + lights[0].getLength()), c.payload)
        << "selection " << c.selection;
  }
  EXPECT_EQ(board.getLightColor(), (dev::BaseLightSetting{0, 0}));

  sender.clear();
  receive(255);
  board.update(sender);
  EXPECT_TRUE(sender.ofType(14).empty()) << "no light command unless running";
}

TEST(BaseFilterBoardRegistrationTest, LeavesTheDistributionWhenDestroyed) {
  dev::datadatareader::DataDataProvider provider;
  {
    // The queue and the stop modifier may be null here because the test only subscribes and
    // destroys the board.
    dev::BaseFilterBoard board(nullptr, nullptr);
    provider.subscribe(&board);
    EXPECT_EQ(provider.getSubscriber(9), &board);
  }
  // The provider outlives the board on purpose: had the destructor not unsubscribed, the provider
  // would still hold a pointer to a dead object.
  EXPECT_EQ(provider.getSubscriber(9), nullptr);
}

}  // namespace
