/*
 * Runs dev::SCB against simulated inputs: status messages from the two processors, register files
 * for encoders, inputs and energy eater counters, and senders that record instead of transmitting.
 * Most tests go through cycle(), which parses one message from each processor and then calls
 * update(), and read the combined result from the getters. Output tests work the other way,
 * setting values, calling prepareOutputs() and checking the bytes of the command message. Faults
 * pass through the safety mode handler, and the messages meant for the user collect in a queue
 * that drain() empties. Some values take effect one update late, so the number of cycles in a test
 * is part of what it checks.
 */
#include "driverH5/dev/SCB.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "driverH5/dev/SafetyModeHandler.h"
#include "driverH5/dev/tests/SafetyBoardTestSupport.h"
#include "errorcodes/ErrorCodes.h"
#include "utility/ControllerTime.h"
#include "utility/Log.h"
#include "vkcontrol/configuration/PayloadData.h"

namespace {

using scbtest::StatusMessage;

class NoNetworkMap : public lowlevelinterface::INetworkMap {
 public:
  int8_t getNodeId(int) const override { return -1; }
  int8_t getNetworkId(int) const override { return -1; }
};

// Records the special commands instead of writing them.
class RecordingDataSender : public lowlevelinterface::DataSender {
 public:
  RecordingDataSender()
      : lowlevelinterface::DataSender(vktest::testDir(), "none", map_, lowlevelinterface::charinterface::DATA_CAPACITY) {}
  // Reports success, so a false from SCB::sendCommand in the tests means that the board itself
  // chose not to send.
  bool sendSpecialCommand(uint8_t node, uint8_t command) override {
    commands.push_back({node, command});
    return true;
  }
  std::vector<std::pair<uint8_t, uint8_t>> commands;

 private:
  // Static, so that it already exists when the base class constructor takes it. An ordinary member
  // would be built only after the base.
  static inline NoNetworkMap map_;
};

// Copies the bytes because the floats sit at offsets such as 13 and 17, where reading through a
// float pointer would be misaligned.
float floatAt(const uint8_t* p, size_t offset) {
  float v;
  std::memcpy(&v, p + offset, 4);
  return v;
}
// Assembles the word lowest byte first. Each byte is widened to unsigned before the shift, so a
// high top byte does not shift into a sign bit.
uint32_t u32At(const uint8_t* p, size_t offset) {
  return static_cast<uint32_t>(p[offset]) | (static_cast<uint32_t>(p[offset + 1]) << 8) |
         (static_cast<uint32_t>(p[offset + 2]) << 16) | (static_cast<uint32_t>(p[offset + 3]) << 24);
}

class SCBTest : public ::testing::Test {
 protected:
  void SetUp() override { utility::resetControllerTimeForTest(); }

  // One message from each processor, then the board's update.
  void cycle(const StatusMessage& a, const StatusMessage& b) {
    // Source device 2 is processor A and 4 is processor B. Both messages are parsed before the
    // update, which combines them.
    const auto ra = a.record(2);
    const auto rb = b.record(4);
    scb.parse(&ra);
    scb.parse(&rb);
    scb.update(registers.status, io);
  }
  void cycleWithMainStates(uint8_t a, uint8_t b) { cycle(StatusMessage().mainState(a), StatusMessage().mainState(b)); }

  scbtest::FakeFanConf fan;
  scbtest::RecordingSetup setup;
  scbtest::FakeBoard stopBoard;  // the handler's view; the tests drive faults directly
  dev::safetymode::SafetyModeHandler::DriverMessageQueue queue{16};
  dev::safetymode::SafetyModeHandler handler{&stopBoard, &setup, nullptr, nullptr, nullptr, &queue};
  // The safety mode handler is passed in both of the handler places, and the queue is the same one
  // it uses, so messages from either object come out of drain().
  dev::SCB scb{fan, &queue, &handler, &handler};
  scbtest::RegisterFiles registers;
  safety::SafetyIOConfiguration io;

