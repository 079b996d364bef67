/*
 * Answers the axis group interface from plain public fields, with no kinematics, bus or clock
 * behind it. Tests fill groups and axes, the code under test calls the interface, and setters
 * write the same fields that getters read, so a change shows in the next query. Names are looked
 * up by findGroup and findAxis; requireGroup and requireAxis turn a miss into an exception.
 * addAxis keeps axes sorted by index, which is what makes the per-group vectors of positions,
 * velocities, names and commands line up element by element. Other per-group data sits in
 * groupStates and entries, created on first use.
 */
#pragma once
// A configurable actin::interfaces::IAxisGroup for other components' tests:
// no axis groups by default; tests add groups and axes, set positions,
// velocities, statuses and answers, and read back what was called.
// Unknown names raise the world model's ObjectNotFoundException.

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "vkcontrol/actin/exceptions/ActinExceptions.h"
#include "vkcontrol/actin/modules/ActinModuleCommon.h"
#include "vkcontrol/actin/wrapper/IAxisGroup.h"
#include "vkcontrol/runtime/IComputedTarget.h"

namespace actin::testing {

// The fields are public so that a test can set up odd states directly. Whoever edits axes by hand
// must keep it sorted by index, since the per-group getters return values in stored order and do
// not sort again.
class FakeAxisGroup : public interfaces::IAxisGroup {
 public:
  struct Axis {
    std::string name;
    std::string group;
    std::uint32_t index = 0;  // 0 to 5: also the bus channel
    AxisLimits limits;
    std::int32_t type = 0;  // 0 rotary, 1 linear
    // Holds either a group name or an axis name. The first axis of a chain has its group as
    // parent, and an axis mounted on another one has that axis.
    std::string parent;
    double position = 0.0;
    double velocity = 0.0;
    std::int32_t positionStatus = 2;  // known
  };
  struct Group {
    std::string name;
    bool moving = false;
  };

  // ---- configuration ----------------------------------------------------
  void addGroup(const std::string& name) { groups.push_back(Group{name, false}); }
  // Adds an axis at the next free index unless one is given.
  Axis& addAxis(const std::string& group, const std::string& name, AxisLimits limits = {},
                std::optional<std::uint32_t> index = std::nullopt) {
    // The parent starts as the group itself, so an axis added this way hangs directly on its group
    // until a test changes the returned record.
    Axis a;
    a.name = name;
    a.group = group;
    a.parent = group;
    a.limits = limits;
    a.index = index ? *index : static_cast<std::uint32_t>(axes.size());
    axes.push_back(a);
    // Sorting after each insert keeps bus order whatever the order of the calls: adding index 3
    // and then index 1 leaves them stored as 1, 3. std::sort is not stable, so two axes with the
    // same index have no defined order between them.
    std::sort(axes.begin(), axes.end(), [](const Axis& x, const Axis& y) { return x.index < y.index; });
    // The sort may have moved the new element, so it is looked up again by name. The reference
    // points into the vector: the next axis added or removed can invalidate it, so set its fields
    // before adding another.
    return *findAxis(name);
  }

  std::vector<Group> groups;
  std::vector<Axis> axes;
  double controlTimeStep = 0.002;
  double systemStateTime = 0.0;
  double timeScale = 1.0;
  bool anyAxisLive = false;
  // An object without an entry here makes getCarryingAxis return an empty optional, not an
  // exception.
  std::map<std::string, std::string> carryingAxes;  // object -> axis
  // One pose per object, whatever frame the caller asks for. An object that is missing here makes
  // getPose raise.
  std::map<std::string, math::Transform3d> poses;   // object -> pose relative to "base"
  math::Vector6d objectVelocity;
  std::optional<math::Vector3d> baseAcceleration_;

  // ---- what was called --------------------------------------------------
  std::vector<std::pair<std::string, double>> unlockCalls;
  std::vector<std::string> deletedGroups;

