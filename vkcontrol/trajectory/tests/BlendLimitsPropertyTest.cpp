// Property tests of the circular Cartesian blend and the polynomial
// joint-space blend over a few thousand random move pairs shaped like the
// builder's (seeded, the same on every machine): sampled every 2 ms control
// cycle, a blend that is used never moves further in one cycle than its
// speed limit allows, and never goes faster or accelerates harder than its
// limits (the acceleration limits include the builder's 1.2 margin). A
// blend that cannot be planned within its limits says so, and the builder
// then runs the moves one after the other (the skip blend).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>

#include "vkcontrol/trajectory/CartCircularBlendTrajectory.h"
#include "vkcontrol/trajectory/PolynomialJointSpaceBlend.h"
#include "vkcontrol/trajectory/tests/BlendShapes.h"

namespace {

using math::Vector3d;
using math::Vector6d;
using trajectory::CartCircularBlendTrajectory;
using trajectory::PolynomialJointSpaceBlend;

constexpr double kCycle = 0.002;

Vector3d linearPart(const Vector6d& v) { return Vector3d(v[0], v[1], v[2]); }

std::string describe(const blendshapes::LinearPair& b) {
  std::ostringstream os;
  os.precision(17);
  os << "start " << b.startPose << " end " << b.endPose << " vs " << b.startVelocity << " ve " << b.endVelocity
     << " vmax " << b.maxSpeed << " wmax " << b.maxRotationSpeed << " A " << b.acceleration << " corner "
     << b.corner << " k " << b.equivalentRadius << " T " << b.requiredDuration;
  return os.str();
}

CartCircularBlendTrajectory circularBlend(const blendshapes::LinearPair& b) {
  return CartCircularBlendTrajectory(b.startPose, b.endPose, b.startVelocity, b.endVelocity, b.maxSpeed,
                                     b.maxRotationSpeed, b.acceleration, b.corner, b.equivalentRadius,
                                     b.requiredDuration);
}

// The worst figures of one blend's tool positions, cycle by cycle from the
// start pose (where the first move hands over at its own velocity) to the
// end pose (where the second move takes over at its velocity).
struct ToolMotion {
  double largestStep = 0.0;          // m in one cycle
  double largestSpeed = 0.0;         // m/s over one cycle
  double largestAcceleration = 0.0;  // m/s^2 between cycles
  double startError = 0.0, endError = 0.0;
  bool finite = true;
};

ToolMotion sampleTool(const CartCircularBlendTrajectory& blend, const blendshapes::LinearPair& b) {
  ToolMotion m;
  const double D = blend.getDuration();
  m.finite = std::isfinite(D) && D >= 0.0;
  if (!m.finite || D > 1e4) {
    m.finite = false;
    return m;
  }
  // Times as the blend's step takes them: whole cycles, the last one cut at
  // the end.
  double tPrev = 0.0;
  Vector3d pPrev = blend.getPose(0.0).translation;
  // The mean velocity over a piece is the velocity at its middle; between
  // two such middles the velocity changes by the mean acceleration (exact
  // for constant acceleration). The first move hands over at the start with
  // its own velocity, the second takes over at the end with its own.
  Vector3d vPrev = linearPart(b.startVelocity);
  double midPrev = 0.0;
  m.startError = (pPrev - linearPart(b.startPose)).norm();
  for (double t = kCycle;; t += kCycle) {
    const double now = std::min(t, D);
    const double h = now - tPrev;
    if (h <= 0.0) break;
    const Vector3d p = blend.getPose(now).translation;
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) {
      m.finite = false;
      return m;
    }
    m.largestStep = std::max(m.largestStep, (p - pPrev).norm());
    // A very short last piece carries only rounding.
    if (h > 1e-4) {
      const Vector3d v = (p - pPrev) / h;
      const double mid = tPrev + 0.5 * h;
      m.largestSpeed = std::max(m.largestSpeed, v.norm());
      m.largestAcceleration = std::max(m.largestAcceleration, (v - vPrev).norm() / (mid - midPrev));
      vPrev = v;
      midPrev = mid;
    }
    tPrev = now;
    pPrev = p;
    if (now >= D) break;
  }
  if (D > midPrev)
    m.largestAcceleration = std::max(m.largestAcceleration, (linearPart(b.endVelocity) - vPrev).norm() / (D - midPrev));
  m.endError = (pPrev - linearPart(b.endPose)).norm();
  return m;
}

// Relative slack for rounding; the limits themselves are not widened.
constexpr double kRelative = 1e-6;

struct CircularRun {
  int refused = 0, checked = 0, failures = 0;
};

// Blends `count` pairs; every fifth asks for a longer duration (a fixed-time
// pair, or the time a turn of the tool needs).
CircularRun runCircularBlends(std::uint64_t seed, int count, bool anySpeeds) {
  blendshapes::Random rng(seed);
  CircularRun run;
  for (int i = 0; i < count; ++i) {
    blendshapes::LinearPair b = blendshapes::linearPair(rng, anySpeeds);
    const bool stretched = i % 5 == 4;
    if (stretched) b.requiredDuration = circularBlend(b).getDuration() * rng.uniform(1.05, 3.0);
    const CartCircularBlendTrajectory blend = circularBlend(b);
    if (!blend.meetsLimits()) {
      ++run.refused;
      continue;
    }
    ++run.checked;
    const ToolMotion m = sampleTool(blend, b);
    const double A = b.acceleration, vmax = b.maxSpeed;
    const bool ok = m.finite && m.startError < 1e-9 && m.endError < 1e-9 &&
                    m.largestStep <= vmax * kCycle * (1 + kRelative) + 1e-12 &&
                    m.largestSpeed <= vmax * (1 + kRelative) + 1e-9 &&
                    m.largestAcceleration <= A * (1 + kRelative) + 1e-6;
    if (!ok && ++run.failures <= 3) {
      ADD_FAILURE() << "blend " << i << (stretched ? " (stretched)" : "") << ": step " << m.largestStep
                    << " m (limit " << vmax * kCycle << "), speed " << m.largestSpeed << " (limit " << vmax
                    << "), acceleration " << m.largestAcceleration << " (limit " << A << "), start error "
                    << m.startError << ", end error " << m.endError << (m.finite ? "" : ", not finite") << "\n"
                    << describe(b);
    }
  }
  return run;
}

