// The conveyor encoder: its stages, tick ranges and wrapping.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "vkcontrol/motion_control/Encoder.h"
#include "vkcontrol/motion_control/tests/MotionControlTestDoubles.h"

namespace {

using motion_control::Encoder;

struct EncoderFixture : ::testing::Test {
  Encoder encoder;
  motiontest::ScriptedInput input;
  motiontest::ScriptedOutput output;
};

// Setting the scripted output before the encoder has its stages shows that an inactive encoder
// ignores them: the readings stay 0 although position and speed are 5 and 2.
TEST_F(EncoderFixture, InactiveEncoderReadsZeroAndIgnoresUpdates) {
  EXPECT_FALSE(encoder.isActive());
  EXPECT_FALSE(encoder.isReady());
  // The default range is the signed 32-bit span, from -2^31 with length 2^32, the same as mode 0
  // selects.
  EXPECT_EQ(encoder.getTickRange().start, -2147483648.0);
  EXPECT_EQ(encoder.getTickRange().length, 4294967296.0);
  output.position = 5.0;
  output.speed = 2.0;
  encoder.update(3);
  EXPECT_EQ(encoder.getTickSpeed(), 0.0);
  EXPECT_EQ(encoder.getTickCount(), 0.0);
  // 123 lies inside the range and would wrap to itself, so the 0 comes from the encoder being
  // inactive and not from wrapping.
  EXPECT_EQ(encoder.wrapTicks(123.0), 0.0);
  EXPECT_EQ(encoder.wrapTickDelta(123.0), 0.0);

  encoder.setProcessing(&input, &output);
  EXPECT_TRUE(encoder.isActive());
  EXPECT_TRUE(encoder.isReady());
  input.value = 42.0;
  // The stamp is 2^32 + 3, so cutting it to 32 bits anywhere on the way would give 3 and fail the
  // next two checks.
  encoder.update(0x1'0000'0003ull);
  EXPECT_EQ(input.stamp, 0x1'0000'0003ull);
  EXPECT_EQ(output.lastStamp, 0x1'0000'0003ull);
  // The input value is handed to the output stage, while speed and count are read back from that
  // stage, which is why they are 2 and 5 and not 42.
  EXPECT_EQ(output.lastValue, 42.0);
  EXPECT_EQ(encoder.getTickSpeed(), 2.0);
  EXPECT_EQ(encoder.getTickCount(), 5.0);

  // Ready needs both stages valid.
  input.valid = false;
  EXPECT_FALSE(encoder.isReady());
  input.valid = true;
  output.valid = false;
  EXPECT_FALSE(encoder.isReady());
  encoder.disable();
  EXPECT_FALSE(encoder.isEnabled());
}

TEST_F(EncoderFixture, RangeModesAndRangeChangesDeactivate) {
  struct Case {
    int32_t mode;
    double start, length;
  };
  // Modes 1 to 4 start at 0 with lengths 2^8, 2^16, 2^24 and 2^32. Mode 0 is the signed 32-bit
  // range, and the unlisted modes 5 and -1 fall back to it.
  const Case cases[] = {{1, 0.0, 256.0},        {2, 0.0, 65536.0},         {3, 0.0, 16777216.0},
                        {4, 0.0, 4294967296.0}, {0, -2147483648.0, 4294967296.0}, {5, -2147483648.0, 4294967296.0},
                        {-1, -2147483648.0, 4294967296.0}};
  for (const Case& c : cases) {
    encoder.setTickRangeMode(c.mode);
    EXPECT_EQ(encoder.getTickRange().start, c.start) << c.mode;
    EXPECT_EQ(encoder.getTickRange().length, c.length) << c.mode;
  }

  encoder.setProcessing(&input, &output);
  // The loop ended on the signed range, so mode 2 is a real change here and drops the stages.
  encoder.setTickRangeMode(2);
  EXPECT_FALSE(encoder.isActive());
  encoder.setProcessing(&input, &output);
  // Activating again after a range change initialises the same stages a second time, because they
  // may depend on the range.
  EXPECT_EQ(input.inits, 2);
  encoder.setTickRangeMode(2);  // same range: stays active
  EXPECT_TRUE(encoder.isActive());
  encoder.setTickRange(65536.0);  // start 0, same length: still the same
  EXPECT_TRUE(encoder.isActive());
  // The two-argument form takes start and end, so the length becomes 100 - (-100) = 200.
  encoder.setRange(-100.0, 100.0);
  EXPECT_FALSE(encoder.isActive());
  EXPECT_EQ(encoder.getTickRange().start, -100.0);
  EXPECT_EQ(encoder.getTickRange().length, 200.0);
  // The stages see the range in place.
  EXPECT_EQ(input.range, &encoder.getTickRange());
  EXPECT_EQ(output.range, &encoder.getTickRange());
}

TEST_F(EncoderFixture, RangesWithoutAPositiveFiniteLengthAreRefused) {
  encoder.setTickRangeMode(2);
  encoder.setProcessing(&input, &output);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_THROW(encoder.setTickRange(0.0), std::invalid_argument);
  EXPECT_THROW(encoder.setTickRange(-5.0), std::invalid_argument);
  EXPECT_THROW(encoder.setTickRange(nan), std::invalid_argument);
  EXPECT_THROW(encoder.setTickRange(inf), std::invalid_argument);
  // Equal bounds give length 0 and reversed bounds give -5, so the two-argument form refuses the
  // same lengths as the one above.
  EXPECT_THROW(encoder.setTickRange(10.0, 10.0), std::invalid_argument);
  EXPECT_THROW(encoder.setTickRange(10.0, 5.0), std::invalid_argument);
  EXPECT_THROW(encoder.setTickRange(nan, 5.0), std::invalid_argument);
  EXPECT_THROW(encoder.setTickRange(0.0, nan), std::invalid_argument);
  EXPECT_THROW(encoder.setTickRange(-inf, 0.0), std::invalid_argument);
  // A refused range leaves everything as it was: the stages stay installed and the length is still
  // the 65536 of mode 2.
  EXPECT_TRUE(encoder.isActive());
  EXPECT_EQ(encoder.getTickRange().length, 65536.0);
  // The null stage is tried on a temporary encoder, so the fixture's own encoder plays no part in
  // it.
  EXPECT_THROW(Encoder().setProcessing(&input, nullptr), std::invalid_argument);
}

TEST_F(EncoderFixture, WrapTable) {
  encoder.setTickRangeMode(2);
  encoder.setProcessing(&input, &output);
  struct Case {
    double x, delta, wrapped;
  };
  // Deltas land in [-32768, 32768) and positions in [0, 65536). So 40000 gives the delta 40000 -
  // 65536 = -25536, and exactly half a range, 32768, becomes -32768.
  const Case cases[] = {{40000.0, -25536.0, 40000.0}, {32768.0, -32768.0, 32768.0},
                        {-32768.0, -32768.0, 32768.0}, {32767.0, 32767.0, 32767.0},
                        {-32769.0, 32767.0, 32767.0},  {0.0, 0.0, 0.0},
                        {65536.0, 0.0, 0.0},           {70000.0, 4464.0, 4464.0},
                        {-1.0, -1.0, 65535.0}};
  for (const Case& c : cases) {
    EXPECT_EQ(encoder.wrapTickDelta(c.x), c.delta) << c.x;
    EXPECT_EQ(encoder.unwindDelta(c.x), c.delta) << c.x;
    EXPECT_EQ(encoder.wrapTicks(c.x), c.wrapped) << c.x;
  }
  // Always inside [start, start + length): whole ranges below the start and
  // offsets too small to keep below the end give the start.
  const struct {
    // Adding the length to a tiny negative offset can round up to the excluded end. Doubles just
    // below 65536 are about 7.3e-12 apart, so 65536 - 1e-12 rounds to 65536 and must become 0,
    // while -0.25 is exactly representable as 65535.75.
    double x, wrapped;
  } edges[] = {{-65536.0, 0.0},  {-131072.0, 0.0}, {-1e-300, 0.0}, {-1e-12, 0.0},
               {-4.9e-324, 0.0}, {-0.0, 0.0},      {-0.25, 65535.75}, {196608.0, 0.0}};
  for (const auto& c : edges) {
    const double w = encoder.wrapTicks(c.x);
    EXPECT_EQ(w, c.wrapped) << c.x;
    EXPECT_GE(w, 0.0) << c.x;
    EXPECT_LT(w, 65536.0) << c.x;
  }
  // A signed range wraps into [start, start + length).
  encoder.setTickRangeMode(0);
  // The mode change dropped the stages, and they have to be back before wrapping is tested again.
  encoder.setProcessing(&input, &output);
  // 2^31 is one past the last tick and returns to the start, -2147483649 + 2^32 gives 2147483647,
  // and -1.5 * 2^32 lands on the start after one added range.
  EXPECT_EQ(encoder.wrap(2147483648.0), -2147483648.0);
  EXPECT_EQ(encoder.wrap(-2147483649.0), 2147483647.0);
  EXPECT_EQ(encoder.wrap(-6442450944.0), -2147483648.0);
}

TEST_F(EncoderFixture, SameStagesAreNotReinitialisedAndUsesProcessingTable) {
  motiontest::ScriptedInput otherInput;
  motiontest::ScriptedOutput otherOutput;
  EXPECT_FALSE(encoder.usesProcessing(nullptr, nullptr));
  encoder.setProcessing(&input, &output);
  encoder.setProcessing(&input, &output);
  EXPECT_EQ(input.inits, 1);
  EXPECT_EQ(output.inits, 1);
  // Exchanging one stage initialises the pair again, so the unchanged input also counts a second
  // initialisation.
  encoder.setProcessing(&input, &otherOutput);
  EXPECT_EQ(input.inits, 2);
  EXPECT_EQ(otherOutput.inits, 1);

  struct Case {
    const Encoder::InputProvider* in;
    const Encoder::OutputProcessor* out;
    bool expected;
  };
  // A null argument matches whatever stage is installed. The input is &input and the output
  // &otherOutput at this point, so {nullptr, &output} fails on the output alone.
  const Case cases[] = {{nullptr, nullptr, true},        {&input, nullptr, true},
                        {&otherInput, nullptr, false},   {nullptr, &otherOutput, true},
                        {nullptr, &output, false},       {&input, &otherOutput, true},
                        {&otherInput, &otherOutput, false}};
  for (const Case& c : cases) EXPECT_EQ(encoder.isUsing(c.in, c.out), c.expected);
  encoder.deactivate();
  // Without active stages the answer is false even for the pair that matched a moment ago, just as
  // it was for two nulls at the start.
  EXPECT_FALSE(encoder.usesProcessing(&input, &otherOutput));
}

}  // namespace
