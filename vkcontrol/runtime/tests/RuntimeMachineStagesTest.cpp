// The cycle's stages that serve the controller's surroundings, run through
// the runtime machine's own step: the external-axes bus with the axis
// groups and their drive supervision, the watchdog service and the fieldbus
// watchdogs (with the real-time data exchange's input watchdogs), the
// run-state dependent outputs and the Modbus signals, the runtime-exception,
// safety-version and global-variable messages, the position-deviation, path
// sanity and torque level checks.

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <optional>

#include "message/GlobalVariablesSetupMessage.h"
#include "message/RuntimeExceptionMessage.h"
#include "message/SafetyVersionMessage.h"
#include "utility/Log.h"
#include "vkcontrol/actin/modules/tests/AxisGroupTestSupport.h"
#include "vkcontrol/motion_control/tests/MotionControlTestDoubles.h"
#include "vkcontrol/runtime/tests/RuntimeMachineTestSupport.h"
#include "vkcontrol/vada/IVADAVariableManager.h"
#include "vkcontrol/vada/RTDataExchange.h"

namespace {

using machinetest::MachineRig;
namespace run_state = runtime::run_state;
namespace robot_mode = runtime::robot_mode;

// The tests write this word to commandWords beside a non-zero entry 6 of the cycle block; together
// they make an axis count as commanded to move.
constexpr std::int32_t kEnableOperation = 15;
constexpr std::uint32_t kEnabledPattern = 0x27;
// The healthy status word used below is 0x37, where this bit is clear; 0x37 | 0x8 gives 0x3F, so a
// faulted drive differs from a healthy one in this bit alone.
constexpr std::int32_t kFaultBit = 0x8;

// A running program on a running arm.
struct RunningProgram : testing::Test {
  // The script loops on sync() without end, so the program stays in RUNNING until a test stops or
  // replaces it. The wait also asks that the program is not halted, since the state alone would
  // let a test begin too early. A constructor cannot use ASSERT macros, so the outcome is kept in
  // running and each test asserts it first.
  RunningProgram() {
    rig.machine->handleRestartRequest();
    rig.runningArm();
    rig.startPrimary("def p():\n  while True:\n    sync()\n  end\nend\n");
    running = rig.cycleUntil([&] { return state() == run_state::RUNNING && !rig.machine->isProgramHalted(); });
  }
  int state() { return rig.machine->getProgramPlayer().currentStateId(); }
  // Gives a copy of the newest recorded stop, or nothing when none was recorded. Tests assert that
  // there is a value before they read its code, because dereferencing an empty optional is
  // undefined.
  std::optional<errorcodes::ErrorBase> lastStop() {
    if (rig.arm.protectiveStops.empty()) return std::nullopt;
    return rig.arm.protectiveStops.back();
  }
  MachineRig rig;
  bool running = false;
};

// ---- external axes ----------------------------------------------------------------------------

// One group "g" with the axes "a" (index 0) and "b" (index 1) on the arm's
// world model, behind a scripted bus that is enabled.
struct ExternalAxes : RunningProgram {
  // The base constructor has finished by now, so the machine was built and its program was running
  // before any axis group or bus existed. Tests that count stops or flags rely on that start
  // without axes.
  ExternalAxes() {
    actin::interfaces::IAxisGroup& groups = rig.device->getAxisGroup();
    groups.addAxisGroup(std::nullopt, "g", math::Transform3d(), "world");
    for (std::int32_t i = 0; i < 2; ++i) {
      actin::AxisDefinition d;
      d.name = i == 0 ? "a" : "b";
      d.minPosition = -10.0;
      d.maxPosition = 10.0;
      d.maxVelocity = 1.0;
      d.maxAcceleration = 2.0;
      d.index = i;
      // Neither axis begins with a defined position, so a change in the position status must come
      // from what the bus reports during the cycle.
      d.positionDefined = false;
      groups.addAxis("g", d);
    }
    auto scripted = std::make_unique<axistest::ScriptedBus>();
    // The raw pointer has to be taken before the move, which leaves the unique_ptr empty. It does
    // not own the bus: once a test installs another implementation, this pointer must not be used
    // any more.
    bus = scripted.get();
    rig.device->getExternalAxesBus().setImplementation(std::move(scripted));
    rig.device->getExternalAxesBus().enable(false);
  }
  // The block is fetched anew on each call and written in place, so a value set here is what the
  // next step finds. Entry 6 belongs to axis 0 in these tests: 0.5 commands it to move and 0.0
  // lets it rest.
  runtime::IComputedTarget::CycleBlock& block() {
    return rig.machine->getEnvironment().computedTarget().getCycleBlock();
  }
  // Reads the status straight from the device's world model, so a test sees what the cycle stored
  // there and not what the scripted bus was told to report.
  std::int32_t positionStatus(std::uint32_t axis) {
    return rig.device->getWorldModel().impl().axes[axis].positionStatus;
  }
  // Axis 0 live and enabled, commanded to move with word 15.
  void liveMovingAxis() {
    bus->live[0] = true;
    bus->motionStatusWords[0] = kEnabledPattern;
    bus->statusWords[0] = 0x37;
    bus->commandWords[0] = kEnableOperation;
    block()[6] = 0.5;
  }
  axistest::ScriptedBus* bus = nullptr;
};

// Only axis 0 is made live; axis 1 is left alone as the control. After one step the first must
// have become pending while the second is still undefined, which shows that the update goes by
// axis and not by group.
TEST_F(ExternalAxes, TheCycleUpdatesTheGroupsFromTheBusAndHandsTheCommandBack) {
  ASSERT_TRUE(running);
  bus->live[0] = true;
  bus->motionStatusWords[0] = kEnabledPattern;
  // The counter is compared with its value just before the step, so writes from the set-up do not
  // count.
  const int writes = bus->targetWrites;
  rig.machine->step();
  EXPECT_EQ(positionStatus(0), actin::kAxisPositionPending);
  EXPECT_EQ(positionStatus(1), actin::kAxisPositionUndefined);
  // The commit hands the commanded positions to the bus every cycle.
  EXPECT_GT(bus->targetWrites, writes);
  EXPECT_TRUE(rig.arm.protectiveStops.empty());
}

// The record is emptied first so that it must hold exactly one entry for each of the two steps.
// Between them only entry 6 goes from 0.5 to 0.0, so the flag has to follow the commanded motion
// and not the drive's enabled state: true, then false.
TEST_F(ExternalAxes, EveryCycleTellsTheArmWhetherTheAxesAreCommandedToMove) {
  ASSERT_TRUE(running);
  rig.arm.torqueWindowFlagsB.clear();
  liveMovingAxis();
  rig.machine->step();
  block()[6] = 0.0;
  rig.machine->step();
  EXPECT_EQ(rig.arm.torqueWindowFlagsB, (std::vector<bool>{true, false}));
}

// The counterpart on the plain fixture, which has no axis group: a step must add no entry at all,
// not even a false one.
TEST_F(RunningProgram, WithoutAxesTheArmIsNotToldAboutAxisMotion) {
  ASSERT_TRUE(running);
  rig.machine->step();
  EXPECT_TRUE(rig.arm.torqueWindowFlagsB.empty());
}

// The first step, with a live channel, must pass without a stop; only then is the channel dropped.
// That ties the stop to the loss of the channel and not to the set-up of the axis.
TEST_F(ExternalAxes, ADroppedChannelOfAMovingAxisGivesC348A4WithTheAxis) {
  ASSERT_TRUE(running);
  liveMovingAxis();
  rig.machine->step();
  ASSERT_TRUE(rig.arm.protectiveStops.empty());
  bus->live[0] = false;
  // The command word and the motion are written again so that the axis is still commanded to move
  // in the very cycle that finds the channel gone.
  bus->commandWords[0] = kEnableOperation;
  block()[6] = 0.5;
  rig.machine->step();
  ASSERT_TRUE(lastStop());
  EXPECT_EQ(lastStop()->getCode(), 348u);
  EXPECT_EQ(lastStop()->getSubCode(), 4u);
  // The argument carries the index of the axis, 0 for "a".
  EXPECT_EQ(lastStop()->getArgument(), 0u);
}

TEST_F(ExternalAxes, AFaultedMovingDriveGivesC743A1AndStopsTheProgram) {
  ASSERT_TRUE(running);
  liveMovingAxis();
  rig.machine->step();
  ASSERT_TRUE(rig.arm.protectiveStops.empty());
  // The word becomes 0x3F. The channel stays live, so this stop must come from the drive's fault
  // and not from a dropped channel as in the test before.
  bus->statusWords[0] = 0x37 | kFaultBit;
  bus->commandWords[0] = kEnableOperation;
  block()[6] = 0.5;
  rig.machine->step();
  ASSERT_TRUE(lastStop());
  EXPECT_EQ(lastStop()->getCode(), 743u);
  EXPECT_EQ(lastStop()->getSubCode(), 1u);
  EXPECT_EQ(lastStop()->getArgument(), 0u);
  // The fault stops the program instead of pausing it.
  rig.arm.safetyMode = 3;
  EXPECT_TRUE(rig.cycleUntil([&] { return state() == run_state::STOPPED; }));
}

// The program is stopped and the STOPPED state confirmed before the fault is set up. The same
// moving drive with the same faulted word gives C743A1 under a running program, so the run state
// is what keeps the arm free of a stop here.
TEST_F(ExternalAxes, DrivesAreNotSupervisedWhileNoProgramRuns) {
  ASSERT_TRUE(running);
  rig.machine->getProgramPlayer().forceStop();
  rig.machine->step();
  ASSERT_EQ(state(), run_state::STOPPED);
  liveMovingAxis();
  bus->statusWords[0] = 0x37 | kFaultBit;
  rig.machine->step();
  EXPECT_TRUE(rig.arm.protectiveStops.empty());
}

// A bus whose send or receive fails.
class FailingBus : public axistest::ScriptedBus {
 public:
  // One flag picks the single direction that throws, and the other call does nothing. A test can
  // therefore tell which of the two errors disabled the bus.
  explicit FailingBus(bool failSend) : failSend_(failSend) {}
  void send() override {
    if (failSend_) throw std::runtime_error("send failed");
  }
  void receive() override {
    if (!failSend_) throw std::runtime_error("receive failed");
  }

