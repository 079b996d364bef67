#pragma once
// kinematics::ForceTorque: the TCP force/torque estimator every robot device
// owns (the real arm's board set and the simulated arm). Once per control
// cycle the device hands it the motor currents and the joint state; from
// them it computes the joint torques (actual current - target current,
// through each joint's current-to-torque conversion), the torque equivalent
// of the target currents, and the wrench at the TCP that those joint torques
// balance (force components clamped to +-300 N). Beside the estimate it
// keeps
//   - the wrench a program declares with set_tcp_wrench and its counterpart
//     in TCP axes (the applied wrench) that the device hands to the
//     dynamics;
//   - the input of an external force/torque sensor: a sample is compensated
//     for the sensor's own mass and the payload and, when its force and
//     torque are below 1000 N and 1000 Nm, kept; while the input is on, the
//     last accepted sample replaces the estimate as the TCP wrench.
//
// Wrenches are [Fx, Fy, Fz, Tx, Ty, Tz] in N and Nm, in base axes at the TCP
// point unless said otherwise; joint values in joint order, base first.
//
// Threads: setTcpForceTorqueInput and computePayloadWrench use the device's
// dynamics, which serves one thread: the device calls them from its
// control-cycle thread. Every other operation (update among them) may come
// from any thread; what update computes, the declared wrench, the sensor
// parameters and the external sample are each published whole, so a reader
// never sees half of a change.
//
// No calibrated link set: the kinematic model's getCalibLinks throws
// std::bad_optional_access, which update, computePayloadWrench and
// setTcpForceTorqueInput let pass to the device.

#include <atomic>
#include <cstdint>

#include "math/FixedVector.h"
#include "math/Q.h"
#include "math/Transform3d.h"
#include "vkcontrol/configuration/ITcpConf.h"
#include "vkcontrol/configuration/PayloadData.h"
#include "vkcontrol/configuration/SeqLock.h"

namespace configuration {
class JointModel;
class RobotKinematicModel;
}  // namespace configuration

namespace kinematics {

class Dynamics;

class ForceTorque {
 public:
  // The estimate's force components are clamped to +-kMaxEstimatedForce.
  static constexpr double kMaxEstimatedForce = 300.0;
  // A compensated external sample is kept only when the norm of its force is
  // below kMaxInputForce and the norm of its torque below kMaxInputTorque.
  static constexpr double kMaxInputForce = 1000.0;
  static constexpr double kMaxInputTorque = 1000.0;
  // A payload whose centre of gravity lies within this distance of the TCP
  // on every axis needs no lever.
  static constexpr double kLeverTolerance = 1e-5;

  // The external sensor's parameters: mass (kg), measuring point and centre
  // of gravity (m, flange coordinates). The centre of gravity is stored only:
  // the compensation places the sensor's mass at the measuring point.
  struct ExternalSensorParameters {
    double mass = 0.0;
    math::Vector3d measuringOffset;
    math::Vector3d centerOfGravity;
  };

  // Stores the four references (none owned); everything else is zero, the
  // TCP transform the identity, the external input off.
  ForceTorque(Dynamics& dynamics, const configuration::ITcpConf& tcpConf,
              const configuration::RobotKinematicModel& kinematicModel, const configuration::JointModel& jointModel);
  virtual ~ForceTorque() = default;
  ForceTorque(const ForceTorque&) = delete;
  ForceTorque& operator=(const ForceTorque&) = delete;

  // The per-cycle step: stores the joint state and the TCP, computes the
  // joint torques, the target joint torques and the estimate, and publishes
  // the TCP wrench (the external sample while the input is on, else the
  // estimate).
  void update(const math::Vector6d& actualCurrents, const math::Vector6d& targetCurrents,
              const math::Q& targetPositions, const math::Q& actualPositions, const math::Vector6d& actualSpeeds,
              const math::Vector6d& targetAccelerations, const math::Transform3d& tcp);
  // The same with the caller's Jacobian of the TCP at the actual positions
  // (kinematics::jacobian with the calibrated links), so that a caller that
  // has it already does not build it twice.
  void update(const math::Vector6d& actualCurrents, const math::Vector6d& targetCurrents,
              const math::Q& targetPositions, const math::Q& actualPositions, const math::Vector6d& actualSpeeds,
              const math::Vector6d& targetAccelerations, const math::Transform3d& tcp,
              const math::Matrix6d& actualJacobian);

  // Torque equivalent of (actual - target) current of the last update.
  math::Vector6d getJointTorques() const { return cycle_.load().jointTorques; }
  // Torque equivalent of the target currents of the last update.
  math::Vector6d getTargetJointTorques() const { return cycle_.load().targetJointTorques; }
  // With payload compensation the TCP wrench of the last update; without,
  // logs the refusal (ERROR, every time) and answers zeros.
  math::Vector6d getTcpWrench(bool payloadCompensation) const;
  // The clamped estimate, whatever the external input does.
  math::Vector6d getEstimatedTcpWrench() const { return cycle_.load().estimatedTcpWrench; }

