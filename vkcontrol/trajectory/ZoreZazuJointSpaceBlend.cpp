/*
 * Plans and plays back a joint-space blend made of two phases of constant acceleration. The search
 * in create() evaluates the dynamics of both end states once, then tries up to 16 pairs of
 * duration and switch fraction, starting from a short duration. Each pair is shaped by init() and
 * must pass the kinematic check, the boundary check at both ends and the switch check; the first
 * to pass is returned. Playback then moves the time t forward through step() and reads the state
 * from the profile that init() stored. The checks share one convention: a load divided by its
 * limit is a ratio, the worst ratio is kept, and NaN survives to the final comparison, where it
 * fails.
 */
#include "vkcontrol/trajectory/ZoreZazuJointSpaceBlend.h"

#include <algorithm>
#include <cmath>

#include "vkcontrol/trajectory/BlendSetpoint.h"

namespace trajectory {

using math::Vector6d;

namespace zorezazu {

bool isFinite(const Vector6d& v) {
  for (int i = 0; i < 6; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}

// A zero limit cannot slip through: a nonzero value over it gives infinity and zero over zero
// gives NaN, and passes() refuses both.
double maxAbsRatio(const Vector6d& values, const Vector6d& limits) {
  double r = 0.0;
  for (int i = 0; i < 6; ++i) r = maxRatio(r, std::fabs(values[i]) / limits[i]);
  return r;
}

// Lower bounds are expected to be negative, so a quotient is positive only on the side the moment
// points to. With bounds -4 and 8, a moment of -2 gives 0.5 and -0.25, and both rules yield 0.5.
// The rules part at a zero bound: the Cartesian rule ignores the bound on the other side, while
// the joint rule divides by both and keeps a NaN from 0 / 0.
double momentRatio(const Vector6d& I, const safety::Bounds6& bounds, bool cartesianRule) {
  double r = 0.0;
  for (int j = 0; j < 6; ++j) {
    const double toLower = I[j] / bounds.lower[j];
    const double toUpper = I[j] / bounds.upper[j];
    if (cartesianRule)
      r = maxRatio(r, I[j] > 0.0 ? toUpper : toLower);
    else
      r = maxRatio(r, maxRatio(toLower, toUpper));
  }
  return r;
}

// Two conditions per component, both in the limit's own frame: inertial plus speed load against
// the full limit, and speed load alone against half of it. With a limit of 100, a speed load of 40
// and an inertial load of 50, the ratios are 0.9 and 0.8, so 0.9 counts.
double flangeLoadRatio(const safety::ToolWrenchLimit& limit, const Vector6d& W, const Vector6d& Wv) {
  const math::Transform3d X = limit.frame.inverse();
  const Vector6d A = math::transformWrench(X, W);
  const Vector6d V = math::transformWrench(X, Wv);
  double r = 0.0;
  for (int j = 0; j < 6; ++j) {
    r = maxRatio(r, std::fabs(A[j] + V[j]) / limit.limits[j]);
    r = maxRatio(r, std::fabs(V[j]) / (0.5 * limit.limits[j]));
  }
  return r;
}

// The order matters: the pointer is tested before the optional, and the optional before its flag.
// Callers dereference the limit twice, which is valid only after this has returned true.
bool isFlangeLimited(const safety::FlangeLoadLimit* limit) {
  return limit != nullptr && limit->has_value() && (*limit)->engaged;
}

Vector6d column(const kinematics::JointLoadTable& table, int c) {
  Vector6d v;
  for (int r = 0; r < 6; ++r) v[r] = table[r][c];
  return v;
}

Vector6d row(const kinematics::JointLoadTable& table, int r) {
  Vector6d v;
  for (int c = 0; c < 6; ++c) v[c] = table[r][c];
  return v;
}

}  // namespace zorezazu

using zorezazu::maxAbsRatio;
using zorezazu::maxRatio;
using zorezazu::passes;

namespace {

// Rows of a load table are load components and columns are frames: 0 to 5 for the joints, 6 for
// the flange. The three rows named here are read across the joint columns.
constexpr int kTorqueRow = 5;
constexpr int kMomentXRow = 3;
constexpr int kMomentYRow = 4;
constexpr int kFlangeColumn = 6;

// The argument order of std::min matters for NaN: the comparison with NaN is false, so the first
// argument T is returned and a NaN time reads as the end of the blend.
double clampTime(double time, double T) { return time < 0.0 ? 0.0 : std::min(T, time); }

// Symmetric bounds around the static moments S.
safety::Bounds6 symmetricBounds(const safety::SymmetricMomentLimits& limits, const Vector6d& S) {
  safety::Bounds6 b;
  for (int j = 0; j < 6; ++j) {
    // The static moment uses up part of the limit and the divisor scales what is left; the floor
    // is applied last and so wins. With limit 100, divisor 2, maximum 25 and minimum 5, a static
    // moment of 40 gives 30, capped to 25, and one of 95 gives 2.5, raised to 5.
    b.upper[j] = std::max(limits.minimumBounds[j],
                          std::min(limits.maximumBounds[j], (limits.limits[j] - std::fabs(S[j])) / limits.divisor));
    b.lower[j] = -b.upper[j];
  }
  return b;
}

// The tighter of two bound sets.
safety::Bounds6 tighter(const safety::Bounds6& a, const safety::Bounds6& b) {
  safety::Bounds6 r;
  for (int j = 0; j < 6; ++j) {
    // Lower bounds are negative, so the larger one is the tighter: -8 and -5 give -5.
    r.lower[j] = std::max(a.lower[j], b.lower[j]);
    r.upper[j] = std::min(a.upper[j], b.upper[j]);
  }
  return r;
}

// Moment ratio of one axis under the joint-space rules (the plain-and-rate
// alternative requires its rate record).
double jointMomentRatio(const safety::JointMomentLimits& limits, bool xAxis, const Vector6d& I, const Vector6d& S) {
  if (const auto* sym = std::get_if<safety::SymmetricMomentLimits>(&limits)) {
    // The symmetric limits apply to the x axis only; a ratio of 0 lets the y check pass.
    if (!xAxis) return 0.0;
    return zorezazu::momentRatio(I, symmetricBounds(*sym, S), false);
  }
  if (const auto* rate = std::get_if<safety::RateMomentLimits>(&limits)) {
    const std::optional<safety::RateBoundModel>& record = xAxis ? rate->x : rate->y;
    // An axis without a rate record is not limited, hence the ratio 0.
    if (!record) return 0.0;
    return zorezazu::momentRatio(I, safety::rateBounds(*record, S), false);
  }
  // std::get throws std::bad_variant_access for any other alternative. boundaryCheck tests for
  // std::monostate before calling, so the empty case does not arrive here.
  const auto& pr = std::get<safety::PlainAndRateMomentLimits>(limits);
  const safety::RateBoundModel& plain = xAxis ? pr.xPlain : pr.yPlain;
  // Unlike the rate-only case above, a missing record here is an error: value() throws
  // std::bad_optional_access, which would leave create() as well.
  const safety::RateBoundModel& rateRecord = xAxis ? pr.xRate.value() : pr.yRate.value();
  return zorezazu::momentRatio(I, tighter(safety::limitsToBounds(plain), safety::rateBounds(rateRecord, S)), false);
}

}  // namespace

ZoreZazuBlendSettings makeZoreZazuBlendSettings(kinematics::Dynamics& dynamics,
                                                const configuration::PayloadData& payload,
                                                const configuration::IJointConf& jointConf,
                                                const safety::ComplianceLimits* safetyLimits,
                                                const safety::FlangeLoadLimit* flangeLoadLimit) {
  ZoreZazuBlendSettings s;
  s.speedLimits = jointConf.getPlanningSpeedLimits();
  s.accelerationLimits = jointConf.getAccelerationLimits();
  s.torqueLimits = jointConf.getTorqueLimits();
  s.dynamics = &dynamics;
  s.payload = &payload;
  s.safetyLimits = safetyLimits;
  s.flangeLoadLimit = flangeLoadLimit;
  return s;
}

ZoreZazuBoundaryDynamics::ZoreZazuBoundaryDynamics(kinematics::Dynamics& dynamics,
                                                   const configuration::PayloadData& payload,
                                                   const Vector6d& positions, const Vector6d& velocities,
                                                   const Vector6d& p, const Vector6d& s, const Vector6d& r) {
  // At a fixed pose the inertial loads are linear in acceleration, so three unit evaluations for
  // p, r and s can be scaled and summed for any T and f. Note the pairing: R1 belongs to r and R2
  // to s. Speed and gravity terms do not depend on T or f and are kept apart in R3 and R4, because
  // the flange check needs the speed terms without gravity.
  const math::Q q(positions);
  const Vector6d zero;
  R0 = dynamics.computeDynamics(q, zero, p, payload, zero, false, true);
  R1 = dynamics.computeDynamics(q, zero, r, payload, zero, false, true);
  R2 = dynamics.computeDynamics(q, zero, s, payload, zero, false, true);
  R3 = dynamics.computeDynamics(q, velocities, zero, payload, zero, false, false);
  R4 = dynamics.computeDynamics(q, zero, zero, payload, zero, true, false);
}

// The weights must match the coefficient order the constructor used: p over f T squared, s over f
// T, r over T. A zero T or f yields infinities or NaN rather than an error; the ratio checks
// refuse those.
Vector6d ZoreZazuBoundaryDynamics::inertialColumn(int c, double T, double f) const {
  Vector6d v;
  for (int r = 0; r < 6; ++r) v[r] = R0[r][c] / (f * T * T) + R2[r][c] / (f * T) + R1[r][c] / T;
  return v;
}

Vector6d ZoreZazuBoundaryDynamics::inertialRow(int r, double T, double f) const {
  Vector6d v;
  for (int c = 0; c < 6; ++c) v[c] = R0[r][c] / (f * T * T) + R2[r][c] / (f * T) + R1[r][c] / T;
  return v;
}

Vector6d ZoreZazuBoundaryDynamics::staticRow(int r) const {
  Vector6d v;
  for (int c = 0; c < 6; ++c) v[c] = R3[r][c] + R4[r][c];
  return v;
}

Vector6d ZoreZazuBoundaryDynamics::velocityFlangeLoad() const { return zorezazu::column(R3, kFlangeColumn); }

// Must run before any other use of the profile. It also resets t and the moving frame, so
// setFrame() has to come after it or its value is lost.
void ZoreZazuJointSpaceBlend::init(const JointBlendState& start, const JointBlendState& end, double duration,
                                   double f) {
  t = 0.0;
  q0 = start.positions;
  qd0 = start.velocities;
  q1 = end.positions;
  qd1 = end.velocities;
  T = duration;
  T1 = f * duration;
  const double T2 = T - T1;
  // The mean speeds of the two phases must cover the distance: (qd0 + vm) / 2 * T1 + (vm + qd1) /
  // 2 * T2 = q1 - q0, solved for vm. From rest to rest over a distance of 1 with T = 2 and f =
  // 0.5, vm is 1, a1 is 1, a2 is -1 and qm lies at 0.5.
  vm = ((q1 - q0) * 2.0 - qd0 * T1 - qd1 * T2) / T;
  // Both divisions need phases of nonzero length. create() calls this first and tests the lengths
  // afterwards, so a degenerate candidate may briefly hold infinities or NaN.
  a1 = (vm - qd0) / T1;
  a2 = (qd1 - vm) / T2;
  qm = q0 + qd0 * T1 + a1 * (T1 * T1 / 2.0);
  frame = math::Transform3d();
}

// The instant T1 itself belongs to the second phase, in agreement with the branch in
// getJointState().
bool ZoreZazuJointSpaceBlend::isPastSwitch(double time) const { return !(clampTime(time, T) < T1); }

JointState ZoreZazuJointSpaceBlend::getJointState(double time) const {
  const double tc = clampTime(time, T);
  JointState s;
  if (tc < T1) {
    s.q = math::Q(q0 + qd0 * tc + a1 * (tc * tc / 2.0));
    s.qd = qd0 + a1 * tc;
    s.qdd = a1;
  } else {
    // The second phase is integrated from the stored switch state, so position and speed are
    // continuous at T1 while acceleration jumps from a1 to a2.
    const double u = tc - T1;
    s.q = math::Q(qm + vm * u + a2 * (u * u / 2.0));
    s.qd = vm + a2 * u;
    s.qdd = a2;
  }
  return s;
}

BlendStepResult ZoreZazuJointSpaceBlend::step(double dt, const JointSetpoint& previous, const math::Transform3d&,
                                              const kinematics::Links&) {
  double next = t + dt;
  double used = dt;
  const double duration = getDuration();
  // The negated comparison also catches a NaN step and ends the blend. The last step lands exactly
  // on T: with T = 1.0, t = 0.9995 and dt = 0.002, only 0.0005 is reported as used, and the caller
  // can spend the rest on what follows.
  if (!(next < duration)) {
    // Has to be computed before t is overwritten below; once the blend has ended it gives 0.
    used = duration - t;
    next = duration;
  }
  t = next;
  const JointState state = getJointState(t);
  BlendStepResult r;
  r.setpoint = previous;
  r.setpoint.positions = state.q;
  r.setpoint.speeds = state.qd;
  r.setpoint.accelerations = state.qdd;
  r.setpoint.index = isPastSwitch(t) ? 1 : 0;
  r.setpoint.targetCode = kOrigin;
  r.setpoint.originDetail = {0, 0, 0};
  r.setpoint.modified = true;
  r.consumedTime = used;
  return r;
}

BlendStepResult ZoreZazuJointSpaceBlend::stepInMovingFrame(double dt, const JointSetpoint& previous,
                                                           const math::Transform3d& tcp,
                                                           const kinematics::Links& links,
                                                           const math::Transform3d& framePose,
                                                           const Vector6d& frameSpeed) {
  // Advances t first, so the frame correction works on the new setpoint. The stored frame is the
  // identity until setFrame() is called.
  BlendStepResult r = step(dt, previous, tcp, links);
  r.setpoint = blendSetpointFromPose(r.setpoint, tcp, links, framePose, frameSpeed, frame);
  return r;
}

// Sums straight chords through the switch point, not the arc length, so a joint that reverses
// within a phase counts only with its net motion.
double ZoreZazuJointSpaceBlend::getPathLength() const { return math::distance(q0, qm) + math::distance(qm, q1); }

int32_t ZoreZazuJointSpaceBlend::kinematicCheck(const ZoreZazuBlendSettings& settings, double m) const {
  // Speed is linear within each phase, so its extremes are qd0, vm and qd1. Only vm depends on the
  // candidate; the two given end speeds are not checked here.
  if (!passes(maxAbsRatio(vm, settings.speedLimits), m)) return static_cast<int32_t>(ZoreZazuFailure::JointSpeed);
  double ra = 0.0;
  for (int j = 0; j < 6; ++j)
    ra = maxRatio(ra, maxRatio(std::fabs(a1[j]), std::fabs(a2[j])) / settings.accelerationLimits[j]);
  if (!passes(ra, m)) return static_cast<int32_t>(ZoreZazuFailure::JointAcceleration);
  return 0;
}

int32_t ZoreZazuJointSpaceBlend::boundaryCheck(const ZoreZazuBlendSettings& settings,
                                               const ZoreZazuBoundaryDynamics& b, double T, double f, double m) {
  const safety::ComplianceLimits* limits = settings.safetyLimits;
  // Torque.
  {
    const Vector6d I = b.inertialRow(kTorqueRow, T, f);
    const Vector6d S = b.staticRow(kTorqueRow);
    double r = 0.0;
    for (int j = 0; j < 6; ++j) {
      // The factor can only tighten the limit for the inertial part, as values above 1 are cut to
      // 1. With a limit of 100, a factor of 0.6, an inertial torque of 50 and a static one of 30,
      // the ratios are 50 / 60 = 0.833 and 80 / 100 = 0.8, so 0.833 is compared with the margin.
      const double s = limits ? std::min(1.0, limits->torqueFactors[j]) : 1.0;
      r = maxRatio(r, std::fabs(I[j]) / (s * settings.torqueLimits[j]));
      r = maxRatio(r, std::fabs(I[j] + S[j]) / settings.torqueLimits[j]);
    }
    if (!passes(r, m)) return static_cast<int32_t>(ZoreZazuFailure::JointTorque);
  }
  // Joint moments about the x, then the y axes.
  if (limits && !std::holds_alternative<std::monostate>(limits->jointMomentLimits)) {
    const double rx = jointMomentRatio(limits->jointMomentLimits, true, b.inertialRow(kMomentXRow, T, f),
                                       b.staticRow(kMomentXRow));
    if (!passes(rx, m)) return static_cast<int32_t>(ZoreZazuFailure::JointMomentX);
    const double ry = jointMomentRatio(limits->jointMomentLimits, false, b.inertialRow(kMomentYRow, T, f),
                                       b.staticRow(kMomentYRow));
    if (!passes(ry, m)) return static_cast<int32_t>(ZoreZazuFailure::JointMomentY);
  }
  const Vector6d W = b.inertialColumn(kFlangeColumn, T, f);
  // Inertial flange load against the ellipsoid.
  if (limits && limits->ellipsoidEnabled) {
    // A wrench with a non-finite component never reaches ellipsoidRatio; NAN stands in for the
    // ratio and makes the check fail.
    const double r = zorezazu::isFinite(W) ? safety::ellipsoidRatio(limits->ellipsoidLimit, W) : NAN;
    if (!passes(r, m)) return static_cast<int32_t>(ZoreZazuFailure::FlangeInertialLoad);
  }
  // Flange load against the tool wrench limit.
  if (zorezazu::isFlangeLimited(settings.flangeLoadLimit)) {
    const double r = zorezazu::flangeLoadRatio(**settings.flangeLoadLimit, W, b.velocityFlangeLoad());
    if (!passes(r, m)) return static_cast<int32_t>(ZoreZazuFailure::FlangeLoad);
  }
  return 0;
}

// Looks at the one pose where acceleration jumps, with the loads just before (a1) and just after
// (a2) the switch. It relies on qm, vm, a1 and a2 from init(). Unlike the boundary tables, these
// evaluations depend on the candidate, costing three dynamics calls, or four with a flange limit,
// so create() runs it last.
int32_t ZoreZazuJointSpaceBlend::switchCheck(const ZoreZazuBlendSettings& settings, double m) const {
  kinematics::Dynamics& dyn = *settings.dynamics;
  const configuration::PayloadData& payload = *settings.payload;
  const math::Q q(qm);
  const Vector6d zero;
  // Speed and gravity terms together, without rotor inertia; the two inertial tables below add to
  // it for each side of the switch.
  const kinematics::JointLoadTable S = dyn.computeDynamics(q, vm, zero, payload, zero, true, false);
  const kinematics::JointLoadTable A1 = dyn.computeDynamics(q, zero, a1, payload, zero, false, true);
  const kinematics::JointLoadTable A2 = dyn.computeDynamics(q, zero, a2, payload, zero, false, true);
  double r2 = 0.0, r1 = 0.0;
  for (int j = 0; j < 6; ++j) {
    r2 = maxRatio(r2, std::fabs(S[kTorqueRow][j] + A2[kTorqueRow][j]) / settings.torqueLimits[j]);
    r1 = maxRatio(r1, std::fabs(S[kTorqueRow][j] + A1[kTorqueRow][j]) / settings.torqueLimits[j]);
  }
  if (!passes(maxRatio(r2, r1), m)) return static_cast<int32_t>(ZoreZazuFailure::SwitchTorque);
  if (zorezazu::isFlangeLimited(settings.flangeLoadLimit)) {
    const safety::ToolWrenchLimit& limit = **settings.flangeLoadLimit;
    // Evaluated again without gravity, because S includes it and the flange limit is applied to
    // speed and inertial loads only.
    const kinematics::JointLoadTable V = dyn.computeDynamics(q, vm, zero, payload, zero, false, false);
    const math::Transform3d X = limit.frame.inverse();
    const Vector6d Wv = math::transformWrench(X, zorezazu::column(V, kFlangeColumn));
    const Vector6d W1 = math::transformWrench(X, zorezazu::column(A1, kFlangeColumn));
    const Vector6d W2 = math::transformWrench(X, zorezazu::column(A2, kFlangeColumn));
    const Vector6d halfLimits = limit.limits * 0.5;
    // The same pair of conditions as flangeLoadRatio(): speed load alone against half the limit,
    // and its sum with each phase's inertial load against the full one.
    if (!passes(maxAbsRatio(Wv, halfLimits), m) || !passes(maxAbsRatio(Wv + W1, limit.limits), m) ||
        !passes(maxAbsRatio(Wv + W2, limit.limits), m))
      return static_cast<int32_t>(ZoreZazuFailure::SwitchFlangeLoad);
  }
  return 0;
}

ZoreZazuJointBlendResult ZoreZazuJointSpaceBlend::create(const ZoreZazuBlendSettings& settings,
                                                         const JointBlendState& start, const JointBlendState& end,
                                                         double budget, double tIn, double tOut) {
  const Vector6d dq = end.positions - start.positions;
  const Vector6d sumSpeeds = start.velocities + end.velocities;
  const Vector6d diffSpeeds = end.velocities - start.velocities;
  // Substituting vm into a1 = (vm - qd0) / T1 gives 2 dq / (f T^2) - (qd0 + qd1) / (f T) + (qd1 -
  // qd0) / T. Its three numerators are the p, s and r passed here, in that order.
  const ZoreZazuBoundaryDynamics startDynamics(*settings.dynamics, *settings.payload, start.positions,
                                               start.velocities, dq * 2.0, sumSpeeds * -1.0, diffSpeeds);
  const ZoreZazuBoundaryDynamics endDynamics(*settings.dynamics, *settings.payload, end.positions, end.velocities,
                                             dq * -2.0, sumSpeeds, diffSpeeds);

  const double mean = (tIn + tOut) / 2.0;
  const std::optional<double> L = linearBlendTime(start, end);
  // The shortest duration tried. With side times 0.3 and 0.5, a budget of 1.0 and a
  // straight-motion time of 0.35, the search starts at 0.35; without a straight-motion time it
  // starts at min(0.4, 0.5) = 0.4.
  const double D = L ? std::min({mean, *L, 0.99 * budget}) : std::min(mean, 0.5 * budget);
  const double f0 = initialSwitchFraction(D, tIn, tOut);
  const auto [fEnd, TEnd] = finalSearchPoint(budget, tIn, tOut);

  ZoreZazuJointBlendResult result(ZoreZazuJointSpaceBlend{});
  // Refers to the blend inside the result, so a candidate that passes is already in place to be
  // returned. Every init() overwrites the whole profile, and nothing carries over from a refused
  // candidate.
  ZoreZazuJointSpaceBlend& candidate = std::get<0>(result.value_);
  int32_t code = static_cast<int32_t>(ZoreZazuFailure::JointAcceleration);
  bool switchFailedBefore = false;
  for (int i = 0; i < kCandidates; ++i) {
    // Runs from 0 to 15/16, so the end point of the search is approached but not reached. With D =
    // 0.2, TEnd = 0.6 and a budget of 0.5, i = 8 gives T = 0.4, and from i = 12 on T stays at 0.5
    // while the fraction may still change.
    const double k = i * 0.0625;
    const double T = std::min(budget, D + (TEnd - D) * k);
    const double f = clampSwitchFraction(f0 + (fEnd - f0) * k, T, tIn, tOut);
    candidate.init(start, end, T, f);
    const double T2 = candidate.T - candidate.T1;
    // The comparisons are negated so that NaN phases are refused too; an infinite duration is
    // caught by the last test.
    if (!(candidate.T1 >= kZoreZazuMinimumPhase) || !(T2 >= kZoreZazuMinimumPhase) || !std::isfinite(candidate.T)) {
      code = static_cast<int32_t>(ZoreZazuFailure::JointAcceleration);
      continue;
    }
    if ((code = candidate.kinematicCheck(settings, kZoreZazuQuickMargin)) != 0) continue;
    if ((code = boundaryCheck(settings, startDynamics, T, f, kZoreZazuQuickMargin)) != 0) continue;
    if ((code = boundaryCheck(settings, endDynamics, T, f, kZoreZazuQuickMargin)) != 0) continue;
    if ((code = candidate.switchCheck(settings, kZoreZazuJointSwitchMargin)) == 0) return result;
    // The second switch failure ends the search, even if other failures lay between the two. The
    // code then reported is that of the switch check.
    if (switchFailedBefore) break;
    switchFailedBefore = true;
  }
  return ZoreZazuJointBlendResult(static_cast<ZoreZazuFailure>(code));
}

namespace {

// Time for one side: twice the distance over the speed towards the waypoint.
double sideTime(double distance, double speed) {
  // Standing still, moving away and a NaN speed all take the cap. Otherwise the factor 2 is the
  // time to stop evenly over the distance: 0.3 at speed 1.5 takes 0.4 s.
  if (!(speed > 0.0)) return kZoreZazuSideTimeCap;
  return std::min(kZoreZazuSideTimeCap, 2.0 * distance / speed);
}

double jointSideTime(const Vector6d& e, const Vector6d& speed) {
  const double n = e.norm();
  // Avoids dividing by zero when the state is already at the waypoint. The direction is then the
  // zero vector, the projected speed is 0, and the side time becomes the cap rather than 0.
  const Vector6d u = n == 0.0 ? e : e / n;
  return sideTime(n, speed.dot(u));
}

math::Vector3d head(const Vector6d& v) { return math::Vector3d(v[0], v[1], v[2]); }

}  // namespace

std::pair<double, double> estimateBlendSideTimes(const JointOrPoseVector& startPoint,
                                                 const JointOrPoseVector& startSpeed,
                                                 const JointOrPoseVector& endPoint, const JointOrPoseVector& endSpeed,
                                                 const math::Q& waypointJoints, const math::Transform3d& waypointPose) {
  double incoming;
  // The kind of the speed value selects the branch, and the point must hold the same kind. The two
  // sides are decided separately, so one may be Cartesian and the other in joint values. The
  // Cartesian branch uses the magnitude of the linear speed whatever its direction, while the
  // joint branch uses only the part towards the waypoint.
  if (startSpeed.isPose()) {
    const double d = (waypointPose.translation - head(startPoint.getPose())).norm();
    const double v = head(startSpeed.getPose()).norm();
    incoming = v > 0.0 ? std::min(2.0 * d / v, kZoreZazuSideTimeCap) : kZoreZazuSideTimeCap;
  } else {
    incoming = jointSideTime(waypointJoints.toVector() - startPoint.getJoints(), startSpeed.getJoints());
  }
  double outgoing;
  if (endSpeed.isPose()) {
    const double d = (head(endPoint.getPose()) - waypointPose.translation).norm();
    const double v = head(endSpeed.getPose()).norm();
    outgoing = v > 0.0 ? std::min(2.0 * d / v, kZoreZazuSideTimeCap) : kZoreZazuSideTimeCap;
  } else {
    outgoing = jointSideTime((math::Q(endPoint.getJoints()) - waypointJoints).toVector(), endSpeed.getJoints());
  }
  // Outgoing comes first here, whereas create() takes the incoming time first; mind the order when
  // passing the pair on.
  return {outgoing, incoming};
}

std::optional<double> linearBlendTime(const JointBlendState& start, const JointBlendState& end) {
  const Vector6d d = end.positions - start.positions;
  const double e = d.norm();
  // Guards the division below, and the negation rejects a NaN distance as well.
  if (!(e >= 5e-5)) return std::nullopt;
  const Vector6d u = d / e;
  // Mean of the two speeds projected on the straight line between the states: a distance of 0.2 at
  // a mean of 0.5 gives 0.4.
  const double m = (end.velocities.dot(u) + start.velocities.dot(u)) / 2.0;
  if (!(m > 0.0)) return std::nullopt;
  return e / m;
}

double initialSwitchFraction(double T, double tIn, double tOut) {
  // With T = 0.4, tIn = 0.3 and tOut = 0.5 the candidates are -0.25, 0.75 and 0.625, and the
  // result is 0.625.
  return std::max(1.0 - tOut / T, std::min(tIn / T, tOut / (tIn + tOut)));
}

std::pair<double, double> finalSearchPoint(double budget, double tIn, double tOut) {
  // At T = tIn + tOut this fraction makes the phases exactly tIn and tOut long. The duration may
  // be up to twice the budget, which create() cuts back for each candidate.
  return {tIn / (tIn + tOut), std::min(2.0 * budget, tIn + tOut)};
}

double clampSwitchFraction(double f, double T, double tIn, double tOut) {
  // With T = 0.6, tIn = 0.2 and tOut = 0.5, a fraction of 0.5 is cut to 0.333, giving phases of
  // 0.2 and 0.4. The two bounds conflict only when T exceeds tIn + tOut.
  return std::max(1.0 - tOut / T, std::min(tIn / T, f));
}

}  // namespace trajectory