 private:
  bool failSend_;
};

TEST_F(ExternalAxes, ASendOrReceiveErrorDisablesTheBusWithItsStop) {
  ASSERT_TRUE(running);
  struct Case {
    bool failSend;
    std::uint32_t subCode;
    const char* text;
  };
  for (const Case& c : {Case{true, 2u, "RuntimeMachine::step(): Disabled External Axes Bus due to send error."},
                        Case{false, 1u, "RuntimeMachine::step(): Disabled External Axes Bus due to receive error."}}) {
    // Each case needs a fresh start: the first one leaves a recorded stop, a protective-stopped
    // status and a disabled bus. The list and the status are both reset, then the new bus is
    // installed and enabled again.
    SCOPED_TRACE(c.text);
    rig.arm.protectiveStops.clear();
    rig.arm.stops.status.protectiveStopped = false;
    rig.device->getExternalAxesBus().setImplementation(std::make_unique<FailingBus>(c.failSend));
    rig.device->getExternalAxesBus().enable(false);
    // The capture begins just before the step and ends with the case, so the line found in it
    // cannot stem from the other case.
    utility::LogCapture log;
    rig.machine->step();
    EXPECT_FALSE(rig.device->getExternalAxesBus().isEnabled());
    EXPECT_TRUE(log.contains(c.text));
    ASSERT_TRUE(lastStop());
    EXPECT_EQ(lastStop()->getCode(), 348u);
    EXPECT_EQ(lastStop()->getSubCode(), c.subCode);
  }
}

// ---- watchdogs ----------------------------------------------------------------------------------

// Lets the service's check passes run (the reduced machine's service has no
// thread) until the watchdog has expired.
bool expire(runtime::WatchdogService& service, std::uint32_t id) {
  // The loop spins without sleeping, bounded by five seconds of the steady clock, which changes to
  // the wall clock do not affect. A watchdog that does not expire makes the caller's ASSERT fail
  // instead of hanging the test.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!service.hasFired(id) && std::chrono::steady_clock::now() < deadline) service.runCheckPass();
  // The service is asked once more, so the answer is right whichever of the two conditions ended
  // the loop. Asking does not use up the result; the machine's cycle still finds it afterwards.
  return service.hasFired(id);
}

// The watchdog has expired before the first of these steps, so the wait that follows is due to the
// cycle alone. With a count of 120, thirty steps (120 to 149) must pass without a stop, and the
// step at 150 raises it. If the count is already a multiple of 50, the loop does not run and the
// next step raises the stop.
TEST_F(RunningProgram, AnExpiredWatchdogStopsTheProgramOnTheNextTenthOfASecond) {
  ASSERT_TRUE(running);
  runtime::WatchdogService& service = rig.machine->getWatchdogService();
  service.createWatchdog(7, 10.0, 2);
  service.startWatchdog(7);
  ASSERT_TRUE(expire(service, 7));
  // The result is taken on cycles 0, 50, 100, ... only.
  while (rig.machine->getCycleCount() % 50 != 0) {
    rig.machine->step();
    ASSERT_TRUE(rig.arm.protectiveStops.empty());
  }
  rig.machine->step();
  ASSERT_TRUE(lastStop());
  EXPECT_EQ(lastStop()->getCode(), 223u);
  EXPECT_EQ(lastStop()->getSubCode(), 0u);
  rig.arm.safetyMode = 3;
  EXPECT_TRUE(rig.cycleUntil([&] { return state() == run_state::STOPPED; }));
}

// Sixty steps contain at least one cycle whose number divides by 50, wherever the count begins.
// The first sixty let the result be taken while the arm is idle; the second sixty, with the arm
// running again, would show a C223 if it had been kept. Other stop codes are not checked.
TEST_F(RunningProgram, AWatchdogResultWhileTheArmDoesNotRunIsConsumedWithoutAStop) {
  ASSERT_TRUE(running);
  runtime::WatchdogService& service = rig.machine->getWatchdogService();
  service.createWatchdog(8, 10.0, 1);
  service.startWatchdog(8);
  ASSERT_TRUE(expire(service, 8));
  rig.arm.mode.raw = robot_mode::IDLE;
  for (int i = 0; i < 60; ++i) rig.machine->step();
  rig.arm.mode.raw = robot_mode::RUNNING;
  for (int i = 0; i < 60; ++i) rig.machine->step();
  for (const errorcodes::ErrorBase& e : rig.arm.protectiveStops) EXPECT_NE(e.getCode(), 223u);
}

// The second call meets workers that are already stopped and has to return all the same. Both
// shutdown flags are read after it.
TEST(RuntimeMachineWorkers, ShutdownStopsTheWatchdogServiceAndIsHarmlessTwice) {
  MachineRig rig;
  utility::LogCapture log;
  rig.machine->shutdownWorkers();
  rig.machine->shutdownWorkers();
  EXPECT_TRUE(isShutdownRequested());
  EXPECT_TRUE(isLowLevelShutdownRequested());
}

// ---- run-state dependent outputs and Modbus --------------------------------------------------------------

TEST_F(RunningProgram, RunStateOutputsFollowTheProgramEveryCycle) {
  // The three modes give different answers to the same state, so one program run and one failed
  // program tell them apart: registers 3, 4 and 5 go from high, low, 1 to low, high, 0.
  ASSERT_TRUE(running);
  runtime::RunStateDependentIO& io = rig.machine->getRunStateDependentIO();
  vada::GeneralPurposeRegisters& registers = rig.machine->getRegisters();
  ASSERT_EQ(io.setBooleanRegisterMode(3, 3), 0);  // high running, low otherwise
  ASSERT_EQ(io.setBooleanRegisterMode(4, 2), 0);  // high when not running
  ASSERT_EQ(io.setIntegerRegisterMode(5, 5), 0);  // high unless aborted
  rig.machine->step();
  EXPECT_TRUE(registers.getOutputBit(3));
  EXPECT_FALSE(registers.getOutputBit(4));
  EXPECT_EQ(registers.getOutputInt(5), 1);
  // A script error: not running after an exception.
  rig.startPrimary("def broken():\n  x = [1]\n  y = x[4]\nend\n");
  // Index 4 is outside the one-element list, so the script ends with an exception. Both conditions
  // are awaited, because the outputs depend on the run state as well as on how the program ended.
  ASSERT_TRUE(rig.cycleUntil([&] { return rig.machine->getProgramErrorFlag() && state() == run_state::STOPPED; }));
  // One more cycle, so that the outputs are worked out from the stopped state.
  rig.machine->step();
  EXPECT_FALSE(registers.getOutputBit(3));
  EXPECT_TRUE(registers.getOutputBit(4));
  EXPECT_EQ(registers.getOutputInt(5), 0);
}

TEST_F(RunningProgram, TheModbusRunStateListIsHandedToTheControllerEveryCycle) {
  ASSERT_TRUE(running);
  // This points at the environment's own list, not at a copy. A name pushed here can vanish only
  // if the cycle works on that same list.
  std::vector<std::string>* names = rig.machine->getEnvironment().getModbusRunStateChoiceSignals();
  ASSERT_NE(names, nullptr);
  EXPECT_EQ(rig.machine->getEnvironment().getModbusController(), &rig.machine->getModbusController());
  // A name without an output signal leaves the list in the next cycle.
  names->push_back("no_such_signal");
  rig.machine->step();
  EXPECT_TRUE(names->empty());
}

// ---- messages ------------------------------------------------------------------------------------

TEST_F(RunningProgram, AScriptErrorSendsOneRuntimeExceptionMessageWithItsPosition) {
  ASSERT_TRUE(running);
  rig.startPrimary("def broken():\n  x = [1, 2]\n  y = x[7]\nend\n");
  ASSERT_TRUE(rig.cycleUntil([&] { return rig.machine->getProgramErrorFlag() && state() == run_state::STOPPED; }));
  const message::RuntimeExceptionMessage empty(0, 0, "");
  std::vector<std::uint8_t> frame(message::Message::MAX_SIZE);
  // The line and the column are the two words before the text.
  const std::size_t at = empty.serialize(frame.data()) - 8;
  // Puts four bytes together with the highest first: 0, 0, 0, 3 gives 3. The shifting is done
  // unsigned, and only the result is turned into a signed number.
  auto word = [](const std::vector<std::uint8_t>& b, std::size_t i) {
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) v = v << 8 | b[i + k];
    return static_cast<std::int32_t>(v);
  };
  int count = 0;
  for (const auto& r : rig.queue.inChannel("quiet")) {
    if (r.type != empty.getRobotMessageType()) continue;
    ++count;
    // The two words take the bytes from at to at + 7. Asking for more than at + 8 bytes keeps both
    // reads inside the frame and also demands some text after them.
    ASSERT_GT(r.bytes.size(), at + 8);
    // The faulty access y = x[7] stands on the third line of the script, counting the def line as
    // 1. For the column only a positive number is asked.
    EXPECT_EQ(word(r.bytes, at), 3) << r.text;
    EXPECT_GT(word(r.bytes, at + 4), 0) << r.text;
  }
  EXPECT_EQ(count, 1);
}