  std::vector<message::RobotDriverMessage> drain() {
    std::vector<message::RobotDriverMessage> out;
    while (message::RobotDriverMessage* m = queue.popFilled()) {
      // The message is copied before release(), which returns its slot to the queue. Draining also
      // means that a second call sees only what was added since the first.
      out.push_back(*m);
      queue.release(m);
    }
    return out;
  }
};

TEST_F(SCBTest, ModeFromTheTwoMainStates) {
  struct Case {
    uint8_t a, b;
    int32_t mode;
  };
  // The pair is ordered: 252/253 gives 3 while 253/252 gives 4, and 252 on both sides gives 5. An
  // unknown state on either side gives 0, so 237/0 is 0 although 237/253 is 9.
  const Case cases[] = {{253, 253, 2}, {253, 255, 1}, {252, 252, 5}, {232, 252, 12}, {237, 0, 0},
                        {253, 232, 13}, {232, 232, 14}, {252, 253, 3}, {253, 252, 4}, {237, 237, 11},
                        {237, 253, 9},  {253, 237, 10}, {251, 251, 8}, {251, 253, 6}, {253, 251, 7},
                        {247, 253, 1},  {99, 253, 0}};
  for (const Case& c : cases) {
    cycleWithMainStates(c.a, c.b);
    EXPECT_EQ(scb.getScbMode(), c.mode) << int(c.a) << "/" << int(c.b);
  }
  EXPECT_STREQ(dev::scbModeToString(13), "SCB_MODE_B_CRITICAL_FAULT");
  // 15 and 8 are the first values past the named ones and show the fallback texts.
  EXPECT_STREQ(dev::scbModeToString(15), "ERROR, unknown SCBMode");
  EXPECT_STREQ(dev::scbMainStateToString(3), "RUNNING");
  EXPECT_STREQ(dev::scbMainStateToString(8), "ERROR, unknown processor_state_t");
}

TEST_F(SCBTest, StatusMessageFieldsReachTheBoard) {
  // The same offset can carry different readings depending on the sender: the float at 9 is the IO
  // current from A but the robot current from B. The two messages use different values so that a
  // mix-up would show.
  StatusMessage a, b;
  a.mainState(253).limitState(4).robotState(5).safetyState(1).setFloat(9, 0.75f).setFloat(17, 41.5f);
  a.setU16(21, 0x00A5).set(32, 0x03).set(33, 1).set(34, 1).set(35, 0x01).set(36, 0x40).set(37, 0x02).set(38, 0x05);
  b.mainState(253).limitState(4).robotState(5).safetyState(2).setFloat(5, 48.5f).setFloat(9, 1.25f).setFloat(13, 47.0f);
  b.setU16(21, 0x005A).setFloat(24, 3.5f).setFloat(28, 0.01f).set(34, 2).set(35, 0x20).set(38, 0x80);
  cycle(a, b);
  EXPECT_EQ(scb.getScbMode(), 2);
  EXPECT_EQ(scb.getSCBModeA(), 3);
  EXPECT_EQ(scb.getStatusValue(), 5);
  EXPECT_EQ(scb.getSafetyState(), 2);
  EXPECT_FLOAT_EQ(scb.getIOCurrent(), 0.75f);
  EXPECT_FLOAT_EQ(scb.getControlBoxTemperature(), 41.5f);
  EXPECT_FLOAT_EQ(scb.getMainVoltage(), 48.5f);
  EXPECT_FLOAT_EQ(scb.getRobotCurrent(), 1.25f);
  EXPECT_FLOAT_EQ(scb.getRobotVoltage(), 47.0f);
  EXPECT_EQ(scb.getAnalogInputValues(), (std::array<float, 2>{3.5f, 0.01f}));
  // A 0xA5: configurable 0, 4 (bits 0, 2) and standard 1, 3 (bits 5, 7);
  // B 0x5A: configurable 3, 7 (bits 1, 3) and standard 4, 6 (bits 4, 6).
  EXPECT_EQ(scb.getConfigurableDigitalInputs(), 0x99u);
  EXPECT_EQ(scb.getStandardDigitalInputs(), 0x5Au);
  EXPECT_TRUE(scb.isPowerDownMessageQueueFull());
  EXPECT_TRUE(scb.isPowerDownCommandQueueFull());
  EXPECT_TRUE(scb.isReducedModeIndicated());
  EXPECT_EQ(scb.getOperationalMode(), 2);
  // The flags of the two processors are combined bit by bit: 0x01 from A and 0x20 from B give
  // 0x21.
  EXPECT_EQ(scb.getEmergencyStopFlags(), 0x21);
  EXPECT_EQ(scb.getSafeguardStopFlags(), 0x40);
  EXPECT_EQ(scb.getThreePositionEnablingStopFlags(), 0x02);
  // Plane bits are merged in the same way. A's 0x05 sets planes 0 and 2, B's 0x80 sets plane 7,
  // and index 8 lies past the eight bits and reads as false.
  EXPECT_TRUE(scb.isPlaneTriggered(0));
  EXPECT_FALSE(scb.isPlaneTriggered(1));
  EXPECT_TRUE(scb.isPlaneTriggered(2));
  EXPECT_TRUE(scb.isPlaneTriggered(7));
  EXPECT_FALSE(scb.isPlaneTriggered(8));
}

TEST_F(SCBTest, RefusedStatusMessagesChangeNothing) {
  // Sets mode 2 first. Each refused message below carries main state 252, which would change the
  // mode to 4 if it were accepted from processor B.
  cycleWithMainStates(253, 253);
  utility::LogCapture capture;
  const auto v2 = StatusMessage().set(0, 2).mainState(252).record(4);
  scb.parse(&v2);
  const auto device3 = StatusMessage().mainState(252).record(3);
  scb.parse(&device3);
  // One byte less than the 39 that a status message needs.
  const auto shortMessage = StatusMessage().mainState(252).record(4, 38);
  scb.parse(&shortMessage);
  scb.parse(nullptr);
  scb.update(registers.status, io);
  EXPECT_EQ(scb.getScbMode(), 2);
  EXPECT_TRUE(capture.contains("Received SCB Status message with version 2 from 04. Only supported version is 3"));
  EXPECT_TRUE(capture.contains("SCB::parse: Unknown source flag (3) specified"));
  EXPECT_TRUE(capture.contains("shorter than 39 bytes"));
  EXPECT_TRUE(capture.contains("CRITICAL: SCB::parse: rx_data is not initialized."));
}

TEST_F(SCBTest, ResetKeepsTheModeUntilANewMessageArrives) {
  cycleWithMainStates(253, 253);
  scb.resetSCBMode();
  // Without a new message, update() does not work the mode out again from the old main states, so
  // the 0 from the reset stays.
  scb.update(registers.status, io);
  EXPECT_EQ(scb.getScbMode(), 0) << "no new message: the reset holds";
  cycleWithMainStates(253, 253);
  EXPECT_EQ(scb.getScbMode(), 2);
}

TEST_F(SCBTest, LimitStateCombination) {
  struct Case {
    uint8_t a, b;
    int32_t limit;
  };
  // The result follows processor B and is not the lower of the two: 2/5 gives 5 and 4/3 gives 3. A
  // zero from A still forces 0, as 0/4 shows, and the value 7 on both sides ends as 0.
  const Case cases[] = {{4, 3, 3}, {5, 1, 1}, {0, 4, 0}, {4, 0, 0}, {4, 4, 4}, {2, 5, 5}, {3, 2, 2}, {7, 7, 0}};
  for (const Case& c : cases) {
    cycle(StatusMessage().mainState(253).limitState(c.a), StatusMessage().mainState(253).limitState(c.b));
    EXPECT_EQ(scb.getLimitState(), c.limit) << int(c.a) << "/" << int(c.b);
  }
}

TEST_F(SCBTest, SafetyInputFlagsOnlyWhileRunning) {
  // Each safety input is a pair of ports, with its second half in the next entry. Operational mode
  // uses configurable inputs 0 and 1, and reduced mode uses 2 and 3.
  io.entry(safety::io::OPERATIONAL_MODE_INPUT).number = 0;
  io.entry(safety::io::OPERATIONAL_MODE_INPUT + 1).number = 1;
  io.entry(safety::io::REDUCED_MODE_INPUT).number = 2;
  io.entry(safety::io::REDUCED_MODE_INPUT + 1).number = 3;
  io.entry(safety::io::THREE_POSITION_ENABLING_INPUT).number = 4;
  io.entry(safety::io::THREE_POSITION_ENABLING_INPUT + 1).number = 8;  // not a configurable input
  // All inputs high: A's bits 0-3 are configurable 0, 2, 4, 6, B's 1, 3, 5, 7.
  auto allHigh = [](uint8_t main) { return StatusMessage().mainState(main).setU16(21, 0x0F); };
  cycle(allHigh(253), allHigh(255));  // mode 1
  cycle(allHigh(253), allHigh(253));  // mode 2, but the flags use the previous mode
  EXPECT_EQ(scb.getSafetyInputFlags(), (std::array<bool, 3>{false, false, false}));
  // The third cycle is the first whose previous mode is 2, so only now are the flags worked out
  // from the inputs.
  cycle(allHigh(253), allHigh(253));
  // Reduced-mode flag: the pair is not both set; the enabling pair is not
  // assigned (port 8) and keeps its value.
  EXPECT_EQ(scb.getSafetyInputFlags(), (std::array<bool, 3>{true, false, false}));
  EXPECT_TRUE(scb.isOperationalModeInputActive());
  // Only configurable input 0 is high. Inputs 0 and 1 are then not both set, which clears the
  // first flag, while the low pair 2 and 3 sets the reduced-mode flag.
  cycle(StatusMessage().mainState(253).setU16(21, 0x01), StatusMessage().mainState(253));
  EXPECT_EQ(scb.getSafetyInputFlags(), (std::array<bool, 3>{false, true, false}));
}

TEST_F(SCBTest, EncoderCounterModeTable) {
  struct Case {
    unsigned index, mode, a, b;
    bool ok;
    const char* log;
  };
  // Columns are encoder index, mode, input A and input B. In the fourth row only input A is
  // reported, because mode 2 does not check input B, as the accepted call with B = 3 further down
  // confirms.
  const Case cases[] = {
      {0, 1, 9, 9, false, "SCB::setEncoderCounterMode: Input A (9) equals to InputB (9)."},
      {2, 0, 0, 0, false, "SCB::setEncoderCounterMode: Encoder index out-of-bounds - Only 0 or 1 allowed."},
      {0, 5, 8, 9, false, "SCB::setEncoderCounterMode: Unknown mode was specified (5)."},
      {0, 2, 7, 3, false, "SCB::setEncoderCounterMode: InputA value is out of range (7). Valid range is [8 .. 11]."},
      {1, 1, 8, 12, false, "SCB::setEncoderCounterMode: InputB value is out of range (12). Valid range is [8 .. 11]."},
  };
  for (const Case& c : cases) {
    utility::LogCapture capture;
    EXPECT_EQ(scb.setEncoderCounterMode(c.index, c.mode, c.a, c.b, registers.config), c.ok);
    EXPECT_TRUE(capture.contains(c.log)) << c.log;
  }
  EXPECT_EQ(registers.readConfig(16, 4), (std::vector<uint8_t>{0, 0, 0, 0})) << "refusals write nothing";
  EXPECT_TRUE(scb.setEncoderCounterMode(0, 2, 9, 3, registers.config));
  // The bytes are 0xFF, input B, input A and mode. Encoder 0 has its word at 16 and encoder 1 at
  // 36.
  EXPECT_EQ(registers.readConfig(16, 4), (std::vector<uint8_t>{0xFF, 0x03, 0x09, 0x02}));
  // Mode 0 accepts two equal inputs outside 8 to 11, so the checks on the inputs do not apply to
  // it.
  EXPECT_TRUE(scb.setEncoderCounterMode(1, 0, 0, 0, registers.config));
  EXPECT_EQ(registers.readConfig(36, 4), (std::vector<uint8_t>{0xFF, 0x00, 0x00, 0x00}));
  // This writer is never opened, so even valid settings return false.
  lowlevelinterface::charinterface::RegisterWriter closed(registers.configPath);
  EXPECT_FALSE(scb.setEncoderCounterMode(0, 0, 0, 0, closed));
}

TEST_F(SCBTest, AdvancedInputsEncodersAndDataScope) {
  // Word 16 holds the advanced inputs, 20 the count of encoder 0 and 32 the count of encoder 1.
  registers.writeStatusWord(16, 0x00000F00);
  registers.writeStatusWord(20, 1234);
  registers.writeStatusWord(32, 0xFFFFFFFE);
  cycleWithMainStates(253, 253);
  EXPECT_EQ(scb.getEncoderCount(0), 1234u);
  EXPECT_EQ(scb.getEncoderCount(1), 0xFFFFFFFEu);
  EXPECT_EQ(scb.getEncoderCount(2), 0u);
  EXPECT_EQ(scb.getStandardDigitalInputs() & 0xF00u, 0u) << "bits 8-11 come from the previous read";
  // The first update read the register only after building the standard inputs, so a second one is
  // needed before bits 8 to 11 appear.
  cycleWithMainStates(253, 253);
  EXPECT_EQ(scb.getStandardDigitalInputs() & 0xF00u, 0xF00u);
  uint8_t buffer[24] = {};
  // One byte too few: nothing is written and 0 is returned, so a caller can tell that the block
  // did not fit.
  EXPECT_EQ(scb.serialize(buffer, 23), 0u);
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(scb.serialize(buffer, 24), 24u);
  // The block is a copy of the registers from 16 onwards, so a register's offset in it is its
  // address minus 16: encoder 0 at 20 is found at 4, and encoder 1 at 32 is found at 16.
  EXPECT_EQ(u32At(buffer, 0), 0x00000F00u);
  EXPECT_EQ(u32At(buffer, 4), 1234u);
  EXPECT_EQ(u32At(buffer, 16), 0xFFFFFFFEu);
  EXPECT_EQ(scb.getId(), 94);

  utility::LogCapture capture;
  registers.status.close();
  cycleWithMainStates(253, 253);
  EXPECT_TRUE(capture.contains("SCB::update: Updating/Getting Advanced Inputs status failed."));
  EXPECT_EQ(scb.getEncoderCount(0), 1234u) << "a failed read keeps the block";
}

TEST_F(SCBTest, PendingCommandIsSentAtMostEvery10ms) {
  RecordingDataSender sender;
  // Times are in microseconds. Command 42 goes out at 1.000 s, 47 is dropped at 1.005 s, and 47
  // set again at 1.015 s is sent, since 15 ms have passed since the last sending.
  utility::advanceControllerTime(1000000);
  scb.setCommand(42);
  EXPECT_TRUE(scb.sendCommand(sender));
  utility::advanceControllerTime(5000);
  scb.setCommand(47);
  EXPECT_FALSE(scb.sendCommand(sender)) << "within 0.01 s the command is dropped";
  EXPECT_EQ(scb.getPendingCommand(), 0);
  utility::advanceControllerTime(10000);
  EXPECT_FALSE(scb.sendCommand(sender)) << "a dropped command is not sent later";
  scb.setCommand(47);
  EXPECT_TRUE(scb.sendCommand(sender));
  utility::advanceControllerTime(20000);
  EXPECT_FALSE(scb.sendCommand(sender)) << "a code set once is sent once";
  EXPECT_EQ(sender.commands, (std::vector<std::pair<uint8_t, uint8_t>>{{0, 42}, {0, 47}}));
}

TEST_F(SCBTest, CommandMessagePayload) {
  scbtest::FakeLinkConf link;
  link.gravity = math::Vector3d(0.5, -1.0, 9.82);
  scbtest::FakeToolConf tool;
  configuration::PayloadData payload(2.5, math::Vector3d(0.01, 0.02, 0.03),
                                     math::Vector6d(0.1, 0.2, 0.3, 0.4, 0.5, 0.6));
  // The fraction is set while the port is still in its starting mode, and the mode changes
  // afterwards. The unit is applied later: 0.5 of the 4 to 20 mA range is 0.5 * 16 + 4 = 12 mA,
  // sent as 0.012.
  scb.setStandardAnalogOutput(1, 0.5);
  scb.setStandardAnalogOutputMode(1, 0);  // current: 4-20 mA
  scb.setStandardAnalogOutput(0, 0.5);    // voltage (mode 1 from the start)
  scb.setStandardAnalogInputMode(1, 0);
  scb.setConfigurableDigitalOutput(1, true);
  scb.setConfigurableDigitalOutput(6, true);
  scb.setStandardDigitalOutput(0, true);
  scb.setStandardDigitalOutput(7, true);
  // Only the low byte reaches the message, so 0x102 arrives as 0x02 at offset 41.
  scb.setOperationalMode(0x102);
  utility::LogCapture capture;
  // Ports beyond the last one are logged and change no output, which the payload bytes checked
  // below would reveal.
  scb.setConfigurableDigitalOutput(8, true);
  scb.setStandardAnalogOutput(2, 1.0);
  EXPECT_TRUE(capture.contains("SCB::setConfigurableDigitalOutput: Specified portNo is out of range (8)."));
  EXPECT_TRUE(capture.contains("SCB::setStandardAnalogOutput: Specified portNo is out of range (2)."));
  // Takes over the outputs set so far. It has to run before the message is built for these values
  // to be in it.
  scb.prepareOutputs();

  dev::ScbSafetyStatus status;
  status.anyFault = true;
  status.fault = true;
  status.limitState = 4;
  status.operationalMode = 1;
  // Limit state 4 starts at bit 13, which puts its single set bit at 15. Operational mode 1 is bit
  // 16 and the two fault flags are bits 0 and 12, together 0x00019001.
  EXPECT_EQ(status.toWord(), (1u << 0) | (1u << 12) | (1u << 15) | (1u << 16));

  scbtest::RecordingSender sender;
  ASSERT_TRUE(scb.sendCommandMessage(sender, link, tool, payload, status));
  ASSERT_EQ(sender.sent.size(), 1u);
  const lowlevelinterface::RobotDataData& m = sender.sent[0];
  EXPECT_EQ(m.getType(), 2u);
  EXPECT_EQ(m.getLength(), 70u);
  EXPECT_EQ(m.getDestinationDevice(), 6u);
  EXPECT_EQ(m.getDestinationNode(), 0u);
  EXPECT_EQ(m.getSourceAddress(), 0x80);
  const uint8_t* p = m.getData();
  EXPECT_EQ(p[0], 0);
  EXPECT_EQ(p[1], 0x18) << "configurable 6 (bit 3), standard 0 (bit 4)";
  EXPECT_EQ(p[2], 0x81) << "configurable 1 (bit 0), standard 7 (bit 7)";
  EXPECT_EQ(p[3], 0xC5) << "input 0 and output 0 in voltage, bits 6 and 7";
  EXPECT_FLOAT_EQ(floatAt(p, 4), 5.0f);
  EXPECT_FLOAT_EQ(floatAt(p, 8), 0.012f);
  EXPECT_EQ(p[12], 1);
  EXPECT_FLOAT_EQ(floatAt(p, 13), 0.5f);
  EXPECT_FLOAT_EQ(floatAt(p, 17), -1.0f);
  EXPECT_FLOAT_EQ(floatAt(p, 21), 9.82f);
  EXPECT_FLOAT_EQ(floatAt(p, 25), 2.5f);
  EXPECT_FLOAT_EQ(floatAt(p, 29), 0.01f);
  EXPECT_FLOAT_EQ(floatAt(p, 37), 0.03f);
  EXPECT_EQ(p[41], 0x02);
  EXPECT_FLOAT_EQ(floatAt(p, 42), 0.1f);
  EXPECT_FLOAT_EQ(floatAt(p, 62), 0.6f);
  EXPECT_EQ(u32At(p, 66), 0x00019001u);
  // The comparison of the arrays is exact, so the current is written as the calculation and not as
  // 0.012f, which could differ in the last bit.
  EXPECT_EQ(scb.getAnalogOutputSI(), (std::array<float, 2>{5.0f, 0.5f * 0.016f + 0.004f}));
  EXPECT_EQ(scb.getAnalogOutputDomain(), (std::array<int32_t, 2>{1, 0}));

  // Byte 12 was 1 with the tool required. Ignoring a missing tool turns it into 0.
  tool.ignoreMissing = 1;
  uint8_t bytes[70];
  // The message sent above used count 0, so these 255 builds use 1 to 255 and the following one
  // starts again at 0.
  for (int i = 1; i < 256; ++i) scb.buildCommandPayload(bytes, link, tool, payload, status);
  EXPECT_EQ(bytes[0], 255);
  EXPECT_EQ(bytes[12], 0);
  scb.buildCommandPayload(bytes, link, tool, payload, status);
  EXPECT_EQ(bytes[0], 0) << "the counter wraps";
}

TEST_F(SCBTest, AnalogOutputsKeepTheirValueForNonFiniteFractionsAndClampTheRest) {
  const double inf = std::numeric_limits<double>::infinity();
  scb.setStandardAnalogOutputMode(0, 1);  // voltage: 10 V per unit
  // All rows run on the same board, so their order matters. The first sets 2.5 V, which the NaN
  // and infinite rows must leave in place. Finite values are limited to the range 0 to 1, so 1.5
  // gives 10 V, and the last row shows that a normal value works again after that.
  const struct {
    double fraction;
    float volts;
  } cases[] = {{0.25, 2.5f}, {std::nan(""), 2.5f}, {inf, 2.5f}, {-inf, 2.5f},
               {1e300, 10.0f}, {-1e300, 0.0f}, {1.5, 10.0f}, {0.5, 5.0f}};
  for (const auto& c : cases) {
    scb.setStandardAnalogOutput(0, c.fraction);
    scb.prepareOutputs();
    EXPECT_FLOAT_EQ(scb.getAnalogOutputSI()[0], c.volts) << c.fraction;
  }
}

TEST_F(SCBTest, BoardStateQueries) {
  struct Case {
    uint8_t mainA, mainB, robotA, robotB;
    bool brakeFailure, readyForPowerOff;
  };
  // Readiness comes either from the mode, as with 252/252 and 251/251, or from the robot states
  // while both processors run. For the latter, states 1 and 8 together are enough, but 1 and 5 are
  // not.
  const Case cases[] = {{237, 253, 5, 5, true, false}, {252, 252, 5, 5, false, true}, {253, 253, 1, 8, false, true},
                        {253, 253, 1, 5, false, false}, {251, 251, 5, 5, false, true}};
  for (const Case& c : cases) {
    cycle(StatusMessage().mainState(c.mainA).robotState(c.robotA), StatusMessage().mainState(c.mainB).robotState(c.robotB));
    EXPECT_EQ(scb.isInBrakeFailure(), c.brakeFailure) << scb.getScbMode();
    EXPECT_EQ(scb.isReadyForPowerOff(), c.readyForPowerOff) << scb.getScbMode();
  }
}

TEST_F(SCBTest, FaultFlagsFollowTheMainStates) {
  cycleWithMainStates(253, 252);
  EXPECT_EQ(scb.getFaultFlags(), (std::array<bool, 3>{true, false, false}));
  // The first flag drops as the other two rise, so the flags describe the present main states and
  // do not latch.
  cycleWithMainStates(251, 237);
  EXPECT_EQ(scb.getFaultFlags(), (std::array<bool, 3>{false, true, true}));
  cycleWithMainStates(253, 253);
  EXPECT_EQ(scb.getFaultFlags(), (std::array<bool, 3>{false, false, false}));
}

// --- fan, energy eater, temperature --------------------------------------

TEST_F(SCBTest, FanFilterFigures) {
  dev::SCBFanControlFilter filter(fan);
  // 250 of 1000 ticks were on, a share of 0.25. With the starting resistance of 1 the power is 48
  // * 48 * 0.25 = 576 W.
  filter.update(1000, 250, 48.0f);
  EXPECT_FLOAT_EQ(filter.getOnPart(), 0.25f);
  EXPECT_FLOAT_EQ(filter.getPower(), 576.0f);
  // The counters are running totals. Equal totals mean that no ticks passed, and the share must
  // come out as 0 instead of the result of dividing zero by zero.
  filter.update(1000, 250, 48.0f);
  EXPECT_FLOAT_EQ(filter.getOnPart(), 0.0f) << "counters that did not move";
  EXPECT_FLOAT_EQ(filter.getPower(), 0.0f);
  // The tick counters wrap in 32 bits: 512 ticks, 384 of them on.
  filter.update(0xFFFFFF00u, 0xFFFFFF80u, 10.0f);
  filter.update(0x00000100u, 0x00000100u, 10.0f);
  EXPECT_FLOAT_EQ(filter.getOnPart(), 0.75f);
  EXPECT_FLOAT_EQ(filter.getPower(), 75.0f);
  // One tick in total but 256 on ticks, an impossible share that must not exceed 1.
  filter.update(0x00000101u, 0x00000200u, 10.0f);
  EXPECT_FLOAT_EQ(filter.getOnPart(), 1.0f) << "the on share is clamped to 1";
  uint8_t buffer[28];
  EXPECT_EQ(filter.serialize(buffer, 27), 0u);
  EXPECT_EQ(filter.serialize(buffer, 28), 28u);
  EXPECT_FLOAT_EQ(floatAt(buffer, 8), 1.0f);
  EXPECT_EQ(u32At(buffer, 20), 0x200u);
  EXPECT_EQ(u32At(buffer, 24), 0x101u);
  EXPECT_EQ(filter.getId(), 87);
  // A fresh (or reset) filter's mean on share is exactly 0.5: type 1.
  dev::SCBFanControlFilter fresh(fan);
  EXPECT_EQ(fresh.getEnergyEaterType(), (std::pair<bool, float>{true, 0.5f}));
}

TEST_F(SCBTest, FanTimesOfZeroOrLessFallBackToDefaults) {
  fan.averageTime = 0.0f;
  fan.rampUpTime = -1.0f;
  fan.rampDownTime = 0.0f;
  dev::SCBFanControlFilter filter(fan);
  // A factor is the 2 ms update period divided by the configured time, so a time of 0 would divide
  // by zero. The defaults used instead are 5 s for averaging, 1 s for ramping up and 50 s for
  // ramping down.
  EXPECT_FLOAT_EQ(filter.getAverageFactor(), 0.002f / 5.0f);
  EXPECT_FLOAT_EQ(filter.getRampUpFactor(), 0.002f / 1.0f);
  EXPECT_FLOAT_EQ(filter.getRampDownFactor(), 0.002f / 50.0f);
  for (uint32_t i = 1; i <= 10; ++i) filter.update(1000 * i, 500 * i, 48.0f);
  EXPECT_TRUE(std::isfinite(filter.getLevel()));
  EXPECT_GT(filter.getLevel(), 0.0f);
}

TEST_F(SCBTest, FanSpeedIsWrittenOnEvery101stCall) {
  // Factors of 1: the level follows the power at once.
  fan.averageTime = 0.002f;
  fan.rampUpTime = 0.002f;
  fan.rampDownTime = 0.002f;
  dev::SCB board(fan, &queue);
  // Full speed corresponds to 150 W, so 75 W gives level 0.5.
  board.getFanControlFilter().update(1000, 750, 10.0f);  // 75 W: level 0.5
  ASSERT_FLOAT_EQ(board.getFanControlFilter().getLevel(), 0.5f);
  // Fills the register with a pattern the fan code would not leave there, so an early write during
  // the first 100 calls would be noticed.
  registers.config.writeData(48, "\x07\x07\x07\x07", 4);
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(board.writeFanSpeed(registers.config));
  EXPECT_EQ(registers.readConfig(48, 4), (std::vector<uint8_t>{7, 7, 7, 7}));
  EXPECT_TRUE(board.writeFanSpeed(registers.config));
  EXPECT_EQ(registers.readConfig(48, 4), (std::vector<uint8_t>{128, 0, 0, 0})) << "ceil(127.5)";
  // 1000 further ticks, all of them on, at 48 V give 2304 W. The level stops at 1, and the byte at
  // 255.
  board.getFanControlFilter().update(2000, 1750, 48.0f);  // far above full speed
  for (int i = 0; i < 100; ++i) board.writeFanSpeed(registers.config);
  EXPECT_EQ(registers.readConfig(48, 4)[0], 128);
  EXPECT_TRUE(board.writeFanSpeed(registers.config));
  EXPECT_EQ(registers.readConfig(48, 4)[0], 255);
  lowlevelinterface::charinterface::RegisterWriter closed(registers.configPath);
  // The first 100 calls do not touch the register, so the closed writer shows up only on the call
  // that writes.
  for (int i = 0; i < 100; ++i) board.writeFanSpeed(closed);
  EXPECT_FALSE(board.writeFanSpeed(closed));
}

class EnergyEaterTest : public SCBTest {
 protected:
  // A board start, then updates with the given on share until the check
  // has run.
  void startAndRun(uint32_t onPerThousand, int updates = 51) {
    // Main states 247/253 give mode 1, the start of the board, which arms the check. This cycle is
    // the first of the updates, so the loop begins at 1.
    cycleWithMainStates(247, 253);
    for (int i = 1; i < updates; ++i) {
      // The filter works on differences between totals, so the counters have to keep growing from
      // one update to the next.
      ticks += 1000;
      onTicks += onPerThousand;
      registers.writeStatusWord(40, ticks);
      registers.writeStatusWord(44, onTicks);
      cycleWithMainStates(253, 253);
    }
  }
  uint32_t ticks = 0, onTicks = 0;
};

TEST_F(EnergyEaterTest, TypeOneDetectedAndAllowed) {
  EXPECT_EQ(scb.getStopTemperature(), 85.0f);
  EXPECT_EQ(scb.getWarningTemperature(), 80.0f);
  // Stops one update short of the 51 at which the check runs. The cycle after it completes the
  // count and disarms the check.
  startAndRun(1000, 50);
  EXPECT_TRUE(scb.isEnergyEaterCheckArmed()) << "50 updates are not enough";
  EXPECT_EQ(scb.getFanControlFilter().getResistance(), 1.0f);
  cycleWithMainStates(253, 253);
  EXPECT_FALSE(scb.isEnergyEaterCheckArmed());
  // Detecting type one replaces the starting resistance of 1 and lowers the stop and warning
  // temperatures from 85 and 80 to 70 and 60.
  EXPECT_FLOAT_EQ(scb.getFanControlFilter().getResistance(), 5.0f / 6.0f);
  EXPECT_EQ(scb.getStopTemperature(), 70.0f);
  EXPECT_EQ(scb.getWarningTemperature(), 60.0f);
  EXPECT_TRUE(drain().empty());
  EXPECT_FALSE(handler.isFault());
}

TEST_F(EnergyEaterTest, UnexpectedTypeRaisesAFaultAndTellsBothTypes) {
  // Only type 1 is allowed, while an on share of 0 is detected as type 0. The warning temperature
  // is left unconfigured on purpose to show that it keeps its default next to the configured stop
  // value.
  fan.types = {1};
  fan.resistance = 2.0f;
  fan.stop = 90.0f;
  utility::LogCapture capture;
  startAndRun(0);
  EXPECT_FLOAT_EQ(scb.getFanControlFilter().getResistance(), 2.0f) << "configured values win over defaults";
  EXPECT_EQ(scb.getStopTemperature(), 90.0f);
  EXPECT_EQ(scb.getWarningTemperature(), 80.0f);
  EXPECT_TRUE(capture.contains("SCB::validateEnergyEaterType: Invalid energy eater type detected. Onpart during detection"));
  // The fault reported during the check becomes active only when the handler updates, so this call
  // has to come before isFault().
  handler.update();
  EXPECT_TRUE(handler.isFault());
  const auto messages = drain();
  ASSERT_EQ(messages.size(), 3u);
  // The fault itself is 305 with subcode 12. Two further messages carry the types as arguments: 0,
  // the detected one, and 1, the allowed one.
  EXPECT_EQ(messages[0].getCode(), 305u);
  EXPECT_EQ(messages[0].getSubCode(), 12u);
  EXPECT_EQ(messages[0].getReportLevel(), 4);
  EXPECT_EQ(messages[1].getSubCode(), 13u);
  EXPECT_EQ(messages[1].getArgument(), 0u);
  EXPECT_EQ(messages[1].getReportLevel(), 129);
  EXPECT_EQ(messages[2].getSubCode(), 14u);
  EXPECT_EQ(messages[2].getArgument(), 1u);
  EXPECT_EQ(messages[2].getFields().source, 7);
}

TEST_F(EnergyEaterTest, IgnoredTypeKeepsTheLimits) {
  fan.ignoreType = true;
  // The same on share that changes the limits in the type one test. With the type ignored, the
  // resistance and both temperatures stay at their starting values.
  startAndRun(1000);
  EXPECT_EQ(scb.getStopTemperature(), 85.0f);
  EXPECT_EQ(scb.getWarningTemperature(), 80.0f);
  EXPECT_EQ(scb.getFanControlFilter().getResistance(), 1.0f);
}

class TemperatureTest : public SCBTest {
 protected:
  void at(float celsius) {
    cycle(StatusMessage().mainState(253).setFloat(17, celsius), StatusMessage().mainState(253));
  }
  // Empties the queue while counting, so each call covers only the warnings raised since the one
  // before.
  size_t warnings() {
    size_t n = 0;
    for (const auto& m : drain())
      if (m.getCode() == 742 && m.getSubCode() == 1) ++n;
    return n;
  }
};

TEST_F(TemperatureTest, WarningOncePerExcursionWithHysteresis) {
  struct Step {
    float celsius;
    size_t warnings;
  };
  // The warning limit is 80, and the reading must fall below 77 before another warning can come.
  // At exactly 77 the warning is still held back, so the next 81 is silent, whereas 76.9 releases
  // it and the last 81 warns again.
  const Step steps[] = {{81.0f, 1}, {81.0f, 0}, {77.0f, 0}, {81.0f, 0}, {76.9f, 0}, {81.0f, 1}};
  for (const Step& s : steps) {
    at(s.celsius);
    EXPECT_EQ(warnings(), s.warnings) << s.celsius;
  }
}

TEST_F(TemperatureTest, TooHighRaisesAFaultUnlessOneIsActive) {
  // Above the stop limit of 85. This gives a single message, the fault, with no separate warning
  // beside it, and its argument is the temperature without its fraction, 86.
  at(86.5f);
  handler.update();
  EXPECT_TRUE(handler.isFault());
  auto messages = drain();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].getCode(), 742u);
  EXPECT_EQ(messages[0].getSubCode(), 2u);
  EXPECT_EQ(static_cast<int32_t>(messages[0].getArgument()), 86);
  at(90.0f);
  EXPECT_TRUE(drain().empty()) << "a fault is active: nothing more";
}

}  // namespace
