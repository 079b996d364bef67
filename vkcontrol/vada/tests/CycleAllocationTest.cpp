// The control cycle's side of the exchange allocates nothing: building and
// publishing the output record, applying queued input packages, the
// watchdogs, and the receivers' and senders' queue and record operations.
// Run over the simulation device (a gmock device records every call).

#include <gtest/gtest.h>

#include <array>

#include "driverH5/dev/simulated/SimulationDevice.h"
#include "testsupport/AllocationCounter.h"
#include "utility/Log.h"
#include "vkcontrol/vada/RTDataExchange.h"
#include "vkcontrol/vada/VADAInputRecipe.h"
#include "vkcontrol/vada/VADAOutputRecipe.h"
#include "vkcontrol/vada/tests/VadaTestSupport.h"

namespace {

TEST(CycleAllocation, HubQueuesAndRecipesAllocateNothingPerCycle) {
  vadatest::FakeMachine machine{nullptr};
  dev::SimulationDevice device(machine.arm.model.get(), &machine.arm.joints, nullptr, std::array<double, 12>{},
                               nullptr, 0.002);
  machine.device = &device;
  machine.environment.programLoaded = true;
  vadatest::RecordingMessageQueue messages;
  vada::RTDataExchange hub(machine, *machine.arm.dynamics, messages);
  hub.getVariableManager().setWatchdog("input_int_register_1", 10.0, 1);

  // A recipe with registers, outputs and the slider.
  vada::VADAInputRecipe inputs(1, 4 + 1 + 1 + 8 + 8 + 8, {78, 2, 5, 0, 1, 126});
  std::array<uint8_t, 30> body{};
  vada::be::putI32(body.data(), 5);
  body[4] = 0x0F;
  body[5] = 0x05;
  vada::be::putU32(body.data() + 6, 1);
  vada::be::putF64(body.data() + 10, 0.5);
  vada::be::putF64(body.data() + 18, 1.25);
  machine.sliderFractions.reserve(1000);
  vada::VADAOutputRecipe outputs(hub.getVariableManager().getOutputRegistry(), {0, 6, 153, 436}, 1);
  std::array<uint8_t, 4096> package{};

  auto cycle = [&](long& allocations) {
    device.send(0);
    device.receive();
    const long before = vktest::allocationCount();
    for (int k = 0; k < 3; ++k) {  // a receiver queues three packages
      vada::InputPackage* p = hub.getInputPackageQueues().freePool.pop();
      ASSERT_NE(p, nullptr);
      p->recipe = &inputs;
      std::copy(body.begin(), body.end(), p->payload);
      inputs.addUser();
      ASSERT_TRUE(hub.getInputPackageQueues().filled.push(p));
    }
    hub.collectOutputs();
    hub.processInputs();
    hub.getVariableManager().checkWatchdogs();
    EXPECT_GT(hub.readOutputs(package.data(), outputs), 0);  // a sender's copy
    hub.readOutputVariable(0);
    allocations += vktest::allocationCount() - before;
  };

  long warmUp = 0;
  for (int i = 0; i < 5; ++i) cycle(warmUp);
  long counted = 0;
  for (int i = 0; i < 200; ++i) cycle(counted);
  EXPECT_EQ(counted, 0);
  EXPECT_EQ(machine.registers.getInputInt(0), 5);
  EXPECT_EQ(machine.registers.getInputDouble(0), 1.25);
  EXPECT_EQ(device.getStandardDigitalOutput(2), 1);
  EXPECT_FALSE(inputs.isInUse());
  EXPECT_EQ(hub.getInputPackageQueues().freePool.getSize(), 160);
}

}  // namespace
