#pragma once
// trajectory::TrapTrajectory: a point-to-point joint move in which all six
// joints start and stop together along a straight line in joint space. The
// joint with the largest displacement gets a trapezoid (or, when too short,
// a triangle) of speed; every other joint follows it scaled by its own
// displacement.
//
// Each phase is a polynomial in absolute time t (not time since the phase
// began): position A + B*t + C*t^2/2, velocity B + C*t, acceleration C.
// Phase 1 covers t < t1, phase 2 t1 <= t < t2, phase 3 t2 <= t <= t3.
//
// A plain value, all zero after default construction, set by plan() and
// immutable while it is sampled.

#include <iosfwd>

#include "vkcontrol/trajectory/Trajectory.h"

namespace trajectory {

class TrapTrajectory : public ThreePhaseJointTrajectory {
 public:
  TrapTrajectory() = default;

  double getDuration() const override { return t3; }
  int getProfileOrder() const override { return 1; }
  // Before 0 the start position; after t3 the position at t3 continued at
  // the velocity at t3.
  math::Vector6d getPos(double t) const override;
  // Zero before 0; from t2 on the phase-3 velocity at min(t, t3).
  math::Vector6d getVel(double t) const override;
  // The phase's acceleration, t3 included in phase 3. Outside [0, t3] it
  // writes a line to the standard error stream and returns zeros.
  math::Vector6d getAcc(double t) const override;
  int getPhase(double t) const override;
  // Twelve lines "name = value", in field order.
  std::ostream& printOn(std::ostream& os) const override;
  double getAccelerationEndTime() const override { return t1; }
  double getDecelerationStartTime() const override { return t2; }
  math::Vector6d getCruiseVel() const override { return qdCruise; }

  // Plans the synchronised trapezoid from qStart to qEnd with positive
  // acceleration, deceleration (rad/s^2) and speed (rad/s). Sets every
  // field. A move of zero length gives a plan at rest at qStart with all
  // times 0.
  virtual void plan(const math::Vector6d& qStart, const math::Vector6d& qEnd, double acceleration,
                    double deceleration, double speed);

  math::Vector6d qStart;
  math::Vector6d qdStart;
  math::Vector6d qddStart;
  math::Vector6d qCruiseBegin;
  math::Vector6d qdCruise;
  math::Vector6d qddCruise;
  math::Vector6d qDecelerationBegin;
  math::Vector6d qdDecelerationBegin;
  math::Vector6d qddDeceleration;
  double t1 = 0.0;
  double t2 = 0.0;
  double t3 = 0.0;

 protected:
  // The accelerating half from p to q: accelerate, then hold the cruise
  // speed until q is reached at t3 (phase 3 repeats phase 2).
  void planAcceleratingHalf(const math::Vector6d& p, const math::Vector6d& q, double acceleration, double speed);
  // Resets every field to the plan at rest at position q.
  void planAtRest(const math::Vector6d& q);
  // The twelve field lines.
  std::ostream& printFields(std::ostream& os) const;
};

// The largest |b[i] - a[i]| over the six joints.
double largestDisplacement(const math::Vector6d& a, const math::Vector6d& b);

}  // namespace trajectory

VK_CONTAINER_TYPE_NAME(trajectory::TrapTrajectory);
