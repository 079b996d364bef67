#pragma once
// safety::ClampingCheckerH5: the guard torques of the torque-controlled
// modes (freedrive and direct torque control). There no trajectory is
// planned that the time scale could slow down, so every cycle the checker
// computes torques that are added to the commanded joint torques and push
// the arm away from its limits before the safety system would stop it:
// joint position limits, safety planes (tool spheres and elbow), the tool
// orientation limit, the clamping zone between lower arm and wrist, and the
// joint speed, tool speed, elbow speed, momentum and torque-overload limits.
// The guard fades in over one second after each entry into a guarded
// control kind; its speed terms pass a sign-aware low-pass filter.
//
// It also answers whether the arm is about to reach a joint limit, and how a
// requested tool pose must change so that the tool stays off the safety
// planes. No errors are reported: every operation returns a value.
//
// A member of the compliance checker; control thread only; nothing
// allocates.

#include <array>
#include <optional>

#include "driverH5/safety/Setup.h"
#include "driverH5/safety/checks/ComplianceReadings.h"
#include "driverH5/safety/checks/DetectClampingBetweenLowerArmAndWrist.h"
#include "driverH5/safety/checks/LoadParameterSet.h"
#include "driverH5/safety/checks/LoadParameterTables.h"
#include "driverH5/safety/checks/PositionLimitCheckerH5.h"
#include "driverH5/safety/checks/TorqueOverloadCalculatorH5.h"
#include "driverH5/safety/checks/TrajectoryLimiterH5.h"
#include "math/FixedVector.h"
#include "math/Q.h"
#include "math/Transform3d.h"
#include "vkcontrol/configuration/IGeometryConf.h"
#include "vkcontrol/configuration/IJointConf.h"
#include "vkcontrol/configuration/ILinkConf.h"
#include "vkcontrol/configuration/RobotKinematicModel.h"
#include "vkcontrol/kinematics/Dynamics.h"
#include "vkcontrol/kinematics/Links.h"

namespace dev {
class IRobotDevice;
}

namespace safety {

// The gains of the guard torques, the clamping record of the robot-type
// parameter set. Only these leading values are read.
struct GuardTorqueParameters {
  std::array<double, 6> jointLimitGain{};
  std::array<double, 6> jointSpeedGain{};
  std::array<double, 6> momentumGain{};
  double toolPlaneGain = 0.0;
  double elbowPlaneGain = 0.0;
  double orientationGain = 0.0;
  double toolSpeedGain = 0.0;
  double elbowSpeedGain = 0.0;
};

class ClampingCheckerH5 {
 public:
  // The clearance below which the clamping term acts: the double one step
  // above 0.037 m.
  static constexpr double kClampingClearance = 0.037000000000000005;
  // Band before a joint limit in which the joint-limit term acts, rad.
  static constexpr double kJointLimitBand = 0.1;
  // Length to which the elbow plane force is cut.
  static constexpr double kMaxElbowPlaneForce = 0.08;

  // Nothing is owned; everything must outlive the checker. links: the
  // calibrated links the compliance checker refreshes each cycle.
  ClampingCheckerH5(kinematics::Dynamics& dynamics, const configuration::IGeometryConf& geometryConf,
                    const configuration::IJointConf& jointConf, const configuration::ILinkConf& linkConf,
                    const configuration::RobotKinematicModel& model, const kinematics::Links& links,
                    const PositionLimitCheckerH5& positionLimitChecker, const GuardTorqueParameters& parameters,
                    ISafetyCRC& setup, TrajectoryLimiterH5& trajectoryLimiter);

  // Control kinds 1 and 3 get the guard torques added (faded in); kinds 0
  // and 2 restart the fade and leave the torques as they are.
  void addGuardTorques(dev::IRobotDevice& device, int kind, math::Vector6d& torques, const LoadParameterSet& set,
                       const LoadParameterTables& tables, const std::optional<ToolWrenchLimit>& toolWrenchLimit);
  void addGuardTorques(const ComplianceReadings& device, int kind, math::Vector6d& torques,
                       const LoadParameterSet& set, const LoadParameterTables& tables,
                       const std::optional<ToolWrenchLimit>& toolWrenchLimit);

