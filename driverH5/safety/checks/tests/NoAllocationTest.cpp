// The checks of this library run in the control cycle and must not
// allocate. The test support counts the binary's allocations.

#include <gtest/gtest.h>

#include "testsupport/AllocationCounter.h"

#include "driverH5/safety/Setup.h"
#include "driverH5/safety/checks/DetectClampingBetweenLowerArmAndWrist.h"
#include "driverH5/safety/checks/ForceLimitationH5.h"
#include "driverH5/safety/checks/LoadParameterTables.h"
#include "driverH5/safety/checks/ProtectiveStopPreventerH5.h"
#include "driverH5/safety/checks/QuadraticBand.h"
#include "driverH5/safety/checks/SafetyKinematicState.h"
#include "driverH5/safety/checks/SmoothTransitionHandler.h"
#include "driverH5/safety/checks/PositionLimitCheckerH5.h"
#include "driverH5/safety/checks/SpeedLimitHandlerH5.h"
#include "driverH5/safety/checks/SphereMotion.h"
#include "driverH5/safety/checks/TorqueOverloadCalculatorH5.h"
#include "driverH5/safety/checks/TorquePowerSearch.h"
#include "driverH5/safety/checks/TrajectoryLimiterH5.h"
#include "driverH5/safety/checks/tests/ChecksTestSupport.h"
#include "utility/Log.h"

