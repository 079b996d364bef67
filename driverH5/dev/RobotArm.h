#pragma once
// dev::RobotArm: the boards on the arm itself (the six joints, the tool
// board, the base filter board, the cable extenders), the tool flange
// force/torque sensor, and the arm's Cartesian state: TCP, payload, actual
// and target TCP poses, speeds and accelerations, and the force/torque model.
//
// The real device owns one and forwards most of its joint, TCP, payload and
// wrench operations to it. Once per control cycle the link's read calls
// update after the boards were read; it recomputes the Cartesian state from
// the joints' new measured and target values. The getters are called from
// the runtime, script and client threads: the Cartesian state, the TCP and
// the payload are published whole (a reader never sees half of an update).

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "driverH5/dev/BaseFilterBoard.h"
#include "driverH5/dev/CableExtenders.h"
#include "driverH5/dev/IForceTorqueSensor.h"
#include "driverH5/dev/ForceTorqueTcpConf.h"
#include "driverH5/dev/Joints.h"
#include "driverH5/dev/RobotDeviceTypes.h"
#include "driverH5/dev/Tool.h"
#include "math/FixedVector.h"
#include "math/Transform3d.h"
#include "vkcontrol/configuration/PayloadData.h"
#include "vkcontrol/configuration/SeqLock.h"
#include "vkcontrol/kinematics/ForceTorque.h"

namespace configuration {
class ICableExtenderConf;
class IJointConf;
class ILastConf;
class JointModel;
class RobotKinematicModel;
}  // namespace configuration

namespace kinematics {
class Dynamics;
}

namespace dev {

class IMotionFilter;

// What the device passes to build the board set; none of the references is
// owned. sensor may be null (a sensor without a model is used).
struct RobotArmInputs {
  kinematics::Dynamics& dynamics;
  const configuration::RobotKinematicModel& kinematicModel;
  configuration::IJointConf& jointConf;
  IMotionFilter& motionFilter;
  configuration::JointModel& jointModel;
  const configuration::ICableExtenderConf& cableExtenderConf;
  configuration::ILastConf* lastConf = nullptr;
  utility::MessageQueue2<message::RobotDriverMessage>* driverMessages = nullptr;
  safetymode::ISafetyStopModifier* faultReport = nullptr;
  ToolParameters toolParameters{};
  std::unique_ptr<IForceTorqueSensor> sensor{};
  int32_t jointConstructionValue = 1;
};

class RobotArm {
 public:
  static constexpr uint32_t kLostPackageLimit = 400;
  using Vector6 = math::Vector6d;

  explicit RobotArm(RobotArmInputs inputs);
  virtual ~RobotArm();
  RobotArm(const RobotArm&) = delete;
  RobotArm& operator=(const RobotArm&) = delete;

  // Per-cycle recomputation of the Cartesian state.
  virtual void update();
  virtual math::Transform3d getTcp() const;
  // TCP := tcp, then update at once.
  virtual void setTcp(const math::Transform3d& tcp);
  virtual void setIntegerTable(const std::array<int32_t, 256>& table);
  // Payload := payload; the sensor is zeroed with it; the listener is told.
  virtual void setPayload(const configuration::PayloadData& payload);
  virtual configuration::PayloadData getPayloadData() const;
  virtual double getPayloadMass() const;
  virtual math::Vector3d getPayloadCog() const;
  virtual math::Vector6d getPayloadInertia() const;
  virtual Vector6 getActualTcpPose() const;
  // Target type 0 or 1; any other raises std::invalid_argument "Invalid target type".
  virtual Vector6 getTargetTcpPose(int type) const;
  virtual Vector6 getActualTcpPoseUncalibrated() const;
  virtual Vector6 getActualTcpSpeed() const;
  virtual Vector6 getTargetTcpSpeed(int type) const;
  virtual Vector6 getActualTcpAcceleration() const;
  virtual Vector6 getTargetTcpAcceleration(int type) const;
  virtual Vector6 getTcpWrench(bool payloadCompensation) const;
  virtual Vector6 getEstimatedTcpWrench() const;
  // The sensor's TCP wrench with the payload when a model is loaded, else zeros.
  virtual Vector6 getForceTorqueSensorWrench() const;
  virtual Vector6 getAppliedTcpWrench() const;
  virtual Vector6 getJointTorques() const;
  virtual void setAccelerometerOverride(const math::Vector3d& acceleration);
  virtual math::Vector3d getAccelerometerOverride() const;
  virtual Joints& getJoints() { return joints_; }
  virtual const Joints& getJoints() const { return joints_; }
  virtual Tool& getTool() { return tool_; }
  virtual const Tool& getTool() const { return tool_; }
  virtual BaseFilterBoard& getBaseFilterBoard() { return baseFilterBoard_; }
  virtual const BaseFilterBoard& getBaseFilterBoard() const { return baseFilterBoard_; }
  virtual CableExtenders& getCableExtenders() { return cableExtenders_; }
  virtual const CableExtenders& getCableExtenders() const { return cableExtenders_; }
  virtual IForceTorqueSensor& getForceTorqueSensor() { return *sensor_; }
  virtual const IForceTorqueSensor& getForceTorqueSensor() const { return *sensor_; }
  // Told whenever the payload is set or the sensor zeroed with it.
  virtual void setPayloadListener(IPayloadListener* listener) { payloadListener_.store(listener); }

