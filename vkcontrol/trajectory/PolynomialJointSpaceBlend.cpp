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

}  // namespace

PolynomialJointSpaceBlend::PolynomialJointSpaceBlend(const JointBlendBoundary& S, const JointBlendBoundary& E) {
  mA0 = S.position;
  mA1 = S.velocity;
  mA2 = S.acceleration / 2.0;

  double m = 0.0;
  for (int i = 0; i < 6; ++i) m = std::max({m, std::fabs(S.speeds[i]), std::fabs(E.speeds[i])});
  math::Vector6d v;
  for (int i = 0; i < 6; ++i) v[i] = std::max({std::fabs(S.speeds[i]), std::fabs(E.speeds[i]), 0.2 * m});
  const double A = std::max(S.accelerationLimit, E.accelerationLimit);
  TrapBlendTrajectory trap;
  const math::Vector6d t3 = trap.planPerJoint(S.position, S.velocity, E.position, E.velocity, v, math::Vector6d(A));
  double T = t3[0];
  for (int i = 1; i < 6; ++i) T = std::max(T, t3[i]);

  mEnd.q = math::Q(E.position);
  mEnd.qd = E.velocity;
  mEnd.qdd = E.acceleration;

  if (!(T >= kMinimumDuration) || !std::isfinite(T)) {
    mDuration = 0.0;
    mDegenerate = true;
    return;
  }
  mDuration = T;
  const double T2 = T * T, T3 = T2 * T, T4 = T3 * T, T5 = T4 * T;
  for (int i = 0; i < 6; ++i) {
    const double q0 = S.position[i], qd0 = S.velocity[i], qdd0 = S.acceleration[i];
    const double q1 = E.position[i], qd1 = E.velocity[i], qdd1 = E.acceleration[i];
    mA3[i] = -(20 * q0 - 20 * q1 + 12 * T * qd0 + 8 * T * qd1 + 3 * T2 * qdd0 - T2 * qdd1) / (2 * T3);
    mA4[i] = -(30 * q1 - 30 * q0 - 16 * T * qd0 - 14 * T * qd1 - 3 * T2 * qdd0 + 2 * T2 * qdd1) / (2 * T4);
    mA5[i] = -(12 * q0 - 12 * q1 + 6 * T * qd0 + 6 * T * qd1 + T2 * qdd0 - T2 * qdd1) / (2 * T5);
  }
  if (!allFinite(mA0) || !allFinite(mA1) || !allFinite(mA2) || !allFinite(mA3) || !allFinite(mA4) ||
      !allFinite(mA5))
    mDegenerate = true;
}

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
  if (mDuration <= mT + dt) {
    consumed = mDuration - mT;
    mT = mDuration;
  } else {
    consumed = dt;
    mT += dt;
  }
  const JointState state = getJointState(mT);
  BlendStepResult r;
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
  BlendStepResult r = step(dt, previous, tcp, links);
  r.setpoint = blendSetpointFromPose(r.setpoint, tcp, links, frame, frameSpeed, mStartFrameInverse);
  return r;
}

}  // namespace trajectory
