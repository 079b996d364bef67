#pragma once
// The five modules of a world model's core, each answering one of the
// wrapper's interfaces over the core it points back to. Every operation that
// needs the kit model first checks that the model is valid and raises
// InvalidSceException (1006) otherwise, without touching anything.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/actin/EcManipulator.h"
#include "vkcontrol/actin/wrapper/ActinWrapper.h"

namespace actin::modules {

using Impl = ActinWrapper::Impl;

// The base of every module: the back pointer to the core that contains it.
// Its copy assignment does nothing, so a module always points at its own
// core.
class ActinModuleBase {
 public:
  explicit ActinModuleBase(Impl* impl) : impl_(impl) {}
  ActinModuleBase(const ActinModuleBase&) = delete;
  ActinModuleBase& operator=(const ActinModuleBase&) { return *this; }

 protected:
  Impl* impl_;
};

class ActinSetupModule : public interfaces::IActinSetup, public ActinModuleBase {
 public:
  explicit ActinSetupModule(Impl* impl) : ActinModuleBase(impl) {}
  bool isSetUp() const override;
  void buildSystem(const configuration::IJointConf& joints, const kinematics::Links& links,
                   const std::string& configurationFolder) override;
  void setupSystem(const configuration::IJointConf& joints, const kinematics::Links& links,
                   const std::string& configurationFolder) override;
  void setSystemTime(double seconds) override;
  void setupRobotModel(const configuration::IJointConf& joints) override;
  void updateTcp(const math::Transform3d& tcpOffset) override;
  void updateLinkKinematics(const kinematics::Links& links) override;
};

class ActinStateModule : public interfaces::IActinState, public ActinModuleBase {
 public:
  explicit ActinStateModule(Impl* impl) : ActinModuleBase(impl) {}
  math::Vector6d getJointPositions() const override;
  void setJointPositions(const math::Vector6d& q) override;
  bool isBelowFlange(const std::string& name) const override;
};

class ActinFramesModule : public interfaces::IWorldModelFrames, public ActinModuleBase {
 public:
  explicit ActinFramesModule(Impl* impl) : ActinModuleBase(impl) {}
  std::uint32_t getMaxFrameCount() const override;
  std::uint32_t getFreeFrameCount() const override;
  bool isFrame(const std::string& name) const override;
  void addFrame(const math::Vector6d& q, const std::string& name, const math::Transform3d& pose,
                const std::string& reference) override;
  void deleteFrame(const math::Vector6d& q, const std::string& name) override;
  void deleteAllFrames() override;
  void moveFrame(const math::Vector6d& q, const std::string& name, const math::Transform3d& pose,
                 const std::string& reference) override;
  math::Transform3d getPose(const math::Vector6d& q, const std::string& frame, const std::string& relativeTo,
                            const std::string& expressedIn) override;
  math::Transform3d getPose(const std::string& frame, const std::string& relativeTo,
                            const std::string& expressedIn) override;
  math::Transform3d getPose(const math::Vector6d& q, const std::string& frame,
                            const std::string& relativeTo) override;
  math::Transform3d getPose(const std::string& frame, const std::string& relativeTo) override;
  math::Transform3d convertPose(const math::Transform3d& pose, const std::string& from,
                                const std::string& to) override;
  math::Transform3d convertPose(const math::Vector6d& q, const math::Transform3d& pose, const std::string& from,
                                const std::string& to) override;
  void attachFrame(const math::Vector6d& q, const std::string& child, const std::string& parent) override;
  std::string getParent(const std::string& name) const override;
  std::vector<std::string> getChildren(const std::string& name) const override;
  bool isAttachedBelow(const std::string& ancestor, const std::string& object) const override;
  std::uint32_t getFrameCount() const override;
  std::vector<std::string> getFrameNames() const override;

  // The operations with optional joint positions (null: none given; the
  // interface forms pass theirs). Detaching is attaching to "world".
  void addFrameAt(const math::Vector6d* q, const std::string& name, const math::Transform3d& pose,
                  const std::string& reference);
  void deleteFrameAt(const math::Vector6d* q, const std::string& name);
  void moveFrameAt(const math::Vector6d* q, const std::string& name, const math::Transform3d& pose,
                   const std::string& reference);
  void attachFrameAt(const math::Vector6d* q, const std::string& child, const std::string& parent);

