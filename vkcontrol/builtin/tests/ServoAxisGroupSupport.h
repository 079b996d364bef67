#pragma once
// The neighbours of servoj_with_axis_group in its tests and benchmark: the
// servo environment whose device hands out an axis-group service fake, and
// that fake as the service behaves where the servo looks (a release ends the
// claim and clears the servo-target flag; the per-cycle reads and writes of
// the commanded state allocate nothing). Header-only.

#include <gmock/gmock.h>

#include <span>
#include <string>

#include "vkcontrol/actin/wrapper/tests/FakeAxisGroup.h"
#include "vkcontrol/builtin/tests/ServoTestSupport.h"

namespace servoaxistest {

class GroupService : public actin::testing::FakeAxisGroup {
 public:
  void unlockAxisGroup(const std::string& group, double remainingTime) override {
    FakeAxisGroup::unlockAxisGroup(group, remainingTime);
    groupStates[group].owner = nullptr;
    groupStates[group].servoTargetSet = false;
  }
  actin::AxisValues getGroupCommandedPositions(const runtime::IComputedTarget& target,
                                               const std::string& group) const override {
    return commandedOf(target, group, 0);
  }
  actin::AxisValues getGroupCommandedVelocities(const runtime::IComputedTarget& target,
                                                const std::string& group) const override {
    return commandedOf(target, group, 6);
  }
  void setGroupCommand(runtime::IComputedTarget& target, const std::string& group, const actin::AxisValues& p,
                       const actin::AxisValues& v, const actin::AxisValues& a) override {
    ++commands;
    auto& block = target.getCycleBlock();
    std::size_t k = 0;
    for (const Axis& axis : axes) {
      if (axis.group != group) continue;
      block[axis.index] = p[k];
      block[6 + axis.index] = v[k];
      block[12 + axis.index] = a[k];
      ++k;
    }
  }
  void setGroupDesiredPositions(const std::string& group, std::span<const double> q, bool followTimeScale) override {
    isAxisGroup(group);
    ++desiredWrites;
    desired.assign(q.begin(), q.end());
    desiredFollowsTimeScale = followTimeScale;
  }
  bool prepareGroupForJointControl(const std::string& group) override {
    ++positionControlCalls;
    return FakeAxisGroup::prepareGroupForJointControl(group);
  }

  int commands = 0;
  int desiredWrites = 0;
  int positionControlCalls = 0;
  actin::AxisValues desired;
  bool desiredFollowsTimeScale = true;

 private:
  actin::AxisValues commandedOf(const runtime::IComputedTarget& target, const std::string& group,
                                std::size_t offset) const {
    actin::AxisValues values;
    for (const Axis& axis : axes)
      if (axis.group == group) values.push_back(target.getCycleBlock()[offset + axis.index]);
    return values;
  }
};

// The servo's device with the group service: handed out by a plain
// override, not through the mock's machinery, which allocates on every call.
class GroupDevice : public movetest::ClockDevice {
 public:
  explicit GroupDevice(actin::interfaces::IAxisGroup& groups) : groups_(groups) {}
  actin::interfaces::IAxisGroup& getAxisGroup() override { return groups_; }
  const actin::interfaces::IAxisGroup& getAxisGroup() const override { return groups_; }

 private:
  actin::interfaces::IAxisGroup& groups_;
};

class GroupEnvironment : public movetest::ContinuationEnvironment {
 public:
  GroupEnvironment() { device = &groupDevice; }
  bool isSimulated() override { return simulated; }

  GroupService groups;
  GroupDevice groupDevice{groups};
  bool simulated = false;
};

}  // namespace servoaxistest
