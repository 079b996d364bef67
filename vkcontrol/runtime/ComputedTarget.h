#pragma once
// runtime::ComputedTarget: the one place that holds the setpoint the running
// program commands for the current control cycle, with the motion behind it.
// Whatever moves the arm (the motion builtins, the run states' holds and
// retraction, the runtime machine itself) writes the cycle's setpoint here;
// the runtime machine reads it after the program step and turns it into the
// device command. It owns the blend builder of the planned moves for the
// whole run.
//
// Every write needs a freshly filled record: a setpoint whose `modified`
// flag is false is refused, and the stored copy has the flag cleared, so the
// same record cannot be stored twice without being filled again.
//
// "RuntimeMachine" thread only; no lock, nothing allocated per cycle.

#include <cstdint>

#include "utility/NonCopyable.h"
#include "vkcontrol/configuration/PayloadData.h"
#include "vkcontrol/runtime/IComputedTarget.h"
#include "vkcontrol/runtime/IMotionRest.h"
#include "vkcontrol/runtime/RobotModeChange.h"
#include "vkcontrol/runtime/Setpoint.h"
#include "vkcontrol/runtime/TargetMotionInfo.h"
#include "vkcontrol/trajectory/BlendTrajectoryH5.h"

namespace configuration {
class IJointConf;
class IToolConf;
}  // namespace configuration
namespace dev {
class IRobotDevice;
}
namespace kinematics {
class Dynamics;
}

namespace runtime {

class ISkipBlendNextWaypointData;

class ComputedTarget : public robotmode::RobotModeChangeSubscriberBase,
                       public IComputedTarget,
                       public utility::NonCopyable {
 public:
  // The target code of the setpoint resetToDevice stores.
  static constexpr std::int32_t RESET_TARGET_CODE = 60;

  // None of them is owned. The blend builder is built with the device's
  // payload (copied now), the joint and tool configuration, the dynamics,
  // this object and the skip-blend store. Without a device every record
  // built "from the device" is all zeros.
  ComputedTarget(dev::IRobotDevice* device, const configuration::IJointConf* jointConf,
                 const configuration::IToolConf* toolConf, kinematics::Dynamics* dynamics,
                 ISkipBlendNextWaypointData* skipBlendData);
  ~ComputedTarget() override;

  const Setpoint& getSetpoint() const override { return current_; }
  void update(const Setpoint& setpoint) override;
  void update(const Setpoint& setpoint, const TargetMotionSegment& segment) override;
  void updateAndEndBlend(const Setpoint& setpoint) override;
  void updateMarked(const Setpoint& setpoint) override;
  void setFromDeviceTarget(std::int32_t targetCode) override;
  void setFromDeviceActual(std::int32_t targetCode) override;
  void setFromDeviceActualMotion(std::int32_t targetCode) override;
  bool isUpdated() const override { return updated_; }
  const Setpoint& getPreviousSetpoint() const override { return previous_; }
  std::int32_t getMotionTag() const override { return motionTag_; }
  void setMotionTag(std::int32_t tag) override { motionTag_ = tag; }
  trajectory::BlendTrajectoryH5& getBlendBuilder() override { return blendBuilder_; }
  bool getMotionFlag() const override { return motionFlag_; }
  void setMotionFlag(bool flag) override { motionFlag_ = flag; }
  const TargetMotionInfo& getMotionInfo() const override { return motionInfo_; }
  TargetMotionInfo& getMotionInfo() override { return motionInfo_; }
  const CycleBlock& getCycleBlock() const override { return cycleBlock_; }
  CycleBlock& getCycleBlock() override { return cycleBlock_; }
  const CycleBlock* getEarlierCycleBlock(std::size_t cyclesBack) const override {
    return cyclesBack >= 1 && cyclesBack <= earlierBlocks_.size() ? &earlierBlocks_[cyclesBack - 1] : nullptr;
  }
  void setMotionRest(IMotionRest* rest) override { motionRest_ = rest; }
  IMotionRest* getMotionRest() const override { return motionRest_; }
  // The registered rest resolved (IMotionRest::resolve) and kept in its
  // place: what the runtime machine reads before it plays a rest.
  IMotionRest* resolveMotionRest() {
    if (motionRest_ != nullptr) motionRest_ = motionRest_->resolve();
    return motionRest_;
  }

  // The environment's per-program reset: the device's target (positions,
  // speeds and accelerations of target type 0, code 60) with a Cartesian
  // segment of the device's target pose; it does not count as this cycle's
  // update. The device's speeds are real; the record's, like every
  // program setpoint's, are in motion time: divided by the time scale the
  // device's target went out at (accelerations by its square), so that a
  // move taking them over and scaled again starts at the arm's real speed.
  // A scale that is not above zero leaves them as they are.
  virtual void resetToDevice(double timeScale);
  // Once per control cycle, before the program step: the blend builder's
  // payload is refreshed from the device, the current setpoint becomes the
  // previous one, the last cycle's segment the second one, the first
  // segment and the motion tag start empty.
  virtual void startCycle();

  dev::IRobotDevice* device() const { return device_; }

 private:
  // A hold record: the positions given, zero speeds and accelerations (or
  // the speeds given), index -1, the target code, modified set.
  static Setpoint holdRecord(const math::Q& positions, const math::Vector6d& speeds, std::int32_t targetCode);

  dev::IRobotDevice* device_;
  Setpoint current_;
  Setpoint previous_;
  bool updated_ = false;
  std::int32_t motionTag_ = -1;
  TargetMotionInfo motionInfo_;
  // The blend builder keeps the payload's address; it lives here and
  // follows the device's payload once per cycle.
  configuration::PayloadData payload_;
  trajectory::BlendTrajectoryH5 blendBuilder_;
  bool motionFlag_ = false;
  CycleBlock cycleBlock_{};
  // The block at the end of the last cycle and of the one before.
  std::array<CycleBlock, 2> earlierBlocks_{};
  // Forgotten by every update (the per-program reset included).
  IMotionRest* motionRest_ = nullptr;
  // The empty segment that update(setpoint) stores.
  const TargetMotionSegment emptySegment_;
};

}  // namespace runtime
