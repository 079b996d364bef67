// The status light's colour and blinking by robot, safety, operational and
// control mode.

#include <gtest/gtest.h>

#include "driverH5/dev/StatusLightPattern.h"

using dev::StatusLight;
using dev::StatusLightPattern;
namespace light = dev::statuslight;

namespace {

// Unscoped on purpose of use: the values go into the int fields of the cases without a cast.
enum Robot { NO_CONTROLLER = -1, DISCONNECTED = 0, CONFIRM_SAFETY = 1, BOOTING = 2, POWER_OFF = 3,
             POWER_ON = 4, IDLE = 5, BACKDRIVE = 6, RUNNING = 7, UPDATING = 8, POWERING_OFF = 9,
             ARM_BOOTING = 10, ARM_UPDATING = 11 };
enum Safety { NORMAL = 1, REDUCED = 2, PROTECTIVE_STOP = 3, RECOVERY = 4, SAFEGUARD_STOP = 5,
              SYSTEM_EMERGENCY_STOP = 6, ROBOT_EMERGENCY_STOP = 7, VIOLATION = 8, FAULT = 9,
              VALIDATE_JOINT_ID = 10, UNDEFINED_SAFETY_MODE = 11, PROFISAFE_WAITING = 17,
              BRAKE_PIN_FAILURE = 21, SAFETY_PLANES_SAFEGUARD_STOP = 23 };

TEST(StatusLightPatternTest, ColourAndBlinkByMode) {
  struct Case {
    int safety, operational, control, robot;
    StatusLight colour;
    bool blinks;
  };
  // Some robot modes decide alone: powered off or updating is dark, booting is steady red and
  // backdrive blinks red, even during a stop. In the others a stop or fault gives cyan or blue.
  // Otherwise operational mode 1 shows green once running, blinking if reduced, and operational
  // mode 0 blinks red while running under control mode 1. The remaining combinations are steady
  // red.
  const Case cases[] = {
      {NORMAL, 1, 0, RUNNING, light::GREEN, false},
      {REDUCED, 1, 0, RUNNING, light::GREEN, true},
      {REDUCED, 1, 0, ARM_UPDATING, light::GREEN, true},
      {NORMAL, 1, 0, IDLE, light::RED, false},
      {NORMAL, 1, 1, POWER_ON, light::RED, false},
      {PROTECTIVE_STOP, 1, 0, IDLE, light::CYAN, false},
      {PROTECTIVE_STOP, 0, 1, IDLE, light::CYAN, false},
      {SAFETY_PLANES_SAFEGUARD_STOP, 0, 1, RUNNING, light::CYAN, false},
      {VALIDATE_JOINT_ID, 1, 0, RUNNING, light::CYAN, false},
      {ROBOT_EMERGENCY_STOP, 1, 0, POWER_ON, light::BLUE, false},
      {PROFISAFE_WAITING, 0, 0, ARM_BOOTING, light::BLUE, false},
      {FAULT, 1, 0, RUNNING, light::BLUE, false},
      {NORMAL, 0, 1, RUNNING, light::RED, true},
      {NORMAL, 0, 1, IDLE, light::RED, false},
      {NORMAL, 0, 0, RUNNING, light::RED, false},
      {UNDEFINED_SAFETY_MODE, 0, 1, RUNNING, light::RED, true},
      {BRAKE_PIN_FAILURE, 1, 0, RUNNING, light::GREEN, false},
      {PROTECTIVE_STOP, 1, 0, BOOTING, light::RED, false},
      {NORMAL, 1, 0, BACKDRIVE, light::RED, true},
      {ROBOT_EMERGENCY_STOP, 1, 0, BACKDRIVE, light::RED, true},
      {REDUCED, 1, 0, POWER_OFF, light::OFF, false},
      {ROBOT_EMERGENCY_STOP, 1, 0, POWER_OFF, light::OFF, false},
      {NORMAL, 1, 0, NO_CONTROLLER, light::OFF, false},
      {NORMAL, 1, 0, DISCONNECTED, light::OFF, false},
      {NORMAL, 1, 0, CONFIRM_SAFETY, light::OFF, false},
      {NORMAL, 1, 0, UPDATING, light::OFF, false},
      {REDUCED, 1, 0, POWERING_OFF, light::OFF, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "safety " << c.safety << " op " << c.operational << " control "
                                    << c.control << " robot " << c.robot);
    // The blink counter lives in the pattern, so a new one per case makes cycle 1 start from a
    // known count.
    StatusLightPattern pattern(500);
    EXPECT_EQ(pattern.isBlinking(c.safety, c.operational, c.control, c.robot), c.blinks);
    // Over two blink cycles: a blinking light is off while the counter is
    // below 250 and on from 250 to 499; a steady one is on every cycle.
    for (int cycle = 1; cycle <= 1000; ++cycle) {
      // The counter advances before the light is chosen: the first update already sees 1, and
      // update 500 wraps to 0 and is dark again.
      const StatusLight l = pattern.update(c.safety, c.operational, c.control, c.robot);
      const int counter = cycle % 500;
      const bool on = !c.blinks || counter >= 250;
      // ASSERT ends the test at the first wrong cycle, where EXPECT could print up to 1000
      // failures for one case.
      ASSERT_EQ(l, on ? c.colour : light::OFF) << "cycle " << cycle;
      ASSERT_EQ(pattern.getCounter(), c.blinks ? counter : 0);
      ASSERT_EQ(pattern.isInSecondHalf(), c.blinks && counter >= 250);
    }
  }
}

TEST(StatusLightPatternTest, SteadyModeRestartsTheBlinkCycle) {
  StatusLightPattern pattern(500);
  EXPECT_EQ(pattern.getLight(), (StatusLight{0, 0}));
  EXPECT_EQ(pattern.getHalfPeriod(), 250u);
  // 300 updates leave the counter at 300, in the lit half. The steady update then sets it to 0, so
  // the next reduced update counts 1 and is dark, where a kept counter would give 301 and green.
  for (int i = 0; i < 300; ++i) pattern.update(REDUCED, 1, 0, RUNNING);
  EXPECT_EQ(pattern.getLight(), light::GREEN);
  pattern.update(NORMAL, 1, 0, RUNNING);
  EXPECT_EQ(pattern.getCounter(), 0);
  EXPECT_EQ(pattern.update(REDUCED, 1, 0, RUNNING), light::OFF);
}

TEST(StatusLightPatternTest, PeriodZeroIsTreatedAsOne) {
  // With period 1 the half period is 1 / 2 = 0 in integer division and the counter wraps to 0 at
  // each update. Since 0 >= 0 holds, the light never goes dark.
  StatusLightPattern pattern(0);
  EXPECT_EQ(pattern.getPeriod(), 1u);
  EXPECT_EQ(pattern.update(REDUCED, 1, 0, RUNNING), light::GREEN);  // half period 0: always on
}

}  // namespace
