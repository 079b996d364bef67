/*
 * Feeds dev::IMMI hand-built status records of its two processors and checks the stops, inputs,
 * commands and output messages that come of them. Reports enter through parse() and are taken over
 * by update(), so the tests report, update and then read. Commands and outputs go the other way,
 * into a recording sender, and the wait between commands is measured on a controller clock that
 * the tests advance by hand. The last test runs parse() and update() on two threads.
 */
#include "driverH5/dev/IMMI.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "driverH5/dev/tests/ToolTestSupport.h"
#include "driverH5/safety/Setup.h"
#include "utility/ControllerTime.h"
#include "utility/Log.h"

namespace {

using boardtest::RecordingDataSender;

// Processor A's status is 13 bytes: the mode at 0, the status word at 1 to 4, then the supply
// voltage at 5 and the current at 9 as floats. ShortAndForeignMessagesAreDropped cuts it by one
// byte, so this size must match the length parse() demands.
std::vector<uint8_t> processorA(uint8_t mode, uint32_t word, float voltage = 24.0f, float current = 0.5f) {
  std::vector<uint8_t> p(13, 0);
  p[0] = mode;
  boardtest::putU32(p, 1, word);
  boardtest::putFloat(p, 5, voltage);
  boardtest::putFloat(p, 9, current);
  return p;
}
std::vector<uint8_t> processorB(uint8_t mode, uint32_t word) {
  std::vector<uint8_t> p(5, 0);
  p[0] = mode;
  boardtest::putU32(p, 1, word);
  return p;
}

class IMMITest : public ::testing::Test {
 protected:
  // The clock starts at 1 s, far beyond the 0.01 s a command waits after the one before. Setting 1
  // makes the stop bits of both processors count.
  void SetUp() override {
    utility::resetControllerTimeForTest();
    utility::advanceControllerTime(1000000);
    setup.setEuromap67(1);
  }
  // Both processors report from node 14 with type 12; only the device, 2 for A and 4 for B, tells
  // them apart.
  void fromA(const std::vector<uint8_t>& payload) { immi.parse(boardtest::boardRecord(14, 2, 12, payload)); }
  void fromB(const std::vector<uint8_t>& payload) { immi.parse(boardtest::boardRecord(14, 4, 12, payload)); }

