// The global variables of a running program as the clients receive them:
// the encoding of each kind of script value, and the periodic and final
// updates the runtime machine queues, paced by the queue's
// global-variables flag.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "math/MatrixMN.h"
#include "message/GlobalVariablesUpdateMessage.h"
#include "vkcontrol/runtime/GlobalVariableValues.h"
#include "vkcontrol/runtime/RunStateIds.h"
#include "vkcontrol/runtime/tests/RuntimeMachineTestSupport.h"
#include "vkcontrol/runtime/vm/ValueStack.h"

namespace {

std::vector<std::uint8_t> f32(float v) {
  std::uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return {std::uint8_t(bits >> 24), std::uint8_t(bits >> 16), std::uint8_t(bits >> 8), std::uint8_t(bits)};
}

std::vector<std::uint8_t> join(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Type code and encoding of the value on top of the stack; empty when it is
// not sent.
std::vector<std::uint8_t> encoded(const runtime::ValueStack& stack) {
  const runtime::const_ref_val v = stack.fromTop(0);
  const std::size_t e = runtime::GlobalVariableValues::encodedSizeOf(v);
  if (e == 0) return {};
  std::vector<std::uint8_t> out(e + 1);
  EXPECT_EQ(runtime::GlobalVariableValues::encodeValue(v, out.data(), out.size()), e + 1);
  // Too little room is refused, never overrun.
  std::vector<std::uint8_t> small(e);
  EXPECT_EQ(runtime::GlobalVariableValues::encodeValue(v, small.data(), small.size()), 0u);
  return out;
}

TEST(GlobalVariableValues, EveryKindIsEncodedAsTheClientsReadIt) {
  runtime::ValueStack stack("Program HEAP", nullptr, 1 << 20, false);
  stack.pushInt(-2);
  EXPECT_EQ(encoded(stack), (std::vector<std::uint8_t>{15, 0xFF, 0xFF, 0xFF, 0xFE}));
  stack.pushFloat(1.5);
  EXPECT_EQ(encoded(stack), join({{16}, f32(1.5f)}));
  stack.pushBool(true);
  EXPECT_EQ(encoded(stack), (std::vector<std::uint8_t>{13, 1}));
  stack.pushString("hi");
  EXPECT_EQ(encoded(stack), (std::vector<std::uint8_t>{4, 0, 2, 'h', 'i'}));
  stack.pushString("");
  EXPECT_EQ(encoded(stack), (std::vector<std::uint8_t>{4, 0, 0}));
  stack.pushPose(math::Vector6d(0.5, -1, 2, 0, 0.25, 3));
  EXPECT_EQ(encoded(stack), join({{12}, f32(0.5f), f32(-1), f32(2), f32(0), f32(0.25f), f32(3)}));
  stack.pushIntList({1, 2});
  EXPECT_EQ(encoded(stack), (std::vector<std::uint8_t>{17, 0, 2, 15, 0, 0, 0, 1, 15, 0, 0, 0, 2}));
  stack.pushNumberList(std::vector<double>{0.5});
  EXPECT_EQ(encoded(stack), join({{17, 0, 1, 16}, f32(0.5f)}));
  math::MatrixMN matrix(1, 2);
  matrix(0, 0) = 1.0;
  matrix(0, 1) = -2.0;
  stack.pushMatrix(matrix);
  EXPECT_EQ(encoded(stack), join({{18, 0, 1, 0, 2, 16}, f32(1), {16}, f32(-2)}));
  // Empty lists and matrices are sent as a variable without a value.
  stack.pushIntList(std::vector<std::int32_t>{});
  EXPECT_TRUE(encoded(stack).empty());
  stack.pushMatrix(math::MatrixMN());
  EXPECT_TRUE(encoded(stack).empty());
  stack.pushNone();
  EXPECT_TRUE(encoded(stack).empty());
}

TEST(GlobalVariableValues, PositionsOutsideTheHeapAreNotSent) {
  runtime::ValueStack stack("Program HEAP", nullptr, 4096, false);
  stack.pushInt(1);
  runtime::GlobalVariableValues values(stack, nullptr);
  std::uint8_t out[16];
  EXPECT_EQ(values.encodedSize(0), 4u);
  EXPECT_EQ(values.encodedSize(1), 0u);
  EXPECT_EQ(values.encodedSize(-5), 0u);
  EXPECT_EQ(values.encode(7, out, sizeof out), 0u);
  EXPECT_FALSE(values.pushLowPriority(message::GlobalVariablesUpdateMessage(nullptr, nullptr, nullptr, 0)));
}

struct GlobalsPublished : testing::Test {
  GlobalsPublished() {
    rig.machine->handleRestartRequest();
    rig.runningArm();
  }
  int state() { return rig.machine->getProgramPlayer().currentStateId(); }
  // The global-variable update packages queued so far.
  std::vector<std::vector<std::uint8_t>> updates() {
    std::vector<std::vector<std::uint8_t>> packages;
    for (const auto& r : rig.queue.inChannel("low")) {
      if (r.bytes.size() >= message::GlobalVariablesUpdateMessage::HEADER && r.bytes[4] == 25 && r.bytes[13] == 1)
        packages.push_back(r.bytes);
    }
    return packages;
  }
  machinetest::MachineRig rig;
};

constexpr const char* kLoopingProgram =
    "def p():\n  global counter = 7\n  global total = 1.5\n  while True:\n    sync()\n  end\nend\n";

TEST_F(GlobalsPublished, UpdatesWaitForTheSenderToTakeTheLastOne) {
  rig.startPrimary(kLoopingProgram);
  ASSERT_TRUE(rig.cycleUntil([&] { return state() == runtime::run_state::RUNNING; }));
  // The setup of the names has set the flag: no update until it is clear.
  EXPECT_TRUE(rig.queue.globalsInFlight);
  for (int i = 0; i < 200; ++i) rig.machine->step();
  EXPECT_TRUE(updates().empty());
  rig.queue.globalsInFlight = false;
  ASSERT_TRUE(rig.cycleUntil([&] { return !updates().empty(); }, 50));
  EXPECT_TRUE(rig.queue.globalsInFlight);
  const std::vector<std::uint8_t> first = updates().front();
  // Both values, in declaration order, each closed by a line feed.
  const std::vector<std::uint8_t> body(first.begin() + 14, first.end());
  EXPECT_EQ(body, join({{0, 0, 15, 0, 0, 0, 7, 10, 16}, f32(1.5f), {10}}));
  // While the flag stays set no further update is queued.
  for (int i = 0; i < 200; ++i) rig.machine->step();
  EXPECT_EQ(updates().size(), 1u);
  // Once the sender has taken it, the next one follows within 50 cycles.
  rig.queue.globalsInFlight = false;
  for (int i = 0; i < 50; ++i) rig.machine->step();
  EXPECT_EQ(updates().size(), 2u);
  EXPECT_TRUE(rig.queue.globalsInFlight);
}

TEST_F(GlobalsPublished, TheStopSendsAFinalUpdateEvenWhileOneIsInFlight) {
  rig.startPrimary("def p():\n  global counter = 3\n  sync()\n  sync()\nend\n");
  rig.queue.globalsInFlight = true;
  ASSERT_TRUE(rig.cycleUntil([&] { return state() == runtime::run_state::RUNNING; }));
  ASSERT_TRUE(rig.cycleUntil([&] { return state() == runtime::run_state::STOPPED; }));
  rig.machine->step();
  const auto packages = updates();
  ASSERT_EQ(packages.size(), 1u);
  EXPECT_EQ(std::vector<std::uint8_t>(packages[0].begin() + 16, packages[0].end()),
            (std::vector<std::uint8_t>{15, 0, 0, 0, 3, 10}));
  for (int i = 0; i < 100; ++i) rig.machine->step();
  EXPECT_EQ(updates().size(), 1u);  // the program has published its last values
}

}  // namespace

namespace {

// The driver messages of the shadow simulated device reach the clients'
// queue like the arm's own.
TEST(DriverMessageRelay, TheShadowDevicesMessagesFollowTheArms) {
  machinetest::MachineRig rig;
  rig.shadow.protectiveStop(errorcodes::ErrorBase(263u, 4u));
  rig.machine->step();
  rig.machine->step();
  int relayed = 0;
  for (const message::RobotDriverMessage& m : rig.queue.driverMessages)
    relayed += (m.getCode() == 263u && m.getSubCode() == 4u) ? 1 : 0;
  EXPECT_EQ(relayed, 1);  // once, as the device hands it out once
}

}  // namespace

#include <atomic>
#include <thread>

#include "math/Vector3d.h"
#include "vkcontrol/configuration/PayloadData.h"

namespace {

// The state stream's values of the runtime thread come from the copy each
// cycle publishes: another thread reads them while the machine steps (the
// ThreadSanitizer run checks that this is free of races), and a change
// made on the runtime thread shows after the cycle that made it.
TEST(ClientCycleState, EachCyclePublishesTheStreamValuesForOtherThreads) {
  machinetest::MachineRig rig;
  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::atomic<bool> consistent{true};
  std::thread reader([&] {
    while (!done.load()) {
      const runtime::ClientCycleState state = rig.machine->getClientCycleState();
      // The two payloads of this test, never a mix of them.
      if (!(state.payloadMass == 0.0 && state.payloadCog[2] == 0.0) &&
          !(state.payloadMass == 2.5 && state.payloadCog[2] == 0.125))
        consistent.store(false);
      reads.fetch_add(1);
    }
  });
  for (int i = 0; i < 100; ++i) rig.machine->step();
  rig.arm.payload = configuration::PayloadData(2.5, math::Vector3d(0.0, 0.0, 0.125));
  rig.machine->getEnvironment().setFreedriveFlagB(true);
  for (int i = 0; i < 100; ++i) rig.machine->step();
  // The reader has run at least once; the join bounds the wait.
  while (reads.load() == 0) std::this_thread::yield();
  done.store(true);
  reader.join();
  EXPECT_TRUE(consistent.load());
  const runtime::ClientCycleState last = rig.machine->getClientCycleState();
  EXPECT_EQ(last.payloadMass, rig.arm.payload.getMass());
  EXPECT_EQ(last.freedriveIOEnabled, rig.machine->getEnvironment().getFreedriveFlagB());
  EXPECT_EQ(last.targetSpeedFraction, rig.machine->getTargetSpeedFraction());
  EXPECT_EQ(last.speedLimitHandlerState, rig.machine->getSpeedLimitState());
}

}  // namespace
