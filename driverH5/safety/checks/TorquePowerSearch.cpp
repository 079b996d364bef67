#include "driverH5/safety/checks/TorquePowerSearch.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "math/Scalar.h"

namespace safety {

Interval accelerationInterval(const math::Vector6d& qd, const math::Vector6d& u, const math::Vector6d& w,
                              const math::Vector6d& aMax, double dt) {
  Interval result(0.0, 1.0, 3);
  for (int i = 0; i < 6; ++i) {
    if (std::fabs(qd[i]) < 1e-6) continue;
    const double x = (w[i] - u[i] - aMax[i] * dt) / qd[i];
    const double y = (w[i] - u[i] + aMax[i] * dt) / qd[i];
    const double lo = std::min(x, y);
    const double hi = std::max(x, y);
    Interval joint;
    if (hi <= 0.0) {
      joint = Interval(0.0, 0.0, 3);
    } else if (lo >= 1.0) {
      joint = Interval(1.0, 1.0, 3);
    } else {
      joint = Interval(lo, hi, 3);
    }
    result = result.intersect(joint);
    if (!result.isValid()) return Interval();
  }
  return result;
}

PowerInterval powerInterval(const Interval& acceleration, CalculatePowerOverloadSearchableFunction& f) {
  const double lo = acceleration.getLower();
  const double hi = acceleration.getUpper();
  // A power without a number (a NaN speed, torque or model value) is not
  // known to be within the limit: the limit counts as unmeetable.
  const double atUpper = f.evaluate(hi);
  if (std::isnan(atUpper)) return PowerInterval{Interval(), false};
  if (!(atUpper > 0.0)) return PowerInterval{Interval(), true};
  const double m = lo + 0.38197 * (hi - lo);
  const double sMin = math::goldenSectionSearch(lo, m, hi, f.evaluate(m), &f, 0.001);
  const double fMin = f.evaluate(sMin);
  if (!(fMin <= 0.001)) return PowerInterval{Interval(), false};
  const double sStar = std::fabs(fMin) < 0.001 ? sMin : math::bisectionSearch(sMin, hi, true, &f, 0.001);
  return PowerInterval{Interval(0.0, sStar, 4), true};
}

double mechanicalPower(double s, const math::Vector6d& qd, const math::Vector6d& u, const QuadraticBand6& torques) {
  double p = 0.0;
  for (int i = 0; i < 6; ++i) {
    const double tau = torques.c[i] + s * torques.b[i] + s * s * torques.a[i];
    p += std::fabs(tau * (u[i] + s * qd[i]));
  }
  return p;
}

Interval configuredPowerInterval(double limit, const math::Vector6d& qd, const math::Vector6d& u,
                                 const QuadraticBand6& torques, double from, double step) {
  if (std::isnan(limit)) return Interval::empty(4);
  // An infinite limit is none.
  if (std::isinf(limit) && limit > 0.0) return Interval();
  // A power without a number fails the limit (NaN is not within it).
  const auto ok = [&](double s) { return mechanicalPower(s, qd, u, torques) <= limit; };
  const double lo = std::isnan(from) ? 0.0 : std::min(std::max(from, 0.0), 1.0);
  if (limit <= 0.0) {
    // A limit of no power keeps the arm still (and so does one below 0,
    // which the limit sets refuse but a tolerance could leave): the scale
    // never rises, and falls as fast as the lowest scale allows (a moving
    // arm comes to rest within the joints' deceleration, one at rest stays
    // there). The speeds at a scale near 0 no longer show which way the
    // motion would go, so the power of the scaled motion cannot decide
    // this. What the scale does not slow must draw no power at all.
    if (!(mechanicalPower(0.0, qd, u, torques) <= 0.0)) return Interval::empty(4);
    return Interval(lo, lo, 4);
  }
  if (!ok(lo)) return Interval::empty(4);
  // From `from` up to the first scale above the limit: samples first, then
  // halving between the last sample within and the first above (the power
  // is a sum of cubics in s).
  constexpr int kSamples = 64;
  double inside = lo;
  double outside = -1.0;
  // Where no scale in [0, 1] can reach the limit, every sample is within it
  // and the samples need not be taken: |tau_i(s)| <= |T0| + |T1| + |T2| and
  // |u_i + s qd_i| <= |u_i| + |qd_i| for |s| <= 1, and the rounding of the
  // computed power (a few dozen operations, each off by at most 2^-53 of
  // its value) stays far inside the relative margin kBoundMargin (and the
  // smallest normal double covers what underflow loses). A bound without a
  // number (a NaN or infinite input) decides nothing.
  constexpr double kBoundMargin = 1e-9;
  double bound = 0.0;
  for (int i = 0; i < 6; ++i)
    bound += (std::fabs(torques.c[i]) + std::fabs(torques.b[i]) + std::fabs(torques.a[i])) *
             (std::fabs(u[i]) + std::fabs(qd[i]));
  const bool belowEverywhere = bound * (1.0 + kBoundMargin) + std::numeric_limits<double>::min() < limit;
  for (int k = 1; k <= kSamples && !belowEverywhere; ++k) {
    const double s = lo + (1.0 - lo) * static_cast<double>(k) / kSamples;
    if (!ok(s)) {
      outside = s;
      break;
    }
    inside = s;
  }
  if (outside >= 0.0) {
    for (int k = 0; k < 40; ++k) {
      const double m = 0.5 * (inside + outside);
      if (ok(m)) {
        inside = m;
      } else {
        outside = m;
      }
    }
  } else {
    inside = 1.0;
  }
  // A rise to s must leave the next cycle's fastest decrease, down by
  // `step`, within the limit too: the power of that decrease grows with the
  // speed it starts from as the one from `from` does now. That estimate
  // leaves out how the pose and the speeds change the torques in a cycle;
  // it keeps a margin of kDecreaseMargin of the limit for them.
  constexpr double kDecreaseMargin = 0.03;
  const double atFrom = mechanicalPower(lo, qd, u, torques);
  if (lo > 0.0 && step > 0.0 && atFrom > 0.0)
    inside = std::max(lo, std::min(inside, lo * (1.0 - kDecreaseMargin) * limit / atFrom + step));
  if (lo <= 0.0 && inside >= 1.0) return Interval();
  return Interval(lo, inside, 4);
}

Interval externalAxisInterval(const std::array<double, 6>& p, const std::array<double, 6>& acc,
                              const std::array<double, 6>& vMax, unsigned count, double s, double dt) {
  const unsigned n = std::min(count, 6u);
  double c = 0.0;
  for (unsigned i = 0; i < n; ++i)
    if (vMax[i] > 0.0) c = std::max(c, std::fabs(s * p[i]) / vMax[i]);
  if (c == 0.0) return Interval();
  const double f = std::max((c - dt) / c, 0.0);
  double t = 1.0;
  for (unsigned i = 0; i < n; ++i) {
    if (p[i] == 0.0) continue;
    const double o = p[i] * s * f;
    const double disc = 4.0 * dt * acc[i] * o + p[i] * p[i];
    double ti;
    if (acc[i] != 0.0 && disc >= 0.0) {
      ti = ((p[i] > 0.0 ? 1.0 : -1.0) * std::sqrt(disc) - p[i]) / (2.0 * dt * acc[i]);
    } else {
      ti = o / p[i];
    }
    t = std::min(t, std::max(ti, 0.0));
  }
  return Interval(0.0, t, 15);
}

Bounds6 torqueBandBounds(const math::Vector6d& limits, const math::Vector6d& presentTorques,
                         const std::array<double, 6>& margins, bool stopActive, bool derating,
                         const math::Vector6d& w, const math::Vector6d& vMax) {
  Bounds6 b;
  for (int i = 0; i < 6; ++i) {
    const double l = limits[i];
    b.lower[i] = -l;
    b.upper[i] = l;
    if (stopActive) continue;
    const double a = margins[i] * l;
    b.lower[i] = std::min(std::max(presentTorques[i] - a, -l), l);
    b.upper[i] = std::min(std::max(presentTorques[i] + a, -l), l);
    if (!derating) continue;
    const double r = (std::fabs(w[i]) - 0.25 * vMax[i]) / (0.75 * vMax[i] - 0.25 * vMax[i]);
    if (r >= 0.0) {
      const double derated = l * (1.0 - 0.09999999999999998 * std::min(1.0, r));
      b.lower[i] = std::min(std::max(b.lower[i], -derated), derated);
      b.upper[i] = std::min(std::max(b.upper[i], -derated), derated);
    }
  }
  return b;
}

Interval torqueBandInterval(const QuadraticBand6& torques, const Bounds6& band) {
  return solveQuadraticBand(torques, band.lower, band.upper).tagged(2);
}

CombinedInterval combineIntervals(const TorquePowerIntervals& in, double s) {
  CombinedInterval out;
  uint32_t& bits = out.ignoredBits;
  Interval r;
  if (in.toolWrench.isValid()) {
    r = in.toolWrench;
  } else {
    bits += ignoredBit::kToolWrench;
  }
  if (in.torqueBand.isValid() && r.overlaps(in.torqueBand)) {
    r = r.intersect(in.torqueBand);
  } else {
    r = Interval(s, s, 60);
    bits += ignoredBit::kTorqueBand;
  }
  if (r.overlaps(in.onePercentBand)) {
    r = r.intersect(in.onePercentBand);
  } else {
    r = Interval(r.getLower(), r.getLower(), 56);
    bits += ignoredBit::kOnePercentBand;
  }
  const auto narrow = [&](const Interval& i, uint32_t bit) {
    if (r.overlaps(i)) {
      r = r.intersect(i);
    } else {
      bits += bit;
    }
  };
  narrow(in.firstModel, ignoredBit::kFirstTorqueModel);
  narrow(in.secondModel, ignoredBit::kSecondTorqueModel);
  narrow(in.load, ignoredBit::kLoad);

  Interval a = in.acceleration.intersect(in.power);
  // The configured power limit: within the acceleration interval where it
  // can be met there; below it, the lowest scale that interval allows (the
  // fastest decrease), so that the scale never stays where the power is
  // too high.
  if (a.isValid()) {
    if (in.configuredPower.overlaps(a)) {
      a = a.intersect(in.configuredPower);
    } else {
      a = Interval(a.getLower(), a.getLower(), 4);
    }
  }
  Interval b;
  if (r.overlaps(a)) {
    b = a.intersect(r);
  } else if (a.isValid() && r.getLower() > a.getUpper()) {
    b = Interval(r.getLower(), r.getLower(), 4);
    bits += ignoredBit::kPower;
  } else {
    b = r;
    bits += ignoredBit::kAcceleration;
  }
  if (in.externalAxes.isValid() && b.overlaps(in.externalAxes)) {
    b = b.intersect(in.externalAxes);
  } else {
    bits += ignoredBit::kExternalAxes;
  }
  out.interval = b;
  return out;
}

ComplianceResult selectTorquePowerResult(const CombinedInterval& combined, const ComplianceResult& p,
                                         const ComplianceResult& h, bool resetFlag) {
  const Interval& b = combined.interval;
  uint32_t bits = combined.ignoredBits;
  ComplianceResult chosen;
  if (b.getLower() > p.getScale() && resetFlag) {
    chosen = p;
  } else {
    const ComplianceResult q = h < p ? h : p;
    if (b.getLower() <= q.getScale() && q.getScale() <= b.getUpper()) {
      chosen = q;
    } else if (q.getScale() > b.getUpper()) {
      chosen = ComplianceResult(b.getUpper(), b.getUpperReason(), b.getUpperIndex());
    } else if (b.getLower() > h.getScale()) {
      bits += ignoredBit::kHeld;
      chosen = h;
    } else {
      chosen = ComplianceResult(b.getLower(), b.getLowerReason(), b.getLowerIndex());
    }
  }
  return ComplianceResult(
      ComplianceResult::withError(chosen.getScale(), p.getErrorCode(), chosen.getReason(), chosen.getIndex()), bits);
}

}  // namespace safety
