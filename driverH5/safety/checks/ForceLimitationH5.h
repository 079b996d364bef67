#pragma once
// safety::ForceLimitationH5: turns the force and power limits of the active
// limit set into six joint torque limits (N m). The limits are chosen so that
// no point of the arm that may touch something (the elbow and every tool
// sphere) pushes with more than the configured force, and so that the
// mechanical power at the present joint speeds stays within the configured
// power.
//
// The object keeps only its three parameters and three configuration
// pointers; every call computes from its arguments and allocates nothing.
// The low-level command builder calls it from its own thread: the caller
// hands it the force, power and sphere values it read under the setup's
// guard, so nothing here reads state that another thread rewrites.

#include <cstdint>

#include "driverH5/safety/SafetyLimits.h"
#include "driverH5/safety/ToolSpheres.h"
#include "math/FixedVector.h"
#include "math/Q.h"
#include "vkcontrol/configuration/IGeometryConf.h"
#include "vkcontrol/configuration/IJointConf.h"
#include "vkcontrol/configuration/RobotKinematicModel.h"

namespace safety {

// The force-limitation record of the robot-type parameter set.
struct ForceLimitationParameters {
  // Lever of joint 1's force floor, metres.
  double leverScale = 0.0;
  // Torque subtracted from that floor, N m.
  double leverOffset = 0.0;
  // Non-zero: the wrist joints' floor comes from joint 6's torque window and
  // the force instead of their own window minimum.
  int32_t wristFloorFromWindow = 0;
};

class ForceLimitationH5 {
 public:
  // The value of a joint that nothing limits.
  static constexpr double kNoLimit = 10000.0;

  // None of the pointers is owned; all must outlive the object.
  ForceLimitationH5(const ForceLimitationParameters& parameters, const configuration::IJointConf* jointConf,
                    const configuration::RobotKinematicModel* model, const configuration::IGeometryConf* geometry);
  virtual ~ForceLimitationH5() = default;

  // q, qd: the commanded positions and speeds; force, elbowForce: the TCP
  // and elbow force limits (N); power: the power limit (W); windowMin,
  // windowMax: the joints' torque windows; spheres: the tool spheres in the
  // flange frame. A force or power limit that is NaN or not positive counts
  // as 0 (nothing allowed); speeds with a NaN give 0 for every joint, their
  // power being unknown.
  virtual math::Vector6d computeTorqueLimits(const math::Q& q, const math::Vector6d& qd, double force,
                                             double elbowForce, double power, const math::Vector6d& windowMin,
                                             const math::Vector6d& windowMax, const SafetySpheres& spheres) const;

  // The inputs gathered as the compliance checker does: F, Fe and P of the
  // given (active) limit set, the torque windows of the joint records and the
  // spheres of the tool-sphere set. The caller holds the setup's guard.
  math::Vector6d computeTorqueLimits(const math::Q& q, const math::Vector6d& qd, const SafetyLimitsH5& limits,
                                     const ToolSphereSet& toolSpheres) const;

  // The force margin: x / 3 below 75 N, else 25 N.
  static double forceMargin(double x);
  // A force or power limit as the computation uses it: 0 for one that is
  // NaN or not positive.
  static double allowed(double limit);
  // The smallest lever of joint 1 for the force limit x; only defined for
  // x > 0 (see jointOneTorque).
  double minimumLever(double x) const;
  // x * max(minimumLever(x), distance): joint 1's torque for the force limit
  // x at a point this far from the base axis. 0 when x <= 0, so that a zero
  // force limit (a failed load leaves one) gives the tightest limit instead
  // of a NaN that would leave the joint unlimited.
  double jointOneTorque(double x, double distance) const;

  const ForceLimitationParameters& getParameters() const { return parameters; }

 private:
  ForceLimitationParameters parameters;
  const configuration::IJointConf* jointConf;
  const configuration::RobotKinematicModel* model;
  const configuration::IGeometryConf* geometry;
};

}  // namespace safety
