#include "vkcontrol/builtin/ToolMoveRest.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "exceptions/ScriptExceptions.h"
#include "math/VectorFunctions.h"
#include "vkcontrol/builtin/StartWithinLimits.h"
#include "vkcontrol/configuration/IJointConf.h"
#include "vkcontrol/kinematics/Kinematics.h"

namespace builtin {

namespace {

using math::Vector3d;
using math::Vector6d;

constexpr double kAtTargetDistance = 1e-4;
constexpr double kSmallestAngularSpeed = 0.01;
constexpr double kSmallestStep = 1e-9;
// Below this angle between the current motion and the way to the target the
// arc is a straight line.
constexpr double kStraightAngle = 1e-5;

}  // namespace

bool blendTurnTooSharp(const configuration::IJointConf* jointConf, const math::Q& q, const Vector3d& l0,
                       const Vector3d& direction, double entry, const math::Transform3d& tcp,
                       const kinematics::CalibLinks& links) {
  if (jointConf == nullptr) return false;
  const double s0 = l0.norm();
  const double n = direction.norm();
  if (!(s0 > 0.0) || !(n > 0.0) || !(entry > 0.0)) return false;
  // The blend is the arc tangent to both directions at `entry` from the
  // corner: for a turn by theta its radius is entry / tan(theta / 2), and
  // the tool's acceleration on it s0^2 tan(theta / 2) / entry, towards the
  // arc's centre, along the change of the unit direction u1 - u0 (of
  // length 2 sin(theta / 2)): (u1 - u0) s0^2 / (2 entry cos(theta / 2)).
  // A turn straight back (cos(theta / 2) = 0) has no arc at all.
  const Vector3d u0 = l0 / s0;
  const Vector3d u1 = direction / n;
  const double halfCos = std::sqrt(std::max(0.0, 0.5 * (1.0 + math::dot(u0, u1))));
  if (!(halfCos > 0.0)) return true;
  const Vector3d turn = (u1 - u0) * (s0 * s0 / (2.0 * entry * halfCos));
  const Vector6d qdd = kinematics::inverseVelocity(q, Vector6d(turn[0], turn[1], turn[2], 0.0, 0.0, 0.0), tcp, links);
  const Vector6d limits = jointConf->getJointAccelerationLimits();
  for (unsigned j = 0; j < 6; ++j) {
    // A joint without a number cannot follow either.
    if (!(std::fabs(qdd[j]) <= limits[j])) return true;
  }
  return false;
}

bool ToolMoveRest::plan(const runtime::Setpoint& last, const math::Transform3d& target, double a, double v,
                        bool arc, double timeLeft, const math::Transform3d& tcp, const kinematics::CalibLinks& links,
                        const math::Vector6d* aMax) {
  if (!prepare(last, target, a, v, arc, tcp, links)) return false;
  if (aMax != nullptr && !checkStart(*aMax)) return false;
  commit(timeLeft);
  return true;
}

bool ToolMoveRest::prepare(const runtime::Setpoint& last, const math::Transform3d& target, double a, double v,
                           bool arc, const math::Transform3d& tcp, const kinematics::CalibLinks& links) {
  clear();
  tcp_ = tcp;
  links_ = links;
  const math::Transform3d start = kinematics::forwardKinematics(last.positions, tcp_, links_);
  const Vector3d p0 = start.translation;
  const Vector3d pT = target.translation;
  const double d = (pT - p0).norm();
  if (!(d >= kAtTargetDistance)) return false;
  const Vector6d w0 = kinematics::forwardVelocity(last.positions, last.speeds, tcp_, links_);
  const Vector3d l0(w0[0], w0[1], w0[2]);
  const trajectory::PositionPath* path = &line_;
  // The speed along the path: on the arc the whole tool speed (it leaves
  // along the motion), on a line the part towards the target.
  double s0 = std::max(0.0, math::dot(l0, (pT - p0) / d));
  if (arc && l0.norm() > 0.0 && !math::isAngleBelow(l0, pT - p0, kStraightAngle)) {
    try {
      circle_.fromTangent(p0, pT, l0);
      path = &circle_;
      s0 = l0.norm();
    } catch (const runtime_exception::infiniteRadiusInCircularPathException&) {
    } catch (const runtime_exception::zeroRadiusInCircularPathException&) {
    }
  }
  if (path == &line_) line_.init(p0, pT);
  const double L = path->getLength();
  profile_.init(L, a, s0, std::max(v, s0));
  motion_.init(path, &profile_);
  const double D = motion_.profileDuration();
  if (!(D > 0.0) || !std::isfinite(D)) return false;
  const Vector3d omega(w0[3], w0[4], w0[5]);
  double rate = omega.norm();
  if (rate < kSmallestAngularSpeed) rate = 0.0;
  Vector3d axis = start.rotation.transpose() * omega;
  const double n = axis.norm();
  axis = n > 0.0 ? axis / n : Vector3d();
  const double t1 = D / 4.0;
  const math::Rotation3d R1 =
      rate == 0.0 ? start.rotation : start.rotation * trajectory::axisAngleMatrix(axis, rate * t1);
  rotation_.init(start.rotation, R1);
  rotationProfile_ = trajectory::RectProfile(rotation_.getAngle(), 0.0, t1, true);
  rotationMotion_.init(&rotation_, &rotationProfile_);
  targetRotation_ = target.rotation;
  const double phi = math::rotationMatrixToRotationVector(R1.transpose() * targetRotation_).norm();
  stopOrientation_ = !(phi / D < kSmallestAngularSpeed);
  stopDuration_ = stopOrientation_ ? profile_.getDuration() - profile_.getStopStartTime() : 0.0;
  combined_.init(&motion_, &rotationMotion_, targetRotation_, stopOrientation_, stopDuration_, last);
  // A small turn keeps in step with the path, so it too ends at the target.
  if (!stopOrientation_) combined_.followPathSpeed(&profile_);
  setpoint_ = last;
  preparedDuration_ = D;
  return true;
}

bool ToolMoveRest::checkStart(const math::Vector6d& aMax) {
  StartLookAhead look(setpoint_, aMax);
  const bool within = look.run(preparedDuration_,
                               [&](double dt, runtime::Setpoint& sp) {
                                 const trajectory::LookAheadSolve solve(&combined_);
                                 combined_.step(dt, sp, tcp_, links_);
                               });
  combined_.init(&motion_, &rotationMotion_, targetRotation_, stopOrientation_, stopDuration_, setpoint_);
  if (!stopOrientation_) combined_.followPathSpeed(&profile_);
  if (!within) {
    clear();
    return false;
  }
  return true;
}

void ToolMoveRest::commit(double timeLeft) {
  duration_ = preparedDuration_;
  cycleLeft_ = timeLeft > kSmallestStep ? timeLeft : 0.0;
}

bool ToolMoveRest::stepRest(double dt, runtime::Setpoint& out) {
  if (!hasRest()) return false;
  dt = std::min(dt, duration_ - elapsed_);
  if (dt >= kSmallestStep) combined_.step(dt, setpoint_, tcp_, links_);
  elapsed_ += std::max(0.0, dt);
  if (!hasRest()) {
    setpoint_.speeds = Vector6d();
    setpoint_.accelerations = Vector6d();
  }
  setpoint_.index = -1;
  setpoint_.originDetail = {};
  setpoint_.modified = true;
  out = setpoint_;
  return true;
}

runtime::IMotionRest* ToolRestHandOver::handOver(const runtime::Setpoint& last, const math::Transform3d& target,
                                                 double a, double v, bool arc, double timeLeft,
                                                 const math::Transform3d& tcp, const kinematics::CalibLinks& links,
                                                 const Vector6d* aMax, const Vector6d* /*vMax*/) {
  pending_ = false;
  resolved_ = nullptr;
  last_ = last;
  target_ = target;
  tcp_ = tcp;
  links_ = links;
  aMax_ = aMax != nullptr ? *aMax : Vector6d();
  timeLeft_ = timeLeft;
  const bool prepared = rest_.prepare(last_, target_, a, v, arc, tcp_, links_);
  checkStart_ = prepared && aMax != nullptr;
  if (prepared && aMax == nullptr) {
    rest_.commit(timeLeft_);
    resolved_ = &rest_;
    return resolved_;
  }
  if (!checkStart_) {
    resolved_ = fallBack();
    return resolved_;
  }
  pending_ = true;
  return this;
}

runtime::IMotionRest* ToolRestHandOver::handOverCycle(const runtime::Setpoint& last, double timeLeft) {
  clear();
  last_ = last;
  timeLeft_ = timeLeft;
  resolved_ = fallBack();
  return resolved_;
}

void ToolRestHandOver::clear() {
  pending_ = false;
  checkStart_ = false;
  resolved_ = nullptr;
  rest_.clear();
}

runtime::IMotionRest* ToolRestHandOver::resolve() {
  if (!pending_) return resolved_;
  pending_ = false;
  // The look-ahead steps the trajectory as the rest's cycles would: a step
  // that cannot be taken fails the check (the runtime then falls back as
  // for any rest that cannot start), it never leaves the control cycle.
  bool started = false;
  if (checkStart_) {
    try {
      started = rest_.checkStart(aMax_);
    } catch (const std::exception&) {
      rest_.clear();
      started = false;
    }
  }
  if (started) {
    rest_.commit(timeLeft_);
    resolved_ = &rest_;
  } else {
    resolved_ = fallBack();
  }
  return resolved_;
}

runtime::IMotionRest* ToolRestHandOver::fallBack() {
  cycleRest_.handOver(last_, timeLeft_);
  return cycleRest_.hasRest() ? &cycleRest_ : nullptr;
}

bool ToolRestHandOver::stepRest(double dt, runtime::Setpoint& out) {
  runtime::IMotionRest* rest = resolve();
  return rest != nullptr && rest->stepRest(dt, out);
}

bool ToolRestHandOver::hasRest() const {
  // Resolving finishes a plan left for later: what the rest is does not
  // change by it, only when it is known.
  const runtime::IMotionRest* rest = const_cast<ToolRestHandOver*>(this)->resolve();
  return rest != nullptr && rest->hasRest();
}

double ToolRestHandOver::takeHandOverTimeLeft() {
  runtime::IMotionRest* rest = resolve();
  return rest != nullptr ? rest->takeHandOverTimeLeft() : 0.0;
}

}  // namespace builtin
