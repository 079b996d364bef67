// A blocking pop-up answered through the client's reply line, in one
// process: the runtime machine on the simulated arm runs a program compiled
// with the controller's own builtins, the pop-up goes out with its request
// id, and the line "reply popup <id>" (parsed as the client receiver parses
// it and executed on the machine) lets the program go on. A stop while the
// pop-up waits ends the program.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "utility/Log.h"
#include "vkcontrol/compiler/ControlCommandBuilder.h"
#include "vkcontrol/runtime/ControlCommandExecution.h"
#include "vkcontrol/tests/RunningArmCycle.h"

namespace {

namespace run_state = runtime::run_state;

constexpr int POPUP_MESSAGE_TYPE = 9;

struct PopupReplyCycle : machinetest::RunningArmCycle {
  PopupReplyCycle() { runtime::installControlCommandExecutors(&services); }
  ~PopupReplyCycle() override { runtime::installControlCommandExecutors(nullptr); }

  // The request id of the last pop-up sent (big-endian after the frame), or
  // -1 when none was sent.
  std::int32_t lastPopupId() {
    std::int32_t id = -1;
    for (const auto& r : rig.queue.records) {
      if (r.type != POPUP_MESSAGE_TYPE || r.bytes.size() < 19) continue;
      id = static_cast<std::int32_t>(std::uint32_t{r.bytes[15]} << 24 | std::uint32_t{r.bytes[16]} << 16 |
                                     std::uint32_t{r.bytes[17]} << 8 | std::uint32_t{r.bytes[18]});
    }
    return id;
  }
  void clientLine(const std::string& line) {
    std::unique_ptr<runtime::ControlCommand> command = compiler::parseControlCommand(line);
    ASSERT_TRUE(command) << line;
    command->execute(*rig.machine);
  }
  bool sawText(const std::string& text) {
    for (const auto& r : rig.queue.records) {
      if (r.text.find(text) != std::string::npos) return true;
    }
    return false;
  }

  runtime::ControlCommandServices services;
};

TEST_F(PopupReplyCycle, TheClientsReplyLineEndsTheWait) {
  ASSERT_TRUE(running);
  start("def ask():\n  popup(\"door open?\", \"Question\", blocking=True)\n  textmsg(\"answered\")\nend\n");
  ASSERT_TRUE(rig.cycleUntil([&] { return lastPopupId() > 0; }, 500));
  const std::int32_t id = lastPopupId();
  // The program waits: a reply for another pop-up does not end the wait.
  clientLine("reply popup " + std::to_string(id + 1000) + "\n");
  for (int i = 0; i < 50; ++i) rig.machine->step();
  EXPECT_EQ(state(), run_state::RUNNING);
  EXPECT_FALSE(sawText("answered"));
  // The foreign reply expires after one second; the own one ends the wait.
  clientLine("reply popup " + std::to_string(id) + "\n");
  ASSERT_TRUE(rig.cycleUntil([&] { return state() == run_state::STOPPED; }, 3000));
  EXPECT_TRUE(sawText("answered"));
  EXPECT_TRUE(rig.machine->getEnvironment().getReplyQueue()->isEmpty());
}

TEST_F(PopupReplyCycle, AStopWhileThePopupWaitsEndsTheProgram) {
  ASSERT_TRUE(running);
  start("def ask():\n  popup(\"wait\", blocking=True)\n  textmsg(\"answered\")\nend\n");
  ASSERT_TRUE(rig.cycleUntil([&] { return lastPopupId() > 0 && state() == run_state::RUNNING; }, 500));
  clientLine("stop program\n");
  ASSERT_TRUE(rig.cycleUntil([&] { return state() == run_state::STOPPED; }, 3000));
  EXPECT_FALSE(sawText("answered"));
}

}  // namespace