  // ---- the interface ------------------------------------------------------
  bool isAxisGroup(const std::string& name) const override { return findGroup(name) != nullptr; }
  // The name is checked first, so a failed delete leaves no trace in deletedGroups. The axes of
  // the group go with it, which keeps axes free of entries whose group is gone.
  void deleteAxisGroup(const std::string& group) override {
    requireGroup(group);
    deletedGroups.push_back(group);
    std::erase_if(groups, [&](const Group& g) { return g.name == group; });
    std::erase_if(axes, [&](const Axis& a) { return a.group == group; });
  }
  void deleteAllAxisGroups() override {
    // The names have to be recorded before the clear, as they are read from the groups themselves.
    for (const Group& g : groups) deletedGroups.push_back(g.name);
    groups.clear();
    axes.clear();
  }
  bool isAxis(const std::string& name) const override { return findAxis(name) != nullptr; }
  std::uint32_t getAxisCount() const override { return static_cast<std::uint32_t>(axes.size()); }
  std::uint32_t getGroupAxisCount(const std::string& group) const override {
    return static_cast<std::uint32_t>(getAxisIndices(group).size());
  }
  // The reference points into axes and is valid only until an axis is added or removed; copy the
  // limits to keep them longer.
  const AxisLimits& getAxisLimits(const std::string& axis) const override { return requireAxis(axis).limits; }
  // An index that no axis has gives an empty optional here, whereas getAxisName raises for the
  // same index.
  std::optional<AxisLimits> getAxisLimitsAt(std::uint32_t index) const override {
    for (const Axis& a : axes)
      if (a.index == index) return a.limits;
    return std::nullopt;
  }
  std::string getAxisParentName(const std::string& axis) const override { return requireAxis(axis).parent; }
  std::int32_t getAxisType(const std::string& axis) const override { return requireAxis(axis).type; }
  std::string getAxisGroupNameOfAxis(const std::string& axis) const override { return requireAxis(axis).group; }
  double getSystemStateTime() const override { return systemStateTime; }
  double getControlTimeStep() const override { return controlTimeStep; }
  std::uint32_t getAxisGroupCount() const override { return static_cast<std::uint32_t>(groups.size()); }
  std::uint32_t getFreeAxisGroupCount() const override { return 6 - getAxisGroupCount(); }
  std::uint32_t getMaxAxisGroupCount() const override { return 6; }
  std::vector<std::string> getAxisGroupNames() const override {
    std::vector<std::string> names;
    for (const Group& g : groups) names.push_back(g.name);
    return names;
  }
  std::vector<std::string> getAxisGroupsOfFrame(const std::string& frame) const override {
    // All groups count as attached to "world"; any other frame has none, and an unknown frame name
    // is not an error.
    return frame == "world" ? getAxisGroupNames() : std::vector<std::string>{};
  }
  // Matches direct children only, and takes group and axis names alike because parent can hold
  // either. An unknown name gives an empty list instead of raising.
  std::vector<std::string> getChildAxes(const std::string& groupOrAxis) const override {
    std::vector<std::string> names;
    for (const Axis& a : axes)
      if (a.parent == groupOrAxis) names.push_back(a.name);
    return names;
  }
  // The indices come out ascending because axes is sorted. commanded and setGroupCommand rely on
  // this to pair the k-th value of a group with its bus channel.
  std::vector<std::uint32_t> getAxisIndices(const std::string& group) const override {
    requireGroup(group);
    std::vector<std::uint32_t> indices;
    for (const Axis& a : axes)
      if (a.group == group) indices.push_back(a.index);
    return indices;
  }
  std::vector<std::string> getAxisNames(const std::string& group) const override {
    requireGroup(group);
    std::vector<std::string> names;
    for (const Axis& a : axes)
      if (a.group == group) names.push_back(a.name);
    return names;
  }
  // The reference frame is ignored: the stored pose is returned as it is. The other getPose
  // overloads and getAxisPoseAtPositions end here too, so joint positions passed to them have no
  // effect on the result.
  math::Transform3d getPose(const std::string& object, const std::string&) override {
    auto it = poses.find(object);
    // notFound does not return, so the iterator is valid on the next line.
    if (it == poses.end()) notFound(ObjectType::Any, object);
    return it->second;
  }
  std::uint32_t getAxisIndex(const std::string& axis) const override { return requireAxis(axis).index; }
  std::string getAxisName(std::uint32_t index) const override {
    for (const Axis& a : axes)
      if (a.index == index) return a.name;
    throw runtime_exception::axisGroupAxisIndexDoesNotExistException(static_cast<std::int32_t>(index));
  }
  bool isAnyAxisLive() const override { return anyAxisLive; }
  // As the world model: an undefined or pending position raises.
  std::int32_t getAxisPositionStatus(const std::string& axis) const override {
    const std::int32_t status = requireAxis(axis).positionStatus;
    if (status == kAxisPositionUndefined) throw runtime_exception::axisPositionUndefinedException(axis);
    if (status == kAxisPositionPending) throw runtime_exception::axisPositionPendingException(axis);
    return status;
  }
  // Only records the request. The lock owner in groupStates is not touched, so isAxisGroupLocked
  // answers as before the call.
  void unlockAxisGroup(const std::string& group, double remainingTime) override {
    requireGroup(group);
    unlockCalls.emplace_back(group, remainingTime);
  }
  bool isAxisGroupMoving(const std::string& group) const override {
    requireGroup(group);
    // The pointer cannot be null here, because requireGroup has just found the same name.
    return findGroup(group)->moving;
  }
  bool isAnyAxisGroupMoving() const override {
    return std::any_of(groups.begin(), groups.end(), [](const Group& g) { return g.moving; });
  }
  std::vector<double> getGroupJointPositions(const std::string& group) const override {
    requireGroup(group);
    std::vector<double> q;
    for (const Axis& a : axes)
      if (a.group == group) q.push_back(a.position);
    return q;
  }
  void setTimeScale(double scale) override { timeScale = scale; }
  double getExecutiveTimeScale() const override { return timeScale; }
  void getAxisPositions(double positions[6]) const override {
    // Slots without an axis read 0. The caller must supply room for six values, since all six are
    // written even when there are fewer axes.
    std::fill(positions, positions + 6, 0.0);
    for (const Axis& a : axes)
      if (a.index < 6) positions[a.index] = a.position;
  }
  std::uint32_t getAxisVelocities(double velocities[6]) const override {
    std::fill(velocities, velocities + 6, 0.0);
    for (const Axis& a : axes)
      if (a.index < 6) velocities[a.index] = a.velocity;
    // The count is the number of axes, not the highest slot in use: with axes at indices 0 and 4
    // it is 2, although slot 4 is filled.
    return getAxisCount();
  }
  std::uint32_t getAxisVelocitiesAndLimits(double velocities[6], double maxVelocities[6]) const override {
    std::fill(maxVelocities, maxVelocities + 6, 0.0);
    for (const Axis& a : axes)
      if (a.index < 6) maxVelocities[a.index] = a.limits.maxVelocity;
    return getAxisVelocities(velocities);
  }
  std::optional<std::string> getCarryingAxis(const std::string& object) const override {
    auto it = carryingAxes.find(object);
    if (it == carryingAxes.end()) return std::nullopt;
    return it->second;
  }
  math::Vector6d getVelocityFromAxisMotion(const runtime::IComputedTarget&, const std::string&, const std::string&,
                                           double) override {
    return objectVelocity;
  }
  std::optional<math::Vector3d> getBaseAcceleration(const runtime::IComputedTarget&, double) override {
    return baseAcceleration_;
  }

