#pragma once
// safety::PositionLimitCheckerH5: decides each cycle whether the commanded
// motion can still be stopped before it breaks a position limit of the
// active limit set: the joint ranges, the safety planes for the tool spheres
// and the elbow, the tool orientation cone, the clearance between tool and
// lower arm, and the ranges of external axes. For each limit it predicts,
// from the present position, the next cycle's position and the present
// speed (and, for points, acceleration), the time left until the limit is
// reached, as a StoppingTime carrying the limit's protective-stop error. The
// least of these is kept; a protective stop is reported only when the arm
// cannot come to rest within that time without overloading its joints, or
// when an external axis cannot decelerate in time.
//
// Everything runs on the control thread under an owning Setup::CycleGuard:
// the limit sets and the tool-sphere set are read in place, never copied.
// Nothing allocates.

#include <array>
#include <cstdint>

#include "driverH5/safety/LimitPlane.h"
#include "driverH5/safety/Setup.h"
#include "driverH5/safety/checks/DetectClampingBetweenLowerArmAndWrist.h"
#include "driverH5/safety/checks/SafetyKinematicState.h"
#include "driverH5/safety/checks/SphereMotion.h"
#include "driverH5/safety/checks/StopOverloadRatio.h"
#include "driverH5/safety/checks/StoppingTime.h"
#include "errorcodes/ErrorBase.h"
#include "math/FixedVector.h"
#include "math/Q.h"
#include "vkcontrol/actin/wrapper/IAxisGroup.h"
#include "vkcontrol/configuration/IGeometryConf.h"
#include "vkcontrol/configuration/IJointConf.h"
#include "vkcontrol/configuration/RobotKinematicModel.h"

namespace safety {

// Positions, speeds and accelerations of up to six external axes.
struct ExternalAxisState {
  std::array<double, 6> positions{};
  std::array<double, 6> speeds{};
  std::array<double, 6> accelerations{};
};

class PositionLimitCheckerH5 {
 public:
  // Offset of the joint range rule, seconds.
  static constexpr double kJointTimeOffset = -0.02;
  // Below this speed (rad/s, m/s) a joint, axis or point counts as at rest.
  static constexpr double kMinSpeed = 0.001;
  // Clearance between tool and lower arm below which approaching stops, m.
  static constexpr double kClampingClearance = 0.027;

  // None of the pointers is owned; all must outlive the checker.
  PositionLimitCheckerH5(const configuration::IGeometryConf* geometry, const configuration::IJointConf* jointConf,
                         const configuration::RobotKinematicModel* model, ISafetyCRC* setup);
  virtual ~PositionLimitCheckerH5() = default;

  virtual StoppingTime checkJointLimits(const math::Q& q, const math::Vector6d& qd, const math::Q& next,
                                        const math::Q& maxPosition, const math::Q& minPosition) const;
  virtual StoppingTime checkToolPlanes(const SafetyKinematicState& state, const math::Vector6d& qd) const;
  virtual StoppingTime checkElbowPlanes(const SafetyKinematicState& state, const math::Vector6d& qd) const;
  // axisGroup may be null (no external axes).
  virtual StoppingTime checkAxisLimits(const ExternalAxisState& axes,
                                       const actin::interfaces::IAxisGroup* axisGroup) const;
  // The time left before the tool's direction reaches the cone about the
  // limit axis, turning as it turns now: what a stop braking linearly from
  // the present angular speed takes to cover the angle left less a margin
  // of 0.01 rad (immediate within the margin).
  virtual StoppingTime checkToolOrientation(const math::Vector3d& direction, const math::Vector3d& nextDirection,
                                            const math::Vector3d& angularVelocity, const math::Vector3d& limitAxis,
                                            double limitAngle) const;
  virtual StoppingTime stoppingTimeLimit(int32_t safetyMode) const;
  virtual StoppingTime stoppingDistanceLimit(int32_t safetyMode, const SphereMotions& motions) const;
  virtual StoppingTime checkClamping(const math::Q& q, const math::Q& next) const;

  // The full check: planes, orientation, joints, clamping and external axes;
  // then the stop's overload decides whether the kept time is reported as a
  // protective stop (its error) or as a time with no error.
  StoppingTime checkAll(const math::Q& q, const math::Vector6d& qd, const ExternalAxisState& axes,
                        const SafetyKinematicState& state, const actin::interfaces::IAxisGroup* axisGroup,
                        IStopOverloadRatio& overload) const;

  // The static test of a position: a tool sphere or the elbow of the state
  // lies (with its radius) beyond an active safety plane that restricts it.
  // Touching a plane is not beyond it.
  bool isBeyondPlanes(const SafetyKinematicState& state) const;

  // ---- the rules, for one value or point -------------------------------
  // A value at p now and pn next cycle with speed v in the range [lo, hi].
  static StoppingTime rangeRule(double p, double pn, double v, double lo, double hi, double offset,
                                const errorcodes::ErrorBase& error, const StoppingTime& noStop);
  // A point (radius r) at x with velocity v and bias acceleration a against
  // a plane with unit normal n and offset d (signed distance n.x + d,
  // positive on the allowed side).
  static StoppingTime planeRule(const math::Vector3d& x, double r, const math::Vector3d& v, const math::Vector3d& a,
                                const LimitPlane& plane, const errorcodes::ErrorBase& error);

  const DetectClampingBetweenLowerArmAndWrist& getClampDetector() const { return clampDetector; }

 private:
  // The one stop rule of every limit of the arm: a kept time with its error
  // whose stop at the joints' acceleration limits (a_max), begun a few
  // cycles from now, would not end within the time the limit leaves.
  bool stopIsDue(const StoppingTime& t, const math::Vector6d& qd) const;

  const configuration::IJointConf* jointConf;
  ISafetyCRC* setup;
  const configuration::RobotKinematicModel* model;
  DetectClampingBetweenLowerArmAndWrist clampDetector;
};

}  // namespace safety
