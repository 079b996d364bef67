#pragma once
// The five modules of a world model's core, each answering one of the
// wrapper's interfaces over the core it points back to. Every operation that
// needs the kit model first checks that the model is valid and raises
// InvalidSceException (1006) otherwise, without touching anything.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vkcontrol/actin/wrapper/ActinWrapper.h"

namespace actin::modules {

using Impl = ActinWrapper::Impl;

class ActinSetupModule : public interfaces::IActinSetup {
 public:
  explicit ActinSetupModule(Impl* impl) : impl_(impl) {}
  bool isSetUp() const override;
  void buildSystem(const configuration::IJointConf& joints, const kinematics::Links& links,
                   const std::string& configurationFolder) override;
  void setupSystem(const configuration::IJointConf& joints, const kinematics::Links& links,
                   const std::string& configurationFolder) override;
  void setSystemTime(double seconds) override;
  void setupRobotModel(const configuration::IJointConf& joints) override;
  void updateTcp(const math::Transform3d& tcpOffset) override;
  void updateLinkKinematics(const kinematics::Links& links) override;

 private:
  Impl* impl_;
};

class ActinStateModule : public interfaces::IActinState {
 public:
  explicit ActinStateModule(Impl* impl) : impl_(impl) {}
  math::Vector6d getJointPositions() const override;
  void setJointPositions(const math::Vector6d& q) override;
  bool isBelowFlange(const std::string& name) const override;

 private:
  Impl* impl_;
};

class ActinFramesModule : public interfaces::IWorldModelFrames {
 public:
  explicit ActinFramesModule(Impl* impl) : impl_(impl) {}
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

 private:
  Impl* impl_;
};

class ActinMassPropsModule : public interfaces::IWorldModelMassProperties {
 public:
  explicit ActinMassPropsModule(Impl* impl) : impl_(impl) {}
  void setMassProperties(const std::string& frame, double mass, const math::Vector3d& centerOfMass,
                         const math::Vector6d& inertia) override;
  void setMassProperties(const std::string& frame, const MassProperties& properties) override;
  MassProperties getMassProperties(const std::string& frame) const override;
  MassProperties getAccumulatedMassProperties(const std::string& frame) const override;

 private:
  Impl* impl_;
};

class ActinAxisGroupsModule : public interfaces::IAxisGroup {
 public:
  explicit ActinAxisGroupsModule(Impl* impl, ExternalAxesBus* bus) : impl_(impl), bus_(bus) {}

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
  Impl* impl_;
  ExternalAxesBus* bus_;
};

}  // namespace actin::modules
