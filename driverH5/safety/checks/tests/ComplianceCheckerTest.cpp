// The compliance checker: the dispatch of a cycle's check by the state
// flags, the smooth increase of the scale with its reason code, the choice
// of the parameter set, the setup following the safety mode, and the small
// queries.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "driverH5/safety/checks/ComplianceH5.h"
#include "driverH5/safety/checks/tests/ComplianceFixture.h"
#include "exceptions/ScriptExceptions.h"
#include "testsupport/TestEnvironment.h"

namespace {

using math::Q;
using math::Vector6d;
using safety::ComplianceResult;

class ComplianceChecker : public checkstest::ComplianceFixture {
 protected:
  safety::ComplianceCycleInput stillInput() const {
    safety::ComplianceCycleInput input;
    input.target.positions = q;
    return input;
  }
};

class NullSink : public safety::IComplianceErrorSink {
 public:
  void reportError(const errorcodes::ErrorBase&, bool) override { ++reports; }
  int reports = 0;
};

TEST_F(ComplianceChecker, DispatchTableOfTheCycle) {
  enum Outcome { FullX, FullZero, HoldKeep, HoldStart, TorqueAndPower };
  struct Case {
    const char* what;
    bool flags04, forced, retracting;
    int32_t holdMode;
    bool flag5;
    int32_t endCode;
    Outcome outcome;
  };
  const Case cases[] = {
      {"stop flag, forced, no hold", true, true, false, 0, false, 0, FullZero},
      {"stop flag, retracting to end code 3", true, false, true, 0, false, 3, FullX},
      {"stop flag, retracting, other end code", true, false, true, 0, false, 2, FullZero},
      {"stop flag, forced, hold 1", true, true, false, 1, false, 0, HoldStart},
      {"stop flag, forced, hold 2", true, true, false, 2, false, 0, HoldKeep},
      {"stop flag alone", true, false, false, 0, false, 0, FullZero},
      {"stop flag, hold 2", true, false, false, 2, true, 0, HoldKeep},
      {"forced", false, true, false, 0, false, 0, FullX},
      {"forced with flag 5", false, true, false, 0, true, 0, FullZero},
      {"retracting with flag 5 to end code 3", false, false, true, 0, true, 3, FullX},
      {"forced, hold 1", false, true, false, 1, false, 0, HoldStart},
      {"flag 5 alone", false, false, false, 0, true, 0, FullZero},
      {"flag 5, hold 2", false, false, false, 2, true, 0, HoldKeep},
      {"nothing set", false, false, false, 0, false, 0, TorqueAndPower},
      {"hold 2 without flag 5", false, false, false, 2, false, 0, TorqueAndPower},
  };
  const double x = 0.5;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    compliance->setTimeScale(ComplianceResult(0.3, 7), ComplianceResult(0.2, 8));
    safety::ComplianceCycleInput input = stillInput();
    input.state.stopFlags[2] = c.flags04;
    input.state.stopFlags[5] = c.flag5;
    input.state.holdMode = c.holdMode;
    input.state.endCode = c.endCode;
    const safety::CycleResults r = compliance->computeCycleResults(input, c.forced, c.retracting, 0, readings, x);
    switch (c.outcome) {
      case FullX:
      case FullZero:
        EXPECT_EQ(r.timeValue, c.outcome == FullX ? x : 0.0);
        // The secondary result is the limiter's own result scaled by x.
        EXPECT_NE(r.secondary.getReason(), -1);
        EXPECT_LE(r.secondary.getScale(), x);
        EXPECT_EQ(r.secondary.getReasonBits(), 0u);
        break;
      case HoldKeep:
        EXPECT_EQ(r.timeValue, x);
        EXPECT_EQ(r.main.getScale(), 0.3);
        EXPECT_EQ(r.main.getReason(), 7);
        EXPECT_EQ(r.secondary.getScale(), 0.2);
        EXPECT_EQ(r.secondary.getReason(), 8);
        break;
      case HoldStart:
        EXPECT_EQ(r.timeValue, x);
        EXPECT_EQ(r.main.getScale(), x);
        EXPECT_EQ(r.main.getReason(), -1);
        EXPECT_EQ(r.secondary.getScale(), x);
        EXPECT_EQ(r.secondary.getReason(), -1);
        break;
      case TorqueAndPower:
        EXPECT_EQ(r.timeValue, x);
        EXPECT_EQ(r.secondary.getScale(), 1.0);
        EXPECT_EQ(r.secondary.getReason(), -1);
        break;
    }
  }
}

