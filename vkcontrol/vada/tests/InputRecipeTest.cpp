// Applying input packages: what a body changes in the registers, the speed
// slider and the device, and what it leaves alone.

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "utility/DataTypeSize.h"
#include "utility/Log.h"
#include "vkcontrol/vada/BigEndian.h"
#include "vkcontrol/vada/InputVariableRegistry.h"
#include "vkcontrol/vada/VADAInputRecipe.h"
#include "vkcontrol/vada/tests/VadaTestSupport.h"

namespace {

using ::testing::_;
using ::testing::InSequence;
using ::testing::StrictMock;

// A package body built value by value, big-endian.
class Body {
 public:
  // The writers return the body itself, so calls can be chained in the order of the recipe's
  // names. No padding is put between values.
  Body& u8(uint8_t v) {
    bytes.push_back(v);
    return *this;
  }
  Body& u32(uint32_t v) {
    // The space is added before the address is taken, because growing the vector may move its
    // bytes.
    bytes.resize(bytes.size() + 4);
    vada::be::putU32(bytes.data() + bytes.size() - 4, v);
    return *this;
  }
  // The cast keeps the bit pattern, so -5 is written as 0xFFFFFFFB.
  Body& i32(int32_t v) { return u32(static_cast<uint32_t>(v)); }
  Body& f64(double v) {
    bytes.resize(bytes.size() + 8);
    vada::be::putF64(bytes.data() + bytes.size() - 8, v);
    return *this;
  }
  std::vector<uint8_t> bytes;
};

class InputRecipeTest : public ::testing::Test {
 protected:
  // Names and types are looked up by every recipe built here, so the registry has to be filled
  // first.
  InputRecipeTest() { registry.init(); }

  // The recipe of the names, sized as the factory sizes it.
  vada::VADAInputRecipe recipe(const std::vector<std::string>& names) {
    std::vector<vada::RTInputData::RTInputDataID> ids;
    uint32_t size = 0;
    for (const std::string& n : names) {
      const auto id = registry.getId(n);
      // ASSERT_NE cannot be used in a function that returns a value, so an unknown name is
      // reported and the loop goes on.
      EXPECT_NE(id, vada::RTInputData::INPUT_VARIABLE_UNKNOWN) << n;
      ids.push_back(id);
      size += static_cast<uint32_t>(serializeSize(registry.getType(id)));
    }
    return vada::VADAInputRecipe(1, size, ids);
  }
  void apply(const std::vector<std::string>& names, const Body& body) {
    vada::VADAInputRecipe r = recipe(names);
    // Catches a mistake in the test itself: if names and body disagree in length, the assertion
    // returns before the buffer is read.
    ASSERT_EQ(r.getSize(), body.bytes.size());
    r.processBuffer(machine, body.bytes.data());
  }

