#include "driverH5/safety/checks/TrajectoryLimiterH5.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>

#include "driverH5/dev/IRobotDevice.h"
#include "driverH5/safety/SafetyAPILimits.h"
#include "driverH5/safety/Setup.h"
#include "driverH5/safety/checks/KeepLeast.h"
#include "driverH5/safety/checks/SameBits.h"
#include "driverH5/safety/checks/TorquePowerSearch.h"
#include "vkcontrol/actin/wrapper/IAxisGroup.h"
#include "math/Constants.h"
#include "math/Geometry.h"
#include "math/Transform3d.h"
#include "utility/Log.h"
#include "vkcontrol/kinematics/Momentum.h"
#include "vkcontrol/kinematics/Kinematics.h"

namespace safety {

namespace {

using math::Vector3d;
using math::Vector6d;

constexpr double kTiny = 4.440892098500626e-16;  // 2^-51
constexpr double kZero = math::SOLVER_EPS;
// Below this requested fraction the search takes the target's speeds as
// they are (dividing by it would blow them up; the motion is all but held).
constexpr double kMinSearchFraction = 1e-3;
// The momentum limit's scale is checked again on the step it gives at most
// this many times (each round takes the remaining excess down by about the
// step's share of the path's curvature, a factor of a thousand or more).
constexpr int kMomentumRounds = 3;
// The shortest time in which a jerk-limited move ramps its acceleration to
// the full limit.
constexpr double kAccelerationRampTime = 0.05;
// A speed change beyond a_max dt by no more than this (rad/s) is rounding.
constexpr double kAccelerationExcessRounding = 1e-9;

double cubicType3(double c) { return c * c * c - 3.0 * c * c + 3.0 * c; }

// The mechanical power is within `limit` on runs of scales that braking
// may split: a hard decrease draws the torque that brakes the joints, so the
// scales of the fastest decrease can lie above the limit while gentler ones,
// and those that hold the speeds, are within it. Of the runs within the
// limit in [lowest, top], the one the motion continues in: the run holding
// the present scale `anchor` where the power there is within the limit,
// else the nearest run below it (the least cut), else the lowest above it.
// Returns where that run starts (lowest where it reaches down to the
// fastest decrease); none where no sampled scale keeps the limit.
std::optional<double> powerPieceStart(double limit, const Vector6d& qd, const Vector6d& u,
                                      const QuadraticBand6& torques, double lowest, double top, double anchor) {
  constexpr int kSamples = 64;
  const auto ok = [&](double s) { return mechanicalPower(s, qd, u, torques) <= limit; };
  if (!(top >= lowest)) return std::nullopt;
  const double a = std::min(std::max(anchor, lowest), top);
  const double span = top - lowest;
  std::optional<double> inside;
  if (ok(a)) {
    inside = a;
  } else {
    for (int k = 1; k <= kSamples && !inside; ++k) {
      const double s = a - (a - lowest) * static_cast<double>(k) / kSamples;
      if (ok(s)) inside = s;
    }
    for (int k = 1; k <= kSamples && !inside; ++k) {
      const double s = a + (top - a) * static_cast<double>(k) / kSamples;
      if (ok(s)) inside = s;
    }
  }
  if (!inside) return std::nullopt;
  // Down from the scale found to the first sample above the limit, then
  // halving between the two to the run's lower end.
  const double from = *inside;
  double good = from;
  double bad = good;
  bool found = false;
  for (int k = 1; k <= kSamples && good > lowest; ++k) {
    const double s = std::max(lowest, from - span * static_cast<double>(k) / kSamples);
    if (!ok(s)) {
      bad = s;
      found = true;
      break;
    }
    good = s;
  }
  // A run above the limit narrower than the samples: the scale found
  // starts the run then.
  if (!found) {
    const Interval fromLowest = configuredPowerInterval(limit, qd, u, torques, lowest, 0.0);
    return fromLowest.isValid() && fromLowest.getUpper() >= *inside ? lowest : *inside;
  }
  for (int k = 0; k < 40; ++k) {
    const double m = 0.5 * (good + bad);
    (ok(m) ? good : bad) = m;
  }
  return good;
}

// The scale falls by at most this much in a cycle while the arm moves: the
// power limit is met by a ramp, never by a cut in one cycle (from full speed
// to rest in 0.1 s at the most).
constexpr double kPowerScaleFall = 0.02;
// The most cycles of a predicted braking ramp (to a scale of 0).
constexpr int kBrakeCycles = 50;

// The largest mechanical power of the motion braked from scale c at the
// ramp's fall per cycle, the trajectory going on as its plan shows it: its
// speeds qd advancing with its accelerations qdd, which grow as they grew in
// the last cycle (`growth`, per cycle at scale `s`) up to the joints' limits
// and otherwise stay. The torques are the present ones (`torque`) and those
// that accelerate the arm as the plan does at the scale (`inertial`, the
// torques of the accelerations qdd at scale 1, taken in proportion).
double brakedPeakPower(double c, const Vector6d& qd, const Vector6d& u, const Vector6d& qdd, const Vector6d& growth,
                       const Vector6d& aMax, const Vector6d& torque, const Vector6d& inertial, double s) {
  Vector6d speed = qd;
  Vector6d acceleration = qdd;
  const double planned = qdd.norm();
  double peak = 0.0;
  double scale = c;
  for (int k = 0; k <= kBrakeCycles && scale > 0.0; ++k) {
    const double share = planned > 0.0 ? scale * scale * acceleration.norm() / planned : 0.0;
    double p = 0.0;
    for (int i = 0; i < 6; ++i) p += std::fabs((torque[i] + share * inertial[i]) * (u[i] + scale * speed[i]));
    if (std::isnan(p)) return p;
    peak = std::max(peak, p);
    scale -= kPowerScaleFall;
    if (scale <= 0.0) break;
    const double advance = s > 0.0 ? scale / s : 0.0;
    for (int i = 0; i < 6; ++i) {
      acceleration[i] += growth[i] * advance;
      if (std::fabs(acceleration[i]) > aMax[i]) acceleration[i] = std::copysign(aMax[i], acceleration[i]);
      speed[i] += acceleration[i] * scale * kControlPeriod;
    }
  }
  return peak;
}

// The configured power interval made a ramp. While the arm moves the power
// limit takes the scale down by no more than kPowerScaleFall (nor faster
// than the acceleration interval allows) in a cycle, so where the limit
// binds at once (a stream, whose future is not known) the power is over it
// for the few cycles of that ramp; and it rises, or stays, only as far as
// a braking ramp from there keeps the power of the motion as its plan goes
// on within the limit, so that the scale falls ahead of a limit coming
// instead of being cut when it is there, and never rises only to be cut.
// Where no scale of the cycle keeps the limit (the plan's own braking draws
// more), the scale of least power within the ramp.
Interval rampedPowerInterval(const Interval& exact, double limit, const Vector6d& qd, const Vector6d& u,
                             const Vector6d& w, const QuadraticBand6& torques, const Vector6d& present,
                             const Vector6d& inertial, const Vector6d& qdd, const Vector6d& previousQdd,
                             const Vector6d& aMax, double lowest, double top, double s) {
  bool moving = false;
  for (int i = 0; i < 6; ++i) moving = moving || w[i] != 0.0;
  const double floor = moving ? std::min(top, std::max(lowest, s - kPowerScaleFall)) : lowest;
  Vector6d growth;
  for (int i = 0; i < 6; ++i) {
    const double g = qdd[i] - previousQdd[i];
    // Only an acceleration that grows is taken to go on growing.
    growth[i] = std::isfinite(g) && g * qdd[i] > 0.0 ? g : 0.0;
  }
  const auto keeps = [&](double c) {
    return brakedPeakPower(c, qd, u, qdd, growth, aMax, present, inertial, s) <= limit;
  };
  double upper;
  if (exact.isValid()) {
    upper = std::max(floor, std::min(exact.getUpper(), top));
  } else {
    // The least power of the scales within the ramp, by samples.
    constexpr int kSamples = 32;
    upper = floor;
    double least = mechanicalPower(floor, qd, u, torques);
    for (int k = 1; k <= kSamples; ++k) {
      const double c = floor + (top - floor) * static_cast<double>(k) / kSamples;
      const double p = mechanicalPower(c, qd, u, torques);
      if (p < least) {
        least = p;
        upper = c;
      }
    }
  }
  // The speeds rise only as far as leaves the next cycle's fastest decrease
  // within the limit: the power of that decrease grows with the speed it
  // starts from as the one of this cycle's does (a lowered arm braked hard
  // draws the most), with a margin of kDecreaseMargin of the limit for how
  // the pose and the speeds change the torques in a cycle. This holds the
  // speeds the arm has; it does not brake them (the limit itself does).
  constexpr double kDecreaseMargin = 0.03;
  const double atLowest = mechanicalPower(lowest, qd, u, torques);
  if (exact.isValid() && lowest > 0.0 && atLowest > 0.0) {
    const double along = qd.dot(qd);
    const double hold = along > 0.0 ? std::min(std::max((w - u).dot(qd) / along, lowest), top) : s;
    const double reserve = lowest * (1.0 - kDecreaseMargin) * limit / atLowest + (s - lowest);
    upper = std::max(floor, std::min(upper, std::max(reserve, std::min(hold, s))));
  }
  if (upper > floor && !keeps(upper)) {
    if (!keeps(floor)) {
      upper = floor;
    } else {
      double good = floor;
      double bad = upper;
      for (int k = 0; k < 30; ++k) {
        const double m = 0.5 * (good + bad);
        (keeps(m) ? good : bad) = m;
      }
      upper = good;
    }
  }
  // The ramp bounds what the power limit asks of the scale, not what the
  // other limits ask: they may still take it down as far as the joints'
  // accelerations allow.
  return Interval(lowest, std::max(floor, upper), 4);
}

}  // namespace

double speedReductionCurve(double overload, int32_t type) {
  const double c = std::max(overload, 0.0);
  switch (type) {
    case 1:
      return 1.0;
    case 2:
      return c;
    case 3:
      return cubicType3(c);
    case 4:
      return std::pow(c, 5) - 5.0 * std::pow(c, 4) + 10.0 * c * c * c - 10.0 * c * c + 5.0 * c;
    case 5:
      return std::sqrt(c);
    case 6:
      if (c >= 2.0) return 2.0;
      return 1.0 + 2.0 * std::asin(c - 1.0) / math::PI;
    case 7:
      if (c >= 3.0) return std::numeric_limits<double>::infinity();
      return 1.0 + std::tan((c - 1.0) * math::PI / 4.0);
    case 8: {
      constexpr double tanh1 = 0.7615941559557649;
      return (tanh1 + std::tanh(c - 1.0)) / tanh1;
    }
    case 9:
      return 2.0 / (1.0 + std::exp(-5.293304824724492 * (c - 1.0)));
    case 10:
      if (c < 2.0) {
        const double h = std::fabs(1.0 - c);
        return (1.0 - h) * cubicType3(c) + h * c;
      }
      return c;
    case 11:
      if (c < 2.0)
        return -0.7 * std::pow(c, 5) + 3.5 * std::pow(c, 4) - 5.6 * c * c * c + 2.8 * c * c + c;
      return c;
    case 12:
      if (c < 1.0) return -0.7 * c * c * c + 0.7 * c * c + c;
      if (c < 2.0) return -0.7 * c * c * c + 3.5 * c * c - 4.6 * c + 2.8;
      return c;
    default:
      return -1.0;
  }
}

ComplianceResult overloadCandidate(double overload, int32_t code, double a, int32_t stopReason, int32_t curveType) {
  // An overload without a number cannot be shown to be within the limit.
  if (std::isnan(overload)) return ComplianceResult(0.0, stopReason, code);
  if (!(overload > 0.0)) return ComplianceResult();
  double t = 0.0;
  if (curveType != 0) {
    t = std::max(a, 0.001) / speedReductionCurve(overload, curveType);
    if (t >= 1.0) return ComplianceResult();
  }
  return ComplianceResult(t, stopReason, code);
}

ComplianceResult torqueOverloadScale(const math::Q& positions, const Vector6d& scalable, const Vector6d& unscalable,
                                     TorqueOverloadCalculatorH5& calculator, const StoppingTime& stop, double s,
                                     double x, int32_t curveType, bool torqueOnly, bool relaxed) {
  const double a = s / x;
  const Vector6d v = scalable * a + unscalable;
  if (stop.getTime() <= 1e-6 && v.norm() != 0.0) return ComplianceResult(0.0, stop.getReason(), -1);
  const Overload o = calculator.overloadDuringStop(stop.getTime(), 0.0, positions, v, torqueOnly, relaxed);
  return overloadCandidate(o.value, o.code, a, stop.getReason(), curveType);
}

SpeedTable plainSpeedTable(const SafetyLimits& limits) {
  SpeedTable table;
  const std::array<double, 6>& v = limits.getMaxJointSpeed();
  for (int i = 0; i < 6; ++i) table[i] = SpeedTableRow{6, reason::kNone, v[i]};
  return table;
}

double axisProximityFactor(const math::Q& q, const Vector3d& point, int j, const kinematics::Links& links) {
  const math::Transform3d frame = kinematics::forwardKinematicsToJoint(q, j, links);
  const Vector3d axis = frame.rotation * Vector3d(0.0, 0.0, 1.0);
  const Vector3d w = point - frame.translation;
  const double d = (w - axis * w.dot(axis)).norm();
  return d <= 0.2 ? 0.5 + 0.5 * d / 0.2 : 1.0;
}

SpeedTable jointSpeedLimitsNearBase(const SafetyLimitsH5& limits, const math::Q& q, const SafetyKinematicState& state,
                                    const kinematics::Links& links) {
  SpeedTable table;
  const std::array<double, 6>& v = limits.getMaxJointSpeed();
  for (int i = 0; i < 6; ++i) table[i] = SpeedTableRow{6, reason::kJointSpeedNearBase, std::fabs(v[i])};
  if (!(limits.getMaxElbowForce() <= 250.0 || limits.getMaxForce() <= 250.0)) return table;
  for (unsigned s = 0; s < state.getSphereCount(); ++s) {
    for (int j = 0; j < 2; ++j) {
      const double k = axisProximityFactor(q, state.getToolState(s).getPosition(), j, links);
      if (k * v[j] < table[j].limit) table[j] = SpeedTableRow{j, reason::kReducedNearSphere, k * v[j]};
    }
  }
  for (int j = 0; j < 2; ++j) {
    const double k = axisProximityFactor(q, state.getElbowState().getPosition(), j, links);
    if (k * table[j].limit < table[j].limit) table[j] = SpeedTableRow{j, reason::kReducedNearSphere, k * table[j].limit};
  }
  return table;
}

SpeedTable jointSpeedLimitsByForce(const SafetyLimitsH5& limits, const ComplianceSettings& settings,
                                   const ForceLimitationH5& forceLimitation, const configuration::IJointConf& jointConf,
                                   const math::Q& measuredQ, const Vector6d& measuredQd, const SafetySpheres& spheres) {
  SpeedTable table;
  const std::array<double, 6>& v = limits.getMaxJointSpeed();
  for (int i = 0; i < 6; ++i) table[i] = SpeedTableRow{6, reason::kNone, std::fabs(v[i])};
  if (!(limits.getMaxElbowForce() <= 250.0 || limits.getMaxForce() <= 250.0)) return table;
  const double rampEnd = settings.forceRampEnd.value();
  const double floor = settings.forceFloor.value();
  for (int j = 0; j < 2; ++j) {
    const JointParameters* joint = jointConf.getJoint(j);
    Vector6d windowMin;
    Vector6d windowMax;
    windowMin[j] = joint->torque_window_min;
    windowMax[j] = joint->torque_window_max;
    const Vector6d torque =
        forceLimitation.computeTorqueLimits(measuredQ, measuredQd, limits.getMaxForce(), limits.getMaxElbowForce(),
                                            limits.getMaxPower(), windowMin, windowMax, spheres);
    const double a = windowMin[j];
    const double k = (torque[j] - a) / (rampEnd - a) * (1.0 - floor) + floor;
    const double h = std::min(1.0, k) * v[j];
    if (h < table[j].limit) table[j] = SpeedTableRow{j, reason::kReducedNearSphere, h};
  }
  return table;
}

double trajectoryAccelerationCap(const Vector6d& qdd, const Vector6d& previous, const Vector6d& aMax) {
  double cap = 1.0;
  for (int i = 0; i < 6; ++i) {
    // A ramp (at most the change of an acceleration ramped to the limit in
    // 50 ms) is continued by one cycle; a step is not.
    const double change = qdd[i] - previous[i];
    const bool ramp = std::fabs(change) <= aMax[i] * kControlPeriod / kAccelerationRampTime;
    const double a = std::max(std::fabs(qdd[i]), ramp ? std::fabs(qdd[i] + change) : 0.0);
    if (!std::isfinite(a) || !(aMax[i] > 0.0) || !std::isfinite(aMax[i]) || a <= aMax[i]) continue;
    // A trajectory beyond the limit keeps one cycle of that ramp in hand:
    // its acceleration may grow by as much before the next cycle's scale.
    const double headroom = aMax[i] * (1.0 - kControlPeriod / kAccelerationRampTime);
    cap = std::min(cap, std::sqrt(headroom / a));
  }
  return cap;
}

double accelerationExcessAt(const Vector6d& qd, const Vector6d& u, const Vector6d& w, const Vector6d& aMax,
                            double dt, double s) {
  double worst = -std::numeric_limits<double>::infinity();
  for (int i = 0; i < 6; ++i) {
    const double e = std::fabs(u[i] + s * qd[i] - w[i]) - aMax[i] * dt;
    if (std::isfinite(e)) worst = std::max(worst, e);
  }
  return worst;
}

AccelerationExcess leastAccelerationExcess(const Vector6d& qd, const Vector6d& u, const Vector6d& w,
                                           const Vector6d& aMax, double dt) {
  const auto excess = [&](double s) { return accelerationExcessAt(qd, u, w, aMax, dt, s); };
  // The largest of the joints' excesses is convex in s (each is): a golden
  // section search narrows [0, 1] to rounding.
  constexpr double kRatio = 0.6180339887498949;
  double lo = 0.0;
  double hi = 1.0;
  double a = hi - kRatio * (hi - lo);
  double b = lo + kRatio * (hi - lo);
  double fa = excess(a);
  double fb = excess(b);
  for (int k = 0; k < 80 && hi - lo > 1e-12; ++k) {
    if (fa <= fb) {
      hi = b;
      b = a;
      fb = fa;
      a = hi - kRatio * (hi - lo);
      fa = excess(a);
    } else {
      lo = a;
      a = b;
      fa = fb;
      b = lo + kRatio * (hi - lo);
      fb = excess(b);
    }
  }
  AccelerationExcess best{0.5 * (lo + hi), excess(0.5 * (lo + hi)), 0.0, 1.0};
  for (const double end : {0.0, 1.0}) {
    const double e = excess(end);
    if (e < best.excess) {
      best.scale = end;
      best.excess = e;
    }
  }
  if (!std::isfinite(best.excess)) return AccelerationExcess{1.0, 0.0, 0.0, 1.0};
  // The scales as good as the best to rounding: a run of them where the
  // excess does not depend on the scale there.
  const double level = best.excess + kAccelerationExcessRounding;
  // The edge between a scale as good as the best (good) and one that is not
  // (bad), by bisection.
  const auto edge = [&](double good, double bad) {
    for (int k = 0; k < 60; ++k) {
      const double m = 0.5 * (good + bad);
      (excess(m) <= level ? good : bad) = m;
    }
    return good;
  };
  best.lower = excess(0.0) <= level ? 0.0 : edge(best.scale, 0.0);
  best.upper = excess(1.0) <= level ? 1.0 : edge(best.scale, 1.0);
  return best;
}

ComplianceResult jointSpeedScale(const Vector6d& qd, const Vector6d& u, const SpeedTable& table) {
  ComplianceResult best;
  for (int i = 0; i < 6; ++i) {
    const double e = qd[i];
    const double f = u[i];
    const double g = table[i].limit;
    const ComplianceResult fail = ComplianceResult::failure(1, table[i].reason, table[i].index);
    // A speed or a limit without a number fails its row: no comparison
    // below would see it.
    if (std::isnan(e) || std::isnan(f) || std::isnan(g)) return fail;
    double t;
    if (std::fabs(e) < kTiny) {
      if (g < std::fabs(f)) return fail;
      continue;
    }
    if (e * f > 0.0) {
      if (std::fabs(f) > g + std::fabs(e)) return fail;
      t = 1.0 - (std::fabs(f + e) - g) / std::fabs(e);
    } else if (g < std::fabs(f)) {
      if (std::fabs(f) > g + std::fabs(e)) return fail;
      t = 1.0;
    } else {
      t = 1.0 - (std::fabs(f + e) - g) / std::fabs(e);
    }
    if (t < best.getScale()) best = ComplianceResult(t, table[i].reason, table[i].index);
  }
  if (best.getScale() < 0.0 || best.getScale() > 1.0) return ComplianceResult::failure(1, best.getReason(), best.getIndex());
  for (int i = 0; i < 6; ++i)
    if (std::fabs(qd[i] * best.getScale() + u[i]) > table[i].limit + 1e-8)
      return ComplianceResult::failure(1, table[i].reason, table[i].index);
  return best;
}

namespace {

template <std::size_t N>
bool hasNaN(const math::FixedVector<N>& v) {
  for (std::size_t i = 0; i < N; ++i)
    if (std::isnan(v[i])) return true;
  return false;
}

// |b + s a| <= r; errorCode when no admissible scale exists.
ComplianceResult lineSphereScale(const Vector3d& a, const Vector3d& b, double r, int32_t errorCode,
                                 int32_t reasonCode) {
  // A velocity component or a radius without a number fails the limit.
  if (hasNaN(a) || hasNaN(b) || std::isnan(r)) return ComplianceResult::failure(errorCode, reasonCode);
  double s;
  if (b.norm() > kTiny) {
    if ((a + b).norm() < r) return ComplianceResult();
    double s1 = 0.0;
    double s2 = 0.0;
    const int n = math::intersectionLineSphere(Vector3d(), r, b, a, s1, s2);
    const ComplianceResult fail = ComplianceResult::failure(errorCode, reasonCode);
    if (n < 1) return fail;
    if (n == 1) {
      if (!(s1 > 0.0 && s1 <= 1.0)) return fail;
      s = s1;
    } else if (n == 2) {
      if (s1 >= 0.0 && s1 <= 1.0) {
        if (s2 >= 1.0 || s1 <= 0.0) return ComplianceResult();
        s = s1;
      } else if (s1 < 0.0) {
        if (s2 >= 0.0) return ComplianceResult();
        return fail;
      } else {
        if (s2 <= 1.0) return ComplianceResult();
        return fail;
      }
    } else {
      throw std::out_of_range("Invalid number of solutions to intersectionLineSphere()!");
    }
  } else if (std::fabs(r) > kZero) {
    const double speed = a.norm();
    if (speed <= r) return ComplianceResult();
    s = r / speed;
  } else {
    s = 0.0;
  }
  return ComplianceResult(s, reasonCode);
}

}  // namespace

ComplianceResult cartesianSpeedScale(const Vector3d& a, const Vector3d& b, double r, int32_t reasonCode) {
  return lineSphereScale(a, b, r, 2, reasonCode);
}

ComplianceResult momentumScale(const configuration::ILinkConf& linkConf,
                               const configuration::RobotKinematicModel& model, const math::Q& q, const Vector6d& qd,
                               const Vector6d& u, double dt, const configuration::PayloadData& payload,
                               const SafetyLimits& limits) {
  const double m = limits.getMaxMomentum();
  // Positions advanced by a speed without a number lose the NaN (the joint
  // positions turn it into a saturated counter), so the speeds are checked
  // here: such a momentum is unknown and fails the limit.
  if (hasNaN(qd) || hasNaN(u) || std::isnan(m)) return ComplianceResult::failure(3, reason::kMomentum);
  const math::Transform3d flange;
  const Vector3d cog = payload.getCenterOfGravity();
  if (u.norm() <= kTiny) {
    const double p = kinematics::computeMomentum(linkConf, model, q + qd * dt, q, flange, cog, payload.getMass(), dt);
    if (std::isnan(p)) return ComplianceResult::failure(3, reason::kMomentum);
    if (p > m) return ComplianceResult(m / p, reason::kMomentum);
    return ComplianceResult();
  }
  const Vector3d pu =
      kinematics::computeMomentumVector(linkConf, model, q + u * dt, q, flange, cog, payload.getMass(), dt);
  const Vector3d ps =
      kinematics::computeMomentumVector(linkConf, model, q + qd * dt, q, flange, cog, payload.getMass(), dt);
  if (pu.norm() + ps.norm() < m) return ComplianceResult();
  return lineSphereScale(ps, pu, m, 3, reason::kMomentum);
}

ComplianceResult axisGroupSpeedScale(const std::array<double, 6>& speeds, const std::array<double, 6>& limits,
                                     unsigned count) {
  KeepLeast<ComplianceResult> kept{ComplianceResult()};
  for (unsigned i = 0; i < count && i < 6; ++i) {
    // A speed or a limit without a number fails the axis; 0 / 0 (a still
    // axis with a zero limit) is within its limit.
    if (std::isnan(speeds[i]) || std::isnan(limits[i])) {
      kept.keep(ComplianceResult(0.0, reason::kAxisSpeed));
      continue;
    }
    kept.keep(ComplianceResult(std::fabs(limits[i] / speeds[i]), reason::kAxisSpeed));
  }
  return kept.get();
}

void TrajectoryLimiterH5::setTimeScale(const ComplianceResult& first, const ComplianceResult& second) {
  // A scale without a number is treated as a negative one: the motion
  // builtins must never advance by it.
  if (!(first.getScale() >= 0.0) || !(second.getScale() >= 0.0)) {
    utility::log(1, "Attempting to set time scale less than zero: %f, %f", first.getScale(), second.getScale());
    timeScale = ComplianceResult(0.0, first.getReason(), first.getIndex());
    secondaryTimeScale = ComplianceResult(0.0, second.getReason(), second.getIndex());
  } else if (first.getScale() > 1.0 || second.getScale() > 1.0) {
    utility::log(1, "Attempting to set time scale higher than allowed: %f, %f", first.getScale(), second.getScale());
    timeScale = ComplianceResult(1.0, reason::kNone);
  } else {
    timeScale = first.getScale() == 1.0 ? ComplianceResult() : first;
    secondaryTimeScale = second.getScale() == 1.0 ? ComplianceResult() : second;
  }
}

ComplianceResult TrajectoryLimiterH5::keptMomentumScale(const math::Q& q, const Vector6d& qd, const Vector6d& u,
                                                        double dt, const configuration::PayloadData& payload,
                                                        const SafetyLimits& limits) {
  const double mass = payload.getMass();
  const Vector3d cog = payload.getCenterOfGravity();
  const double maxMomentum = limits.getMaxMomentum();
  for (const MomentumEntry& e : momentumMemo.entries) {
    if (e.valid && sameBits(e.q, q) && sameBits(e.qd, qd) && sameBits(e.u, u) && sameBits(e.dt, dt) &&
        sameBits(e.mass, mass) && sameBits(e.centerOfGravity, cog) && sameBits(e.maxMomentum, maxMomentum))
      return e.result;
  }
  // The momentum of a step is that of the bodies' displacements over it,
  // which depends on the positions the step passes: the scale found for the
  // full step q -> q + qd dt is that of a step reaching further along than
  // the one the scaled speeds make. Where the momentum of given speeds grows
  // toward the start of the step, the scaled step stood above the limit
  // (1.8007 against 1.8 at scale 0.3), so the scale is checked again on the
  // step it gives, until that step is within the limit. Each round lowers
  // the scale by the little the shorter step needs.
  ComplianceResult r = momentumScale(*linkMasses, *kinematicModel, q, qd, u, dt, payload, limits);
  for (int round = 0; round < kMomentumRounds && !r.hasError() && r.getScale() < 1.0 && r.getScale() > 0.0; ++round) {
    const double scale = r.getScale();
    const ComplianceResult again =
        momentumScale(*linkMasses, *kinematicModel, q, qd * scale, u, dt, payload, limits);
    if (again.hasError()) {
      r = again;
      break;
    }
    if (!(again.getScale() < 1.0)) break;
    r = ComplianceResult(scale * again.getScale(), reason::kMomentum);
  }
  MomentumEntry& e = momentumMemo.entries[momentumMemo.next];
  momentumMemo.next = (momentumMemo.next + 1) % momentumMemo.entries.size();
  e = MomentumEntry{true, q, qd, u, dt, mass, cog, maxMomentum, r};
  return r;
}

void TrajectoryLimiterH5::rememberTimeScale() {
  scaleBeforeLast = lastScale;
  lastScale = timeScale.getScale();
}

ComplianceResult TrajectoryLimiterH5::holdPreventionLimit(const MotionRecord& motion, const ComplianceResult& r) {
  if (motion.motionType == 5) {
    holdActive = false;
    heldResult = ComplianceResult();
    return ComplianceResult();
  }
  const bool incoming = r.getReason() == 52 || r.getReason() == 53;
  const int32_t code = motion.motionCode;
  const bool inSet = code == 73 || code == 74 || code == 76 || code == 77;
  if (incoming) {
    heldResult = r;
    holdActive = true;
    return ComplianceResult();
  }
  if (!holdActive) return ComplianceResult();
  if (!inSet) {
    heldResult = ComplianceResult();
    holdActive = false;
    return ComplianceResult();
  }
  heldResult = ComplianceResult(std::max(timeScale.getScale(), heldResult.getScale()), reason::kHeldPrevention);
  return heldResult;
}

ComplianceResult TrajectoryLimiterH5::limitScaleDecrease(const ComplianceResult& q, const ComplianceResult& r, double s,
                                                         double maxStoppingTime) {
  if (s > r.getScale() && s <= q.getScale()) {
    const double c = kControlPeriod / std::min(maxStoppingTime, 0.5);
    const double next = s - std::min(std::fabs(r.getScale() - s), c);
    const ComplianceResult result =
        ComplianceResult::withError(std::max(next, 0.0), r.getErrorCode(), reason::kBoundedDecrease);
    return ComplianceResult(result, q.getReasonBits() + ComplianceResult::reasonBit(reason::kBoundedDecrease));
  }
  return ComplianceResult(ComplianceResult::withError(q.getScale(), r.getErrorCode(), q.getReason(), q.getIndex()),
                          q.getReasonBits());
}


// ---- the per-cycle chain -------------------------------------------------

Interval torqueModelInterval(const TorqueModel& model, const QuadraticBand6& torques, const Vector6d& x, double m,
                             int32_t reasonCode) {
  if (!model.enabled) return Interval();
  if (const auto* mass = std::get_if<PayloadMassTorqueModel>(&model.model)) {
    const Vector6d limit = mass->offset + mass->perKilogram * m;
    return solveQuadraticBand(torques, -limit, limit).tagged(reasonCode);
  }
  const RateBoundModel* rate = nullptr;
  if (const auto* r = std::get_if<RateBoundTorqueModel>(&model.model)) rate = &r->rate;
  const auto* windowed = std::get_if<WindowedRateBoundTorqueModel>(&model.model);
  if (windowed != nullptr) rate = &windowed->rate;
  if (rate == nullptr) return Interval();
  const Bounds6 change = rateBounds(*rate, x);
  Vector6d lower = x + change.lower;
  Vector6d upper = x + change.upper;
  if (windowed != nullptr) {
    const Bounds6 window = limitsToBounds(*rate);
    for (int i = 0; i < 6; ++i) {
      lower[i] = std::max(lower[i], x[i] + window.lower[i]);
      upper[i] = std::min(upper[i], x[i] + window.upper[i]);
    }
  }
  return solveQuadraticBand(torques, lower, upper).tagged(reasonCode);
}

Interval onePercentBandInterval(const Vector6d& limits, const Vector6d& constant, const Vector6d& quadratic,
                                double factor) {
  Vector6d lower;
  Vector6d upper;
  for (int i = 0; i < 6; ++i) {
    upper[i] = std::max(0.01 * limits[i], (limits[i] - constant[i]) * factor);
    lower[i] = std::min(-0.01 * limits[i], (-limits[i] - constant[i]) * factor);
  }
  return solveQuadraticBand(QuadraticBand6{Vector6d(), Vector6d(), quadratic}, lower, upper)
      .tagged(reason::kOnePercentBand);
}

Interval toolWrenchInterval(const ToolWrenchLimit& limit, const WrenchDecomposition& wrench) {
  const math::Transform3d toLimit = limit.frame.inverse();
  QuadraticBand6 whole{math::transformWrench(toLimit, wrench.w0), math::transformWrench(toLimit, wrench.w1),
                       math::transformWrench(toLimit, wrench.w2)};
  const QuadraticBand6 dynamic{Vector6d(), Vector6d(), whole.a};
  const Vector6d half = limit.limits * 0.5;
  const Interval a = solveQuadraticBand(dynamic, -half, half);
  const Interval b = solveQuadraticBand(whole, -limit.limits, limit.limits);
  return a.intersect(b).tagged(reason::kToolWrench);
}

DeviceReadings DeviceReadings::read(dev::IRobotDevice& device) {
  DeviceReadings r;
  r.actualPositions = device.getActualJointPositions();
  r.actualSpeeds = device.getActualJointSpeeds();
  r.tcp = device.getTcp();
  r.payload = device.getPayloadData();
  const runtime::Setpoint last = device.getLastCommand();
  r.commandedPositions = last.positions;
  r.commandedSpeeds = last.speeds;
  r.appliedTcpWrench = device.getAppliedTcpWrench();
  const dev::safetymode::ISafetyStopAccessor& stops = device.getSafetyStopAccessor();
  r.stopped = stops.isStopped();
  r.protectiveStopped = stops.isProtectiveStopped();
  r.safetyMode = device.getSafetyMode();
  r.timestampUs = device.getTimestampUs();
  r.axisCount = std::min<std::uint32_t>(device.getAxisGroup().getAxisVelocitiesAndLimits(r.axisSpeeds.data(),
                                                                                         r.axisLimits.data()),
                                        6u);
  return r;
}

bool isParameterSetMotionKind(int32_t motionKind) {
  static constexpr std::array<int32_t, 7> kKinds{65, 66, 67, 68, 75, 79, 80};
  return std::find(kKinds.begin(), kKinds.end(), motionKind) != kKinds.end();
}

TrajectoryLimiterH5::TrajectoryLimiterH5()
    : smoothTransition(std::make_shared<SmoothTransitionHandler>(kControlFrequency)),
      preventer(kControlFrequency, ComplianceSettings()) {}

TrajectoryLimiterH5::TrajectoryLimiterH5(kinematics::Dynamics* dynamics_, const PowerModelParameters& powerModel_,
                                         const configuration::IJointConf* jointConf_,
                                         const configuration::ILinkConf* linkMasses_,
                                         const SafetyKinematicState* kinematicState_,
                                         const configuration::RobotKinematicModel* kinematicModel_, ISafetyCRC* setup_,
                                         const ComplianceSettings& settings,
                                         const ForceLimitationH5* forceLimitation_)
    : smoothTransition(std::make_shared<SmoothTransitionHandler>(kControlFrequency)),
      preventer(kControlFrequency, settings),
      powerModel(powerModel_),
      dynamics(dynamics_),
      jointConf(jointConf_),
      linkMasses(linkMasses_),
      kinematicState(kinematicState_),
      kinematicModel(kinematicModel_),
      setup(setup_),
      forceLimitation(forceLimitation_) {
  if (kinematicState == nullptr || kinematicState->getSafetyLinks() == nullptr)
    throw std::invalid_argument("TrajectoryLimiterH5 needs a kinematic state with links");
}

StoppingTime TrajectoryLimiterH5::stoppingTimeFromDistances(double f, const Vector6d& qd, double d, float e,
                                                            float responseTime, double x,
                                                            bool safetyApiApplies) const {
  const double c = (0.5 * scaleBeforeLast + 0.5 * timeScale.getScale()) / x;
  const Vector6d v = qd * c;
  const double speed = std::max(kinematicState->getMaxLinearSpeed(v), 0.01);
  const double l = 2.0 * d * f / speed;
  const double g = 2.0 * static_cast<double>(e) / speed - static_cast<double>(responseTime);
  if (g > l) return StoppingTime(l, reason::kStopWithinStoppingDistance);
  if (safetyApiApplies) return StoppingTime(std::max(0.024, g), reason::kSafetyApiStoppingDistance);
  return StoppingTime(l, reason::kStopWithinStoppingDistance);
}

ComplianceResult TrajectoryLimiterH5::checkTrajectory(const TrajectoryTarget& target,
                                                      const MotionRecord& preventerState, double x,
                                                      dev::IRobotDevice& device, const SafetyLimitsH5& limits,
                                                      TorqueOverloadCalculatorH5& torqueCalculator,
                                                      const ComplianceSettings& settings, bool runTransition,
                                                      bool runPrevention, int32_t curveType, bool torqueOnly) {
  DeviceReadings readings = DeviceReadings::read(device);
  readings.safetyApiStoppingDistance = safetyApiStoppingDistanceApplies();
  return checkTrajectory(target, preventerState, x, readings, limits, torqueCalculator, settings, runTransition,
                         runPrevention, curveType, torqueOnly);
}

bool TrajectoryLimiterH5::safetyApiStoppingDistanceApplies() const {
  return setup != nullptr && setup->getSafetyAPILimitHolder().getCycleLimits().isDynamicLimitsReceived();
}

ComplianceResult TrajectoryLimiterH5::checkTrajectory(const TrajectoryTarget& target,
                                                      const MotionRecord& preventerState, double x,
                                                      const DeviceReadings& device, const SafetyLimitsH5& limits,
                                                      TorqueOverloadCalculatorH5& torqueCalculator,
                                                      const ComplianceSettings& settings, bool runTransition,
                                                      bool runPrevention, int32_t curveType, bool torqueOnly) {
  if (x == 0.0) return ComplianceResult(0.0, reason::kZeroRequest);
  if (kinematicState == nullptr) throw std::logic_error("TrajectoryLimiterH5 was built without its kinematic state");
  const kinematics::Links& links = *kinematicState->getSafetyLinks();
  const double s = timeScale.getScale();

  // The stopping time: never above the default second.
  KeepLeast<StoppingTime> stopTime{StoppingTime()};
  stopTime.keep(StoppingTime(limits.getMaxStoppingTime(), reason::kStopWithinStoppingTime));
  stopTime.keep(stoppingTimeFromDistances(0.85, target.scalableSpeeds, limits.getMaxStoppingDistance(),
                                          static_cast<float>(limits.getMaxSafetyApiStoppingDistance()),
                                          static_cast<float>(limits.getSafetyApiStoppingTime() + 0.024), x,
                                          device.safetyApiStoppingDistance));
  const StoppingTime stop(std::max(0.8 * stopTime.get().getTime() - 0.05, 0.0), stopTime.get().getReason());

  const StoppingTime preventerStop =
      runPrevention ? preventer.getStoppingTime(target.positions, target.scalableSpeeds, target.preventerFlag, s / x,
                                                preventerState, links, device.tcp, false)
                    : StoppingTime();
  if (runTransition) smoothTransition->setStoppingTime(std::min(stop, preventerStop).getTime());

  KeepLeast<ComplianceResult> least{ComplianceResult()};
  least.keep(torqueOverloadScale(target.positions, target.scalableSpeeds, target.unscalableSpeeds, torqueCalculator,
                                 stop, s, x, curveType, torqueOnly, true));
  const ComplianceResult p = torqueOverloadScale(target.positions, target.scalableSpeeds, target.unscalableSpeeds,
                                                 torqueCalculator, preventerStop, s, x, curveType, torqueOnly, false);
  if (runTransition) smoothTransition->setLimitResult(std::min(p, least.get()));

  // The joint speed rows by the configured table.
  const bool inSet = isParameterSetMotionKind(target.motionKind);
  SpeedTable table;
  if (settings.speedTableMode == 1) {
    table = jointSpeedLimitsNearBase(limits, target.positions, *kinematicState, links);
  } else if ((settings.speedTableMode == 3 || (settings.speedTableMode == 2 && inSet)) && forceLimitation != nullptr &&
             jointConf != nullptr) {
    table = jointSpeedLimitsByForce(limits, settings, *forceLimitation, *jointConf, device.actualPositions,
                                    device.actualSpeeds, *kinematicState->getToolSpheres());
  } else {
    table = plainSpeedTable(limits);
  }
  least.keep(jointSpeedScale(target.scalableSpeeds, target.unscalableSpeeds, table));

  const ComplianceResult axes = axisGroupSpeedScale(device.axisSpeeds, device.axisLimits, device.axisCount);

  // The momentum of the speeds as they go out, over the two steps they are
  // part of: the one leaving the target (from its positions on) and the one
  // arriving at it from the last command, whose momentum the clients see
  // (the step between two commands). The arm steps its positions between
  // the last speed and the new one, so a speed within the limit over both
  // steps keeps the step between the two commands within it too. Checked at
  // the target alone, where the momentum of given joint speeds grows back
  // along the path the step from the last command ran above the limit
  // (1.8011 against 1.8 on a linear move).
  if (linkMasses != nullptr && kinematicModel != nullptr) {
    least.keep(keptMomentumScale(target.positions, target.scalableSpeeds, target.unscalableSpeeds, kControlPeriod,
                                 device.payload, limits));
    least.keep(keptMomentumScale(device.commandedPositions, target.scalableSpeeds, target.unscalableSpeeds,
                                 kControlPeriod, device.payload, limits));
  }

  // The tool and elbow speeds of the command being checked, from the
  // Jacobians at its own positions: the kinematic state holds those of the
  // last command, and a speed kept within the limit there runs above it
  // where the command is.
  least.keep(toolAndElbowSpeedScale(target.positions, target.scalableSpeeds, target.unscalableSpeeds, limits));

  ComplianceResult r = least.get();
  if (p < r) r = p;
  if (axes < r) r = axes;

  if (runPrevention && !torqueOnly) {
    const StoppingTime second = preventer.getStoppingTime(target.positions, target.scalableSpeeds,
                                                          target.preventerFlag, s / x, preventerState, links,
                                                          device.tcp, true);
    // The stop from the predicted position matters only to a running
    // motion (state 2); in any other state nobody reads it, and its three
    // instants are not evaluated.
    bool cruise = false;
    if (target.motionState == 2) {
      const math::Q predicted = preventer.getPredictedPosition(preventerState.motionType);
      const ComplianceResult h = torqueOverloadScale(predicted, target.scalableSpeeds, target.unscalableSpeeds,
                                                     torqueCalculator, second, s, x, curveType, false, false);
      cruise = s / x > h.getScale() || preventer.isCruising(x);
    }
    if (cruise) {
      const ComplianceResult c(preventer.getCruiseScale(target.scalableSpeeds, preventerState),
                               reason::kPreventionCruise);
      if (r.getScale() > c.getScale()) {
        r = c;
        preventer.cruise(x);
      } else {
        preventer.stopCruising();
      }
    } else {
      preventer.stopCruising();
    }
  }
  return r;
}

ComplianceResult TrajectoryLimiterH5::toolAndElbowSpeedScale(const math::Q& q, const Vector6d& scalable,
                                                              const Vector6d& unscalable,
                                                              const SafetyLimitsH5& limits) const {
  if (kinematicState == nullptr) throw std::logic_error("TrajectoryLimiterH5 was built without its kinematic state");
  const kinematics::Links& links = *kinematicState->getSafetyLinks();
  KeepLeast<ComplianceResult> least{ComplianceResult()};
  ToolKinematicState tool;
  ElbowKinematicState elbow = kinematicState->getElbowState();
  const unsigned spheres = kinematicState->getSphereCount();
  for (unsigned i = 0; i < spheres; ++i) {
    const math::Transform3d centre(math::Rotation3d::identity(),
                                   kinematicState->getToolSpheres()->getSphere(i).getCenter());
    tool.J = kinematics::jacobian(q, centre, links);
    least.keep(cartesianSpeedScale(tool.getLinearVelocity(scalable), tool.getLinearVelocity(unscalable),
                                   limits.getMaxTcpSpeed(), reason::kToolSpeed));
  }
  elbow.J = kinematics::elbowJacobian(q, links);
  least.keep(cartesianSpeedScale(elbow.getLinearVelocity(scalable), elbow.getLinearVelocity(unscalable),
                                 static_cast<double>(static_cast<float>(limits.getMaxElbowSpeed())),
                                 reason::kElbowSpeed));
  return least.get();
}

ComplianceResult TrajectoryLimiterH5::limitByTorqueAndPower(const TrajectoryTarget& target, const ComplianceResult& r,
                                                            const ComplianceResult& heldResult, double x,
                                                            const DeviceReadings& device, const SafetyLimitsH5& limits,
                                                            const ComplianceSettings& settings,
                                                            const std::optional<ToolWrenchLimit>& toolWrenchLimit,
                                                            const LoadParameterSet& loadParameters,
                                                            TorqueOverloadCalculatorH5& torqueCalculator,
                                                            const LoadParameterTables& loadTables) {
  const double s = timeScale.getScale();
  // The search's scales are those the motion runs at, as r's and s are: its
  // scalable speeds are the target's at the requested fraction x, so they
  // are taken back to fraction 1 (at x = 1 the target as it is).
  TrajectoryTarget atFull = target;
  if (x > kMinSearchFraction && x < 1.0) atFull.scalableSpeeds = target.scalableSpeeds * (1.0 / x);
  const ComplianceResult q = computeTorqueAndPowerScale(atFull, r, heldResult, device, limits, settings,
                                                        toolWrenchLimit, loadParameters, torqueCalculator, loadTables, s);
  return limitScaleDecrease(q, r, s, limits.getMaxStoppingTime());
}


ComplianceResult TrajectoryLimiterH5::computeTorqueAndPowerScale(
    const TrajectoryTarget& target, const ComplianceResult& r, const ComplianceResult& heldResult,
    const DeviceReadings& device, const SafetyLimitsH5& limits, const ComplianceSettings& settings,
    const std::optional<ToolWrenchLimit>& toolWrenchLimit, const LoadParameterSet& loadParameters,
    TorqueOverloadCalculatorH5& torqueCalculator, const LoadParameterTables& loadTables, double s) {
  powerUnmeetable = false;
  // The previous cycle's accelerations for the cap's continuation; a cycle
  // without a search leaves none.
  const Vector6d previousAccelerations = lastAccelerations;
  lastAccelerations = Vector6d();
  if (limits.getLimitSetType() != limitSetType) {
    limitSetType = limits.getLimitSetType();
    limitSetChangeTime = device.timestampUs;
  }
  const Vector6d& qd = target.scalableSpeeds;
  const Vector6d& u = target.unscalableSpeeds;
  const Vector6d& w = device.commandedSpeeds;

  TorquePowerIntervals in;
  // The torques of the target as T0 + s T1 + s^2 T2 for the speeds u + s qd
  // reached from the last commanded speeds within one cycle.
  // The flange wrench likewise, in flange coordinates.
  QuadraticBand6 torques;
  WrenchDecomposition wrench;
  if (dynamics != nullptr) {
    const kinematics::TorquePolynomial poly = dynamics->getTorquePolynomial(
        target.positions, qd, u, w, kControlPeriod, device.payload, device.appliedTcpWrench, true);
    for (int j = 0; j < 6; ++j) {
      torques.c[j] = poly[126 + j];
      torques.b[j] = poly[132 + j];
      torques.a[j] = poly[138 + j];
      wrench.w0[j] = poly[144 + 36 + j];
      wrench.w1[j] = poly[144 + 42 + 36 + j];
      wrench.w2[j] = poly[144 + 84 + 36 + j];
    }
  }

  // The torques of the present motion state (the last commanded positions
  // and speeds, no acceleration).
  const Vector6d present = dynamics != nullptr
                               ? dynamics->getTorques(device.commandedPositions, device.commandedSpeeds, Vector6d(),
                                                      device.payload, device.appliedTcpWrench, true, true)
                               : Vector6d();
  if (!device.stopped && jointConf != nullptr) {
    lastAccelerations = target.accelerations;
    in.acceleration = accelerationInterval(qd, u, w, jointConf->getJointMaxAccelerations(), kControlPeriod);
    // Joints whose intervals have no scale in common leave the interval
    // unbounded (any scale, a jump of the speeds included): where no scale
    // keeps every joint within, the scales that break the limits least are
    // the interval, unless the interval found is as good (the excess of a
    // motion the scale does not move is the same at every scale).
    const Vector6d& aMax = jointConf->getJointMaxAccelerations();
    const AccelerationExcess least = leastAccelerationExcess(qd, u, w, aMax, kControlPeriod);
    if (least.excess > kAccelerationExcessRounding) {
      const double level = least.excess + kAccelerationExcessRounding;
      const bool asGood =
          in.acceleration.isValid() &&
          accelerationExcessAt(qd, u, w, aMax, kControlPeriod, in.acceleration.getLower()) <= level &&
          accelerationExcessAt(qd, u, w, aMax, kControlPeriod, in.acceleration.getUpper()) <= level;
      if (!asGood) in.acceleration = Interval(least.lower, least.upper, 3);
    }
    if (in.acceleration.isValid()) {
      // Where the trajectory itself accelerates a joint beyond its limit,
      // no higher than the scale that keeps it within, and no lower than the
      // fastest decrease allows.
      const double cap =
          trajectoryAccelerationCap(target.accelerations, previousAccelerations, jointConf->getJointMaxAccelerations());
      if (cap < in.acceleration.getUpper())
        in.acceleration = Interval(in.acceleration.getLower(), std::max(in.acceleration.getLower(), cap), 3);
    }
    // The electrical model keeps its own limit; the configured power limit
    // of the active set is an interval of its own, on the mechanical power.
    CalculatePowerOverloadSearchableFunction f(powerModel, qd, u, torques.c, torques.b, torques.a);
    const PowerInterval power = powerInterval(in.acceleration, f);
    if (!power.limitMet) {
      torquePowerInterval = Interval(s, s, reason::kPowerPinned);
      return ComplianceResult::withError(s, r.getErrorCode(), reason::kPowerPinned);
    }
    in.power = power.interval;
    // The configured limit on the mechanical power: the run of scales
    // within it that the motion continues in (see powerPieceStart), from
    // its lower end up, then made a ramp (rampedPowerInterval).
    const double lowest = in.acceleration.isValid() ? in.acceleration.getLower() : 0.0;
    const double top = in.acceleration.isValid() ? in.acceleration.getUpper() : 1.0;
    const double maxPower = limits.getMaxPower();
    const bool positiveLimit = maxPower > 0.0 && std::isfinite(maxPower);
    const std::optional<double> start =
        positiveLimit && in.acceleration.isValid() ? powerPieceStart(maxPower, qd, u, torques, lowest, top, s)
                                                   : std::optional<double>(lowest);
    // Where the limit is positive the ramp below keeps the decrease of the
    // next cycle in hand; a limit of no power keeps its own rule.
    in.configuredPower =
        start ? configuredPowerInterval(maxPower, qd, u, torques, *start,
                                        positiveLimit ? 0.0 : std::max(0.0, s - lowest))
              : Interval::empty(4);
    // Not even the arm's standstill of the scaled motion keeps it: what the
    // time scale does not slow draws too much.
    powerUnmeetable = !in.configuredPower.isValid() && !(mechanicalPower(0.0, qd, u, torques) <= maxPower);
    if (positiveLimit && in.acceleration.isValid()) {
      // The torques that accelerate the arm as its plan does.
      const Vector6d inertial =
          dynamics != nullptr
              ? dynamics->getTorques(device.commandedPositions, device.commandedSpeeds, target.accelerations,
                                     device.payload, device.appliedTcpWrench, true, true) -
                    present
              : Vector6d();
      in.configuredPower = rampedPowerInterval(in.configuredPower, maxPower, qd, u, w, torques, present, inertial,
                                               target.accelerations, previousAccelerations,
                                               jointConf->getJointMaxAccelerations(), lowest, top, s);
    }
    // A limit of no power keeps the arm still: named once while the set
    // that has it is active.
    const bool heldByZeroPower = limits.getMaxPower() <= 0.0;
    if (heldByZeroPower && !zeroPowerReported) {
      utility::log(utility::LOG_WARNING, "The power limit of %.1f W keeps the arm still (no motion is within it)",
                   limits.getMaxPower());
    }
    zeroPowerReported = heldByZeroPower;
  }

  if (device.protectiveStopped && device.axisCount > 0)
    in.externalAxes = externalAxisInterval(target.axisSpeeds, target.axisAccelerations, device.axisLimits,
                                           device.axisCount, s, kControlPeriod);

  if (dynamics != nullptr && jointConf != nullptr) {
    const Bounds6 band = torqueBandBounds(torqueCalculator.getTorqueLimits(false), present, loadParameters.margins,
                                          device.stopped, settings.torqueDerating, w, jointConf->getMaxJointSpeeds());
    in.torqueBand = torqueBandInterval(torques, band);
    if (!device.stopped) {
      if (settings.torqueBandCheck)
        in.onePercentBand = onePercentBandInterval(torqueCalculator.getTorqueLimits(false), torques.c, torques.a,
                                                   settings.torqueBandFactor);
      const double mass = device.payload.getMass();
      in.firstModel = torqueModelInterval(loadParameters.firstTorqueModel, torques, present, mass, 50);
      in.secondModel = torqueModelInterval(loadParameters.secondTorqueModel, torques, present, mass, 51);
    }
  }

  if (dynamics != nullptr && TorqueOverloadCalculatorH5::isWrenchCheckedMode(device.safetyMode)) {
    if (toolWrenchLimit && toolWrenchLimit->engaged) in.toolWrench = toolWrenchInterval(*toolWrenchLimit, wrench);
    if (loadParameters.valid) in.load = loadInterval(loadTables, wrench);
  }

  const CombinedInterval combined = combineIntervals(in, s);
  const bool reset = resetFlagHolds(device, limits, target, combined, r);
  torquePowerInterval = reset ? Interval() : combined.interval;
  return selectTorquePowerResult(combined, r, heldResult, reset);
}

bool TrajectoryLimiterH5::resetFlagHolds(const DeviceReadings& device, const SafetyLimitsH5& limits,
                                         const TrajectoryTarget& target, const CombinedInterval& combined,
                                         const ComplianceResult& p) const {
  if (!(combined.interval.getLower() > p.getScale())) return false;
  if (device.timestampUs - limitSetChangeTime <= 1000000u) return false;
  const int32_t mode = device.safetyMode;
  if (mode != 1 && mode != 2 && mode != 4) return false;
  if (setup == nullptr || target.motionState != 2) return false;
  return setup->getSafetyLimits(mode).getLimitSetType() == limits.getLimitSetType();
}

std::pair<ComplianceResult, ComplianceResult> TrajectoryLimiterH5::computeTimeScale(
    const TrajectoryTarget& target, const MotionRecord& preventerState, double x, const DeviceReadings& device,
    const SafetyLimitsH5& limits, const SafetyLimitsH5& reducedLimits, const SafetyLimitsH5& normalLimits,
    const ComplianceSettings& settings, const std::optional<ToolWrenchLimit>& toolWrenchLimit,
    const LoadParameterSet& loadParameters, TorqueOverloadCalculatorH5& torqueCalculator,
    const LoadParameterTables& loadTables) {
  const ComplianceResult r = checkTrajectory(target, preventerState, x, device, limits, torqueCalculator, settings,
                                             true, true, settings.curveType, false);
  updateLimitingFlag(r);
  const ComplianceResult scaled = r.scaledBy(x);
  const ComplianceResult h = holdPreventionLimit(preventerState, scaled);
  const ComplianceResult p = limitByTorqueAndPower(target, scaled, h, x, device, limits, settings, toolWrenchLimit,
                                                   loadParameters, torqueCalculator, loadTables);
  const ComplianceResult t = smoothTransition->isInTransition()
                                 ? checkTrajectory(target, preventerState, 1.0, device, limits, torqueCalculator,
                                                   settings, false, false, settings.curveType, false)
                                 : ComplianceResult();
  return {r, applySmoothTransition(t, p, target, preventerState, x, device, reducedLimits, normalLimits,
                                   torqueCalculator, settings)};
}

ComplianceResult TrajectoryLimiterH5::applySmoothTransition(const ComplianceResult& t, const ComplianceResult& qIn,
                                                            const TrajectoryTarget& target,
                                                            const MotionRecord& preventerState, double x,
                                                            const DeviceReadings& device,
                                                            const SafetyLimitsH5& reducedLimits,
                                                            const SafetyLimitsH5& normalLimits,
                                                            TorqueOverloadCalculatorH5& torqueCalculator,
                                                            const ComplianceSettings& settings) {
  if (!smoothTransition->isInTransition()) return qIn;
  const ComplianceResult a = checkTrajectory(target, preventerState, x, device, reducedLimits, torqueCalculator,
                                             settings, false, false, 2, true)
                                 .scaledBy(x);
  const ComplianceResult b = checkTrajectory(target, preventerState, x, device, normalLimits, torqueCalculator,
                                             settings, false, false, 2, true)
                                 .scaledBy(x);
  const ComplianceResult m = smoothTransition->getTransitionResult(a.getScale(), b.getScale(), target.scalableSpeeds);
  ComplianceResult q = qIn;
  if (smoothTransition->isLimitDecreasing()) {
    if (q.getScale() < m.getScale())
      q = ComplianceResult::withError(m.getScale(), q.getErrorCode(), m.getReason(), m.getIndex());
    if (q.getScale() > t.getScale())
      q = ComplianceResult::withError(t.getScale(), q.getErrorCode(), q.getReason(), q.getIndex());
    if (torquePowerInterval.getUpper() < q.getScale())
      q = ComplianceResult::withError(torquePowerInterval.getUpper(), q.getErrorCode(),
                                      torquePowerInterval.getUpperReason(), torquePowerInterval.getUpperIndex());
  } else if (smoothTransition->isLimitIncreasing() && q.getScale() > m.getScale()) {
    q = ComplianceResult::withError(m.getScale(), q.getErrorCode(), m.getReason(), m.getIndex());
  }
  return q;
}

}  // namespace safety