  // ---- the rest of the interface: recorded or configurable answers -------
  struct GroupState {
    // The thread that locked the group, compared by address and never dereferenced here; null
    // means unlocked.
    const runtime::Thread* owner = nullptr;
    bool servoTargetSet = false;
    AxisValues servoTarget;
    // Empty until setPositionOffsets is called, which is different from a stored list of zeros:
    // without offsets the add and subtract methods leave their vector alone.
    std::optional<std::vector<double>> offsets;
    std::vector<double> desiredPositions;
  };
  std::map<std::string, GroupState> groupStates;
  // The records lockAxisGroup hands out.
  std::map<std::string, AxisGroupEntry> entries;
  // Canned answers for the find methods. They are not derived from the axes, so a test sets the
  // one it needs, and an empty optional means nothing was found.
  std::optional<std::int32_t> enabledAxisNotLive, faultedMovingAxis, unexpectedlyDisabledAxis, homingAxis,
      notEnabledMovingAxis;
  std::uint32_t homingAxes = 0;
  // All bits are set at first, so any privilege request passes until a test clears some.
  std::uint64_t privileges = ~std::uint64_t{0};
  // One answer shared by all axes. It is independent of anyAxisLive, so a test that needs both
  // isAxisLive and isAnyAxisLive to be true must set both.
  bool axisLive = false;
  bool driveEnabled = false;
  // Set to 1 or 2 by setGroupDesiredPositions and to 2 by the step methods. It belongs to the
  // whole fake and not to one group, so the last call wins.
  std::int32_t activeMotionKind = 0;
  std::uint32_t updateFromBusCalls = 0;
  std::vector<std::int32_t> commitRunStates;
  math::Vector6d accelerationFromAxisMotion;

