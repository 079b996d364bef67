/*
 * Joins two joint states with one quintic per joint, matching position, velocity and acceleration
 * at both ends. The constructor does the planning: a trapezoidal plan gives a first duration,
 * which is stretched until the quintics' peak speeds and accelerations fit the limits, and the
 * coefficients are then fixed. Stepping advances the internal time and evaluates the polynomials
 * there, so the joints share one clock and arrive together. When no usable duration or
 * coefficients result, the object is degenerate and position and state queries answer with the end
 * state.
 */
#include "vkcontrol/trajectory/PolynomialJointSpaceBlend.h"

#include <algorithm>
#include <cmath>

#include "vkcontrol/trajectory/BlendSetpoint.h"
#include "vkcontrol/trajectory/TrapBlendTrajectory.h"

namespace trajectory {

namespace {

bool allFinite(const math::Vector6d& v) {
  for (double x : v)
    if (!std::isfinite(x)) return false;
  return true;
}

// One joint's quintic q(t) = sum a_k t^k and its derivatives.
struct Quintic {
  // a2 is half the start acceleration, not the acceleration itself.
  double a0, a1, a2, a3, a4, a5;
  double speed(double t) const { return a1 + t * (2 * a2 + t * (3 * a3 + t * (4 * a4 + t * 5 * a5))); }
  double acceleration(double t) const { return 2 * a2 + t * (6 * a3 + t * (12 * a4 + t * 20 * a5)); }
  double jerk(double t) const { return 6 * a3 + t * (24 * a4 + t * 60 * a5); }
};

// The roots of the jerk (a quadratic) inside (0, T), sorted; their number.
int jerkRoots(const Quintic& q, double T, double (&roots)[2]) {
  const double a = 60 * q.a5, b = 24 * q.a4, c = 6 * q.a3;
  int n = 0;
  auto add = [&](double t) {
    if (t > 0.0 && t < T) roots[n++] = t;
  };
  // Without a quintic term the jerk is linear and has at most one root; with a4 zero too it is
  // constant and adds no interior extreme.
  if (a == 0.0) {
    if (b != 0.0) add(-c / b);
  } else {
    const double d = b * b - 4 * a * c;
    if (d >= 0.0) {
      const double r = std::sqrt(d);
      // The stable pair of roots.
      const double k = -0.5 * (b + (b >= 0.0 ? r : -r));
      // Adding r with the sign of b avoids cancellation, and c / k gives the other root. For a
      // rest-to-rest unit move over T = 1, a = 360, b = -360 and c = 60 give k = 283.9 and roots
      // 0.789 and 0.211, hence the sort below. k is zero only for a double root at 0, which add
      // rejects.
      if (k != 0.0) {
        add(k / a);
        add(c / k);
      } else {
        add(0.0);
      }
    }
  }
  if (n == 2 && roots[0] > roots[1]) std::swap(roots[0], roots[1]);
  return n;
}

// The zero of the acceleration on [lo, hi], where it is monotonic and
// changes sign: Newton steps kept inside the bracket, bisection otherwise.
double accelerationZero(const Quintic& q, double lo, double hi) {
  double flo = q.acceleration(lo);
  double x = 0.5 * (lo + hi);
  for (int i = 0; i < 60; ++i) {
    const double f = q.acceleration(x);
    if (f == 0.0) return x;
    if ((f < 0.0) == (flo < 0.0)) {
      lo = x;
      flo = f;
    } else {
      hi = x;
    }
    const double df = q.jerk(x);
    // A zero jerk proposes lo, which the strict bracket test rejects, so the step falls back to
    // bisection.
    double next = df != 0.0 ? x - f / df : lo;
    if (!(next > lo && next < hi)) next = 0.5 * (lo + hi);
    if (std::fabs(next - x) <= 1e-15 * std::max(1.0, std::fabs(x))) return next;
    x = next;
  }
  return x;
}

// The largest |speed| and |acceleration| of a joint over [0, T], from the
// ends and the interior extremes (exact up to rounding).
void extremes(const Quintic& q, double T, double& speed, double& acceleration) {
  double roots[2];
  const int n = jerkRoots(q, T, roots);
  double edges[4];
  int m = 0;
  edges[m++] = 0.0;
  for (int i = 0; i < n; ++i) edges[m++] = roots[i];
  edges[m++] = T;
  speed = std::max(std::fabs(q.speed(0.0)), std::fabs(q.speed(T)));
  acceleration = 0.0;
  for (int i = 0; i < m; ++i) acceleration = std::max(acceleration, std::fabs(q.acceleration(edges[i])));
  // Between neighbouring jerk roots the acceleration is monotonic: a sign
  // change there is one speed extreme.
  for (int i = 0; i + 1 < m; ++i) {
    // An interior edge with exactly zero acceleration is itself a candidate for the peak speed.
    // The speed at T is already included above, so a zero there needs no case.
    const double fa = q.acceleration(edges[i]), fb = q.acceleration(edges[i + 1]);
    if ((fa < 0.0) != (fb < 0.0) && fa != 0.0 && fb != 0.0)
      speed = std::max(speed, std::fabs(q.speed(accelerationZero(q, edges[i], edges[i + 1]))));
    else if (fa == 0.0)
      speed = std::max(speed, std::fabs(q.speed(edges[i])));
  }
}

// Solves the three end conditions for the upper coefficients; T must be positive because it
// divides. From 0 to 1 at rest with T = 1 this gives 10, -15 and 6, which sum to the end position
// 1.
void quinticCoefficients(const JointBlendBoundary& S, const JointBlendBoundary& E, double T, math::Vector6d& a3,
                         math::Vector6d& a4, math::Vector6d& a5) {
  const double T2 = T * T, T3 = T2 * T, T4 = T3 * T, T5 = T4 * T;
  for (int i = 0; i < 6; ++i) {
    const double q0 = S.position[i], qd0 = S.velocity[i], qdd0 = S.acceleration[i];
    const double q1 = E.position[i], qd1 = E.velocity[i], qdd1 = E.acceleration[i];
    a3[i] = -(20 * q0 - 20 * q1 + 12 * T * qd0 + 8 * T * qd1 + 3 * T2 * qdd0 - T2 * qdd1) / (2 * T3);
    a4[i] = -(30 * q1 - 30 * q0 - 16 * T * qd0 - 14 * T * qd1 - 3 * T2 * qdd0 + 2 * T2 * qdd1) / (2 * T4);
    a5[i] = -(12 * q0 - 12 * q1 + 6 * T * qd0 + 6 * T * qd1 + T2 * qdd0 - T2 * qdd1) / (2 * T5);
  }
}

// Relative slack of the limit test, for rounding only.
constexpr double kLimitSlack = 1e-9;

}  // namespace

// Tests the true peaks of each joint's quintic for this duration, not samples, and rejects at the
// first joint over a limit.
bool PolynomialJointSpaceBlend::fits(const JointBlendBoundary& S, const JointBlendBoundary& E, double T,
                                     const math::Vector6d& speedLimits, const math::Vector6d& accelerationLimits) {
  math::Vector6d a3, a4, a5;
  quinticCoefficients(S, E, T, a3, a4, a5);
  for (int i = 0; i < 6; ++i) {
    const Quintic q{S.position[i], S.velocity[i], S.acceleration[i] / 2.0, a3[i], a4[i], a5[i]};
    double speed = 0.0, acceleration = 0.0;
    extremes(q, T, speed, acceleration);
    if (!(speed <= speedLimits[i] * (1.0 + kLimitSlack) && acceleration <= accelerationLimits[i] * (1.0 + kLimitSlack)))
      return false;
  }
  return true;
}

PolynomialJointSpaceBlend::PolynomialJointSpaceBlend(const JointBlendBoundary& S, const JointBlendBoundary& E) {
  mA0 = S.position;
  mA1 = S.velocity;
  mA2 = S.acceleration / 2.0;

  double m = 0.0;
  for (int i = 0; i < 6; ++i) m = std::max({m, std::fabs(S.speeds[i]), std::fabs(E.speeds[i])});
  math::Vector6d v;
  // Each joint gets at least a fifth of the fastest joint's speed, so a nearly still joint does
  // not dictate a long blend: speeds of 1.0 and 0.1 plan with 1.0 and 0.2.
  for (int i = 0; i < 6; ++i) v[i] = std::max({std::fabs(S.speeds[i]), std::fabs(E.speeds[i]), 0.2 * m});
  const double A = std::max(S.accelerationLimit, E.accelerationLimit);
  TrapBlendTrajectory trap;
  const math::Vector6d t3 = trap.planPerJoint(S.position, S.velocity, E.position, E.velocity, v, math::Vector6d(A));
  // The slowest joint sets the common duration.
  double T = t3[0];
  for (int i = 1; i < 6; ++i) T = std::max(T, t3[i]);

  // Set before the early return below, since a degenerate blend answers with this state.
  mEnd.q = math::Q(E.position);
  mEnd.qd = E.velocity;
  mEnd.qdd = E.acceleration;

  // The negated comparison also catches a T that is NaN.
  if (!(T >= kMinimumDuration) || !std::isfinite(T)) {
    mDuration = 0.0;
    mDegenerate = true;
    // Holding the end state is a motion only when the two states differ.
    mMeetsLimits = (E.position - S.position).norm() <= 1e-9 && (E.velocity - S.velocity).norm() <= 1e-9;
    return;
  }

  // The quintic over the trapezoid's time overshoots the trapezoid's
  // speeds and accelerations: the duration is stretched until every joint
  // stays within its speed limit and the acceleration limit (or within what
  // the boundary states themselves already have, where that is more).
  math::Vector6d speedLimits, accelerationLimits;
  // The peaks include both ends, so a limit below a boundary value would fail at every duration
  // and stretching could never succeed.
  for (int i = 0; i < 6; ++i) {
    speedLimits[i] = std::max({v[i], std::fabs(S.velocity[i]), std::fabs(E.velocity[i])});
    accelerationLimits[i] = std::max({A, std::fabs(S.acceleration[i]), std::fabs(E.acceleration[i])});
  }
  mPlannedDuration = T;
  if (!fits(S, E, T, speedLimits, accelerationLimits)) {
    // lo is always a duration that fails and hi one that fits, with hi = 0 meaning none found yet.
    // Halving keeps this, so the final T has passed the test. If the scan finds nothing, T stays
    // unstretched and the limits are reported as not met.
    double lo = T, hi = 0.0;
    for (int k = 1; k <= kStretchSteps; ++k) {
      const double candidate = T * (1.0 + kStretchStep * k);
      if (fits(S, E, candidate, speedLimits, accelerationLimits)) {
        hi = candidate;
        break;
      }
      lo = candidate;
    }
    if (hi > 0.0) {
      // The shortest fitting duration between the last too short and the
      // first fitting one, to 1/64 of the step (six halvings).
      for (int i = 0; i < kRefinements; ++i) {
        const double mid = 0.5 * (lo + hi);
        if (fits(S, E, mid, speedLimits, accelerationLimits))
          hi = mid;
        else
          lo = mid;
      }
      T = hi;
    } else {
      mMeetsLimits = false;
    }
  }

  mDuration = T;
  quinticCoefficients(S, E, T, mA3, mA4, mA5);
  if (!allFinite(mA0) || !allFinite(mA1) || !allFinite(mA2) || !allFinite(mA3) || !allFinite(mA4) ||
      !allFinite(mA5)) {
    mDegenerate = true;
    mMeetsLimits = false;
  }
}

// t is not clamped: beyond the duration the quintic extrapolates.
math::Vector6d PolynomialJointSpaceBlend::positionsAt(double t) const {
  if (mDegenerate) return mEnd.q.toVector();
  math::Vector6d p;
  for (int i = 0; i < 6; ++i)
    p[i] = mA0[i] + mA1[i] * t + mA2[i] * t * t + mA3[i] * t * t * t + mA4[i] * t * t * t * t +
           mA5[i] * t * t * t * t * t;
  return p;
}

JointState PolynomialJointSpaceBlend::getJointState(double t) const {
  if (mDegenerate) return mEnd;
  JointState s;
  s.q = math::Q(positionsAt(t));
  for (int i = 0; i < 6; ++i) {
    s.qd[i] = mA1[i] + 2 * mA2[i] * t + 3 * mA3[i] * t * t + 4 * mA4[i] * t * t * t + 5 * mA5[i] * t * t * t * t;
    s.qdd[i] = 2 * mA2[i] + 6 * mA3[i] * t + 12 * mA4[i] * t * t + 20 * mA5[i] * t * t * t;
  }
  return s;
}

// Sums joint-space chords between samples a fiftieth of the duration apart, then caches the
// result.
double PolynomialJointSpaceBlend::getPathLength() const {
  if (mPathLengthValid) return mPathLength;
  const double h = mDuration / 50.0;
  math::Vector6d previous = positionsAt(0.0);
  double sum = 0.0;
  if (h > 0.0) {
    for (double s = h; s < mDuration; s += h) {
      const math::Vector6d p = positionsAt(s);
      sum += (p - previous).norm();
      previous = p;
    }
  }
  mPathLength = sum;
  mPathLengthValid = true;
  return sum;
}

BlendStepResult PolynomialJointSpaceBlend::step(double dt, const JointSetpoint& previous, const math::Transform3d&,
                                                const kinematics::Links&) {
  double consumed;
  // The last step is cut to land exactly on the end: with duration 0.010, time 0.008 and dt 0.004
  // it consumes 0.002, leaving the caller 0.002 for what follows. Further steps consume 0 and
  // repeat the end state.
  if (mDuration <= mT + dt) {
    consumed = mDuration - mT;
    mT = mDuration;
  } else {
    consumed = dt;
    mT += dt;
  }
  const JointState state = getJointState(mT);
  BlendStepResult r;
  // Starting from the previous setpoint keeps the fields that are not overwritten here.
  r.setpoint = previous;
  r.setpoint.positions = state.q;
  r.setpoint.speeds = state.qd;
  r.setpoint.accelerations = state.qdd;
  r.setpoint.index = -1;
  r.setpoint.targetCode = kOrigin;
  r.setpoint.originDetail = {};
  r.setpoint.modified = true;
  r.consumedTime = consumed;
  return r;
}

BlendStepResult PolynomialJointSpaceBlend::stepInMovingFrame(double dt, const JointSetpoint& previous,
                                                             const math::Transform3d& tcp,
                                                             const kinematics::Links& links,
                                                             const math::Transform3d& frame,
                                                             const math::Vector6d& frameSpeed) {
  // The joint-space step runs first and advances the time once; the conversion then replaces only
  // the setpoint, so the consumed time stays that of the plain step.
  BlendStepResult r = step(dt, previous, tcp, links);
  r.setpoint = blendSetpointFromPose(r.setpoint, tcp, links, frame, frameSpeed, mStartFrameInverse);
  return r;
}

}  // namespace trajectory
