// The robot mode and the safety-stop state of the simulated devices.

#include <gtest/gtest.h>

#include "driverH5/dev/simulated/SimulatedModes.h"

namespace {

TEST(SimulationRobotMode, QueriesOfEveryMode) {
  // The reported mode equals the internal one except for 10, reported as 2, and 11, reported as 8.
  // The queries go by the internal mode: 8 counts as powered while 11 does not, although both
  // report 8.
  const struct {
    int32_t mode;
    int32_t reported;
    bool powered, idleToRunning, armBootingOrIdleToRunning;
  } cases[] = {
      {-1, -1, false, false, false}, {0, 0, false, false, false}, {1, 1, false, false, false},
      {2, 2, false, false, false},   {3, 3, false, false, false}, {4, 4, true, false, false},
      {5, 5, true, true, true},      {6, 6, true, true, true},    {7, 7, true, true, true},
      {8, 8, true, false, false},    {9, 9, false, false, false}, {10, 2, true, false, true},
      {11, 8, false, false, false},
  };
  dev::SimulationRobotModeWithROSPublisher robotMode;
  // A new object is already running before any mode has been set.
  EXPECT_TRUE(robotMode.isRunning());
  for (const auto& c : cases) {
    robotMode.set(c.mode);
    const dev::IRobotMode& m = robotMode;
    SCOPED_TRACE(c.mode);
    EXPECT_EQ(m.getInternalMode(), c.mode);
    EXPECT_EQ(m.getReportedMode(), c.reported);
    EXPECT_EQ(m.isPoweredOnOrArmActive(), c.powered);
    EXPECT_EQ(m.isIdleToRunning(), c.idleToRunning);
    // This query shares the column of isIdleToRunning because the two agree in each mode of the
    // table.
    EXPECT_EQ(m.areAllJointsIdleOrRunning(), c.idleToRunning);
    EXPECT_EQ(m.isArmBootingOrIdleToRunning(), c.armBootingOrIdleToRunning);
    // Exactly one of the single-mode queries answers for each mode.
    const bool single[] = {m.isNoController(), m.isDisconnected(), m.isConfirmSafety(), m.isBooting(),
                           m.isPowerOff(),     m.isPowerOn(),      m.isIdle(),          m.isBackdrive(),
                           m.isRunning(),      m.isUpdating(),     m.isPoweringOff(),   m.isArmBooting(),
                           m.isArmUpdating()};
    int answered = 0;
    for (bool b : single) answered += b ? 1 : 0;
    EXPECT_EQ(answered, 1);
    // The array lists the queries in the order of the mode numbers starting at -1, so the index is
    // mode + 1: mode -1 is at 0 and mode 11 at 12. The count above proves that a single query
    // answers, this line that it is the right one. Reordering the array breaks it.
    EXPECT_TRUE(single[c.mode + 1]);
  }
}

TEST(SimulationSafetyStopAccessor, StopQueriesAndStatusOfTheModesTheSimulatedDevicesEnter) {
  // Mode 8 answers only the combined query in the last column; it counts neither as stopped nor as
  // a fault.
  const struct {
    int32_t mode;
    bool stopped, protective, fault, faultStopOrViolation;
  } cases[] = {
      {1, false, false, false, false}, {2, false, false, false, false}, {3, true, true, false, true},
      {8, false, false, false, true},  {9, true, false, true, true},
  };
  dev::SimulationSafetyStopAccessor accessor;
  EXPECT_EQ(accessor.getSafetyMode(), dev::SAFETY_MODE_NORMAL);
  // The current mode and the last reported one are separate values with different starting points.
  EXPECT_EQ(accessor.getLastReportedMode(), dev::SAFETY_MODE_UNDEFINED_SAFETY_MODE);
  // One accessor passes through the modes in turn, so going from 3 to 8 also shows that an earlier
  // stop does not linger.
  for (const auto& c : cases) {
    accessor.setSafetyMode(c.mode);
    SCOPED_TRACE(c.mode);
    EXPECT_EQ(accessor.isStopped(), c.stopped);
    EXPECT_EQ(accessor.isProtectiveStopped(), c.protective);
    EXPECT_EQ(accessor.isFault(), c.fault);
    EXPECT_EQ(accessor.isFaultProtectiveStopOrViolation(), c.faultStopOrViolation);
    EXPECT_FALSE(accessor.isAnySafeguardStopped() || accessor.isAnyEmergencyStopped() || accessor.isViolation());
    // Only three fields are filled in, so the comparison also requires the remaining ones to keep
    // their defaults.
    dev::safetymode::SafetyStatus expected;
    expected.protectiveStopped = c.protective;
    expected.fault = c.fault;
    expected.safetyMode = c.mode;
    EXPECT_EQ(accessor.getSafetyStatus(), expected);
  }
}

}  // namespace
