/*
 * Watches how soon the elbow and the tool spheres reach the trigger planes and, separately,
 * whether joint speeds agree with joint positions. The cycle's watch predicts an impact time for
 * each pairing of sphere and plane that applies, keeps the least and tests whether the slowdown to
 * the reduced limits still fits into it. The prediction and the watch both write the same set of
 * marked bits, which lives on between cycles, so a plane can stay marked from an earlier one. The
 * test of a single pose leaves those bits alone.
 */
#include "driverH5/safety/checks/PlaneImpactChecker.h"

#include <cmath>
#include <limits>

#include "driverH5/safety/checks/KeepLeast.h"
#include "math/Constants.h"
#include "utility/Log.h"
#include "vkcontrol/kinematics/Kinematics.h"

namespace safety {

namespace {

constexpr double kEps = math::SOLVER_EPS;

math::Vector3d normalOf(const LimitPlane& p) { return math::Vector3d(p.nx, p.ny, p.nz); }

// A true distance only for a normal of unit length, as nothing here normalises it; positive on the
// side the normal points to.
double signedDistance(const LimitPlane& p, const math::Vector3d& x) {
  return p.nx * x[0] + p.ny * x[1] + p.nz * x[2] + p.offset;
}

// A tool sphere marked as tool flange counts only for the planes that
// restrict the tool flange; the other spheres for every plane.
bool sphereApplies(const SafetySphere& sphere, const TriggerPlanes& planes, unsigned index) {
  return !sphere.isToolFlange() || planes.planeRestrictsToolFlange(index);
}

}  // namespace

PlaneImpactChecker::PlaneImpactChecker(ISafetyCRC& setup_, const configuration::IGeometryConf& geometryConf_,
                                       const kinematics::Links& links_)
    : setup(setup_), geometryConf(geometryConf_), links(links_) {}

// Not a pure query: it can set the plane's bit but never clears it. checkTriggerPlanes does that
// once all spheres are known to be far.
PlaneImpactTime PlaneImpactChecker::planeImpactTime(const LimitPlane& plane, int32_t index, const math::Vector3d& p,
                                                    double r, const math::Vector3d& v, const math::Vector3d& a) {
  const math::Vector3d n = normalOf(plane);
  const double d = signedDistance(plane, p) - r;
  // A NaN distance fails this test too and ends in the marking branch, like contact.
  if (d > 0.0) {
    const double s = n.dot(v);
    if (s >= 0.0) return PlaneImpactTime();
    // 0.5 (n.a) t^2 + s t + d = 0: the smaller root when the quadratic
    // term is positive (decelerating towards the plane), else the larger.
    const double half = 0.5 * n.dot(a);
    double t = PlaneImpactTime::kNoImpact;
    // The formula below divides by the quadratic term, so a nearly zero one is dropped and the
    // motion taken as uniform; s is negative here, which makes -d / s positive.
    if (std::fabs(half) <= kEps) {
      t = -d / s;
    } else {
      const double disc = s * s - 4.0 * half * d;
      if (disc >= 0.0) {
        const double root = std::sqrt(disc);
        const double r1 = (-s - root) / (2.0 * half);
        const double r2 = (-s + root) / (2.0 * half);
        // With half below zero the roots have opposite signs and the larger one lies in the
        // future. With half above zero both are positive and the first crossing counts: d = 0.25,
        // s = -1 and half = 0.75 give disc = 0.25 and roots 1/3 and 1, so t is 1/3 s.
        t = half > 0.0 ? std::fmin(r1, r2) : std::fmax(r1, r2);
      }
    }
    // t still holds kNoImpact when disc was negative: the sphere turns back before it touches the
    // plane. The comparison of t with itself fails only for NaN.
    if (!(t == t) || t == PlaneImpactTime::kNoImpact) return PlaneImpactTime();
    // Times handed out end 0.1 s before contact: 1/3 s becomes about 0.233 s, while 0.08 s turns
    // negative and marks the plane.
    t -= 0.1;
    if (t > 0.0) return PlaneImpactTime(t, index);
  }
  marked = static_cast<uint8_t>(marked | (1u << index));
  return PlaneImpactTime::reachedAt(index);
}

TriggerPlaneState PlaneImpactChecker::checkTriggerPlanes(const TrajectoryTarget& target, const math::Vector6d& motionA,
                                                         const math::Vector6d& motionB, const DeviceReadings& device,
                                                         TrajectoryLimiterH5& limiter,
                                                         TorqueOverloadCalculatorH5& calculator,
                                                         const ComplianceSettings& settings, int32_t userValue) {
  const math::Q& q = target.positions;
  const math::Vector6d& qd = target.scalableSpeeds;
  const math::Vector3d elbow = kinematics::forwardKinematicsElbow(q, links).translation;
  const math::Transform3d flange = kinematics::forwardKinematicsFlange(q, links);
  const double elbowRadius = geometryConf.getElbowRadius();

  math::Vector3d elbowVelocity;
  math::Vector3d elbowBias;
  SphereMotions toolMotions;
  const SafetyKinematicState* state = limiter.getKinematicState();
  if (state != nullptr) {
    elbowVelocity = state->getElbowState().getLinearVelocity(qd);
    elbowBias = state->getElbowState().getBiasAcceleration(qd);
    toolMotions = SphereMotions(qd, *state);
  }

  const TriggerPlanes& planes = setup.getTriggerPlanes();
  const SafetySpheres& spheres = setup.getToolSpheres().getSpheres();
  // Index j selects both a sphere and its motion, so the loop must not run past the shorter list.
  const unsigned sphereCount = std::min(spheres.getCount(), toolMotions.getCount());
  // The marked byte has one bit for each of eight planes; a further plane could not be recorded.
  const std::size_t planeCount = std::min<std::size_t>(planes.getPlanes().size(), kPlanes);

  KeepLeast<PlaneImpactTime> least{PlaneImpactTime()};
  for (unsigned i = 0; i < planeCount; ++i) {
    const LimitPlane& plane = planes.getPlane(i);
    const uint8_t bit = static_cast<uint8_t>(1u << i);
    if (plane.hasZeroNormal()) {
      marked = static_cast<uint8_t>(marked & ~bit);
      continue;
    }
    // Stays true for a plane that restricts nothing, which is thus released too. Between 0 and 2 s
    // an earlier mark is kept, so it does not flicker around one threshold. As the times are
    // already 0.1 s short, a predicted contact must be at least 2.1 s away for release.
    bool far = true;
    if (planes.planeRestrictsElbow(i)) {
      const PlaneImpactTime r = planeImpactTime(plane, static_cast<int32_t>(i), elbow, elbowRadius, elbowVelocity,
                                                elbowBias);
      far = r.getTime() >= 2.0;
      least.keep(r);
    }
    for (unsigned j = 0; j < sphereCount; ++j) {
      const SafetySphere& sphere = spheres.getSphere(j);
      if (!sphereApplies(sphere, planes, i)) continue;
      const SphereMotion& motion = toolMotions.getMotion(j);
      const math::Vector3d centre = flange * sphere.getCenter();
      const PlaneImpactTime r = planeImpactTime(plane, static_cast<int32_t>(i), centre, sphere.getRadius(),
                                                motion.velocity.getTranslation(),
                                                motion.acceleration.getTranslation());
      far = far && r.getTime() >= 2.0;
      least.keep(r);
    }
    if (far) marked = static_cast<uint8_t>(marked & ~bit);
  }

  TriggerPlaneState result;
  const PlaneImpactTime& nearest = least.get();
  // Only the nearest impact gets the slowdown test; the other planes are marked in this cycle by
  // planeImpactTime alone.
  if (nearest.hasPlane() && !nearest.isImmediate()) {
    // Can the arm slow down to the reduced limits before the plane? The
    // reduced limits' scale S of the target, without transition or
    // prevention, torques only.
    TrajectoryTarget reducedTarget = target;
    reducedTarget.accelerations = motionA;
    reducedTarget.unscalableAccelerations = motionB;
    const ComplianceResult reduced =
        limiter.checkTrajectory(reducedTarget, MotionRecord(), 1.0, device, setup.getSafetyLimits(2), calculator,
                                settings, false, false, 5, true);
    const double s = reduced.getScale();
    // The time to cover the remaining way while the speed falls linearly from full to s, at a mean
    // of (1 + s) / 2. With 0.6 s left and s = 0.5 this gives 0.8 s.
    const double u = 2.0 * nearest.getTime() / (1.0 + s);
    const uint8_t bit = static_cast<uint8_t>(1u << nearest.getPlaneIndex());
    // The descent to the reduced limits lowers the scale by at most one
    // bounded-decrease step a cycle (the control period over the reduced
    // set's stopping time, at most 0.5 s): the plane is marked once the time
    // left before the plane's own 0.1 s mark falls to what that descent
    // takes, so the arm is within the reduced limits when it gets there.
    const double present = limiter.getTimeScale().getScale();
    // A present scale of 1, s = 0.4 and a stopping time of 0.4 s give 0.24 s. A present scale at
    // or below s gives 0, and the tests further down decide.
    const double descent =
        std::fmax(0.0, present - s) * std::fmin(setup.getSafetyLimits(2).getMaxStoppingTime(), 0.5);
    if (nearest.getTime() <= descent) {
      marked = static_cast<uint8_t>(marked | bit);
    } else if (userValue == 1 && u < 0.4) {
      // From 0.4 s on, the overload test below still decides for userValue 1 as well.
      marked = static_cast<uint8_t>(marked | bit);
    } else {
      const Overload overload = calculator.overloadDuringStop(u, s, q, qd, true, false);
      if (overload.value > 1.0) marked = static_cast<uint8_t>(marked | bit);
    }
    result.slowdownTime = u;
  } else {
    // Also reached for an immediate impact, so this value alone does not mean that no plane is
    // near; anyMarked must be read with it.
    result.slowdownTime = std::numeric_limits<double>::max();
  }
  result.anyMarked = marked != 0;
  return result;
}

bool PlaneImpactChecker::isBeyondTriggerPlane(const math::Q& q) const {
  const math::Vector3d elbow = kinematics::forwardKinematicsElbow(q, links).translation;
  const math::Transform3d flange = kinematics::forwardKinematicsFlange(q, links);
  const double elbowRadius = geometryConf.getElbowRadius();
  const TriggerPlanes& planes = setup.getTriggerPlanes();
  const SafetySpheres& spheres = setup.getToolSpheres().getSpheres();
  const std::size_t planeCount = std::min<std::size_t>(planes.getPlanes().size(), kPlanes);
  for (unsigned i = 0; i < planeCount; ++i) {
    const LimitPlane& plane = planes.getPlane(i);
    if (plane.hasZeroNormal()) continue;
    // The tolerance counts a sphere that just touches the plane as beyond it.
    if (planes.planeRestrictsElbow(i) && signedDistance(plane, elbow) - elbowRadius <= kEps) return true;
    for (unsigned j = 0; j < spheres.getCount(); ++j) {
      const SafetySphere& sphere = spheres.getSphere(j);
      if (!sphereApplies(sphere, planes, i)) continue;
      if (signedDistance(plane, flange * sphere.getCenter()) - sphere.getRadius() <= kEps) return true;
    }
  }
  return false;
}

bool PositionVelocityConsistencyChecker::checkForPositionAndVelocityInconsistency(const runtime::Setpoint& setpoint,
                                                                                 const math::Vector6d& lastQ,
                                                                                 double dt, int32_t argument) {
  if (argument == 1 || argument == 3) return false;
  math::Vector6d delta;
  for (unsigned i = 0; i < 6; ++i) delta[i] = setpoint.positions.getTotalAngle(i) - lastQ[i];
  // Without wrapping, a difference of a whole turn over a short dt would explain almost any speed
  // and hide an inconsistency.
  delta.wrapAngles(-M_PI, M_PI);
  double largest = -std::numeric_limits<double>::infinity();
  for (unsigned i = 0; i < 6; ++i) {
    // With dt = 0.002 s, a step of 0.002 rad and a limit of 40 rad/s^2, speeds up to 1 + 0.2 = 1.2
    // rad/s are explained; dt must be positive.
    const double e = std::fabs(setpoint.speeds[i]) - (std::fabs(delta[i]) / dt + 2.5 * accelerationLimits[i] * dt);
    largest = std::fmax(largest, e);
  }
  if (largest > 0.0) {
    ++inconsistentCount;
    utility::log(utility::LOG_WARNING, "%s", "checkForPositionAndVelocityInconsistency");
    // The first inconsistent call only logs; later ones return true until a consistent call resets
    // the count.
    return inconsistentCount > 1;
  }
  inconsistentCount = 0;
  return false;
}

}  // namespace safety
