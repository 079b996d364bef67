/*
 * Moves six independent joints, each along three quadratic pieces of position, and samples those
 * pieces. planPerJoint comes first: it fits a ramp, triangle or trapezoid of speed to each joint
 * and leaves the end times in t3. init then reads t3 and stretches shorter joints to a common end,
 * so it needs the same end states and acceleration limits. The pieces use absolute time, so moving
 * a switch time also means recomputing the b and c coefficients.
 */
#include "vkcontrol/trajectory/TrapBlendTrajectory.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>

#include "exceptions/ScriptExceptions.h"
#include "utility/Log.h"
#include "vkcontrol/trajectory/PrintVector.h"
#include "vkcontrol/trajectory/SmallestNonNegativeRoot.h"

namespace trajectory {

using math::Vector6d;

namespace {

double sign(double x) {
  if (x > 0.0) return 1.0;
  if (x < 0.0) return -1.0;
  // init relies on this exact zero to recognise equal speeds and avoid dividing by zero.
  return 0.0;
}

// Logs the failure of init at error level and throws it as a script error,
// which stops the program normally instead of ending the controller.
[[noreturn]] void failInit(const char* what) {
  char text[160];
  std::snprintf(text, sizeof text, "TrapBlendTrajectory::%s() %s", "init", what);
  utility::log(utility::LOG_ERROR, "TrapBlendTrajectory::%s() %s", "init", what);
  throw runtime_exception::runtimeErrorUnknownProblemException(text);
}

}  // namespace

Vector6d TrapBlendTrajectory::planPerJoint(const Vector6d& qStart, const Vector6d& qdStart, const Vector6d& qEnd,
                                           const Vector6d& qdEnd, const Vector6d& speedLimits,
                                           const Vector6d& accelerationLimits) {
  for (unsigned j = 0; j < 6; ++j) {
    const double xs = qStart[j], vs = qdStart[j], xe = qEnd[j], ve = qdEnd[j];
    const double vmax = speedLimits[j], amax = accelerationLimits[j];
    b3[j] = 0.0;
    // A direct velocity ramp from vs to ve, and the distance left after it.
    const double e = std::fabs(ve - vs) / amax;
    const double r = (xe - xs) - (vs * e + 0.5 * sign(ve - vs) * amax * e * e);
    // A rest below 0.001 is dropped, so the joint may end that far from xe. With both switch times
    // at 0, samples from t = 0 on use the c coefficients.
    if (std::fabs(r) < 0.001) {
      t1[j] = t2[j] = 0.0;
      t3[j] = e;
      a1[j] = b1[j] = c1[j] = xs;
      a2[j] = b2[j] = c2[j] = vs;
      a3[j] = 0.0;
      c3[j] = e < 1e-6 ? 0.0 : (ve - vs) / (2.0 * e);
      continue;
    }
    // An extra accelerate-and-return excursion of length tau from speed h
    // covers the rest.
    const double d = r > 0.0 ? amax : -amax;
    // The excursion starts from whichever end speed lies further in its direction. If that is the
    // start speed it precedes the ramp, otherwise it follows it.
    const double h = r > 0.0 ? std::max(vs, ve) : std::min(vs, ve);
    const bool excursionFirst = (r > 0.0 && ve < vs) || (r <= 0.0 && ve > vs);
    // Each half of the excursion covers r / 2. From rest to rest with r = 1 and amax = 1, tau is
    // 1, the peak speed 1 and t3 2.
    const double tau = smallestNonNegativeRoot(0.5 * d, h, -0.5 * r);
    const double u = sign(r) * vmax;
    if (std::fabs(h + d * tau) > std::fabs(u)) {
      // The excursion would exceed the speed limit: cruise at u.
      const double C = (u - vs) / d;
      const double tr = (u - ve) / d;
      t1[j] = C;
      // For that same move with vmax 0.5, C and tr are 0.5 and the ramps cover 0.25. The cruise
      // lasts 0.75 / 0.5 = 1.5, giving t2 = 2 and t3 = 2.5.
      t2[j] = C + (xe - xs - (u * tr - 0.5 * d * tr * tr + 0.5 * d * C * C + vs * C)) / u;
      t3[j] = t2[j] + tr;
      a1[j] = xs;
      a2[j] = vs;
      a3[j] = C > 0.0 ? (u - vs) / (2.0 * C) : 0.0;
      b2[j] = u;
      // b1 makes the position continuous at t1; the c coefficients are solved backwards from
      // position xe and speed ve at t3.
      b1[j] = vs * C + xs + a3[j] * C * C - u * C;
      if (tr > 0.0) {
        c3[j] = (ve - u) / (2.0 * tr);
        c2[j] = ve - 2.0 * c3[j] * t3[j];
        c1[j] = xe - c2[j] * t3[j] - c3[j] * t3[j] * t3[j];
      } else {
        c3[j] = 0.0;
        c2[j] = u;
        c1[j] = b1[j];
      }
    } else {
      // A triangle: no cruise.
      t1[j] = excursionFirst ? tau : e + tau;
      t2[j] = t1[j];
      t3[j] = e + 2.0 * tau;
      a1[j] = xs;
      a2[j] = vs;
      a3[j] = 0.5 * d;
      b2[j] = vs + d * t1[j];
      b1[j] = vs * t1[j] + xs + 0.5 * d * t1[j] * t1[j] - b2[j] * t1[j];
      c3[j] = -0.5 * d;
      c2[j] = ve + d * t3[j];
      c1[j] = xe - c2[j] * t3[j] + 0.5 * d * t3[j] * t3[j];
    }
  }
  return t3;
}

void TrapBlendTrajectory::init(const Vector6d& qStart, const Vector6d& qdStart, const Vector6d& qEnd,
                               const Vector6d& qdEnd, const Vector6d& accelerationLimits, double duration) {
  // Worked on a copy, so that a failure leaves this trajectory as it was.
  TrapBlendTrajectory p(*this);
  // Raising a short duration to the smallest t3 only helps when all joints end together; otherwise
  // a longer joint fails below.
  const double T = std::max(duration, p.t3.min());
  p.b3 = Vector6d();
  for (unsigned j = 0; j < 6; ++j) {
    if (p.t3[j] > T) failInit("has received an incorrect duration parameter");
    if (p.t3[j] == T) continue;
    p.t3[j] = T;
    const double xs = qStart[j], vs = qdStart[j], xe = qEnd[j], ve = qdEnd[j];
    const double amax = accelerationLimits[j];
    const double e = std::fabs(ve - vs) / amax;
    const double r = (xe - xs) - (sign(ve - vs) * amax * e * e / 2.0 + vs * e);
    const double w = T - e;
    // Holding speed E for a time w within the direct ramp adds E * w to its distance. With vs 0,
    // ve 1, amax 1, a move of 1.5 and T 3: e = 1, r = 1, w = 2, E = 0.5, t1 = 0.5 and t2 = 2.5.
    const double E = r / w;
    const double lo = std::min(vs, ve), hi = std::max(vs, ve);
    if (E >= lo && E <= hi) {
      // Ramp to E, cruise, ramp to ve.
      const double s = sign(ve - vs);
      const double N = 0.5 * s * amax;
      p.a3[j] = p.c3[j] = N;
      // With vs == ve the joint cruises at E == vs for the whole duration.
      p.t1[j] = s == 0.0 ? 0.0 : (E - vs) / (s * amax);
      p.t2[j] = w + p.t1[j];
      p.b2[j] = E;
      p.a1[j] = xs;
      p.a2[j] = vs;
      p.c2[j] = ve - 2.0 * N * T;
      p.b1[j] = vs * p.t1[j] + xs + N * p.t1[j] * p.t1[j] - p.t1[j] * E;
      p.c1[j] = xe - p.c2[j] * T - N * T * T;
      continue;
    }
    // An excursion beyond the range of the two speeds.
    const bool above = E > hi;
    const double F = above ? hi : lo;
    const double g = above ? amax : -amax;
    const bool excursionFirst = above ? ve < vs : vs < ve;
    // H solves F * w + g * H * (w - H) = r, which is speed F held for w plus a trapezoid of height
    // g * H. A negative discriminant means this acceleration cannot cover r in that time.
    const double B = ((F * w - r) * 4.0 + w * w * g) * g;
    if (B < 0.0) failInit("negative sqroot");
    double H = (g * w - std::sqrt(B)) / (2.0 * g);
    // For a negative g the first root is the larger one, past w / 2, which leaves no time for the
    // return ramp, so the other root is taken.
    if (H < 0.0 || w - 2.0 * H < 0.0) H = (g * w + std::sqrt(B)) / (2.0 * g);
    if (w < 0.0 || H < 0.0 || w - 2.0 * H < 0.0) failInit("negative time");
    p.t1[j] = excursionFirst ? H : e + H;
    p.t2[j] = p.t1[j] + (w - 2.0 * H);
    p.a3[j] = 0.5 * g;
    p.c3[j] = -0.5 * g;
    p.b2[j] = g * H + F;
    p.a1[j] = xs;
    p.a2[j] = vs;
    p.c2[j] = ve + g * T;
    p.b1[j] = vs * p.t1[j] + xs + 0.5 * g * p.t1[j] * p.t1[j] - p.t1[j] * p.b2[j];
    p.c1[j] = xe - p.c2[j] * T + 0.5 * g * T * T;
  }
  *this = p;
}

Vector6d TrapBlendTrajectory::getPos(double t) const {
  if (t < 0.0) return a1;
  Vector6d r;
  for (unsigned j = 0; j < 6; ++j) {
    if (t < t1[j]) {
      r[j] = a1[j] + a2[j] * t + a3[j] * t * t;
    } else if (t < t2[j]) {
      r[j] = b1[j] + b2[j] * t + b3[j] * t * t;
    } else if (t <= t3[j]) {
      r[j] = c1[j] + c2[j] * t + c3[j] * t * t;
    } else {
      const double te = t3[j];
      const double end = c1[j] + c2[j] * te + c3[j] * te * te;
      r[j] = end + (c2[j] + 2.0 * c3[j] * te) * (t - te);
    }
  }
  return r;
}

Vector6d TrapBlendTrajectory::getVel(double t) const {
  if (t < 0.0) return Vector6d();
  Vector6d r;
  for (unsigned j = 0; j < 6; ++j) {
    if (t < t1[j])
      r[j] = a2[j] + 2.0 * a3[j] * t;
    else if (t < t2[j])
      r[j] = b2[j] + 2.0 * b3[j] * t;
    else
      r[j] = c2[j] + 2.0 * c3[j] * std::min(t, t3[j]);
  }
  return r;
}

Vector6d TrapBlendTrajectory::getAcc(double t) const {
  Vector6d r;
  if (t <= 0.0) return r;
  for (unsigned j = 0; j < 6; ++j) {
    // getPos continues at constant speed from here, so the last piece's acceleration no longer
    // applies.
    if (t >= t3[j])
      r[j] = 0.0;
    else if (t < t1[j])
      r[j] = 2.0 * a3[j];
    else if (t < t2[j])
      r[j] = 2.0 * b3[j];
    else
      r[j] = 2.0 * c3[j];
  }
  return r;
}

std::ostream& TrapBlendTrajectory::printOn(std::ostream& os) const {
  detail::printVectorLine(os, "a1", a1);
  detail::printVectorLine(os, "a2", a2);
  detail::printVectorLine(os, "a3", a3);
  detail::printVectorLine(os, "b1", b1);
  detail::printVectorLine(os, "b2", b2);
  detail::printVectorLine(os, "b3", b3);
  detail::printVectorLine(os, "c1", c1);
  detail::printVectorLine(os, "c2", c2);
  detail::printVectorLine(os, "c3", c3);
  detail::printVectorLine(os, "t1", t1);
  detail::printVectorLine(os, "t2", t2);
  detail::printVectorLine(os, "t3", t3);
  return os;
}

}  // namespace trajectory