TEST_F(RunningProgram, ARefusedRuntimeExceptionMessageIsLogged) {
  ASSERT_TRUE(running);
  // The queue starts refusing only now, after the fixture has started its program, and before the
  // broken script can raise its exception.
  rig.queue.refuseWithoutListener = true;
  utility::LogCapture log;
  rig.startPrimary("def broken():\n  x = [1]\n  y = x[4]\nend\n");
  ASSERT_TRUE(rig.cycleUntil([&] { return rig.machine->getProgramErrorFlag(); }));
  EXPECT_TRUE(log.contains("Failed to push runtime exception message as queue was full."));
}

// ---- path sanity ----------------------------------------------------------------------------------

TEST_F(RunningProgram, APositionJumpGivesC204A1AndBrakesWithCode39UntilTheStopEnds) {
  ASSERT_TRUE(running);
  runtime::Setpoint bad;
  bad.positions = rig.arm.targetQ;
  bad.positions = rig.arm.targetQ + math::Vector6d(0.0, 0.0, 0.5, 0.0, 0.0, 0.0);
  bad.modified = true;
  rig.machine->getEnvironment().computedTarget().update(bad);
  rig.machine->computeAndSendCommand();
  ASSERT_TRUE(lastStop());
  EXPECT_EQ(lastStop()->getCode(), 204u);
  EXPECT_EQ(lastStop()->getSubCode(), 1u);
  EXPECT_TRUE(rig.machine->isSanityStopLatched());
  EXPECT_EQ(rig.arm.lastCommand.targetCode, 39);
  EXPECT_EQ(rig.arm.lastCommand.originDetail[0], 1725);
  // The jump never reaches the arm.
  EXPECT_LT(std::fabs(rig.arm.lastCommand.positions.getTotalAngle(2) - rig.arm.targetQ.getTotalAngle(2)), 0.1);
  // While the protective stop holds, the braking goes on.
  rig.machine->computeAndSendCommand();
  EXPECT_EQ(rig.arm.lastCommand.targetCode, 39);
  EXPECT_EQ(rig.arm.lastCommand.originDetail[0], 1738);
  // The second braking cycle must not raise another stop.
  EXPECT_EQ(rig.arm.protectiveStops.size(), 1u);
}