  // Must be declared before immi, which is constructed from it.
  safety::Setup setup{nullptr};
  dev::IMMI immi{setup};
  RecordingDataSender sender;
};

// A clear bit means stop: bit 0 is the emergency channel, bit 1 the safeguard channel. With
// setting 1 a bit must be set in both words, so A 0x3 with B 0x1 gives a safeguard stop only. With
// setting 2 B's word does not count: A 0x1 leaves the emergency channel released although B sends
// 0.
TEST_F(IMMITest, StopChannelsBySetting) {
  struct Case {
    uint32_t setting, wordA, wordB;
    bool emergency, safeguard;
  };
  const Case cases[] = {
      {0, 0, 0, false, false},  // no IMMI in use
      {1, 0x1, 0x0, true, true}, {1, 0x3, 0x3, false, false}, {1, 0x3, 0x1, false, true},
      {2, 0x1, 0x0, false, true}, {3, 0x2, 0x3, true, false},  {2, 0x0, 0x3, true, true},
  };
  for (const Case& c : cases) {
    // The same object serves all cases, so a changed setting has to take effect by the next
    // update().
    setup.setEuromap67(c.setting);
    fromA(processorA(253, c.wordA));
    fromB(processorB(253, c.wordB));
    immi.update();
    EXPECT_EQ(immi.isEmergencyStopped(), c.emergency) << c.setting << " " << c.wordA << " " << c.wordB;
    EXPECT_EQ(immi.isSafeguardStopped(), c.safeguard) << c.setting << " " << c.wordA << " " << c.wordB;
  }
}

TEST_F(IMMITest, InputsFromBothStatusWords) {
  const uint32_t wordA = (1u << 2) | (1u << 16) | (1u << 18);
  const uint32_t wordB = (1u << 6) | (1u << 17) | (1u << 19);
  fromA(processorA(253, wordA | 0x3, 23.5f, 1.25f));
  fromB(processorB(253, wordB | 0x3));
  immi.setRobotEmergencyStopped(true);
  immi.update();
  EXPECT_EQ(immi.getInputBits(), (1u << 0) | (1u << 7) | (1u << 19) | (1u << 8) | (1u << 15) | (1u << 20) | (1u << 16));
  EXPECT_TRUE(immi.getInput(20));
  EXPECT_FALSE(immi.getInput(21));
  // 200 lies beyond a 32-bit mask, so the index must be checked before it is used as a shift.
  EXPECT_FALSE(immi.getInput(200));
  EXPECT_EQ(immi.getSupplyVoltage(), 23.5f);
  EXPECT_EQ(immi.getSupplyCurrent(), 1.25f);
  EXPECT_EQ(immi.getInputA(), wordA | 0x3);
  EXPECT_EQ(immi.getInputB(), wordB | 0x3);
}

TEST_F(IMMITest, EachRecordCarriesTheLatestReportOfBothProcessors) {
  fromA(processorA(253, 0x3));
  fromB(processorB(253, 0x3));
  immi.update();
  ASSERT_FALSE(immi.isEmergencyStopped());
  // Many reports of A between two cycles: B's state must not fall back to
  // an earlier write of the exchange's slots (the start values, here).
  for (int i = 0; i < 7; ++i) {
    // B reported once, before the loop. With setting 1 a B word of 0 would raise both stops, so
    // losing its report shows at once.
    fromA(processorA(253, 0x3));
    immi.update();
    EXPECT_EQ(immi.getDeviceModeB(), 253) << i;
    EXPECT_EQ(immi.getInputB(), 0x3u) << i;
    EXPECT_FALSE(immi.isEmergencyStopped()) << "input 17 does not flicker, " << i;
  }
}

TEST_F(IMMITest, ShortAndForeignMessagesAreDropped) {
  utility::LogCapture capture;
  // Mode 247 differs from the start mode 1, so an accepted message would show in the getters.
  auto shortA = processorA(247, 0x3);
  shortA.resize(12);
  fromA(shortA);
  auto shortB = processorB(247, 0x3);
  shortB.resize(4);
  fromB(shortB);
  immi.parse(boardtest::boardRecord(14, 3, 12, processorA(247, 0x3)));
  immi.update();
  EXPECT_EQ(immi.getDeviceModeA(), 1);
  EXPECT_EQ(immi.getDeviceModeB(), 1);
  EXPECT_TRUE(capture.contains("IMMI::parse: Status message of 12 bytes from processor A is shorter than 13 bytes"));

  // Processor B's layout is five bytes.
  fromB(processorB(255, 0x3));
  immi.update();
  EXPECT_EQ(immi.getDeviceModeB(), 255);
  EXPECT_TRUE(capture.contains("IMMI::update: DeviceMode B state changed from NOT_RESPONDING to IDLE"));
}

// The mode picks the command: 247 calls for 42 and 255 for 4. Sending frees the place for the next
// choice, while an unsent command blocks it.
TEST_F(IMMITest, BoardIsDrivenFromBootingToRunning) {
  fromA(processorA(247, 0x3));
  immi.update();
  EXPECT_EQ(immi.getPendingCommand(), 42);
  EXPECT_TRUE(immi.sendCommand(sender));
  EXPECT_EQ(sender.commands(), (std::vector<RecordingDataSender::Command>{{14, 6, {42}}}));

  // Chosen again while booting; within 0.01 s it waits.
  immi.update();
  utility::advanceControllerTime(2000);
  EXPECT_FALSE(immi.sendCommand(sender));
  EXPECT_EQ(immi.getPendingCommand(), 42);
  fromA(processorA(255, 0x3));
  immi.update();
  EXPECT_EQ(immi.getPendingCommand(), 42) << "a pending command is kept";
  // 2000 + 8000 microseconds make exactly 0.01 s since the last send, which is enough.
  utility::advanceControllerTime(8000);
  EXPECT_TRUE(immi.sendCommand(sender));
  immi.update();
  EXPECT_EQ(immi.getPendingCommand(), 4);
  utility::advanceControllerTime(10000);
  EXPECT_TRUE(immi.sendCommandToDevice(sender, 1));
  EXPECT_EQ(sender.commands().back(), (RecordingDataSender::Command{14, 1, {4}}));
}

TEST_F(IMMITest, OutputWordAndMessage) {
  immi.setOutput(4, true);
  immi.setOutput(8, true);
  immi.setOutput(16, true);
  EXPECT_FALSE(immi.getOutput(16));
  EXPECT_EQ(immi.getOutputBits(), (1u << 4) | (1u << 8));
  // Two accepted outputs give three word bits, so the word is not a plain copy of the output bits.
  EXPECT_EQ(immi.buildOutputWord(), (1u << 0) | (1u << 14) | (1u << 7));

  immi.setOutput(15, true);
  EXPECT_EQ(immi.buildOutputWord() & 2u, 0u) << "input 15 clear";
  // Bit 17 of B's word is input 15. Word bit 1 needs both that input and output 15.
  fromB(processorB(253, 1u << 17));
  immi.update();
  EXPECT_EQ(immi.buildOutputWord() & 2u, 2u);
  immi.setOutput(4, false);
  immi.setOutput(8, false);
  immi.setOutput(15, false);
  immi.setOutput(0, true);
  immi.setOutput(3, true);
  immi.setOutput(14, true);
  immi.setOutput(7, true);
  immi.setRobotEmergencyStopped(true);
  EXPECT_EQ(immi.buildOutputWord(), (1u << 3) | (1u << 6) | (1u << 13) | (1u << 17));

  // The clock stands still here, yet all sends succeed: outputs do not share the commands' 0.01 s
  // wait. Byte 0 counts messages, so the 256th carries 255 and the 257th 0.
  for (int i = 0; i < 257; ++i) ASSERT_TRUE(immi.sendOutputs(sender));
  const auto messages = sender.ofType(11);
  ASSERT_EQ(messages.size(), 257u);
  EXPECT_EQ(messages[0].getDestinationNode(), 14);
  EXPECT_EQ(messages[0].getDestinationDevice(), 6u);
  EXPECT_EQ(messages[0].getSourceAddress(), 0x80);
  EXPECT_EQ(messages[0].getLength(), 5u);
  EXPECT_EQ(messages[0].readAt<uint32_t>(1), (1u << 3) | (1u << 6) | (1u << 13) | (1u << 17));
  EXPECT_EQ(messages[255].getData()[0], 255);
  EXPECT_EQ(messages[256].getData()[0], 0) << "the counter wraps";
}

}  // namespace

