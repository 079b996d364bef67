// The device factory: the simulate flag alone chooses the kind, the period
// option reaches the simulated device converted, a missing kind is named
// and never replaced by the other, and constructor failures pass through.

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "driverH5/dev/factory/RobotDeviceFactory.h"
#include "driverH5/dev/tests/MockRobotDevice.h"
#include "testsupport/TestEnvironment.h"

namespace {

// A device that remembers which builder made it.
class BuiltDevice : public testing::NiceMock<dev::MockAbstractRobotDevice> {
 public:
  // Keeps the address of the inputs, not a copy, so a test can check that the very object it
  // passed in reached the builder.
  BuiltDevice(std::string kind, uint64_t periodUs, const dev::RobotDeviceInputs& inputs)
      : kind(std::move(kind)), periodUs(periodUs), inputs(&inputs) {}
  std::string kind;
  // Stays 0 for the real kind, whose builder takes no period.
  uint64_t periodUs;
  const dev::RobotDeviceInputs* inputs;
};

// Counts builder runs per kind, so a test also sees a builder that ran when it should not have.
struct Calls {
  int real = 0;
  int simulated = 0;
};

// The builders hold `calls` by reference, so it must outlive them. Passing false for a kind leaves
// its builder unset, which stands for a build without that kind.
dev::RobotDeviceBuilders builders(Calls& calls, bool withReal = true, bool withSimulated = true) {
  dev::RobotDeviceBuilders b;
  if (withReal)
    b.real = [&calls](const dev::RobotDeviceInputs& inputs) -> std::unique_ptr<dev::AbstractRobotDevice> {
      ++calls.real;
      return std::make_unique<BuiltDevice>("real", 0, inputs);
    };
  if (withSimulated)
    b.simulated = [&calls](const dev::RobotDeviceInputs& inputs,
                           uint64_t periodUs) -> std::unique_ptr<dev::AbstractRobotDevice> {
      ++calls.simulated;
      return std::make_unique<BuiltDevice>("simulated", periodUs, inputs);
    };
  return b;
}

// The cast to a reference throws std::bad_cast if the device came from elsewhere. The pointer must
// not be null, so callers check that first.
const BuiltDevice& built(const std::unique_ptr<dev::AbstractRobotDevice>& device) {
  return dynamic_cast<const BuiltDevice&>(*device);
}

TEST(RobotDeviceFactoryTest, TheSimulateFlagChoosesTheKindAndThePeriodReachesTheSimulatedDevice) {
  struct Case {
    bool simulate;
    int64_t option;
    const char* kind;
    uint64_t periodUs;
  };
  // A positive option is the period itself, down to 1. Zero and negative options give 2000: -8000
  // does not become 8000, and INT64_MIN, which has no positive counterpart, is covered too. For
  // the real arm the option has no effect.
  const Case cases[] = {
      {true, 0, "simulated", 2000},     {true, -8000, "simulated", 2000}, {true, 8000, "simulated", 8000},
      {true, 1, "simulated", 1},        {true, INT64_MIN, "simulated", 2000},        {false, 8000, "real", 0},         {false, 0, "real", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.simulate) + " " + std::to_string(c.option));
    Calls calls;
    dev::RobotDeviceInputs inputs;
    const auto device = dev::createRobotDevice(inputs, c.simulate, c.option, builders(calls));
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(built(device).kind, c.kind);
    EXPECT_EQ(built(device).periodUs, c.periodUs);
    EXPECT_EQ(built(device).inputs, &inputs);
    // Together with the kind check, a sum of 1 means the chosen builder ran once and the other not
    // at all.
    EXPECT_EQ(calls.real + calls.simulated, 1);
  }
}

TEST(RobotDeviceFactoryTest, AKindTheBuildLacksIsNamedAndTheOtherKindIsNotBuilt) {
  Calls calls;
  dev::RobotDeviceInputs inputs;
  // The other kind's builder is present here, so a silent fallback would show up in the counts
  // below.
  EXPECT_EQ(vktest::thrownText<std::runtime_error>(
                [&] { dev::createRobotDevice(inputs, true, 0, builders(calls, true, false)); }),
            "createRobotDevice: simulation was asked for, but this build has no simulated robot device");
  EXPECT_EQ(vktest::thrownText<std::runtime_error>(
                [&] { dev::createRobotDevice(inputs, false, 0, builders(calls, false, true)); }),
            "createRobotDevice: the real arm was asked for, but this build has no device for the real arm");
  EXPECT_EQ(calls.real, 0);
  EXPECT_EQ(calls.simulated, 0);
}

TEST(RobotDeviceFactoryTest, AConstructorFailurePassesUnchangedAndLeavesNoDevice) {
  // Derives directly from std::exception, so an error rewrapped as std::runtime_error would no
  // longer match this type.
  struct Failure : std::exception {
    const char* what() const noexcept override { return "board set refused"; }
  };
  dev::RobotDeviceBuilders failing;
  // The return type must be spelled out: the body only throws, so it would otherwise be deduced as
  // void.
  failing.real = [](const dev::RobotDeviceInputs&) -> std::unique_ptr<dev::AbstractRobotDevice> {
    throw Failure();
  };
  dev::RobotDeviceInputs inputs;
  EXPECT_EQ(vktest::thrownText<Failure>([&] { dev::createRobotDevice(inputs, false, 0, failing); }),
            "board set refused");
}

}  // namespace
