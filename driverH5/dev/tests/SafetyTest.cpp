/*
 * Exercises the driver's safety logic against fakes for the stop board, pendant, arm, fan and
 * setup. Two boards feed the object under test: status records parsed by the real SCB supply
 * inputs, plane triggers and limit state, while stop and fault bits reach it through the mode
 * handler, which reads a fake board. A test configures the IO entries first, then reports board or
 * stop state, then queries the safety object or reads the requested output bits back from the SCB.
 */
#include "driverH5/dev/Safety.h"

#include <gtest/gtest.h>

#include "driverH5/dev/OperationalModeHandler.h"
#include "driverH5/dev/SCB.h"
#include "driverH5/dev/SafetyModeHandler.h"
#include "driverH5/dev/tests/SafetyBoardTestSupport.h"

namespace {

using scbtest::StatusMessage;
namespace io = safety::io;

// gtest builds a new fixture for each test, so counters, stops and outputs start fresh. Loops over
// cases inside one test share the fixture and must reset what the case before left behind.
class SafetyTest : public ::testing::Test {
 protected:
  void SetUp() override { setup.setIo(ioConfig); }
  // Configures a two-port function whose halves sit in adjacent entries. The edit is followed by
  // setIo so that the safety object, which is given setup, and scb.update, which is handed
  // ioConfig, work from the same assignment.
  void assign(std::size_t entryA, uint8_t a, uint8_t b) {
    ioConfig.entry(entryA).number = a;
    ioConfig.entry(entryA + 1).number = b;
    setup.setIo(ioConfig);
  }
  // The board as both processors report it.
  void boardReports(StatusMessage a, StatusMessage b = StatusMessage()) {
    // Both records carry main state 253 and are parsed before the single update, so scb works on
    // the two processors together. Source 2 is processor A and source 4 is B. Leaving out b still
    // sends a default message for B.
    a.mainState(253);
    b.mainState(253);
    const auto ra = a.record(2);
    const auto rb = b.record(4);
    scb.parse(&ra);
    scb.parse(&rb);
    scb.update(registers.status, ioConfig);
  }
  // Replaces the whole stop state: arguments that are zero or left out clear what an earlier call
  // set. The handler's update follows so that its modes are worked out from the new bits.
  void stops(uint8_t emergency, uint8_t safeguard, uint8_t enabling, std::array<bool, 3> faults = {}) {
    stopBoard.emergency = emergency;
    stopBoard.safeguard = safeguard;
    stopBoard.enabling = enabling;
    stopBoard.faultFlags = faults;
    handler.update();
  }
  uint32_t outputs() const { return scb.getConfigurableDigitalOutputsRequested(); }
  // Sets every output high, then lets the safety outputs write.
  uint32_t writeOutputs() {
    // Starting from all ones makes a lowered port visible and leaves an untouched one at 1. To
    // show that a port is raised, a test has to start from zeros instead.
    for (unsigned p = 0; p < 8; ++p) scb.setConfigurableDigitalOutput(p, true);
    safetyObject.updateSafetyOutputs(robotMode);
    return outputs();
  }

