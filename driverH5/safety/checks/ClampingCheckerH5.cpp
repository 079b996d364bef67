/*
 * Computes joint torques that push the robot back before it reaches a safety limit, and adds them
 * to the torques the caller already has. addGuardTorques() sums two groups: position terms, which
 * look a short time ahead along the present speed, and speed terms, which are combined and then
 * smoothed by a filter. Both the fade-in and the filter keep state between calls, so it should run
 * once per control cycle. limitPoseToSafetyPlanes() and isNearJointLimit() work apart from the
 * torques and touch neither state. Limits and tool spheres are read through references from the
 * setup without taking its lock, so control-cycle callers should hold a Setup::CycleGuard.
 */
#include "driverH5/safety/checks/ClampingCheckerH5.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "driverH5/dev/IRobotDevice.h"
#include "driverH5/safety/SafetyLimits.h"
#include "driverH5/safety/checks/SphereMotion.h"
#include "math/Matrix.h"
#include "math/VectorFunctions.h"
#include "vkcontrol/kinematics/Kinematics.h"
#include "vkcontrol/runtime/Setpoint.h"

namespace safety {

namespace {

using math::Q;
using math::Vector3d;
using math::Vector6d;

constexpr double kDt = kControlPeriod;
constexpr double kPi = 3.141592653589793;

Vector3d normalOf(const LimitPlane& p) { return Vector3d(p.nx, p.ny, p.nz); }

// Positive on the side the normal points to, which is the permitted side for the forces below.
// With normal (0, 0, 1) and offset -0.5, a point at z = 0.8 gives 0.3. The result is a true length
// only for a unit normal, and the margins it is compared with rely on that.
double signedDistance(const LimitPlane& p, const Vector3d& x) {
  return p.nx * x[0] + p.ny * x[1] + p.nz * x[2] + p.offset;
}

// A plane of the limit set is used when its normal is non-zero; a tool
// sphere marked as tool flange counts only for the planes that restrict the
// tool flange.
bool planeAppliesToSphere(const SafetyLimitsH5& limits, std::size_t i, const SafetySphere& sphere) {
  if (!normalOf(limits.getPlane(i)).isNonZero()) return false;
  return !sphere.isToolFlange() || limits.planeRestrictsToolFlange(i);
}

// J^T f of the position rows of a 6x6 Jacobian.
Vector6d linearTranspose(const math::Matrix6d& j, const Vector3d& f) {
  Vector6d t;
  for (int c = 0; c < 6; ++c) t[c] = j(0, c) * f[0] + j(1, c) * f[1] + j(2, c) * f[2];
  return t;
}

// J^T f of the position rows of the elbow Jacobian, on joints 1 and 2.
Vector6d elbowTranspose(const math::Matrix6x2& j, const Vector3d& f) {
  Vector6d t;
  for (int c = 0; c < 2; ++c) t[c] = j(0, c) * f[0] + j(1, c) * f[1] + j(2, c) * f[2];
  return t;
}

// Only the first two joint speeds enter, matching the two columns of the elbow Jacobian.
Vector3d elbowLinearVelocity(const math::Matrix6x2& j, const Vector6d& qd) {
  Vector3d v;
  for (int r = 0; r < 3; ++r) v[r] = j(r, 0) * qd[0] + j(r, 1) * qd[1];
  return v;
}

}  // namespace

ClampingCheckerH5::ClampingCheckerH5(kinematics::Dynamics& dynamics_, const configuration::IGeometryConf& geometryConf_,
                                     const configuration::IJointConf& jointConf_,
                                     const configuration::ILinkConf& linkConf_,
                                     const configuration::RobotKinematicModel& model_, const kinematics::Links& links_,
                                     const PositionLimitCheckerH5& positionLimitChecker_,
                                     const GuardTorqueParameters& parameters_, ISafetyCRC& setup_,
                                     TrajectoryLimiterH5& trajectoryLimiter_)
    : geometryConf(geometryConf_),
      jointConf(jointConf_),
      clampDetector(&model_, &geometryConf_),
      positionLimitChecker(positionLimitChecker_),
      parameters(parameters_),
      trajectoryLimiter(trajectoryLimiter_),
      model(model_),
      linkConf(linkConf_),
      links(links_),
      dynamics(dynamics_),
      setup(setup_) {}

// ---- position terms ------------------------------------------------------

Vector6d ClampingCheckerH5::clampingTerm(const Q& q, const Vector6d& qd) const {
  Vector6d term;
  const Vector6d now = q.toVector();
  // The cheap test comes first: if the pose one control period ahead keeps enough clearance, no
  // joint is examined on its own.
  const double ahead = clampDetector.getClearance(now + qd * kDt);
  if (ahead >= kClampingClearance) return term;
  const double d0 = clampDetector.getClearance(now);
  for (int j = 3; j <= 4; ++j) {
    Vector6d moved = now;
    // Each of the two joints is moved alone, to find out which of them is closing the gap. A joint
    // whose own motion does not reduce the clearance gets no torque.
    moved[j] += qd[j] * kDt;
    const double d = clampDetector.getClearance(moved);
    if (d < d0) {
      const double s = qd[j] > 0.0 ? -1.0 : 1.0;
      // The push grows with the square of the shortfall. A clearance 0.002 below the threshold
      // gives x = 3 and a torque of 0.75 * 9 = 6.75 against the joint's motion; the added 1 makes
      // the push start at 0.75 instead of zero.
      const double x = (kClampingClearance - d) * 1000.0 + 1.0;
      term[j] = 0.75 * s * x * x;
    }
  }
  return term;
}

Vector6d ClampingCheckerH5::jointLimitTerm(const Q& q, const Vector6d& qd) {
  const SafetyLimitsH5& limits = setup.getActiveLimits();
  // Looks 0.3 s ahead, so a fast joint is pushed back earlier than a slow one at the same angle.
  const Q p = q + qd * 0.3;
  Vector6d term;
  for (unsigned i = 0; i < 6; ++i) {
    const double a = (limits.getMaxJointPosition().getTotalAngle(i) - kJointLimitBand) - p.getTotalAngle(i);
    const double b = (limits.getMinJointPosition().getTotalAngle(i) + kJointLimitBand) - p.getTotalAngle(i);
    // a is negative only beyond the upper soft limit and b is positive only below the lower one,
    // so the fmin and fmax leave zero in between. A predicted angle 0.1 past the upper soft limit
    // gives -0.1 times the gain, which points back into the range.
    term[i] = parameters.jointLimitGain[i] * (std::fmin(a, 0.0) + std::fmax(b, 0.0));
  }
  return term;
}

Vector3d ClampingCheckerH5::elbowPlaneForce(const Q& q, const Vector6d& qd) {
  const SafetyLimitsH5& limits = setup.getActiveLimits();
  const Vector3d x = kinematics::forwardKinematicsElbow(q + qd * 0.06, links).translation;
  const double r = geometryConf.getElbowRadius();
  Vector3d f;
  const std::size_t count = limits.getPlanes().size();
  for (std::size_t i = 0; i < count; ++i) {
    const LimitPlane& plane = limits.getPlane(i);
    const Vector3d n = normalOf(plane);
    if (!n.isNonZero() || !limits.planeRestrictsElbow(i)) continue;
    // The push starts 0.04 before the elbow sphere touches the plane. With radius 0.06 and a
    // predicted distance of 0.05, e is -0.05 and the force is 0.05 along the normal, away from the
    // plane.
    const double e = signedDistance(plane, x) - (r + 0.04);
    if (e < 0.0) f = f - n * e;
  }
  const double length = f.norm();
  // The cap shortens the summed force but keeps its direction, so near a corner of several planes
  // the elbow is still pushed away from all of them in proportion.
  if (length > kMaxElbowPlaneForce) f = f * (kMaxElbowPlaneForce / length);
  return f;
}

Vector6d ClampingCheckerH5::elbowPlaneTerm(const Q& q, const Vector6d& qd) {
  const Vector3d f = elbowPlaneForce(q, qd);
  // The force comes from the predicted elbow position, but it is turned into torques with the
  // Jacobian of the present joint angles.
  return elbowTranspose(kinematics::elbowJacobian(q, links), f) * parameters.elbowPlaneGain;
}

Vector3d ClampingCheckerH5::toolPlaneForce(const Q& q, const Vector6d& qd) {
  const SafetyLimitsH5& limits = setup.getActiveLimits();
  const math::Transform3d t = kinematics::forwardKinematicsFlange(q + qd * 0.2, links);
  const SafetySpheres& spheres = setup.getToolSpheres().getSpheres();
  const std::size_t count = limits.getPlanes().size();
  Vector3d w;
  for (unsigned h = 0; h < spheres.getCount(); ++h) {
    const SafetySphere& sphere = spheres.getSphere(h);
    const Vector3d c = t * sphere.getCenter();
    // The push begins 0.1 before the sphere's surface reaches the plane, judged at the pose 0.2 s
    // ahead. Each plane contributes in proportion to how far the margin is used up, and the sums
    // over planes and spheres are not capped here.
    const double v = sphere.getRadius() + 0.1;
    Vector3d push;
    for (std::size_t i = 0; i < count; ++i) {
      if (!planeAppliesToSphere(limits, i, sphere)) continue;
      const LimitPlane& plane = limits.getPlane(i);
      const double d = signedDistance(plane, c);
      if (d < v) push = push + normalOf(plane) * (v - d);
    }
    w = w + push * parameters.toolPlaneGain;
  }
  return w;
}

Vector3d ClampingCheckerH5::toolOrientationMoment(const Q& q, const Vector6d& qd) {
  const SafetyLimitsH5& limits = setup.getActiveLimits();
  const double m = limits.getMaximumTcpOrientationDeviation();
  // A permitted deviation of pi or more covers every direction, so there is nothing to guard.
  if (m >= kPi) return Vector3d();
  // A tool direction of zero (no tool sphere set loaded) has no orientation
  // to guard; the angle to it would be a false 90 degrees.
  const Vector3d& direction = setup.getToolSpheres().getToolDirection();
  if (!direction.isNonZero()) return Vector3d();
  const double soft = std::fabs(m - 0.06);
  const math::Transform3d t = kinematics::forwardKinematicsFlange(q + qd * 0.15, links);
  const Vector3d u = t.rotation * direction;
  const std::array<double, 3>& wv = limits.getTcpOrientationVector();
  const Vector3d w(wv[0], wv[1], wv[2]);
  const double a = math::angleBetween(u, w);
  // x is zero up to the soft angle and negative beyond it. With a limit of 0.5 the soft angle is
  // 0.44, so a predicted angle of 0.5 gives x = -0.06.
  const double x = soft < a ? soft - a : 0.0;
  // A positive turn about w x u moves the tool direction further from the permitted one, so the
  // negative x turns it back. When the two are parallel or opposite the cross product is zero; the
  // length test then avoids a division by zero and the moment stays zero.
  Vector3d axis = math::cross(w, u);
  const double length = axis.norm();
  if (length > 0.0) axis = axis * (1.0 / length);
  return axis * (parameters.orientationGain * x);
}

Vector6d ClampingCheckerH5::positionTerms(const Q& q, const Vector6d& qd) {
  Vector6d p = clampingTerm(q, qd);
  p = p + jointLimitTerm(q, qd);
  p = p + elbowPlaneTerm(q, qd);
  const Vector3d w = toolPlaneForce(q, qd);
  const Vector3d m = toolOrientationMoment(q, qd);
  Vector6d wrench;
  wrench.setTranslation(w);
  wrench.setRotation(m);
  const math::Matrix6d j = kinematics::jacobian(q, math::Transform3d(), links);
  // The forces of all spheres are already summed, so they pass through one Jacobian together with
  // the moment, and no sphere's own offset from the flange enters the torque.
  p = p + j.transpose() * wrench;
  return p;
}

// ---- speed terms ---------------------------------------------------------

Vector6d ClampingCheckerH5::jointSpeedTerm(const Vector6d& qd) {
  const std::array<double, 6>& vmax = setup.getActiveLimits().getMaxJointSpeed();
  Vector6d term;
  for (int i = 0; i < 6; ++i) {
    // Braking starts at eleven twelfths of the limit. With a limit of 3.0 that is 2.75, so a speed
    // of 3.0 gives e = 0.25 and a torque of -0.25 times the gain.
    const double e = std::fabs(qd[i]) - (vmax[i] - vmax[i] / 12.0);
    if (e > 0.0) term[i] = (qd[i] >= 0.0 ? -e : e) * parameters.jointSpeedGain[i];
  }
  return term;
}

Vector6d ClampingCheckerH5::overloadTerm(const ComplianceReadings& device, const LoadParameterSet& set,
                                         const LoadParameterTables& tables,
                                         const std::optional<ToolWrenchLimit>& toolWrenchLimit) {
  const Q& q = device.actualPositions;
  const Vector6d& qd = device.actualSpeeds;
  runtime::Setpoint target;
  target.positions = q + qd * kDt;
  target.speeds = qd;
  target.targetCode = 45;
  const SphereMotions motions(target, setup.getToolSpheres().getSpheres(), links);
  StoppingTime t = positionLimitChecker.stoppingDistanceLimit(device.safetyMode, motions);
  const StoppingTime byTime = positionLimitChecker.stoppingTimeLimit(device.safetyMode);
  // The shorter of the two stopping times governs, because it demands the harder deceleration and
  // so the higher joint torques.
  if (byTime < t) t = byTime;
  TorqueOverloadCalculatorH5 calculator(&jointConf, device.payload, device.appliedTcpWrench, &dynamics,
                                        device.stopped, device.stopStatus, set, tables, toolWrenchLimit);
  const Vector6d ratios = calculator.overloadForDeceleration(t.getTime(), q, qd, false);
  double r = -std::numeric_limits<double>::infinity();
  // The worst joint decides for all six. Starting from minus infinity lets negative ratios count,
  // and fmax passes over a NaN ratio.
  for (int i = 0; i < 6; ++i) r = std::fmax(r, ratios[i]);
  Vector6d term;
  if (r > 0.9) {
    // k runs from 0 at a ratio of 0.9 to -50 at a ratio of 1.0, and goes on beyond that; 0.95
    // gives -25.
    const double k = -50.0 * (r - 0.9) / (1.0 - 0.9);
    const Vector6d g = dynamics.gravityTorques(device.targetPositions, device.payload);
    for (int i = 0; i < 6; ++i) term[i] = qd[i] * k * g[i];
  }
  return term;
}

Vector6d ClampingCheckerH5::momentumTerm(const ComplianceReadings& device) {
  const ComplianceResult m = momentumScale(linkConf, model, device.actualPositions, device.actualSpeeds, Vector6d(),
                                           kDt, device.payload, setup.getActiveLimits());
  const double s = m.getScale();
  Vector6d term;
  if (s == 1.0) return term;
  // A scale below 1 yields a torque against each joint's motion: 0.8 gives -0.2 times gain times
  // speed.
  for (int i = 0; i < 6; ++i) term[i] = (s - 1.0) * parameters.momentumGain[i] * device.actualSpeeds[i];
  return term;
}

Vector6d ClampingCheckerH5::toolSpeedTerm(const Q& q, const Vector6d& qd) {
  const double vmax = setup.getActiveLimits().getMaxTcpSpeed();
  const SafetySpheres& spheres = setup.getToolSpheres().getSpheres();
  Vector6d term;
  for (unsigned h = 0; h < spheres.getCount(); ++h) {
    const math::Transform3d centre(math::Rotation3d::identity(), spheres.getSphere(h).getCenter());
    const math::Matrix6d j = kinematics::jacobian(q, centre, links);
    const Vector3d v = (j * qd).getTranslation();
    const double speed = v.norm();
    // Below this speed the direction of motion is not well defined, and the division by speed
    // further down would blow up.
    if (speed < 0.001) continue;
    // The ramp starts 0.05 below the limit and reaches 1 at the limit, where the braking force
    // equals the gain. With a limit of 1.5, a speed of 1.475 gives 0.5. The force points against
    // the velocity of the sphere centre, and every sphere that is too fast adds its own share.
    const double g = (0.05 + speed - vmax) / 0.05;
    if (g < 0.0) continue;
    const Vector3d force = v * (-g * parameters.toolSpeedGain / speed);
    term = term + linearTranspose(j, force);
  }
  return term;
}

Vector6d ClampingCheckerH5::elbowSpeedTerm(const Q& q, const Vector6d& qd) {
  const double vmax = setup.getActiveLimits().getMaxElbowSpeed();
  const math::Matrix6x2 j = kinematics::elbowJacobian(q, links);
  const Vector3d v = elbowLinearVelocity(j, qd);
  const double speed = v.norm();
  Vector6d term;
  if (speed < 0.001) return term;
  // Same ramp as in toolSpeedTerm(), applied to the elbow against its own speed limit.
  const double g = (0.05 + speed - vmax) / 0.05;
  if (g < 0.0) return term;
  return elbowTranspose(j, v * (-g * parameters.elbowSpeedGain / speed));
}

Vector6d ClampingCheckerH5::combineContributions(const std::array<Vector6d, 5>& contributions) {
  Vector6d v;
  for (int i = 0; i < 6; ++i) {
    double positive = 0.0;
    double negative = 0.0;
    for (const Vector6d& c : contributions) {
      positive = std::fmax(positive, c[i]);
      negative = std::fmin(negative, c[i]);
    }
    // Contributions with the same sign do not add up: only the strongest in each direction counts,
    // so several limits reached at once by the same motion do not multiply the braking. For
    // example 3, 5, -2, 0 and 0 combine to 5 - 2 = 3.
    v[i] = positive + negative;
  }
  return v;
}

Vector6d ClampingCheckerH5::speedTerms(const ComplianceReadings& device, const LoadParameterSet& set,
                                       const LoadParameterTables& tables,
                                       const std::optional<ToolWrenchLimit>& toolWrenchLimit) {
  const Q& q = device.actualPositions;
  const Vector6d& qd = device.actualSpeeds;
  const std::array<Vector6d, 5> contributions{jointSpeedTerm(qd), overloadTerm(device, set, tables, toolWrenchLimit),
                                               momentumTerm(device), toolSpeedTerm(q, qd), elbowSpeedTerm(q, qd)};
  return combineContributions(contributions);
}

Vector6d ClampingCheckerH5::filter(const Vector6d& v) {
  const Vector6d maxTorques = jointConf.getJointTorqueLimits();
  for (int i = 0; i < 6; ++i) {
    // The filter's input is held within 30 percent of the joint's torque limit, and as its output
    // is a weighted mean of such inputs, it stays within that bound too.
    const double l = 0.3 * maxTorques[i];
    const double x = std::clamp(10.0 * v[i], -l, l);
    // A change of sign forgets the filter's memory at once.
    const double kept = v[i] * filterState[i] < 0.0 ? 0.0 : 0.95 * filterState[i];
    // Each call moves the state 5 percent of the way to the input. With a torque limit of 100 and
    // a constant v of 5, the input is clamped to 30 and the state goes 1.5, then 2.925, towards
    // 30. When v falls to exactly zero, the state decays by 5 percent per call instead of being
    // dropped.
    filterState[i] = (1.0 - 0.95) * x + kept;
  }
  return filterState;
}

// ---- operations ------------------------------------------------------------

void ClampingCheckerH5::addGuardTorques(dev::IRobotDevice& device, int kind, Vector6d& torques,
                                        const LoadParameterSet& set, const LoadParameterTables& tables,
                                        const std::optional<ToolWrenchLimit>& toolWrenchLimit) {
  // Tested here as well as in the overload below, so that the device is not read when the guard is
  // off for this kind.
  if (kind == 0 || kind == 2) {
    fade = 0.0;
    return;
  }
  addGuardTorques(ComplianceReadings::read(device), kind, torques, set, tables, toolWrenchLimit);
}

void ClampingCheckerH5::addGuardTorques(const ComplianceReadings& device, int kind, Vector6d& torques,
                                        const LoadParameterSet& set, const LoadParameterTables& tables,
                                        const std::optional<ToolWrenchLimit>& toolWrenchLimit) {
  if (kind == 0 || kind == 2) {
    fade = 0.0;
    return;
  }
  // Ramps the guard in over about a second after it was off, so that switching it on near a limit
  // does not produce a torque jump. The last step may end up to one period above 1.
  if (fade < 1.0) fade += kDt;
  const Vector6d p = positionTerms(device.actualPositions, device.actualSpeeds);
  const Vector6d v = speedTerms(device, set, tables, toolWrenchLimit);
  const Vector6d f = filter(v);
  // Only the speed terms pass through the filter; the position terms act at once.
  for (int i = 0; i < 6; ++i) torques[i] += fade * (p[i] + f[i]);
}

math::Transform3d ClampingCheckerH5::limitPoseToSafetyPlanes(dev::IRobotDevice& device,
                                                             const math::Transform3d& requested, const Vector6d& step,
                                                             const std::array<double, 3>& freeAxes) {
  return limitPoseToSafetyPlanes(device.getTcp(), device.getTargetTcpPose(0), requested, step, freeAxes);
}

math::Transform3d ClampingCheckerH5::limitPoseToSafetyPlanes(const math::Transform3d& tcp,
                                                             const Vector6d& currentTcpPose,
                                                             const math::Transform3d& requested, const Vector6d& step,
                                                             const std::array<double, 3>& freeAxes) const {
  const SafetyLimitsH5& limits = setup.getActiveLimits();
  const SafetySpheres& spheres = setup.getToolSpheres().getSpheres();
  const math::Transform3d tcpInverse = tcp.inverse();
  // Sphere centres are given relative to the flange, so the tool offset is taken out of the TCP
  // pose before they are placed.
  const math::Transform3d requestedFlange = requested * tcpInverse;
  const std::size_t count = limits.getPlanes().size();

  double nearest = std::numeric_limits<double>::infinity();
  int sphereIndex = -1;
  std::size_t planeIndex = 0;
  for (unsigned h = 0; h < spheres.getCount(); ++h) {
    const SafetySphere& sphere = spheres.getSphere(h);
    const Vector3d c = requestedFlange * sphere.getCenter();
    for (std::size_t i = 0; i < count; ++i) {
      if (!planeAppliesToSphere(limits, i, sphere)) continue;
      const double d = signedDistance(limits.getPlane(i), c);
      // Only the closest sphere and plane pair at the requested pose is kept, and only if the
      // sphere comes within 0.02 of the plane. No such pair means the request passes unchanged.
      if (d < sphere.getRadius() + 0.02 && d < nearest) {
        nearest = d;
        sphereIndex = static_cast<int>(h);
        planeIndex = i;
      }
    }
  }
  if (sphereIndex < 0) return requested;

  const math::Transform3d current(currentTcpPose);
  const math::Transform3d currentFlange = current * tcpInverse;
  const LimitPlane& plane = limits.getPlane(planeIndex);
  // The distance of the same sphere to the same plane at the current pose tells whether the
  // request moves towards the plane or away from it, so a robot already inside the margin can
  // still move out.
  const double o = signedDistance(plane, currentFlange * spheres.getSphere(sphereIndex).getCenter());
  const double d = nearest;
  const double axes = freeAxes[0] + freeAxes[1] + freeAxes[2];
  // With weights of 0 or 1, a sum above 1 means at least two free axes, which leaves room to slide
  // along the plane. With a single axis, a step towards the plane holds the current pose instead.
  if (axes > 1.0) {
    if (o < d) return requested;
    // Slide: the masked step without its component along the normal.
    const Vector3d n = normalOf(plane);
    Vector3d t(step[0] * freeAxes[0], step[1] * freeAxes[1], step[2] * freeAxes[2]);
    // With normal (0, 0, 1), a step of (0.01, 0, -0.02) becomes (0.01, 0, 0). Dividing by n.n
    // makes this right for a normal of any length, and planeAppliesToSphere() has already ruled
    // out a zero normal.
    t = t - n * (t.dot(n) / n.dot(n));
    return math::Transform3d(math::rotationVectorToMatrix(step.getRotation()) * current.rotation,
                             current.translation + t);
  }
  if (o > d) return current;
  return requested;
}

bool ClampingCheckerH5::isNearJointLimit(dev::IRobotDevice& device) {
  return isNearJointLimit(device.getActualJointPositions(), device.getActualJointSpeeds());
}

bool ClampingCheckerH5::isNearJointLimit(const Q& q, const Vector6d& qd) {
  const SafetyLimitsH5& limits = setup.getActiveLimits();
  // Looks only one control period ahead, unlike jointLimitTerm() with its 0.3 s, but uses the same
  // band. One joint inside its band is enough for true.
  const Q p = q + qd * kDt;
  for (unsigned i = 0; i < 6; ++i) {
    const double x = p.getTotalAngle(i);
    if (x > limits.getMaxJointPosition().getTotalAngle(i) - kJointLimitBand ||
        x < limits.getMinJointPosition().getTotalAngle(i) + kJointLimitBand)
      return true;
  }
  return false;
}

}  // namespace safety
