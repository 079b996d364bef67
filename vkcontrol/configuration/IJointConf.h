#pragma once
#include <cstdint>
#include <string>

#include "math/FixedVector.h"
#include "vkcontrol/configuration/JointParameters.h"

namespace configuration {

// The six joint records (joint 0 = base ... 5 = wrist 3) and the joint
// defaults. Indices are not range-checked; callers pass 0 to 5.
class IJointConf {
 public:
  virtual ~IJointConf() = default;
  // The joint's size class is not -1.
  virtual bool isJointPresent(int index) const = 0;
  // How many joints have a size class other than -1.
  virtual int32_t getNumberOfJoints() const = 0;
  // The six records, in joint order.
  virtual JointParameters* getJoints() = 0;
  virtual JointParameters* getJoint(int index) = 0;
  virtual const JointParameters* getJoint(int index) const = 0;
  // [Joint] v_joint_default and a_joint_default.
  virtual double getDefaultJointSpeed() const = 0;
  virtual double getDefaultJointAcceleration() const = 0;
  // [Config] ignore_missing_joints.
  virtual int32_t getIgnoreMissingJoints() const = 0;
  // Each joint's v_max minus 0.2.
  virtual math::Vector6d getJointSpeedLimits() const = 0;
  // Each joint's a_max and torque_max.
  virtual math::Vector6d getJointAccelerationLimits() const = 0;
  virtual math::Vector6d getJointTorqueLimits() const = 0;
  // One line "tc0,tc1,...,tc5," of the six torque constants, no line end.
  virtual void writeMotorConstantsToFile(const std::string& path) = 0;

  // Names other components use for the same operations.
  bool isJointConfigured(int index) const { return isJointPresent(index); }
  int32_t getNumberOfConfiguredJoints() const { return getNumberOfJoints(); }
  JointParameters* getJointParameters() { return getJoints(); }
  math::Vector6d getMaxJointSpeeds() const { return getJointSpeedLimits(); }
  math::Vector6d getMaxJointAccelerations() const { return getJointAccelerationLimits(); }
  math::Vector6d getMaxJointTorques() const { return getJointTorqueLimits(); }
  math::Vector6d getPlanningSpeedLimits() const { return getJointSpeedLimits(); }
  math::Vector6d getAccelerationLimits() const { return getJointAccelerationLimits(); }
  math::Vector6d getTorqueLimits() const { return getJointTorqueLimits(); }
  math::Vector6d getJointMaxAccelerations() const { return getJointAccelerationLimits(); }
  math::Vector6d getJointMaxTorques() const { return getJointTorqueLimits(); }
};

}  // namespace configuration