namespace {

using math::Q;
using math::Vector6d;

// The console logger prints (and allocates) on its own thread what was
// logged before the count: it is stopped while a test counts.
struct QuietLogger {
  // Stopping in the constructor and restarting in the destructor ties the pause to a scope, so the
  // logger comes back however the test body ends.
  QuietLogger() { utility::stopConsoleLogger(); }
  ~QuietLogger() { utility::restartConsoleLoggerForTest(); }
};

// The count starts before the first cycle, so even the first call of each check must do without
// the heap. Everything that may allocate, such as the arm, the tables and the settings, is built
// ahead of it.
TEST(SafetyChecksNoAllocation, EveryCallOfTheCycle) {
  kintest::TestArm arm;
  const kinematics::CalibLinks links = arm.links();
  const safety::SafetySpheres spheres = checkstest::threeSpheres();
  checkstest::ClampingGeometryConf geometry;
  geometry.radiusWrist = 0.04;
  geometry.radiusLowerArm = 0.05;
  // The state is given the addresses of spheres and links, so both are declared before it and
  // outlive it.
  safety::SafetyKinematicState state(&spheres, &links, 0.09);
  safety::ComplianceSettings settings;
  settings.lookAheadExtensionMs = 10.0;
  settings.cruiseLimit = 5;
  safety::ProtectiveStopPreventerH5 preventer(500, settings);
  safety::SmoothTransitionHandler transition(500);
  safety::SpeedLimitHandlerH5 speedLimit;
  const safety::DetectClampingBetweenLowerArmAndWrist clamping(arm.model.get(), &geometry);
  safety::LoadParameterSet set;
  set.loadValues = {100, 120, 140, 20, 30, 40};
  set.valid = true;
  safety::LoadParameterTables tables;
  safety::initLimits(tables, set);

  const Q q(Vector6d(0.3, -1.1, 1.3, -0.7, 1.2, 0.4));
  const Vector6d qd(0.2, -0.4, 0.5, 0.3, -0.6, 0.9);
  // The setpoint repeats q and qd, so the sphere motions built from it and those built from the
  // state describe the same movement.
  runtime::Setpoint setpoint;
  setpoint.positions = q;
  setpoint.speeds = qd;
  // One joint-space and one pose target, so that the stopping-time queries are counted for both
  // kinds of motion record.
  const safety::MotionRecord joint = safety::MotionRecord::joint(q + Vector6d(0.1), 1);
  const safety::MotionRecord pose = safety::MotionRecord::pose(Vector6d(0.3, 0.2, 0.4, 0, 0, 0), 3);
  const math::Transform3d tcp(Vector6d(0.0, 0.02, 0.12, 0.0, 0.3, 0.0));
  safety::ComplianceInput input;
  input.stateCode = 2;
  input.endCode = 1;
  input.auxValue = 1;
  // Reads and writes of a volatile may not be optimised away, so the results added to it really
  // have to be computed. The sum also serves as a check at the end: once a NaN enters it, it stays
  // NaN.
  volatile double sink = 0;

  // This must come before the count is read. The counter covers the whole binary, so a print from
  // the logger's thread would otherwise be charged to the checks.
  const QuietLogger quiet;
  const long before = vktest::allocationCount();
  uint64_t now = 1000000;
  // The cycles differ on purpose: the first one updates the transition with false, the second
  // gives the preventer a scale of 0, and the third sets a stop flag. Changes of state are thus
  // counted along with steady running.
  for (int cycle = 0; cycle < 3; ++cycle) {
    // The update comes first because the speed getters and the sphere motions below read the state
    // it leaves behind.
    state.update(q, qd);
    sink = sink + state.getMaxLinearSpeed(qd) + state.getToolAngularVelocity(qd)[0];
    // All three ways to build sphere motions are used: from the state, from a setpoint with the
    // spheres, and from a setpoint with a single point and its radius.
    const safety::SphereMotions motions(qd, state);
    safety::SphereMotions fromSetpoint(setpoint, spheres, links);
    sink = sink + motions.getFastestSurfaceVelocity()[1] + fromSetpoint.getFastestSurfaceVelocity()[2];
    sink = sink + safety::SphereMotions(setpoint, state.getElbowState().getPosition(), 0.09, links)
                      .getFastestSurfaceVelocity()[0];

    // The preventer takes in the cycle's motion before it is asked for stopping times, cruise
    // scale and predicted position.
    preventer.update(q, qd, cycle == 1 ? 0.0 : 0.8);
    // The list holds two pointers in automatic storage, so the loop neither copies the records nor
    // touches the heap.
    for (const safety::MotionRecord* m : {&joint, &pose}) {
      sink = sink + preventer.getStoppingTime(q, qd, false, 1.0, *m, links, tcp, false).getTime();
      sink = sink + preventer.getStoppingTime(q, qd, false, 1.0, *m, links, tcp, true).getTime();
      sink = sink + preventer.getCruiseScale(qd, *m) + preventer.getPredictedPosition(m->motionType).angles[0];
    }

    input.stopFlags[1] = cycle == 2;
    // The time moves on before it is passed, so the first cycle sees 1002000, and the speed limit
    // handler below gets the same value as the transition.
    transition.update(cycle != 0, now += 2000, input);
    // The scale just computed is fed back, so the next cycle starts from the result of this one.
    transition.setScale(transition.getTransitionResult(0.4, 1.0, qd).getScale());
    speedLimit.update(true, true, false, 2, now, state.getMaxLinearSpeed(qd), true, false);
    sink = sink + speedLimit.getLimit();

    // The pose must give a finite gap: an infinite clearance, the answer for poses that cannot
    // clamp, would make the sum infinite and fail the last check.
    sink = sink + clamping.getClearance(Vector6d(0.4, -1.2, 0.5, 1.2, 2.6, 0.0));
    const Vector6d w(30, -20, 10, 4, 5, -6);
    sink = sink + safety::loadRatio(tables, w) + safety::ellipsoidRatio(tables, w);
    sink = sink + safety::loadInterval(tables, {w, w * 2.0, Vector6d()}).getUpper();
    // The band is built inside the loop so that its construction is counted as well as its
    // solution.
    safety::QuadraticBand6 band;
    band.c = Vector6d(0.5);
    band.b = qd;
    band.a = Vector6d(-1.0);
    sink = sink + safety::solveQuadraticBand(band, Vector6d(1.0), Vector6d(-1.0)).getLower();
  }
  // The loop holds no test assertions, which may allocate themselves; the results are judged only
  // after it.
  EXPECT_EQ(vktest::allocationCount(), before);
  EXPECT_TRUE(std::isfinite(sink));
}

// The position limits, force limitation, torque overload, the torque and
// power search and the limiter's scale rules, as one cycle calls them.
TEST(SafetyChecksNoAllocation, LimitsOverloadAndScalesOfTheCycle) {
  kintest::TestArm arm;
  for (int j = 0; j < 6; ++j) {
    arm.joints.joints[j].torque_max = 150.0;
    arm.joints.joints[j].torque_window_min = 5.0;
    arm.joints.joints[j].torque_window_max = 140.0;
  }
  const kinematics::CalibLinks links = arm.links();
  const safety::SafetySpheres spheres = checkstest::threeSpheres();
  checkstest::ClampingGeometryConf geometry;
  geometry.radiusWrist = 0.04;
  geometry.radiusLowerArm = 0.05;
  safety::Setup setup(arm.model.get());
  safety::RawSafetyLimitsH5 raw;
  for (int j = 0; j < 6; ++j) {
    raw.minJointPosition[j] = -6.0f;
    raw.maxJointPosition[j] = 6.0f;
    raw.maxJointSpeed[j] = 3.0f;
  }
  // The plane allows z + 0.3 >= 0, so a point at height 0 lies 0.3 inside it.
  raw.plane[0].coefficients = {0.0f, 0.0f, 1.0f, 0.3f};
  raw.maximumTcpOrientationDeviation = 1.0f;
  raw.tcpOrientationVector = {0.0f, 0.0f, 1.0f};
  setup.getActiveLimits().setFromRaw(raw);
  safety::SafetyKinematicState state(&spheres, &links, 0.09);
  const safety::PositionLimitCheckerH5 checker(&geometry, &arm.joints, arm.model.get(), &setup);
  const safety::ForceLimitationH5 force({0.2, 2.0, 1}, &arm.joints, arm.model.get(), &arm.geometry);
  safety::LoadParameterSet set;
  set.loadValues = {100, 120, 140, 20, 30, 40};
  set.margins = {0.3, 0.3, 0.3, 0.3, 0.3, 0.3};
  set.valid = true;
  safety::LoadParameterTables tables;
  safety::initLimits(tables, set);
  std::optional<safety::ToolWrenchLimit> wrench = safety::ToolWrenchLimit{math::Transform3d(), Vector6d(50.0), true};
  dev::safetymode::SafetyStatus status;
  status.safetyMode = 1;
  const configuration::PayloadData payload(1.0, math::Vector3d(0.0, 0.0, 0.05));
  safety::TrajectoryLimiterH5 limiter;
  safety::ExternalAxisState axes;
  const safety::PowerModelParameters power{0.5, 300.0, 10.0, 1};
  // A reference to the limits held by setup, so the checker, which has the address of setup, and
  // the direct calls below work with the same values.
  const safety::SafetyLimitsH5& limits = setup.getActiveLimits();

  const Q q(Vector6d(0.3, -1.1, 1.3, -0.7, 1.2, 0.4));
  const Vector6d qd(0.2, -0.4, 0.5, 0.3, -0.6, 0.9);
  volatile double sink = 0;
  const QuietLogger quiet;
  const long before = vktest::allocationCount();
  for (int cycle = 0; cycle < 3; ++cycle) {
    state.update(q, qd);
    // The calculator is built anew in each cycle within the counted stretch, so its constructor
    // must not allocate either. The second cycle flips one of its flags.
    safety::TorqueOverloadCalculatorH5 calc(&arm.joints, payload, Vector6d(), arm.dynamics.get(), cycle == 1, status,
                                            set, tables, wrench);
    // The calculator is passed on as the source of the overload ratio that the checker may ask for
    // before it decides on a stop.
    sink = sink + checker.checkAll(q, qd, axes, state, nullptr, calc).getTime();
    sink = sink + force.computeTorqueLimits(q, qd, limits, setup.getToolSpheres())[0];
    sink = sink + calc.getWorstJointOverload(q, qd, qd, false, false, false).value;
    sink = sink + calc.overloadDuringStop(0.3, 0.2, q, qd, false, true).value;

    // Start of a chain: this acceleration interval is the range for the power search, both go into
    // the combined interval, and that is weighed against the speed scales to give the result that
    // is stored.
    const safety::Interval acc = safety::accelerationInterval(qd, Vector6d(), qd * 0.9, Vector6d(3.0), 0.002);
    safety::CalculatePowerOverloadSearchableFunction f(power, qd, Vector6d(), Vector6d(40.0), Vector6d(5.0),
                                                       Vector6d(1.0));
    safety::TorquePowerIntervals in;
    in.acceleration = acc;
    in.power = safety::powerInterval(acc, f).interval;
    const safety::CombinedInterval b = safety::combineIntervals(in, 0.8);
    const safety::ComplianceResult speeds =
        safety::jointSpeedScale(qd, Vector6d(), safety::plainSpeedTable(limits));
    const safety::ComplianceResult cart = safety::cartesianSpeedScale(state.getToolState(0).getLinearVelocity(qd),
                                                                      math::Vector3d(0.01, 0, 0), 0.25, 8);
    // The smaller of the joint and tool scales is handed on, so the tighter speed limit is the one
    // that competes with torque and power.
    const safety::ComplianceResult chosen = safety::selectTorquePowerResult(b, speeds < cart ? speeds : cart,
                                                                            safety::ComplianceResult(), false);
    // The result after limiting the decrease becomes the main time scale, the chosen result before
    // it the secondary one. Remembering follows the store, so it works on the new pair.
    limiter.setTimeScale(safety::TrajectoryLimiterH5::limitScaleDecrease(chosen, speeds, 0.9, 0.4), chosen);
    limiter.rememberTimeScale();
    // The second argument runs through 7, 8 and 9, so each cycle evaluates the curve for another
    // value.
    sink = sink + limiter.getTimeScale().getScale() + safety::speedReductionCurve(1.3, 7 + cycle);
  }
  EXPECT_EQ(vktest::allocationCount(), before);
  EXPECT_TRUE(std::isfinite(sink));
}

// The limiter's whole cycle: every speed table, prevention, the search and
// the bookkeeping, after the first cycle has set everything up.
TEST(SafetyChecksNoAllocation, FullLimiterCycle) {
  kintest::TestArm arm;
  for (int j = 0; j < 6; ++j) {
    arm.joints.joints[j].torque_max = 150.0;
    arm.joints.joints[j].torque_window_min = 5.0;
    arm.joints.joints[j].torque_window_max = 140.0;
  }
  const kinematics::CalibLinks links = arm.links();
  const safety::SafetySpheres spheres = checkstest::threeSpheres();
  safety::Setup setup(arm.model.get());
  safety::RawSafetyLimitsH5 raw;
  for (int j = 0; j < 6; ++j) raw.maxJointSpeed[j] = 3.0f;
  raw.maxForce = 150.0f;
  setup.getActiveLimits().setFromRaw(raw);
  safety::SafetyKinematicState state(&spheres, &links, 0.09);
  const safety::ForceLimitationH5 force({0.2, 2.0, 1}, &arm.joints, arm.model.get(), &arm.geometry);
  safety::LoadParameterSet set;
  set.margins = {0.3, 0.3, 0.3, 0.3, 0.3, 0.3};
  set.loadValues = {100, 120, 140, 20, 30, 40};
  set.valid = true;
  safety::LoadParameterTables tables;
  safety::initLimits(tables, set);
  const std::optional<safety::ToolWrenchLimit> wrench =
      safety::ToolWrenchLimit{math::Transform3d(), Vector6d(50.0), true};
  dev::safetymode::SafetyStatus status;
  status.safetyMode = 1;
  const configuration::PayloadData payload(1.0, math::Vector3d(0.0, 0.0, 0.05));
  safety::ComplianceSettings settings;
  settings.curveType = 2;
  settings.forceRampEnd = 100.0;
  settings.forceFloor = 0.5;
  // The torque band check and the derating are switched on so that their work falls within the
  // counted cycles too.
  settings.torqueBandCheck = true;
  settings.torqueBandFactor = 0.5;
  settings.torqueDerating = true;
  // The two slots get different kinds of torque model. They are filled after the load tables were
  // made from set, but before the loop, where set itself is passed to the calculator and the
  // limiter.
  set.firstTorqueModel = {safety::WindowedRateBoundTorqueModel{{1.0, Vector6d(50.0), Vector6d(1.0), Vector6d(20.0)}},
                          true};
  set.secondTorqueModel = {safety::PayloadMassTorqueModel{Vector6d(40.0), Vector6d(5.0)}, true};
  // The limiter is given the addresses of state, setup, force and the arm's parts, so all of them
  // are declared before it and live longer. Updating state in the loop is how the limiter gets the
  // new motion.
  safety::TrajectoryLimiterH5 limiter(arm.dynamics.get(), safety::PowerModelParameters{0.5, 300.0, 10.0, 1},
                                      &arm.joints, &arm.link, &state, arm.model.get(), &setup, settings, &force);
  const safety::SafetyLimitsH5& limits = setup.getActiveLimits();
  safety::TrajectoryTarget target;
  target.positions = Q(Vector6d(0.3, -1.1, 1.3, -0.7, 1.2, 0.4));
  target.scalableSpeeds = Vector6d(0.2, -0.4, 0.5, 0.3, -0.6, 0.9);
  target.motionState = 2;
  target.motionKind = 66;
  safety::DeviceReadings device;
  device.actualPositions = target.positions;
  device.commandedPositions = target.positions;
  // The commanded speeds are 95 percent of the target's, so the two inputs are not identical.
  device.commandedSpeeds = target.scalableSpeeds * 0.95;
  device.payload = payload;
  const safety::MotionRecord motion = safety::MotionRecord::joint(Q(Vector6d(0.5, -1.0, 1.2, -0.6, 1.0, 0.6)), 1);

  volatile double sink = 0;
  // The 0 is never compared; the real count is taken at the start of the second cycle.
  long before = 0;
  const QuietLogger quiet;
  for (int cycle = 0; cycle < 4; ++cycle) {
    // The first cycle may still allocate while things are set up. Reading the count here leaves
    // cycles 1 to 3, which must not.
    if (cycle == 1) before = vktest::allocationCount();
    // Cycles 0 to 3 take the modes 0 to 3, so modes 1, 2 and 3 fall into the counted cycles. The
    // changed settings reach the limiter as an argument of computeTimeScale.
    settings.speedTableMode = cycle % 4;
    device.timestampUs += 2000;
    state.update(target.positions, target.scalableSpeeds);
    safety::TorqueOverloadCalculatorH5 calc(&arm.joints, payload, Vector6d(), arm.dynamics.get(), false, status, set,
                                            tables, wrench);
    // Remembering comes before the new computation, so what is remembered is the scale stored by
    // the previous cycle and not the one about to replace it.
    limiter.rememberTimeScale();
    // This is the limiter's own preventer, brought up to date with the target before the limiter
    // computes its scales.
    limiter.getPreventer().update(target.positions, target.scalableSpeeds, 1.0);
    const auto [first, second] =
        limiter.computeTimeScale(target, motion, 1.0, device, limits, limits, limits, settings, wrench, set, calc,
                                 tables);
    // The order is swapped on purpose of the interface: the second result of computeTimeScale
    // becomes the main time scale, which getTimeScale returns, and the first becomes the secondary
    // one.
    limiter.setTimeScale(second, first);
    sink = sink + limiter.getTimeScale().getScale();
  }
  EXPECT_EQ(vktest::allocationCount(), before);
  EXPECT_TRUE(std::isfinite(sink));
}

}  // namespace