TEST_F(RunningProgram, ASuddenStopGivesC204A3AndBrakesAlongTheCommandedSpeeds) {
  ASSERT_TRUE(running);
  const math::Vector6d v(0.0, 1.5, -3.0, 1.0, 0.0, 0.0);
  // Both target speeds of the arm are set to v, so that it counts as moving when the record with
  // zero speeds arrives.
  rig.arm.targetQd = v;
  rig.arm.targetQdType1 = v;
  // A record that keeps moving the joints with their speeds dropped to 0.
  runtime::Setpoint bad;
  // The positions go on by one 2 ms cycle of v, for joint 2 by -3.0 * 0.002 = -0.006 rad. The path
  // therefore has no jump, and the dropped speeds alone must give subcode 3 instead of 1.
  bad.positions = math::Q(rig.arm.targetQ.toVector() + v * 0.002);
  bad.modified = true;
  rig.machine->getEnvironment().computedTarget().update(bad);
  rig.machine->computeAndSendCommand();
  ASSERT_TRUE(lastStop());
  EXPECT_EQ(lastStop()->getCode(), 204u);
  EXPECT_EQ(lastStop()->getSubCode(), 3u);
  // Not a stop dead: the speeds shrink along their direction, all by one
  // factor, by at most the acceleration limit of a cycle.
  math::Vector6d speeds = rig.arm.lastCommand.speeds;
  // The factor is taken from joint 2, the fastest one. Joints 0, 4 and 5 have a speed of zero in v
  // and could not serve as a divisor.
  const double keep = speeds[2] / v[2];
  EXPECT_GT(keep, 0.9);
  EXPECT_LT(keep, 1.0);
  for (unsigned j = 0; j < 6; ++j) EXPECT_NEAR(speeds[j], v[j] * keep, 1e-12) << "joint " << j;
  // While the protective stop holds, the same braking goes on from there.
  rig.arm.targetQ = rig.arm.lastCommand.positions;
  rig.arm.targetQdType1 = speeds;
  rig.machine->computeAndSendCommand();
  EXPECT_EQ(rig.arm.lastCommand.targetCode, 39);
  EXPECT_EQ(rig.arm.lastCommand.originDetail[0], 1738);
  // The speed falls by the same amount in each cycle, not by the same factor. If keep were 0.97,
  // joint 2 would go from 3.0 to 2.91 and then to 2.82, a drop of 0.09 both times. Within one
  // cycle all joints still share a factor, which the comparison of joints 1 and 2 checks.
  const double drop = std::fabs(speeds[2]) - std::fabs(rig.arm.lastCommand.speeds[2]);
  EXPECT_NEAR(drop, std::fabs(v[2]) * (1.0 - keep), 1e-9);
  EXPECT_NEAR(rig.arm.lastCommand.speeds[1] / speeds[1], rig.arm.lastCommand.speeds[2] / speeds[2], 1e-12);
  EXPECT_EQ(rig.arm.protectiveStops.size(), 1u);
}

