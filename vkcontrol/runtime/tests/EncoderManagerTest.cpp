// The encoder manager and its three stages: the linear-and-slowing input,
// the pulse decoder, and the alpha-beta filter, with counter wrap.

#include <gtest/gtest.h>

#include <cmath>

#include "utility/Log.h"
#include "vkcontrol/runtime/EncoderManager.h"
#include "vkcontrol/runtime/tests/RuntimeTestSupport.h"

namespace {

using motion_control::AlphaBetaFilteringOutputProcessor;
using motion_control::BasicEncoderManager;
using motion_control::Encoder;
using motion_control::EncoderException;
using motion_control::LinearAndSlowingInputProvider;

// Two encoders have the indexes 0 and 1, so 2 is the first index to be refused. The calls that
// address an encoder by number give the same exception type as getEncoder.
TEST(EncoderManagerTest, TwoEncodersAndTheirIndexes) {
  runtimetest::FakeRobotDevice device;
  BasicEncoderManager<2u> manager(&device);
  EXPECT_EQ(manager.getEncoderCount(), 2u);
  EXPECT_NO_THROW(manager.getEncoder(1));
  try {
    manager.getEncoder(2);
    FAIL() << "no exception";
  } catch (const EncoderException& e) {
    EXPECT_STREQ(e.what(), "Addressing non-existing encoder (index out of range)");
  }
  // The const overload of getEncoder is a function of its own, so its refusal is checked apart
  // from the other one's.
  const BasicEncoderManager<2u>& constant = manager;
  EXPECT_THROW(constant.getEncoder(5), EncoderException);
  EXPECT_THROW(manager.setTickCount(2, 0, 0.0), EncoderException);
  EXPECT_THROW(manager.enablePulseDecode(0, 2, 1, 8, 9), EncoderException);
}

TEST(EncoderManagerTest, SetTickSamplesAreCheckedAndFiltered) {
  runtimetest::FakeRobotDevice device;
  BasicEncoderManager<2u> manager(&device);
  // enableSetTick has to come before the first sample: until then the encoder refuses even a value
  // that would be in range.
  try {
    manager.setTickCount(0, 1, 5.0);
    FAIL() << "no exception";
  } catch (const EncoderException& e) {
    EXPECT_STREQ(e.what(), "Encoder not enabled or not setup for set tick");
  }
  utility::LogCapture log;
  manager.enableSetTick(0, 1);  // 0 to 255
  EXPECT_TRUE(log.contains("ENCODER0 - Enabled Set Tick (rangeId=1)"));
  // 256 and -1 lie one tick outside either end of the range. NaN is here because it compares false
  // with both bounds, so a check that only asks whether the value is below the low or above the
  // high end would let it through.
  for (double bad : {256.0, -1.0, static_cast<double>(NAN)}) {
    try {
      manager.setTickCount(0, 1, bad);
      FAIL() << bad;
    } catch (const EncoderException& e) {
      EXPECT_STREQ(e.what(), "Bad encoder value - Out of range");
    }
  }
  // The sample is handed over for cycle 1 and shows in getTickCount after update(1) has run it
  // through the input and the filter. With no earlier value to compare with, the speed starts at
  // 0.
  manager.setTickCount(0, 1, 100.0);
  manager.update(1);
  EXPECT_EQ(manager.getEncoder(0).getTickCount(), 100.0);  // the filter starts at its input
  EXPECT_EQ(manager.getEncoder(0).getTickSpeed(), 0.0);
  EXPECT_EQ(manager.getEncoder(1).getTickCount(), 0.0);  // disabled
  manager.reset();
  EXPECT_FALSE(manager.getEncoder(0).isActive());
}

TEST(EncoderManagerTest, ACountThatWrapsGivesOneTick) {
  LinearAndSlowingInputProvider input;
  // The second number is the count of values in the range, not its highest value: 0 and 256
  // describe a counter that runs from 0 to 255.
  const Encoder::TickRange range{0.0, 256.0};
  input.init(&range);
  input.sample(10, 255.0);
  input.sample(11, 0.0);
  // The plain difference is 0 - 255 = -255, and adding the span of 256 gives 1. The way back is
  // 255 - 0 = 255, less 256, which is -1.
  EXPECT_EQ(input.delta(), 1.0);
  input.sample(12, 255.0);
  EXPECT_EQ(input.delta(), -1.0);
  // The value between samples wraps into the range as well.
  input.setStamp(13);
  // One cycle after the sample at 12, with a delta of -1 per cycle: 255 - 1 = 254.
  EXPECT_EQ(input.getValue(), 254.0);
}

TEST(EncoderManagerTest, LinearValueSlowsToOneAndAHalfDeltas) {
  LinearAndSlowingInputProvider input;
  EXPECT_EQ(input.getValue(), 0.0);  // no sample
  input.init(nullptr);
  input.sample(100, 10.0);
  input.setStamp(105);
  EXPECT_EQ(input.getValue(), 10.0);  // one sample: no difference yet
  input.sample(110, 20.0);            // delta 10 per 10 cycles
  struct Case {
    std::uint64_t now;
    double value;
  };
  // With x as the time since the last sample over the sample interval, the value grows linearly up
  // to x = 1 and then slows to a stop at x = 2. At 125, x is 1.5 and the growth is 1 + 0.5 - 0.5 *
  // 0.5 / 2 = 1.375 deltas, so 20 + 13.75 = 33.75. From 130 on it stays at 1.5 deltas, 35, however
  // late the next sample is.
  for (const Case c : {Case{110, 20.0}, Case{115, 25.0}, Case{120, 30.0}, Case{125, 33.75}, Case{130, 35.0},
                       Case{200, 35.0}}) {
    input.setStamp(c.now);
    EXPECT_DOUBLE_EQ(input.getValue(), c.value) << c.now;
  }
  // A sample older than the last becomes the previous one; the time since
  // the last sample is then negative, not a huge unsigned number.
  input.sample(104, 14.0);
  // The pair is now 14 at cycle 104 and 20 at cycle 110: a delta of 6 over 6 cycles.
  EXPECT_EQ(input.delta(), 6.0);
  input.setStamp(107);
  // Cycle 107 is 3 before the last sample, which gives 20 - 3 = 17. An unsigned difference would
  // wrap to a huge time and end on the plateau, 20 + 1.5 * 6 = 29.
  EXPECT_DOUBLE_EQ(input.getValue(), 20.0 + (-3.0 / 6.0) * 6.0);
}

TEST(EncoderManagerTest, FilterConvergesAndSkipsARepeatedCycle) {
  AlphaBetaFilteringOutputProcessor filter;
  const Encoder::TickRange range{-2147483648.0, 4294967296.0};
  filter.init(&range);
  EXPECT_FALSE(filter.isValid());
  filter.update(1, 500.0);
  EXPECT_EQ(filter.getPosition(), 500.0);
  EXPECT_EQ(filter.getSpeed(), 0.0);
  filter.update(1, 600.0);  // the same cycle again: no division by zero
  EXPECT_EQ(filter.getPosition(), 500.0);
  EXPECT_TRUE(std::isfinite(filter.getSpeed()));
  // The refused 600 must leave nothing behind: under a steady input of 500 the position has to be
  // at 500 and the speed at zero after the long run.
  for (std::uint64_t t = 2; t < 4000; ++t) filter.update(t, 500.0);
  EXPECT_NEAR(filter.getPosition(), 500.0, 1e-6);
  EXPECT_NEAR(filter.getSpeed(), 0.0, 1e-6);
}

TEST(EncoderManagerTest, FilterFollowsAWrappingCounter) {
  AlphaBetaFilteringOutputProcessor filter;
  const Encoder::TickRange range{0.0, 256.0};
  filter.init(&range);
  double x = 0.0;
  for (std::uint64_t t = 0; t < 3000; ++t) {
    filter.update(t, x);
    // After 255 comes 258 - 256 = 2, which the filter has to take as a step of 3 and not of -253.
    // A single wrap taken the wrong way would throw the speed far off 3 ticks per cycle.
    x = std::fmod(x + 3.0, 256.0);
  }
  EXPECT_NEAR(filter.getSpeed(), 3.0, 1e-3);
  EXPECT_GE(filter.getPosition(), 0.0);
  EXPECT_LT(filter.getPosition(), 256.0);
}

TEST(EncoderManagerTest, PulseDecodingReadsTheDevice) {
  runtimetest::FakeRobotDevice device;
  BasicEncoderManager<2u> manager(&device);
  // The device's refusal comes out as an exception, and the failed attempt must not block a later
  // one: the same numbers are accepted below once the device takes the decoder.
  device.acceptsDecoder = false;
  try {
    manager.enablePulseDecode(1, 1, 1, 8, 9);
    FAIL() << "no exception";
  } catch (const EncoderException& e) {
    EXPECT_STREQ(e.what(),
                 "Enabling pulse decoding failed - Is decoder available? Are the mode and pin assignments right?");
  }
  device.acceptsDecoder = true;
  utility::LogCapture log;
  manager.enablePulseDecoding(1, 1, 1, 8, 9);
  EXPECT_TRUE(log.contains("ENCODER1 - Enabled Pulse Decoding (decoder=1, type=1, pinA=8, pinB=9)"));
  device.encoderCounts[1] = 2147483647;
  manager.update(10);
  EXPECT_EQ(manager.getEncoder(1).getTickCount(), 2147483647.0);
  // Written as a subtraction because 2147483648 does not fit a 32-bit int, so -2147483648 would
  // negate a wider literal. The first update has set the filter to the highest count; without the
  // wrap this step would look like -4294967295 ticks instead of 1.
  device.encoderCounts[1] = -2147483647 - 1;  // the 32-bit counter wraps by one tick
  manager.update(11);
  EXPECT_NEAR(manager.getEncoder(1).getTickSpeed(), 0.09, 1e-6);  // alpha x one tick
  // Set-tick samples are refused while the encoder decodes pulses.
  EXPECT_THROW(manager.setTickCount(1, 12, 1.0), EncoderException);
}

}  // namespace
