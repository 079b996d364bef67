#pragma once
// The speed and acceleration limits that the planners of joint and linear
// moves settle before a move starts:
//   - the speed at which no joint exceeds its speed limit (the leading joint
//     of a joint move; the joint speeds a line needs at its start, middle
//     and end configurations for a linear move);
//   - the accelerations at both ends that keep the torque overload ratio of
//     the compliance checker within the allowed factor (at most 0.71 at an
//     end inside a blend), probed on a fast test trajectory;
//   - the accelerations left once the rigid-body joint torques and the joint
//     acceleration bounds are checked at both ends (the dynamically limited
//     accelerations);
//   - the check that all five results are positive numbers.
// Pure functions: the probe trajectories live on the stack and nothing is
// allocated.
//
// A move to its own start has no direction: its leading speed is the lowest
// limit (times the factor), its direction is zero and an acceleration with
// no static and dynamic load stays unscaled, so that such a move plans with
// finite, positive limits. A value that is not a finite number never passes
// checkPositiveMoveLimits.

#include <string>
#include <utility>

#include "math/FixedVector.h"
#include "math/Matrix.h"
#include "math/Q.h"
#include "math/Svd.h"
#include "math/Transform3d.h"
#include "vkcontrol/configuration/IJointConf.h"
#include "vkcontrol/configuration/IToolConf.h"
#include "vkcontrol/configuration/PayloadData.h"
#include "vkcontrol/kinematics/InverseKinematics.h"
#include "vkcontrol/kinematics/Links.h"
#include "vkcontrol/trajectory/LinePath.h"
#include "vkcontrol/trajectory/ProfileBasedCartesianTrajectory.h"

namespace dev {
class IRobotDevice;
}

namespace trajectory {

// The compliance checker's torque evaluation that the move limits use.
// ComplianceMoveLimits adapts a checker that has these two operations.
class IMoveLimitCompliance {
 public:
  virtual ~IMoveLimitCompliance() = default;
  // How far the torques of the state exceed what is allowed (1 = at the
  // limit).
  virtual double computeTorqueOverload(const math::Q& q, const math::Vector6d& qd, const math::Vector6d& qdd,
                                       dev::IRobotDevice& device, bool torqueOnly, bool skipAccelerationTerm,
                                       bool firstSet) = 0;
  // Inverse rigid-body dynamics with the payload and the device's dynamics
  // vector.
  virtual math::Vector6d computeJointTorques(const math::Q& q, const math::Vector6d& speeds,
                                             const math::Vector6d& accelerations,
                                             const configuration::PayloadData& payload,
                                             const math::Vector6d& deviceVector) = 0;
};

template <class Checker>
class ComplianceMoveLimits final : public IMoveLimitCompliance {
 public:
  explicit ComplianceMoveLimits(Checker& checker) : checker_(checker) {}
  double computeTorqueOverload(const math::Q& q, const math::Vector6d& qd, const math::Vector6d& qdd,
                               dev::IRobotDevice& device, bool torqueOnly, bool skipAccelerationTerm,
                               bool firstSet) override {
    return checker_.computeTorqueOverload(q, qd, qdd, device, torqueOnly, skipAccelerationTerm, firstSet);
  }
  math::Vector6d computeJointTorques(const math::Q& q, const math::Vector6d& speeds,
                                     const math::Vector6d& accelerations, const configuration::PayloadData& payload,
                                     const math::Vector6d& deviceVector) override {
    return checker_.computeJointTorques(q, speeds, accelerations, payload, deviceVector);
  }

