/*
 * Takes a safety limit set from raw configuration values through normalisation, tolerances,
 * validation, printing and the per-cycle TCP speed ramp. Tests of raw input start from one valid
 * record and change a few fields, so a failing check points to the changed value. The ramp tests
 * connect the set to an API limit holder and call update() once per simulated cycle.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "driverH5/safety/SafetyAPILimits.h"
#include "driverH5/safety/SafetyLimits.h"
#include "utility/Log.h"

using namespace safety;

namespace {

// The orientation vector has length 2, so a result of 1.0 proves that it was normalised. The
// joints get a finite range of one revolution each way, so none counts as unlimited.
RawSafetyLimitsH5 validRaw() {
  RawSafetyLimitsH5 raw;
  raw.maxTcpSpeed = 1.0f;
  raw.maxForce = 150.0f;
  raw.maxPower = 300.0f;
  raw.maxMomentum = 10.0f;
  raw.maxElbowSpeed = 1.0f;
  raw.maximumTcpOrientationDeviation = 3.0f;
  raw.tcpOrientationVector = {0.0f, 0.0f, 2.0f};
  raw.maxJointSpeed = std::vector<float>(6, 3.0f);
  raw.minJointRevolutions.fill(-1);
  raw.maxJointRevolutions.fill(1);
  return raw;
}

}  // namespace

TEST(SafetyLimits, DefaultsAreLimitedAndValid) {
  SafetyLimitsH5 limits("L", nullptr, true);
  limits.setDefaults();
  for (std::size_t j = 0; j < 6; ++j) EXPECT_FALSE(limits.isJointUnlimited(j));
  EXPECT_TRUE(limits.isValid());
  EXPECT_DOUBLE_EQ(limits.getMaxTcpSpeed(), 0.25);  // never updated: configured value
}

TEST(SafetyLimits, FromRawNormalisesAndFlags) {
  RawSafetyLimitsH5 raw = validRaw();
  raw.maxJointRevolutions[2] = 2147483647;
  // Written as a subtraction because 2147483648 does not fit an int. With both ends at the int
  // extremes, joint 2 counts as unlimited.
  raw.minJointRevolutions[2] = -2147483647 - 1;
  raw.plane[0].coefficients = {0.0f, 0.0f, 2.0f, 0.5f};
  raw.plane[1].coefficients = {0.0f, 0.0f, 0.0f, 0.2f};
  // The magnitude decides and has to exceed 0.5: 0.4 and -0.5 leave the elbow unrestricted, 0.6
  // and -0.7 restrict it.
  const float flags[4] = {0.4f, -0.5f, 0.6f, -0.7f};
  for (int i = 0; i < 4; ++i) raw.plane[i].restrictElbow = flags[i];
  raw.plane[2].coefficients = {1.0f, 0.0f, 0.0f, 0.3f};
  SafetyLimitsH5 limits("L", nullptr, true);
  limits.setFromRaw(raw);

  EXPECT_TRUE(limits.isJointUnlimited(2));
  EXPECT_FALSE(limits.isJointUnlimited(1));
  EXPECT_DOUBLE_EQ(limits.getTcpOrientationVector()[2], 1.0);
  EXPECT_DOUBLE_EQ(limits.getPlane(0).nz, 1.0);
  EXPECT_DOUBLE_EQ(limits.getPlane(0).offset, 0.5);  // offset not divided by the norm
  EXPECT_TRUE(limits.getPlane(1).hasZeroNormal());
  EXPECT_FALSE(limits.planeRestrictsElbow(0));
  EXPECT_FALSE(limits.planeRestrictsElbow(1));
  EXPECT_TRUE(limits.planeRestrictsElbow(2));
  EXPECT_TRUE(limits.planeRestrictsElbow(3));
  EXPECT_TRUE(limits.planeRestrictsToolFlange(5));  // raw default 1.0

  SafetyTolerancesH5 t;
  t.initialise(150.0);
  limits.applyTolerances(t);
  EXPECT_DOUBLE_EQ(limits.getPlane(1).offset, static_cast<double>(0.2f));  // zero normal: no plane tolerance
  EXPECT_NEAR(limits.getPlane(2).offset, 0.3 - 0.001, 1e-7);

  RawSafetyLimitsH5 zero = validRaw();
  // A zero vector has no length to divide by; it has to stay zero instead of turning into NaN.
  zero.tcpOrientationVector = {0.0f, 0.0f, 0.0f};
  limits.setFromRaw(zero);
  EXPECT_DOUBLE_EQ(limits.getTcpOrientationVector()[2], 0.0);
}

TEST(SafetyLimits, TooManyJointSpeedsThrowAfterTheSpeeds) {
  RawSafetyLimitsH5 raw = validRaw();
  raw.maxJointSpeed = std::vector<float>(7, 1.5f);
  SafetyLimitsH5 limits("L", nullptr, true);
  // The six speeds that fit are stored before the exception, while the joint revolutions come
  // later and so keep 0 instead of the raw -1.
  EXPECT_THROW(limits.setFromRaw(raw), std::out_of_range);
  EXPECT_DOUBLE_EQ(limits.getMaxJointSpeed()[5], 1.5);
  EXPECT_EQ(limits.getMinJointPosition().revolutions[0], 0);  // not reached
}

TEST(SafetyLimits, ToleranceExamples) {
  struct Case {
    double speed, expected;
  } cases[] = {{1.0, 0.85}, {0.25, 0.19}, {0.5, 0.4025}};
  SafetyTolerancesH5 t;
  t.initialise(150.0);
  for (const Case& c : cases) {
    SafetyLimitsH5 limits("L", nullptr, true);
    RawSafetyLimitsH5 raw = validRaw();
    raw.maxTcpSpeed = static_cast<float>(c.speed);
    limits.setFromRaw(raw);
    limits.applyTolerances(t);
    EXPECT_NEAR(limits.getConfiguredMaxTcpSpeed(), c.expected, 1e-12) << c.speed;
    EXPECT_DOUBLE_EQ(limits.getMaxMomentum(), 7.5);
  }
  SafetyTolerancesH5 t150, t80;
  t150.initialise(150.0);
  t80.initialise(80.0);
  EXPECT_DOUBLE_EQ(t150.forceTolerance, 25.0);
  EXPECT_DOUBLE_EQ(t80.forceTolerance, 20.0);
}

TEST(SafetyLimits, InvalidJointRangeLogsAndOtherChecksRun) {
  RawSafetyLimitsH5 raw = validRaw();
  // One revolution is 2π, so the minimum becomes 6.283185 and lies above the maximum of 0.
  raw.minJointRevolutions[3] = 1;
  raw.maxJointRevolutions[3] = 0;
  raw.maximumTcpOrientationDeviation = -1.0f;
  SafetyLimitsH5 limits("L", nullptr, true);
  limits.setFromRaw(raw);
  utility::LogCapture capture;
  // isValid() does the logging and carries on after the failed joint, so one call yields both
  // messages.
  EXPECT_FALSE(limits.isValid());
  EXPECT_TRUE(capture.contains(
      "Error: Minimum and maximum joint position is in violation for joint 3, Min = 6.283185 and "
      "Max = 0.000000"));
  EXPECT_TRUE(capture.contains("Error: TCP orientation deviation is in violation."));
  EXPECT_FALSE(capture.contains("General limits"));
}

TEST(SafetyLimits, RecoverySetPrintsItsStoppingLimits) {
  SafetyLimitsH5 recovery = SafetyLimitsH5::makeRecoveryModeLimits(nullptr);
  std::ostringstream os;
  os << recovery;
  const std::string text = os.str();
  EXPECT_NE(text.find("maxStoppingDistance = 1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("maxStoppingTime = 1\n"), std::string::npos);
  EXPECT_NE(text.find("plane0 = [0, 0, 0, 0] (TOOL)\n"), std::string::npos);
  EXPECT_NE(text.find("tcpOrientationVector = [0.00000, 0.00000, 1.00000]\n"), std::string::npos);
  EXPECT_NE(text.find("minJointRevolutions = [-2147483647, "), std::string::npos);
  EXPECT_EQ(recovery.getLimitSetType(), LIMIT_SET_RECOVERY);
  EXPECT_EQ(recovery.getName(), "RecoveryModeLimits");
  EXPECT_FALSE(recovery.getUpdateEachCycle());
}

// The effective TCP speed follows the safety API limit by 3 × 0.002 per cycle.
TEST(SafetyLimits, TcpSpeedRampsTowardTheApiLimit) {
  // Declared before the holder and the limits, because the holder is given its address and the
  // limits are given the holder's; it is destroyed last.
  SafetyTolerancesH5 tolerances;
  SafetyAPILimitHolder holder;
  holder.setTolerances(&tolerances);
  SafetyLimitsH5 limits("L", &holder, true);
  limits.setMaxTcpSpeed(0.5);

  limits.update();  // no API limit: configured value at once
  EXPECT_DOUBLE_EQ(limits.getMaxTcpSpeed(), 0.5);

  holder.setGeneralSpeedLimit(0.4);  // 0.1 below the configured limit
  double previous = 0.5;
  int cycles = 0;
  // The cycle cap ends the loop should the speed stop falling before it reaches 0.4.
  while (limits.getMaxTcpSpeed() > 0.4 && cycles < 100) {
    limits.update();
    const double now = limits.getMaxTcpSpeed();
    EXPECT_LE(previous - now, 0.006 + 1e-12);
    previous = now;
    ++cycles;
  }
  EXPECT_DOUBLE_EQ(limits.getMaxTcpSpeed(), 0.4);
  EXPECT_EQ(cycles, 17);  // 16 full steps of 0.006, then the rest
}

TEST(SafetyLimits, FirstUpdateRampsFromTheConfiguredSpeed) {
  SafetyTolerancesH5 tolerances;
  SafetyAPILimitHolder holder;
  holder.setTolerances(&tolerances);
  holder.setGeneralSpeedLimit(0.1);
  SafetyLimitsH5 limits("L", &holder, true);
  RawSafetyLimitsH5 raw = validRaw();  // configured 1.0, effective never set
  limits.setFromRaw(raw);
  // With no effective speed yet, the ramp starts at the configured 1.0, so the first cycle gives
  // 0.994 and does not jump to the API limit of 0.1.
  limits.update();
  EXPECT_NEAR(limits.getMaxTcpSpeed(), 1.0 - 0.006, 1e-12);
}

TEST(SafetyLimits, LimitRateAndToleranceFormula) {
  // A change is cut to 0.004 in either direction, and a smaller one such as 0.001 passes
  // unchanged.
  EXPECT_FLOAT_EQ(limitRate(1.0f, 0.0f), 0.004f);
  EXPECT_FLOAT_EQ(limitRate(-1.0f, 0.0f), -0.004f);
  EXPECT_FLOAT_EQ(limitRate(0.001f, 0.0f), 0.001f);
  // The tolerance stays between 0.06 and 0.15, even for a negative speed.
  EXPECT_DOUBLE_EQ(tcpSpeedToleranceFor(-1.0), 0.06);
  EXPECT_DOUBLE_EQ(tcpSpeedToleranceFor(2.0), 0.15);
}