  // Sensor zeroed with the current payload, then the listener told.
  void zeroForceTorqueSensor();
  void setTcpWrench(const Vector6& wrench, bool baseFrame);
  void enableExternalFtSensor(bool enable, int32_t mode);
  void setExternalFtSensorParameters(double mass, const math::Vector3d& first, const math::Vector3d& second);
  // False when the force/torque model rejected the sample.
  bool setTcpForceTorqueInput(const Vector6& wrench);
  Vector6 getJointTorquesFromCurrents() const;
  bool allPoweredDown() const;
  void powerOffAll();
  void reportCommunicationFailures();

  const std::array<int32_t, 256>& getIntegerTable() const { return integerTable_; }
  math::Transform3d getFlangeTransform() const;
  kinematics::ForceTorque& getForceTorque() { return forceTorque_; }
  const kinematics::ForceTorque& getForceTorque() const { return forceTorque_; }

  // Names callers use for the same operations.
  math::Transform3d getTcpOffset() const { return getTcp(); }
  void setTcpOffset(const math::Transform3d& tcp) { setTcp(tcp); }

 private:
  struct CartesianState {
    math::Transform3d flange;
    Vector6 actualPose;
    Vector6 actualPoseUncalibrated;
    Vector6 actualSpeed;
    Vector6 actualAcceleration;
    std::array<Vector6, 2> targetPose{};
    std::array<Vector6, 2> targetSpeed{};
    std::array<Vector6, 2> targetAcceleration{};
  };
  // The payload as plain values (the record itself is polymorphic).
  struct PayloadValues {
    double mass = 0.0;
    math::Vector3d cog;
    math::Vector6d inertia;
  };

  static configuration::PayloadData toPayload(const PayloadValues& values);
  void notifyListener(const configuration::PayloadData& payload);

  kinematics::Dynamics& dynamics_;
  Joints joints_;
  Tool tool_;
  BaseFilterBoard baseFilterBoard_;
  CableExtenders cableExtenders_;
  std::unique_ptr<IForceTorqueSensor> sensor_;
  const configuration::RobotKinematicModel& kinematicModel_;
  configuration::SeqLock<math::Transform3d> tcp_;
  std::array<int32_t, 256> integerTable_{};
  configuration::SeqLock<PayloadValues> payload_;
  configuration::SeqLock<CartesianState> state_;
  // The arm's own TCP and payload as the estimator's TCP interface.
  DeviceTcpConf<RobotArm> tcpConf_{*this};
  kinematics::ForceTorque forceTorque_;
  std::atomic<IPayloadListener*> payloadListener_{nullptr};
  configuration::SeqLock<math::Vector3d> accelerometerOverride_;
};

// The name other components use for the arm board set.
using ArmBoards = RobotArm;

}  // namespace dev