  vada::InputVariableRegistry registry;
  // A strict mock fails the test on any call that was not announced. The cases that expect no
  // change rely on this and need no expectations of their own.
  StrictMock<dev::MockRealRobotDevice> device;
  vadatest::FakeMachine machine{&device};
};

TEST_F(InputRecipeTest, DigitalOutputsFollowTheirMasks) {
  {
    InSequence order;
    // Mask 0x05 selects outputs 0 and 2. Level 0x04 has bit 0 clear and bit 2 set, so output 0
    // goes low and output 2 high, while output 1 gets no call.
    EXPECT_CALL(device, setStandardDigitalOutput(0u, false));
    EXPECT_CALL(device, setStandardDigitalOutput(2u, true));
  }
  apply({"standard_digital_output_mask", "standard_digital_output"}, Body().u8(0x05).u8(0x04));
  ::testing::Mock::VerifyAndClearExpectations(&device);

  // Levels without a mask, or with mask 0, change nothing (a strict mock
  // refuses any call).
  apply({"standard_digital_output", "configurable_digital_output", "tool_digital_output"},
        Body().u8(0xFF).u8(0xFF).u8(0xFF));
  // Here the levels are all ones but the masks are 0, so the mask alone decides whether an output
  // is touched.
  apply({"configurable_digital_output_mask", "configurable_digital_output", "tool_digital_output_mask",
         "tool_digital_output"},
        Body().u8(0).u8(0xFF).u8(0).u8(0xFF));
  // A mask without its level changes nothing either.
  apply({"standard_digital_output_mask"}, Body().u8(0xFF));

  {
    InSequence order;
    // The second mask, 0x80, replaces the first, 0x01, so output 7 is set and output 0 is not. The
    // configurable output comes before the tool outputs although the tool level stands first in
    // the body: outputs are set after the values are read.
    EXPECT_CALL(device, setConfigurableDigitalOutput(7u, true));
    // Level 0xFD has bit 0 set and bit 1 clear, hence true for output 0 and false for output 1.
    EXPECT_CALL(device, setToolDigitalOutput(0u, true));
    EXPECT_CALL(device, setToolDigitalOutput(1u, false));  // only outputs 0 and 1 of mask 0xFF
  }
  // The values may stand anywhere; the later of a repeated mask counts.
  apply({"tool_digital_output", "configurable_digital_output_mask", "configurable_digital_output",
         "tool_digital_output_mask", "configurable_digital_output_mask"},
        Body().u8(0xFD).u8(0x01).u8(0x80).u8(0xFF).u8(0x80));
}

TEST_F(InputRecipeTest, SpeedSliderNeedsMaskBitZeroAndTheFraction) {
  // Three incomplete requests: a fraction without a mask, mask 2 with bit 0 clear, and a mask
  // without a fraction. None may reach the slider.
  apply({"speed_slider_fraction"}, Body().f64(0.3));
  apply({"speed_slider_mask", "speed_slider_fraction"}, Body().u32(2).f64(0.3));
  apply({"speed_slider_mask"}, Body().u32(1));
  EXPECT_TRUE(machine.sliderFractions.empty());
  // The mask follows the fraction here, so the slider can be decided only after the whole body is
  // read. The other mask bits do no harm.
  apply({"speed_slider_fraction", "speed_slider_mask"}, Body().f64(0.5).u32(0xFFFFFFFFu));
  EXPECT_EQ(machine.sliderFractions, std::vector<double>{0.5});
}

TEST_F(InputRecipeTest, AnalogOutputsSetTheirDomainFirst) {
  {
    InSequence order;
    // The mask selects output 0 only, so the 0.9 for output 1 is read but not sent.
    EXPECT_CALL(device, setStandardAnalogOutputDomain(0u, 0));  // no type byte: domain 0
    EXPECT_CALL(device, setStandardAnalogOutput(0u, 0.7));
  }
  apply({"standard_analog_output_mask", "standard_analog_output_0", "standard_analog_output_1"},
        Body().u8(1).f64(0.7).f64(0.9));
  ::testing::Mock::VerifyAndClearExpectations(&device);
  {
    InSequence order;
    // Type 0x01 gives output 0 domain 1 and output 1 domain 0. The calls run by output number,
    // although the body lists output 1 first and the mask last.
    EXPECT_CALL(device, setStandardAnalogOutputDomain(0u, 1));
    EXPECT_CALL(device, setStandardAnalogOutput(0u, 0.1));
    EXPECT_CALL(device, setStandardAnalogOutputDomain(1u, 0));
    EXPECT_CALL(device, setStandardAnalogOutput(1u, 0.2));
  }
  apply({"standard_analog_output_type", "standard_analog_output_1", "standard_analog_output_0",
         "standard_analog_output_mask"},
        Body().u8(0x01).f64(0.2).f64(0.1).u8(0x03));
  // Mask 0, or a value without its mask bit, changes nothing.
  apply({"standard_analog_output_0"}, Body().f64(0.4));
  apply({"standard_analog_output_mask", "standard_analog_output_1"}, Body().u8(0x01).f64(0.4));
}

TEST_F(InputRecipeTest, AnalogOutputsRefuseValuesThatAreNotFiniteAndClampTheRest) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // 1e300 is finite and is limited to 1.0, whereas infinity is refused, so the finite check has to
  // come before the limiting.
  const struct {
    double value;
    bool applied;
    double sent;
  } cases[] = {{nan, false, 0}, {inf, false, 0}, {-inf, false, 0}, {1e300, true, 1.0},
               {-0.5, true, 0.0}, {1.0, true, 1.0}, {0.25, true, 0.25}};
  for (const auto& c : cases) {
    if (c.applied) {
      EXPECT_CALL(device, setStandardAnalogOutputDomain(1u, 0));
      EXPECT_CALL(device, setStandardAnalogOutput(1u, c.sent));
    } else {
      // The domain is not set either: a refused value must not leave the output switched to
      // another domain.
      EXPECT_CALL(device, setStandardAnalogOutputDomain(_, _)).Times(0);
      EXPECT_CALL(device, setStandardAnalogOutput(_, _)).Times(0);
    }
    apply({"standard_analog_output_mask", "standard_analog_output_1"}, Body().u8(0x02).f64(c.value));
    ::testing::Mock::VerifyAndClearExpectations(&device);
  }
}

TEST_F(InputRecipeTest, ForceTorqueAndToolAccelerationGoToTheArmAtOnce) {
  {
    InSequence order;
    // The third component changes sign on its way to the device: 3 in the body arrives as -3. The
    // two calls follow the order of the recipe.
    EXPECT_CALL(device, setAccelerometerOverride(math::Vector3d(1.0, 2.0, -3.0)));
    EXPECT_CALL(device, setTcpForceTorqueInput(math::Vector6d(1, 2, 3, 4, 5, 6)));
  }
  apply({"external_tool_accel", "external_force_torque"},
        Body().f64(1).f64(2).f64(3).f64(1).f64(2).f64(3).f64(4).f64(5).f64(6));
}