TEST(CircularBlendProperty, RandomBuilderPairsStayWithinTheirLimitsCycleByCycle) {
  constexpr int kBlends = 4000;
  const CircularRun run = runCircularBlends(20240611, kBlends, false);
  EXPECT_EQ(run.failures, 0) << run.failures << " of " << run.checked << " blends break their limits";
  // Pairs the builder makes are blended: refusals are rare.
  EXPECT_LT(run.refused, kBlends / 100) << run.refused << " of " << kBlends << " refused";
}

// Pairs whose first move comes in too fast to stop at the corner (or whose
// second leaves too fast): what cannot be blended within the limits is
// refused, and everything that is blended keeps them.
TEST(CircularBlendProperty, PairsOutsideTheBuilderShapeAreBlendedWithinTheLimitsOrRefused) {
  constexpr int kBlends = 1500;
  const CircularRun run = runCircularBlends(99173, kBlends, true);
  EXPECT_EQ(run.failures, 0) << run.failures << " of " << run.checked << " blends break their limits";
  EXPECT_GT(run.refused, 0);
  EXPECT_GT(run.checked, kBlends / 10);
}

struct JointMotion {
  double largestSpeedRatio = 0.0;         // |qd_i| / its limit
  double largestAccelerationRatio = 0.0;  // |qdd_i| / the limit
  double largestStepRatio = 0.0;          // |dq_i| per cycle / (limit * cycle)
  double startError = 0.0, endError = 0.0;
  bool finite = true;
};

JointMotion sampleJoints(const PolynomialJointSpaceBlend& blend, const trajectory::JointBlendBoundary& S,
                         const trajectory::JointBlendBoundary& E) {
  JointMotion m;
  double top = 0.0;
  for (int i = 0; i < 6; ++i) top = std::max({top, std::fabs(S.speeds[i]), std::fabs(E.speeds[i])});
  Vector6d v;
  for (int i = 0; i < 6; ++i) v[i] = std::max({std::fabs(S.speeds[i]), std::fabs(E.speeds[i]), 0.2 * top});
  const double A = std::max(S.accelerationLimit, E.accelerationLimit);
  const double T = blend.getDuration();
  if (!std::isfinite(T) || T > 1e4) {
    m.finite = false;
    return m;
  }
  Vector6d previous = blend.getJointState(0.0).q.toVector();
  m.startError = (previous - S.position).norm();
  for (double t = 0.0;; t += kCycle) {
    const double now = std::min(t, T);
    const trajectory::JointState s = blend.getJointState(now);
    const Vector6d q = s.q.toVector();
    for (int i = 0; i < 6; ++i) {
      if (!std::isfinite(q[i]) || !std::isfinite(s.qd[i]) || !std::isfinite(s.qdd[i])) {
        m.finite = false;
        return m;
      }
      m.largestSpeedRatio = std::max(m.largestSpeedRatio, std::fabs(s.qd[i]) / v[i]);
      m.largestAccelerationRatio = std::max(m.largestAccelerationRatio, std::fabs(s.qdd[i]) / A);
      m.largestStepRatio = std::max(m.largestStepRatio, std::fabs(q[i] - previous[i]) / (v[i] * kCycle));
    }
    previous = q;
    if (now >= T) break;
  }
  m.endError = (previous - E.position).norm();
  return m;
}

TEST(PolynomialBlendProperty, RandomJointPairsStayWithinTheirLimitsCycleByCycle) {
  blendshapes::Random rng(77031);
  constexpr int kBlends = 4000;
  int refused = 0, failures = 0, checked = 0;
  for (int i = 0; i < kBlends; ++i) {
    const blendshapes::JointPair p = blendshapes::jointPair(rng);
    const PolynomialJointSpaceBlend blend(p.start, p.end);
    if (!blend.meetsLimits()) {
      ++refused;
      continue;
    }
    ++checked;
    const JointMotion m = sampleJoints(blend, p.start, p.end);
    const bool ok = m.finite && m.startError < 1e-12 && m.endError < 1e-9 &&
                    m.largestSpeedRatio <= 1 + kRelative && m.largestAccelerationRatio <= 1 + kRelative &&
                    m.largestStepRatio <= 1 + kRelative;
    if (!ok && ++failures <= 3) {
      ADD_FAILURE() << "blend " << i << " (duration " << blend.getDuration() << "): speed "
                    << m.largestSpeedRatio << ", acceleration " << m.largestAccelerationRatio << ", step "
                    << m.largestStepRatio << " of their limits; start error " << m.startError << ", end error "
                    << m.endError << (m.finite ? "" : ", not finite") << "\nstart " << p.start.position << " "
                    << p.start.velocity << " " << p.start.acceleration << " " << p.start.speeds << " "
                    << p.start.accelerationLimit << "\nend " << p.end.position << " " << p.end.velocity << " "
                    << p.end.acceleration << " " << p.end.speeds << " " << p.end.accelerationLimit;
    }
  }
  EXPECT_EQ(failures, 0) << failures << " of " << checked << " blends break their limits";
  EXPECT_LT(refused, kBlends / 100) << refused << " of " << kBlends << " refused";
}

}  // namespace
