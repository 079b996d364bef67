#pragma once
// kinematics::ForceTorque: the arm's force/torque model as the arm's board
// set holds it: the wrench at the TCP estimated from the joint torques, the
// wrench applied by the tool, and the external force/torque sensor input.
//
// This is the thin form the board set needs until the force-sensing
// component provides the model: it keeps what it is given, estimates
// nothing (the estimated wrench and joint torques are zero) and rejects
// external samples beyond 1000 N or 1000 Nm. The payload-compensated wrench
// is the external input while that is enabled, else zero; a wrench without
// payload compensation is not supported.

#include <atomic>
#include <cstdint>

#include "math/FixedVector.h"
#include "math/Q.h"
#include "math/Transform3d.h"
#include "vkcontrol/configuration/PayloadData.h"
#include "vkcontrol/configuration/SeqLock.h"

namespace configuration {
class RobotKinematicModel;
}

namespace kinematics {

class Dynamics;

class ForceTorque {
 public:
  static constexpr double kMaxInputForce = 1000.0;
  static constexpr double kMaxInputTorque = 1000.0;

  ForceTorque(Dynamics& dynamics, const configuration::RobotKinematicModel& model);
  virtual ~ForceTorque() = default;
  ForceTorque(const ForceTorque&) = delete;
  ForceTorque& operator=(const ForceTorque&) = delete;

  // Once per control cycle.
  virtual void update(const math::Vector6d& targetCurrents, const math::Vector6d& measuredCurrents,
                      const math::Q& targetPositions, const math::Q& measuredPositions,
                      const math::Vector6d& measuredSpeeds, const math::Vector6d& targetAccelerations,
                      const math::Transform3d& tcp);

  virtual math::Vector6d getJointTorques() const { return math::Vector6d(); }
  virtual math::Vector6d getJointTorquesFromCurrents() const { return math::Vector6d(); }
  virtual math::Vector6d getEstimatedTcpWrench() const { return math::Vector6d(); }
  virtual math::Vector6d getAppliedTcpWrench() const { return appliedWrench_.load(); }
  // Without payload compensation: logs and answers zeros.
  virtual math::Vector6d getTcpWrench(bool payloadCompensation) const;

  virtual void enableFtSensorInput(bool enable);
  virtual bool isFtSensorInputEnabled() const { return externalInput_.load(); }
  virtual void setExternalSensorMode(int32_t mode) { externalMode_.store(mode); }
  int32_t getExternalSensorMode() const { return externalMode_.load(); }
  virtual void setExternalSensorParameters(double mass, const math::Vector3d& first, const math::Vector3d& second);
  // frame flag: the wrench is given in the base frame (true) or the tool frame.
  virtual void setTcpWrench(const math::Vector6d& wrench, bool baseFrame);
  // False (the sample dropped) beyond 1000 N or 1000 Nm, or for a NaN.
  virtual bool setTcpForceTorqueInput(const math::Vector6d& wrench, const configuration::PayloadData& payload);

  uint64_t getUpdateCount() const { return updates_.load(); }
  bool isAppliedWrenchInBaseFrame() const { return appliedInBaseFrame_.load(); }

 private:
  struct ExternalParameters {
    double mass = 0.0;
    math::Vector3d first;
    math::Vector3d second;
  };

  // Set from script and client threads, read on the control-cycle thread:
  // every value is published whole.
  Dynamics& dynamics_;
  const configuration::RobotKinematicModel& model_;
  configuration::SeqLock<math::Vector6d> appliedWrench_;
  configuration::SeqLock<math::Vector6d> externalWrench_;
  configuration::SeqLock<ExternalParameters> externalParameters_;
  std::atomic<int32_t> externalMode_{0};
  std::atomic<bool> externalInput_{false};
  std::atomic<bool> appliedInBaseFrame_{false};
  std::atomic<uint64_t> updates_{0};
};

}  // namespace kinematics
