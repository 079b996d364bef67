// Values of the safety board's status that are not numbers, infinite or far
// out of range: the control-box temperature check fails on them with a fault
// whose argument is the saturated temperature, and the fan keeps its last
// valid level instead of taking a value that is not a number.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "driverH5/dev/SCB.h"
#include "driverH5/dev/SafetyModeHandler.h"
#include "driverH5/dev/tests/SafetyBoardTestSupport.h"
#include "utility/ControllerTime.h"

namespace {

using scbtest::StatusMessage;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// A board with the safety mode handler of the device and its message queue.
// With a fan time t > 0 all three fan times are t, so that t = 0.002 s
// (factors of 1) makes the fan level follow the power of each update.
struct Board {
  explicit Board(float fanTime = 0.0f) : fan(fanConfiguration(fanTime)) { utility::resetControllerTimeForTest(); }
  static scbtest::FakeFanConf fanConfiguration(float fanTime) {
    scbtest::FakeFanConf f;
    if (fanTime > 0.0f) f.averageTime = f.rampUpTime = f.rampDownTime = fanTime;
    return f;
  }

  void cycle(const StatusMessage& a, const StatusMessage& b) {
    const auto ra = a.record(2);
    const auto rb = b.record(4);
    scb.parse(&ra);
    scb.parse(&rb);
    scb.update(registers.status, io);
  }
  void atTemperature(float celsius) {
    cycle(StatusMessage().mainState(253).setFloat(17, celsius), StatusMessage().mainState(253));
  }
  // One cycle with the energy eater counters moved by the given ticks and
  // processor B reporting the robot voltage.
  void fanCycle(uint32_t ticks, uint32_t onTicks, float robotVoltage) {
    totalTicks += ticks;
    totalOnTicks += onTicks;
    registers.writeStatusWord(40, totalTicks);
    registers.writeStatusWord(44, totalOnTicks);
    cycle(StatusMessage().mainState(253), StatusMessage().mainState(253).setFloat(13, robotVoltage));
  }
  std::vector<message::RobotDriverMessage> drain() {
    std::vector<message::RobotDriverMessage> out;
    while (message::RobotDriverMessage* m = queue.popFilled()) {
      out.push_back(*m);
      queue.release(m);
    }
    return out;
  }

  scbtest::FakeFanConf fan;
  scbtest::RecordingSetup setup;
  scbtest::FakeBoard stopBoard;
  dev::safetymode::SafetyModeHandler::DriverMessageQueue queue{16};
  dev::safetymode::SafetyModeHandler handler{&stopBoard, &setup, nullptr, nullptr, nullptr, &queue};
  dev::SCB scb{fan, &queue, &handler, &handler};
  scbtest::RegisterFiles registers;
  safety::SafetyIOConfiguration io;
  uint32_t totalTicks = 0, totalOnTicks = 0;
};

TEST(SCBBusValues, TemperatureThatIsNotAFiniteReadingOrTooLargeRaisesTheFault) {
  struct Case {
    float celsius;
    int32_t argument;
  };
  const Case cases[] = {
      {kNaN, INT32_MAX},           {-kNaN, INT32_MAX},         {kInf, INT32_MAX},
      {-kInf, INT32_MAX},          {1e10f, INT32_MAX},         {2147483648.0f, INT32_MAX},
      {2147483520.0f, 2147483520}, {85.5f, 85},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.celsius);
    Board board;
    board.atTemperature(c.celsius);
    board.handler.update();
    EXPECT_TRUE(board.handler.isFault());
    const auto messages = board.drain();
    EXPECT_EQ(messages.size(), 1u);
    if (messages.empty()) continue;
    EXPECT_EQ(messages[0].getCode(), 742u);
    EXPECT_EQ(messages[0].getSubCode(), 2u);
    EXPECT_EQ(static_cast<int32_t>(messages[0].getArgument()), c.argument);
    // The reading itself is reported as the board sent it.
    if (std::isnan(c.celsius))
      EXPECT_TRUE(std::isnan(board.scb.getControlBoxTemperature()));
    else
      EXPECT_EQ(board.scb.getControlBoxTemperature(), c.celsius);
  }
}

TEST(SCBBusValues, FiniteTemperaturesBelowTheStopLimitRaiseNothing) {
  for (float celsius : {85.0f, -1e10f, -std::numeric_limits<float>::max(), 0.0f}) {
    SCOPED_TRACE(celsius);
    Board board;
    board.atTemperature(celsius);
    board.handler.update();
    EXPECT_FALSE(board.handler.isFault());
  }
}

TEST(SCBBusValues, FanKeepsItsLastValidLevelWhileThePowerCannotBeComputed) {
  for (float volts : {kNaN, kInf, -kInf, 1e30f}) {
    SCOPED_TRACE(volts);
    dev::SCBFanControlFilter filter(Board::fanConfiguration(0.002f));
    filter.update(1000, 750, 10.0f);  // 75 W: level 0.5
    filter.update(2000, 1000, volts);
    EXPECT_FLOAT_EQ(filter.getLevel(), 0.5f);
    EXPECT_FLOAT_EQ(filter.getOutput(), 0.5f);
    EXPECT_FLOAT_EQ(filter.getPower(), 75.0f);
    EXPECT_FLOAT_EQ(filter.getAveragePower(), 75.0f);
    // The tick counters and the on-part mean do not need the voltage.
    EXPECT_FLOAT_EQ(filter.getOnPart(), 0.25f);
    EXPECT_EQ(filter.getUpdateCount(), 2u);
    // A valid voltage takes over again: 1000 ticks, half of them on, 50 W.
    filter.update(3000, 1500, 10.0f);
    EXPECT_FLOAT_EQ(filter.getLevel(), 50.0f / 150.0f);
  }
}

TEST(SCBBusValues, NotANumberRobotVoltageFromTheBoardKeepsTheFanRunning) {
  Board board(0.002f);
  board.fanCycle(1000, 750, 10.0f);  // 75 W: level 0.5
  ASSERT_FLOAT_EQ(board.scb.getFanControlFilter().getOutput(), 0.5f);
  for (int i = 0; i < 5; ++i) board.fanCycle(1000, 750, kNaN);
  EXPECT_TRUE(std::isnan(board.scb.getRobotVoltage())) << "the reading is reported as sent";
  EXPECT_FLOAT_EQ(board.scb.getFanControlFilter().getOutput(), 0.5f);
  EXPECT_FLOAT_EQ(board.scb.getEnergyEaterPower(), 75.0f);
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(board.scb.writeFanSpeed(board.registers.config));
  EXPECT_TRUE(board.scb.writeFanSpeed(board.registers.config));
  EXPECT_EQ(board.registers.readConfig(48, 4), (std::vector<uint8_t>{128, 0, 0, 0}));
}

}  // namespace
