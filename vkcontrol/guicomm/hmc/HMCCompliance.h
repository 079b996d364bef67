#pragma once
// hmc::HMCCompliance: the safety compliance object of the hmc simulation
// sandbox. It never scales, limits, stops or reports: every operation
// answers a fixed value or does nothing, so that a simulated move runs
// exactly as planned, at full speed, without safety side effects. No state;
// safe on any thread.
//
// The moves read their time scale and move limits through
// builtin::IMoveCompliance; HMCMoveCompliance is that face over an
// HMCCompliance (time scale = its speed fraction, 1.0; no torque evaluation).

#include "driverH5/safety/checks/Compliance.h"
#include "vkcontrol/builtin/MoveBuiltin.h"

namespace hmc {

class HMCCompliance : public safety::Compliance {
 public:
  // The fixed answers, named for the tests.
  static constexpr double kManualHighSpeed = 5.0;
  static constexpr double kTolerance = 100.0;
  static constexpr double kCycleValue = 1.0;
  static constexpr double kTorqueOverload = 2.0;
  static constexpr double kJointTorque = 2.0;
  static constexpr double kLoadValue = 5.0;

  HMCCompliance() = default;
  ~HMCCompliance() override = default;

  void updateManualHighSpeed(dev::IRobotDevice&, const math::Vector6d&, bool, bool) override {}
  int32_t getManualHighSpeedState() const override { return 0; }
  double getSpeedFraction() const override { return 1.0; }
  void setSpeedFraction(double) override {}
  double getRequestedManualHighSpeed() const override { return kManualHighSpeed; }
  void requestManualHighSpeed(double, uint64_t) override {}
  double getManualHighSpeedLimit() const override { return kManualHighSpeed; }
  errorcodes::ErrorBase checkPositionLimits(const safety::TrajectoryTarget&, const math::Vector6d&,
                                            dev::IRobotDevice&) override {
    return errorcodes::ErrorBase(0, 0);
  }
  bool isAtJointPositionLimit(const math::Q&) override { return false; }
  bool isToolOrientationOutsideLimit(const math::Transform3d&) override { return false; }
  bool isAtCartesianPositionLimit(const math::Q&) override { return false; }
  safety::ComplianceResult getComplianceResult() const override { return safety::ComplianceResult(); }
  // Stopped when this object's own result has a scale of (almost) zero.
  bool isStandingStill() const override;
  void updateLimitingFlag(const safety::ComplianceResult&) override {}
  bool wasLimiting() const override { return false; }
  safety::ComplianceResult checkTrajectory(const safety::TrajectoryTarget&, double, dev::IRobotDevice&) override {
    return safety::ComplianceResult();
  }
  void updatePlaneState(bool, const safety::TrajectoryTarget&, const math::Vector6d&, const math::Vector6d&,
                        dev::IRobotDevice&) override {}
  bool isBeyondTriggerPlane(const math::Q&) override { return false; }
  void addGuardTorques(dev::IRobotDevice&, int, math::Vector6d&, bool) override {}
  // Never limits: the requested pose comes back unchanged.
  math::Transform3d limitPoseToSafetyPlanes(dev::IRobotDevice&, const math::Transform3d& requested,
                                            const math::Vector6d&, const std::array<double, 3>&) override {
    return requested;
  }
  bool isNearJointLimit(dev::IRobotDevice&) override { return false; }
  bool checkForPositionAndVelocityInconsistency(const runtime::Setpoint&, const math::Vector6d&, double,
                                                int32_t) override {
    return false;
  }
  math::Vector6d checkForceLimits(const math::Q&, const math::Vector6d&) override { return math::Vector6d(); }
  math::Vector6d getComplianceTolerances() const override;
  // This object's own tolerances, unscaled.
  math::Vector6d getWideComplianceTolerances() const override { return getComplianceTolerances(); }
  void updateState(const math::Q&, const math::Vector6d&, double) override {}
  double checkCycle(const safety::ComplianceCycleInput&, dev::IRobotDevice&, bool, int32_t, double,
                    motion_control::IOffsetProvider*, safety::IComplianceErrorSink&, bool) override {
    return kCycleValue;
  }
  double computeTorqueOverload(const math::Q&, const math::Vector6d&, const math::Vector6d&, dev::IRobotDevice&,
                               bool, bool, bool) override {
    return kTorqueOverload;
  }
  math::Vector6d computeJointTorques(const math::Q&, const math::Vector6d&, const configuration::PayloadData&,
                                     const math::Vector6d&) override;
  int32_t getUserValue() const override { return 0; }
  void setUserValue(int32_t) override {}
  bool checkAndReportPositionLimits(const safety::TrajectoryTarget&, const math::Vector6d&, dev::IRobotDevice&,
                                    safety::IComplianceErrorSink&) override {
    return false;
  }
  // A constant default record (every field zero or empty).
  const safety::ComplianceSettings& getComplianceSettings() const override;
  // No wrench limit; setting one is ignored.
  const std::optional<safety::ToolWrenchLimit>& getToolWrenchLimit() const override;
  void setToolWrenchLimit(const std::optional<safety::ToolWrenchLimit>&) override {}
  // Two sets whose margins and load values are all 5.0 and which are not
  // valid (no torque model); replacing them is ignored.
  std::pair<safety::LoadParameterSet, safety::LoadParameterSet> getLoadParameterSets() const override;
  void setLoadParameterSets(const safety::LoadParameterSet&, const safety::LoadParameterSet&) override {}
  // The default tables of safety::initDefaultLimits.
  safety::LoadParameterTables getLoadParameterTables(bool first) const override;
};

class HMCMoveCompliance final : public builtin::IMoveCompliance {
 public:
  explicit HMCMoveCompliance(const HMCCompliance& compliance) : compliance_(compliance) {}
  double timeScale() override { return compliance_.getSpeedFraction(); }
  trajectory::IMoveLimitCompliance* moveLimits() override { return nullptr; }
  safety::ComplianceLimits safetyLimits() override { return {}; }
  const safety::FlangeLoadLimit* flangeLoadLimit() override { return &compliance_.getToolWrenchLimit(); }

 private:
  const HMCCompliance& compliance_;
};

}  // namespace hmc
