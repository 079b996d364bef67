#pragma once
// The kinematic state of the points the safety checks watch: the centres of
// up to three tool spheres fixed to the flange, and the elbow. For the joint
// positions and speeds of one cycle it holds each point's position in the
// base frame, its geometric Jacobian and the Jacobian's time derivative, so
// that every check of the cycle can ask for a point's linear velocity, the
// velocity-product part of its acceleration, or the tool's angular velocity
// for any joint-speed vector with one small matrix-vector product.
//
// Sharing. The state has no lock and is updated and read on the control
// thread only (its owner, the compliance checker, refreshes it once per cycle
// before the checks read it). It points to two things it does not own:
//   - the link set: the owner's copy of the calibrated links, which the owner
//     refreshes from the kinematic model at the start of the cycle (the model
//     hands calibrated links out only as a copy); the pointed-to set must
//     stay put while the state lives;
//   - the tool spheres: the spheres of the safety setup's tool-sphere set,
//     which a reload of the configuration rewrites in place. update() and the
//     sphere queries may therefore run only while the caller holds an owning
//     Setup::CycleGuard; in a cycle where the guard does not own the setup
//     lock the caller keeps last cycle's state and does not call update().
// A short-lived instance for a candidate position (built by a script
// function) follows the same rule.
//
// update() evaluates forward kinematics and Jacobians; every other operation
// answers from the stored values. Storage is fixed at construction: nothing
// is allocated per cycle.

#include <array>
#include <string>

#include "driverH5/safety/ToolSpheres.h"
#include "math/FixedVector.h"
#include "math/Matrix.h"
#include "math/Q.h"
#include "vkcontrol/kinematics/Links.h"

namespace safety {

// One tool-sphere centre. All zero until set.
class ToolKinematicState {
 public:
  ToolKinematicState() = default;
  virtual ~ToolKinematicState() = default;
  ToolKinematicState(const ToolKinematicState&) = default;
  ToolKinematicState& operator=(const ToolKinematicState&) = default;

  virtual const math::Vector3d& getPosition() const { return x; }
  // Rows 0-2 of J * qd.
  virtual math::Vector3d getLinearVelocity(const math::Vector6d& qd) const;
  // Rows 0-2 of Jd * qd: the acceleration at zero joint accelerations.
  virtual math::Vector3d getBiasAcceleration(const math::Vector6d& qd) const;
  // Rows 3-5 of J * qd.
  virtual math::Vector3d getAngularVelocity(const math::Vector6d& qd) const;

  void set(const math::Vector3d& position, const math::Matrix6d& jacobian, const math::Matrix6d& derivative);
  std::string toString() const;

  math::Vector3d x;
  math::Matrix6d J;
  math::Matrix6d Jd;
};

// The elbow point; depends on joints 1 and 2 only.
class ElbowKinematicState {
 public:
  explicit ElbowKinematicState(double radius_) : radius(radius_) {}
  virtual ~ElbowKinematicState() = default;
  ElbowKinematicState(const ElbowKinematicState&) = default;
  ElbowKinematicState& operator=(const ElbowKinematicState&) = default;

  virtual const math::Vector3d& getPosition() const { return x; }
  // Rows 0-2 of J * (qd0, qd1).
  virtual math::Vector3d getLinearVelocity(const math::Vector6d& qd) const;
  // Rows 0-2 of Jd * (qd0, qd1).
  virtual math::Vector3d getBiasAcceleration(const math::Vector6d& qd) const;
  virtual double getRadius() const { return radius; }

  void set(const math::Vector3d& position, const math::Matrix6x2& jacobian, const math::Matrix6x2& derivative);
  std::string toString() const;

  double radius = 0.0;
  math::Vector3d x;
  math::Matrix6x2 J;
  math::Matrix6x2 Jd;
};

class SafetyKinematicState {
 public:
  static constexpr unsigned kToolStates = 3;

  // Nothing is computed until the first update: every query answers from
  // zeros.
  SafetyKinematicState(const SafetySpheres* spheres, const kinematics::Links* links, double elbowRadius);
  virtual ~SafetyKinematicState() = default;
  SafetyKinematicState(const SafetyKinematicState&) = default;
  SafetyKinematicState& operator=(const SafetyKinematicState&) = default;

  // Unchecked: index below getSphereCount().
  virtual const ToolKinematicState& getToolState(unsigned index) const { return kinematicStateVector[index]; }
  virtual const ElbowKinematicState& getElbowState() const { return elbowState; }
  // The largest linear speed of the elbow and of every configured sphere
  // centre.
  virtual double getMaxLinearSpeed(const math::Vector6d& qd) const;
  virtual double getSphereRadius(unsigned index) const;
  // The tool's angular velocity (all spheres sit on the one rigid tool, so
  // sphere 0 stands for all); zero without a configured sphere.
  virtual math::Vector3d getToolAngularVelocity(const math::Vector6d& qd) const;
  virtual const SafetySpheres* getToolSpheres() const { return toolSpheres; }
  virtual unsigned getSphereCount() const;

  // The state of exactly this q, qd (no history).
  void update(const math::Q& q, const math::Vector6d& qd);
  const kinematics::Links* getSafetyLinks() const { return safetyLinks; }
  std::string toString() const;

 private:
  ElbowKinematicState elbowState;
  std::array<ToolKinematicState, kToolStates> kinematicStateVector{};
  const kinematics::Links* safetyLinks;
  const SafetySpheres* toolSpheres;
};

}  // namespace safety