TEST_F(ComplianceChecker, SmoothScaleIncrease) {
  struct Case {
    const char* what;
    double current;
    ComplianceResult next;
    double secondary;
    bool rampBefore;
    double scale;  // expected
    int32_t reason;
    bool rampAfter;
  };
  const Case cases[] = {
      {"a decrease passes at once", 0.6, ComplianceResult(0.4, 8), 1.0, true, 0.4, 8, false},
      {"at most 0.85 of the secondary passes", 0.2, ComplianceResult(0.8, 8), 1.0, false, 0.8, 8, false},
      {"above it rises by the step, reason 57", 0.2, ComplianceResult(1.0, 1), 1.0, false, 0.9247000000000001, 57,
       false},
      {"the next cycle rises further", 0.9247, ComplianceResult(1.0, 1), 1.0, true, 0.9628006, 57, false},
      {"below 1 the reason of the request stays", 0.9247, ComplianceResult(0.95, 8), 1.0, true, 0.9377006, 8, false},
      {"within reach of the ramp: the request", 0.5, ComplianceResult(0.8, 8), 1.0, true, 0.8, 8, false},
      {"no band above a secondary of 0", 0.0, ComplianceResult(0.5, 8), 0.0, true, 0.5, 8, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    compliance->setTimeScale(ComplianceResult(c.current, 1), ComplianceResult(c.secondary, 1));
    if (c.rampBefore) {
      // A ramp from far below leaves the flag set.
      compliance->setTimeScale(ComplianceResult(0.01, 1), ComplianceResult(1.0, 1));
      ASSERT_LT(compliance->smoothScaleIncrease({ComplianceResult(1.0, 1), ComplianceResult(1.0, 1)}).getScale(),
                1.0);
      ASSERT_TRUE(compliance->isRampActive());
      compliance->setTimeScale(ComplianceResult(c.current, 1), ComplianceResult(c.secondary, 1));
    }
    const ComplianceResult r = compliance->smoothScaleIncrease({c.next, ComplianceResult(c.secondary, 1)});
    EXPECT_NEAR(r.getScale(), c.scale, 1e-12);
    EXPECT_EQ(r.getReason(), c.reason);
    const bool held = r.getScale() < c.next.getScale();
    EXPECT_EQ(compliance->isRampActive(), held || c.rampAfter);
  }
}

// Through the whole cycle: a still arm asked for full speed from a low
// scale climbs over a few cycles, reporting 57 until it is there.
TEST_F(ComplianceChecker, CycleRampsTheScaleUpWithItsReason) {
  NullSink sink;
  compliance->setTimeScale(ComplianceResult(0.2, 1), ComplianceResult(1.0, 1));
  double last = 0.2;
  int held = 0;
  for (int cycle = 0; cycle < 50; ++cycle) {
    compliance->updateState(q, Vector6d(), 1.0);
    const double t = compliance->checkCycle(stillInput(), readings, true, 0, 1.0, nullptr, sink, true);
    EXPECT_EQ(t, 1.0);
    const ComplianceResult r = compliance->getComplianceResult();
    EXPECT_GE(r.getScale(), last);
    last = r.getScale();
    if (r.getScale() < 1.0) {
      EXPECT_EQ(r.getReason(), 57) << "cycle " << cycle;
      ++held;
    }
  }
  EXPECT_GE(held, 2);
  EXPECT_EQ(last, 1.0);
  EXPECT_FALSE(compliance->isRampActive());
  EXPECT_EQ(sink.reports, 0);

  // Without smoothing the full scale is taken at once.
  compliance->setTimeScale(ComplianceResult(0.2, 1), ComplianceResult(1.0, 1));
  compliance->checkCycle(stillInput(), readings, true, 0, 1.0, nullptr, sink, false);
  EXPECT_EQ(compliance->getComplianceResult().getScale(), 1.0);
}

// A safety stop brings the scale down along the path as fast as the joints'
// acceleration limits allow (10 rad/s^2 in the rig): every cycle the
// commanded speed falls by a_max T, to rest without a drop, never above a
// joint's speed limit; the ramp ends with the stop.
TEST_F(ComplianceChecker, ASafetyStopRampsTheScaleDownAtTheAccelerationLimits) {
  NullSink sink;
  struct Case {
    double raw;    // the trajectory's speed of joint 1 at scale 1
    double start;  // the scale when the stop comes
    int cycles;    // cycles to rest
  };
  // 1.6 rad/s falls by 0.02 a cycle: 80 cycles. Joint 1 at 10 rad/s at
  // scale 1 and 3 rad/s commanded (its limit) falls the same way.
  for (const Case c : {Case{2.0, 0.8, 80}, Case{10.0, 0.3, 150}}) {
    rebuild(defaultParameters());
    compliance->setTimeScale(ComplianceResult(c.start, 1), ComplianceResult(1.0, 1));
    safety::ComplianceCycleInput input = stillInput();
    input.trajectorySpeeds[0] = c.raw;
    readings.commandedSpeeds[0] = c.raw * c.start;
    readings.stopped = true;
    int cycle = 0;
    for (; cycle < 400 && readings.commandedSpeeds[0] > 0.0; ++cycle) {
      compliance->checkCycle(input, readings, true, 0, 1.0, nullptr, sink, true);
      const double speed = c.raw * compliance->getComplianceResult().getScale();
      EXPECT_LE(readings.commandedSpeeds[0] - speed, 10.0 * 0.002 + 1e-12) << cycle;
      EXPECT_LE(speed, readings.commandedSpeeds[0]) << cycle;
      EXPECT_LE(speed, 3.0 + 1e-12) << cycle;
      readings.commandedSpeeds[0] = speed;
    }
    EXPECT_NEAR(cycle, c.cycles, 1) << c.raw;
    EXPECT_TRUE(compliance->isStopRampActive());
    compliance->checkCycle(input, readings, true, 0, 1.0, nullptr, sink, true);
    EXPECT_EQ(compliance->getComplianceResult().getScale(), 0.0);
    // The stop ends: so does the ramp (the motion stands).
    readings.stopped = false;
    input.trajectorySpeeds = Vector6d();
    compliance->checkCycle(input, readings, true, 0, 1.0, nullptr, sink, true);
    EXPECT_FALSE(compliance->isStopRampActive());
  }
  readings.commandedSpeeds = Vector6d();
  EXPECT_EQ(sink.reports, 0);
}

// Outside a stop the joint speed limit wins over whatever holds the scale
// up. A joint above it (a stricter limit set has just taken effect) is
// brought down at no more than its acceleration limit a cycle (10 rad/s^2
// in the rig), without an error, while that descent ends within the mode
// ramp's 0.4 s since the set took effect; a speed the descent cannot bring
// down in that time is the joint speed error, which the cycle reports as the
// limit error of the path's provider (without a provider, the script error).
TEST_F(ComplianceChecker, AJointAboveItsSpeedLimitDescendsAtItsAccelerationLimit) {
  NullSink sink;
  safety::ComplianceCycleInput input = stillInput();
  // A still arm takes the limit at once: joint 3 at 6 rad/s by the
  // trajectory runs at its 3 rad/s limit.
  input.trajectorySpeeds[2] = 6.0;
  compliance->checkCycle(input, readings, true, 0, 1.0, nullptr, sink, false);
  EXPECT_NEAR(compliance->getComplianceResult().getScale(), 0.5, 1e-12);
  input.trajectorySpeeds[2] = 3.0;
  compliance->checkCycle(input, readings, true, 0, 1.0, nullptr, sink, false);
  EXPECT_EQ(compliance->getComplianceResult().getScale(), 1.0);

  // Joint 3 commanded at 3.3 rad/s: it slows by 0.02 rad/s a cycle, to its
  // limit in 15 cycles, and stays there.
  rebuild(defaultParameters());
  input.trajectorySpeeds[2] = 3.3;
  readings.commandedSpeeds[2] = 3.3;
  int cycles = 0;
  for (; cycles < 40 && readings.commandedSpeeds[2] > 3.0 + 1e-12; ++cycles) {
    compliance->checkCycle(input, readings, true, 0, 1.0, nullptr, sink, false);
    const double speed = 3.3 * compliance->getComplianceResult().getScale();
    EXPECT_NEAR(readings.commandedSpeeds[2] - speed, std::fmin(0.02, readings.commandedSpeeds[2] - 3.0), 1e-12)
        << cycles;
    readings.commandedSpeeds[2] = speed;
  }
  EXPECT_EQ(cycles, 15);
  EXPECT_EQ(sink.reports, 0);

  // Long after the set took effect a joint above its limit has no time
  // left for the descent.
  rebuild(defaultParameters());
  input.trajectorySpeeds[2] = 3.0;
  readings.commandedSpeeds[2] = 3.0;
  for (int i = 0; i < 201; ++i) compliance->checkCycle(input, readings, true, 0, 1.0, nullptr, sink, false);
  input.trajectorySpeeds[2] = 3.3;
  readings.commandedSpeeds[2] = 3.3;
  EXPECT_THROW(compliance->checkCycle(input, readings, true, 0, 1.0, nullptr, sink, false),
               runtime_exception::pathOffsetNotEnabledException);
  readings.commandedSpeeds = Vector6d();
}

TEST_F(ComplianceChecker, ParameterSetChoice) {
  for (const int32_t code : {65, 66, 67, 68, 75, 79, 80}) EXPECT_TRUE(safety::ComplianceH5::usesFirstParameterSet(code));
  for (const int32_t code : {0, -1, 45, 64, 69, 76, 81}) EXPECT_FALSE(safety::ComplianceH5::usesFirstParameterSet(code));

  // The tables follow the sets; a set without its valid flag gives the
  // default tables.
  safety::LoadParameterSet first;
  first.loadValues = {100, 120, 140, 20, 30, 40};
  first.valid = true;
  compliance->setLoadParameterSets(first, safety::LoadParameterSet());
  EXPECT_EQ(compliance->getLoadParameterTables(true).forceLimits[0], 100.0);
  EXPECT_EQ(compliance->getLoadParameterTables(false).forceLimits[0], 10000.0);
  EXPECT_EQ(compliance->getLoadParameterSets().first.loadValues[2], 140.0);
  EXPECT_EQ(compliance->getComplianceLimits(true).ellipsoidLimit.loadValues[2], 140.0);
  EXPECT_TRUE(compliance->getComplianceLimits(true).ellipsoidEnabled);
  EXPECT_FALSE(compliance->getComplianceLimits().ellipsoidEnabled);
}

TEST_F(ComplianceChecker, SpeedFractionStandingStillAndTolerances) {
  EXPECT_EQ(compliance->getSpeedFraction(), 1.0);
  compliance->setSpeedFraction(0.0);
  compliance->setSpeedFraction(1.5);
  compliance->setSpeedFraction(std::nan(""));
  EXPECT_EQ(compliance->getSpeedFraction(), 1.0);
  compliance->setSpeedFraction(1e-10);
  EXPECT_EQ(compliance->getSpeedFraction(), 1e-10);

  compliance->setTimeScale(ComplianceResult(0.0, 0), ComplianceResult(1.0, 1));
  EXPECT_TRUE(compliance->isStandingStill());
  compliance->setTimeScale(ComplianceResult(1e-15, 0), ComplianceResult(1.0, 1));
  EXPECT_FALSE(compliance->isStandingStill());

  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(compliance->getComplianceTolerances()[i], 0.03);
    EXPECT_NEAR(compliance->getWideComplianceTolerances()[i], 0.15, 1e-15);
  }
}

