/*
 * Checks the arm's power state machine: its transitions, its state names and log lines, its
 * power-cycling countdown, and its use behind the arm's mailbox. The tests drive a real machine
 * over a fake arm's link and read back the state, the counter and the calls the fake recorded. The
 * fake's call list keeps growing, so a test that wants the effect of one step alone clears it
 * after the setup. Robot modes are passed in as plain numbers, the way the machine receives them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "armconsole/arm/Arm.h"
#include "armconsole/arm/PowerStateMachine.h"
#include "armconsole/arm/tests/FakeArm.h"
#include "testsupport/TestEnvironment.h"
#include "utility/Log.h"

namespace logger {
namespace {

using arm::test::FakeArm;

// Cycle and CycleCycling both call cycle, with false and with true. In Off and Error the argument
// decides whether the machine moves at all.
enum class Op { Cycle, CycleCycling, Mode, PowerOn, PowerOff };

// Brings a new machine into a state by the table's own transitions.
void reach(PowerStateMachine& m, PowerStateId state) {
  switch (state) {
    case PowerStateId::Off: break;
    case PowerStateId::ToBooting: m.powerOn(); break;
    case PowerStateId::Booting: m.powerOn().robotMode(10); break;
    // Mode 4 takes Off straight to On. After powerOn it would not: ToBooting stays where it is on
    // 4 and needs 10 or 11 first.
    case PowerStateId::On: m.robotMode(4); break;
    case PowerStateId::ToOff: m.robotMode(4).powerOff(); break;
    case PowerStateId::Error: m.powerOn().robotMode(2); break;
  }
  // A failed ASSERT returns from this helper only; the calling test goes on with its row.
  ASSERT_EQ(m.getState(), state);
}

// mode is read for Op::Mode only; the other rows carry 0. actions is the exact list of calls, in
// order, that the fake must record during op, so an empty list asserts that nothing was called.
struct Row {
  PowerStateId from;
  Op op;
  int32_t mode;
  std::vector<std::string> actions;
  PowerStateId to;
};

TEST(PowerStateMachine, EveryTransitionOfTheTable) {
  using S = PowerStateId;
  // The same mode acts differently by state: 3 leads to Off from On, ToOff and Error, leaves
  // Booting alone, and in ToBooting repeats resetStates without a move.
  const std::vector<Row> rows = {
      {S::Off, Op::CycleCycling, 0, {"resetStates"}, S::ToBooting},
      {S::Off, Op::Cycle, 0, {}, S::Off},
      {S::Off, Op::PowerOn, 0, {"resetStates"}, S::ToBooting},
      {S::Off, Op::Mode, 4, {}, S::On},  // powered by other means
      {S::Off, Op::Mode, 3, {}, S::Off},
      {S::Off, Op::PowerOff, 0, {}, S::Off},
      {S::ToBooting, Op::Mode, 3, {"resetStates"}, S::ToBooting},
      {S::ToBooting, Op::Mode, 4, {}, S::ToBooting},
      {S::ToBooting, Op::Mode, 10, {}, S::Booting},
      {S::ToBooting, Op::Mode, 11, {}, S::Booting},
      {S::ToBooting, Op::Mode, 2, {}, S::Error},
      {S::ToBooting, Op::Mode, 7, {}, S::Error},
      {S::ToBooting, Op::PowerOff, 0, {"gotoPowerOff"}, S::ToOff},
      {S::ToBooting, Op::PowerOn, 0, {}, S::ToBooting},
      {S::ToBooting, Op::CycleCycling, 0, {}, S::ToBooting},
      {S::Booting, Op::Mode, 3, {}, S::Booting},
      {S::Booting, Op::Mode, 10, {}, S::Booting},
      {S::Booting, Op::Mode, 11, {}, S::Booting},
      {S::Booting, Op::Mode, 4, {}, S::On},
      {S::Booting, Op::Mode, 5, {}, S::On},
      {S::Booting, Op::Mode, -1, {}, S::Error},
      {S::Booting, Op::PowerOff, 0, {"gotoPowerOff"}, S::ToOff},
      {S::Booting, Op::PowerOn, 0, {}, S::Booting},
      {S::On, Op::CycleCycling, 0, {}, S::On},  // counter 1000 -> 999
      {S::On, Op::Cycle, 0, {}, S::On},
      {S::On, Op::Mode, 3, {}, S::Off},
      {S::On, Op::Mode, 10, {}, S::Booting},
      {S::On, Op::Mode, 11, {}, S::On},
      {S::On, Op::Mode, 7, {}, S::On},
      {S::On, Op::PowerOff, 0, {"gotoPowerOff"}, S::ToOff},
      {S::On, Op::PowerOn, 0, {}, S::On},
      {S::ToOff, Op::Mode, 3, {}, S::Off},
      {S::ToOff, Op::Mode, 9, {"gotoPowerOff"}, S::ToOff},
      {S::ToOff, Op::PowerOff, 0, {}, S::ToOff},
      {S::ToOff, Op::CycleCycling, 0, {}, S::ToOff},
      {S::Error, Op::CycleCycling, 0, {"restart", "stopBlockAndFlush"}, S::ToOff},
      {S::Error, Op::Cycle, 0, {}, S::Error},
      {S::Error, Op::Mode, 3, {}, S::Off},
      {S::Error, Op::Mode, 4, {}, S::On},
      {S::Error, Op::Mode, 10, {}, S::Error},
      {S::Error, Op::PowerOff, 0, {"gotoPowerOff"}, S::ToOff},
      {S::Error, Op::PowerOn, 0, {}, S::Error},
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE("row " + std::to_string(i));
    // A new fake and machine for each row keep the state, counter and calls of one row out of the
    // next.
    FakeArm fake;
    PowerStateMachine machine(fake.link);
    reach(machine, row.from);
    // Drops what reach caused, such as the resetStates of its powerOn, which would otherwise show
    // up in the row's actions.
    fake.calls.clear();
    PowerStateMachine* result = nullptr;
    switch (row.op) {
      case Op::Cycle: result = &machine.cycle(false); break;
      case Op::CycleCycling: result = &machine.cycle(true); break;
      case Op::Mode: result = &machine.robotMode(row.mode); break;
      case Op::PowerOn: result = &machine.powerOn(); break;
      case Op::PowerOff: result = &machine.powerOff(); break;
    }
    // Each operation returns the machine itself; the chained calls in reach depend on it.
    EXPECT_EQ(result, &machine);
    EXPECT_EQ(fake.calls.lines(), row.actions);
    EXPECT_EQ(machine.getState(), row.to);
    // Entering On sets the counter to 1000, and cycle(true) in On takes one off. So On with
    // CycleCycling expects 999, Error with mode 4 expects a fresh 1000, and a row that ends
    // outside On expects 0.
    const int32_t counter = row.to != S::On ? 0 : (row.from == S::On && row.op == Op::CycleCycling ? 999 : 1000);
    EXPECT_EQ(machine.getCounter(), counter);
  }
}

TEST(PowerStateMachine, NamesAndTheUnexpectedModeLines) {
  FakeArm fake;
  PowerStateMachine machine(fake.link);
  EXPECT_STREQ(machine.getName(), "Off");
  utility::LogCapture capture;
  machine.powerOn();
  EXPECT_STREQ(machine.getName(), "ToBooting");
  machine.robotMode(2);
  EXPECT_STREQ(machine.getName(), "Error");
  EXPECT_TRUE(capture.contains("ToBootingState::robotMode: Unexpected robot mode: ROBOT_MODE_BOOTING"));
  // Mode 3 has to come first: it takes Error back to Off, while powerOn in Error changes nothing.
  machine.robotMode(3).powerOn().robotMode(10);
  EXPECT_STREQ(machine.getName(), "Booting");
  machine.robotMode(42);
  EXPECT_TRUE(capture.contains("BootingState::robotMode: Unexpected robot mode: Undefined_RobotMode"));
  machine.robotMode(4);
  EXPECT_STREQ(machine.getName(), "On");
  machine.powerOff();
  EXPECT_STREQ(machine.getName(), "ToOff");
  // Transitions themselves log nothing: exactly the two error lines.
  EXPECT_EQ(capture.count("Unexpected robot mode"), 2u);
}

TEST(PowerStateMachine, PowerCyclingCountsAThousandCyclesThenPowersOffAndCyclesAgain) {
  FakeArm fake;
  PowerStateMachine machine(fake.link);
  machine.cycle(true);  // Off powers up
  EXPECT_EQ(fake.calls.lines(), std::vector<std::string>{"resetStates"});
  // Mode 10 moves ToBooting to Booting, and mode 5 moves that to On, where the countdown starts.
  machine.robotMode(10).robotMode(5);
  ASSERT_EQ(machine.getState(), PowerStateId::On);
  fake.calls.clear();
  // Each call takes one off, from 1000 down to 0. Reaching 0 does not power off; the next call,
  // which finds the counter at 0, does.
  for (int i = 0; i < 1000; ++i) machine.cycle(true);
  EXPECT_EQ(machine.getState(), PowerStateId::On);
  EXPECT_EQ(machine.getCounter(), 0);
  EXPECT_TRUE(fake.calls.lines().empty());
  machine.cycle(true);  // the 1001st
  EXPECT_EQ(machine.getState(), PowerStateId::ToOff);
  EXPECT_EQ(fake.calls.lines(), std::vector<std::string>{"gotoPowerOff"});
  // Mode 3 ends ToOff in Off, from where cycle(true) powers up again, so the cycling repeats
  // without a powerOn.
  machine.robotMode(3).cycle(true);
  EXPECT_EQ(machine.getState(), PowerStateId::ToBooting);
}

// Power requests from two threads reach the machine only through the
// mailbox, and the control thread applies them in the order they arrived.
TEST(PowerStateMachine, RequestsFromOtherThreadsAreAppliedByTheControlThreadInArrivalOrder) {
  FakeArm fake;
  arm::Arm armSeam(fake.devices(), {0, 0, 0, 0, 0, 0}, 256);
  PowerStateMachine machine(fake.link);
  constexpr int kPerThread = 100;
  // ready and go form a starting gate: each thread reports in and then spins until go, so both
  // post during the same period and their requests can interleave.
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  auto poster = [&](arm::RequestKind kind) {
    ready.fetch_add(1);
    while (!go.load()) std::this_thread::yield();
    for (int i = 0; i < kPerThread; ++i) {
      // The index is the request's place within its own thread, which lets the check below recover
      // each thread's order from the merged list. A refused post is retried, so the reader can
      // count on 200 requests.
      arm::ArmRequest r = arm::ArmRequest::of(kind, i);
      while (!armSeam.post(r)) std::this_thread::yield();
    }
  };
  std::thread on(poster, arm::RequestKind::PowerOn);
  std::thread off(poster, arm::RequestKind::PowerOff);
  while (ready.load() < 2) std::this_thread::yield();
  go.store(true);

  // The control thread (this one): a recording machine stand-in would hide
  // the real one's behaviour, so the order is read from the mailbox itself
  // while the real machine is stepped with each request.
  std::vector<arm::ArmRequest> applied;
  // Draining comes before the joins, because a poster whose post is refused keeps trying until it
  // succeeds.
  while (applied.size() < 2 * kPerThread) {
    arm::ArmRequest r;
    while (armSeam.mailbox().take(r)) {
      applied.push_back(r);
      armSeam.apply(r, &machine);
      // Each power-on from Off moves to ToBooting; bring it back to Off.
      if (machine.getState() != PowerStateId::Off) machine.powerOff().robotMode(3);
    }
    std::this_thread::yield();
  }
  on.join();
  off.join();
  // Per thread, its requests arrive in its own order.
  int nextOn = 0, nextOff = 0;
  // How the two kinds interleave depends on scheduling and is not checked. For on 0, off 0, on 1
  // the counters end at 2 and 1.
  for (const auto& r : applied) {
    if (r.kind == arm::RequestKind::PowerOn) {
      EXPECT_EQ(r.index, nextOn++);
    } else {
      EXPECT_EQ(r.index, nextOff++);
    }
  }
  EXPECT_EQ(nextOn, kPerThread);
  EXPECT_EQ(nextOff, kPerThread);
  // The machine is back in Off before every request, so each of the 100 power-ons calls
  // resetStates once, and a power-off in Off adds no call.
  EXPECT_EQ(fake.calls.count("resetStates"), static_cast<size_t>(kPerThread));
}

}  // namespace
}  // namespace logger
