// Critical sections in the runtime machine's cycle: an endless one in the
// primary program ends it with a runtime error to the clients and the cycle
// goes on; secondary programs that run one section after another get at most
// one section's bound of instructions in a cycle.

#include <gtest/gtest.h>

#include "utility/Log.h"
#include "vkcontrol/runtime/tests/RuntimeMachineTestSupport.h"
#include "vkcontrol/runtime/vm/Thread.h"
#include "vkcontrol/runtime/vm/ValuePrinting.h"

namespace {

using machinetest::MachineRig;
namespace run_state = runtime::run_state;

struct CriticalSections : testing::Test {
  CriticalSections() {
    rig.machine->handleRestartRequest();
    rig.runningArm();
  }
  int state() { return rig.machine->getProgramPlayer().currentStateId(); }
  MachineRig rig;
};

TEST_F(CriticalSections, AnEndlessSectionEndsThePrimaryProgramAndTheCycleGoesOn) {
  utility::LogCapture log;
  rig.startPrimary("def spin():\n  x = 0\n  enter_critical\n  while True:\n    x = x + 1\n  end\n  exit_critical\nend\n");
  ASSERT_TRUE(rig.cycleUntil([&] { return log.contains("did not end within"); }, 50))
      << testing::PrintToString(log.lines());
  ASSERT_TRUE(rig.cycleUntil([&] { return state() == run_state::STOPPED; }, 50));
  std::size_t told = 0;
  for (const auto& r : rig.queue.records) {
    if (r.text.find("The critical section entered on line 3 did not end within 20000 steps") != std::string::npos) {
      ++told;
    }
  }
  EXPECT_EQ(told, 1u);
  // A later program runs.
  rig.startPrimary("def later():\n  sync()\nend\n");
  ASSERT_TRUE(rig.cycleUntil([&] { return state() == run_state::RUNNING; }, 50));
  ASSERT_TRUE(rig.cycleUntil([&] { return state() == run_state::STOPPED; }, 50));
}

// Each section takes some 13,500 steps (1,500 rounds of 9), within its own
// bound: the first step of the cycle runs one, the re-step a second, and
// then the cycle's instructions are spent (the step budget alone would give
// the program eight sections, some 108,000 steps, in the cycle). A section's
// end reaches the step limit: its count goes up in the next step.
TEST_F(CriticalSections, SecondaryProgramsShareOneSectionsBoundInACycle) {
  std::unique_ptr<runtime::Program> program = rig.compile(
      "sec busy():\n  global sections = 0\n  while True:\n    enter_critical\n    i = 0\n    while i < 1500:\n"
      "      i = i + 1\n    end\n    exit_critical\n    sections = sections + 1\n  end\nend\n",
      2);
  runtime::Program* busy = program.get();
  const std::int32_t slot = busy->findGlobalSlot("sections");
  ASSERT_GE(slot, 0);
  rig.addSecondary(std::move(program));
  rig.machine->step();
  ASSERT_TRUE(rig.machine->areSecondaryProgramsBusy());
  EXPECT_EQ(runtime::streamForm(busy->globalRef(slot)), "1");
  rig.machine->step();
  EXPECT_EQ(runtime::streamForm(busy->globalRef(slot)), "3");
}

}  // namespace
