#pragma once
// motion_control::OffsetHandler: the per-cycle glue between the setpoint the
// running program computed and the two offsetters. It lets the force-mode
// controller rewrite the setpoint, applies the selected trajectory offset
// (conveyor, path offset, frame tracking) and writes the offset's joint
// speeds into the setpoint; on a control-mode change it takes the offset
// speed out of the current setpoint and resets force mode.
//
// Built once by the runtime environment; subscribes to control-mode changes
// at construction and unsubscribes at destruction. Control thread only;
// nothing allocates per cycle. Script errors of the offsetters pass through.

#include <cstdint>

#include "math/FixedVector.h"
#include "vkcontrol/motion_control/IOffsetHandler.h"
#include "vkcontrol/motion_control/OffsetProvider.h"
#include "vkcontrol/runtime/IControlMode.h"
#include "vkcontrol/runtime/Setpoint.h"

namespace configuration {
class RobotKinematicModel;
}
namespace dev {
class IRobotDevice;
}
namespace runtime {
class IComputedTarget;
}

namespace motion_control {

class IForceOffsetter;
class ITrajectoryOffsetterControl;

class OffsetHandler : public IOffsetHandler, public runtime::ControlModeChangeSubscriberBase {
 public:
  // controlModes may be null (no subscription).
  OffsetHandler(const configuration::RobotKinematicModel& model, ITrajectoryOffsetterControl& trajectoryOffsetter,
                IForceOffsetter& forceOffsetter, runtime::IComputedTarget& computedTarget,
                runtime::IControlMode* controlModes);
  ~OffsetHandler() override;
  OffsetHandler(const OffsetHandler&) = delete;
  OffsetHandler& operator=(const OffsetHandler&) = delete;

  // The cycle's step. runState: 0 Stopping, 1 Stopped, 2 Running, 3 Pausing,
  // 4 Paused, 5 Resuming, 6 Retracting; the offset's time runs scaled in the
  // first four.
  virtual void update(runtime::Setpoint& setpoint, dev::IRobotDevice& device, bool forceActive,
                      std::int32_t runState, double forceLimit, double speedScale, double timeScale, bool fixedScale);
  // A setpoint continued from the last offset: the offset pose solved near
  // the device's target, its speeds from the offset velocity plus factor
  // times the TCP velocity; the code in the target code, value in the index,
  // source code 37, the valid flag set.
  runtime::Setpoint extrapolate(dev::IRobotDevice& device, std::int32_t code, std::int32_t value,
                                double factor) override;
  // The offset joint speeds of the last cycle.
  virtual const math::Vector6d& getOffsetJointSpeed() const { return offsetJointSpeed_; }
  // The setpoint's joint speeds of the last cycle as the force offset left
  // them, before the trajectory offset replaced them: the joint motion that
  // belongs to the setpoint's own positions, which the trajectory offset
  // leaves unchanged.
  const math::Vector6d& getMotionJointSpeed() const { return motionJointSpeed_; }
  bool hasOffset() const override;
  virtual void clearOffsets();
  // The current setpoint loses the offset speed (source code 62) while a
  // provider is selected and the offset's reference is reset; force mode is
  // reset in any case.
  virtual void onControlModeChanged();

  // Every change is announced as a leave and an enter; the handler acts once,
  // on the enter.
  void onEnterForceMode(std::int32_t) override { onControlModeChanged(); }
  void onEnterPositionMode(std::int32_t) override { onControlModeChanged(); }
  void onEnterFreedriveMode(std::int32_t) override { onControlModeChanged(); }
  void onEnterJointTorqueMode(std::int32_t) override { onControlModeChanged(); }

  const OffsetUpdate& getLastOffset() const { return lastOffset_; }

  // Names other components use for the same operations.
  void disableOffsets() { clearOffsets(); }

 private:
  OffsetUpdate lastOffset_;
  const configuration::RobotKinematicModel& model_;
  ITrajectoryOffsetterControl& trajectoryOffsetter_;
  IForceOffsetter& forceOffsetter_;
  runtime::IComputedTarget& computedTarget_;
  runtime::IControlMode* controlModes_;
  math::Vector6d offsetJointSpeed_;
  math::Vector6d motionJointSpeed_;
};

}  // namespace motion_control
