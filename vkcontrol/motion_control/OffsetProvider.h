#pragma once
// motion_control::IOffsetProvider: a moving reference that offsets the
// commanded TCP motion (conveyor, rotating table, path offset, tracked
// frame). The trajectory offsetter keeps the providers in fixed places and
// asks the selected one for its offset every control cycle.

#include <cstdint>

#include "errorcodes/ErrorBase.h"
#include "exceptions/RuntimeException.h"
#include "math/FixedVector.h"
#include "math/Transform3d.h"

namespace motion_control {

// The controller's cycle time, the time step of the offset providers.
constexpr double OFFSET_CONTROL_PERIOD = 0.002;

// Fixed places of the providers.
constexpr int CIRCULAR_CONVEYOR_INDEX = 0;
constexpr int LINEAR_CONVEYOR_INDEX = 1;
constexpr int PATH_OFFSET_INDEX = 2;
constexpr int FRAME_TRACKER_INDEX = 3;

// The safety limit that makes an offset motion impossible.
enum OffsetLimit : int { LIMIT_NONE = 0, LIMIT_JOINT_SPEED = 1, LIMIT_TOOL_SPEED = 2, LIMIT_MOMENTUM = 3 };

struct OffsetUpdate {
  // O such that the offset pose is P * O.
  math::Transform3d offset;
  // Linear and angular velocity of the offset motion, base coordinates.
  math::Vector6d offsetVelocity;
  // The given TCP pose.
  math::Transform3d pose;
  // The given TCP speed (rotated by the circular conveyor).
  math::Vector6d speed;
};

class IOffsetProvider {
 public:
  virtual ~IOffsetProvider() = default;
  // Disables the provider and clears its state.
  virtual void reset() = 0;
  // The provider is defined and may produce offsets.
  virtual bool isEnabled() const = 0;
  // The offset of this cycle for the setpoint's TCP pose and speed; scaled is
  // true while the program's time scale is applied, scale then being the ratio
  // of the current to the last unscaled time scale.
  virtual OffsetUpdate update(const math::Transform3d& pose, const math::Vector6d& speed, double scale,
                              bool scaled) = 0;
  virtual int getProviderIndex() const = 0;
  // The error value for a violated safety limit (OffsetLimit); the empty
  // value for LIMIT_NONE.
  virtual errorcodes::ErrorBase getLimitError(int limit) const = 0;
  virtual bool requiresAccelerationCheck() const = 0;
  // The script error the offsetter raises when the acceleration check fails.
  virtual runtime::RuntimeException makeOverloadException() const = 0;
  virtual double getTimeStep() const = 0;
  virtual bool tracksMovingFrame() const = 0;
  // The provider produces offsets now; a provider that needs nothing beyond
  // being enabled is active while it is enabled.
  virtual bool isActive() const { return isEnabled(); }

  // Names other components use for the same operations.
  OffsetUpdate getOffset(const math::Transform3d& pose, const math::Vector6d& speed, double scale, bool scaled) {
    return update(pose, speed, scale, scaled);
  }
  int getType() const { return getProviderIndex(); }
  bool needsLoadTest() const { return requiresAccelerationCheck(); }
  [[noreturn]] void throwOverloadException() const { throw makeOverloadException(); }
  double getEffectiveTimeStep() const { return getTimeStep(); }
};

}  // namespace motion_control
