/*
 * Builds the whole seven-phase table in the constructor, and afterwards only reads it. The
 * constructor first finds the peak speed vp and the peak accelerations ap and dp for the case the
 * distance falls into, then fills times, speeds and positions from these three values and the
 * cruise. Sampling by time looks up the phase and evaluates its polynomial; getTimeFromPos looks
 * up the phase by position and inverts that polynomial. Both rely on the table never decreasing in
 * time or position.
 */
#include "vkcontrol/trajectory/JerkLimitedProfile.h"

#include <algorithm>
#include <cmath>

#include "math/Scalar.h"

namespace trajectory {

namespace {

constexpr double kBisectionTolerance = 1e-9;
constexpr int kBisectionHalvings = 20;

// A zero of the rising function f on [lo, hi]: an end or a midpoint whose
// residual is within the tolerance, else the last of 20 midpoints.
template <class F>
double bisectRising(double lo, double hi, F f) {
  // Expects f(lo) <= 0 <= f(hi) and does not check it; without a sign change the midpoints close
  // in on one end.
  if (std::fabs(f(lo)) <= kBisectionTolerance) return lo;
  if (std::fabs(f(hi)) <= kBisectionTolerance) return hi;
  double mid = 0.5 * (lo + hi);
  for (int i = 0; i < kBisectionHalvings; ++i) {
    mid = 0.5 * (lo + hi);
    const double r = f(mid);
    if (std::fabs(r) <= kBisectionTolerance) return mid;
    if (r > 0.0)
      hi = mid;
    else
      lo = mid;
  }
  return mid;
}

// The bisection leaves a residual of up to its tolerance (or more after 20
// halvings), and the table then misses where the two sides meet: the
// position computed back from the distance differs from the one reached
// forwards. Newton steps on the rising residual, kept inside [lo, hi], make
// the root exact to rounding so that every phase joins the next.
template <class F, class G>
double polishRising(double x, double lo, double hi, F f, G df) {
  for (int i = 0; i < 8; ++i) {
    const double r = f(x);
    if (r == 0.0) break;
    if (r > 0.0)
      hi = std::min(hi, x);
    else
      lo = std::max(lo, x);
    const double d = df(x);
    if (!(d > 0.0)) break;
    double next = x - r / d;
    // A Newton step that leaves the bracket, or is not a number, is replaced by the middle of the
    // bracket, which has shrunk with each residual's sign.
    if (!(next >= lo && next <= hi)) next = 0.5 * (lo + hi);
    if (next == x) break;
    x = next;
  }
  return x;
}

}  // namespace

JerkLimitedProfile::JerkLimitedProfile(double D, double V, double Aa, double Ad, double Ja, double Jd) {
  if (D == 0.0) return;
  // Reaching V with no constant-acceleration phase peaks at sqrt(Ja * V), so a higher limit could
  // not be used. With Ja = 4 and V = 1 the peak is at most 2.
  const double aa = std::min(Aa, std::sqrt(Ja * V));
  const double ad = std::min(Ad, std::sqrt(Jd * V));
  // la and ld are the peak speeds at which each side just reaches its acceleration limit; below
  // them that side has no constant-acceleration phase.
  const double la = aa * aa / Ja;
  const double ld = ad * ad / Jd;
  const double lo = std::min(la, ld);
  // The distance of a move that peaks at speed lo with both sides triangular; each side covers a^3
  // / J^2.
  const double F = std::pow(std::sqrt(Ja * lo), 3) / (Ja * Ja) + std::pow(std::sqrt(Jd * lo), 3) / (Jd * Jd);

  double vp = V;
  double ap = aa;
  double dp = ad;
  double cruiseTime = 0.0;
  double cruiseDistance = 0.0;
  if (D <= F) {
    case_ = 'D';
    // With pure jerk ramps distance grows with the cube of the peak acceleration and speed with
    // its square. For all limits 1, F = 2; D = 0.25 gives P = 0.5 and Q = 0.25, hence ap = 0.5, vp
    // = 0.25 and a duration of 2.
    const double P = std::cbrt(D / F);
    const double Q = std::cbrt((D / F) * (D / F));
    ap = std::sqrt(Ja * lo) * P;
    dp = std::sqrt(Jd * lo) * P;
    vp = lo * Q;
  } else {
    // What remains after both ramps at full speed V, each lasting a/J + V/a at an average speed of
    // V/2. With all limits 1 and D = 3, the ramps take 2 and L = 1.
    const double L = D - ((ad / Jd + V / ad) * V / 2.0 + (aa / Ja + V / aa) * V / 2.0);
    if (L >= 0.0) {
      case_ = 'A';
      cruiseTime = L / V;
      cruiseDistance = L;
    } else {
      const double hi = std::max(la, ld);
      const double X = 1.0 / aa + 1.0 / ad;
      const double linear = aa / Ja + ad / Jd;
      // Compares twice the ramp distance at peak speed hi with 2D. If it is enough, the peak is at
      // or below hi, and the side with the larger threshold does not get past its triangular
      // shape.
      if (hi * hi * X + hi * linear - 2.0 * D >= 0.0) {
        case_ = 'C';
        if (la >= ld) {
          // The acceleration side stays triangular.
          auto residual = [&](double x) {
            return 2.0 * x * x * x / (Ja * Ja) + x * x * x * x / (Ja * Ja * ad) + x * x * ad / (Ja * Jd) - 2.0 * D;
          };
          auto slope = [&](double x) {
            return 6.0 * x * x / (Ja * Ja) + 4.0 * x * x * x / (Ja * Ja * ad) + 2.0 * x * ad / (Ja * Jd);
          };
          // At this acceleration peak vp equals ld, the lowest speed at which the deceleration
          // side still reaches ad.
          const double lo = std::sqrt(Ja / Jd) * ad;
          ap = polishRising(bisectRising(lo, aa, residual), lo, aa, residual, slope);
          vp = ap * ap / Ja;
        } else {
          auto residual = [&](double x) {
            return 2.0 * x * x * x / (Jd * Jd) + x * x * x * x / (Jd * Jd * aa) + x * x * aa / (Jd * Ja) - 2.0 * D;
          };
          auto slope = [&](double x) {
            return 6.0 * x * x / (Jd * Jd) + 4.0 * x * x * x / (Jd * Jd * aa) + 2.0 * x * aa / (Jd * Ja);
          };
          const double lo = std::sqrt(Jd / Ja) * aa;
          dp = polishRising(bisectRising(lo, ad, residual), lo, ad, residual, slope);
          vp = dp * dp / Jd;
        }
      } else {
        case_ = 'B';
        double r1 = 0.0;
        double r2 = 0.0;
        // Twice the ramp distance, X*vp^2 + linear*vp, must equal 2D. The roots have opposite
        // signs, and the code relies on the positive one coming back second.
        math::solveQuadratic(X, linear, -2.0 * D, r1, r2);
        vp = r2;
      }
    }
  }

  // The max calls keep the times from decreasing when rounding puts vp / ap just below ap / Ja; a
  // dropped phase then has length 0.
  t_[1] = std::max(0.0, ap / Ja);
  t_[2] = std::max(t_[1], vp / ap);
  t_[3] = std::max(t_[2], t_[2] + ap / Ja);
  t_[4] = std::max(t_[3], t_[3] + cruiseTime);
  t_[5] = std::max(t_[4], t_[4] + dp / Jd);
  t_[6] = std::max(t_[5], t_[5] + (vp / dp - dp / Jd));
  t_[7] = std::max(t_[6], t_[6] + dp / Jd);

  j_ = {Ja, 0.0, -Ja, 0.0, -Jd, 0.0, Jd, 0.0};
  a_ = {0.0, ap, ap, 0.0, 0.0, -dp, -dp, 0.0};
  v_[1] = ap * ap / (2.0 * Ja);
  v_[2] = vp - v_[1];
  v_[3] = v_[4] = vp;
  v_[6] = dp * dp / (2.0 * Jd);
  v_[5] = vp - v_[6];
  p_[1] = ap * ap * ap / (6.0 * Ja * Ja);
  p_[2] = p_[1] + (vp / ap - ap / Ja) * vp / 2.0;
  p_[3] = (ap / Ja + vp / ap) * vp / 2.0;
  p_[4] = p_[3] + cruiseDistance;
  // The last positions are worked back from D, so the end is exact and any leftover root error
  // shows up where phase 4 meets phase 5.
  p_[7] = D;
  p_[6] = D - dp * dp * dp / (6.0 * Jd * Jd);
  p_[5] = p_[6] - (vp / dp - dp / Jd) * vp / 2.0;
}

int JerkLimitedProfile::phaseAt(double t) const {
  // The strict comparison skips phases of length 0, and a negative t gives phase 0.
  for (int k = 0; k < kPhases; ++k)
    if (t < t_[k + 1]) return k;
  return kPhases;
}

double JerkLimitedProfile::getPos(double t) const {
  if (t < t_[0]) return p_[0];
  const int k = phaseAt(t);
  if (k == kPhases) return p_[kPhases];
  const double u = t - t_[k];
  return p_[k] + v_[k] * u + a_[k] * u * u / 2.0 + j_[k] * u * u * u / 6.0;
}

double JerkLimitedProfile::getVel(double t) const {
  if (t < t_[0]) return v_[0];
  const int k = phaseAt(t);
  if (k == kPhases) return v_[kPhases];
  const double u = t - t_[k];
  return v_[k] + a_[k] * u + j_[k] * u * u / 2.0;
}

double JerkLimitedProfile::getAcc(double t) const {
  if (t < t_[0]) return a_[0];
  const int k = phaseAt(t);
  if (k == kPhases) return a_[kPhases];
  return a_[k] + j_[k] * (t - t_[k]);
}

int JerkLimitedProfile::getPhase(double t) const { return t < t_[1] ? 0 : phaseAt(t); }

double JerkLimitedProfile::getTimeFromPos(double s) const {
  if (s < p_[0]) return 0.0;
  if (s >= p_[7]) return getDuration();
  int k = 0;
  while (k < kPhases - 1 && s >= p_[k + 1]) ++k;
  switch (k) {
    case 0:
      return t_[0] + std::cbrt(6.0 * (s - p_[0]) / j_[0]);
    case 1: {
      const double r = v_[1] / a_[1];
      return t_[1] - r + std::sqrt(r * r + 2.0 * (s - p_[1]) / a_[1]);
    }
    case 5: {
      // a_[5] is negative, so the smaller root is taken: the first passage through s, before the
      // parabola would turn back.
      const double r = v_[5] / a_[5];
      return t_[5] - r - std::sqrt(r * r + 2.0 * (s - p_[5]) / a_[5]);
    }
    case 2: {
      // Solved backwards from the start of the cruise, where the acceleration is 0 and the
      // distance still to go is v*x - Ja*x^3/6.
      const double rhs = p_[3] - s;
      if (std::fabs(rhs) <= kBisectionTolerance) return t_[3];
      auto residual = [&](double x) { return v_[3] * x + j_[2] / 6.0 * x * x * x - rhs; };
      const double len = t_[3] - t_[2];
      if (std::fabs(residual(len)) <= kBisectionTolerance) return t_[2];
      return t_[3] - bisectRising(0.0, len, residual);
    }
    case 3:
      return t_[3] + (s - p_[3]) / v_[3];
    case 4: {
      const double rhs = s - p_[4];
      auto residual = [&](double x) { return v_[4] * x + j_[4] / 6.0 * x * x * x - rhs; };
      return t_[4] + bisectRising(0.0, t_[5] - t_[4], residual);
    }
    default:  // 6
      // Mirrors phase 0: the distance left before rest is Jd*x^3/6 for a remaining time x.
      return t_[7] - std::cbrt(6.0 * (p_[7] - s) / j_[6]);
  }
}

}  // namespace trajectory
