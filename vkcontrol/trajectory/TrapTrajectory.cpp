/*
 * Plans six-joint moves as three polynomials per joint and samples them. A planning method works
 * out the timing for the joint with the largest displacement, then scales its acceleration by each
 * joint's share, so all joints use the same t1, t2 and t3. A planning method has to run before
 * sampling gives a move; the samplers then only compare t with those times and evaluate the
 * matching coefficients.
 */
#include "vkcontrol/trajectory/TrapTrajectory.h"

#include <algorithm>
#include <cmath>
#include <iostream>

#include "vkcontrol/trajectory/PrintVector.h"

namespace trajectory {

using math::Vector6d;

double largestDisplacement(const Vector6d& a, const Vector6d& b) {
  double D = 0.0;
  for (unsigned i = 0; i < 6; ++i) D = std::max(D, std::fabs(b[i] - a[i]));
  return D;
}

void TrapTrajectory::planAtRest(const Vector6d& q) {
  *this = TrapTrajectory();
  qStart = qCruiseBegin = qDecelerationBegin = q;
}

void TrapTrajectory::plan(const Vector6d& start, const Vector6d& end, double a, double b, double v) {
  const double D = largestDisplacement(start, end);
  if (D == 0.0) {
    planAtRest(start);
    return;
  }
  const double ta = v / a;
  const double vb = v / b;
  const double s = 0.5 * a * ta * ta + 0.5 * b * vb * vb;
  if (s >= D) {
    // Too short to reach v: this t1 makes both ramps add up to D, and the peak speed is a * t1.
    t1 = std::sqrt(2.0 * D / (a * a / b + a));
    t2 = t1;
    t3 = t1 + a * t1 / b;
  } else {
    t1 = v / a;
    t2 = t1 + (D - s) / v;
    t3 = t2 + v / b;
  }
  qStart = start;
  qdStart = Vector6d();
  qddCruise = Vector6d();
  for (unsigned i = 0; i < 6; ++i) {
    const double delta = end[i] - start[i];
    // D is at least every |delta|, so no joint exceeds a. With a = 2 and displacements 1 and -0.5,
    // the accelerations are 2 and -1. The early return above keeps D from being 0 here.
    qddStart[i] = a * delta / D;
    qdCruise[i] = qddStart[i] * t1;
    // Despite its name this is the cruise line extended back to t = 0, not the position at t1.
    // From 0 with acceleration 2 and t1 = 1 it is -1, and at t1 the cruise gives -1 + 2 = 1, where
    // phase 1 ends. The deceleration coefficients are matched at t2 in the same way.
    qCruiseBegin[i] = qStart[i] + 0.5 * qddStart[i] * t1 * t1 - qdCruise[i] * t1;
    qddDeceleration[i] = -b * delta / D;
    qdDecelerationBegin[i] = qdCruise[i] - qddDeceleration[i] * t2;
    qDecelerationBegin[i] = qCruiseBegin[i] + qdCruise[i] * t2 - qdDecelerationBegin[i] * t2 -
                            0.5 * qddDeceleration[i] * t2 * t2;
  }
}

void TrapTrajectory::planAcceleratingHalf(const Vector6d& p, const Vector6d& q, double a, double v) {
  const double D = largestDisplacement(p, q);
  if (D == 0.0) {
    planAtRest(p);
    return;
  }
  t1 = v / a;
  const double s = 0.5 * a * t1 * t1;
  // When v is out of reach, q is met while still accelerating. With D = 1, a = 2 and v = 3, s =
  // 2.25, so t1 = 1 and the arrival speed is 2.
  if (s > D) {
    t1 = std::sqrt(2.0 * D / a);
    t2 = t3 = t1;
  } else {
    t2 = t3 = t1 + (D - s) / v;
  }
  qStart = p;
  qdStart = Vector6d();
  qddCruise = Vector6d();
  for (unsigned i = 0; i < 6; ++i) {
    qddStart[i] = a * (q[i] - p[i]) / D;
    qdCruise[i] = qddStart[i] * t1;
    qCruiseBegin[i] = qStart[i] + 0.5 * qddStart[i] * t1 * t1 - qdCruise[i] * t1;
  }
  // The last phase is empty, but samples at and after t3 still read its coefficients, so they must
  // continue the cruise.
  qDecelerationBegin = qCruiseBegin;
  qdDecelerationBegin = qdCruise;
  qddDeceleration = Vector6d();
}

namespace {

Vector6d polyPos(const Vector6d& A, const Vector6d& B, const Vector6d& C, double t) {
  Vector6d r;
  for (unsigned i = 0; i < 6; ++i) r[i] = A[i] + B[i] * t + 0.5 * C[i] * t * t;
  return r;
}

Vector6d polyVel(const Vector6d& B, const Vector6d& C, double t) {
  Vector6d r;
  for (unsigned i = 0; i < 6; ++i) r[i] = B[i] + C[i] * t;
  return r;
}

}  // namespace

Vector6d TrapTrajectory::getPos(double t) const {
  if (t < 0.0) return qStart;
  if (t < t1) return polyPos(qStart, qdStart, qddStart, t);
  if (t < t2) return polyPos(qCruiseBegin, qdCruise, qddCruise, t);
  if (t <= t3) return polyPos(qDecelerationBegin, qdDecelerationBegin, qddDeceleration, t);
  const Vector6d end = polyPos(qDecelerationBegin, qdDecelerationBegin, qddDeceleration, t3);
  // After plan() this velocity is zero up to rounding; after planAcceleratingHalf() it is the
  // cruise velocity, so the joints keep moving past q.
  const Vector6d endVel = polyVel(qdDecelerationBegin, qddDeceleration, t3);
  Vector6d r;
  for (unsigned i = 0; i < 6; ++i) r[i] = end[i] + endVel[i] * (t - t3);
  return r;
}

Vector6d TrapTrajectory::getVel(double t) const {
  if (t < 0.0) return Vector6d();
  if (t < t1) return polyVel(qdStart, qddStart, t);
  if (t < t2) return polyVel(qdCruise, qddCruise, t);
  return polyVel(qdDecelerationBegin, qddDeceleration, std::min(t, t3));
}

Vector6d TrapTrajectory::getAcc(double t) const {
  if (t < 0.0) {
    std::cerr << "TrapTrajectory getAcc too far t:" << t << " < 0 " << std::endl;
    return Vector6d();
  }
  if (t > t3) {
    std::cerr << "TrapTrajectory::getAcc too far t:" << t << " > t3:" << t3 << std::endl;
    return Vector6d();
  }
  if (t < t1) return qddStart;
  if (t < t2) return qddCruise;
  return qddDeceleration;
}

// Unlike getAcc, this accepts times outside the move: before 0 it gives 0, after t3 it gives 2.
int TrapTrajectory::getPhase(double t) const {
  if (t < t1) return 0;
  if (t < t2) return 1;
  return 2;
}

std::ostream& TrapTrajectory::printFields(std::ostream& os) const {
  detail::printVectorLine(os, "qStart", qStart);
  detail::printVectorLine(os, "qdStart", qdStart);
  detail::printVectorLine(os, "qddStart", qddStart);
  detail::printVectorLine(os, "qCruiseBegin", qCruiseBegin);
  detail::printVectorLine(os, "qdCruise", qdCruise);
  detail::printVectorLine(os, "qddCruise", qddCruise);
  detail::printVectorLine(os, "qDecelerationBegin", qDecelerationBegin);
  detail::printVectorLine(os, "qdDecelerationBegin", qdDecelerationBegin);
  detail::printVectorLine(os, "qddDeceleration", qddDeceleration);
  os << "t1 = " << t1 << '\n';
  os << "t2 = " << t2 << '\n';
  os << "t3 = " << t3 << '\n';
  return os;
}

std::ostream& TrapTrajectory::printOn(std::ostream& os) const { return printFields(os); }

}  // namespace trajectory
