// The hmc sandbox's copy of the live world model while the control cycle
// runs on its own thread and a program moves the arm: the copy is taken on
// the runtime thread, between two cycles (clean under ThreadSanitizer), and
// arrives whole; without a cycle running it is given up after its time-out.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "driverH5/dev/simulated/SimulationDevice.h"
#include "utility/Log.h"
#include "vkcontrol/actin/wrapper/IActinSetup.h"
#include "vkcontrol/guicomm/hmc/RuntimeMachineHmcAccess.h"
#include "vkcontrol/tests/RunningArmCycle.h"

namespace {

namespace run_state = runtime::run_state;

struct HmcWorldModelCopy : machinetest::RunningArmCycle {
  // A device of the kind the sandbox copies into.
  dev::SimulationDevice target() {
    return dev::SimulationDevice(rig.sample.model.get(), &rig.sample.configuration, &rig.sample.configuration,
                                 dev::kImpactDetectionParameters, rig.sample.setup.get(), dev::getControlPeriod());
  }
};

TEST_F(HmcWorldModelCopy, IsTakenOnTheRuntimeThreadWhileAProgramMovesTheArm) {
  ASSERT_TRUE(running);
  start(
      "def swing():\n  while True:\n    movej([-1.1, -1.7271, -2.203, -0.808, 1.5951, -0.031], a=1.4, v=1.05)\n"
      "    movej([-1.5, -1.7271, -2.203, -0.808, 1.5951, -0.031], a=1.4, v=1.05)\n  end\nend\n");
  ASSERT_TRUE(rig.cycleUntil([&] { return state() == run_state::RUNNING; }));

  // The control cycle on a thread of its own from here on.
  std::atomic<bool> stop{false};
  std::atomic<int> cycles{0};
  std::thread cycle([&] {
    while (!stop.load()) {
      rig.machine->step();
      rig.machine->processLifetimeManager();
      cycles.fetch_add(1);
    }
  });
  hmc::RuntimeMachineHmcAccess access(*rig.machine);
  int copied = 0;
  for (int i = 0; i < 10; ++i) {
    dev::SimulationDevice sandbox = target();
    if (access.copyWorldModelTo(sandbox)) ++copied;
    EXPECT_TRUE(sandbox.getActinSetup().isSetUp());
  }
  const int ran = cycles.load();
  stop = true;
  cycle.join();
  EXPECT_EQ(copied, 10);
  EXPECT_GT(ran, 0);
  EXPECT_EQ(state(), run_state::RUNNING) << "the program moved on meanwhile";
}

TEST_F(HmcWorldModelCopy, IsGivenUpWhenNoCycleRuns) {
  utility::LogCapture log;
  hmc::RuntimeMachineHmcAccess access(*rig.machine);
  dev::SimulationDevice sandbox = target();
  EXPECT_FALSE(access.copyWorldModelTo(sandbox));
  EXPECT_TRUE(log.contains("hmc simulation: world model not copied: the control cycle does not run"));
}

}  // namespace
