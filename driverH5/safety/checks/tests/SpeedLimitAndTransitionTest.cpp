/*
 * Drives two time-dependent handlers with a simulated microsecond clock: one limits speed by
 * device inputs and renewable requests, the other ramps a scale down or up when modes, planes or
 * stop flags change. Both advance by one update call per cycle, normally 2000 us apart, so the
 * tests count cycles to check ramp lengths. The transition handler works in a closed loop: update
 * takes in the inputs, getTransitionResult yields the scale, and setScale feeds that back before
 * the next cycle.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "driverH5/safety/checks/SmoothTransitionHandler.h"
#include "driverH5/safety/checks/SpeedLimitHandlerH5.h"

namespace {

using math::Vector6d;
using safety::ComplianceInput;
using safety::ComplianceResult;
using safety::SmoothTransitionHandler;
using safety::SpeedLimitHandlerH5;

TEST(SpeedLimitHandler, StatesOfTheDeviceInputs) {
  SpeedLimitHandlerH5 h;
  EXPECT_EQ(h.getState(), 2);
  EXPECT_EQ(h.getLimit(), 0.25);
  struct Case {
    bool a, b;
    int32_t mode;
    bool active, override;
    int32_t state;
    double limit;
  } cases[] = {
      {true, true, 1, true, false, 0, -1.0},   {false, false, 2, true, false, 0, -1.0},
      {true, false, 2, false, false, 2, 0.25}, {false, true, 2, true, false, 1, 0.25},
      {true, true, 3, true, true, 0, 1.0},     {true, true, 2, false, true, 2, 1.0},
  };
  // The override sets the limit to 1.0 but leaves the state as the other inputs decide, 0 or 2 in
  // these rows. Without it, state 0 reports -1.0 and states 1 and 2 start at 0.25.
  for (const Case& c : cases) {
    // A handler carries its limit and request from one update to the next, so each row needs a new
    // one.
    SpeedLimitHandlerH5 x;
    x.update(c.a, c.b, false, c.mode, 1000, 0.0, c.active, c.override);
    EXPECT_EQ(x.getState(), c.state);
    EXPECT_EQ(x.getLimit(), c.limit);
  }
}

TEST(SpeedLimitHandler, RampsBySixThousandthsAndForgetsAnUnrenewedRequest) {
  SpeedLimitHandlerH5 h;
  uint64_t now = 1000;
  h.update(true, true, false, 2, now, 0.0, true, false);  // a new request at the default
  ASSERT_EQ(h.getState(), 1);
  // The request alone does not move the limit; each later update raises it by at most 0.006. From
  // 0.25 to 1.0 that takes 0.75 / 0.006 = 125 updates.
  h.requestSpeed(1.0, now);
  int updates = 0;
  // The bound on updates ends the loop if the ramp stalls below 1.0; the count check below then
  // fails instead of the test hanging.
  while (h.getLimit() < 1.0 && updates < 1000) {
    const double before = h.getLimit();
    now += 2000;
    h.update(true, true, false, 2, now, 0.4, true, false);
    EXPECT_LE(h.getLimit() - before, 0.006 + 1e-15);
    ++updates;
  }
  EXPECT_EQ(updates, 125);
  EXPECT_EQ(h.getLimit(), 1.0);

  // Refreshed requests live on; 300 s without a refresh drop it: the limit
  // restarts at max(min(speed, limit), 0.25) and ramps to 0.25.
  h.update(true, true, true, 2, now, 0.4, true, false);
  // The update before this passed true as its third argument, which renews the request at the
  // current time. Exactly 300 s later the request must still hold.
  now += 300000000;
  h.update(true, true, false, 2, now, 0.4, true, false);
  EXPECT_EQ(h.getLimit(), 1.0);
  EXPECT_EQ(h.getRequestedLimit(), 1.0);
  // One microsecond past 300 s is enough to drop the request.
  now += 1;
  h.update(true, true, false, 2, now, 0.7, true, false);
  EXPECT_EQ(h.getRequestedLimit(), 0.25);
  // The restart and the first ramp step fall in the same update: max(min(0.7, 1.0), 0.25) = 0.7,
  // less 0.006, gives 0.694.
  EXPECT_NEAR(h.getLimit(), 0.7 - 0.006, 1e-15);
  h.update(true, true, false, 2, now + 2000, 0.7, true, false);
  EXPECT_NEAR(h.getLimit(), 0.7 - 0.012, 1e-15);
  // The override takes effect at once, without ramping up from 0.688.
  h.update(true, true, false, 2, now + 4000, 0.7, true, true);
  EXPECT_EQ(h.getLimit(), 1.0);
}

// Inputs that let the ramps advance: hold mode 0, state code 2 and end code
// 1 with the auxiliary value 1.
ComplianceInput running() {
  ComplianceInput in;
  in.stateCode = 2;
  in.endCode = 1;
  in.auxValue = 1;
  return in;
}

// Holds a handler together with the clock and joint speeds, so that consecutive steps continue the
// same ramp.
class Transition : public ::testing::Test {
 protected:
  // One cycle: the scale follows the allowance of the last one.
  ComplianceResult step(bool deviceFlag, const ComplianceInput& in, double reduced = 0.4, double normal = 1.0) {
    now += 2000;
    // The update must come before the result is read, because it decides with the new time and
    // inputs whether a ramp starts, goes on or ends.
    handler.update(deviceFlag, now, in);
    const ComplianceResult r = handler.getTransitionResult(reduced, normal, qd);
    // Without this feedback the handler would not learn which scale was applied in the cycle.
    handler.setScale(r.getScale());
    return r;
  }

  SmoothTransitionHandler handler{500};
  uint64_t now = 1000000;
  Vector6d qd{0.5, -0.5, 0.0, 0.0, 0.0, 0.0};
};

TEST_F(Transition, DocumentedLengths) {
  // At 2 ms per cycle, 200 cycles last 0.4 s and 12 cycles last 24 ms.
  EXPECT_EQ(handler.getModeRampCycles(), 200u);
  EXPECT_EQ(handler.getStopRampCycles(), 200u);
  EXPECT_EQ(handler.getQuickRampCycles(), 12u);
  EXPECT_EQ(handler.getSafetyModeTransitionHardness(), 0);
  handler.setSafetyModeTransitionHardness(1);
  EXPECT_EQ(handler.getSafetyModeTransitionHardness(), 1);
}

TEST_F(Transition, ModeRampReachesTheReducedScaleIn200CyclesAndComesBack) {
  handler.setScale(1.0);
  step(false, running());  // the first update only takes the inputs in
  step(false, running());
  EXPECT_FALSE(handler.isInTransition());
  double last = 1.0;
  // The flag changes to true in the first pass, which already counts as cycle 1 of the ramp. The
  // scale has to fall in each cycle and may not touch 0.4 before cycle 200, so a ramp that is too
  // short fails as well as one that is too long.
  for (int k = 1; k <= 200; ++k) {
    const ComplianceResult r = step(true, running());
    ASSERT_TRUE(handler.isRampingToReduced()) << k;
    EXPECT_TRUE(handler.isLimitDecreasing());
    EXPECT_LT(r.getScale(), last) << k;
    EXPECT_EQ(r.getReason(), 11);
    if (k < 200) {
      EXPECT_GT(r.getScale(), 0.4 + 1e-9) << k;
    }
    if (k == 200) {
      EXPECT_NEAR(r.getScale(), 0.4, 1e-12);
    }
    last = r.getScale();
  }
  // The flag is still set, yet cycle 201 must report the ramp as finished.
  step(true, running());
  EXPECT_FALSE(handler.isRampingToReduced());

  // Back: from the reduced towards the normal scale within 200 cycles.
  handler.setLimitResult(ComplianceResult(1.0, 1));
  for (int k = 1; k <= 200; ++k) {
    const ComplianceResult r = step(false, running(), 0.4, 1.0);
    ASSERT_TRUE(handler.isRampingFromReduced()) << k;
    EXPECT_TRUE(handler.isLimitIncreasing());
    if (k == 200) {
      EXPECT_NEAR(r.getScale(), 1.0, 1e-12);
    }
  }
}

TEST_F(Transition, MarkedPlaneEndsTheRampBeforeThePlane) {
  handler.setScale(1.0);
  step(false, running());
  step(false, running());
  // The plane is 0.1 s away and comes nearer each cycle: 50 cycles, not 200.
  for (int k = 1; k <= 50; ++k) {
    // The time falls from 50.5 cycles, 0.101 s, to half a cycle. The half keeps it away from whole
    // multiples of 0.002, where rounding could shift the cycle count by one.
    handler.setPlaneState(true, (50 - (k - 1) + 0.5) * 0.002);
    // The device flag stays false, so the plane alone triggers the ramp.
    const ComplianceResult r = step(false, running());
    ASSERT_TRUE(handler.isRampingToReduced());
    if (k < 50) {
      EXPECT_GT(r.getScale(), 0.4 + 1e-9) << k;
    }
    if (k == 50) {
      EXPECT_NEAR(r.getScale(), 0.4, 1e-12);
    }
  }
}

TEST_F(Transition, StopAndQuickRampsReachZeroOverTheirLengths) {
  handler.setScale(1.0);
  handler.setSpeeds(Vector6d(0.5, -0.5, 0, 0, 0, 0));
  step(false, running());
  ComplianceInput stop = running();
  stop.stopFlags[1] = true;  // with the auxiliary value 1: a stop ramp
  for (int k = 1; k <= 200; ++k) {
    const ComplianceResult r = step(false, stop);
    ASSERT_TRUE(handler.isStopRamping()) << k;
    if (k < 200) {
      EXPECT_GT(r.getScale(), 0.0) << k;
    }
    if (k == 200) {
      // Compared exactly, not within a tolerance: the ramp has to end at a true zero.
      EXPECT_EQ(r.getScale(), 0.0);
    }
  }
  // The stop flag remains set, but the ramp must not run on or start again.
  step(false, stop);
  EXPECT_FALSE(handler.isStopRamping());

  // step() drives the fixture's own handler, so the loop below repeats its order of update, result
  // and setScale for this one.
  SmoothTransitionHandler quick(500);
  quick.setScale(1.0);
  quick.setSpeeds(Vector6d(0.5, -0.5, 0, 0, 0, 0));
  ComplianceInput q = running();
  // The first update only takes in the inputs, so the flag is raised after it and is seen as a
  // change.
  quick.update(false, now += 2000, q);
  q.stopFlags[0] = true;
  for (int k = 1; k <= 12; ++k) {
    quick.update(false, now += 2000, q);
    ASSERT_TRUE(quick.isQuickStopping()) << k;
    const double s = quick.getTransitionResult(0.4, 1.0, qd).getScale();
    quick.setScale(s);
    if (k == 12) {
      EXPECT_EQ(s, 0.0);
    }
  }
  quick.update(false, now += 2000, q);
  EXPECT_FALSE(quick.isQuickStopping());
}

TEST_F(Transition, QuickRequestCancelsAModeRampAndAGapEndsEveryRamp) {
  handler.setScale(1.0);
  step(false, running());
  step(false, running());
  // Twenty of 200 cycles leave the mode ramp well short of its end when the quick request arrives.
  for (int k = 0; k < 20; ++k) step(true, running());
  ASSERT_TRUE(handler.isRampingToReduced());
  ComplianceInput quick = running();
  quick.stopFlags[3] = true;
  // The device flag is still true here, so it is the quick request that cancels the ramp to the
  // reduced scale.
  step(true, quick);
  EXPECT_TRUE(handler.isQuickStopping());
  EXPECT_FALSE(handler.isRampingToReduced());
  EXPECT_FALSE(handler.isRampingFromReduced());

  // A ramp in progress ends at once after a gap of 7 ms; 6 ms is still fine.
  SmoothTransitionHandler h(500);
  h.update(false, now, running());
  h.update(false, now += 2000, running());
  // The flag changes in the same update that comes after the 6 ms gap, and the ramp must still
  // start.
  h.update(true, now += 6000, running());
  ASSERT_TRUE(h.isInTransition());
  // The flag stays true, so the ramp has to end because of the gap alone, and it must not start
  // afresh in the same update.
  h.update(true, now += 7000, running());
  EXPECT_FALSE(h.isInTransition());
  EXPECT_FALSE(h.isRampingToReduced());
}

TEST_F(Transition, ResultNeverAboveOne) {
  // No ramp: the limiter's result passes with its own reason at exactly 1.
  handler.setLimitResult(ComplianceResult(1.0, 7));
  // The allowance of 1.0 equals the normal scale, and on this tie the limiter's reason 7 must come
  // through.
  EXPECT_EQ(handler.getTransitionResult(0.4, 1.0, qd).getReason(), 7);
  handler.setLimitResult(ComplianceResult(0.3, 8, 2));
  EXPECT_EQ(handler.getTransitionResult(0.4, 1.0, qd).getIndex(), 2);
  handler.setLimitResult(ComplianceResult(std::numeric_limits<double>::quiet_NaN(), 8));
  const ComplianceResult nan = handler.getTransitionResult(0.4, 1.0, qd);
  // A NaN scale is replaced by scale 1 with reason 1, so neither the NaN nor its reason 8 reaches
  // the caller.
  EXPECT_EQ(nan.getScale(), 1.0);
  EXPECT_EQ(nan.getReason(), 1);

  // A limiter result above 1 never comes through.
  handler.setLimitResult(ComplianceResult(2.0, 8));
  EXPECT_EQ(handler.getTransitionResult(0.4, 1.0, qd).getScale(), 1.0);
}

}  // namespace