namespace {

// The reader thread's reports and the cycle's update run at the same time:
// with both processors reporting no stop, the merged record never shows a
// stop, whichever slot the cycle takes.
TEST(IMMIThreadTest, MergedRecordHoldsUnderConcurrentReports) {
  safety::Setup setup{nullptr};
  setup.setEuromap67(1);
  dev::IMMI immi{setup};
  const auto a = boardtest::boardRecord(14, 2, 12, processorA(253, 0x3));
  const auto b = boardtest::boardRecord(14, 4, 12, processorB(253, 0x3));
  // Both processors report before the thread starts, so that the start values cannot be counted as
  // a stop.
  immi.parse(a);
  immi.parse(b);
  immi.update();
  ASSERT_FALSE(immi.isEmergencyStopped());

  std::atomic<bool> done{false};
  std::thread reader([&] {
    for (int i = 0; i < 20000; ++i) {
      immi.parse(a);
      if (i % 8 == 0) immi.parse(b);
    }
    done.store(true);
  });
  int stops = 0;
  while (!done.load()) {
    immi.update();
    // Counted rather than expected in the loop, so a fault gives one failure and not one per
    // cycle.
    stops += immi.isEmergencyStopped() || immi.isSafeguardStopped() || immi.getDeviceModeB() != 253 ? 1 : 0;
  }
  reader.join();
  EXPECT_EQ(stops, 0);
}

}  // namespace