// A joint position that is not a number (or infinite) is kept by math::Q
// as a saturated revolution count: the cycle must see it as an invalid
// number and never hand the saturated value to the arm.
struct NonFiniteTarget : RunningProgram, testing::WithParamInterface<double> {};

TEST_P(NonFiniteTarget, GivesC204A5AndNeverReachesTheArm) {
  ASSERT_TRUE(running);
  // Only joint 2 gets the bad value; the other five keep the arm's own target, so nothing else in
  // the record can be the reason for the stop.
  math::Vector6d raw = rig.arm.targetQ.toVector();
  raw[2] = GetParam();
  runtime::Setpoint bad;
  bad.positions = math::Q(raw);
  bad.modified = true;
  rig.machine->getEnvironment().computedTarget().update(bad);
  rig.machine->step();
  ASSERT_TRUE(lastStop());
  EXPECT_EQ(lastStop()->getCode(), 204u);
  EXPECT_EQ(lastStop()->getSubCode(), 5u);
  for (unsigned j = 0; j < 6; ++j) {
    // Both ends of the integer range are ruled out for each joint, since the saturated count may
    // lie at either end depending on the value.
    const std::int32_t revs = rig.arm.lastCommand.positions.revolutions[j];
    EXPECT_NE(revs, INT32_MIN) << "joint " << j;
    EXPECT_NE(revs, INT32_MAX) << "joint " << j;
  }
  EXPECT_EQ(rig.arm.lastCommand.targetCode, 39);
}

