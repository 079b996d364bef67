// force_mode with a type it refuses, in the control cycle on the simulated
// arm: the program stops with that one error; the cycles after it raise no
// second one.

#include <gtest/gtest.h>

#include <string>

#include "utility/Log.h"
#include "vkcontrol/tests/RunningArmCycle.h"

namespace {

namespace run_state = runtime::run_state;

struct ForceModeRefusal : machinetest::RunningArmCycle {};

TEST_F(ForceModeRefusal, TheCyclesAfterARefusedTypeRaiseNoSecondError) {
  ASSERT_TRUE(running);
  utility::LogCapture log;
  start(
      "def f():\n  force_mode(p[0, 0, 0, 0, 0, 0], [0, 0, 1, 0, 0, 0], [0, 0, 0, 0, 0, 0], 4, "
      "[0.1, 0.1, 0.1, 1, 1, 1])\nend\n");
  ASSERT_TRUE(rig.cycleUntil([&] { return state() == run_state::RUNNING; }));
  ASSERT_TRUE(rig.cycleUntil([&] { return state() == run_state::STOPPED; }));
  for (int i = 0; i < 50; ++i) {
    rig.machine->step();
    rig.machine->processLifetimeManager();
  }
  EXPECT_EQ(log.count("Runtime error (2:3): Invalid force mode type, see script manual"), 1u)
      << testing::PrintToString(log.lines());
  EXPECT_FALSE(log.contains("FM_TYPE undefined")) << testing::PrintToString(log.lines());
  EXPECT_FALSE(log.contains("Protective stop")) << testing::PrintToString(log.lines());
}

}  // namespace
