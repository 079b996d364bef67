#pragma once
// dev::AbstractRobotDevice: the common base of every robot device. It owns
// the device's world model for the device's whole life and answers the
// world-model operations over it; of the other operations only the joint
// zeroing and the torque window flags have bodies here (no effect beyond the
// index check), for the devices that have neither.

#include "driverH5/dev/IRobotDevice.h"
#include "driverH5/dev/IRobotDeviceExtension.h"
#include "vkcontrol/actin/wrapper/ActinWrapper.h"

namespace dev {

class AbstractRobotDevice : public IRobotDevice, public IRobotDeviceExtension {
 public:
  AbstractRobotDevice();
  ~AbstractRobotDevice() override;

  AbstractRobotDevice(const AbstractRobotDevice&) = delete;
  AbstractRobotDevice& operator=(const AbstractRobotDevice&) = delete;

  void zeroAllJoints() override {}                   // 47
  // No joints to zero; an index outside 0-5 is still logged and refused.
  void zeroJoint(int joint) override;  // 48
  void setTorqueWindowFlagA(bool flag) override { (void)flag; }  // 157
  void setTorqueWindowFlagB(bool flag) override { (void)flag; }  // 158

  // The other device's world model becomes a deep copy of this one's; this
  // one is unchanged. Copying a model that is not set up throws (the
  // wrapper's InvalidSceException naming "rhs") and leaves the other as it
  // was. Copying to itself does nothing.
  void copyWorldModelTo(AbstractRobotDevice& other) final;
  actin::interfaces::IActinSetup& getActinSetup() final;
  const actin::interfaces::IActinSetup& getActinSetup() const final;
  actin::interfaces::IActinState& getActinState() final;
  const actin::interfaces::IActinState& getActinState() const final;
  actin::ExternalAxesBus& getExternalAxesBus() final;
  const actin::ExternalAxesBus& getExternalAxesBus() const final;
  actin::interfaces::IAxisGroup& getAxisGroup() final;
  const actin::interfaces::IAxisGroup& getAxisGroup() const final;
  actin::interfaces::IWorldModelFrames& getWorldModelFrames() final;
  const actin::interfaces::IWorldModelFrames& getWorldModelFrames() const final;
  actin::interfaces::IWorldModelMassProperties& getWorldModelMassProperties() final;
  const actin::interfaces::IWorldModelMassProperties& getWorldModelMassProperties() const final;

  // The wrapper itself, for the world-model modules and their tests.
  actin::ActinWrapper& getWorldModel() { return worldModel_; }
  const actin::ActinWrapper& getWorldModel() const { return worldModel_; }

 private:
  actin::ActinWrapper worldModel_;
};

}  // namespace dev
