#pragma once
// A configurable actin::interfaces::IAxisGroup for other components' tests:
// no axis groups by default; tests add groups and axes, set positions,
// velocities, statuses and answers, and read back what was called.
// Unknown names raise the world model's ObjectNotFoundException.

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "vkcontrol/actin/exceptions/ActinExceptions.h"
#include "vkcontrol/actin/wrapper/IAxisGroup.h"

namespace actin::testing {

class FakeAxisGroup : public interfaces::IAxisGroup {
 public:
  struct Axis {
    std::string name;
    std::string group;
    std::uint32_t index = 0;  // 0 to 5: also the bus channel
    AxisLimits limits;
    std::int32_t type = 0;  // 0 rotary, 1 linear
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
    Axis a;
    a.name = name;
    a.group = group;
    a.parent = group;
    a.limits = limits;
    a.index = index ? *index : static_cast<std::uint32_t>(axes.size());
    axes.push_back(a);
    std::sort(axes.begin(), axes.end(), [](const Axis& x, const Axis& y) { return x.index < y.index; });
    return *findAxis(name);
  }

  std::vector<Group> groups;
  std::vector<Axis> axes;
  double controlTimeStep = 0.002;
  double systemStateTime = 0.0;
  double timeScale = 1.0;
  bool anyAxisLive = false;
  std::map<std::string, std::string> carryingAxes;  // object -> axis
  std::map<std::string, math::Transform3d> poses;   // object -> pose relative to "base"
  math::Vector6d objectVelocity;
  std::optional<math::Vector3d> baseAcceleration_;

  // ---- what was called --------------------------------------------------
  std::vector<std::pair<std::string, double>> unlockCalls;
  std::vector<std::string> deletedGroups;

  // ---- the interface ------------------------------------------------------
  bool isAxisGroup(const std::string& name) const override { return findGroup(name) != nullptr; }
  void deleteAxisGroup(const std::string& group) override {
    requireGroup(group);
    deletedGroups.push_back(group);
    std::erase_if(groups, [&](const Group& g) { return g.name == group; });
    std::erase_if(axes, [&](const Axis& a) { return a.group == group; });
  }
  void deleteAllAxisGroups() override {
    for (const Group& g : groups) deletedGroups.push_back(g.name);
    groups.clear();
    axes.clear();
  }
  bool isAxis(const std::string& name) const override { return findAxis(name) != nullptr; }
  std::uint32_t getAxisCount() const override { return static_cast<std::uint32_t>(axes.size()); }
  std::uint32_t getGroupAxisCount(const std::string& group) const override {
    return static_cast<std::uint32_t>(getAxisIndices(group).size());
  }
  const AxisLimits& getAxisLimits(const std::string& axis) const override { return requireAxis(axis).limits; }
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
    return frame == "world" ? getAxisGroupNames() : std::vector<std::string>{};
  }
  std::vector<std::string> getChildAxes(const std::string& groupOrAxis) const override {
    std::vector<std::string> names;
    for (const Axis& a : axes)
      if (a.parent == groupOrAxis) names.push_back(a.name);
    return names;
  }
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
  math::Transform3d getPose(const std::string& object, const std::string&) override {
    auto it = poses.find(object);
    if (it == poses.end()) notFound(ObjectType::Any, object);
    return it->second;
  }
  std::uint32_t getAxisIndex(const std::string& axis) const override { return requireAxis(axis).index; }
  std::string getAxisName(std::uint32_t index) const override {
    for (const Axis& a : axes)
      if (a.index == index) return a.name;
    notFound(ObjectType::Axis, std::to_string(index));
  }
  bool isAnyAxisLive() const override { return anyAxisLive; }
  std::int32_t getAxisPositionStatus(const std::string& axis) const override {
    return requireAxis(axis).positionStatus;
  }
  void unlockAxisGroup(const std::string& group, double remainingTime) override {
    requireGroup(group);
    unlockCalls.emplace_back(group, remainingTime);
  }
  bool isAxisGroupMoving(const std::string& group) const override {
    requireGroup(group);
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
    std::fill(positions, positions + 6, 0.0);
    for (const Axis& a : axes)
      if (a.index < 6) positions[a.index] = a.position;
  }
  std::uint32_t getAxisVelocities(double velocities[6]) const override {
    std::fill(velocities, velocities + 6, 0.0);
    for (const Axis& a : axes)
      if (a.index < 6) velocities[a.index] = a.velocity;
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
  const Axis& requireAxis(const std::string& name) const {
    const Axis* a = name.empty() ? nullptr : findAxis(name);
    if (a == nullptr) notFound(ObjectType::Axis, name);
    return *a;
  }
  void requireGroup(const std::string& name) const {
    if (findGroup(name) == nullptr) notFound(ObjectType::AxisGroup, name);
  }
};

}  // namespace actin::testing
