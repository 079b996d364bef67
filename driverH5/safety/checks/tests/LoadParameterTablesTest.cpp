#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "driverH5/safety/checks/LoadParameterTables.h"
#include "utility/Log.h"

namespace {

using math::Vector3d;
using math::Vector6d;
using safety::LoadParameterSet;
using safety::LoadParameterTables;

LoadParameterSet set(double fx, double fy, double fz, double mx, double my, double mz, double divisor) {
  LoadParameterSet s;
  s.loadValues = {fx, fy, fz, mx, my, mz};
  s.divisor = divisor;
  s.valid = true;
  return s;
}

LoadParameterTables tablesOf(const LoadParameterSet& s) {
  LoadParameterTables t;
  safety::initLimits(t, s);
  return t;
}

Vector6d wrench(const Vector3d& f, const Vector3d& m) { return Vector6d(f[0], f[1], f[2], m[0], m[1], m[2]); }

TEST(LoadParameterTables, DefaultsAndUnlimitedForceLeaveTheForceOut) {
  LoadParameterTables defaults;
  safety::initDefaultLimits(defaults);
  EXPECT_EQ(defaults.forceLimits, Vector3d(10000.0, 10000.0, 10000.0));
  EXPECT_EQ(defaults.momentLimits, Vector3d(1000.0, 1000.0, 1000.0));
  EXPECT_EQ(defaults.divisor, 1.0);
  EXPECT_FALSE(safety::isForceLimited(defaults));

  LoadParameterSet invalid = set(50, 60, 70, 5, 6, 7, 2.0);
  invalid.valid = false;
  const LoadParameterTables fromInvalid = tablesOf(invalid);
  EXPECT_EQ(fromInvalid.forceLimits, defaults.forceLimits);
  EXPECT_EQ(fromInvalid.momentPlanes, defaults.momentPlanes);

  // A valid set whose force values are exactly 10000 also leaves the force
  // out, whatever its divisor.
  const LoadParameterTables unlimited = tablesOf(set(10000, 10000, 10000, 100, 100, 100, 4.0));
  EXPECT_FALSE(safety::isForceLimited(unlimited));
  for (const LoadParameterTables* t : {static_cast<const LoadParameterTables*>(&defaults), &fromInvalid, &unlimited}) {
    const Vector6d hugeForce = wrench(Vector3d(1e9, -1e9, 1e9), Vector3d());
    EXPECT_EQ(safety::loadRatio(*t, hugeForce), 0.0);
    const safety::WrenchDecomposition w{hugeForce, hugeForce, Vector6d()};
    const safety::Interval i = safety::loadInterval(*t, w);
    EXPECT_EQ(i.getLower(), 0.0);
    EXPECT_EQ(i.getUpper(), 1.0);
  }
  // The exact comparison: a force value just off 10000 limits the force.
  EXPECT_TRUE(safety::isForceLimited(tablesOf(set(10000, 10000, 9999.999, 100, 100, 100, 1.0))));
}

TEST(LoadParameterTables, SlabsTouchAndEncloseTheEllipsoid) {
  // Divisor 2 with torques 1000: the moment slabs enclose a sphere of
  // radius 500, touching it in every table direction.
  const LoadParameterTables sphere = tablesOf(set(400, 300, 200, 1000, 1000, 1000, 2.0));
  for (std::size_t k = 0; k < 36; ++k) {
    const Vector3d& u = safety::tangentDirections()[k];
    EXPECT_NEAR(sphere.momentPlanes[k].norm(), 1.0 / 500.0, 1e-15) << k;
    EXPECT_NEAR(sphere.momentPlanes[k].dot(u * 500.0), 1.0, 1e-12) << k;
  }

  const Vector3d r(200.0, 150.0, 100.0);  // force semi-axes 400/2, 300/2, 200/2
  for (std::size_t k = 0; k < 36; ++k) {
    const Vector3d& u = safety::tangentDirections()[k];
    const Vector3d point(r[0] * u[0], r[1] * u[1], r[2] * u[2]);
    // The ellipsoid point of a table direction lies on its plane.
    const Vector6d w = wrench(point, Vector3d());
    EXPECT_NEAR(safety::loadRatio(sphere, w), 1.0, 1e-12) << k;
    EXPECT_NEAR(safety::ellipsoidRatio(sphere, w), 1.0, 1e-12) << k;
    EXPECT_NEAR(safety::ellipsoidRatio(set(400, 300, 200, 1000, 1000, 1000, 2.0), w), 1.0, 1e-12) << k;
  }

  // Every point of the ellipsoid lies inside every slab; a point outside the
  // ellipsoid in a table direction leaves its slab.
  std::mt19937 rng(5);
  std::normal_distribution<double> n(0.0, 1.0);
  for (int i = 0; i < 500; ++i) {
    Vector3d d(n(rng), n(rng), n(rng));
    d.normalize();
    const Vector3d point(r[0] * d[0], r[1] * d[1], r[2] * d[2]);
    EXPECT_LE(safety::loadRatio(sphere, wrench(point, Vector3d())), 1.0 + 1e-12);
    EXPECT_NEAR(safety::ellipsoidRatio(sphere, wrench(point, Vector3d())), 1.0, 1e-12);
  }
  const Vector3d& u0 = safety::tangentDirections()[0];
  EXPECT_GT(safety::loadRatio(sphere, wrench(Vector3d(r[0] * u0[0], r[1] * u0[1], r[2] * u0[2]) * 1.01,
                                             Vector3d())),
            1.0);

  // A zero wrench: both ratios 0. A wrench with a NaN component is not
  // admissible, however small its other components.
  EXPECT_EQ(safety::loadRatio(sphere, Vector6d()), 0.0);
  EXPECT_EQ(safety::ellipsoidRatio(sphere, Vector6d()), 0.0);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(safety::loadRatio(sphere, wrench(Vector3d(nan, 1e6, 0.0), Vector3d(nan, 1e6, 0.0))),
            std::numeric_limits<double>::infinity());
}

TEST(LoadParameterTables, LoadIntervalFromTheLinearPartAndDisjointPieces) {
  const LoadParameterTables t = tablesOf(set(100, 100, 100, 50, 50, 50, 1.0));

  // Without a linear part every scale is admitted, even with a constant part
  // outside the slabs.
  const Vector6d outside = wrench(Vector3d(500.0, 0.0, 0.0), Vector3d(0.0, 300.0, 0.0));
  const safety::Interval all = safety::loadInterval(t, {outside, Vector6d(), outside});
  EXPECT_EQ(all.getLower(), 0.0);
  EXPECT_EQ(all.getUpper(), 1.0);

  // A growing moment leaves the slabs at 1 / (its load ratio), tagged 63.
  const Vector6d growing = wrench(Vector3d(), Vector3d(200.0, -100.0, 30.0));
  const safety::Interval moment = safety::loadInterval(t, {Vector6d(), growing, Vector6d()});
  ASSERT_TRUE(moment.isValid());
  EXPECT_EQ(moment.getLower(), 0.0);
  EXPECT_NEAR(moment.getUpper(), 1.0 / safety::loadRatio(t, growing), 1e-12);
  EXPECT_EQ(moment.getUpperReason(), 63);

  // The force enters its slabs late while the moment leaves early: no common
  // scale, the empty interval tagged 63.
  const Vector6d w0 = wrench(Vector3d(-300.0, 0.0, 0.0), Vector3d());
  const Vector6d w1 = wrench(Vector3d(600.0, 0.0, 0.0), Vector3d(1000.0, 0.0, 0.0));
  const safety::Interval none = safety::loadInterval(t, {w0, w1, Vector6d()});
  EXPECT_FALSE(none.isValid());
  EXPECT_EQ(none.getLowerReason(), 63);
  EXPECT_EQ(none.getUpperReason(), 63);
}

TEST(LoadParameterTables, SetWithoutPositiveValuesKeepsTheDefaultsAndSaysSo) {
  utility::LogCapture capture;
  for (const LoadParameterSet& bad : {set(100, 0, 100, 50, 50, 50, 1.0), set(100, 100, 100, 50, 50, 50, 0.0),
                                      set(100, 100, 100, -5, 50, 50, 1.0)}) {
    const LoadParameterTables t = tablesOf(bad);
    EXPECT_FALSE(safety::isForceLimited(t));
    EXPECT_EQ(t.momentLimits, Vector3d(1000.0, 1000.0, 1000.0));
    for (const Vector3d& p : t.momentPlanes) EXPECT_TRUE(std::isfinite(p.norm()));
  }
  EXPECT_EQ(capture.count("default load tables used"), 3u);
}

}  // namespace