  scbtest::FakeFanConf fan;
  scbtest::RecordingSetup setup;
  safety::SafetyIOConfiguration ioConfig;
  scbtest::RegisterFiles registers;
  dev::SCB scb{fan, nullptr};
  scbtest::FakeBoard stopBoard;
  dev::safetymode::SafetyModeHandler handler{&stopBoard, &setup, nullptr, nullptr, nullptr, nullptr};
  scbtest::FakeTP teachPendant;
  scbtest::FakeArm arm;
  scbtest::FixedRobotMode robotMode;
  // Members are built in declaration order and destroyed in reverse, so this one must stay behind
  // the objects it is given. The same handler fills two of its parameters.
  dev::Safety safetyObject{setup, scb, teachPendant, handler, handler, &arm};
};

// Stops and faults of all kinds are active, yet with no output assigned port 3 keeps the value set
// directly: 1 << 3 = 0x08.
TEST_F(SafetyTest, NothingConfiguredWritesNothing) {
  scb.setConfigurableDigitalOutput(3, true);
  stops(0x01, 0x01, 0x01, {true, true, true});
  safetyObject.updateSafetyOutputs(robotMode);
  EXPECT_EQ(outputs(), 0x08u);
}

TEST_F(SafetyTest, OutputFunctionsDriveBothPortsOfTheirPair) {
  struct Case {
    const char* name;
    std::size_t entry;
    uint8_t emergency, safeguard, enabling;
    bool high;
  };
  // The polarity depends on the function: the moving outputs are low while moving, and the
  // not-stopping outputs go high once a stop is active. The system e-stop outputs answer to the
  // robot's own stop (0x01), not to the system stop (0x10).
  const Case cases[] = {
      {"robot e-stop lowers system e-stop outputs", io::SYSTEM_EMERGENCY_STOP_OUTPUT, 0x01, 0, 0, false},
      {"system e-stop alone keeps them high", io::SYSTEM_EMERGENCY_STOP_OUTPUT, 0x10, 0, 0, true},
      {"not stopping: a safeguard stop raises them", io::ROBOT_NOT_STOPPING_OUTPUT, 0, 0x01, 0, true},
      {"not stopping: no stop keeps them low", io::ROBOT_NOT_STOPPING_OUTPUT, 0, 0, 0, false},
      {"enabling stop lowers three-position outputs", io::THREE_POSITION_ENABLING_OUTPUT, 0, 0, 0x01, false},
      {"enabling stop raises not-three-position outputs", io::NOT_THREE_POSITION_ENABLING_OUTPUT, 0, 0, 0x02, true},
      {"no enabling stop: not-three-position low", io::NOT_THREE_POSITION_ENABLING_OUTPUT, 0, 0, 0, false},
      {"moving at start lowers moving outputs", io::ROBOT_MOVING_OUTPUT, 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    // Drops the function of the case before, which would otherwise stay configured on ports 2 and
    // 5 and write to them as well. assign() passes the fresh configuration on to setup.
    ioConfig = safety::SafetyIOConfiguration();
    assign(c.entry, 2, 5);
    stops(c.emergency, c.safeguard, c.enabling);
    const uint32_t written = writeOutputs();
    // Ports 2 and 5 give 0x24, so the others must read 0xFF & ~0x24 = 0xDB. Ports that are not
    // neighbours show that the second one comes from its own entry.
    const uint32_t pair = (1u << 2) | (1u << 5);
    EXPECT_EQ(written & pair, c.high ? pair : 0u) << c.name;
    EXPECT_EQ(written & ~pair, 0xFFu & ~pair) << c.name << ": other ports untouched";
  }
}

// A protective stop is raised on the handler, not through a board bit, and does not count as
// stopping. With no other stop active, ports 0 and 1 are driven to the low, not-stopping level.
TEST_F(SafetyTest, ProtectiveStopAloneIsNotStopping) {
  assign(io::ROBOT_NOT_STOPPING_OUTPUT, 0, 1);
  handler.protectiveStop(150, 0, 1);
  stops(0, 0, 0);
  EXPECT_TRUE(handler.isProtectiveStopped());
  EXPECT_TRUE(safetyObject.isNotStopping());
  EXPECT_EQ(writeOutputs() & 0x3u, 0u);
}

TEST_F(SafetyTest, ReducedModeOutputs) {
  assign(io::REDUCED_MODE_OUTPUT, 0, 1);
  assign(io::NOT_REDUCED_MODE_OUTPUT, 6, 7);
  // The mask 0xC3 picks ports 0, 1, 6 and 7. No board report has come in yet, and that counts as
  // not reduced.
  EXPECT_EQ(writeOutputs() & 0xC3u, 0x03u) << "not reduced: reduced ports high, not-reduced low";
  struct Case {
    const char* name;
    StatusMessage a;
  };
  const Case cases[] = {{"reduced limit state", StatusMessage().limitState(3)},
                        {"recovery reduced", StatusMessage().limitState(5)},
                        {"indicated by the board", StatusMessage().limitState(4).set(33, 1)}};
  for (const Case& c : cases) {
    // B repeats A's limit state, read back from byte 2 of A's message, but not field 33. In the
    // last case both sides therefore report limit state 4, and processor A's indication alone
    // makes the mode reduced.
    boardReports(c.a, StatusMessage().limitState(c.a.bytes[2]));
    EXPECT_TRUE(safetyObject.isReducedMode()) << c.name;
    EXPECT_EQ(writeOutputs() & 0xC3u, 0xC0u) << c.name << ": reduced ports low, not-reduced high";
  }
  // Takes the indication away and puts scb back to limit state 4, so that the reduced mode checked
  // next has to come through the handler and its fake board.
  boardReports(StatusMessage().limitState(4), StatusMessage().limitState(4));
  stopBoard.limitState = 3;  // the limit accessor alone
  EXPECT_TRUE(safetyObject.isReducedMode());
}

// One moving sample keeps the flag up through 499 still samples, and the 500th clears it. The
// count is in calls to updateMoving, not in elapsed time.
TEST_F(SafetyTest, MovingCounter) {
  robotMode.mode = 7;
  safetyObject.updateMoving(true, robotMode);
  for (int i = 0; i < 499; ++i) safetyObject.updateMoving(false, robotMode);
  EXPECT_TRUE(safetyObject.isMoving());
  safetyObject.updateMoving(false, robotMode);
  EXPECT_FALSE(safetyObject.isMoving());
  robotMode.mode = 3;  // not powered: a moving flag does not count
  safetyObject.updateMoving(true, robotMode);
  EXPECT_FALSE(safetyObject.isMoving());
}

TEST_F(SafetyTest, SafeHome) {
  math::Vector6d home(0.1, -1.0, 1.5, 0.0, 2.0, 3.0);
  math::Q homeQ(home);
  setup.setSafeHomePosition(&homeQ);
  setup.setSafeHomeEnabled(true);
  struct Case {
    const char* name;
    double offset;
    double speed;
    int32_t mode;
    bool enabled;
    bool atHome;
  };
  // The cases break one condition at a time and bracket the limits: an offset of 0.016 passes and
  // 0.018 fails, a speed of 0.001 passes and 0.002 fails. Robot modes 5 and 7 can be at home, mode
  // 4 cannot.
  const Case cases[] = {{"0.016 away", 0.016, 0.0, 7, true, true},  {"0.018 away", 0.018, 0.0, 7, true, false},
                        {"idle", 0.0, 0.0, 5, true, true},          {"power on", 0.0, 0.0, 4, true, false},
                        {"moving", 0.0, 0.002, 7, true, false},     {"slow enough", 0.0, 0.001, 7, true, true},
                        {"not in use", 0.0, 0.0, 7, false, false}};
  for (const Case& c : cases) {
    math::Vector6d at = home;
    // One joint out of place is enough: index 4 goes from 2.0 to 2.018 while the others match
    // exactly.
    at[4] += c.offset;
    arm.positions = math::Q(at);
    arm.speeds = math::Vector6d(0, 0, c.speed, 0, 0, 0);
    robotMode.mode = c.mode;
    setup.setSafeHomeEnabled(c.enabled);
    EXPECT_EQ(safetyObject.isAtSafeHome(robotMode), c.atHome) << c.name;
  }
  // A null arm means not at home. The loop ended with mode 7 and zero speed, and the enable flag
  // and position are put right here, so the null arm is the sole reason for false.
  dev::Safety noArm{setup, scb, teachPendant, handler, handler, nullptr};
  setup.setSafeHomeEnabled(true);
  arm.positions = homeQ;
  EXPECT_FALSE(noArm.isAtSafeHome(robotMode));
  // The safe-home outputs are high at home.
  assign(io::SAFE_HOME_OUTPUT, 3, 4);
  arm.speeds = math::Vector6d();
  robotMode.mode = 7;
  // From a start of zeros, bits 3 and 4 (0x08 + 0x10 = 0x18) can be set only by the safety write.
  for (unsigned p = 0; p < 8; ++p) scb.setConfigurableDigitalOutput(p, false);
  safetyObject.updateSafetyOutputs(robotMode);
  EXPECT_EQ(outputs(), 0x18u);
}

TEST_F(SafetyTest, PlaneGroupsDriveTheirOwnPairs) {
  // Planes 0 and 1 feed group 1, plane 5 group 3, plane 2 names group 4
  // (not a group), plane 6 is half configured.
  auto plane = [&](uint8_t i, uint8_t a, uint8_t b) {
    // The A and B halves lie in separate blocks indexed by plane number, so assign(), which writes
    // neighbouring entries, does not fit here. In the full configurations half A holds the group
    // number.
    ioConfig.entry(io::PLANE_OUTPUT_A + i).number = a;
    ioConfig.entry(io::PLANE_OUTPUT_B + i).number = b;
  };
  // Group g drives outputs 2g and 2g + 1. Group 4 would mean 8 and 9, beyond the eight ports, so
  // plane 2 must write nothing.
  plane(0, 1, 0);
  plane(1, 1, 0);
  plane(5, 3, 0);
  plane(2, 4, 0);
  plane(6, 0, 255);
  setup.setIo(ioConfig);
  // Field 38 holds one bit per plane, so 0x02 is plane 1. It lowers the pair although plane 0 of
  // the same group is quiet, and processor A's report alone is enough: 0xFF & ~0x0C = 0xF3.
  boardReports(StatusMessage().set(38, 0x02));  // plane 1 triggered
  EXPECT_EQ(writeOutputs(), 0xF3u) << "group 1 (outputs 2, 3) low; group 3 (6, 7) high; 0, 1, 4, 5 untouched";
  // The default message for A takes plane 1's trigger away, and 0x20 is bit 5. Group 1 is now
  // raised from zero: (1 << 2) | (1 << 3) = 0x0C.
  boardReports(StatusMessage(), StatusMessage().set(38, 0x20));  // plane 5 on processor B
  for (unsigned p = 0; p < 8; ++p) scb.setConfigurableDigitalOutput(p, false);
  safetyObject.updateSafetyOutputs(robotMode);
  EXPECT_EQ(outputs(), 0x0Cu) << "group 1 high, group 3 low";
}

TEST_F(SafetyTest, StatusRecordFields) {
  dev::OperationalModeHandler operational(setup, scb);
  struct Case {
    const char* name;
    uint8_t emergency, safeguard, enabling;
    std::array<bool, 3> faults;
    bool protective;
    dev::ScbSafetyStatus expected;
  };
  // Builds an expected record from indices into the table of field addresses: {2, 9} sets
  // anySafeguardOrEnablingStop and automaticModeSafeguardStopped. A row inserted into the table
  // shifts the indices used by the cases below.
  auto status = [](std::initializer_list<int> flags) {
    dev::ScbSafetyStatus s;
    bool* fields[] = {&s.anyFault,         &s.anyViolationOrEmergencyStop,   &s.anySafeguardOrEnablingStop,
                      &s.robotEmergencyStopped, &s.systemEmergencyStopped,  &s.reducedMode,
                      &s.moving,           &s.atSafeHome,                    &s.safeguardStopped,
                      &s.automaticModeSafeguardStopped, &s.threePositionEnablingStopped, &s.violation,
                      &s.fault};
    for (int f : flags) *fields[f] = true;
    s.moving = true;  // the counter starts at 0
    s.limitState = 4;
    return s;
  };
  // A stop, violation or fault sets its own flag plus a summary flag from indices 0 to 2. The last
  // three cases set neither kind.
  const Case cases[] = {
      {"automatic-mode safeguard stop", 0, 0x02, 0, {}, false, status({2, 9})},
      {"IMMI emergency stop", 0x02, 0, 0, {}, false, status({1, 4})},
      {"robot emergency stop", 0x20, 0, 0, {}, false, status({1, 3})},
      {"safeguard stop", 0, 0x01, 0, {}, false, status({2, 8})},
      {"enabling stop", 0, 0, 0x02, {}, false, status({2, 10})},
      {"fault", 0, 0, 0, {true, false, false}, false, status({0, 12})},
      {"violation", 0, 0, 0, {false, true, false}, false, status({1, 11})},
      {"protective stop alone", 0, 0, 0, {}, true, status({})},
      {"brake-pin failure alone", 0, 0, 0, {false, false, true}, false, status({})},
      {"waiting for parameters alone", 0x08, 0, 0, {}, false, status({})},
  };
  // Limit state 4 from both processors matches the limitState expected in all cases and keeps
  // reducedMode clear.
  boardReports(StatusMessage().limitState(4), StatusMessage().limitState(4));
  for (const Case& c : cases) {
    // The handler lives through the whole loop, so a protective stop must be reset or it would
    // carry over into later cases. stops() then runs the handler's update with the change in
    // place.
    if (c.protective)
      handler.protectiveStop(150, 0, 1);
    else
      handler.resetProtectiveStop();
    stops(c.emergency, c.safeguard, c.enabling, c.faults);
    EXPECT_EQ(safetyObject.getScbSafetyStatus(robotMode, operational), c.expected) << c.name;
  }
}

TEST_F(SafetyTest, StatusRecordCarriesTheOperationalMode) {
  assign(io::OPERATIONAL_MODE_INPUT, 0, 1);
  dev::OperationalModeHandler operational(setup, scb);
  // Even configurable inputs arrive from processor A and odd ones from B, so 0x01 on both sides
  // makes ports 0 and 1 active. An active pair selects operational mode 2, which the record has to
  // pass on.
  boardReports(StatusMessage().setU16(21, 0x01), StatusMessage().setU16(21, 0x01));
  boardReports(StatusMessage().setU16(21, 0x01), StatusMessage().setU16(21, 0x01));  // flags need mode 2
  EXPECT_EQ(safetyObject.getScbSafetyStatus(robotMode, operational).operationalMode, 2);
}

TEST_F(SafetyTest, ThreePositionEnablingPressed) {
  struct Case {
    const char* name;
    bool useTP3PE;
    bool inputsConfigured;
    int32_t inputType;
    bool flag2;
    bool boardInput;
    bool pressed;
  };
  // Two parts must both hold. The pendant part applies while useTP3PE is set and fails for input
  // type 2 without flag 2. The input part applies once a pair is configured and needs it high. A
  // part that does not apply counts as pressed, so with neither the result is true.
  const Case cases[] = {
      {"pendant device, no inputs, plain pendant", true, false, 0, false, false, true},
      {"pendant device, no inputs, enabling pendant released", true, false, 2, false, true, false},
      {"pendant device, no inputs, enabling pendant pressed", true, false, 2, true, false, true},
      {"pendant device, inputs, pendant released", true, true, 2, false, true, false},
      {"pendant device, inputs, pendant pressed, inputs low", true, true, 2, true, false, false},
      {"pendant device, inputs high", true, true, 0, false, true, true},
      {"no pendant device, no inputs", false, false, 2, false, false, true},
      {"no pendant device, inputs low", false, true, 2, true, false, false},
      {"no pendant device, inputs high", false, true, 0, false, true, true},
  };
  for (const Case& c : cases) {
    ioConfig = safety::SafetyIOConfiguration();
    if (c.inputsConfigured) assign(io::THREE_POSITION_ENABLING_INPUT, 4, 5);
    // assign() is skipped when a case wants no inputs, so this call is what removes an earlier
    // case's pair from setup.
    setup.setIo(ioConfig);
    setup.setUseTP3PE(c.useTP3PE);
    teachPendant.inputType = c.inputType;
    teachPendant.flag2 = c.flag2;
    const uint16_t bits = c.boardInput ? 0x04 : 0x00;  // configurable 4 (A bit 2) and 5 (B bit 2)
    boardReports(StatusMessage().setU16(21, bits), StatusMessage().setU16(21, bits));
    boardReports(StatusMessage().setU16(21, bits), StatusMessage().setU16(21, bits));
    EXPECT_EQ(safetyObject.isThreePositionEnablingPressed(), c.pressed) << c.name;
  }
}

// --- operational mode --------------------------------------------------------

TEST_F(SafetyTest, OperationalModeSources) {
  // Built on the fake board instead of scb, so that the board's combined mode and its input flag
  // can be set directly.
  dev::OperationalModeHandler operational(setup, stopBoard);
  // Clients see another numbering: modes 0, 1 and 2 are given to them as 2, 0 and 1.
  EXPECT_EQ(operational.getOperationalMode(), 0);
  EXPECT_EQ(operational.getClientOperationalMode(), 2);
  operational.setOperationalMode(2);
  EXPECT_EQ(operational.getClientOperationalMode(), 1);
  setup.setProfisafeEnabled(true);  // only one of the two settings
  // The board says 1, but while one setting is missing the mode set by hand, 2, stays in force.
  stopBoard.operationalMode = 1;
  EXPECT_EQ(operational.getOperationalMode(), 2);
  setup.setProfisafeOperationalMode(true);
  EXPECT_EQ(operational.getOperationalMode(), 1);
  EXPECT_EQ(operational.getClientOperationalMode(), 0);
  // The input pair decides over both: inactive AUTOMATIC, active MANUAL.
  assign(io::OPERATIONAL_MODE_INPUT, 3, 7);
  // The board's combined mode is 2 while the inactive pair selects 1, which shows that the pair
  // takes precedence.
  stopBoard.operationalMode = 2;
  EXPECT_EQ(operational.getOperationalMode(), 1);
  stopBoard.operationalModeInput = true;
  EXPECT_EQ(operational.getOperationalMode(), 2);
  // Port 8 is no configurable input: the pair is unassigned.
  assign(io::OPERATIONAL_MODE_INPUT, 3, 8);
  EXPECT_FALSE(dev::OperationalModeHandler::isInputPairAssigned(setup));
  EXPECT_EQ(operational.getOperationalMode(), 2) << "the board's combined mode again";
}

}  // namespace
