#include "driverH5/safety/checks/PositionLimitCheckerH5.h"

#include <cmath>
#include <optional>

#include "driverH5/safety/SafetyLimits.h"
#include "errorcodes/ErrorCodes.h"
#include "math/Constants.h"
#include "math/VectorFunctions.h"
#include "vkcontrol/kinematics/Kinematics.h"

namespace safety {

namespace {

using math::Vector3d;
using math::Vector6d;

constexpr double kDt = kControlPeriod;
// How far ahead of the last moment a stop at the joints' acceleration
// limits is raised: the cycles the time left shrinks by before the stop
// begins, and the ramp's rounding to whole cycles.
constexpr double kStopLookAhead = 4.0 * kDt;
constexpr double kZero = math::SOLVER_EPS;

const StoppingTime kArmNoStop{};

// The orientation limit leaves the time a stop braking linearly from the
// present angular speed takes to cover the angle left to the cone less this
// margin (rad): the stop rule below (the stop at the joints' acceleration
// limits, begun four cycles later, still ends within that time) then
// raises the stop once the angle left is what the stop ramp needs plus the
// margin and two cycles of travel at the present speed.
constexpr double kOrientationStopMargin = 0.01;

// Beyond the orientation limit only a growing deviation stops. A growth
// below this (rad per cycle, 5e-7 rad/s) is the rounding of the angles and
// of the kinematics behind them, e.g. of a base rotation under a path
// offset, not a motion further out.
constexpr double kOrientationGrowthTolerance = 1e-9;

double signedDistance(const LimitPlane& p, const Vector3d& x) {
  return p.nx * x[0] + p.ny * x[1] + p.nz * x[2] + p.offset;
}

bool hasNormal(const LimitPlane& p) { return p.nx != 0.0 || p.ny != 0.0 || p.nz != 0.0; }

bool isZero(const Vector3d& v) { return v[0] == 0.0 && v[1] == 0.0 && v[2] == 0.0; }

}  // namespace

PositionLimitCheckerH5::PositionLimitCheckerH5(const configuration::IGeometryConf* geometry,
                                               const configuration::IJointConf* jointConf_,
                                               const configuration::RobotKinematicModel* model_, ISafetyCRC* setup_)
    : jointConf(jointConf_), setup(setup_), model(model_), clampDetector(model_, geometry) {}

StoppingTime PositionLimitCheckerH5::rangeRule(double p, double pn, double v, double lo, double hi, double offset,
                                               const errorcodes::ErrorBase& error, const StoppingTime& noStop) {
  const bool nextInside = lo < pn && pn < hi;
  if (lo < p && p < hi) {
    if (!nextInside) return StoppingTime(error);
    if (std::fabs(v) >= kMinSpeed) {
      const double bound = v < 0.0 ? lo : hi;
      double time = 2.0 * (bound - pn) / v + offset;
      if (time < 0.0) time = 0.0;
      return StoppingTime(time, error, -1);
    }
    return noStop;
  }
  // On or beyond a bound: only moving further out stops.
  const bool outwards = (v < 0.0 && std::fabs(pn - lo) > std::fabs(p - lo)) ||
                        (v > 0.0 && std::fabs(hi - pn) > std::fabs(hi - p));
  if (!nextInside && outwards) return StoppingTime(error);
  return noStop;
}

StoppingTime PositionLimitCheckerH5::planeRule(const Vector3d& x, double r, const Vector3d& v, const Vector3d& a,
                                               const LimitPlane& plane, const errorcodes::ErrorBase& error) {
  const Vector3d xn = x + v * kDt;
  const double d = signedDistance(plane, x) - r;
  const double dn = signedDistance(plane, xn) - r;
  if (d <= kZero) {
    if (dn <= kZero && std::fabs(d) < std::fabs(dn)) return StoppingTime(error);
    return kArmNoStop;
  }
  if (dn <= kZero) return StoppingTime(error);
  const Vector3d n(plane.nx, plane.ny, plane.nz);
  const double nv = n.dot(v);
  if (v.norm() < kMinSpeed || d <= dn || std::fabs(nv) < kMinSpeed) return kArmNoStop;
  if (std::fabs(dn) < 1e-6) return StoppingTime(error);

  // dn + nv t + 0.5 na t^2 = 0.
  const double half = 0.5 * n.dot(a);
  double e;
  if (std::fabs(half) <= kZero) {
    e = -dn / nv;
  } else {
    const double disc = nv * nv - 4.0 * half * dn;
    if (disc < 0.0) return kArmNoStop;
    const double s = std::sqrt(disc);
    const double r1 = (-nv - s) / (2.0 * half);
    const double r2 = (-nv + s) / (2.0 * half);
    const double lowRoot = std::fmin(r1, r2);
    const double highRoot = std::fmax(r1, r2);
    e = half > 0.0 ? lowRoot : highRoot;
  }
  if (e >= 1.0 + kZero || e <= kZero) return kArmNoStop;
  if (e >= 0.05) return StoppingTime(2.0 * (e - 0.05), error, -1);
  return StoppingTime(error);
}

StoppingTime PositionLimitCheckerH5::checkJointLimits(const math::Q& q, const Vector6d& qd, const math::Q& next,
                                                      const math::Q& maxPosition, const math::Q& minPosition) const {
  const errorcodes::JOINT_POSITION_LIMIT_PROTECTIVE_STOP error;
  StoppingTime kept;
  for (unsigned j = 0; j < 6; ++j) {
    const StoppingTime t = rangeRule(q.getTotalAngle(j), next.getTotalAngle(j), qd[j], minPosition.getTotalAngle(j),
                                     maxPosition.getTotalAngle(j), kJointTimeOffset, error, kArmNoStop);
    if (t < kept) kept = t;
  }
  return kept;
}

bool PositionLimitCheckerH5::stopIsDue(const StoppingTime& t, const Vector6d& qd) const {
  if (jointConf == nullptr || t.isNoStop() || !t.getError().isError()) return false;
  // The stop scales every joint down together, each at no more than its
  // acceleration limit: it lasts as long as the slowest joint to stop needs.
  const Vector6d aMax = jointConf->getJointMaxAccelerations();
  double duration = 0.0;
  for (unsigned j = 0; j < 6; ++j) {
    if (aMax[j] > 0.0) duration = std::fmax(duration, std::fabs(qd[j]) / aMax[j]);
  }
  return t.getTime() < duration + kStopLookAhead;
}

StoppingTime PositionLimitCheckerH5::checkToolPlanes(const SafetyKinematicState& state, const Vector6d& qd) const {
  const errorcodes::TCP_POSITION_LIMIT_PROTECTIVE_STOP error;
  const SafetyLimitsH5& limits = setup->getActiveLimits();
  const std::vector<LimitPlane>& planes = limits.getPlanes();
  const SafetySpheres* spheres = state.getToolSpheres();
  StoppingTime kept;
  for (unsigned i = 0; i < state.getSphereCount(); ++i) {
    const ToolKinematicState& tool = state.getToolState(i);
    const bool flangeSphere = spheres != nullptr && spheres->getSphere(i).isToolFlange();
    const Vector3d v = tool.getLinearVelocity(qd);
    const Vector3d a = tool.getBiasAcceleration(qd);
    for (std::size_t k = 0; k < planes.size(); ++k) {
      if (!hasNormal(planes[k])) continue;
      if (!limits.planeRestrictsToolFlange(k) && flangeSphere) continue;
      const StoppingTime t = planeRule(tool.getPosition(), state.getSphereRadius(i), v, a, planes[k], error);
      if (t < kept) kept = t;
    }
  }
  return kept;
}

StoppingTime PositionLimitCheckerH5::checkElbowPlanes(const SafetyKinematicState& state, const Vector6d& qd) const {
  const errorcodes::ELBOW_POSITION_LIMIT_PROTECTIVE_STOP error;
  const SafetyLimitsH5& limits = setup->getActiveLimits();
  const std::vector<LimitPlane>& planes = limits.getPlanes();
  const ElbowKinematicState& elbow = state.getElbowState();
  const Vector3d v = elbow.getLinearVelocity(qd);
  const Vector3d a = elbow.getBiasAcceleration(qd);
  StoppingTime kept;
  for (std::size_t k = 0; k < planes.size(); ++k) {
    if (!hasNormal(planes[k]) || !limits.planeRestrictsElbow(k)) continue;
    const StoppingTime t = planeRule(elbow.getPosition(), elbow.getRadius(), v, a, planes[k], error);
    if (t < kept) kept = t;
  }
  return kept;
}

bool PositionLimitCheckerH5::isBeyondPlanes(const SafetyKinematicState& state) const {
  const SafetyLimitsH5& limits = setup->getActiveLimits();
  const std::vector<LimitPlane>& planes = limits.getPlanes();
  const SafetySpheres* spheres = state.getToolSpheres();
  for (std::size_t k = 0; k < planes.size(); ++k) {
    if (!hasNormal(planes[k])) continue;
    for (unsigned i = 0; i < state.getSphereCount(); ++i) {
      const bool flangeSphere = spheres != nullptr && spheres->getSphere(i).isToolFlange();
      if (!limits.planeRestrictsToolFlange(k) && flangeSphere) continue;
      if (signedDistance(planes[k], state.getToolState(i).getPosition()) - state.getSphereRadius(i) < 0.0) {
        return true;
      }
    }
    const ElbowKinematicState& elbow = state.getElbowState();
    if (limits.planeRestrictsElbow(k) && signedDistance(planes[k], elbow.getPosition()) - elbow.getRadius() < 0.0) {
      return true;
    }
  }
  return false;
}

StoppingTime PositionLimitCheckerH5::checkAxisLimits(const ExternalAxisState& axes,
                                                     const actin::interfaces::IAxisGroup* axisGroup) const {
  StoppingTime kept = noStoppingTime();
  if (axisGroup == nullptr) return kept;
  for (unsigned i = 0; i < 6; ++i) {
    const std::optional<actin::AxisLimits> limits = axisGroup->getAxisLimitsAt(i);
    if (!limits) continue;
    const double p = axes.positions[i];
    const double v = axes.speeds[i] + 2.0 * kDt * axes.accelerations[i];
    const double pn = p + (axes.speeds[i] + v) * kDt;
    const errorcodes::EXTERNAL_AXES::AXIS_POSITION_LIMIT_PROTECTIVE_STOP error(i);
    const StoppingTime t =
        rangeRule(p, pn, v, limits->minPosition, limits->maxPosition, 0.0, error, noStoppingTime());
    if (t < kept) kept = t;
  }
  return kept;
}

StoppingTime PositionLimitCheckerH5::checkToolOrientation(const Vector3d& direction, const Vector3d& nextDirection,
                                                          const Vector3d& omega, const Vector3d& limitAxis,
                                                          double limitAngle) const {
  const errorcodes::TCP_ORIENTATION_LIMIT_PROTECTIVE_STOP error;
  if (limitAngle >= math::PI) return kArmNoStop;
  const double a = math::angleBetween(direction, limitAxis);
  const double b = math::angleBetween(nextDirection, limitAxis);
  const bool insideNow = std::fabs(limitAngle) > a;
  const bool insideNext = std::fabs(limitAngle) > b;
  if (insideNow && insideNext) {
    const double w = omega.norm();
    if (w < kMinSpeed) return kArmNoStop;
    // The direction turned by theta about k (Rodrigues) lies on the cone
    // when alpha cos(theta) + beta sin(theta) = gamma.
    const Vector3d k = omega / w;
    const Vector3d u = limitAxis.normalized();
    const Vector3d d = direction;
    const double kd = k.dot(d);
    const double ku = k.dot(u);
    const double alpha = u.dot(d) - kd * ku;
    const double beta = u.dot(math::cross(k, d));
    const double gamma = std::cos(limitAngle) - kd * ku;
    const double amplitude = std::sqrt(alpha * alpha + beta * beta);
    if (amplitude <= 0.0 || std::fabs(gamma) > amplitude) return kArmNoStop;
    const double phase = std::atan2(beta, alpha);
    const double spread = std::acos(gamma / amplitude);
    double first = 2.0 * math::PI;
    for (const double theta : {phase - spread, phase + spread}) {
      if (std::fabs(theta) < 1e-6) return StoppingTime(error);
      double wrapped = std::fmod(theta, 2.0 * math::PI);
      if (wrapped < 0.0) wrapped += 2.0 * math::PI;
      if (wrapped < first) first = wrapped;
    }
    const double j = 2.0 * (first - kOrientationStopMargin) / w;
    if (!(j > 0.0)) return StoppingTime(error);
    return StoppingTime(j, error, -1);
  }
  if (insideNow) return StoppingTime(error);
  if (insideNext) return kArmNoStop;
  return b - a <= kOrientationGrowthTolerance ? kArmNoStop : StoppingTime(error);
}

StoppingTime PositionLimitCheckerH5::stoppingTimeLimit(int32_t safetyMode) const {
  return StoppingTime(setup->getSafetyLimits(safetyMode).getMaxStoppingTime(),
                      errorcodes::USER_SET_STOPPING_TIME_PROTECTIVE_STOP());
}

StoppingTime PositionLimitCheckerH5::stoppingDistanceLimit(int32_t safetyMode, const SphereMotions& motions) const {
  const double v = motions.getFastestSurfaceVelocity().norm();
  const double distance = setup->getSafetyLimits(safetyMode).getMaxStoppingDistance();
  return StoppingTime(2.0 * distance / v, errorcodes::USER_SET_STOPPING_DISTANCE_PROTECTIVE_STOP());
}

StoppingTime PositionLimitCheckerH5::checkClamping(const math::Q& q, const math::Q& next) const {
  const errorcodes::TOOL_AND_LOWER_ARM_CLAMPING_PROTECTIVE_STOP error;
  const double c = clampDetector.getClearance(q.toVector());
  const double cn = clampDetector.getClearance(next.toVector());
  if (c < kClampingClearance && cn < c) return StoppingTime(error);
  // Moving apart, or clamping impossible in this position.
  if (cn >= c || std::isinf(c)) return kArmNoStop;
  return StoppingTime(2.0 * (c - kClampingClearance) / ((c - cn) / kDt), error, -1);
}

StoppingTime PositionLimitCheckerH5::checkAll(const math::Q& q, const Vector6d& qd, const ExternalAxisState& axes,
                                              const SafetyKinematicState& state,
                                              const actin::interfaces::IAxisGroup* axisGroup,
                                              IStopOverloadRatio& overload) const {
  const math::Q next = q + qd * kDt;
  StoppingTime kept;
  const auto keep = [&kept](const StoppingTime& t) {
    if (t < kept) kept = t;
  };
  keep(checkToolPlanes(state, qd));
  keep(checkElbowPlanes(state, qd));

  // A zero tool direction (a failed load clears it) sets no orientation
  // limit; its angle to any axis would read as a false right angle.
  const SafetyLimitsH5& limits = setup->getActiveLimits();
  const Vector3d& tool = setup->getToolSpheres().getToolDirection();
  if (!isZero(tool)) {
    const kinematics::Links* links = state.getSafetyLinks();
    const kinematics::CalibLinks calibrated = links == nullptr ? model->getCalibratedLinks() : kinematics::CalibLinks();
    const kinematics::Links& use = links == nullptr ? static_cast<const kinematics::Links&>(calibrated) : *links;
    const Vector3d dir = kinematics::forwardKinematicsFlange(q, use).rotation * tool;
    const Vector3d dirNext = kinematics::forwardKinematicsFlange(next, use).rotation * tool;
    const std::array<double, 3>& axis = limits.getTcpOrientationVector();
    keep(checkToolOrientation(dir, dirNext, state.getToolAngularVelocity(qd), Vector3d(axis[0], axis[1], axis[2]),
                              limits.getMaximumTcpOrientationDeviation()));
  }
  keep(checkJointLimits(q, qd, next, limits.getMaxJointPosition(), limits.getMinJointPosition()));
  keep(checkClamping(q, next));
  // The least time of the arm's own limits, before the external axes.
  const StoppingTime armTime = kept;

  const StoppingTime axisTime = checkAxisLimits(axes, axisGroup);
  if (kept.isNoStop()) {
    if (axisTime < noStoppingTime()) kept = axisTime;
  } else {
    keep(axisTime);
  }

  const bool immediate = kept.getTime() <= 0.0 || std::fabs(kept.getTime()) < 1e-6;
  double ratio = 0.0;
  if (kept.isNoStop()) {
    ratio = 0.0;
  } else if (immediate) {
    ratio = 100.0;
  } else {
    ratio = overload.stopOverloadRatio(q, qd, kept.getTime());
  }

  // An external axis that cannot decelerate within the kept time.
  bool axisFlag = false;
  if (!immediate && axisGroup != nullptr) {
    for (unsigned i = 0; i < 6; ++i) {
      const std::optional<actin::AxisLimits> axisLimits = axisGroup->getAxisLimitsAt(i);
      if (!axisLimits || !(axisLimits->maxAcceleration > 0.0)) continue;
      const double v = axes.speeds[i] + 2.0 * kDt * axes.accelerations[i];
      if (kept.getTime() < std::fabs(v) / axisLimits->maxAcceleration) axisFlag = true;
    }
  }

  const uint32_t code = kept.getError().getCode();
  if (code != errorcodes::USER_SET_STOPPING_TIME_PROTECTIVE_STOP::ERROR_CODE &&
      code != errorcodes::USER_SET_STOPPING_DISTANCE_PROTECTIVE_STOP::ERROR_CODE)
    ratio *= 1.025;
  if (ratio < 1.0 && !axisFlag) {
    // The stop that follows decelerates each joint at no more than its
    // acceleration limit: once that stop, begun a few cycles from now,
    // would no longer end within the time a limit of the arm leaves (a
    // joint range, a safety plane, the tool orientation, the elbow, the
    // clamping distance), the stop is raised now, whatever the torques
    // would allow.
    if (stopIsDue(armTime, qd)) return armTime;
    return StoppingTime(kept.getTime(), errorcodes::NO_ERROR(), -1);
  }
  return kept;
}

}  // namespace safety
