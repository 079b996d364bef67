#pragma once
// runtime::IComputedTarget: the setpoint that the running program commands
// for the current control cycle. The motion code reads the current setpoint
// through it; the computed target itself lives in the runtime machine.
// Header-only, so that the trajectory code can hold a pointer to it without
// linking the runtime.
//
// Only getSetpoint is required of an implementation. The other operations
// have bodies for implementations that only hand a setpoint through (test
// doubles, the world model's view): the writes and the reference getters
// then throw std::logic_error, the plain getters give the empty values.

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "vkcontrol/runtime/Setpoint.h"

namespace trajectory {
class BlendTrajectoryH5;
}

namespace runtime {

struct TargetMotionSegment;
class TargetMotionInfo;
class IMotionRest;

class IComputedTarget {
 public:
  // Per-cycle offsets the builtins leave for the runtime machine's command:
  // positions of axis indexes 0-5, then their velocities, then their
  // accelerations (144 bytes).
  using CycleBlock = std::array<double, 18>;
  static_assert(sizeof(CycleBlock) == 144);

  virtual ~IComputedTarget() = default;
  // The current (last commanded) setpoint; nothing is copied.
  virtual const Setpoint& getSetpoint() const = 0;

  // Stores the cycle's setpoint with an empty motion segment.
  virtual void update(const Setpoint&) { unsupported("update"); }
  // The main write. A setpoint whose `modified` flag is false is refused
  // with runtime_exception::unknownRuntimeErrorException; the stored copy
  // has `modified` cleared, so the next write needs a freshly filled record.
  virtual void update(const Setpoint&, const TargetMotionSegment&) { unsupported("update"); }
  // update, then the blend builder's motion-active flag is cleared.
  virtual void updateAndEndBlend(const Setpoint&) { unsupported("updateAndEndBlend"); }
  // update of a copy whose `marked` flag is set.
  virtual void updateMarked(const Setpoint&) { unsupported("updateMarked"); }
  // Hold records built from the device (target positions of type 0; actual
  // positions; actual positions and speeds), with the given target code,
  // stored through updateMarked.
  virtual void setFromDeviceTarget(std::int32_t) { unsupported("setFromDeviceTarget"); }
  virtual void setFromDeviceActual(std::int32_t) { unsupported("setFromDeviceActual"); }
  virtual void setFromDeviceActualMotion(std::int32_t) { unsupported("setFromDeviceActualMotion"); }
  // A setpoint was stored in this cycle.
  virtual bool isUpdated() const { return false; }
  // The setpoint as it stood when the cycle began.
  virtual const Setpoint& getPreviousSetpoint() const { return getSetpoint(); }
  // -1 at the start of every cycle; copied into the segment of each update.
  virtual std::int32_t getMotionTag() const { return -1; }
  virtual void setMotionTag(std::int32_t) { unsupported("setMotionTag"); }
  virtual trajectory::BlendTrajectoryH5& getBlendBuilder() { unsupported("getBlendBuilder"); }
  virtual bool getMotionFlag() const { return false; }
  virtual void setMotionFlag(bool) { unsupported("setMotionFlag"); }
  virtual const TargetMotionInfo& getMotionInfo() const { unsupported("getMotionInfo"); }
  virtual TargetMotionInfo& getMotionInfo() { unsupported("getMotionInfo"); }
  virtual const CycleBlock& getCycleBlock() const { unsupported("getCycleBlock"); }
  virtual CycleBlock& getCycleBlock() { unsupported("getCycleBlock"); }
  // The block as the end of the last cycle (1) or of the cycle before (2)
  // left it, what the axes were sent then; none where cycles are not kept.
  virtual const CycleBlock* getEarlierCycleBlock(std::size_t cyclesBack) const {
    (void)cyclesBack;
    return nullptr;
  }
  // The rest a move left to play (see IMotionRest.h); every update forgets
  // it. Implementations that only hand a setpoint through keep none.
  virtual void setMotionRest(IMotionRest*) {}
  virtual IMotionRest* getMotionRest() const { return nullptr; }

  // Names other components use for the same operations.
  void updateSetpoint(const Setpoint& setpoint, const TargetMotionSegment& segment) { update(setpoint, segment); }
  void updateSetpointPlain(const Setpoint& setpoint) { update(setpoint); }
  void setSetpoint(const Setpoint& setpoint) { update(setpoint); }
  void setSetpointFromActual(std::int32_t code) { setFromDeviceActualMotion(code); }
  void setTargetToActual(std::int32_t code) { setFromDeviceActualMotion(code); }
  void holdActualPosition(std::int32_t code) { setFromDeviceActual(code); }
  void holdCurrentPosition(std::int32_t code) { setFromDeviceActual(code); }
  std::int32_t getBlendMotionId() const { return getMotionTag(); }
  void setBlendMotionId(std::int32_t tag) { setMotionTag(tag); }
  trajectory::BlendTrajectoryH5& getBlendTrajectory() { return getBlendBuilder(); }
  bool getSkipBlend() const { return getMotionFlag(); }
  void setSkipBlend(bool flag) { setMotionFlag(flag); }
  const math::Q& getJointPositions() const { return getSetpoint().positions; }

 private:
  [[noreturn]] static void unsupported(const char* operation) {
    throw std::logic_error(std::string("IComputedTarget::") + operation + " is not offered by this computed target");
  }
};

}  // namespace runtime