TEST_F(InputRecipeTest, RegistersAreWrittenInRecipeOrder) {
  apply({"input_bit_register_64", "input_int_register_0", "input_int_register_0", "input_double_register_47",
         "input_bit_registers32_to_63", "input_bit_registers0_to_31", "input_bit_register_127"},
        Body().u8(1).i32(-5).i32(9).f64(2.5).u32(0x80000000u).u32(0x3u).u8(7));
  vada::GeneralPurposeRegisters& r = machine.registers;
  EXPECT_TRUE(r.getInputBit(64));
  EXPECT_EQ(r.getInputInt(0), 9);  // the second value of the repeated register
  EXPECT_EQ(r.getInputDouble(47), 2.5);
  // Registers 32 to 63 form the upper half of the word: 0x80000000 sets bit 63, and 0x3 sets bits
  // 0 and 1.
  EXPECT_EQ(r.getInputBitsLow(), 0x8000000000000003ull);
  EXPECT_TRUE(r.getInputBit(127));  // any non-zero byte sets the bit

  apply({}, Body());  // an empty recipe changes nothing
  EXPECT_EQ(r.getInputInt(0), 9);
}

// A body with every input variable in id order: each value is read at its
// place (the last one, too).
TEST_F(InputRecipeTest, EveryVariableInIdOrder) {
  std::vector<std::string> names(176);
  // The map is ordered by name, so each name is put at the index of its id to get the recipe in id
  // order.
  for (const auto& [name, id] : registry.getNameMap()) names[static_cast<size_t>(id)] = name;
  Body body;
  body.u32(0).f64(0.0);                                             // slider mask 0: fraction ignored
  for (int i = 2; i <= 9; ++i) body.u8(0);                          // masks 0: no output changes
  // The two analog values, then bits 0 to 31, then bits 32 to 63. The second word therefore
  // becomes the upper half of the expected value.
  body.f64(0.0).f64(0.0).u32(0xAAAAAAAAu).u32(0x55555555u);
  // Odd k gives 1, so registers 65, 67 and so on are set, which makes every hexadecimal digit of
  // the upper word an A.
  for (int k = 0; k < 64; ++k) body.u8(k % 2);
  for (int n = 0; n < 48; ++n) body.i32(-n);
  // Each register gets its own value, so one read at a shifted place would show up: register 0
  // holds 0.5 and register 47 holds 47.5.
  for (int n = 0; n < 48; ++n) body.f64(n + 0.5);
  body.f64(1).f64(2).f64(3).f64(4).f64(5).f64(6).f64(7).f64(8).f64(9);
  // 4 + 8 for the slider, 8 mask and level bytes, 16 analog, 8 + 64 for bits, 192 for integers,
  // 384 for doubles and 72 for the last two vectors: 756.
  ASSERT_EQ(body.bytes.size(), 756u);
  EXPECT_CALL(device, setTcpForceTorqueInput(math::Vector6d(1, 2, 3, 4, 5, 6)));
  EXPECT_CALL(device, setAccelerometerOverride(math::Vector3d(7.0, 8.0, -9.0)));
  apply(names, body);
  const vada::GeneralPurposeRegisters& r = machine.registers;
  EXPECT_EQ(r.getInputBitsLow(), 0x55555555AAAAAAAAull);
  EXPECT_EQ(r.getInputBitsHigh(), 0xAAAAAAAAAAAAAAAAull);
  EXPECT_EQ(r.getInputInt(47), -47);
  EXPECT_EQ(r.getInputDouble(0), 0.5);
  EXPECT_EQ(r.getInputDouble(47), 47.5);
}

TEST_F(InputRecipeTest, UnknownIdsAndShortBodies) {
  utility::LogCapture capture;
  // An id outside the table consumes nothing; the others are applied.
  vada::VADAInputRecipe withUnknown(1, 8, {78, 200, 79});
  const Body body = Body().i32(3).i32(4);
  withUnknown.processBuffer(machine, body.bytes.data());
  EXPECT_TRUE(capture.contains("VADAInputRecipe::processBuffer encountered an unknown ID: 200"));
  EXPECT_EQ(machine.registers.getInputInt(0), 3);
  EXPECT_EQ(machine.registers.getInputInt(1), 4);

  // A recipe whose stated size is shorter than its values never reads past it.
  vada::VADAInputRecipe shortRecipe(1, 4, {78, 79});
  const Body one = Body().i32(11);
  shortRecipe.processBuffer(machine, one.bytes.data());
  EXPECT_EQ(machine.registers.getInputInt(0), 11);
  EXPECT_EQ(machine.registers.getInputInt(1), 4);
}

TEST(VADAInputRecipe, UseCountAndDestructionInUse) {
  utility::LogCapture capture;
  {
    vada::VADAInputRecipe r(2, 0, {});
    EXPECT_FALSE(r.isInUse());
    r.addUser();
    r.addUser();
    // Two users were added and one removed, so the destructor at the end of this block still finds
    // one and logs it.
    r.removeUser();
    EXPECT_TRUE(r.isInUse());
    EXPECT_EQ(r.getRecipeId(), 2u);
  }
  EXPECT_TRUE(capture.contains("~VADAInputRecipe still in use!"));
}

}  // namespace