// The test runs once for each value: not a number, positive infinity and negative infinity, which
// HUGE_VAL stands for in IEEE arithmetic.
INSTANTIATE_TEST_SUITE_P(NanAndInfinities, NonFiniteTarget, testing::Values(std::nan(""), HUGE_VAL, -HUGE_VAL));

// ---- braking ------------------------------------------------------------------------------------------

// The stop steps handed in by the start-up brake the arm that the runtime
// does not control.
TEST(RuntimeMachineBraking, TheHandedInStopStepsBrakeAnArmThatIsNotRunning) {
  MachineRig rig;
  // The machine calls into this very object, which is how the call shows up in its record, so it
  // has to live as long as commands are computed.
  motiontest::RecordingStopSteps steps;
  rig.machine->setStopSteps(steps);
  rig.arm.mode.raw = 5;
  // A speed on joint 2 gives the stop step some motion to brake.
  rig.arm.targetQdType1 = math::Vector6d(0.0, 0.0, 0.5, 0.0, 0.0, 0.0);
  rig.machine->computeAndSendCommand();
  ASSERT_EQ(steps.calls.size(), 1u);
  EXPECT_FALSE(steps.calls[0].torqueLimited);
  EXPECT_EQ(rig.arm.lastCommand.targetCode, 70);
}

// ---- torque level ------------------------------------------------------------------------------------