 private:
  Checker& checker_;
};

struct AccelerationPair {
  double startAcceleration = 0.0;
  double endAcceleration = 0.0;
};

// The pseudo-inverses of the Jacobians a line's limits take, kept by the
// move that plans them: the limits ask for the same ends more than once (the
// acceleration caps, the speed cap and the jerks each at the start and the
// end), and a program that loops between fixed poses asks for the same
// joint positions at every pass. Keyed on every bit of the Jacobian and the
// tolerance, so a hit is what the decomposition would give again. Plain
// data, one thread at a time; nothing is allocated.
using JacobianInverseMemo = math::PseudoInverseMemo<8>;

inline constexpr double kBlendFactorCap = 0.71;
inline constexpr double kProbeTime = 1e-50;
inline constexpr double kPathProbeSpeed = 3.0;
inline constexpr double kPathProbeAcceleration = 150.0;
// 3 * 2^-52: the smallest value (exclusive) a move limit may have.
inline constexpr double kPositiveMoveLimit = 6.661338147750939e-16;

// factor * min(limit_j*, d_j* * limit_i* / d_i*): j* the joint that moves
// farthest, i* the one that needs the most time at its own limit (the first
// joint wins a tie). No displacement: factor * the lowest limit.
double leadingJointSpeed(const math::Vector6d& from, const math::Vector6d& to, const math::Vector6d& speedLimits,
                         double factor);
inline double maxSynchronizedSpeed(const math::Vector6d& from, const math::Vector6d& to,
                                   const math::Vector6d& speedLimits, double factor) {
  return leadingJointSpeed(from, to, speedLimits, factor);
}

// The largest acceleration limit scaled by min(1, factor / overload) at
// both ends of a fast joint probe from start to target; an end in a blend
// (startInBlend, endBlendRadius > 0) uses min(factor, 0.71).
AccelerationPair torqueLimitedJointAccelerations(const math::Q& start, const math::Q& target, double endBlendRadius,
                                                 double factor, IMoveLimitCompliance& compliance,
                                                 dev::IRobotDevice& device, bool startInBlend,
                                                 const configuration::IJointConf& jointConf);
// The same with the blend builder's pending-blend flag as startInBlend.
template <class BlendBuilder>
AccelerationPair torqueLimitedJointAccelerations(const math::Q& start, const math::Q& target, double endBlendRadius,
                                                 double factor, IMoveLimitCompliance& compliance,
                                                 dev::IRobotDevice& device, const BlendBuilder& builder,
                                                 const configuration::IJointConf& jointConf) {
  return torqueLimitedJointAccelerations(start, target, endBlendRadius, factor, compliance, device,
                                         builder.isBlendPending(), jointConf);
}

// aStart and aEnd divided by the largest of the floor, the torque ratios of
// the rigid-body torques and the acceleration ratios at each end, times the
// scale.
AccelerationPair limitJointAccelerations(const math::Q& dynamicsStart, const math::Q& start, const math::Q& target,
                                         double aStart, double aEnd, const math::Vector6d& torqueLimits,
                                         const math::Vector6d& accelerationBounds, double floor, double scale,
                                         IMoveLimitCompliance& compliance, const configuration::PayloadData& payload,
                                         const math::Vector6d& deviceVector);

// One end of a path probe: min(f' / overload, 1) * |the probe's path
// acceleration there|, f' = min(f, 0.71) in a blend.
double torqueLimitedPathAccelerationAtEnd(const ProfileBasedCartesianTrajectory& probe, bool atStart,
                                          const math::Q& q, dev::IRobotDevice& device,
                                          const kinematics::Links& model, IMoveLimitCompliance& compliance,
                                          double factor, bool inBlend, JacobianInverseMemo* memo = nullptr);
// Both ends of a probe over the line at 3 m/s and 150 m/s^2; an unknown end
// takes the start's value.
AccelerationPair torqueLimitedPathAccelerations(const LinePath& line, const configuration::IToolConf& toolConf,
                                                bool startInBlend, bool endInBlend, const math::Q& qStart,
                                                dev::IRobotDevice& device, const kinematics::Links& model,
                                                IMoveLimitCompliance& compliance, double factor, bool endKnown,
                                                const math::Q& qEnd, JacobianInverseMemo* memo = nullptr);

// |J+(q) V|_i / limits_i.
math::Vector6d jointSpeedRatios(const math::Q& q, const math::Vector6d& cartesianVelocity,
                                const math::Vector6d& speedLimits, const math::Transform3d& tcp,
                                const kinematics::Links& model, JacobianInverseMemo* memo = nullptr);

// The cruise speed of a probe over the line divided by max(1, R), R the
// smallest of the largest joint speed ratios at the start, the middle (when
// its inverse kinematics succeeds) and the end (when known). The memos, when
// given, serve the middle's inverse kinematics and the Jacobians.
double jointSpeedLimitedPathSpeed(const LinePath& line, double aStart, double aEnd, double factor,
                                  const configuration::IJointConf& jointConf,
                                  const configuration::IToolConf& toolConf, const math::Transform3d& tcp,
                                  const kinematics::Links& model, const math::Q& qStart, const math::Q& qEnd,
                                  bool endKnown, kinematics::InverseKinematicsMemo* ikMemo = nullptr,
                                  JacobianInverseMemo* memo = nullptr);

// The dynamically limited accelerations of a linear move.
AccelerationPair limitPathAccelerations(const LinePath& line, double v, double aStart, double aEnd,
                                        const configuration::IToolConf& toolConf, const math::Transform3d& tcp,
                                        const kinematics::Links& model, const math::Q& qStart, const math::Q& qEnd,
                                        IMoveLimitCompliance& compliance, const configuration::PayloadData& payload,
                                        const math::Vector6d& deviceVector, const math::Vector6d& torqueLimits,
                                        const math::Vector6d& accelerationBounds, double floor, double scale,
                                        bool endKnown, JacobianInverseMemo* memo = nullptr);

// Throws runtime_exception::moveArgumentErrorException(builtinName) unless
// every value is a finite number above 3 * 2^-52; checked in the order
// speed, aStart, aEnd, dynamically limited start and end accelerations.
void checkPositiveMoveLimits(double speed, double aStart, double aEnd, double limitedStart, double limitedEnd,
                             const std::string& builtinName);

// The names the move builtins use.
template <class... Args>
AccelerationPair jointMoveAccelerations(Args&&... args) {
  return torqueLimitedJointAccelerations(std::forward<Args>(args)...);
}
template <class... Args>
AccelerationPair jointMoveJerks(Args&&... args) {
  return limitJointAccelerations(std::forward<Args>(args)...);
}
template <class... Args>
AccelerationPair lineMoveAccelerations(Args&&... args) {
  return torqueLimitedPathAccelerations(std::forward<Args>(args)...);
}
template <class... Args>
double lineMoveSpeed(Args&&... args) {
  return jointSpeedLimitedPathSpeed(std::forward<Args>(args)...);
}
template <class... Args>
AccelerationPair lineMoveJerks(Args&&... args) {
  return limitPathAccelerations(std::forward<Args>(args)...);
}
struct JointMoveLimits {
  static void check(double speed, double aStart, double aEnd, double limitedStart, double limitedEnd,
                    const std::string& builtinName) {
    checkPositiveMoveLimits(speed, aStart, aEnd, limitedStart, limitedEnd, builtinName);
  }
};

}  // namespace trajectory