TEST_F(ComplianceChecker, SetupFollowsTheSafetyMode) {
  safety::TrajectoryTarget target;
  target.positions = q;
  readings.safetyMode = 2;
  compliance->updatePlaneState(false, target, Vector6d(), Vector6d(), readings);
  EXPECT_NEAR(setup.getActiveLimits().getConfiguredMaxTcpSpeed(), 0.75, 1e-6);
  readings.safetyMode = 1;
  compliance->updatePlaneState(false, target, Vector6d(), Vector6d(), readings);
  EXPECT_NEAR(setup.getActiveLimits().getConfiguredMaxTcpSpeed(), 1.5, 1e-6);

  // With the watch on, a tool sphere touching a trigger plane switches to
  // the reduced limits although the device is in normal mode.
  const math::Vector3d c = sphereCentre(q);
  triggerPlane(math::Vector3d(0.0, 0.0, 1.0), -(c[2] - 0.05), false);
  compliance->updatePlaneState(true, target, Vector6d(), Vector6d(), readings);
  EXPECT_TRUE(compliance->getPlaneChecker().isMarked(0));
  EXPECT_NEAR(setup.getActiveLimits().getConfiguredMaxTcpSpeed(), 0.75, 1e-6);
  EXPECT_TRUE(compliance->isBeyondTriggerPlane(q));
  // The watch runs only in normal mode: a plane without a normal would be
  // released, but in reduced mode the watch is not asked.
  triggerPlane(math::Vector3d(), 0.0, false);
  readings.safetyMode = 2;
  compliance->updatePlaneState(true, target, Vector6d(), Vector6d(), readings);
  EXPECT_TRUE(compliance->getPlaneChecker().isMarked(0));
  readings.safetyMode = 1;
  compliance->updatePlaneState(true, target, Vector6d(), Vector6d(), readings);
  EXPECT_FALSE(compliance->getPlaneChecker().isMarked(0));
  EXPECT_NEAR(setup.getActiveLimits().getConfiguredMaxTcpSpeed(), 1.5, 1e-6);
}

