#pragma once
// Random move pairs shaped like the ones the blend builder blends, for the
// blend property tests and the blend benchmarks. Each draw is deterministic
// for a seed on every machine: the generator is a 64-bit Mersenne twister
// (its sequence is fixed by the standard) and the conversion to doubles is
// done here, not by a library distribution.
//
// Linear pair: two straight tool moves through a corner, each from rest to
// rest under its own speed and acceleration limit; the blend leaves the first
// move at the blend radius before the corner (or half the move when it is
// shorter) with the speed the move has there, and joins the second move the
// same way. The circular blend gets the larger limits and 1.2 times the
// larger acceleration, as the builder gives it.
//
// Joint pair: two trapezoid joint moves through a waypoint; the blend starts
// a random time before the first move's end and ends a random time into the
// second, with each move's position, speed and acceleration there, and the
// limits the builder hands to the polynomial blend (the acceleration limits
// with the 1.2 margin of a joint pair).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>

#include "math/FixedVector.h"
#include "math/Matrix.h"
#include "math/Transform3d.h"
#include "vkcontrol/trajectory/PolynomialJointSpaceBlend.h"
#include "vkcontrol/trajectory/TrapTrajectory.h"

namespace blendshapes {

class Random {
 public:
  explicit Random(std::uint64_t seed) : engine_(seed) {}
  // Uniform in [0, 1).
  double unit() { return static_cast<double>(engine_() >> 11) * 0x1.0p-53; }
  double uniform(double lo, double hi) { return lo + (hi - lo) * unit(); }
  double logUniform(double lo, double hi) { return lo * std::pow(hi / lo, unit()); }
  bool chance(double p) { return unit() < p; }
  math::Vector3d direction() {
    for (;;) {
      const math::Vector3d v(uniform(-1, 1), uniform(-1, 1), uniform(-1, 1));
      const double n = v.norm();
      if (n > 0.1 && n <= 1.0) return v / n;
    }
  }

