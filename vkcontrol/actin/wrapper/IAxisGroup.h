#pragma once
// The external axis groups of the world model: up to six groups over six
// shared axis entries. An axis index (0 to 5) is also the axis's bus channel;
// per-group vectors are in group order, that is ascending axis index.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "math/Transform3d.h"
#include "math/Vector3d.h"
#include "math/Vector6d.h"
#include "vkcontrol/actin/wrapper/FixedVector.h"

namespace runtime {
class IComputedTarget;
class Thread;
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
inline constexpr std::int32_t kAxisPositionDefined = 2;

// A new axis (addAxis). Any type other than 0 makes a linear axis.
struct AxisDefinition {
  std::string name;
  // Empty or the group's name: below the group's base; else an axis of the
  // same group.
  std::string parent;
  // The axis frame relative to its parent.
  math::Transform3d pose;
  std::int32_t type = 0;
  double minPosition = -1e300;
  double maxPosition = 1e300;
  double maxVelocity = 0.0;
  double maxAcceleration = 0.0;
  // The axis index (and bus channel); the lowest free one when absent.
  std::optional<std::int32_t> index;
  // The axis starts with a known position.
  bool positionDefined = false;
};

// A change of an axis (updateAxis): only what is given changes. Type 1
// makes the axis linear, any other given type rotary.
struct AxisUpdate {
  std::optional<math::Transform3d> pose;
  std::optional<std::int32_t> type;
  // Minimum, maximum.
  std::optional<std::pair<double, double>> positionLimits;
  std::optional<double> maxVelocity;
  std::optional<double> maxAcceleration;
  std::optional<std::int32_t> index;
};

// The world model's record of one group (ActinModuleCommon.h).
struct AxisGroupEntry;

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

  // ---- definitions ----------------------------------------------------
  // The group's base at `pose` relative to `referenceFrame`; robot joint
  // positions, when given, are written into the model first.
  virtual void addAxisGroup(const std::optional<math::Vector6d>& robotPositions, const std::string& group,
                            const math::Transform3d& pose, const std::string& referenceFrame) = 0;
  virtual void addAxis(const std::string& group, const AxisDefinition& definition) = 0;
  // None: nothing changes (after the lock and drive checks).
  virtual void updateAxis(const std::string& axis, const std::optional<AxisUpdate>& update) = 0;

  // ---- further lookups --------------------------------------------------
  virtual std::vector<std::string> getChildren(const std::string& name) const = 0;
  virtual math::Transform3d getPose(const math::Vector6d& q, const std::string& object,
                                    const std::string& relativeTo, const std::string& expressedIn) = 0;
  virtual math::Transform3d getPose(const std::string& object, const std::string& relativeTo,
                                    const std::string& expressedIn) = 0;
  virtual math::Transform3d getPose(const math::Vector6d& q, const std::string& object,
                                    const std::string& relativeTo) = 0;
  // The axis's place in its group's order.
  virtual std::uint32_t getAxisIndexInGroup(const std::string& axis) const = 0;
  virtual bool isAxisPositionDefined(const std::string& axis) const = 0;
  virtual bool areGroupPositionsDefined(const std::string& group) const = 0;

  // ---- drives on the bus ------------------------------------------------
  virtual bool isAxisDriveEnabled(const std::string& axis) const = 0;
  virtual bool isAxisLive(const std::string& axis) const = 0;
  // Per-cycle supervision: the lowest axis index that qualifies; none (or
  // 0) on a disabled bus.
  virtual std::optional<std::int32_t> findEnabledAxisNotLive(const runtime::IComputedTarget& target) const = 0;
  virtual std::optional<std::int32_t> findFaultedMovingAxis(const runtime::IComputedTarget& target) const = 0;
  virtual std::optional<std::int32_t> findUnexpectedlyDisabledAxis(const runtime::IComputedTarget& target) const = 0;
  virtual std::optional<std::int32_t> findHomingAxis() const = 0;
  virtual std::optional<std::int32_t> findNotEnabledMovingAxis(const runtime::IComputedTarget& target) const = 0;
  virtual std::uint32_t countHomingAxes() const = 0;
  virtual bool axisHasPrivileges(const std::string& axis, std::uint64_t required) const = 0;
  virtual bool axisGroupHasPrivileges(const std::string& group, std::uint64_t required) const = 0;