TEST_F(RunningProgram, ATooHighTargetTorqueOfAProgramHoldingTheRobotIsReported) {
  ASSERT_TRUE(running);
  // The limit is read from the sample's configuration, so 1.3 times of it stays too high if the
  // sample's numbers change.
  const double limit = rig.sample.configuration.getJoint(1)->torque_max;
  ON_CALL(rig.arm, getTargetTorques())
      .WillByDefault(testing::Return(math::Vector6d(0.0, 1.3 * limit, 0.0, 0.0, 0.0, 0.0)));
  rig.arm.timestampUs = 1000000;
  const std::size_t before = rig.queue.driverMessages.size();
  // Nothing while no script thread holds the robot.
  rig.machine->computeAndSendCommand();
  EXPECT_EQ(rig.queue.driverMessages.size(), before);
  // The torque is the same in both calls; the robot lock taken for the program's main thread is
  // the only change. That shows the report depends on a thread holding the robot.
  rig.machine->getEnvironment().lockRobot(rig.machine->getCurrentProgram()->mainThread());
  rig.machine->computeAndSendCommand();
  ASSERT_GT(rig.queue.driverMessages.size(), before);
  EXPECT_EQ(rig.queue.driverMessages.back().getCode(), runtime::TorqueLevelChecker::TOO_HIGH_TORQUE);
}

}  // namespace

namespace {

// ---- safety version and global variables -----------------------------------------------------------

TEST(RuntimeMachineMessages, TheRestartSendsTheSafetyVersionOrSaysTheQueueWasFull) {
  for (const bool refuse : {false, true}) {
    SCOPED_TRACE(refuse);
    MachineRig rig;
    ON_CALL(rig.arm, getSafetyVersionValue()).WillByDefault(testing::Return(5));
    rig.queue.refuseWithoutListener = refuse;
    utility::LogCapture log;
    rig.machine->handleRestartRequest();
    // The expected frame is built with the version 5 that the arm reports, then cut to the length
    // serialize returns. Messages of other types are skipped, and of the matching one only the
    // last byte is compared.
    const message::SafetyVersionMessage probe(5);
    std::vector<std::uint8_t> expected(message::Message::MAX_SIZE);
    expected.resize(probe.serialize(expected.data()));
    int count = 0;
    for (const auto& r : rig.queue.inChannel("quiet")) {
      if (r.type != probe.getRobotMessageType()) continue;
      ++count;
      EXPECT_EQ(r.bytes.back(), expected.back());
    }
    EXPECT_EQ(count, refuse ? 0 : 1);
    EXPECT_EQ(log.contains("Failed to send safety messages due to full runtime queue"), refuse);
  }
}

struct GlobalsRoad : testing::Test {
  // The arm is running but no program is started, unlike in RunningProgram, so the packages
  // counted later come from the test's own program.
  GlobalsRoad() {
    rig.machine->handleRestartRequest();
    rig.runningArm();
  }
  int state() { return rig.machine->getProgramPlayer().currentStateId(); }
  // The global-variable setup packages queued so far.
  std::vector<std::string> setupPackages() {
    std::vector<std::string> texts;
    for (const auto& r : rig.queue.inChannel("low")) {
      // The length is tested first, so that the bytes are read only in frames longer than the
      // header. A package with nothing after its header is left out as well.
      if (r.bytes.size() > message::GlobalVariablesSetupMessage::HEADER && r.bytes[4] == 25 && r.bytes[13] == 0) {
        texts.emplace_back(r.bytes.begin() + message::GlobalVariablesSetupMessage::HEADER, r.bytes.end());
      }
    }
    return texts;
  }
  MachineRig rig;
};

constexpr const char* kGlobalsProgram = "def p():\n  global counter = 7\n  global total = 1.5\n  sync()\nend\n";

TEST_F(GlobalsRoad, AnInstalledProgramSendsTheNamesOfItsGlobals) {
  rig.startPrimary(kGlobalsProgram);
  ASSERT_TRUE(rig.cycleUntil([&] { return state() == run_state::RUNNING; }));
  const std::vector<std::string> packages = setupPackages();
  // Both globals must travel in a single package. The line break in the searched text makes sure
  // that each name ends there and is not just the beginning of a longer one.
  ASSERT_EQ(packages.size(), 1u);
  EXPECT_NE(packages[0].find("counter\n"), std::string::npos);
  EXPECT_NE(packages[0].find("total\n"), std::string::npos);
}

TEST_F(GlobalsRoad, ARefusedSetupKeepsTheProgramWaitingWithALine) {
  rig.queue.lowPriorityRoom = 0;
  utility::LogCapture log;
  rig.startPrimary(kGlobalsProgram);
  // A fixed number of cycles, since the program is expected not to start and there is no state to
  // wait for.
  for (int i = 0; i < 5; ++i) rig.machine->step();
  EXPECT_TRUE(log.contains("Global variable setup failed, throttling the number of primary programs"));
  EXPECT_FALSE(rig.machine->hasProgram());
  // Once there is room again the program starts without being sent a second time, so the refusal
  // had only held it back.
  rig.queue.lowPriorityRoom = -1;
  EXPECT_TRUE(rig.cycleUntil([&] { return state() == run_state::RUNNING; }));
}

}  // namespace