TEST_F(ComplianceChecker, TorqueOverloadAndJointTorquesForThePlanners) {
  // At rest with twice joint 1's maximum acceleration the acceleration
  // ratio of the advanced speeds is 2.
  const Vector6d qdd(20.0, 0.0, 0.0, 0.0, 0.0, 0.0);
  const double overload = compliance->computeTorqueOverload(q, Vector6d(), qdd, readings, false, false, true);
  EXPECT_GE(overload, 2.0 - 1e-12);
  const double torqueOnly = compliance->computeTorqueOverload(q, Vector6d(), qdd, readings, false, true, true);
  EXPECT_LE(torqueOnly, overload);
  EXPECT_GT(torqueOnly, 0.0);

  const configuration::PayloadData payload;
  const Vector6d still = compliance->computeJointTorques(q, Vector6d(), payload, Vector6d());
  const Vector6d gravity = compliance->getDynamics().gravityTorques(q, payload);
  checkstest::expectNear(still, gravity, 1e-12, "static torques");
  const Vector6d accelerating = compliance->computeJointTorques(q, Vector6d(), qdd, payload, Vector6d());
  EXPECT_GT(std::fabs(accelerating[0] - still[0]), 1e-3);
}

TEST_F(ComplianceChecker, ToolOrientationAndJointLimitQueries) {
  // A limit of pi or more is none.
  EXPECT_FALSE(compliance->isToolOrientationOutsideLimit(math::Transform3d()));
  safety::RawSafetyLimitsH5 raw = checkstest::openLimits(false);
  raw.maximumTcpOrientationDeviation = 0.3f;
  setup.getActiveLimits().setFromRaw(raw);
  // The tool direction of the record points along the flange's z axis.
  ASSERT_GT(setup.getToolSpheres().getToolDirection().norm(), 0.5);
  EXPECT_FALSE(compliance->isToolOrientationOutsideLimit(math::Transform3d()));
  const math::Transform3d tilted(math::Vector6d(0, 0, 0, 0.5, 0, 0));
  EXPECT_TRUE(compliance->isToolOrientationOutsideLimit(tilted));
  // Without a tool sphere set the direction is zero: no false 90 degrees.
  safety::ToolSphereSet& spheres = const_cast<safety::ToolSphereSet&>(setup.getToolSpheres());
  spheres.clear();
  EXPECT_FALSE(compliance->isToolOrientationOutsideLimit(tilted));

  EXPECT_FALSE(compliance->isAtJointPositionLimit(q));
  Q atLimit = q;
  atLimit.setTotalAngle(2, 6.0);
  EXPECT_TRUE(compliance->isAtJointPositionLimit(atLimit));
}

// The joint commands' thread asks for torque limits while another thread
// holds the setup (a reload): the tightest limits, never a half-rebuilt set.
TEST_F(ComplianceChecker, ForceLimitsDuringAReloadAreTheTightest) {
  const Vector6d qd(0.2, 0.1, 0, 0, 0, 0);
  const Vector6d normal = compliance->checkForceLimits(q, qd);
  std::atomic<bool> held{false};
  std::atomic<bool> release{false};
  std::thread reload([&] {
    safety::SetupReadGuard guard(setup);
    held = true;
    vktest::waitFor([&] { return release.load(); });
  });
  ASSERT_TRUE(vktest::waitFor([&] { return held.load(); }));
  const Vector6d tight = compliance->checkForceLimits(q, qd);
  release = true;
  reload.join();
  bool lower = false;
  for (int j = 0; j < 6; ++j) {
    EXPECT_LE(tight[j], normal[j]) << j;
    lower = lower || tight[j] < normal[j];
  }
  EXPECT_TRUE(lower);
  checkstest::expectNear(compliance->checkForceLimits(q, qd), normal, 0.0, "after the reload");
}

}  // namespace
