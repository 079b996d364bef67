/*
 * Keeps the joint target of the current cycle and that of the cycle before. startCycle shifts
 * current to previous and clears the updated flag, and the setters then all store through the
 * two-argument update, which pairs the setpoint with a motion segment. A setpoint is accepted only
 * with its modified flag set, and the stored copy has it cleared.
 */
#include "vkcontrol/runtime/ComputedTarget.h"

#include <cmath>

#include "driverH5/dev/IRobotDevice.h"
#include "exceptions/ScriptExceptions.h"

namespace runtime {

namespace {

constexpr int kTargetType = 0;

configuration::PayloadData payloadOf(dev::IRobotDevice* device) {
  return device == nullptr ? configuration::PayloadData() : device->getPayloadData();
}

}  // namespace

// The blend builder receives the address of payload_, so startCycle only has to overwrite that
// member to give it a new payload.
ComputedTarget::ComputedTarget(dev::IRobotDevice* device, const configuration::IJointConf* jointConf,
                               const configuration::IToolConf* toolConf, kinematics::Dynamics* dynamics,
                               ISkipBlendNextWaypointData* skipBlendData)
    : device_(device),
      payload_(payloadOf(device)),
      blendBuilder_(&payload_, jointConf, toolConf, dynamics, this, skipBlendData) {}

ComputedTarget::~ComputedTarget() = default;

Setpoint ComputedTarget::holdRecord(const math::Q& positions, const math::Vector6d& speeds, std::int32_t targetCode) {
  Setpoint s;
  s.positions = positions;
  s.speeds = speeds;
  s.index = -1;
  s.marked = false;
  s.targetCode = targetCode;
  s.originDetail = {0, 0, 0};
  // Without this flag update would refuse the record.
  s.modified = true;
  return s;
}

void ComputedTarget::update(const Setpoint& setpoint) { update(setpoint, emptySegment_); }

void ComputedTarget::update(const Setpoint& setpoint, const TargetMotionSegment& segment) {
  // Checked before anything is stored, so a refused setpoint leaves the state as it was. Passing
  // the stored current_ back in fails here as well.
  if (!setpoint.modified) {
    throw runtime_exception::unknownRuntimeErrorException(
        "Attempting to update computed target with unmodified setpoint");
  }
  TargetMotionSegment& first = motionInfo_.firstSegment();
  // The caller may hand in the stored segment itself.
  if (&segment != &first) first = segment;
  // Has to follow the copy above, which would otherwise replace the tag with the one in the
  // caller's segment.
  first.motionTag = motionTag_;
  updated_ = true;
  current_ = setpoint;
  current_.modified = false;
  motionRest_ = nullptr;
}

void ComputedTarget::updateAndEndBlend(const Setpoint& setpoint) {
  update(setpoint);
  // If update throws, this is not reached and the blend stays pending.
  blendBuilder_.clearBlendPending();
}

void ComputedTarget::updateMarked(const Setpoint& setpoint) {
  Setpoint copy = setpoint;
  copy.marked = true;
  update(copy);
}

void ComputedTarget::setFromDeviceTarget(std::int32_t targetCode) {
  const math::Q q = device_ == nullptr ? math::Q() : device_->getTargetJointPositions(kTargetType);
  updateMarked(holdRecord(q, math::Vector6d(), targetCode));
}

void ComputedTarget::setFromDeviceActual(std::int32_t targetCode) {
  const math::Q q = device_ == nullptr ? math::Q() : device_->getActualJointPositions();
  updateMarked(holdRecord(q, math::Vector6d(), targetCode));
}

void ComputedTarget::setFromDeviceActualMotion(std::int32_t targetCode) {
  const math::Q q = device_ == nullptr ? math::Q() : device_->getActualJointPositions();
  const math::Vector6d qd = device_ == nullptr ? math::Vector6d() : device_->getActualJointSpeeds();
  updateMarked(holdRecord(q, qd, targetCode));
}

void ComputedTarget::resetToDevice(double timeScale) {
  Setpoint s = holdRecord(math::Q(), math::Vector6d(), RESET_TARGET_CODE);
  TargetMotionSegment segment;
  if (device_ != nullptr) {
    // Zero, negative, infinite and NaN scales all fall back to 1, which keeps the divisions below
    // finite.
    const double k = timeScale > 0.0 && std::isfinite(timeScale) ? timeScale : 1.0;
    s.positions = device_->getTargetJointPositions(kTargetType);
    // Undoes the time scale: at 0.5 a device speed of 0.2 becomes 0.4, and an acceleration of 0.1
    // also becomes 0.4, as it is divided by the square.
    s.speeds = device_->getTargetJointSpeeds(kTargetType) * (1.0 / k);
    s.accelerations = device_->getTargetJointAccelerations(kTargetType) * (1.0 / (k * k));
    segment.setPoseTarget(device_->getTargetTcpPose(kTargetType));
  } else {
    segment.setPoseTarget(math::Vector6d());
  }
  update(s, segment);
  // update has just set the flag; clearing it afterwards keeps a reset from counting as a target
  // computed in this cycle.
  updated_ = false;
}

void ComputedTarget::startCycle() {
  // The blend builder plans with the payload the arm carries now, not the
  // one it carried when the controller started.
  if (device_ != nullptr) payload_ = device_->getPayloadData();
  previous_ = current_;
  // The older slot is filled first; in the other order both slots would end up holding
  // cycleBlock_.
  earlierBlocks_[1] = earlierBlocks_[0];
  earlierBlocks_[0] = cycleBlock_;
  updated_ = false;
  motionInfo_.advance();
  // Segments stored in this cycle carry -1 until a new tag is set.
  motionTag_ = -1;
}

}  // namespace runtime
