#pragma once
// The external axis groups of the world model: up to six groups over six
// shared axis entries. An axis index (0 to 5) is also the axis's bus channel;
// per-group vectors are in group order, that is ascending axis index.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "math/Transform3d.h"
#include "math/Vector3d.h"
#include "math/Vector6d.h"

namespace runtime {
class IComputedTarget;
}

namespace actin {

// Limits of one axis.
struct AxisLimits {
  double minPosition = -1e300;
  double maxPosition = 1e300;
  double maxVelocity = 0.0;
  double maxAcceleration = 0.0;

  bool operator==(const AxisLimits&) const = default;
};

// Position status of an axis: 0 undefined, 1 pending, anything else known.
inline constexpr std::int32_t kAxisPositionUndefined = 0;
inline constexpr std::int32_t kAxisPositionPending = 1;

}  // namespace actin

namespace actin::interfaces {

class IAxisGroup {
 public:
  virtual ~IAxisGroup() = default;

  // ---- definitions and lookups ---------------------------------------
  virtual bool isAxisGroup(const std::string& name) const = 0;
  virtual void deleteAxisGroup(const std::string& group) = 0;
  virtual void deleteAllAxisGroups() = 0;
  virtual bool isAxis(const std::string& name) const = 0;
  virtual std::uint32_t getAxisCount() const = 0;
  virtual std::uint32_t getGroupAxisCount(const std::string& group) const = 0;
  virtual const AxisLimits& getAxisLimits(const std::string& axis) const = 0;
  // None for an unused entry.
  virtual std::optional<AxisLimits> getAxisLimitsAt(std::uint32_t axisIndex) const = 0;
  virtual std::string getAxisParentName(const std::string& axis) const = 0;
  // 0 rotary, 1 linear.
  virtual std::int32_t getAxisType(const std::string& axis) const = 0;
  virtual std::string getAxisGroupNameOfAxis(const std::string& axis) const = 0;
  virtual double getSystemStateTime() const = 0;
  virtual double getControlTimeStep() const = 0;
  virtual std::uint32_t getAxisGroupCount() const = 0;
  virtual std::uint32_t getFreeAxisGroupCount() const = 0;
  virtual std::uint32_t getMaxAxisGroupCount() const = 0;
  virtual std::vector<std::string> getAxisGroupNames() const = 0;
  virtual std::vector<std::string> getAxisGroupsOfFrame(const std::string& frame) const = 0;
  virtual std::vector<std::string> getChildAxes(const std::string& groupOrAxis) const = 0;
  virtual std::vector<std::uint32_t> getAxisIndices(const std::string& group) const = 0;
  virtual std::vector<std::string> getAxisNames(const std::string& group) const = 0;
  virtual math::Transform3d getPose(const std::string& object, const std::string& relativeTo) = 0;
  virtual std::uint32_t getAxisIndex(const std::string& axis) const = 0;
  virtual std::string getAxisName(std::uint32_t axisIndex) const = 0;

  // ---- drive state ----------------------------------------------------
  virtual bool isAnyAxisLive() const = 0;
  virtual std::int32_t getAxisPositionStatus(const std::string& axis) const = 0;

  // ---- motion ---------------------------------------------------------
  virtual void unlockAxisGroup(const std::string& group, double remainingTime) = 0;
  virtual bool isAxisGroupMoving(const std::string& group) const = 0;
  virtual bool isAnyAxisGroupMoving() const = 0;
  virtual std::vector<double> getGroupJointPositions(const std::string& group) const = 0;
  virtual void setTimeScale(double scale) = 0;
  virtual double getExecutiveTimeScale() const = 0;

  // ---- positions and velocities of the six axis entries ---------------
  virtual void getAxisPositions(double positions[6]) const = 0;
  virtual std::uint32_t getAxisVelocities(double velocities[6]) const = 0;
  // The current speeds and the speed limits (0 where there is no axis);
  // returns the number of axes.
  virtual std::uint32_t getAxisVelocitiesAndLimits(double velocities[6], double maxVelocities[6]) const = 0;

  // ---- carried objects ------------------------------------------------
  // The nearest axis at or above the object; none for groups and "world".
  virtual std::optional<std::string> getCarryingAxis(const std::string& object) const = 0;
  // Linear, then angular velocity of the object relative to the frame.
  virtual math::Vector6d getVelocityFromAxisMotion(const runtime::IComputedTarget& target, const std::string& object,
                                                   const std::string& frame, double scale) = 0;
  // The linear acceleration of "base" relative to "world" in base axes,
  // when an axis group carries "base".
  virtual std::optional<math::Vector3d> getBaseAcceleration(const runtime::IComputedTarget& target,
                                                            double scale) = 0;

  // Names other components use for the same operations.
  std::vector<std::string> getGroupNames() const { return getAxisGroupNames(); }
  std::vector<std::uint32_t> getGroupJointIndices(const std::string& group) const { return getAxisIndices(group); }
  std::vector<std::string> getAttachedAxisGroups(const std::string& frame) const {
    return getAxisGroupsOfFrame(frame);
  }
  std::vector<std::string> getAttachedAxes(const std::string& groupOrAxis) const { return getChildAxes(groupOrAxis); }
  bool isAnyAxisAlive() const { return isAnyAxisLive(); }
  std::optional<std::string> getAttachedAxis(const std::string& object) const { return getCarryingAxis(object); }
  double getTimeStep() const { return getControlTimeStep(); }
  std::optional<math::Vector3d> baseAcceleration(const runtime::IComputedTarget& target, double scale) {
    return getBaseAcceleration(target, scale);
  }
  // The group positions, or none when the group's positions are not
  // available (the query throws).
  std::optional<std::vector<double>> getGroupPositions(const std::string& group) const {
    try {
      return getGroupJointPositions(group);
    } catch (...) {
      return std::nullopt;
    }
  }
};

}  // namespace actin::interfaces
