#pragma once
// Cartesian trajectory steppers: they execute a Cartesian trajectory in joint
// space one control cycle at a time. Each advances its own clock, samples the
// trajectory's pose and tool velocity and writes joint positions, speeds and
// accelerations into the setpoint passed in.
//
// InverseKinematicsCartesianTrajectoryStepper solves inverse kinematics at
// every step. CLIK integrates the joint speeds of the tool velocity with a
// fourth-order Runge-Kutta step and feeds the measured tool-pose error back
// through a gain matrix, clamped to 0.005 per component.
//
// A stepper points to the trajectory it follows without owning it; the owner
// that keeps both re-seats the pointer with rebind() when it is copied. A
// step with dt exactly 0 changes nothing. Nothing here allocates.

#include "math/FixedVector.h"
#include "math/Matrix.h"
#include "math/Q.h"
#include "math/Transform3d.h"
#include "vkcontrol/kinematics/InverseKinematics.h"
#include "vkcontrol/kinematics/Links.h"
#include "vkcontrol/trajectory/JointSetpoint.h"
#include "vkcontrol/trajectory/Trajectory.h"
#include "vkcontrol/trajectory/VariantContainer.h"

namespace trajectory {

// -1.0 for a negative argument, +1.0 otherwise (0 included).
inline double stepperSign(double x) { return x < 0.0 ? -1.0 : 1.0; }

class CartesianTrajectoryStepper {
 public:
  virtual ~CartesianTrajectoryStepper() = default;
  virtual void step(double dt, JointSetpoint& setpoint, const math::Transform3d& tcp,
                    const kinematics::Links& links) = 0;
  virtual void stepInMovingFrame(double dt, JointSetpoint& setpoint, const math::Transform3d& tcp,
                                 const kinematics::Links& links, const math::Transform3d& frame,
                                 const math::Vector6d& frameSpeed) = 0;
  // Points the stepper at another trajectory (the copy its owner now holds).
  virtual void rebind(const CartesianTrajectory* trajectory) = 0;
};

class InverseKinematicsCartesianTrajectoryStepper : public CartesianTrajectoryStepper {
 public:
  InverseKinematicsCartesianTrajectoryStepper(const CartesianTrajectory* trajectory, double t0,
                                              const math::Vector6d& qd0)
      : trajectory_(trajectory), t_(t0), previousSpeeds_(qd0) {}

  void step(double dt, JointSetpoint& setpoint, const math::Transform3d& tcp,
            const kinematics::Links& links) override;
  void stepInMovingFrame(double dt, JointSetpoint& setpoint, const math::Transform3d& tcp,
                         const kinematics::Links& links, const math::Transform3d& frame,
                         const math::Vector6d& frameSpeed) override;
  void rebind(const CartesianTrajectory* trajectory) override { trajectory_ = trajectory; }

  double getTime() const { return t_; }
  const CartesianTrajectory* getTrajectory() const { return trajectory_; }

  // Solves now the joints and speeds that step(dt, setpoint, tcp, links)
  // would solve next, and keeps them: the step taken later with the same
  // target pose, tool velocity, seed positions, tool and links uses them
  // instead of solving again. An owner calls it in the cycle before a cycle
  // that has more to do. The stepper's clock and speeds are not touched.
  void prepareStep(double dt, const JointSetpoint& setpoint, const math::Transform3d& tcp,
                   const kinematics::Links& links);

 private:
  // The solution kept by prepareStep, with every input it was solved from.
  struct PreparedSolve {
    bool valid = false;
    kinematics::InverseKinematicsMemo::Key key{};
    math::Vector6d velocity;
    math::Q positions;
    math::Vector6d speeds;
  };

  void solve(double dt, JointSetpoint& setpoint, const math::Transform3d& target, const math::Vector6d& velocity,
             const math::Transform3d& tcp, const kinematics::Links& links);

  const CartesianTrajectory* trajectory_;
  double t_;
  math::Vector6d previousSpeeds_;
  PreparedSolve prepared_;
};

// The Runge-Kutta integrator of CLIK: total joint angles y, the stage
// derivatives and the frame in which the trajectory is given.
class ClikIntegrator {
 public:
  ClikIntegrator() = default;
  ClikIntegrator(const CartesianTrajectory* trajectory, double t0, const math::Vector6d& y0)
      : y(y0), time(t0), trajectory(trajectory) {}

  // One step over h with feedback u (tool velocity, linear then angular);
  // returns the new total angles, and k1 holds the joint speeds there.
  const math::Vector6d& integrate(double h, const math::Vector6d& u, const math::Transform3d& tcp,
                                  const kinematics::Links& links);
  // Joint speeds for time tau and total angles q.
  math::Vector6d derivative(double tau, const math::Vector6d& q, const math::Vector6d& u,
                            const math::Transform3d& tcp, const kinematics::Links& links) const;

  math::Vector6d y;
  math::Vector6d k1, k2, k3, k4;
  double time = 0.0;
  bool k1Pending = true;
  const CartesianTrajectory* trajectory = nullptr;
  math::Transform3d frame;
  math::Vector6d frameSpeed;
};

class CLIK : public CartesianTrajectoryStepper {
 public:
  static constexpr double kFeedbackLimit = 0.005;

  CLIK(const CartesianTrajectory* trajectory, double t0, const math::Q& q0, const math::Vector6d& qd0,
       const math::Rotation3d& Kp, const math::Rotation3d& Ko);

  void step(double dt, JointSetpoint& setpoint, const math::Transform3d& tcp,
            const kinematics::Links& links) override;
  void stepInMovingFrame(double dt, JointSetpoint& setpoint, const math::Transform3d& tcp,
                         const kinematics::Links& links, const math::Transform3d& frame,
                         const math::Vector6d& frameSpeed) override;
  void rebind(const CartesianTrajectory* trajectory) override {
    trajectory_ = trajectory;
    integrator_.trajectory = trajectory;
  }

  double getTime() const { return t_; }
  const math::Vector6d& getError() const { return e_; }
  const math::Matrix6d& getGain() const { return K_; }
  const CartesianTrajectory* getTrajectory() const { return trajectory_; }
  const ClikIntegrator& getIntegrator() const { return integrator_; }
  // K * e with each component clamped to the feedback limit.
  math::Vector6d feedback() const;
  // The error between a desired and an actual pose vector: the position
  // difference, then the shorter of -r_d - r_a and r_d - r_a (ties give the
  // second).
  static math::Vector6d poseError(const math::Vector6d& desired, const math::Vector6d& actual);

 private:
  void advance(double dt, JointSetpoint& setpoint, const math::Transform3d& tcp, const kinematics::Links& links,
               const math::Vector6d& desired, bool writePhase);

  const CartesianTrajectory* trajectory_;
  double t_;
  math::Matrix6d K_;
  math::Vector6d e_;
  math::Vector6d previousSpeeds_;
  ClikIntegrator integrator_;
};

using CartesianTrajectoryStepperVariant =
    container::VariantContainer<CartesianTrajectoryStepper, InverseKinematicsCartesianTrajectoryStepper, CLIK>;

}  // namespace trajectory

VK_CONTAINER_TYPE_NAME(trajectory::CartesianTrajectoryStepper);
VK_CONTAINER_TYPE_NAME(trajectory::InverseKinematicsCartesianTrajectoryStepper);
VK_CONTAINER_TYPE_NAME(trajectory::CLIK);
