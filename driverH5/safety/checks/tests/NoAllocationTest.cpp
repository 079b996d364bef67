// The checks of this library run in the control cycle and must not
// allocate. The global allocation functions are replaced here by counting
// ones (for the whole test binary; they only count).

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "driverH5/safety/checks/DetectClampingBetweenLowerArmAndWrist.h"
#include "driverH5/safety/checks/LoadParameterTables.h"
#include "driverH5/safety/checks/ProtectiveStopPreventerH5.h"
#include "driverH5/safety/checks/QuadraticBand.h"
#include "driverH5/safety/checks/SafetyKinematicState.h"
#include "driverH5/safety/checks/SmoothTransitionHandler.h"
#include "driverH5/safety/checks/SpeedLimitHandlerH5.h"
#include "driverH5/safety/checks/SphereMotion.h"
#include "driverH5/safety/checks/tests/ChecksTestSupport.h"

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
std::atomic<long> allocations{0};
}  // namespace

void* operator new(std::size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using math::Q;
using math::Vector6d;

TEST(SafetyChecksNoAllocation, EveryCallOfTheCycle) {
  kintest::TestArm arm;
  const kinematics::CalibLinks links = arm.links();
  const safety::SafetySpheres spheres = checkstest::threeSpheres();
  checkstest::ClampingGeometryConf geometry;
  geometry.radiusWrist = 0.04;
  geometry.radiusLowerArm = 0.05;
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
  runtime::Setpoint setpoint;
  setpoint.positions = q;
  setpoint.speeds = qd;
  const safety::MotionRecord joint = safety::MotionRecord::joint(q + Vector6d(0.1), 1);
  const safety::MotionRecord pose = safety::MotionRecord::pose(Vector6d(0.3, 0.2, 0.4, 0, 0, 0), 3);
  const math::Transform3d tcp(Vector6d(0.0, 0.02, 0.12, 0.0, 0.3, 0.0));
  safety::ComplianceInput input;
  input.stateCode = 2;
  input.endCode = 1;
  input.auxValue = 1;
  volatile double sink = 0;

  const long before = allocations.load();
  uint64_t now = 1000000;
  for (int cycle = 0; cycle < 3; ++cycle) {
    state.update(q, qd);
    sink = sink + state.getMaxLinearSpeed(qd) + state.getToolAngularVelocity(qd)[0];
    const safety::SphereMotions motions(qd, state);
    safety::SphereMotions fromSetpoint(setpoint, spheres, links);
    sink = sink + motions.getFastestSurfaceVelocity()[1] + fromSetpoint.getFastestSurfaceVelocity()[2];
    sink = sink + safety::SphereMotions(setpoint, state.getElbowState().getPosition(), 0.09, links)
                      .getFastestSurfaceVelocity()[0];

    preventer.update(q, qd, cycle == 1 ? 0.0 : 0.8);
    for (const safety::MotionRecord* m : {&joint, &pose}) {
      sink = sink + preventer.getStoppingTime(q, qd, false, 1.0, *m, links, tcp, false).getTime();
      sink = sink + preventer.getStoppingTime(q, qd, false, 1.0, *m, links, tcp, true).getTime();
      sink = sink + preventer.getCruiseScale(qd, *m) + preventer.getPredictedPosition(m->motionType).angles[0];
    }

    input.stopFlags[1] = cycle == 2;
    transition.update(cycle != 0, now += 2000, input);
    transition.setScale(transition.getTransitionResult(0.4, 1.0, qd).getScale());
    speedLimit.update(true, true, false, 2, now, state.getMaxLinearSpeed(qd), true, false);
    sink = sink + speedLimit.getLimit();

    sink = sink + clamping.getClearance(Vector6d(0.4, -1.2, 0.5, 1.2, 2.6, 0.0));
    const Vector6d w(30, -20, 10, 4, 5, -6);
    sink = sink + safety::loadRatio(tables, w) + safety::ellipsoidRatio(tables, w);
    sink = sink + safety::loadInterval(tables, {w, w * 2.0, Vector6d()}).getUpper();
    safety::QuadraticBand6 band;
    band.c = Vector6d(0.5);
    band.b = qd;
    band.a = Vector6d(-1.0);
    sink = sink + safety::solveQuadraticBand(band, Vector6d(1.0), Vector6d(-1.0)).getLower();
  }
  EXPECT_EQ(allocations.load(), before);
  EXPECT_TRUE(std::isfinite(sink));
}

}  // namespace
