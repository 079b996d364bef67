#pragma once
// The five modules of a world model's core, each answering one of the
// wrapper's interfaces over the core it points back to. Every operation that
// needs the kit model first checks that the model is valid and raises
// InvalidSceException (1006) otherwise, without touching anything.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "platform/actin/EcManipulator.h"
#include "platform/actin/EcState.h"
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

// The axis groups: up to six groups over the six axis entries of the Impl,
// each group a kit manipulator in an axis-group slot and each axis one of
// its links; the bus channel of an axis is its index. The module takes no
// lock: every caller uses it on the runtime machine's thread.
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
  // cycle, and the kind of kit motion last given to a group (0 none, 1
  // desired positions at the real speed, 2 following the time scale).
  std::array<double, 6> setpointVelocities{};
  std::array<bool, 6> axisWasLive{};
  std::int32_t activeMotionKind = 0;

  // ---- definitions and lookups ---------------------------------------------
  bool isAxisGroup(const std::string& name) const override;
  void addAxisGroup(const std::optional<math::Vector6d>& robotPositions, const std::string& group,
                    const math::Transform3d& pose, const std::string& referenceFrame) override;
  void deleteAxisGroup(const std::string& group) override;
  void deleteAllAxisGroups() override;
  void addAxis(const std::string& group, const AxisDefinition& definition) override;
  void updateAxis(const std::string& axis, const std::optional<AxisUpdate>& update) override;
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
  std::vector<std::string> getChildren(const std::string& name) const override;
  math::Transform3d getPose(const math::Vector6d& q, const std::string& object, const std::string& relativeTo,
                            const std::string& expressedIn) override;
  math::Transform3d getPose(const std::string& object, const std::string& relativeTo,
                            const std::string& expressedIn) override;
  math::Transform3d getPose(const math::Vector6d& q, const std::string& object,
                            const std::string& relativeTo) override;
  math::Transform3d getPose(const std::string& object, const std::string& relativeTo) override;
  std::uint32_t getAxisIndex(const std::string& axis) const override;
  std::uint32_t getAxisIndexInGroup(const std::string& axis) const override;
  bool isAxisPositionDefined(const std::string& axis) const override;
  bool areGroupPositionsDefined(const std::string& group) const override;
  std::int32_t getAxisPositionStatus(const std::string& axis) const override;
  std::string getAxisName(std::uint32_t axisIndex) const override;

  // ---- drives, supervision and privileges ----------------------------------
  bool isAxisDriveEnabled(const std::string& axis) const override;
  bool isAxisLive(const std::string& axis) const override;
  bool isAnyAxisLive() const override;
  std::optional<std::int32_t> findEnabledAxisNotLive(const runtime::IComputedTarget& target) const override;
  std::optional<std::int32_t> findFaultedMovingAxis(const runtime::IComputedTarget& target) const override;
  std::optional<std::int32_t> findUnexpectedlyDisabledAxis(const runtime::IComputedTarget& target) const override;
  std::optional<std::int32_t> findHomingAxis() const override;
  std::optional<std::int32_t> findNotEnabledMovingAxis(const runtime::IComputedTarget& target) const override;
  std::uint32_t countHomingAxes() const override;
  bool axisHasPrivileges(const std::string& axis, std::uint64_t required) const override;
  bool axisGroupHasPrivileges(const std::string& group, std::uint64_t required) const override;

  // ---- lock, motion and the cycle ------------------------------------------
  bool isAxisGroupLocked(const std::string& group) const override;
  AxisGroupEntry& lockAxisGroup(const std::string& group, const runtime::Thread& thread) override;
  void unlockAxisGroup(const std::string& group, double remainingTime) override;
  bool isAxisGroupMoving(const std::string& group) const override;
  bool isAnyAxisGroupMoving() const override;
  bool hasCommandedAxisMotion(const runtime::IComputedTarget& target) const override;
  std::vector<double> getGroupJointVelocities(const std::string& group) const override;
  std::vector<double> getGroupSetpointVelocities(const std::string& group) const override;
  std::vector<double> getGroupJointPositions(const std::string& group) const override;
  void updateFromBus(runtime::IComputedTarget& target) override;
  void commitCycle(std::int32_t runState, runtime::IComputedTarget& target, double timeScale) override;
  void startGroupSpeedMotion(const std::string& group, std::span<const double> speeds, double acceleration) override;
  std::uint32_t stepGroupSpeedMotion(const std::string& group, double dt) override;
  std::int32_t getGroupSpeedMotionWord(const std::string& group) const override;
  void startGroupMoveDirect(const std::string& group, std::span<const double> positions, double first,
                            double second) override;
  std::uint32_t stepGroupMoveDirect(const std::string& group, double dt) override;
  std::int32_t getGroupMoveDirectWord(const std::string& group) const override;
  bool prepareGroupForJointControl(const std::string& group) override;
  void setGroupDesiredPositions(const std::string& group, std::span<const double> positions,
                                bool followTimeScale) override;
  bool isServoTargetSet(const std::string& group) const override;
  void setServoTargetSet(const std::string& group, bool value) override;
  const AxisValues& getServoTarget(const std::string& group) const override;
  void setServoTarget(const std::string& group, const AxisValues& values) override;
  std::int32_t getActiveMotionKind() const override { return activeMotionKind; }
  void setTimeScale(double scale) override;
  double getExecutiveTimeScale() const override;

  // ---- positions and velocities --------------------------------------------
  double getAxisActualPosition(const std::string& axis) const override;
  void setAxisPosition(const std::string& axis, double position, bool allowLive) override;
  void setGroupPositions(const std::string& group, std::span<const double> positions) override;
  void setAllAxisPositions(const std::vector<double>& positions) override;
  void getAxisPositions(double positions[6]) const override;
  std::uint32_t getAxisPositionsAndLimits(double positions[6], double minimums[6],
                                          double maximums[6]) const override;
  std::uint32_t getAxisVelocitiesAndLimits(double velocities[6], double maxVelocities[6]) const override;
  std::uint32_t getAxisVelocities(double velocities[6]) const override;

  // ---- carried objects -------------------------------------------------------
  math::Transform3d getAxisPoseAtPositions(const std::string& axis, std::span<const double> positions) override;
  bool isAxisUpstreamOf(const std::string& a, const std::string& b) const override;
  std::optional<std::string> getCarryingAxis(const std::string& object) const override;
  math::Vector6d getVelocityFromAxisMotion(const runtime::IComputedTarget& target, const std::string& object,
                                           const std::string& frame, double scale) override;
  math::Vector6d getPoseFromAxisGroupPositions(const std::string& group, std::span<const double> positions,
                                               const std::string& object, const std::string& reference) override;
  math::Vector6d getMotionFromAxisMotion(const std::string& object, const std::string& frame, const std::string& group,
                                         std::span<const double> velocities, double scale) override;
  math::Vector6d getAccelerationFromAxisMotion(const runtime::IComputedTarget& target, const std::string& object,
                                               const std::string& frame, double scale) override;
  std::optional<math::Vector3d> getBaseAcceleration(const runtime::IComputedTarget& target,
                                                    double scale) override;

  // ---- offsets, the system file, the target ---------------------------------
  void setPositionOffsets(const std::string& group, std::vector<double>&& values) override;
  std::optional<std::vector<double>> getPositionOffsets(const std::string& group) const override;
  void addPositionOffsets(const std::string& group, std::vector<double>& values) const override;
  void subtractPositionOffsets(const std::string& group, std::vector<double>& values) const override;
  std::error_code saveSystemXml(const std::string& file) const override;
  AxisValues getGroupCommandedPositions(const runtime::IComputedTarget& target,
                                        const std::string& group) const override;
  AxisValues getGroupCommandedVelocities(const runtime::IComputedTarget& target,
                                         const std::string& group) const override;
  void setGroupCommand(runtime::IComputedTarget& target, const std::string& group, const AxisValues& positions,
                       const AxisValues& velocities, const AxisValues& accelerations) override;
  std::uint32_t setAxisCommand(runtime::IComputedTarget& target, const std::string& axis, double position,
                               double velocity) override;
  bool isStopRampRunning(const std::string& group) const override;

  // ---- module helpers ----------------------------------------------------------
  AxisGroupEntry& findAxisGroupEntry(const std::string& group);
  const AxisGroupEntry& findAxisGroupEntry(const std::string& group) const;
  // Kit values by link index to group order, and back (kitValues resized to
  // the group values' size).
  void readGroupValues(const std::string& group, const std::vector<double>& kitValues, std::span<double> out) const;
  void writeGroupValues(const std::string& group, std::span<const double> groupValues,
                        std::vector<double>& kitValues) const;
  // The twist A carried to frame B's origin and added to twist B: linear,
  // then angular.
  static math::Vector6d transferTwist(const math::Transform3d& frameA, const math::Vector6d& twistA,
                                      const math::Transform3d& frameB, const math::Vector6d& twistB);
  // Every moving group whose owner is gone, or whose owner no longer drives
  // it because the program is paused or stopping (`programHalting`), is
  // handed to its stop ramp.
  void stopUnownedMovingGroups(runtime::IComputedTarget& target, bool programHalting);
  void startStopRamp(const std::string& group);
  // Accelerations, velocities and positions of the next ramp step.
  struct RampStep {
    AxisValues accelerations, velocities, positions;
  };
  RampStep stepStopRamp(const std::string& group);
  void applyStopRampStep(runtime::IComputedTarget& target, const std::string& group);
  void recalculateSystemState(std::int32_t runState);
  std::string findEnabledAxisOfGroup(const std::string& group) const;
  math::Vector6d getVelocityFromAxisMotionInWorld(const std::string& object,
                                                  const std::vector<EcVelocityState>& velocities,
                                                  const std::vector<EcPositionState>& positions) const;
  math::Vector6d getAccelerationFromAxisMotionInWorld(const std::string& object,
                                                      const std::vector<EcVelocityState>& velocities,
                                                      const std::vector<EcPositionState>& positions,
                                                      double scale) const;

 private:
  // The group's kit manipulator index by name (ManipNotFoundException).
  std::int32_t groupManipulatorIndex(const std::string& group) const;
  // Makes set joint positions the desired joints of the group's position
  // controller, so that the next cycle keeps them.
  void holdGroupControllerAt(std::int32_t manipulator, const std::vector<double>& joints);
  // The kit states with the cycle's commanded values of every group.
  void commandedStates(const runtime::IComputedTarget& target, std::vector<EcVelocityState>& velocities,
                       std::vector<EcPositionState>& positions) const;
  math::Vector6d relativeMotion(const std::string& object, const std::string& frame, const math::Vector6d& objectTwist,
                                const std::vector<EcVelocityState>& velocities,
                                const std::vector<EcPositionState>& positions, double scale) const;
  void setGroupDesiredPositionsAt(const std::string& group, const double* positions, std::size_t count,
                                  bool followTimeScale);
  std::vector<double> groupStateValues(const std::string& group, bool velocities) const;

  ExternalAxesBus* bus_;
};

}  // namespace actin::modules