 private:
  std::mt19937_64 engine_;
};

// The arguments of a circular blend, in the constructor's order.
struct LinearPair {
  math::Vector6d startPose, endPose, startVelocity, endVelocity;
  double maxSpeed = 0.0, maxRotationSpeed = 0.0, acceleration = 0.0;
  math::Vector3d corner;
  double equivalentRadius = 0.1;
  double requiredDuration = 0.0;
};

// Speed of a rest-to-rest move of length L (speed limit v, acceleration a)
// at distance d before its end.
inline double speedBeforeEnd(double L, double v, double a, double d) {
  const double peak = std::min(v, std::sqrt(a * L));
  return std::min(peak, std::sqrt(2.0 * a * d));
}

inline math::Vector6d pose(const math::Vector3d& p, const math::Vector3d& r) {
  return math::Vector6d(p[0], p[1], p[2], r[0], r[1], r[2]);
}

// With anySpeeds the speeds at both ends are drawn up to the speed limit
// whether or not the moves could stop at the corner: pairs outside the
// builder's shape, some of which cannot be blended within the limits.
inline LinearPair linearPair(Random& rng, bool anySpeeds = false) {
  LinearPair b;
  const double v1 = rng.uniform(0.05, 1.0), v2 = rng.chance(0.5) ? v1 : rng.uniform(0.05, 1.0);
  const double a1 = rng.uniform(0.2, 3.0), a2 = rng.chance(0.5) ? a1 : rng.uniform(0.2, 3.0);
  const double w1 = rng.uniform(0.2, 3.0), w2 = rng.chance(0.5) ? w1 : rng.uniform(0.2, 3.0);
  b.maxSpeed = std::max(v1, v2);
  b.maxRotationSpeed = std::max(w1, w2);
  b.acceleration = 1.2 * std::max(a1, a2);

  const double radius = rng.logUniform(1e-4, 0.2);
  const double L1 = rng.logUniform(1e-3, 0.6), L2 = rng.logUniform(1e-3, 0.6);
  const double d1 = std::min(radius, 0.5 * L1), d2 = std::min(radius, 0.5 * L2);
  double vs = speedBeforeEnd(L1, v1, a1, d1), ve = speedBeforeEnd(L2, v2, a2, d2);
  if (anySpeeds) {
    vs = rng.uniform(0.0, v1);
    ve = rng.uniform(0.0, v2);
  } else if (rng.chance(0.2)) {  // a speed slider below 100 %
    const double k = rng.uniform(0.05, 1.0);
    vs *= k;
    ve *= k;
  }

  const math::Vector3d u1 = rng.direction();
  math::Vector3d u2;
  const double kind = rng.unit();
  if (kind < 0.08) {
    u2 = u1;  // the moves continue in a straight line
  } else if (kind < 0.12) {
    u2 = -u1;  // a reversal
  } else {
    u2 = rng.direction();
  }
  b.corner = math::Vector3d(rng.uniform(0.2, 0.6), rng.uniform(-0.3, 0.3), rng.uniform(0.1, 0.5));
  const math::Vector3d p0 = b.corner - u1 * d1;
  const math::Vector3d p1 = b.corner + u2 * d2;

  // Orientations: each move turns about its own axis at a rate proportional
  // to its tool speed.
  const math::Vector3d rc = rng.direction() * rng.uniform(0.0, 3.0);
  const math::Vector3d axis1 = rng.direction(), axis2 = rng.direction();
  const double k1 = rng.chance(0.3) ? 0.0 : rng.uniform(0.0, 4.0);  // rad per metre
  const double k2 = rng.chance(0.3) ? 0.0 : rng.uniform(0.0, 4.0);
  const math::Rotation3d Rc = math::rotationVectorToMatrix(rc);
  const math::Rotation3d Rs = math::rotationVectorToMatrix(axis1 * (-k1 * d1)) * Rc;
  const math::Rotation3d Re = math::rotationVectorToMatrix(axis2 * (k2 * d2)) * Rc;
  b.startPose = math::Transform3d(Rs, p0).toPose();
  b.endPose = math::Transform3d(Re, p1).toPose();
  const math::Vector3d ws = axis1 * (k1 * vs), we = axis2 * (k2 * ve);
  b.startVelocity = math::Vector6d(u1[0] * vs, u1[1] * vs, u1[2] * vs, ws[0], ws[1], ws[2]);
  b.endVelocity = math::Vector6d(u2[0] * ve, u2[1] * ve, u2[2] * ve, we[0], we[1], we[2]);
  b.equivalentRadius = rng.uniform(0.0, 0.2);
  return b;
}

struct JointPair {
  trajectory::JointBlendBoundary start, end;
};

inline JointPair jointPair(Random& rng) {
  const math::Vector6d qW(0.3, -1.2, 1.4, -1.8, -1.5, 0.4);
  auto offset = [&rng](double scale) {
    math::Vector6d d;
    for (int i = 0; i < 6; ++i) d[i] = rng.chance(0.2) ? 0.0 : rng.uniform(-scale, scale);
    return d;
  };
  const double v1 = rng.uniform(0.3, 3.0), v2 = rng.chance(0.5) ? v1 : rng.uniform(0.3, 3.0);
  const double a1 = rng.uniform(0.5, 5.0), a2 = rng.chance(0.5) ? a1 : rng.uniform(0.5, 5.0);
  const double s1 = rng.logUniform(0.01, 1.5), s2 = rng.logUniform(0.01, 1.5);
  trajectory::TrapTrajectory first, second;
  first.plan(qW - offset(s1), qW, a1, a1, v1);
  second.plan(qW, qW + offset(s2), a2, a2, v2);
  // The blend starts up to half the first move before its end and ends up
  // to half the second move after its start.
  const double t1 = first.getDuration() * (1.0 - 0.5 * rng.unit());
  const double t2 = second.getDuration() * 0.5 * rng.unit();
  JointPair p;
  p.start = {first.getPos(t1), first.getVel(t1), first.getAcc(t1), math::Vector6d(v1), 1.2 * a1};
  p.end = {second.getPos(t2), second.getVel(t2), second.getAcc(t2), math::Vector6d(v2), 1.2 * a2};
  return p;
}

}  // namespace blendshapes