  // ---- group control ------------------------------------------------------
  virtual bool isAxisGroupLocked(const std::string& group) const = 0;
  virtual AxisGroupEntry& lockAxisGroup(const std::string& group, const runtime::Thread& thread) = 0;
  virtual bool hasCommandedAxisMotion(const runtime::IComputedTarget& target) const = 0;
  virtual std::vector<double> getGroupJointVelocities(const std::string& group) const = 0;
  virtual std::vector<double> getGroupSetpointVelocities(const std::string& group) const = 0;
  // The per-cycle pair: after the bus received, and after the builtins ran.
  virtual void updateFromBus(runtime::IComputedTarget& target) = 0;
  virtual void commitCycle(std::int32_t runState, runtime::IComputedTarget& target, double timeScale) = 0;
  virtual void startGroupSpeedMotion(const std::string& group, std::span<const double> speeds,
                                     double acceleration) = 0;
  virtual std::uint32_t stepGroupSpeedMotion(const std::string& group, double dt) = 0;
  virtual std::int32_t getGroupSpeedMotionWord(const std::string& group) const = 0;
  virtual void startGroupMoveDirect(const std::string& group, std::span<const double> positions, double first,
                                    double second) = 0;
  virtual std::uint32_t stepGroupMoveDirect(const std::string& group, double dt) = 0;
  virtual std::int32_t getGroupMoveDirectWord(const std::string& group) const = 0;
  virtual bool prepareGroupForJointControl(const std::string& group) = 0;
  virtual void setGroupDesiredPositions(const std::string& group, std::span<const double> positions,
                                        bool followTimeScale) = 0;
  virtual bool isServoTargetSet(const std::string& group) const = 0;
  virtual void setServoTargetSet(const std::string& group, bool value) = 0;
  virtual const AxisValues& getServoTarget(const std::string& group) const = 0;
  virtual void setServoTarget(const std::string& group, const AxisValues& values) = 0;
  virtual std::int32_t getActiveMotionKind() const = 0;

  // ---- positions ------------------------------------------------------------
  virtual double getAxisActualPosition(const std::string& axis) const = 0;
  virtual void setAxisPosition(const std::string& axis, double position, bool allowLive) = 0;
  virtual void setGroupPositions(const std::string& group, std::span<const double> positions) = 0;
  // One value per axis index.
  virtual void setAllAxisPositions(const std::vector<double>& positions) = 0;
  virtual std::uint32_t getAxisPositionsAndLimits(double positions[6], double minimums[6],
                                                  double maximums[6]) const = 0;

  // ---- carried objects ------------------------------------------------------
  virtual math::Transform3d getAxisPoseAtPositions(const std::string& axis, std::span<const double> positions) = 0;
  virtual bool isAxisUpstreamOf(const std::string& a, const std::string& b) const = 0;
  // [x, y, z, rx, ry, rz] of the object relative to the reference with the
  // group at the given positions.
  virtual math::Vector6d getPoseFromAxisGroupPositions(const std::string& group, std::span<const double> positions,
                                                       const std::string& object, const std::string& reference) = 0;
  virtual math::Vector6d getMotionFromAxisMotion(const std::string& object, const std::string& frame,
                                                 const std::string& group, std::span<const double> velocities,
                                                 double scale) = 0;
  virtual math::Vector6d getAccelerationFromAxisMotion(const runtime::IComputedTarget& target,
                                                       const std::string& object, const std::string& frame,
                                                       double scale) = 0;

  // ---- position offsets -------------------------------------------------------
  // `values` is moved in and left empty.
  virtual void setPositionOffsets(const std::string& group, std::vector<double>&& values) = 0;
  virtual std::optional<std::vector<double>> getPositionOffsets(const std::string& group) const = 0;
  virtual void addPositionOffsets(const std::string& group, std::vector<double>& values) const = 0;
  virtual void subtractPositionOffsets(const std::string& group, std::vector<double>& values) const = 0;

  // ---- the system file --------------------------------------------------------
  // Writes the kit system to `file` (no caller yet). The name is used as
  // given: before it is ever exposed to scripts or clients, restrict it to
  // the variable-data folder, clean the base name, open without following
  // links and write through a temporary file.
  virtual std::error_code saveSystemXml(const std::string& file) const = 0;

  // ---- the cycle's commands in the target -------------------------------------
  virtual AxisValues getGroupCommandedPositions(const runtime::IComputedTarget& target,
                                                const std::string& group) const = 0;
  virtual AxisValues getGroupCommandedVelocities(const runtime::IComputedTarget& target,
                                                 const std::string& group) const = 0;
  virtual void setGroupCommand(runtime::IComputedTarget& target, const std::string& group, const AxisValues& positions,
                               const AxisValues& velocities, const AxisValues& accelerations) = 0;
  // Returns the axis index.
  virtual std::uint32_t setAxisCommand(runtime::IComputedTarget& target, const std::string& axis, double position,
                                       double velocity) = 0;
  virtual bool isStopRampRunning(const std::string& group) const = 0;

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
