// reset_revolution_counter on a simulated arm whose measured joint
// positions the test chooses: the turns removed by each argument form, and
// the commanded setpoint following the reset.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "vkcontrol/builtin/tests/ForceTrackingBench.h"
#include "vkcontrol/runtime/IComputedTarget.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Measured positions set by the test; a reset removes the offsets from the
// counters.
class CountingDevice : public dev::SimulationDevice {
 public:
  using dev::SimulationDevice::SimulationDevice;
  math::Q getActualJointPositions() override { return actual; }
  void resetRevolutionCounters(const dev::RevolutionOffsets& offsets) override {
    resets.push_back(offsets);
    for (unsigned i = 0; i < 6; ++i) actual.revolutions[i] -= offsets[i];
  }
  math::Q actual;
  std::vector<dev::RevolutionOffsets> resets;
};

class RevolutionTest : public ::testing::Test {
 protected:
  kintest::TestArm arm;
  CountingDevice device{arm.model.get(), &arm.joints, nullptr, std::array<double, 12>{}, nullptr, 0.002};
  forcetest::Bench bench{device};
};

TEST_F(RevolutionTest, EachArgumentFormRemovesItsTurns) {
  struct Case {
    std::string args;
    dev::RevolutionOffsets offsets;
  };
  const Case cases[] = {
      {"", {3, 2, 2, 0, -1, 0}},
      {"qNear=[0, 0, 0, 0, 0, 0]", {3, 2, 3, 0, -1, 0}},
      {"offset=[1.9, -1.9, 0, 0, 0, 0]", {1, -1, 0, 0, 0, 0}},
      {"[0, 0, 0, 0, 0, 0], [1, 1, 1, 1, 1, 1]", {3, 2, 3, 0, -1, 0}},
      {"\"xyz\", [1, 0, 0, 0, 0, 0]", {1, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    // joint 0: revolution 3, angle 1.0; joints 1 and 2: 4 pi + 3.0 and 4 pi + 3.5
    device.actual = math::Q(math::Vector6d(6 * kPi + 1.0, 4 * kPi + 3.0, 4 * kPi + 3.5, 0.5, -2 * kPi + 0.1, 0));
    device.resets.clear();
    ASSERT_TRUE(bench.run("  reset_revolution_counter(" + c.args + ")")) << c.args;
    ASSERT_EQ(device.resets.size(), 1u) << c.args;
    EXPECT_EQ(device.resets[0], c.offsets) << c.args;
    EXPECT_EQ(bench.env.getComputedTarget()->getSetpoint().positions, device.actual) << "the setpoint follows";
    EXPECT_EQ(bench.env.getComputedTarget()->getSetpoint().targetCode, 59);
  }
  EXPECT_EQ(bench.error("  reset_revolution_counter(offset=p[1, 0, 0, 0, 0, 0])").id, "type_not_list");
  EXPECT_EQ(bench.error("  reset_revolution_counter([0, 0, 0])").id, "type_not_list_size");
}

}  // namespace
