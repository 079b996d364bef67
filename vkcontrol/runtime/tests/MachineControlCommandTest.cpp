// Control commands through the controller's executors on a runtime machine
// on the scriptable arm: the shutdown's power down and the clients' replies
// in the machine's reply queue, which the environment hands to the waiting
// builtins and empties for each new program.

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "message/ReplyMessage.h"
#include "message/ReplyQueue.h"
#include "vkcontrol/runtime/ControlCommandExecution.h"
#include "vkcontrol/runtime/tests/RuntimeMachineTestSupport.h"

namespace {

namespace cc = runtime::control_command;

struct MachineCommands : testing::Test {
  MachineCommands() { runtime::installControlCommandExecutors(&services); }
  ~MachineCommands() override { runtime::installControlCommandExecutors(nullptr); }

  void execute(std::int32_t kind, std::int32_t id = 0, std::int32_t value = 0) {
    runtime::ControlCommand command(kind);
    command.intArg1 = id;
    command.intArg2 = value;
    command.text = "answer";
    command.values = {1, 2, 3, 4, 5, 6};
    command.execute(*rig.machine);
  }
  message::ReplyQueue& replies() { return *rig.machine->getEnvironment().getReplyQueue(); }

  runtime::ControlCommandServices services;
  machinetest::MachineRig rig;
};

TEST_F(MachineCommands, SaveAndPowerDownTargetsPoweringOffUntilTheArmIsOff) {
  rig.runningArm();
  rig.machine->step();
  ASSERT_EQ(rig.machine->getTargetRobotMode(), runtime::robot_mode::RUNNING);
  EXPECT_CALL(rig.arm, flushForShutdown()).Times(1);
  rig.arm.commands.clear();
  execute(cc::SAVE_AND_POWER_DOWN);
  rig.machine->step();
  EXPECT_EQ(rig.machine->getTargetRobotMode(), runtime::robot_mode::POWERING_OFF);
  rig.machine->step();
  EXPECT_EQ(rig.machine->getTargetRobotMode(), runtime::robot_mode::POWERING_OFF);
  // Powering off drives the arm nowhere: the board's shutdown powers it off.
  for (const std::string& c : rig.arm.commands) EXPECT_NE(c, "gotoPowerOff");
  rig.arm.mode.raw = runtime::robot_mode::POWER_OFF;
  rig.machine->step();
  EXPECT_EQ(rig.machine->getTargetRobotMode(), runtime::robot_mode::POWER_OFF);
}

TEST_F(MachineCommands, RepliesReachTheEnvironmentsQueueWhileAProgramIsLoaded) {
  ASSERT_NE(rig.machine->getEnvironment().getReplyQueue(), nullptr);
  execute(cc::REPLY_INTEGER, 4, 40);
  EXPECT_TRUE(replies().isEmpty()) << "no program: the reply is dropped";

  rig.runningArm();
  rig.startPrimary("def p():\n  while True:\n    sync()\n  end\nend\n");
  ASSERT_TRUE(rig.cycleUntil([&] { return rig.machine->hasProgram(); }, 50));
  const std::uint64_t now = rig.machine->getEnvironment().getCycleCount();
  execute(cc::REPLY_INTEGER, 5, 42);
  execute(cc::REPLY_STRING, 6);
  execute(cc::REPLY_JOINTVECTOR, 7);
  execute(cc::REPLY_POPUP, 8);
  ASSERT_FALSE(replies().isEmpty());
  const message::ReplyMessage* front = replies().front();
  EXPECT_EQ(front->getId(), 5);
  EXPECT_EQ(front->getInt(), 42);
  EXPECT_EQ(front->getTimestamp(), now);
  replies().pop();
  EXPECT_EQ(replies().front()->getString(), "answer");
  replies().pop();
  EXPECT_EQ(replies().front()->getVector6d(), (std::array<double, 6>{1, 2, 3, 4, 5, 6}));
  replies().pop();
  EXPECT_EQ(replies().front()->toString(), "PopupReply(8)");

  // Replies left behind do not reach the next program.
  rig.machine->getEnvironment().resetForNewProgram();
  EXPECT_TRUE(replies().isEmpty());
}

}  // namespace
