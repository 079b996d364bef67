#pragma once
// The motion of the safety spheres at one instant.
//
// The four motion operations of a safety sphere (velocity and bias
// acceleration of a tool sphere, velocity and acceleration of the elbow) need
// the kinematics, which the sphere's own library does not link; they are
// free functions here, beside the motions that use them.
//
// SphereMotion: a sphere with the twist of its centre (linear velocity, then
// angular velocity) and its acceleration. SphereMotions: a fixed-capacity
// list of four motions (three tool spheres and the elbow). Both are values
// built, used and dropped within one check; nothing allocates.

#include <cstddef>
#include <string>

#include "driverH5/safety/SafetySphere.h"
#include "driverH5/safety/ToolSpheres.h"
#include "math/FixedVector.h"
#include "vkcontrol/kinematics/Links.h"
#include "vkcontrol/runtime/Setpoint.h"

namespace safety {

class SafetyKinematicState;

// Forward velocity of a TCP at the sphere centre (identity rotation) for the
// setpoint's positions and speeds.
math::Vector6d getToolVelocity(const SafetySphere& sphere, const runtime::Setpoint& setpoint,
                               const kinematics::Links& links);
// Forward acceleration of that TCP at zero joint accelerations.
math::Vector6d getToolBiasAcceleration(const SafetySphere& sphere, const runtime::Setpoint& setpoint,
                                       const kinematics::Links& links);
// Elbow Jacobian times the first two joint speeds (the sphere's centre is not
// used).
math::Vector6d getElbowVelocity(const SafetySphere& sphere, const runtime::Setpoint& setpoint,
                                const kinematics::Links& links);
// Elbow Jacobian times the first two accelerations plus its derivative times
// the first two speeds.
math::Vector6d getElbowAcceleration(const SafetySphere& sphere, const runtime::Setpoint& setpoint,
                                    const kinematics::Links& links);

class SphereMotion {
 public:
  SphereMotion() = default;
  SphereMotion(const SafetySphere& sphere_, const math::Vector6d& velocity_, const math::Vector6d& acceleration_)
      : sphere(sphere_), velocity(velocity_), acceleration(acceleration_) {}
  virtual ~SphereMotion() = default;
  SphereMotion(const SphereMotion&) = default;
  SphereMotion& operator=(const SphereMotion&) = default;

  // The sphere's fastest surface velocity for its twist.
  virtual math::Vector3d getFastestSurfaceVelocity() const;
  std::string toString() const;

  SafetySphere sphere;
  math::Vector6d velocity;
  math::Vector6d acceleration;
};

class SphereMotions {
 public:
  static constexpr std::size_t kCapacity = 4;

  SphereMotions() = default;
  SphereMotions(const SafetySphere& sphere, const math::Vector6d& velocity, const math::Vector6d& acceleration);
  // One motion per tool sphere from the setpoint.
  SphereMotions(const runtime::Setpoint& setpoint, const SafetySpheres& spheres, const kinematics::Links& links);
  // One motion per tool sphere of the kinematic state: linear velocity and
  // bias acceleration of its centre, angular parts zero.
  SphereMotions(const math::Vector6d& qd, const SafetyKinematicState& state);
  // The elbow motion alone.
  SphereMotions(const runtime::Setpoint& setpoint, const math::Vector3d& centre, double radius,
                const kinematics::Links& links);
  virtual ~SphereMotions() = default;
  SphereMotions(const SphereMotions&) = default;
  SphereMotions& operator=(const SphereMotions&) = default;

  virtual unsigned getCount() const { return count_; }
  // Unchecked: index below getCount().
  virtual const SphereMotion& getMotion(unsigned index) const { return motions_[index]; }
  virtual SphereMotion& getMotion(unsigned index) { return motions_[index]; }

  // A fifth motion throws std::length_error "Exceed the FixedVector length.".
  void add(const SphereMotion& motion);
  void add(const SafetySphere& sphere, const math::Vector6d& velocity, const math::Vector6d& acceleration);
  void addElbow(const runtime::Setpoint& setpoint, const math::Vector3d& centre, double radius,
                const kinematics::Links& links);

  // Of the motions' fastest surface velocities the one of largest norm,
  // starting from zero; ties keep the earlier and a value without a number
  // never replaces the kept one. Zero for an empty list.
  math::Vector3d getFastestSurfaceVelocity() const;
  std::string toString() const;

 private:
  SphereMotion motions_[kCapacity];
  unsigned count_ = 0;
};

}  // namespace safety