namespace {

// ---- position deviation ------------------------------------------------------------------------------

TEST_F(RunningProgram, ADeviatingJointStopsTheArmUnlessTheStopIsSuppressed) {
  ASSERT_TRUE(running);
  // The suppressed round has to come first: the other round sets the seen flag, which lasts until
  // the protective stop is unlocked and would break the expectation of the suppressed round.
  for (const bool suppressed : {true, false}) {
    SCOPED_TRACE(suppressed);
    rig.arm.protectiveStops.clear();
    rig.machine->setSuppressDeviationStop(suppressed);
    ON_CALL(rig.arm, getJointCorrection())
        .WillByDefault(testing::Return(math::Vector6d(0.0, 0.0, 0.5, 0.0, 0.0, 0.0)));
    rig.machine->step();
    EXPECT_EQ(rig.machine->getPositionDeviationSeen(), !suppressed);
    if (suppressed) {
      EXPECT_TRUE(rig.arm.protectiveStops.empty());
    } else {
      ASSERT_TRUE(lastStop());
      EXPECT_EQ(lastStop()->getCode(), 153u);
      EXPECT_EQ(lastStop()->getSubCode(), 2u);
    }
    // Suppressing the stop does not switch off the measurement; the deviation value must reach 1.0
    // in both rounds.
    EXPECT_GE(rig.machine->getEnvironment().getPositionDeviationValue(), 1.0);
  }
  ON_CALL(rig.arm, getJointCorrection()).WillByDefault(testing::Return(math::Vector6d()));
  rig.machine->unlockProtectiveStop();
  EXPECT_FALSE(rig.machine->getPositionDeviationSeen());
}

}  // namespace

namespace {

// ---- the real-time data exchange's input watchdogs ----------------------------------------------------

TEST_F(RunningProgram, AnInputWatchdogOfTheRealTimeDataExchangeStopsTheProgramWithC207) {
  ASSERT_TRUE(running);
  EXPECT_EQ(rig.machine->getEnvironment().getRtDataExchange(), &rig.machine->getRtDataExchange());
  vada::IVADAVariableManager& variables = rig.machine->getRtDataExchange().getVariableManager();
  // Every second cycle an update is due; none comes.
  ASSERT_TRUE(variables.setWatchdog("input_int_register_0", 250.0, 2));
  // Three cycles are enough to include one where the update is due, and the loop ends at the first
  // stop so that this is the one examined.
  for (int i = 0; i < 3 && rig.arm.protectiveStops.empty(); ++i) rig.machine->step();
  ASSERT_TRUE(lastStop());
  EXPECT_EQ(lastStop()->getCode(), 207u);
  rig.arm.safetyMode = 3;
  ASSERT_TRUE(rig.cycleUntil([&] { return state() == run_state::STOPPED; }));
  // Stopped: the watchdogs are reset.
  rig.machine->step();
  EXPECT_EQ(variables.getWatchdogParameters("input_int_register_0").second, 0);
}

}  // namespace

namespace {

// The rig's own machine was built before the bus was installed and raised nothing. The second
// machine, built on the same device, finds the enabled bus without groups in its constructor, so
// the stop is there before any step has run.
TEST(RuntimeMachineConstruction, AnEnabledBusWithoutAxisGroupsRaisesC743A10) {
  MachineRig rig;
  rig.device->getExternalAxesBus().setImplementation(std::make_unique<axistest::ScriptedBus>());
  rig.device->getExternalAxesBus().enable(false);
  ASSERT_TRUE(rig.arm.protectiveStops.empty());
  runtime::RuntimeMachine second(*rig.device, rig.shadow, rig.sample.configuration, rig.compliance, *rig.sample.model,
                                 rig.calibration, *rig.sample.setup, nullptr, true, &rig.queue);
  ASSERT_EQ(rig.arm.protectiveStops.size(), 1u);
  EXPECT_EQ(rig.arm.protectiveStops[0].getCode(), 743u);
  EXPECT_EQ(rig.arm.protectiveStops[0].getSubCode(), 10u);
}

}  // namespace