 private:
  void detachFrame(const math::Vector6d* q, const std::string& name);
};

class ActinMassPropsModule : public interfaces::IWorldModelMassProperties, public ActinModuleBase {
 public:
  explicit ActinMassPropsModule(Impl* impl) : ActinModuleBase(impl) {}
  void setMassProperties(const std::string& frame, double mass, const math::Vector3d& centerOfMass,
                         const math::Vector6d& inertia) override;
  void setMassProperties(const std::string& frame, const MassProperties& properties) override;
  MassProperties getMassProperties(const std::string& frame) const override;
  MassProperties getAccumulatedMassProperties(const std::string& frame) const override;

 private:
  // The mass properties of manipulator `index` and of everything attached
  // below it, in its base link's coordinates.
  EcRigidBodyMassProperties sum(std::int32_t index, int depth) const;
};

// Until the axis-group operations are built, the module answers as a model
// without axis groups: definitions are refused, lookups find nothing, the
// motion and per-cycle operations do nothing. It already keeps its own state,
// which a copy of the wrapper takes over.
class ActinAxisGroupsModuleBase : public ActinModuleBase {
 public:
  using ActinModuleBase::ActinModuleBase;
};

class ActinAxisGroupsModule : public interfaces::IAxisGroup, public ActinAxisGroupsModuleBase {
 public:
  ActinAxisGroupsModule(Impl* impl, ExternalAxesBus* bus) : ActinAxisGroupsModuleBase(impl), bus_(bus) {}
  // Copies the module's own state (every member but the two pointers).
  void copyStateFrom(const ActinAxisGroupsModule& other);

  // The module's own state: the commanded velocity of each axis in the last
  // committed cycle, whether each bus channel was live in the previous
  // cycle, and the kind of kit motion last started for a group (0 none).
  std::array<double, 6> setpointVelocities{};
  std::array<bool, 6> axisWasLive{};
  std::int32_t activeMotionKind = 0;

  bool isAxisGroup(const std::string& name) const override;
  void deleteAxisGroup(const std::string& group) override;
  void deleteAllAxisGroups() override;
  bool isAxis(const std::string& name) const override;
  std::uint32_t getAxisCount() const override;
  std::uint32_t getGroupAxisCount(const std::string& group) const override;
  const AxisLimits& getAxisLimits(const std::string& axis) const override;
  std::optional<AxisLimits> getAxisLimitsAt(std::uint32_t axisIndex) const override;
  std::string getAxisParentName(const std::string& axis) const override;
  std::int32_t getAxisType(const std::string& axis) const override;
  std::string getAxisGroupNameOfAxis(const std::string& axis) const override;
  double getSystemStateTime() const override;
  double getControlTimeStep() const override;
  std::uint32_t getAxisGroupCount() const override;
  std::uint32_t getFreeAxisGroupCount() const override;
  std::uint32_t getMaxAxisGroupCount() const override;
  std::vector<std::string> getAxisGroupNames() const override;
  std::vector<std::string> getAxisGroupsOfFrame(const std::string& frame) const override;
  std::vector<std::string> getChildAxes(const std::string& groupOrAxis) const override;
  std::vector<std::uint32_t> getAxisIndices(const std::string& group) const override;
  std::vector<std::string> getAxisNames(const std::string& group) const override;
  math::Transform3d getPose(const std::string& object, const std::string& relativeTo) override;
  std::uint32_t getAxisIndex(const std::string& axis) const override;
  std::string getAxisName(std::uint32_t axisIndex) const override;
  bool isAnyAxisLive() const override;
  std::int32_t getAxisPositionStatus(const std::string& axis) const override;
  void unlockAxisGroup(const std::string& group, double remainingTime) override;
  bool isAxisGroupMoving(const std::string& group) const override;
  bool isAnyAxisGroupMoving() const override;
  std::vector<double> getGroupJointPositions(const std::string& group) const override;
  void setTimeScale(double scale) override;
  double getExecutiveTimeScale() const override;
  void getAxisPositions(double positions[6]) const override;
  std::uint32_t getAxisVelocities(double velocities[6]) const override;
  std::uint32_t getAxisVelocitiesAndLimits(double velocities[6], double maxVelocities[6]) const override;
  std::optional<std::string> getCarryingAxis(const std::string& object) const override;
  math::Vector6d getVelocityFromAxisMotion(const runtime::IComputedTarget& target, const std::string& object,
                                           const std::string& frame, double scale) override;
  std::optional<math::Vector3d> getBaseAcceleration(const runtime::IComputedTarget& target,
                                                    double scale) override;

 private:
  ExternalAxesBus* bus_;
};

}  // namespace actin::modules
