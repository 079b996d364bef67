/*
 * Works out, before a move starts, the speed and the start and end accelerations it may use. The
 * joint functions work from the displacement between two configurations; the line functions run a
 * trapezoidal probe along the path and turn its Cartesian velocity or acceleration into joint
 * values through the pseudo-inverse of the Jacobian. The compliance object supplies torques or
 * overload ratios, which then scale the acceleration of each end separately. Functions that take
 * aStart and aEnd expect them settled beforehand, and the positivity check takes the finished
 * values. Nothing is kept between calls except what the caller's optional memos hold.
 */
#include "vkcontrol/trajectory/MoveLimits.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "driverH5/dev/IRobotDevice.h"
#include "exceptions/ScriptExceptions.h"
#include "math/Svd.h"
#include "vkcontrol/kinematics/InverseKinematics.h"
#include "vkcontrol/kinematics/Kinematics.h"
#include "vkcontrol/trajectory/TrapProfile.h"
#include "vkcontrol/trajectory/TrapTrajectory.h"

namespace trajectory {

using math::Vector6d;

namespace {

// Used with and without a memo, so both routes ask for the same pseudo-inverse.
constexpr double kPseudoInverseTolerance = 1e-8;

// The cap can lower a factor but not raise it: in a blend 1.0 becomes 0.71 while 0.5 stays 0.5.
double cappedFactor(double factor, bool inBlend) { return inBlend ? std::min(factor, kBlendFactorCap) : factor; }

// The larger value; a NaN in either gives NaN, so that it reaches the
// positivity check instead of being dropped.
double maxKeepNan(double a, double b) { return (a > b || a != a) ? a : b; }

// The largest of the floor, |torques / torqueLimits| and |acc / bounds|; a
// divisor of 0 (a zero floor and no load at all) leaves the acceleration
// unscaled.
double loadDivisor(double floor, const Vector6d& torques, const Vector6d& torqueLimits, const Vector6d& acc,
                   const Vector6d& bounds) {
  // The floor also bounds how far an acceleration may grow: with a floor of 0.5 and all ratios
  // below it, the divisor is 0.5 and the acceleration doubles.
  double r = floor;
  for (int i = 0; i < 6; ++i) {
    // A NaN ratio, such as a zero torque over a zero limit, stays in r through the remaining
    // joints.
    r = maxKeepNan(r, std::fabs(torques[i] / torqueLimits[i]));
    r = maxKeepNan(r, std::fabs(acc[i] / bounds[i]));
  }
  return r == 0.0 ? 1.0 : r;
}

// A null memo means the decomposition is computed afresh on each call.
math::Matrix6d jacobianInverse(const math::Q& q, const math::Transform3d& tcp, const kinematics::Links& model,
                               JacobianInverseMemo* memo) {
  const math::Matrix6d j = kinematics::jacobian(q, tcp, model);
  return memo != nullptr ? memo->pseudoInverse(j, kPseudoInverseTolerance)
                         : math::pseudoInverse(j, kPseudoInverseTolerance);
}

// Maps the acceleration through the pseudo-inverse alone, without the term that depends on joint
// speed. That matches the callers, which sample the ends of the probe and pass zero joint speeds
// to the torque evaluation.
Vector6d jointAccelerationsFor(const math::Q& q, const Vector6d& cartesianAcc, const math::Transform3d& tcp,
                               const kinematics::Links& model, JacobianInverseMemo* memo) {
  return jacobianInverse(q, tcp, model, memo) * cartesianAcc;
}

ProfileBasedCartesianTrajectory probeOver(const LinePath& line, const configuration::IToolConf& toolConf, double v,
                                          double aStart, double aEnd) {
  return ProfileBasedCartesianTrajectory(line, TrapProfile(line.getLength(), v, aStart, aEnd, 0.0, false), &toolConf);
}

}  // namespace

// Example with factor 1: joint 0 moves 1.0 with limit 2, joint 1 moves 0.5 with limit 0.5, the
// others stay still. The needs are 0.5 and 1, so joint 1 is slowest and joint 0 farthest. The
// result is min(2, 1.0 * 0.5 / 0.5) = 1, at which joint 1 runs exactly at its limit of 0.5.
double leadingJointSpeed(const Vector6d& from, const Vector6d& to, const Vector6d& limits, double factor) {
  Vector6d d;
  double m = 0.0;
  for (int i = 0; i < 6; ++i) {
    d[i] = std::fabs(to[i] - from[i]);
    m = std::max(m, d[i]);
  }
  // Must come before the scaling below, which divides by m and by the slowest joint's
  // displacement.
  if (m == 0.0) {
    double lowest = limits[0];
    for (int i = 1; i < 6; ++i) lowest = std::min(lowest, limits[i]);
    return factor * lowest;
  }
  int slowest = 0, farthest = 0;
  // Dividing by m expresses each need as time per unit of travel of the farthest joint, so needs
  // compare directly.
  double slowestNeed = std::fabs((d[0] / m) / limits[0]);
  for (int i = 1; i < 6; ++i) {
    const double need = std::fabs((d[i] / m) / limits[i]);
    if (need > slowestNeed) {
      slowestNeed = need;
      slowest = i;
    }
    if (d[i] > d[farthest]) farthest = i;
  }
  // The second term is the farthest joint's speed when the slowest joint runs at its limit. As the
  // slowest need is at least the farthest joint's own, this term exceeds limits[farthest] at most
  // by rounding, which the min removes.
  return factor * std::min(limits[farthest], d[farthest] * limits[slowest] / d[slowest]);
}

// Plans the probe with the largest limits found among the joints, so the result is one
// acceleration for the leading motion rather than one per joint.
AccelerationPair torqueLimitedJointAccelerations(const math::Q& start, const math::Q& target, double endBlendRadius,
                                                 double factor, IMoveLimitCompliance& compliance,
                                                 dev::IRobotDevice& device, bool startInBlend,
                                                 const configuration::IJointConf& jointConf) {
  const Vector6d speeds = jointConf.getPlanningSpeedLimits();
  const Vector6d accelerations = jointConf.getAccelerationLimits();
  const double vmax = *std::max_element(speeds.begin(), speeds.end());
  const double amax = *std::max_element(accelerations.begin(), accelerations.end());
  TrapTrajectory probe;
  probe.plan(start.toVector(), target.toVector(), amax, amax, vmax);
  const double T = probe.getDuration();
  // Samples practically at the ends while staying within the move; a duration of 0 gives t0 = 0.
  // For a duration such as 1, T - t0 rounds to T itself.
  const double t0 = std::min(T / 2.0, kProbeTime);
  const Vector6d zero;
  const double rStart = compliance.computeTorqueOverload(start, zero, probe.getAcc(t0), device, false, false, true);
  const double rEnd = compliance.computeTorqueOverload(target, zero, probe.getAcc(T - t0), device, false, false, true);
  AccelerationPair r;
  // Example: amax 40, factor 1 in a blend and an overload of 1.42 give 40 * 0.71 / 1.42 = 20. An
  // overload below the factor leaves amax unchanged.
  r.startAcceleration = amax * std::min(1.0, cappedFactor(factor, startInBlend) / rStart);
  r.endAcceleration = amax * std::min(1.0, cappedFactor(factor, endBlendRadius > 0.0) / rEnd);
  return r;
}

// The direction comes from start and target, while dynamicsStart is the configuration at which the
// start torques are evaluated; the two may differ.
AccelerationPair limitJointAccelerations(const math::Q& dynamicsStart, const math::Q& start, const math::Q& target,
                                         double aStart, double aEnd, const Vector6d& torqueLimits,
                                         const Vector6d& accelerationBounds, double floor, double scale,
                                         IMoveLimitCompliance& compliance, const configuration::PayloadData& payload,
                                         const Vector6d& deviceVector) {
  const Vector6d delta = target.toVector() - start.toVector();
  double w = 0.0;
  for (int i = 0; i < 6; ++i) w = std::max(w, std::fabs(delta[i]));
  // Scaled so that the farthest joint has magnitude 1: a displacement of (0.2, -0.4) becomes (0.5,
  // -1), and aStart = 10 gives joint accelerations of (5, -10).
  const Vector6d u = w == 0.0 ? Vector6d() : delta / w;
  const Vector6d accS = u * aStart;
  // Negative because the move brakes at its end; the torques there must be those of a
  // deceleration.
  const Vector6d accE = u * -aEnd;
  const Vector6d zero;
  const Vector6d tauS = compliance.computeJointTorques(dynamicsStart, zero, accS, payload, deviceVector);
  const Vector6d tauE = compliance.computeJointTorques(target, zero, accE, payload, deviceVector);
  AccelerationPair r;
  // The scale applies after the division, so the result can exceed the input: aStart 10, a largest
  // ratio of 2 and a scale of 3 give 15.
  r.startAcceleration = aStart / loadDivisor(floor, tauS, torqueLimits, accS, accelerationBounds) * scale;
  r.endAcceleration = aEnd / loadDivisor(floor, tauE, torqueLimits, accE, accelerationBounds) * scale;
  return r;
}

// The tool centre point comes from the device here, whereas the other line functions receive it as
// an argument.
double torqueLimitedPathAccelerationAtEnd(const ProfileBasedCartesianTrajectory& probe, bool atStart,
                                          const math::Q& q, dev::IRobotDevice& device,
                                          const kinematics::Links& model, IMoveLimitCompliance& compliance,
                                          double factor, bool inBlend, JacobianInverseMemo* memo) {
  const double t = atStart ? 0.0 : probe.getDuration();
  const Vector6d qdd = jointAccelerationsFor(q, probe.getAcc(t), device.getTcp(), model, memo);
  const double r = compliance.computeTorqueOverload(q, Vector6d(), qdd, device, false, false, true);
  // With the quotient as the first argument, std::min returns a NaN overload result as NaN instead
  // of replacing it with 1. The magnitude is taken because the path acceleration is negative while
  // braking.
  return std::min(cappedFactor(factor, inBlend) / r, 1.0) * std::fabs(probe.getVelocityProfile().getAcc(t));
}

AccelerationPair torqueLimitedPathAccelerations(const LinePath& line, const configuration::IToolConf& toolConf,
                                                bool startInBlend, bool endInBlend, const math::Q& qStart,
                                                dev::IRobotDevice& device, const kinematics::Links& model,
                                                IMoveLimitCompliance& compliance, double factor, bool endKnown,
                                                const math::Q& qEnd, JacobianInverseMemo* memo) {
  const ProfileBasedCartesianTrajectory probe =
      probeOver(line, toolConf, kPathProbeSpeed, kPathProbeAcceleration, kPathProbeAcceleration);
  AccelerationPair r;
  r.startAcceleration =
      torqueLimitedPathAccelerationAtEnd(probe, true, qStart, device, model, compliance, factor, startInBlend, memo);
  // With an unknown end, qEnd is not read and the end's blend flag has no effect.
  r.endAcceleration =
      endKnown ? torqueLimitedPathAccelerationAtEnd(probe, false, qEnd, device, model, compliance, factor, endInBlend,
                                                    memo)
               : r.startAcceleration;
  return r;
}

// A ratio above 1 means the joint would exceed its limit at V. The limits are used as given, so
// the caller applies any speed factor first.
Vector6d jointSpeedRatios(const math::Q& q, const Vector6d& V, const Vector6d& limits, const math::Transform3d& tcp,
                          const kinematics::Links& model, JacobianInverseMemo* memo) {
  const Vector6d qd = jacobianInverse(q, tcp, model, memo) * V;
  Vector6d r;
  for (int i = 0; i < 6; ++i) r[i] = std::fabs(qd[i]) / limits[i];
  return r;
}

namespace {
double largest(const Vector6d& v) { return *std::max_element(v.begin(), v.end()); }
}  // namespace

double jointSpeedLimitedPathSpeed(const LinePath& line, double aStart, double aEnd, double factor,
                                  const configuration::IJointConf& jointConf,
                                  const configuration::IToolConf& toolConf, const math::Transform3d& tcp,
                                  const kinematics::Links& model, const math::Q& qStart, const math::Q& qEnd,
                                  bool endKnown, kinematics::InverseKinematicsMemo* ikMemo,
                                  JacobianInverseMemo* memo) {
  const TrapProfile profile(line.getLength(), kPathProbeSpeed, aStart, aEnd, 0.0, false);
  const ProfileBasedCartesianTrajectory probe(line, profile, &toolConf);
  const double t1 = profile.getAccelerationEndTime();
  const double t2 = profile.getDecelerationStartTime();
  const double vc = profile.getCruiseVel();
  // Scaling the limits here carries the factor into every ratio: a factor of 0.5 doubles them.
  const Vector6d limits = jointConf.getPlanningSpeedLimits() * factor;
  // This one velocity, taken at the end of the cruise, is applied to all the configurations tested
  // below.
  const Vector6d V = probe.getVel(t2);
  // The speed is vc / max(1, R), and R is the least ratio of the start, the
  // middle and the end: once it is at most 1 (or NaN, which std::min keeps
  // and std::max drops) the speed is vc whatever the other points give, and
  // they are not evaluated.
  const auto settled = [](double r) { return !(r > 1.0); };
  double R = largest(jointSpeedRatios(qStart, V, limits, tcp, model, memo));
  if (settled(R)) return vc / std::max(1.0, R);
  int32_t status = 0;
  // The middle is halfway in time between the ramps, so it is off the line's midpoint when aStart
  // and aEnd differ.
  const math::Q middle = kinematics::inverseKinematics(math::Transform3d(probe.getPose((t1 + t2) / 2.0)), qStart, tcp,
                                                       model, status, false, nullptr, nullptr, 1e-10, 1e-10, 15,
                                                       ikMemo);
  // When the inverse kinematics fails, the middle is left out and R keeps the start's ratio.
  if (status == kinematics::IK_SUCCESS)
    R = std::min(R, largest(jointSpeedRatios(middle, V, limits, tcp, model, memo)));
  if (endKnown && !settled(R)) R = std::min(R, largest(jointSpeedRatios(qEnd, V, limits, tcp, model, memo)));
  // Example: vc = 3 with largest ratios of 2, 1.5 and 3 at start, middle and end gives R = 1.5 and
  // a speed of 2. The max keeps a ratio below 1 from raising the speed above vc.
  return vc / std::max(1.0, R);
}

// Line counterpart of limitJointAccelerations: the same divisor and scale, but joint accelerations
// come from the Jacobian at each end.
AccelerationPair limitPathAccelerations(const LinePath& line, double v, double aStart, double aEnd,
                                        const configuration::IToolConf& toolConf, const math::Transform3d& tcp,
                                        const kinematics::Links& model, const math::Q& qStart, const math::Q& qEnd,
                                        IMoveLimitCompliance& compliance, const configuration::PayloadData& payload,
                                        const Vector6d& deviceVector, const Vector6d& torqueLimits,
                                        const Vector6d& accelerationBounds, double floor, double scale,
                                        bool endKnown, JacobianInverseMemo* memo) {
  // Runs at the move's own speed and accelerations rather than the fixed probe values, so the
  // loads are those of the planned move.
  const ProfileBasedCartesianTrajectory trajectory = probeOver(line, toolConf, v, aStart, aEnd);
  const double T = trajectory.getDuration();
  const double t0 = std::min(T / 2.0, kProbeTime);
  const Vector6d zero;
  const Vector6d qddS = jointAccelerationsFor(qStart, trajectory.getAcc(t0), tcp, model, memo);
  const Vector6d tauS = compliance.computeJointTorques(qStart, zero, qddS, payload, deviceVector);
  AccelerationPair r;
  r.startAcceleration = aStart / loadDivisor(floor, tauS, torqueLimits, qddS, accelerationBounds) * scale;
  if (endKnown) {
    const Vector6d qddE = jointAccelerationsFor(qEnd, trajectory.getAcc(T - t0), tcp, model, memo);
    const Vector6d tauE = compliance.computeJointTorques(qEnd, zero, qddE, payload, deviceVector);
    r.endAcceleration = scale * aEnd / loadDivisor(floor, tauE, torqueLimits, qddE, accelerationBounds);
  } else {
    // The copied value was derived from aStart, and qEnd is not read.
    r.endAcceleration = r.startAcceleration;
  }
  return r;
}

void checkPositiveMoveLimits(double speed, double aStart, double aEnd, double limitedStart, double limitedEnd,
                             const std::string& builtinName) {
  // The comparison is strict, so a value equal to the threshold is rejected, as are zero,
  // negatives, infinities and NaN. The first failing value throws, and the exception carries the
  // builtin's name but not which value failed.
  for (const double value : {speed, aStart, aEnd, limitedStart, limitedEnd})
    if (!std::isfinite(value) || !(value > kPositiveMoveLimit))
      throw runtime_exception::moveArgumentErrorException(builtinName);
}

}  // namespace trajectory
