#include "vkcontrol/builtin/PathjPlanner.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "exceptions/ScriptExceptions.h"

namespace builtin {

namespace rex = runtime_exception;
using math::Vector6d;

namespace {

constexpr double kLargest = std::numeric_limits<double>::max();
// Speeds and distances below this are taken as zero in the blend timing.
constexpr double kTiny = 1e-12;
// Iterations of the bisections (each halves an interval of doubles).
constexpr int kBisections = 200;
// The most samples one planning may have (the sample index is 32-bit).
constexpr double kMostSamples = static_cast<double>(std::numeric_limits<std::int32_t>::max() - 2);

double sgn(double x) { return x > 0.0 ? 1.0 : (x < 0.0 ? -1.0 : 0.0); }

// A joint's move within a blend: ramp from vA with acceleration magnitude a
// to the plateau speed vp, hold it, ramp to vB so that vB is reached at T.
struct RampPlateauRamp {
  double vA, vB, dx, a, vmax;

  // The plateau speeds whose ramps fit into T, within the speed limit (but
  // never narrower than the range between the two end speeds).
  bool range(double T, double& lo, double& hi) const {
    if (a * T < std::fabs(vA - vB) * (1.0 - 1e-12) - kTiny) return false;
    lo = std::min(std::max(0.5 * (vA + vB - a * T), -vmax), std::min(vA, vB));
    hi = std::max(std::min(0.5 * (vA + vB + a * T), vmax), std::max(vA, vB));
    return true;
  }
  double displacement(double vp, double T) const {
    const double t1 = std::fabs(vp - vA) / a;
    const double t3 = std::fabs(vB - vp) / a;
    const double t2 = std::max(0.0, T - t1 - t3);
    return 0.5 * (vA + vp) * t1 + vp * t2 + 0.5 * (vp + vB) * t3;
  }
  bool feasible(double T) const {
    double lo = 0.0, hi = 0.0;
    if (!range(T, lo, hi)) return false;
    const double tolerance = 1e-12 * (1.0 + std::fabs(dx));
    return displacement(lo, T) <= dx + tolerance && dx <= displacement(hi, T) + tolerance;
  }
  // The shortest time in which the move can be made.
  double shortestTime() const {
    double lo = std::fabs(vA - vB) / a;
    if (feasible(lo)) return lo;
    double hi = lo + 2.0 * (std::fabs(vA) + std::fabs(vB) + vmax) / a + 2.0 * std::fabs(dx) / vmax + 1e-6;
    for (int i = 0; i < kBisections && !feasible(hi); ++i) hi *= 2.0;
    for (int i = 0; i < kBisections && hi - lo > 1e-15 * hi; ++i) {
      const double mid = 0.5 * (lo + hi);
      (feasible(mid) ? hi : lo) = mid;
    }
    return hi;
  }
  // The plateau speed that covers dx in T.
  double plateau(double T) const {
    double lo = 0.0, hi = 0.0;
    if (!range(T, lo, hi)) return 0.5 * (vA + vB);
    if (dx <= displacement(lo, T)) return lo;
    if (dx >= displacement(hi, T)) return hi;
    for (int i = 0; i < kBisections && hi - lo > 1e-16 * (std::fabs(hi) + std::fabs(lo)); ++i) {
      const double mid = 0.5 * (lo + hi);
      (displacement(mid, T) < dx ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
  }
};

}  // namespace

void PathjPlanner::reset(const Vector6d& start, const Limits& limits, double period) {
  *this = PathjPlanner();
  limits_ = limits;
  period_ = period;
  straightStartPoint_ = start;
  straightFrom_ = start;
}

double PathjPlanner::blendFraction(const Vector6d& vector, double radius) {
  double largest = 0.0;
  for (unsigned j = 0; j < 6; ++j) largest = std::max(largest, std::fabs(vector[j]));
  if (largest <= 2.0 * radius) return kLargestBlendFraction;
  double fraction = kLargest;
  for (unsigned j = 0; j < 6; ++j) {
    if (std::fabs(vector[j]) > kEpsilon) fraction = std::min(fraction, radius / std::fabs(vector[j]));
  }
  return fraction;
}

Vector6d PathjPlanner::adjustViaPoint(const Vector6d& inPoint, const Vector6d& via, const Vector6d& outPoint) {
  Vector6d result = via;
  for (unsigned j = 0; j < 6; ++j) {
    const double before = std::fabs(inPoint[j] - via[j]);
    const double after = std::fabs(outPoint[j] - via[j]);
    const bool bothSmall = before < kEpsilon && after < kEpsilon;
    // The joint turns back at the via point: it turns where it would have
    // met the via point in proportion to the two distances.
    if (!bothSmall && (via[j] - inPoint[j]) * (outPoint[j] - via[j]) < 0.0) {
      result[j] = inPoint[j] + (via[j] - inPoint[j]) * before / (after + before);
    }
  }
  return result;
}

void PathjPlanner::signedAccelerationLimits(const Vector6d& A, const Vector6d& B, const Vector6d& C) {
  const auto& a = limits_.acceleration;
  for (unsigned j = 0; j < 6; ++j) {
    const double sA = std::fabs(A[j]) >= kEpsilon ? sgn(A[j]) : 0.0;
    const double sB = std::fabs(B[j]) >= kEpsilon ? sgn(B[j]) : 0.0;
    const double sC = std::fabs(C[j]) >= kEpsilon ? sgn(C[j]) : 0.0;
    const double s1 = std::fabs(A[j]) >= kEpsilon ? sA : sB;
    const double s2 = std::fabs(B[j]) >= kEpsilon ? sB : sC;
    accelIn_[j] = a[0][j] * sA;
    decelIn_[j] = -a[1][j] * sA;
    blendDecel_[j] = -a[2][j] * s1;
    nextBlendDecel_[j] = -a[2][j] * s2;
    blendAccel_[j] = a[3][j] * s1;
    nextBlendAccel_[j] = -a[4][j] * sB;
  }
}

void PathjPlanner::straightLimits(const Vector6d& A) {
  maxPathSpeed_ = kLargest;
  double acceleration = kLargest;
  double deceleration = kLargest;
  for (unsigned j = 0; j < 6; ++j) {
    // A joint of exactly epsilon counts as moving here too, so that every
    // segment the validation passed has a joint that sets the limits.
    if (std::fabs(A[j]) < kEpsilon) continue;
    maxPathSpeed_ = std::min(maxPathSpeed_, limits_.speed[j] / std::fabs(A[j]));
    acceleration = std::min(acceleration, accelIn_[j] / A[j]);
    deceleration = std::min(deceleration, -decelIn_[j] / A[j]);
  }
  if (!(acceleration > 0.0 && acceleration < kLargest && deceleration > 0.0 && deceleration < kLargest &&
        maxPathSpeed_ > 0.0)) {
    throw rex::unknownRuntimeErrorException("pathj: a path segment has no joint that moves");
  }
  pathAcceleration_ = acceleration;
  pathDeceleration_ = -deceleration;
}

void PathjPlanner::straightProfile(double L, double s0, double s1) {
  const double D = -pathDeceleration_;
  const double alpha = pathAcceleration_;
  double c = std::sqrt(std::max(0.0, (D * s0 * s0 + alpha * s1 * s1 + 2.0 * D * alpha * L) / (D + alpha)));
  c = std::max(std::min(c, maxPathSpeed_), std::max(s0, s1));
  cruiseSpeed_ = c;
  decelerationTime_ = (c - s1) / D;
  const double accelerating = (c * c - s0 * s0) / (2.0 * alpha);
  const double decelerating = (c * c - s1 * s1) / (2.0 * D);
  const double fastest = std::max(std::fabs(c), std::fabs(s0));
  const double cruise = fastest > 0.0 ? std::fabs(L - decelerating - accelerating) / fastest : 0.0;
  straightDuration_ = cruise + (c - s0) / alpha + decelerationTime_;
}

double PathjPlanner::stopAndGoTime(double vA, double vB, double d, double a, double vmax) {
  // Stopping from vA and ramping from rest to vB at the end cover their own
  // ways; the rest of the move goes from rest to rest, a triangle of
  // acceleration a or a trapezoid with its plateau at vmax.
  const double rest = std::fabs(d - vA * std::fabs(vA) / (2.0 * a) - vB * std::fabs(vB) / (2.0 * a));
  const double restToRest = rest * a <= vmax * vmax ? 2.0 * std::sqrt(rest / a) : rest / vmax + vmax / a;
  return (std::fabs(vA) + std::fabs(vB)) / a + restToRest;
}

double PathjPlanner::computeBlendDuration() const {
  double T = 0.0;
  for (unsigned j = 0; j < 6; ++j) {
    const double vA = jointEntrySpeeds_[j];
    const double vB = jointExitSpeeds_[j];
    const double d = blendOutPoint_[j] - blendInPoint_[j];
    const double a = limits_.acceleration[3][j];
    if (std::fabs(incoming_[j]) >= kEpsilon || std::fabs(outgoing_[j]) >= kEpsilon) {
      const double l = (vB - vA) * d >= 0.0 ? blendAccel_[j] : blendDecel_[j];
      const double fastest = std::max(std::fabs(vB), std::fabs(vA));
      double Tj = 0.0;
      if (fastest < kTiny) {
        // At rest at both ends but moving in between: rest to rest.
        if (std::fabs(d) >= kTiny) Tj = 2.0 * std::sqrt(std::fabs(d) / a);
      } else if (l != 0.0) {
        Tj = std::fabs(d - (vB * vB - vA * vA) / (2.0 * l)) / fastest + (vB - vA) / l;
        // Keeping its end speed through the blend is the joint's time, but
        // not where that speed is so small next to the joint's way inside
        // the blend that keeping it takes more than kLongestKeptSpeedStretch
        // times as long as stopping, making the move from rest to rest and
        // ramping to the exit speed: a joint that enters slowly (a component
        // of a few tenths of a milliradian on the incoming segment, as the
        // braking out of a motion leaves on a path's first segment) and
        // moves far inside the blend would stretch the blend to its move
        // over that speed, minutes for the whole arm. It then stops and goes
        // (ramp - plateau - ramp inside the blend).
        if (std::isfinite(Tj) && a > 0.0) {
          const double stopAndGo = stopAndGoTime(vA, vB, d, a, limits_.speed[j]);
          if (Tj > kLongestKeptSpeedStretch * stopAndGo) Tj = stopAndGo;
        }
      }
      if (std::isfinite(Tj)) T = std::max(T, Tj);
    }
    // Never shorter than the joint can make its move in.
    const RampPlateauRamp move{vA, vB, d, a, limits_.speed[j]};
    T = std::max(T, move.shortestTime());
  }
  return T;
}

bool PathjPlanner::shapeSingleRamp(unsigned j, JointBlend& b) const {
  const double Tb = blendDuration_;
  const double vA = b.vA;
  const double vB = b.vB;
  const double dx = blendOutPoint_[j] - blendInPoint_[j];
  if (!(Tb > 0.0) || std::fabs(vB - vA) < kEpsilon) return false;
  // Whether the change of speed fits: the acceleration towards the exit
  // speed along the way from the previous to the next point.
  double a = kLargest;
  if (std::fabs(incoming_[j]) >= kEpsilon || std::fabs(outgoing_[j]) >= kEpsilon) {
    a = (incoming_[j] + outgoing_[j]) * (vB - vA) <= 0.0 ? blendDecel_[j] : blendAccel_[j];
  }
  if (a == 0.0) return false;
  const double h = 0.5 * (vB - vA) / a;
  const double vmax = std::max(std::fabs(vA), std::fabs(vB));
  const double vmin = std::min(std::fabs(vA), std::fabs(vB));
  const double mean = dx / Tb;
  if (!(Tb * std::fabs(mean) - (vmax * h + vmin * (Tb - h)) >= -1e-6)) return false;
  // The switch: where a step from vA to vB would cover dx in Tb.
  const double tc = Tb * (mean - vB) / (vA - vB);
  const double vm = 0.5 * (vA + vB);
  const double rho = dx * (vB - vA) < 0.0 ? blendDecel_[j] : blendAccel_[j];
  if (!(rho != 0.0 && std::isfinite(rho))) return false;
  const double t1 = (vm - vA) / rho;
  const double t3 = (vB - vm) / rho;
  // The ramp must lead from vA to vB and lie within the blend on both sides
  // of the switch; otherwise the joint is shaped ramp - plateau - ramp.
  constexpr double kFit = 1e-9;
  if (!(t1 >= -kFit && t3 >= -kFit && tc - t1 >= -kFit && Tb - tc - t3 >= -kFit)) return false;
  JointBlend single = b;
  single.singleRamp = true;
  single.tc = tc;
  single.vm = vm;
  single.rho1 = rho;
  single.t1 = std::max(t1, 0.0);
  single.t3 = std::max(t3, 0.0);
  single.xs = b.x1 + tc * vA + (vB - vA) * (vB - vA) / (8.0 * rho);
  // It must arrive at the blend-out point.
  double x = 0.0, v = 0.0, acc = 0.0;
  singleRampSample(single, Tb, x, v, acc);
  if (!(std::fabs(x - blendOutPoint_[j]) <= 1e-9 * (1.0 + std::fabs(dx)))) return false;
  b = single;
  return true;
}

void PathjPlanner::singleRampSample(const JointBlend& b, double tb, double& position, double& speed,
                                    double& acceleration) {
  if (tb < b.tc) {
    const double tau = b.tc - tb;
    if (tau <= b.t1) {
      position = b.xs - b.vm * tau + 0.5 * b.rho1 * tau * tau;
      speed = b.vm - b.rho1 * tau;
      acceleration = b.rho1;
    } else {
      position = b.xs - b.vm * tau + (b.vA - b.vm) * (b.vA - b.vm) / (2.0 * b.rho1) - (tau - b.t1) * (b.vA - b.vm);
      speed = b.vA;
      acceleration = 0.0;
    }
    return;
  }
  const double tau = tb - b.tc;
  if (tau <= b.t3) {
    position = b.xs + b.vm * tau + 0.5 * b.rho1 * tau * tau;
    speed = b.vm + b.rho1 * tau;
    acceleration = b.rho1;
  } else {
    position = b.xs + b.vm * tau + (b.vB - b.vm) * (b.vB - b.vm) / (2.0 * b.rho1) + (tau - b.t3) * (b.vB - b.vm);
    speed = b.vB;
    acceleration = 0.0;
  }
}

void PathjPlanner::shapeBlend() {
  for (unsigned j = 0; j < 6; ++j) {
    JointBlend& b = jointBlends_[j];
    const double a = limits_.acceleration[3][j];
    b = JointBlend();
    b.x1 = blendInPoint_[j];
    b.vA = jointEntrySpeeds_[j];
    b.vB = jointExitSpeeds_[j];
    // A joint that moves at an end of the blend changes its speed in one
    // ramp where that fits.
    const bool atRestAtBothEnds = std::fabs(b.vA) < kEpsilon && std::fabs(b.vB) < kEpsilon;
    if (!atRestAtBothEnds && shapeSingleRamp(j, b)) continue;
    const RampPlateauRamp move{b.vA, b.vB, blendOutPoint_[j] - blendInPoint_[j], a, limits_.speed[j]};
    b.vp = move.plateau(blendDuration_);
    b.rho1 = b.vp >= b.vA ? a : -a;
    b.t1 = std::fabs(b.vp - b.vA) / a;
    b.rho3 = b.vB >= b.vp ? a : -a;
    b.t3 = std::fabs(b.vB - b.vp) / a;
  }
}

std::int32_t PathjPlanner::sampleCount(double length) const {
  const double samples = length / period_;
  if (!std::isfinite(samples) || samples > kMostSamples) {
    throw rex::unknownRuntimeErrorException("pathj: the planned motion is too long to be sampled");
  }
  return samples <= 0.0 ? 0 : static_cast<std::int32_t>(samples);
}

void PathjPlanner::planBlendPart(const std::vector<Vector6d>& P, std::uint32_t i, double b, double bNext) {
  const std::uint32_t n = static_cast<std::uint32_t>(P.size());
  const Vector6d& prevPoint = P[i - 1];
  const Vector6d& viaPoint = P[i];
  const Vector6d& nextPoint = P[i + 1];
  incoming_ = viaPoint - prevPoint;
  outgoing_ = nextPoint - viaPoint;
  after_ = i + 2 < n ? P[i + 2] - nextPoint : Vector6d();

  // 1. Geometry.
  blendInFraction_ = blendFraction(incoming_, b);
  blendOutFraction_ = blendFraction(outgoing_, b);
  nextBlendInFraction_ = blendFraction(outgoing_, bNext);
  nextBlendOutFraction_ = i != n - 2 ? blendFraction(after_, bNext) : 0.0;
  blendInPoint_ = prevPoint + incoming_ * (1.0 - blendInFraction_);
  blendOutPoint_ = viaPoint + outgoing_ * blendOutFraction_;
  nextBlendInPoint_ = viaPoint + outgoing_ * (1.0 - nextBlendInFraction_);
  nextBlendOutPoint_ = nextPoint + after_ * nextBlendOutFraction_;
  adjustedViaPoint_ = adjustViaPoint(blendInPoint_, viaPoint, blendOutPoint_);
  nextAdjustedViaPoint_ = adjustViaPoint(nextBlendInPoint_, nextPoint, nextBlendOutPoint_);

  // 2. and 3. Limits.
  signedAccelerationLimits(incoming_, outgoing_, after_);
  straightLimits(incoming_);

  // 4. and 5. The straight part and the speed it enters the blend with.
  const double L = 1.0 - previousBlendOutFraction_ - blendInFraction_;
  const double cap = std::min(L * pathAcceleration_ + entrySpeed_, maxPathSpeed_);
  double s1 = kLargest;
  for (unsigned j = 0; j < 6; ++j) {
    if (std::fabs(incoming_[j]) < kEpsilon) continue;
    const double room = std::sqrt(2.0 * std::fabs((adjustedViaPoint_[j] - blendInPoint_[j]) * blendDecel_[j]));
    s1 = std::min(s1, std::min(room, cap * std::fabs(incoming_[j])) / std::fabs(incoming_[j]));
  }
  // No faster than the straight part can reach from its entry speed.
  s1 = std::min(s1, std::sqrt(entrySpeed_ * entrySpeed_ + 2.0 * pathAcceleration_ * L));
  blendEntrySpeed_ = s1;
  jointEntrySpeeds_ = incoming_ * blendEntrySpeed_;

  // 6. Straight part profile.
  straightProfile(L, entrySpeed_, blendEntrySpeed_);

  // 7. Every blend ends at rest.
  blendExitSpeed_ = 0.0;
  jointExitSpeeds_ = outgoing_ * blendExitSpeed_;

  // 8. Blend time and the joints' shapes.
  blendDuration_ = computeBlendDuration();
  shapeBlend();

  // 9. Samples on the grid, and the carry-over to the next planning.
  planningOffset_ = gridOffset_;
  straightFrom_ = straightStartPoint_;
  straightDirection_ = incoming_;
  straightEntry_ = entrySpeed_;
  blendPlanning_ = true;
  const double length = straightDuration_ + blendDuration_;
  lastSampleIndex_ = sampleCount(length - planningOffset_);
  const double next = planningOffset_ + static_cast<double>(lastSampleIndex_ + 1) * period_ - length;
  gridOffset_ = std::min(std::max(next, 0.0), period_);
  partStartTime_ += length;
  straightStartPoint_ = blendOutPoint_;
  previousBlendOutFraction_ = blendOutFraction_;
  entrySpeed_ = blendExitSpeed_;
}

void PathjPlanner::planFinalPart(const Vector6d& segment) {
  incoming_ = segment;
  outgoing_ = segment;
  after_ = Vector6d();
  blendInFraction_ = 0.0;
  blendEntrySpeed_ = 0.0;
  signedAccelerationLimits(incoming_, outgoing_, after_);
  straightLimits(incoming_);
  const double L = 1.0 - previousBlendOutFraction_;
  straightProfile(L, entrySpeed_, 0.0);
  blendDuration_ = 0.0;
  planningOffset_ = gridOffset_;
  straightFrom_ = straightStartPoint_;
  straightDirection_ = incoming_;
  straightEntry_ = entrySpeed_;
  blendPlanning_ = false;
  lastSampleIndex_ = sampleCount(straightDuration_ - planningOffset_);
}

double PathjPlanner::sampleTime(std::int32_t k) const {
  return partStartTime_ - (blendPlanning_ ? straightDuration_ + blendDuration_ : 0.0) + planningOffset_ +
         static_cast<double>(k) * period_;
}

void PathjPlanner::straightSample(double tau, PathjSample& out) const {
  const double alpha = pathAcceleration_;
  tau = std::min(std::max(tau, 0.0), straightDuration_);
  const double c = cruiseSpeed_;
  const double s0p = straightEntry_;
  const double Tq = (c - s0p) / alpha;
  const double tauA = straightDuration_ - decelerationTime_;
  auto ramp = [&](double t, double& s, double& v, double& acc) {
    if (t <= Tq) {
      s = s0p * t + 0.5 * alpha * t * t;
      v = s0p + alpha * t;
      acc = alpha;
    } else {
      s = c * t - 0.5 * (c - s0p) * Tq;
      v = c;
      acc = 0.0;
    }
  };
  double s = 0.0, v = 0.0, acc = 0.0;
  if (tau <= tauA) {
    ramp(tau, s, v, acc);
  } else {
    double sA = 0.0, vA = 0.0, aA = 0.0;
    ramp(tauA, sA, vA, aA);
    const double t2 = tau - tauA;
    s = sA + c * t2 + 0.5 * pathDeceleration_ * t2 * t2;
    v = c + pathDeceleration_ * t2;
    acc = pathDeceleration_;
  }
  out.positions = straightFrom_ + straightDirection_ * s;
  out.speeds = straightDirection_ * v;
  out.accelerations = straightDirection_ * acc;
}

void PathjPlanner::blendSample(double tb, PathjSample& out) const {
  tb = std::min(std::max(tb, 0.0), blendDuration_);
  for (unsigned j = 0; j < 6; ++j) {
    const JointBlend& b = jointBlends_[j];
    if (b.singleRamp) {
      singleRampSample(b, tb, out.positions[j], out.speeds[j], out.accelerations[j]);
      continue;
    }
    const double t2 = std::max(0.0, blendDuration_ - b.t1 - b.t3);
    const double x1end = b.x1 + 0.5 * (b.vA + b.vp) * b.t1;
    if (tb <= b.t1) {
      out.positions[j] = b.x1 + b.vA * tb + 0.5 * b.rho1 * tb * tb;
      out.speeds[j] = b.vA + b.rho1 * tb;
      out.accelerations[j] = b.t1 > 0.0 ? b.rho1 : 0.0;
    } else if (tb <= b.t1 + t2) {
      out.positions[j] = x1end + b.vp * (tb - b.t1);
      out.speeds[j] = b.vp;
      out.accelerations[j] = 0.0;
    } else {
      const double u = std::min(tb - b.t1 - t2, b.t3);
      out.positions[j] = x1end + b.vp * t2 + b.vp * u + 0.5 * b.rho3 * u * u;
      out.speeds[j] = b.vp + b.rho3 * u;
      out.accelerations[j] = b.rho3;
    }
  }
}

PathjSample PathjPlanner::sample(std::int32_t k) const {
  k = std::min(std::max(k, 0), lastSampleIndex_);
  const double tau = planningOffset_ + static_cast<double>(k) * period_;
  PathjSample out;
  if (tau <= straightDuration_ || !blendPlanning_) {
    straightSample(tau, out);
  } else {
    blendSample(tau - straightDuration_, out);
  }
  return out;
}

}  // namespace builtin