  // Only the name is kept; the poses and the parent frame passed here are dropped.
  void addAxisGroup(const std::optional<math::Vector6d>&, const std::string& group, const math::Transform3d&,
                    const std::string&) override {
    addGroup(group);
  }
  void addAxis(const std::string& group, const AxisDefinition& d) override {
    requireGroup(group);
    AxisLimits limits{d.minPosition, d.maxPosition, d.maxVelocity, d.maxAcceleration};
    // Left empty when the definition has no index, so that the other addAxis picks one.
    std::optional<std::uint32_t> index;
    if (d.index) index = static_cast<std::uint32_t>(*d.index);
    // The reference is used at once, before another insert could move the element.
    Axis& a = addAxis(group, d.name, limits, index);
    a.type = d.type == 0 ? 0 : 1;
    // An axis defined without a parent hangs on its group, so getChildAxes finds it under the
    // group name.
    a.parent = d.parent.empty() ? group : d.parent;
    a.positionStatus = d.positionDefined ? kAxisPositionDefined : kAxisPositionUndefined;
  }
  void updateAxis(const std::string& axis, const std::optional<AxisUpdate>& update) override {
    // The lookup comes before the test for an empty update, so an unknown axis raises even when
    // there is nothing to change. The cast is legal because this method is not const and the
    // elements of axes are not const objects.
    Axis& a = const_cast<Axis&>(requireAxis(axis));
    if (!update) return;
    // Each part of the update is optional, and a missing part keeps the current value. The two
    // position limits are replaced as a pair.
    if (update->positionLimits) {
      a.limits.minPosition = update->positionLimits->first;
      a.limits.maxPosition = update->positionLimits->second;
    }
    if (update->maxVelocity) a.limits.maxVelocity = *update->maxVelocity;
    if (update->maxAcceleration) a.limits.maxAcceleration = *update->maxAcceleration;
    if (update->type) a.type = *update->type == 1 ? 1 : 0;
  }
  std::vector<std::string> getChildren(const std::string& name) const override { return getChildAxes(name); }
  math::Transform3d getPose(const math::Vector6d&, const std::string& object, const std::string& relativeTo,
                            const std::string&) override {
    return getPose(object, relativeTo);
  }
  math::Transform3d getPose(const std::string& object, const std::string& relativeTo, const std::string&) override {
    return getPose(object, relativeTo);
  }
  math::Transform3d getPose(const math::Vector6d&, const std::string& object, const std::string& relativeTo) override {
    return getPose(object, relativeTo);
  }
  // Counts the axes of the same group with a lower index. For a group on bus indices 1, 3 and 4,
  // the axis at index 3 gets place 1.
  std::uint32_t getAxisIndexInGroup(const std::string& axis) const override {
    const Axis& a = requireAxis(axis);
    std::uint32_t place = 0;
    for (const Axis& b : axes)
      if (b.group == a.group && b.index < a.index) ++place;
    return place;
  }
  bool isAxisPositionDefined(const std::string& axis) const override {
    return requireAxis(axis).positionStatus == kAxisPositionDefined;
  }
  // A group without axes counts as defined, because none_of is true for an empty selection.
  bool areGroupPositionsDefined(const std::string& group) const override {
    requireGroup(group);
    return std::none_of(axes.begin(), axes.end(),
                        [&](const Axis& a) { return a.group == group && a.positionStatus != kAxisPositionDefined; });
  }
  bool isAxisDriveEnabled(const std::string& axis) const override {
    // The flag is the same for all axes, but the name is still checked so that a misspelt axis
    // raises.
    requireAxis(axis);
    return driveEnabled;
  }
  bool isAxisLive(const std::string& axis) const override {
    requireAxis(axis);
    return axisLive;
  }
  std::optional<std::int32_t> findEnabledAxisNotLive(const runtime::IComputedTarget&) const override {
    return enabledAxisNotLive;
  }
  std::optional<std::int32_t> findFaultedMovingAxis(const runtime::IComputedTarget&) const override {
    return faultedMovingAxis;
  }
  std::optional<std::int32_t> findUnexpectedlyDisabledAxis(const runtime::IComputedTarget&) const override {
    return unexpectedlyDisabledAxis;
  }
  std::optional<std::int32_t> findHomingAxis() const override { return homingAxis; }
  std::optional<std::int32_t> findNotEnabledMovingAxis(const runtime::IComputedTarget&) const override {
    return notEnabledMovingAxis;
  }
  std::uint32_t countHomingAxes() const override { return homingAxes; }
  bool axisHasPrivileges(const std::string& axis, std::uint64_t required) const override {
    requireAxis(axis);
    // True when no required bit is missing from privileges. With privileges 5 (bits 0 and 2), a
    // request of 4 passes and a request of 2 fails; a request of 0 passes in any case.
    return (required & ~privileges) == 0;
  }
  bool axisGroupHasPrivileges(const std::string& group, std::uint64_t required) const override {
    requireGroup(group);
    return (required & ~privileges) == 0;
  }
  bool isAxisGroupLocked(const std::string& group) const override {
    requireGroup(group);
    // Uses find because operator[] would insert a record and is not available in a const method. A
    // group that was never locked has no record and counts as unlocked.
    auto it = groupStates.find(group);
    return it != groupStates.end() && it->second.owner != nullptr;
  }
  // The same thread may lock a group again and gets the same record; another thread raises. The
  // returned reference stays valid while other groups are locked, because a std::map does not move
  // its elements.
  AxisGroupEntry& lockAxisGroup(const std::string& group, const runtime::Thread& thread) override {
    requireGroup(group);
    GroupState& g = groupStates[group];
    if (g.owner != nullptr && g.owner != &thread) throw runtime_exception::axisGroupLockedException(group);
    g.owner = &thread;
    AxisGroupEntry& entry = entries[group];
    entry.name = group;
    entry.owner = &thread;
    return entry;
  }
  bool hasCommandedAxisMotion(const runtime::IComputedTarget& target) const override {
    const auto& block = target.getCycleBlock();
    for (const Axis& a : axes)
      if (a.index < 6 && std::abs(block[6 + a.index]) > 1e-6) return true;
    return false;
  }
  std::vector<double> getGroupJointVelocities(const std::string& group) const override {
    requireGroup(group);
    std::vector<double> v;
    for (const Axis& a : axes)
      if (a.group == group) v.push_back(a.velocity);
    return v;
  }
  // Scales the stored velocity by the time scale: 10 at a scale of 0.5 gives 5. The group name is
  // not checked, so an unknown group gives an empty list.
  std::vector<double> getGroupSetpointVelocities(const std::string& group) const override {
    std::vector<double> v;
    for (const Axis& a : axes)
      if (a.group == group) v.push_back(a.velocity * timeScale);
    return v;
  }
  void updateFromBus(runtime::IComputedTarget&) override { ++updateFromBusCalls; }
  // Notes the run state for the test to read back; the target is left unchanged.
  void commitCycle(std::int32_t runState, runtime::IComputedTarget&, double) override {
    commitRunStates.push_back(runState);
  }
  // Checks the group and stores nothing, so a step needs no earlier start call.
  void startGroupSpeedMotion(const std::string& group, std::span<const double>, double) override {
    requireGroup(group);
  }
  std::uint32_t stepGroupSpeedMotion(const std::string& group, double) override {
    requireGroup(group);
    activeMotionKind = 2;
    return 1;
  }
  std::int32_t getGroupSpeedMotionWord(const std::string& group) const override {
    requireGroup(group);
    return 1;
  }
  void startGroupMoveDirect(const std::string& group, std::span<const double>, double, double) override {
    requireGroup(group);
  }
  std::uint32_t stepGroupMoveDirect(const std::string& group, double) override {
    requireGroup(group);
    activeMotionKind = 2;
    return 1;
  }
  std::int32_t getGroupMoveDirectWord(const std::string& group) const override {
    requireGroup(group);
    return 1;
  }
  bool prepareGroupForJointControl(const std::string& group) override {
    requireGroup(group);
    return true;
  }
  void setGroupDesiredPositions(const std::string& group, std::span<const double> q, bool followTimeScale) override {
    requireGroup(group);
    // Copies the values, because the span does not own them and the caller's buffer may be gone
    // when a test reads them.
    groupStates[group].desiredPositions.assign(q.begin(), q.end());
    activeMotionKind = followTimeScale ? 2 : 1;
  }
  bool isServoTargetSet(const std::string& group) const override {
    requireGroup(group);
    auto it = groupStates.find(group);
    return it != groupStates.end() && it->second.servoTargetSet;
  }
  void setServoTargetSet(const std::string& group, bool value) override {
    requireGroup(group);
    groupStates[group].servoTargetSet = value;
  }
  const AxisValues& getServoTarget(const std::string& group) const override {
    requireGroup(group);
    // operator[] creates a record with an empty target on first use, which a const method can do
    // only through the cast. A map element has a fixed address, so the returned reference survives
    // the insertion of other groups.
    return const_cast<FakeAxisGroup*>(this)->groupStates[group].servoTarget;
  }
  void setServoTarget(const std::string& group, const AxisValues& values) override {
    requireGroup(group);
    groupStates[group].servoTarget = values;
  }
  std::int32_t getActiveMotionKind() const override { return activeMotionKind; }
  double getAxisActualPosition(const std::string& axis) const override { return requireAxis(axis).position; }
  // A position set this way also becomes defined, so getAxisPositionStatus stops raising for an
  // axis that was undefined or pending.
  void setAxisPosition(const std::string& axis, double position, bool) override {
    Axis& a = const_cast<Axis&>(requireAxis(axis));
    a.position = position;
    a.positionStatus = kAxisPositionDefined;
  }
  void setGroupPositions(const std::string& group, std::span<const double> q) override {
    requireGroup(group);
    // k counts places within the group, not bus indices. For a group on indices 1 and 4, values 10
    // and 20 go to axis 1 and axis 4. Extra values are ignored, and axes beyond the end of q keep
    // position and status.
    std::size_t k = 0;
    for (Axis& a : axes)
      if (a.group == group && k < q.size()) {
        a.position = q[k++];
        a.positionStatus = kAxisPositionDefined;
      }
  }
  // Here q is indexed by bus index, unlike in setGroupPositions: with axes on 1 and 4, q[1] and
  // q[4] are used. Axes whose index lies past the end keep their position, and no status changes.
  void setAllAxisPositions(const std::vector<double>& q) override {
    for (Axis& a : axes)
      if (a.index < q.size()) a.position = q[a.index];
  }
  std::uint32_t getAxisPositionsAndLimits(double positions[6], double minimums[6], double maximums[6]) const override {
    getAxisPositions(positions);
    std::fill(minimums, minimums + 6, 0.0);
    std::fill(maximums, maximums + 6, 0.0);
    for (const Axis& a : axes)
      if (a.index < 6) {
        minimums[a.index] = a.limits.minPosition;
        maximums[a.index] = a.limits.maxPosition;
      }
    return getAxisCount();
  }
  math::Transform3d getAxisPoseAtPositions(const std::string& axis, std::span<const double>) override {
    return getPose(axis, "world");
  }
  bool isAxisUpstreamOf(const std::string& a, const std::string& b) const override {
    // True for an axis and itself or for its direct parent, within one group. Both names must
    // exist, or the call raises.
    return requireAxis(a).group == requireAxis(b).group && (a == b || requireAxis(b).parent == a);
  }
  math::Vector6d getPoseFromAxisGroupPositions(const std::string& group, std::span<const double>,
                                               const std::string& object, const std::string& reference) override {
    requireGroup(group);
    // Both poses are relative to "base", so the inverse of the reference times the object gives
    // the object seen from the reference. Without rotation, a reference at x = 1 and an object at
    // x = 3 give x = 2. Both names need an entry in poses, "base" included when it is used as one.
    return (getPose(reference, "base").inverse() * getPose(object, "base")).toPose();
  }
  math::Vector6d getMotionFromAxisMotion(const std::string&, const std::string&, const std::string& group,
                                         std::span<const double>, double) override {
    requireGroup(group);
    return objectVelocity;
  }
  math::Vector6d getAccelerationFromAxisMotion(const runtime::IComputedTarget&, const std::string&,
                                               const std::string&, double) override {
    return accelerationFromAxisMotion;
  }
  void setPositionOffsets(const std::string& group, std::vector<double>&& values) override {
    requireGroup(group);
    groupStates[group].offsets = std::move(values);
    // A vector that was moved from has an unspecified content; clearing it gives the caller a
    // reliably empty one.
    values.clear();
  }
  std::optional<std::vector<double>> getPositionOffsets(const std::string& group) const override {
    requireGroup(group);
    auto it = groupStates.find(group);
    return it == groupStates.end() ? std::nullopt : it->second.offsets;
  }
  void addPositionOffsets(const std::string& group, std::vector<double>& v) const override {
    const auto offsets = getPositionOffsets(group);
    // Without stored offsets v stays as it is. With offsets, at raises std::out_of_range if v is
    // longer than the offset list, after the elements before that place have been changed.
    if (offsets)
      for (std::size_t i = 0; i < v.size(); ++i) v[i] += offsets->at(i);
  }
  void subtractPositionOffsets(const std::string& group, std::vector<double>& v) const override {
    const auto offsets = getPositionOffsets(group);
    if (offsets)
      for (std::size_t i = 0; i < v.size(); ++i) v[i] -= offsets->at(i);
  }
  // Writes no file and reports the operation as unsupported, so callers can exercise their error
  // path.
  std::error_code saveSystemXml(const std::string&) const override {
    return std::make_error_code(std::errc::operation_not_supported);
  }
  AxisValues getGroupCommandedPositions(const runtime::IComputedTarget& target,
                                        const std::string& group) const override {
    return commanded(target, group, 0);
  }
  AxisValues getGroupCommandedVelocities(const runtime::IComputedTarget& target,
                                         const std::string& group) const override {
    return commanded(target, group, 6);
  }
  // The cycle block holds positions from 0, velocities from 6 and accelerations from 12, each by
  // bus index: the axis on index 2 uses slots 2, 8 and 14. p, v and a are in group order and need
  // one value for each axis of the group.
  void setGroupCommand(runtime::IComputedTarget& target, const std::string& group, const AxisValues& p,
                       const AxisValues& v, const AxisValues& a) override {
    auto& block = target.getCycleBlock();
    std::size_t k = 0;
    for (std::uint32_t i : getAxisIndices(group)) {
      block[i] = p[k];
      block[6 + i] = v[k];
      block[12 + i] = a[k];
      ++k;
    }
  }
  // Writes position and velocity only; the acceleration slot keeps its earlier value. Returns the
  // bus index that was written.
  std::uint32_t setAxisCommand(runtime::IComputedTarget& target, const std::string& axis, double position,
                               double velocity) override {
    const std::uint32_t i = getAxisIndex(axis);
    target.getCycleBlock()[i] = position;
    target.getCycleBlock()[6 + i] = velocity;
    return i;
  }
  bool isStopRampRunning(const std::string& group) const override {
    requireGroup(group);
    return false;
  }

