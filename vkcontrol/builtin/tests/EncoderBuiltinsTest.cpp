// The encoder builtins on the runtime's encoder manager: the tick ranges,
// the unwound deltas, the order of set-tick samples, the pulse-decoding
// set-up, and which errors become script errors and which reach the
// runtime as the encoder's own.

#include <gtest/gtest.h>

#include <string>

#include "vkcontrol/builtin/tests/ForceTrackingBench.h"

namespace {

// The simulated arm with hardware decoders that accept every mode.
class DecodingDevice : public dev::SimulationDevice {
 public:
  using dev::SimulationDevice::SimulationDevice;
  int setEncoderCounterMode(uint32_t decoder, uint32_t type, uint32_t a, uint32_t b) override {
    modes.push_back({decoder, type, a, b});
    return 1;
  }
  int getEncoderCount(int index) override { return index == 1 ? count1 : count0; }
  std::vector<std::array<uint32_t, 4>> modes;
  int count0 = 0;
  int count1 = 0;
};

// The runtime wraps an error that is not a script error into its own
// message, which carries the encoder's text.
::testing::AssertionResult carries(const asttest::Error& e, const std::string& text) {
  if (e.message.find(text) != std::string::npos) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "\"" << e.message << "\" does not carry \"" << text << "\"";
}

class EncoderTest : public ::testing::Test {
 protected:
  kintest::TestArm arm;
  DecodingDevice device{arm.model.get(), &arm.joints, nullptr, std::array<double, 12>{}, nullptr, 0.002};
  forcetest::Bench bench{device};
  motion_control::BasicEncoderManager<2u>& manager() { return *bench.env.getEncoderManager(); }
};

TEST_F(EncoderTest, RangesAcceptTheirValuesAndRefuseTheRestWithTheEncoderText) {
  // (range id, largest accepted value, smallest accepted value)
  struct Case {
    int range;
    std::string largest;
    std::string tooLarge;
    std::string smallest;
    std::string tooSmall;
  };
  const Case cases[] = {
      {1, "255.0", "256.0", "0.0", "-1.0"},
      {2, "65535.0", "65536.0", "0.0", "-1.0"},
      {3, "16777215.0", "16777216.0", "0.0", "-1.0"},
      {4, "4294967295.0", "4294967296.0", "0.0", "-1.0"},
      {0, "2147483647.0", "2147483648.0", "-2147483648.0", "-2147483649.0"},
      {7, "2147483647.0", "2147483648.0", "-2147483648.0", "-2147483649.0"},
      {-3, "2147483647.0", "2147483648.0", "-2147483648.0", "-2147483649.0"},
  };
  for (const Case& c : cases) {
    const std::string enable = "  encoder_enable_set_tick_count(0, " + std::to_string(c.range) + ")\n";
    for (const std::string& v : {c.largest, c.smallest}) {
      EXPECT_EQ(bench.error(enable + "  encoder_set_tick_count(0, " + v + ")").id, "none") << c.range << " " << v;
    }
    for (const std::string& v : {c.tooLarge, c.tooSmall, std::string("0.0/0.0")}) {
      const auto e = bench.error(enable + "  encoder_set_tick_count(0, " + v + ")");
      EXPECT_TRUE(carries(e, "Bad encoder value - Out of range")) << c.range << " " << v;
    }
  }
}

TEST_F(EncoderTest, UnwindingWrapsOnceIntoTheHalfWidth) {
  ASSERT_TRUE(bench.run("  a = encoder_unwind_delta_tick_count(1, 200)"));
  EXPECT_EQ(bench.global("a").number, 0.0) << "a disabled encoder gives 0";
  const std::pair<double, double> cases[] = {{200, -56}, {128, -128}, {-128, -128}, {-129, 127}, {600, 344}, {5, 5}};
  for (const auto& [delta, unwound] : cases) {
    ASSERT_TRUE(bench.run("  encoder_enable_set_tick_count(1, 1)\n  a = encoder_unwind_delta_tick_count(1, " +
                          std::to_string(delta) + ")"));
    EXPECT_EQ(bench.global("a").number, unwound) << delta;
  }
}

TEST_F(EncoderTest, SamplesOfOneCycleReplaceEachOtherAndIndicesAreChecked) {
  // Two samples in one cycle, then a hold: the second replaces the first,
  // so the filtered count settles on it.
  bench.load("  encoder_enable_set_tick_count(0, 2)\n  encoder_set_tick_count(0, 100)\n"
             "  encoder_set_tick_count(0, 500)\n  i = 0\n  while i < 300:\n    encoder_set_tick_count(0, 500)\n"
             "    sync()\n    i = i + 1\n  end\n  a = encoder_get_tick_count(0)\n  b = encoder_get_tick_count(0, \"Raw\")");
  ASSERT_GT(bench.runToEnd(), 0);
  EXPECT_NEAR(bench.global("a").number, 500.0, 0.5);
  EXPECT_EQ(bench.global("b").type, "Float") << "any text but \"raw\" reads the filtered count";
  EXPECT_EQ(bench.error("  encoder_get_tick_count(2)").id, "index_out_of_range") << "refused at pop";
  EXPECT_EQ(bench.error("  encoder_set_tick_count(-1, 3)").id, "index_out_of_range");
  EXPECT_EQ(bench.error("  encoder_enable_set_tick_count(-1, 3)").id, "index_out_of_range");
  // Above 1 the encoder manager's own error reaches the runtime unconverted.
  EXPECT_TRUE(carries(bench.error("  encoder_enable_set_tick_count(2, 1)"), "Addressing non-existing encoder (index out of range)"));
}

TEST_F(EncoderTest, PulseDecodingUsesTheEncodersDecoderAndRefusesSamples) {
  device.count1 = 1234;
  ASSERT_TRUE(bench.run("  encoder_enable_pulse_decode(1, 2, 3, 4)\n  r = encoder_get_tick_count(1, \"raw\")\n"
                        "  u = encoder_get_tick_count(1, \"RAW\")"));
  ASSERT_EQ(device.modes.size(), 1u);
  EXPECT_EQ(device.modes[0], (std::array<uint32_t, 4>{1, 2, 3, 4})) << "decoder index = encoder index";
  EXPECT_EQ(bench.global("r").text, "1234");
  EXPECT_EQ(bench.global("r").type, "Int") << "raw counts are Ints";
  EXPECT_EQ(bench.global("u").type, "Float");
  EXPECT_EQ(manager().getEncoder(1).getTickRange().start, -2147483648.0) << "pulse decoding uses the signed range";
  EXPECT_TRUE(carries(bench.error("  encoder_set_tick_count(1, 3)"), "Encoder not enabled or not setup for set tick"));
  // The encoder 0 forms: type checked at start, resolution at pop.
  const auto mode = bench.error("  conveyor_pulse_decode(0, 1)");
  EXPECT_EQ(mode.id, "set_conveyor_pulse_mode");
  EXPECT_NE(mode.message.find("Invalid mode: 0"), std::string::npos) << mode.message;
  for (const char* r : {"5", "-1"}) {
    EXPECT_EQ(bench.error(std::string("  set_conveyor_tick_count(3, ") + r + ")").id,
              "set_conveyor_tick_count_invalid_resolution")
        << r;
  }
  ASSERT_TRUE(bench.run("  conveyor_pulse_decode(2, 5)"));
  EXPECT_EQ(device.modes.back(), (std::array<uint32_t, 4>{0, 2, 5, static_cast<uint32_t>(-1)})) << "B defaults to -1";
}

TEST_F(EncoderTest, SetConveyorTickCountUsesTheResolutionOnlyForADisabledEncoder) {
  ASSERT_TRUE(bench.run("  a = get_conveyor_tick_count()"));
  EXPECT_EQ(bench.global("a").number, 0.0);
  EXPECT_TRUE(carries(bench.error("  set_conveyor_tick_count(300, 1)"), "Bad encoder value - Out of range"));
  EXPECT_EQ(manager().getEncoder(0).getTickRange().length, 256.0) << "the range was set before the value failed";
  EXPECT_EQ(bench.error("  set_conveyor_tick_count(100, 2)").id, "none") << "encoder 0 keeps range id 1";
  EXPECT_EQ(manager().getEncoder(0).getTickRange().length, 256.0);
  // The filtered count settles on a value held over many cycles.
  bench.load("  i = 0\n  while i < 300:\n    set_conveyor_tick_count(100)\n    sync()\n    i = i + 1\n  end\n"
             "  a = get_conveyor_tick_count()");
  ASSERT_GT(bench.runToEnd(), 0);
  EXPECT_NEAR(bench.global("a").number, 100.0, 0.5);
}

}  // namespace