  // Declares the wrench a program applies at the TCP, in base axes or in TCP
  // axes; takes effect at once.
  void setTcpWrench(const math::Vector6d& wrench, bool inBaseAxes);
  // The declared wrench in TCP axes: a wrench declared in base axes is turned
  // (force and torque halves separately, no lever) by the rotation of the TCP
  // pose at the target positions and TCP of the last update, computed with
  // the kinematic model's own (uncalibrated) links, so it follows the arm at
  // every update and a new declaration shows at once.
  math::Vector6d getAppliedTcpWrench() const;
  math::Vector6d getDeclaredTcpWrench() const { return declared_.load().wrench; }
  bool isDeclaredTcpWrenchInBaseAxes() const { return declared_.load().inBaseAxes; }

  // On: logs INFO "Enabled FT sensor input". Off: logs INFO "Disabled FT
  // sensor input" and zeroes the external sample.
  void enableFtSensorInput(bool enable);
  bool isFtSensorInputEnabled() const { return externalInputEnabled_.load(std::memory_order_acquire); }
  // 1: switched on by enable_external_ft_sensor (the levers take the opposite
  // sign and the configuration's payload is compensated), 0: by
  // ft_vada_input_enable (the active payload is compensated).
  void setExternalSensorMode(std::uint8_t mode) { externalSensorMode_.store(mode, std::memory_order_release); }
  std::uint8_t getExternalSensorMode() const { return externalSensorMode_.load(std::memory_order_acquire); }
  void setExternalSensorParameters(double mass, const math::Vector3d& measuringOffset,
                                   const math::Vector3d& centerOfGravity);
  ExternalSensorParameters getExternalSensorParameters() const { return sensorParameters_.load(); }

  // A sample of the external sensor (measured at its measuring point, in
  // flange axes), with the active payload: moved to the TCP point, turned
  // into base axes, the sensor's own mass added back and the payload's wrench
  // taken away. Kept as the external sample when the force norm and then the
  // torque norm are below 1000 (a NaN fails); otherwise logs WARNING
  // "Rejected TCP_force_torque input sample, because it was larger than
  // 1000N / 1000Nm", keeps the previous sample and answers false. A kept
  // sample becomes the TCP wrench at the next update while the input is on.
  bool setTcpForceTorqueInput(const math::Vector6d& sample, const configuration::PayloadData& activePayload);
  // The wrench a payload exerts at the TCP point, in base axes: the
  // dynamics' payload wrench at the payload's centre of gravity, moved to the
  // TCP point when the two differ by more than 1e-5 m on some axis.
  math::Vector6d computePayloadWrench(const configuration::PayloadData& payload);
  // The last accepted external sample (zeros after the input was switched off).
  math::Vector6d getExternalSample() const { return externalSample_.load(); }

  // Names other parts of the controller use for the target joint torques.
  math::Vector6d getJointTorquesFromCurrents() const { return getTargetJointTorques(); }
  math::Vector6d getForceTorqueJointValues() const { return getTargetJointTorques(); }

 private:
  // What update stores and computes, published whole.
  struct Cycle {
    math::Q targetPositions;
    math::Q actualPositions;
    math::Vector6d actualSpeeds;
    math::Vector6d targetAccelerations;
    math::Transform3d tcp;
    math::Vector6d jointTorques;
    math::Vector6d targetJointTorques;
    math::Vector6d estimatedTcpWrench;
    math::Vector6d tcpWrench;
  };
  struct Declared {
    math::Vector6d wrench;
    bool inBaseAxes = false;
  };

  // The lever of a point p (flange coordinates) relative to the TCP
  // translation t: p - t, or t - p in external sensor mode 1.
  math::Vector3d lever(const math::Vector3d& p, const math::Vector3d& t) const;
  math::Vector6d payloadWrenchAt(const Cycle& cycle, const configuration::PayloadData& payload);

  const configuration::RobotKinematicModel& kinematicModel_;
  Dynamics& dynamics_;
  const configuration::ITcpConf& tcpConf_;
  const configuration::JointModel& jointModel_;

  configuration::SeqLock<Cycle> cycle_;
  configuration::SeqLock<Declared> declared_;
  configuration::SeqLock<math::Vector6d> externalSample_;
  configuration::SeqLock<ExternalSensorParameters> sensorParameters_;
  std::atomic<bool> externalInputEnabled_{false};
  std::atomic<std::uint8_t> externalSensorMode_{0};
};

}  // namespace kinematics