  // Returns the first match, or null when there is none. The pointer goes stale once axes grows,
  // shrinks or is sorted again.
  Axis* findAxis(const std::string& name) {
    for (Axis& a : axes)
      if (a.name == name) return &a;
    return nullptr;
  }
  const Axis* findAxis(const std::string& name) const { return const_cast<FakeAxisGroup*>(this)->findAxis(name); }

 private:
  const Group* findGroup(const std::string& name) const {
    for (const Group& g : groups)
      if (g.name == name) return &g;
    return nullptr;
  }
  [[noreturn]] static void notFound(ObjectType kind, const std::string& name) {
    throw exception::ObjectNotFoundException(kind, name);
  }
  // An empty name is treated as unknown without a search, even if an axis with an empty name was
  // stored.
  const Axis& requireAxis(const std::string& name) const {
    const Axis* a = name.empty() ? nullptr : findAxis(name);
    if (a == nullptr) notFound(ObjectType::Axis, name);
    return *a;
  }
  void requireGroup(const std::string& name) const {
    if (findGroup(name) == nullptr) notFound(ObjectType::AxisGroup, name);
  }
  // Picks one value for each axis of the group out of the cycle block, in ascending bus order. The
  // offset selects the section: 0 for positions, 6 for velocities.
  AxisValues commanded(const runtime::IComputedTarget& target, const std::string& group, std::size_t offset) const {
    AxisValues values;
    for (std::uint32_t i : getAxisIndices(group)) values.push_back(target.getCycleBlock()[offset + i]);
    return values;
  }
};

}  // namespace actin::testing
