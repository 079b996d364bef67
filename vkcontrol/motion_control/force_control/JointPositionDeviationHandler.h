#pragma once
// motion_control::JointPositionDeviationHandler: watches the difference
// between where the joints are and where they should be. The arm's joint
// correction (the deviation the joints report) is filtered and compared with
// tolerances that follow the motion: proportional to the commanded speed
// while moving, then at standstill tight for a moment and wide after half a
// second; screw driving, the retraction kind 5 and force control have their
// own. The tolerance state (0 moving, 1 settling, 2 at rest) is stored in the
// runtime environment. A protective stop can be injected for one cycle, and
// after a deviation the handler gives the direction to retract along.
//
// Owned by the runtime machine; control thread only; nothing allocates.

#include <cstdint>

#include "math/FixedVector.h"
#include "math/Q.h"
#include "math/Transform3d.h"
#include "vkcontrol/configuration/ParametersConfig.h"
#include "vkcontrol/kinematics/Dynamics.h"
#include "vkcontrol/motion_control/IJointPositionDeviationHandler.h"

namespace configuration {
class IJointConf;
class ILinkConf;
class RobotKinematicModel;
}  // namespace configuration
namespace dev {
class IRobotDevice;
}
namespace runtime {
class IRuntimeEnvironment;
}

namespace motion_control {

class IForceControlCompliance;

class JointPositionDeviationHandler : public IJointPositionDeviationHandler {
 public:
  // The result of check when the deviation reaches its tolerance.
  static constexpr std::int32_t DEVIATION_CODE = 153;
  // Tolerance states.
  static constexpr std::int32_t STATE_MOVING = 0;
  static constexpr std::int32_t STATE_SETTLING = 1;
  static constexpr std::int32_t STATE_AT_REST = 2;
  // Standstill schedule, in cycles of 2 ms: 0.015 rad up to 0.096 s, falling
  // until 0.504 s, held until 0.512 s, wide from then on.
  static constexpr std::int32_t SETTLE_START_CYCLES = 48;
  static constexpr std::int32_t SETTLE_END_CYCLES = 252;
  static constexpr std::int32_t REST_CYCLES = 256;

  // The device is the robot device the runtime machine was built with; the
  // configurations, the model and the environment must outlive the handler.
  JointPositionDeviationHandler(runtime::IRuntimeEnvironment& environment, dev::IRobotDevice& device,
                                IForceControlCompliance& compliance, const configuration::IJointConf& joints,
                                const configuration::ILinkConf& links,
                                const configuration::RobotKinematicModel& model,
                                const configuration::WristInertiaFloor& wristInertiaFloor);

  void injectProtectiveStop(std::int32_t joint, std::uint64_t cycle) override;
  void updateFilters(bool reset) override;
  std::int32_t check(std::int32_t kind, bool clear, double& ratio, std::int32_t mode) override;
  math::Q compensate(const math::Q& q) override;
  std::int32_t getWorstJoint() const override { return worstJoint_; }
  math::Vector6d getTolerance() const override { return torqueRatioFilter_; }
  void evaluate(const math::Q& q, const math::Transform3d& tcp) override;
  bool isCountingDown() const override { return countdown_ > 0; }

  const math::Vector6d& getCorrectionFilter() const { return correctionFilter_; }
  const math::Vector6d& getTolerances() const { return tolerances_; }
  const math::Vector6d& getTcpDirection() const { return tcpDirection_; }
  const math::Vector6d& getJointDirection() const { return jointDirection_; }
  std::int32_t getCountdown() const { return countdown_; }
  std::int32_t getToleranceState() const { return toleranceState_; }

 private:
  // The injected sign vector in the cycle of the stamp, else the device's
  // joint correction.
  math::Vector6d deviation() const;
  bool isInjectedCycle() const;
  // The tolerances for the target speeds; reports the state.
  math::Vector6d tolerancesFor(std::int32_t kind, std::int32_t mode, const math::Vector6d& speeds);

  std::uint64_t injectionStamp_ = 0;
  std::int32_t injectedJoint_ = 0;
  std::int32_t countdown_ = 0;
  math::Vector6d tcpDirection_;
  math::Vector6d jointDirection_;
  math::Vector6d correctionFilter_;
  math::Vector6d torqueRatioFilter_;
  std::int32_t worstJoint_ = 100;
  std::int32_t rampCounter_ = 0;
  math::Vector6d lastJointSpeed_;
  math::Vector6d lastTcpSpeed_;
  std::int32_t toleranceState_ = 0;
  runtime::IRuntimeEnvironment& environment_;
  dev::IRobotDevice& device_;
  IForceControlCompliance& compliance_;
  const configuration::RobotKinematicModel& model_;
  math::Vector6d maxJointTorques_;
  kinematics::Dynamics dynamics_;
  math::Vector6d tolerances_;
  double alpha_;
  double dt_;
};

}  // namespace motion_control