  // The requested TCP pose, the current one (a request towards a plane the
  // tool already touches within 2 cm, with at most one free axis), or with
  // several free axes the step slid along that plane. freeAxes: 0 or 1 for
  // x, y and z; step: translation, then rotation vector.
  math::Transform3d limitPoseToSafetyPlanes(dev::IRobotDevice& device, const math::Transform3d& requested,
                                            const math::Vector6d& step, const std::array<double, 3>& freeAxes);
  math::Transform3d limitPoseToSafetyPlanes(const math::Transform3d& tcp, const math::Vector6d& currentTcpPose,
                                            const math::Transform3d& requested, const math::Vector6d& step,
                                            const std::array<double, 3>& freeAxes) const;

  // The position one cycle ahead is within 0.1 rad of a joint limit.
  bool isNearJointLimit(dev::IRobotDevice& device);
  bool isNearJointLimit(const math::Q& q, const math::Vector6d& qd);

  // ---- the terms, for tests and the benchmark ----------------------------
  // The five position terms summed (clamping, joint limits, elbow planes,
  // tool planes and tool orientation through the flange Jacobian).
  math::Vector6d positionTerms(const math::Q& q, const math::Vector6d& qd);
  math::Vector6d clampingTerm(const math::Q& q, const math::Vector6d& qd) const;
  math::Vector6d jointLimitTerm(const math::Q& q, const math::Vector6d& qd);
  math::Vector6d elbowPlaneTerm(const math::Q& q, const math::Vector6d& qd);
  // The elbow plane force before it is mapped to joint torques (cut to
  // 0.08 m).
  math::Vector3d elbowPlaneForce(const math::Q& q, const math::Vector6d& qd);
  math::Vector3d toolPlaneForce(const math::Q& q, const math::Vector6d& qd);
  math::Vector3d toolOrientationMoment(const math::Q& q, const math::Vector6d& qd);
  // The speed terms combined: per joint the strongest positive plus the
  // strongest negative contribution.
  math::Vector6d speedTerms(const ComplianceReadings& device, const LoadParameterSet& set,
                            const LoadParameterTables& tables, const std::optional<ToolWrenchLimit>& toolWrenchLimit);
  static math::Vector6d combineContributions(const std::array<math::Vector6d, 5>& contributions);
  // One step of the speed-term filter.
  math::Vector6d filter(const math::Vector6d& v);

  double getFade() const { return fade; }
  const math::Vector6d& getFilterState() const { return filterState; }
  const DetectClampingBetweenLowerArmAndWrist& getClampDetector() const { return clampDetector; }

 private:
  math::Vector6d jointSpeedTerm(const math::Vector6d& qd);
  math::Vector6d overloadTerm(const ComplianceReadings& device, const LoadParameterSet& set,
                              const LoadParameterTables& tables, const std::optional<ToolWrenchLimit>& toolWrenchLimit);
  math::Vector6d momentumTerm(const ComplianceReadings& device);
  math::Vector6d toolSpeedTerm(const math::Q& q, const math::Vector6d& qd);
  math::Vector6d elbowSpeedTerm(const math::Q& q, const math::Vector6d& qd);

  const configuration::IGeometryConf& geometryConf;
  const configuration::IJointConf& jointConf;
  DetectClampingBetweenLowerArmAndWrist clampDetector;
  const PositionLimitCheckerH5& positionLimitChecker;
  GuardTorqueParameters parameters;
  TrajectoryLimiterH5& trajectoryLimiter;
  const configuration::RobotKinematicModel& model;
  const configuration::ILinkConf& linkConf;
  const kinematics::Links& links;
  kinematics::Dynamics& dynamics;
  ISafetyCRC& setup;
  double fade = 0.0;
  math::Vector6d filterState;
};

}  // namespace safety
