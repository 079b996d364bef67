#pragma once
// motion_control::IForceControlCompliance: the services of the safety
// compliance checker that the force-control components call every cycle
// (the setpoint check and its record, the guard torques, the Cartesian step
// limit, the freedrive slow-down, the joint torque limits, the deviation
// tolerances and the load ratio). The components hold this view so that a
// test can script the checker's answers; ComplianceH5ForceControl is the
// controller's form, forwarding to safety::ComplianceH5. Header-only.

#include <array>

#include "driverH5/safety/checks/ComplianceH5.h"
#include "driverH5/safety/checks/ComplianceResult.h"
#include "math/FixedVector.h"
#include "math/Q.h"
#include "math/Transform3d.h"
#include "vkcontrol/runtime/Setpoint.h"

namespace dev {
class IRobotDevice;
}

namespace motion_control {

class IForceControlCompliance {
 public:
  virtual ~IForceControlCompliance() = default;
  // The trajectory limiter's current result; its scale is the cycle's time
  // scale.
  virtual safety::ComplianceResult getCurrentResult() const = 0;
  // The setpoint checked with the given motion data, and with its own
  // speeds and accelerations.
  virtual safety::ComplianceResult checkSetpoint(const runtime::Setpoint& setpoint,
                                                 const safety::SetpointMotion& motion, dev::IRobotDevice& device) = 0;
  virtual safety::ComplianceResult checkSetpoint(const runtime::Setpoint& setpoint, dev::IRobotDevice& device) = 0;
  virtual void recordResult(const safety::ComplianceResult& result) = 0;
  // The guard torques of the torque-controlled modes, added in place.
  virtual void adjustJointTorques(dev::IRobotDevice& device, int kind, math::Vector6d& torques, bool firstSet) = 0;
  // The pose a Cartesian step from the device's target TCP pose may reach;
  // freeAxes 1.0 free, 0.0 locked, for x, y and z.
  virtual math::Transform3d limitCartesianStep(dev::IRobotDevice& device, const math::Vector6d& step,
                                               const std::array<double, 3>& freeAxes) = 0;
  virtual bool isConstrainedFreedriveSlowed(dev::IRobotDevice& device) = 0;
  virtual math::Vector6d getJointTorqueLimits(const math::Q& positions, const math::Vector6d& setpointSpeeds,
                                              const math::Vector6d& actualSpeeds) = 0;
  virtual math::Vector6d getDeviationTolerances() const = 0;
  // 1 at the limit.
  virtual double getLoadRatio(const math::Q& q, const math::Vector6d& qd, const math::Vector6d& qdd,
                              dev::IRobotDevice& device) = 0;
};

class ComplianceH5ForceControl final : public IForceControlCompliance {
 public:
  explicit ComplianceH5ForceControl(safety::ComplianceH5& compliance) : compliance_(compliance) {}

  safety::ComplianceResult getCurrentResult() const override { return compliance_.getCurrentResult(); }
  safety::ComplianceResult checkSetpoint(const runtime::Setpoint& setpoint, const safety::SetpointMotion& motion,
                                         dev::IRobotDevice& device) override {
    return compliance_.checkSetpoint(setpoint, motion, device);
  }
  safety::ComplianceResult checkSetpoint(const runtime::Setpoint& setpoint, dev::IRobotDevice& device) override {
    return compliance_.checkSetpoint(setpoint, device);
  }
  void recordResult(const safety::ComplianceResult& result) override { compliance_.recordResult(result); }
  void adjustJointTorques(dev::IRobotDevice& device, int kind, math::Vector6d& torques, bool firstSet) override {
    compliance_.adjustJointTorques(device, kind, torques, firstSet);
  }
  math::Transform3d limitCartesianStep(dev::IRobotDevice& device, const math::Vector6d& step,
                                       const std::array<double, 3>& freeAxes) override {
    return compliance_.limitCartesianStep(device, step, freeAxes);
  }
  bool isConstrainedFreedriveSlowed(dev::IRobotDevice& device) override {
    return compliance_.isConstrainedFreedriveSlowed(device);
  }
  math::Vector6d getJointTorqueLimits(const math::Q& positions, const math::Vector6d& setpointSpeeds,
                                      const math::Vector6d& actualSpeeds) override {
    return compliance_.getJointTorqueLimits(positions, setpointSpeeds, actualSpeeds);
  }
  math::Vector6d getDeviationTolerances() const override { return compliance_.getDeviationTolerances(); }
  double getLoadRatio(const math::Q& q, const math::Vector6d& qd, const math::Vector6d& qdd,
                      dev::IRobotDevice& device) override {
    return compliance_.getLoadRatio(q, qd, qdd, device);
  }

  safety::ComplianceH5& get() { return compliance_; }

 private:
  safety::ComplianceH5& compliance_;
};

}  // namespace motion_control
