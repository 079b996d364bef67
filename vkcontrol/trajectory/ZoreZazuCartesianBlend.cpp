/*
 * Blends one Cartesian move into the next: it searches for a duration and a switch fraction that
 * keep the joint, torque, moment and flange loads within their limits, then plays the motion back
 * cycle by cycle. create() solves the end joints, precomputes both ends as boundaries, and runs
 * each candidate through init(), boundaryCheck() at the ends and switchCheck() in the middle,
 * stopping at the first that passes. The translation and quaternion profiles are set with the same
 * duration and fraction, so they change phase together. step() advances the blend's own clock,
 * evaluates both profiles there and turns the pose into joint positions and speeds, so init() must
 * have run first and calls must follow in time order.
 */
#include "vkcontrol/trajectory/ZoreZazuCartesianBlend.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "exceptions/ScriptExceptions.h"
#include "math/Scalar.h"
#include "math/Svd.h"
#include "vkcontrol/kinematics/InverseKinematics.h"
#include "vkcontrol/kinematics/Kinematics.h"
#include "vkcontrol/kinematics/MovingFrame.h"
#include "vkcontrol/trajectory/ZoreZazuJointSpaceBlend.h"

namespace trajectory {

using math::Quaternion;
using math::Vector3d;
using math::Vector6d;
using zorezazu::maxAbsRatio;
using zorezazu::maxRatio;
using zorezazu::passes;

namespace {

// Row and column indices into a JointLoadTable. A row gives one load component for the six joints,
// while column 6 gives the whole six-component load at the flange.
constexpr int kTorqueRow = 5;
constexpr int kMomentXRow = 3;
constexpr int kMomentYRow = 4;
constexpr int kFlangeColumn = 6;
// The tolerance serves for position and rotation alike, and both values are shared by the cyclic
// solve in step() and the solves of the search.
constexpr double kIkTolerance = 1e-10;
constexpr int kIkIterations = 15;

// The argument order of std::min matters: a time that is not a number fails both comparisons and
// comes out as T, so a profile is then read at its end.
double clampTime(double time, double T) { return time < 0.0 ? 0.0 : std::min(T, time); }

Vector3d head(const Vector6d& v) { return Vector3d(v[0], v[1], v[2]); }
Vector3d tail(const Vector6d& v) { return Vector3d(v[3], v[4], v[5]); }
Vector6d join(const Vector3d& a, const Vector3d& b) { return Vector6d(a[0], a[1], a[2], b[0], b[1], b[2]); }

// An angular velocity as a quaternion without scalar part, so that it can be multiplied with an
// orientation. The scalar is the last constructor argument.
Quaternion pure(const Vector3d& w) { return Quaternion(w[0], w[1], w[2], 0.0); }
Vector3d vectorPart(const Quaternion& q) { return Vector3d(q.x, q.y, q.z); }

bool isFiniteQ(const math::Q& q) {
  for (double a : q.angles)
    if (!std::isfinite(a)) return false;
  return true;
}

// Torque ratio of the inertial torques I with the static part S: the total
// when it is above 1, else the larger of the total and |I| / (factor tau).
double torqueRatio(const ZoreZazuCartesianSettings& settings, const Vector6d& I, const Vector6d& S) {
  double total = 0.0;
  for (int j = 0; j < 6; ++j) total = maxRatio(total, std::fabs(I[j] + S[j]) / settings.torqueLimits[j]);
  if (total > 1.0) return total;
  // The inertial part is also judged alone, because a static torque of opposite sign can hide it
  // in the sum. With limit 100, factor 0.5, I = 40 and S = -20 the total gives 0.2 but the
  // inertial part 40 / 50 = 0.8, and 0.8 is returned.
  double inertial = 0.0;
  for (int j = 0; j < 6; ++j) {
    const double factor = settings.safetyLimits ? settings.safetyLimits->torqueFactors[j] : 1.0;
    inertial = maxRatio(inertial, std::fabs(I[j]) / (factor * settings.torqueLimits[j]));
  }
  return maxRatio(total, inertial);
}

// Intersection of two bound sets, joint by joint. If they do not overlap, lower ends up above
// upper.
safety::Bounds6 tighter(const safety::Bounds6& a, const safety::Bounds6& b) {
  safety::Bounds6 r;
  for (int j = 0; j < 6; ++j) {
    r.lower[j] = std::max(a.lower[j], b.lower[j]);
    r.upper[j] = std::min(a.upper[j], b.upper[j]);
  }
  return r;
}

// The moment ratio of one axis under the Cartesian rules: a missing rate
// record, or a payload not above the symmetric threshold, gives 0.
double cartesianMomentRatio(const ZoreZazuCartesianSettings& settings, bool xAxis, const Vector6d& I,
                            const Vector6d& S) {
  // A ratio of 0 means the rule does not apply, and it passes under the margins of the search.
  if (!settings.safetyLimits) return 0.0;
  const safety::JointMomentLimits& limits = settings.safetyLimits->jointMomentLimits;
  if (const auto* sym = std::get_if<safety::SymmetricMomentLimits>(&limits)) {
    // The symmetric rule knows no y moment, so that axis gives 0 whatever the payload.
    if (!xAxis || !(settings.payload->getMass() > sym->payloadMassThreshold)) return 0.0;
    safety::Bounds6 b;
    for (int j = 0; j < 6; ++j) {
      // The room left by the static moment, divided by the divisor and held between the minimum
      // and maximum bounds. With limit 100, |S| = 40, divisor 2 and maximum 25, 60 / 2 = 30
      // becomes 25. When |S| exceeds the limit the quotient is negative and the minimum bound
      // applies, because the outer max is taken last.
      b.upper[j] = std::max(sym->minimumBounds[j],
                            std::min(sym->maximumBounds[j], (sym->limits[j] - std::fabs(S[j])) / sym->divisor));
      b.lower[j] = -b.upper[j];
    }
    return zorezazu::momentRatio(I, b, true);
  }
  if (const auto* rate = std::get_if<safety::RateMomentLimits>(&limits)) {
    const std::optional<safety::RateBoundModel>& record = xAxis ? rate->x : rate->y;
    return record ? zorezazu::momentRatio(I, safety::rateBounds(*record, S), true) : 0.0;
  }
  if (const auto* pr = std::get_if<safety::PlainAndRateMomentLimits>(&limits)) {
    const std::optional<safety::RateBoundModel>& record = xAxis ? pr->xRate : pr->yRate;
    if (!record) return 0.0;
    const safety::RateBoundModel& plain = xAxis ? pr->xPlain : pr->yPlain;
    // Here the inertial moment must satisfy the plain limits and the rate bounds together, so the
    // narrower side of each is used.
    return zorezazu::momentRatio(I, tighter(safety::limitsToBounds(plain), safety::rateBounds(*record, S)), true);
  }
  return 0.0;
}

// A load that is not finite becomes NAN on purpose: passes() refuses it, so such a candidate is
// rejected and not measured against the ellipsoid.
double ellipsoidRatio(const safety::ComplianceLimits& limits, const Vector6d& W) {
  return zorezazu::isFinite(W) ? safety::ellipsoidRatio(limits.ellipsoidLimit, W) : NAN;
}

// Straight-line estimate of one coordinate set: distance over the mean
// projected speed; none below the floor or without positive speed.
template <class V>
std::optional<double> straightLineTime(const V& p0, const V& v0, const V& p1, const V& v1) {
  // V needs only subtraction, division by a number and dot(), which lets the same code serve
  // Vector3d and Four.
  const V diff = p1 - p0;
  const double d = std::sqrt(diff.dot(diff));
  if (!(d >= 1e-4)) return std::nullopt;
  const V u = diff / d;
  // Mean of the two end speeds along the line; for constant acceleration this is the exact mean
  // speed. From 0 to 2 with speeds 1 and 3 it is 2, giving 1 s. Speeds that point away from the
  // target on balance give no estimate.
  const double c = (v1.dot(u) + v0.dot(u)) / 2.0;
  if (!(c > 0.0)) return std::nullopt;
  return d / c;
}

// The comparisons are negated so that a value that is not a number counts as too short as well.
bool phasesTooShort(double T, double T1) {
  return !std::isfinite(T) || !(T1 >= kZoreZazuMinimumPhase) || !(T - T1 >= kZoreZazuMinimumPhase);
}

}  // namespace

// ---- position profile ------------------------------------------------------

void ZoreZazuPositionProfile::init(const Vector3d& start, const Vector3d& startSpeed, const Vector3d& end,
                                   const Vector3d& endSpeed, double duration, double f) {
  // The duration and both phases must be longer than zero, as each is a divisor below. create()
  // calls this first and discards too short phases afterwards, before the results are used.
  p0 = start;
  pd0 = startSpeed;
  p1 = end;
  pd1 = endSpeed;
  T = duration;
  T1 = f * duration;
  const double T2 = T - T1;
  // Each phase covers its mean speed times its length, so (pd0 + pdm) / 2 * T1 + (pdm + pd1) / 2 *
  // T2 must equal p1 - p0; this is that equation solved for the speed at the switch. From 0 to 3
  // with both end speeds 1, T = 2 and f = 0.5, it gives (6 - 1 - 1) / 2 = 2, then a1 = 1, a2 = -1
  // and pm = 1.5.
  pdm = ((p1 - p0) * 2.0 - pd0 * T1 - pd1 * T2) / T;
  a1 = (pdm - pd0) / T1;
  a2 = (pd1 - pdm) / T2;
  pm = p0 + pd0 * T1 + a1 * (T1 * T1 / 2.0);
}

Vector3d ZoreZazuPositionProfile::position(double time) const {
  const double tc = clampTime(time, T);
  if (tc < T1) return p0 + pd0 * tc + a1 * (tc * tc / 2.0);
  // Phase 2 counts its time from the switch and starts at pm with speed pdm, so position and
  // velocity are continuous there while the acceleration jumps from a1 to a2.
  const double u = tc - T1;
  return pm + pdm * u + a2 * (u * u / 2.0);
}

Vector3d ZoreZazuPositionProfile::velocity(double time) const {
  const double tc = clampTime(time, T);
  if (tc < T1) return pd0 + a1 * tc;
  return pdm + a2 * (tc - T1);
}

// The switch instant itself belongs to phase 2, as in position() and velocity().
Vector3d ZoreZazuPositionProfile::acceleration(double time) const { return clampTime(time, T) < T1 ? a1 : a2; }

// The length of the two chords through the switch point, not of the curve between them.
// getTimeFromPathLength() measures with the same chords, so the two must be changed together.
double ZoreZazuPositionProfile::getPathLength() const { return (pm - p0).norm() + (p1 - pm).norm(); }

bool ZoreZazuPositionProfile::isPastSwitch(double time) const { return !(clampTime(time, T) < T1); }

// ---- quaternion profile ----------------------------------------------------

void ZoreZazuQuaternionProfile::init(const Vector3d& r0, const Vector3d& w0, const Vector3d& r1, const Vector3d& w1,
                                     double duration, double f) {
  q0.fromRotationVector(r0);
  // q and -q are the same rotation, but the profile interpolates plain components. With the far
  // sign, two nearly equal orientations would lie almost 2 apart and the tool would swing through
  // a large turn.
  q1.fromRotationVectorNear(r1, q0);
  // Derivative of a unit quaternion turning with angular velocity w in base axes: half of w times
  // q, with w on the left. Swapping the factors would read w in tool axes.
  qd0 = (pure(w0) * q0) * 0.5;
  qd1 = (pure(w1) * q1) * 0.5;
  T = duration;
  T1 = f * duration;
  const double T2 = T - T1;
  // The same switch-speed equation as for the position, applied to the four components.
  qdm = ((q1 - q0) * 2.0 - qd0 * T1 - qd1 * T2) / T;
  qdd1 = (qdm - qd0) / T1;
  qdd2 = (qd1 - qdm) / T2;
  qm = q0 + qd0 * T1 + qdd1 * (T1 * T1 / 2.0);
}

QuaternionProfileState ZoreZazuQuaternionProfile::state(double time) const {
  const double tc = clampTime(time, T);
  return stateInPhase(tc, tc < T1);
}

// The phase is chosen by the caller because at T1 both polynomials agree in value and first
// derivative but not in the second; the switch check needs the angular acceleration from both
// sides.
QuaternionProfileState ZoreZazuQuaternionProfile::stateInPhase(double time, bool phaseOne) const {
  const double tc = clampTime(time, T);
  Quaternion p, pd, pdd;
  if (phaseOne) {
    p = q0 + qd0 * tc + qdd1 * (tc * tc / 2.0);
    pd = qd0 + qdd1 * tc;
    pdd = qdd1;
  } else {
    const double u = tc - T1;
    p = qm + qdm * u + qdd2 * (u * u / 2.0);
    pd = qdm + qdd2 * u;
    pdd = qdd2;
  }
  // n = p / |p| and its first two derivatives.
  const double s = p.norm();
  const double s3 = s * s * s;
  const double s5 = s3 * s * s;
  const double ppd = p.dot(pd);
  const Quaternion n = p / s;
  const Quaternion nd = pd / s - p * (ppd / s3);
  const Quaternion ndd = pdd / s - pd * (2.0 * ppd / s3) - p * ((pd.dot(pd) + p.dot(pdd)) / s3) +
                         p * (3.0 * ppd * ppd / s5);
  QuaternionProfileState out;
  out.orientation = n;
  // Inverts the relation used in init(): the angular velocity is twice the derivative times the
  // conjugate.
  out.angularVelocity = vectorPart(nd * n.conjugate()) * 2.0;
  // Differentiating the angular velocity also yields nd times its own conjugate, but that product
  // is a pure scalar and vanishes from the vector part.
  out.angularAcceleration = vectorPart(ndd * n.conjugate()) * 2.0;
  return out;
}

// ---- settings and boundaries -------------------------------------------------

ZoreZazuCartesianSettings makeZoreZazuCartesianSettings(kinematics::Dynamics& dynamics,
                                                        const configuration::PayloadData& payload,
                                                        const configuration::IJointConf& jointConf,
                                                        const math::Transform3d& tcp, const kinematics::Links& links,
                                                        const safety::ComplianceLimits* safetyLimits,
                                                        const safety::FlangeLoadLimit* flangeLoadLimit) {
  ZoreZazuCartesianSettings s;
  s.speedLimits = jointConf.getPlanningSpeedLimits();
  s.accelerationLimits = jointConf.getAccelerationLimits();
  s.torqueLimits = jointConf.getTorqueLimits();
  // Dynamics, payload and links are kept as pointers, as are the two limit arguments, so they must
  // outlive the settings. ikMemo stays null here and is for the caller to set.
  s.dynamics = &dynamics;
  s.payload = &payload;
  s.tcp = tcp;
  s.links = &links;
  s.safetyLimits = safetyLimits;
  s.flangeLoadLimit = flangeLoadLimit;
  return s;
}

ZoreZazuCartesianBoundary::ZoreZazuCartesianBoundary(const ZoreZazuCartesianSettings& settings, const math::Q& q_,
                                                     const Vector6d& v)
    : q(q_) {
  // Nothing in a boundary depends on the duration or the switch fraction, so one object per end
  // serves all candidates of a search.
  Jinv = math::pseudoInverse(kinematics::jacobian(q, settings.tcp, *settings.links), 1e-8);
  qd = Jinv * v;
  // The Cartesian acceleration is J * qdd plus this term, so it must be subtracted before Jinv is
  // applied. It needs qd, which is therefore computed first.
  bias = kinematics::jacobianDerivative(q, qd, settings.tcp, *settings.links) * qd;
  const Vector6d zero;
  staticLoad = settings.dynamics->computeDynamics(q, qd, zero, *settings.payload, zero, true, false);
  if (zorezazu::isFlangeLimited(settings.flangeLoadLimit))
    velocityLoad = settings.dynamics->computeDynamics(q, qd, zero, *settings.payload, zero, false, false);
}

// ---- blend -----------------------------------------------------------------

void ZoreZazuCartesianBlend::init(const CartesianBlendState& start, const CartesianBlendState& end, double T,
                                  double f) {
  // Both profiles must receive the same T and f: the checks and step() read them at one common
  // time and switch.
  t = 0.0;
  position.init(head(start.pose), head(start.speed), head(end.pose), head(end.speed), T, f);
  rotation.init(tail(start.pose), tail(start.speed), tail(end.pose), tail(end.speed), T, f);
  tracksFrame = false;
  framePose = math::Transform3d();
  frameSpeed = Vector6d();
}

// The pose as planned, without the moving frame that step() may apply, and without touching the
// clock.
math::Transform3d ZoreZazuCartesianBlend::getPose(double time) const {
  return math::Transform3d(rotation.state(time).orientation.toRotationMatrix(), position.position(time));
}

// The linear part is constant through the phase, but normalising makes the angular part vary with
// time, so it is evaluated exactly at the end in question.
Vector6d ZoreZazuCartesianBlend::startAcceleration() const {
  return join(position.a1, rotation.stateInPhase(0.0, true).angularAcceleration);
}

Vector6d ZoreZazuCartesianBlend::endAcceleration() const {
  return join(position.a2, rotation.stateInPhase(position.T, false).angularAcceleration);
}

BlendStepResult ZoreZazuCartesianBlend::step(double dt, const JointSetpoint& previous, const math::Transform3d& tcp,
                                             const kinematics::Links& links) {
  double next = t + dt;
  double used = dt;
  const double duration = getDuration();
  // The last step is cut to what remains, and the caller learns from consumedTime how much of dt
  // is left over. At t = 0.498 with duration 0.5 and dt = 0.008, only 0.002 is used. Further calls
  // stay at the end pose and consume 0.
  if (!(duration > next)) {
    used = duration - t;
    next = duration;
  }
  t = next;
  const QuaternionProfileState orientation = rotation.state(t);
  const Vector3d p = position.position(t);
  math::Transform3d pose(orientation.orientation.toRotationMatrix(), p);
  Vector6d speed = join(position.velocity(t), orientation.angularVelocity);
  if (tracksFrame) {
    // The speed conversion takes the position p as seen in the frame, not the pose that the next
    // line moves into the base.
    speed = kinematics::speedFromMovingFrame(p, speed, framePose, frameSpeed);
    pose = framePose * pose;
  }
  int32_t status = 0;
  // Starting from the previous setpoint keeps the solution on the same joint branch from cycle to
  // cycle.
  math::Q q = kinematics::inverseKinematicsNumerical(pose, previous.positions, tcp, links, status, nullptr, nullptr,
                                                     kIkTolerance, kIkTolerance, kIkIterations);
  if (!isFiniteQ(q)) q = previous.positions;
  BlendStepResult r;
  r.setpoint = previous;
  r.setpoint.positions = q;
  // Speeds are taken at the joint positions really sent, also when those were kept from the
  // previous setpoint.
  r.setpoint.speeds = kinematics::inverseVelocity(q, speed, tcp, links);
  // The index tells the phase: 0 before the switch, 1 from it on.
  r.setpoint.index = position.isPastSwitch(t) ? 1 : 0;
  r.setpoint.targetCode = kOrigin;
  r.setpoint.originDetail = {0, 0, 0};
  r.setpoint.modified = true;
  r.consumedTime = used;
  return r;
}

BlendStepResult ZoreZazuCartesianBlend::stepInMovingFrame(double dt, const JointSetpoint& previous,
                                                          const math::Transform3d& tcp, const kinematics::Links& links,
                                                          const math::Transform3d& pose, const Vector6d& speed) {
  // The frame must be stored before step() runs, since step() reads it from the members. init() is
  // what ends the tracking.
  framePose = pose;
  frameSpeed = speed;
  tracksFrame = true;
  return step(dt, previous, tcp, links);
}

double ZoreZazuCartesianBlend::getTimeFromPathLength(double s) const {
  const double d1 = (position.pm - position.p0).norm();
  const double d2 = (position.p1 - position.pm).norm();
  if (s > d1 + d2 || d1 + d2 == 0.0)
    throw runtime_exception::unknownRuntimeErrorException(
        "ZoreZazuCartesianBlend::getTimeFromPathLength does not currently support rotationally dominant blends.");
  double x1 = 0.0, x2 = 0.0;
  if (s < d1) {
    const Vector3d u = (position.pm - position.p0) / d1;
    // Motion is projected on the chord of the phase, which turns the search for the time into a /
    // 2 * t^2 + v * t = s with v the starting speed along the chord.
    const double a = position.a1.dot(u);
    math::solveQuadratic(a / 2.0, position.pd0.dot(u), -s, x1, x2);
    // With a = 2, v = 1 and s = 2 the roots are -2 and 1, and the larger is the time. With a = -2,
    // v = 3 and s = 2 they are 1 and 2, and the smaller is wanted, being the first passage before
    // the motion would turn back. Taking x2 and x1 does this when the roots come in ascending
    // order.
    return a > 0.0 ? x2 : x1;
  }
  // A phase without length is passed at its start.
  if (d2 == 0.0) return position.T1;
  const Vector3d u = (position.p1 - position.pm) / d2;
  const double a = position.a2.dot(u);
  // Phase 2 starts with the switch speed and has only the rest of the length to cover; T1 is added
  // afterwards because its time counts from the switch.
  math::solveQuadratic(a / 2.0, position.pdm.dot(u), -(s - d1), x1, x2);
  return (a > 0.0 ? x2 : x1) + position.T1;
}

int32_t ZoreZazuCartesianBlend::boundaryCheck(const ZoreZazuCartesianSettings& settings,
                                              const ZoreZazuCartesianBoundary& b, const Vector6d& xdd, double m) {
  // Tests run in a fixed order and the first failure gives the code. The acceleration test comes
  // before the dynamics call, so a candidate that fails it costs no load calculation. Joint speed
  // is not tested here: at an end it does not depend on the candidate.
  const Vector6d qdd = b.Jinv * (xdd - b.bias);
  if (!passes(maxAbsRatio(qdd, settings.accelerationLimits), m))
    return static_cast<int32_t>(ZoreZazuCartesianFailure::JointAcceleration);
  const Vector6d zero;
  // The speeds are passed as zero so that the table holds the inertial loads only; the static part
  // comes from the boundary and is weighed separately in each ratio.
  const kinematics::JointLoadTable R =
      settings.dynamics->computeDynamics(b.q, zero, qdd, *settings.payload, zero, false, true);
  if (!passes(torqueRatio(settings, zorezazu::row(R, kTorqueRow), zorezazu::row(b.staticLoad, kTorqueRow)), m))
    return static_cast<int32_t>(ZoreZazuCartesianFailure::JointTorque);
  if (!passes(cartesianMomentRatio(settings, true, zorezazu::row(R, kMomentXRow),
                                   zorezazu::row(b.staticLoad, kMomentXRow)),
              m))
    return static_cast<int32_t>(ZoreZazuCartesianFailure::JointMomentX);
  if (!passes(cartesianMomentRatio(settings, false, zorezazu::row(R, kMomentYRow),
                                   zorezazu::row(b.staticLoad, kMomentYRow)),
              m))
    return static_cast<int32_t>(ZoreZazuCartesianFailure::JointMomentY);
  const Vector6d W = zorezazu::column(R, kFlangeColumn);
  if (settings.safetyLimits && settings.safetyLimits->ellipsoidEnabled &&
      !passes(ellipsoidRatio(*settings.safetyLimits, W), m))
    return static_cast<int32_t>(ZoreZazuCartesianFailure::FlangeInertialLoad);
  // The limit may be dereferenced only after isFlangeLimited() has agreed, which is also the
  // condition under which velocityLoad was computed.
  if (zorezazu::isFlangeLimited(settings.flangeLoadLimit) &&
      !passes(zorezazu::flangeLoadRatio(**settings.flangeLoadLimit, W, zorezazu::column(b.velocityLoad, kFlangeColumn)),
              m))
    return static_cast<int32_t>(ZoreZazuCartesianFailure::FlangeLoad);
  return 0;
}

int32_t ZoreZazuCartesianBlend::switchCheck(const ZoreZazuCartesianSettings& settings, const math::Q& startJoints,
                                            double m) const {
  const double ts = position.T1;
  // At the switch the pose and speed are common to both phases, but the accelerations differ, so
  // each load below is computed twice and the worse ratio decides.
  const QuaternionProfileState phase1 = rotation.stateInPhase(ts, true);
  const QuaternionProfileState phase2 = rotation.stateInPhase(ts, false);
  const math::Transform3d pose(phase2.orientation.toRotationMatrix(), position.pm);
  const Vector6d v = join(position.pdm, phase2.angularVelocity);
  const Vector6d acc1 = join(position.a1, phase1.angularAcceleration);
  const Vector6d acc2 = join(position.a2, phase2.angularAcceleration);

  int32_t status = 0;
  double positionError = 0.0, rotationError = 0.0;
  const math::Q qs = kinematics::inverseKinematics(pose, startJoints, settings.tcp, *settings.links, status, true,
                                                   &positionError, &rotationError, kIkTolerance, kIkTolerance,
                                                   kIkIterations, settings.ikMemo);
  if (status != kinematics::IK_SUCCESS) return static_cast<int32_t>(ZoreZazuCartesianFailure::NoInverseKinematics);
  // A solution in another arm configuration would reach the pose but not by a continuous path from
  // the start joints, so it is refused even though the solve succeeded.
  if (kinematics::isOtherConfiguration(startJoints, qs, *settings.links))
    return static_cast<int32_t>(ZoreZazuCartesianFailure::ConfigurationChange);

  const math::Matrix6d Jinv = math::pseudoInverse(kinematics::jacobian(qs, settings.tcp, *settings.links), 1e-8);
  const Vector6d qd = Jinv * v;
  const Vector6d bias = kinematics::jacobianDerivative(qs, qd, settings.tcp, *settings.links) * qd;
  // One bias serves both accelerations because it depends on joint position and speed alone.
  const Vector6d qdd1 = Jinv * (acc1 - bias);
  const Vector6d qdd2 = Jinv * (acc2 - bias);
  if (!passes(maxAbsRatio(qd, settings.speedLimits), m))
    return static_cast<int32_t>(ZoreZazuCartesianFailure::JointSpeed);
  if (!passes(maxAbsRatio(qdd1, settings.accelerationLimits), m) ||
      !passes(maxAbsRatio(qdd2, settings.accelerationLimits), m))
    return static_cast<int32_t>(ZoreZazuCartesianFailure::JointAcceleration);

  kinematics::Dynamics& dyn = *settings.dynamics;
  const configuration::PayloadData& payload = *settings.payload;
  const Vector6d zero;
  const kinematics::JointLoadTable N = dyn.computeDynamics(qs, zero, qdd1, payload, zero, false, true);
  const kinematics::JointLoadTable M = dyn.computeDynamics(qs, zero, qdd2, payload, zero, false, true);
  // Unlike N and M, this table carries the real joint speeds and no acceleration: it is the static
  // part shared by both sides of the switch.
  const kinematics::JointLoadTable F = dyn.computeDynamics(qs, qd, zero, payload, zero, true, false);

  const Vector6d staticTorque = zorezazu::row(F, kTorqueRow);
  if (!passes(maxRatio(torqueRatio(settings, zorezazu::row(N, kTorqueRow), staticTorque),
                       torqueRatio(settings, zorezazu::row(M, kTorqueRow), staticTorque)),
              m))
    return static_cast<int32_t>(ZoreZazuCartesianFailure::JointTorque);

  const safety::JointMomentLimits* moments = settings.safetyLimits ? &settings.safetyLimits->jointMomentLimits : nullptr;
  const bool checkX = moments && (std::holds_alternative<safety::SymmetricMomentLimits>(*moments) ||
                                  std::holds_alternative<safety::RateMomentLimits>(*moments));
  // The symmetric limits are not listed because cartesianMomentRatio() has no y rule for them.
  const bool checkY = moments && (std::holds_alternative<safety::RateMomentLimits>(*moments) ||
                                  std::holds_alternative<safety::PlainAndRateMomentLimits>(*moments));
  if (checkX) {
    const Vector6d S = zorezazu::row(F, kMomentXRow);
    if (!passes(maxRatio(cartesianMomentRatio(settings, true, zorezazu::row(N, kMomentXRow), S),
                         cartesianMomentRatio(settings, true, zorezazu::row(M, kMomentXRow), S)),
                m))
      return static_cast<int32_t>(ZoreZazuCartesianFailure::JointMomentX);
  }
  if (checkY) {
    const Vector6d S = zorezazu::row(F, kMomentYRow);
    if (!passes(maxRatio(cartesianMomentRatio(settings, false, zorezazu::row(N, kMomentYRow), S),
                         cartesianMomentRatio(settings, false, zorezazu::row(M, kMomentYRow), S)),
                m))
      return static_cast<int32_t>(ZoreZazuCartesianFailure::JointMomentY);
  }
  const Vector6d WN = zorezazu::column(N, kFlangeColumn);
  const Vector6d WM = zorezazu::column(M, kFlangeColumn);
  if (settings.safetyLimits && settings.safetyLimits->ellipsoidEnabled &&
      !passes(maxRatio(ellipsoidRatio(*settings.safetyLimits, WN), ellipsoidRatio(*settings.safetyLimits, WM)), m))
    return static_cast<int32_t>(ZoreZazuCartesianFailure::FlangeInertialLoad);
  if (zorezazu::isFlangeLimited(settings.flangeLoadLimit)) {
    // The speed terms need one more dynamics call, made only when a flange load limit is there to
    // use them.
    const kinematics::JointLoadTable V = dyn.computeDynamics(qs, qd, zero, payload, zero, false, false);
    const Vector6d WV = zorezazu::column(V, kFlangeColumn);
    const safety::ToolWrenchLimit& limit = **settings.flangeLoadLimit;
    if (!passes(maxRatio(zorezazu::flangeLoadRatio(limit, WN, WV), zorezazu::flangeLoadRatio(limit, WM, WV)), m))
      return static_cast<int32_t>(ZoreZazuCartesianFailure::FlangeLoad);
  }
  return 0;
}

ZoreZazuCartesianBlendResult ZoreZazuCartesianBlend::create(const ZoreZazuCartesianSettings& settings,
                                                            const CartesianBlendState& start,
                                                            const math::Q& startJoints,
                                                            const CartesianBlendState& end, double budget, double tIn,
                                                            double tOut, double requestedDuration) {
  // The blend cannot last longer than the time available on both sides of the waypoint together,
  // so this is refused before any kinematics is solved.
  if (requestedDuration > tIn + tOut)
    return ZoreZazuCartesianBlendResult(ZoreZazuCartesianFailure::RequestedDurationTooLong);
  const ZoreZazuCartesianBoundary startBoundary(settings, startJoints, start.speed);
  int32_t status = 0;
  double positionError = 0.0, rotationError = 0.0;
  // The start joints are known from the caller; only the end must be solved, with the start joints
  // as the reference.
  const math::Q endJoints =
      kinematics::inverseKinematics(math::Transform3d(end.pose), startJoints, settings.tcp, *settings.links, status,
                                    true, &positionError, &rotationError, kIkTolerance, kIkTolerance, kIkIterations,
                                    settings.ikMemo);
  if (status != kinematics::IK_SUCCESS)
    return ZoreZazuCartesianBlendResult(ZoreZazuCartesianFailure::NoInverseKinematics);
  if (kinematics::isOtherConfiguration(startJoints, endJoints, *settings.links))
    return ZoreZazuCartesianBlendResult(ZoreZazuCartesianFailure::ConfigurationChange);
  const ZoreZazuCartesianBoundary endBoundary(settings, endJoints, end.speed);

  const auto [fEnd, TEnd] = finalSearchPoint(budget, tIn, tOut);
  const bool fixedDuration = requestedDuration != 0.0;
  const double D = fixedDuration ? requestedDuration : cartesianLinearBlendTime(start, end, budget);
  const double f0 = initialSwitchFraction(D, tIn, tOut);

  ZoreZazuCartesianBlendResult result{ZoreZazuCartesianBlend{}};
  // The candidate lives inside the result, so every init() below rewrites the result in place, and
  // returning it hands over the candidate that passed. Failures are returned in a separate object.
  ZoreZazuCartesianBlend& candidate = std::get<0>(result.value_);
  int32_t code = static_cast<int32_t>(ZoreZazuCartesianFailure::JointAcceleration);
  bool switchFailedBefore = false;
  for (int i = 0; i < kCandidates; ++i) {
    // k runs from 0 to 0.875, moving from the first guess towards the final search point without
    // reaching it. With D = 0.4 and TEnd = 1.2, the candidate i = 4 gets T = 0.8. A requested
    // duration stays fixed and only the fraction moves.
    const double k = i * 0.125;
    const double T = fixedDuration ? std::min(budget, D) : std::min(budget, D + (TEnd - D) * k);
    const double f = clampSwitchFraction(f0 + (fEnd - f0) * k, T, tIn, tOut);
    candidate.init(start, end, T, f);
    if (phasesTooShort(candidate.position.T, candidate.position.T1)) {
      code = static_cast<int32_t>(ZoreZazuCartesianFailure::JointAcceleration);
      continue;
    }
    if ((code = boundaryCheck(settings, startBoundary, candidate.startAcceleration(), kZoreZazuQuickMargin)) != 0)
      continue;
    if ((code = boundaryCheck(settings, endBoundary, candidate.endAcceleration(), kZoreZazuQuickMargin)) != 0) continue;
    if ((code = candidate.switchCheck(settings, startJoints, kZoreZazuCartesianSwitchMargin)) == 0) return result;
    // A second failure at the switch ends the search, even if end failures lay between the two.
    // Failures at the ends do not count, so those candidates are simply skipped. The code returned
    // is that of the last check that failed.
    if (switchFailedBefore) break;
    switchFailedBefore = true;
  }
  return ZoreZazuCartesianBlendResult(static_cast<ZoreZazuCartesianFailure>(code));
}

std::pair<double, double> estimateCartesianBlendSideTimes(const Vector3d& startPoint, const Vector3d& startSpeed,
                                                          const Vector3d& endPoint, const Vector3d& endSpeed,
                                                          const math::Transform3d& waypointPose) {
  auto sideTime = [](double d, double v) {
    // Twice distance over speed is the time to cover d while the speed changes evenly between v
    // and zero: 0.1 at speed 0.25 gives 0.8 s.
    return v > 0.0 ? std::min(kZoreZazuSideTimeCap, 2.0 * d / v) : kZoreZazuSideTimeCap;
  };
  const double incoming = sideTime((startPoint - waypointPose.translation).norm(), startSpeed.norm());
  const double outgoing = sideTime((endPoint - waypointPose.translation).norm(), endSpeed.norm());
  // The outgoing time comes first, whereas create() takes tIn before tOut, so the pair must not be
  // passed on in its own order.
  return {outgoing, incoming};
}

namespace {

// The four components as a vector for the straight-line estimate.
struct Four {
  double v[4];
  Four operator-(const Four& o) const { return {{v[0] - o.v[0], v[1] - o.v[1], v[2] - o.v[2], v[3] - o.v[3]}}; }
  Four operator/(double s) const { return {{v[0] / s, v[1] / s, v[2] / s, v[3] / s}}; }
  double dot(const Four& o) const { return v[0] * o.v[0] + v[1] * o.v[1] + v[2] * o.v[2] + v[3] * o.v[3]; }
};
Four four(const Quaternion& q) { return {{q.x, q.y, q.z, q.w}}; }

}  // namespace

double cartesianLinearBlendTime(const CartesianBlendState& start, const CartesianBlendState& end, double budget) {
  const std::optional<double> translation =
      straightLineTime(head(start.pose), head(start.speed), head(end.pose), head(end.speed));
  ZoreZazuQuaternionProfile setup;
  // Only the end quaternions and their derivatives are read from this profile, and these do not
  // depend on the duration. The values 1.0 and 0.5 merely keep the divisions in init() away from
  // zero.
  setup.init(tail(start.pose), tail(start.speed), tail(end.pose), tail(end.speed), 1.0, 0.5);
  const std::optional<double> rotation =
      straightLineTime(four(setup.q0), four(setup.qd0), four(setup.q1), four(setup.qd1));
  // The value budget doubles as the mark for no usable estimate, so an estimate at or above the
  // budget is treated like a missing one. With budget 2, a translation of 0.6 and a rotation of
  // 1.0 give 0.8; without the rotation the result is 0.6.
  const double dT = translation ? std::min(budget, *translation) : budget;
  const double dR = rotation ? std::min(budget, *rotation) : budget;
  if (dT == budget && dR == budget) return budget / 2.0;
  if (dT == budget) return dR;
  if (dR == budget) return dT;
  return (dT + dR) / 2.0;
}

}  // namespace trajectory
