/*
 * Turns joint motion into the velocity and acceleration of sphere centres and finds the fastest
 * surface point among them. The constructors take either a setpoint, through the free kinematics
 * functions, or a ready kinematic state, and put each result through add, which guards the fixed
 * capacity. The surface query then asks each stored motion in turn and keeps the largest answer.
 */
#include "driverH5/safety/checks/SphereMotion.h"

#include <sstream>
#include <stdexcept>

#include "driverH5/safety/checks/SafetyKinematicState.h"
#include "math/Transform3d.h"
#include "vkcontrol/kinematics/Kinematics.h"

namespace safety {

namespace {

// Places a TCP at the sphere centre without rotation, so the kinematics calls yield the motion of
// the centre itself.
math::Transform3d centreTcp(const SafetySphere& sphere) {
  return math::Transform3d(math::Rotation3d::identity(), sphere.getCenter());
}

// Fills the angular half with zeros, for sources that give only the velocity or acceleration of a
// point.
math::Vector6d linearOnly(const math::Vector3d& v) { return math::Vector6d(v[0], v[1], v[2], 0.0, 0.0, 0.0); }

void writeSix(std::ostream& os, const math::Vector6d& v) {
  os << "[";
  for (int i = 0; i < 6; ++i) os << (i == 0 ? "" : ", ") << v[i];
  os << "]";
}

}  // namespace

math::Vector6d getToolVelocity(const SafetySphere& sphere, const runtime::Setpoint& setpoint,
                               const kinematics::Links& links) {
  return kinematics::forwardVelocity(setpoint.positions, setpoint.speeds, centreTcp(sphere), links);
}

math::Vector6d getToolBiasAcceleration(const SafetySphere& sphere, const runtime::Setpoint& setpoint,
                                       const kinematics::Links& links) {
  return kinematics::forwardAcceleration(setpoint.positions, setpoint.speeds, math::Vector6d(), centreTcp(sphere),
                                         links);
}

math::Vector6d getElbowVelocity(const SafetySphere&, const runtime::Setpoint& setpoint,
                                const kinematics::Links& links) {
  const math::Matrix6x2 j = kinematics::elbowJacobian(setpoint.positions, links);
  // Only the first two joints enter, because the Jacobian has two columns; the other four speeds
  // have no effect here.
  return j * math::Vector2d(setpoint.speeds[0], setpoint.speeds[1]);
}

math::Vector6d getElbowAcceleration(const SafetySphere&, const runtime::Setpoint& setpoint,
                                    const kinematics::Links& links) {
  const math::Matrix6x2 j = kinematics::elbowJacobian(setpoint.positions, links);
  const math::Matrix6x2 jd = kinematics::elbowJacobianDerivative(setpoint.positions, setpoint.speeds, links);
  // Product rule on velocity = J * speeds: the first term carries the joint accelerations, the
  // second the change of J while the arm moves. Without the second term, an arm turning at
  // constant speed would show no elbow acceleration.
  return j * math::Vector2d(setpoint.accelerations[0], setpoint.accelerations[1]) +
         jd * math::Vector2d(setpoint.speeds[0], setpoint.speeds[1]);
}

math::Vector3d SphereMotion::getFastestSurfaceVelocity() const { return sphere.maxSurfaceVelocity(velocity); }

std::string SphereMotion::toString() const {
  std::ostringstream os;
  os << "sphere=" << sphere.toString() << "\n";
  os << "velocity=";
  writeSix(os, velocity);
  os << "\n";
  os << "accelleration=";
  writeSix(os, acceleration);
  return os.str();
}

SphereMotions::SphereMotions(const SafetySphere& sphere, const math::Vector6d& velocity,
                             const math::Vector6d& acceleration) {
  add(sphere, velocity, acceleration);
}

SphereMotions::SphereMotions(const runtime::Setpoint& setpoint, const SafetySpheres& spheres,
                             const kinematics::Links& links) {
  for (unsigned i = 0; i < spheres.getCount(); ++i) {
    const SafetySphere& s = spheres.getSphere(i);
    // The setpoint's own joint accelerations are left out for tool spheres, whereas addElbow
    // includes them, so the two kinds of stored acceleration do not mean the same thing.
    add(s, getToolVelocity(s, setpoint, links), getToolBiasAcceleration(s, setpoint, links));
  }
}

SphereMotions::SphereMotions(const math::Vector6d& qd, const SafetyKinematicState& state) {
  const unsigned n = state.getSphereCount();
  for (unsigned i = 0; i < n; ++i) {
    const ToolKinematicState& tool = state.getToolState(i);
    // The state must have been built with tool spheres, since sphere i and tool state i are read
    // as a pair.
    add(state.getToolSpheres()->getSphere(i), linearOnly(tool.getLinearVelocity(qd)),
        linearOnly(tool.getBiasAcceleration(qd)));
  }
}

SphereMotions::SphereMotions(const runtime::Setpoint& setpoint, const math::Vector3d& centre, double radius,
                             const kinematics::Links& links) {
  addElbow(setpoint, centre, radius, links);
}

void SphereMotions::add(const SphereMotion& motion) {
  // Tested before the write, so a refused motion leaves the list and its count unchanged. The
  // constructors come through here too, so a fifth tool sphere makes construction throw.
  if (count_ >= kCapacity) throw std::length_error("Exceed the FixedVector length.");
  motions_[count_++] = motion;
}

void SphereMotions::add(const SafetySphere& sphere, const math::Vector6d& velocity,
                        const math::Vector6d& acceleration) {
  add(SphereMotion(sphere, velocity, acceleration));
}

void SphereMotions::addElbow(const runtime::Setpoint& setpoint, const math::Vector3d& centre, double radius,
                             const kinematics::Links& links) {
  // One sphere object serves both as the stored shape and as the argument of the two elbow
  // functions, which ignore it and work from the joint values alone.
  const SafetySphere sphere(centre, radius, false);
  add(sphere, getElbowVelocity(sphere, setpoint, links), getElbowAcceleration(sphere, setpoint, links));
}

math::Vector3d SphereMotions::getFastestSurfaceVelocity() const {
  math::Vector3d best;
  double bestNorm = 0.0;
  for (unsigned i = 0; i < count_; ++i) {
    const math::Vector3d v = motions_[i].getFastestSurfaceVelocity();
    const double n = v.norm();
    // Norms of 0.3, 0.5 and 0.5 select the second motion.
    if (n > bestNorm) {  // strict, and false for NaN
      best = v;
      bestNorm = n;
    }
  }
  return best;
}

std::string SphereMotions::toString() const {
  std::ostringstream os;
  for (unsigned i = 0; i < count_; ++i) os << "sphereMotion: " << i << "\n" << motions_[i].toString() << "\n";
  return os.str();
}

}  // namespace safety
