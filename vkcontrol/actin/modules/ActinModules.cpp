#include "vkcontrol/actin/modules/ActinModules.h"

#include <algorithm>

#include "vkcontrol/actin/modules/ActinExceptions.h"
#include "vkcontrol/actin/modules/ActinModuleCommon.h"

namespace actin::modules {

namespace {

#define REQUIRE_VALID(impl) (impl)->requireValid(__FILE__, __LINE__)

// Operations that need the kit system answer only once the model has been
// built over it; until then the model counts as not set up.
[[noreturn]] void modelNotBuilt(const char* file, int line) {
  throwInternalException(exception::internal::InvalidSceException(), file, line);
}
#define MODEL_NOT_BUILT() modelNotBuilt(__FILE__, __LINE__)

const AxisEntry* findAxis(const Impl& impl, const std::string& name) {
  if (name.empty()) return nullptr;
  for (const AxisEntry& entry : impl.axes)
    if (entry.inUse && entry.name == name) return &entry;
  return nullptr;
}

const AxisGroupEntry* findGroup(const Impl& impl, const std::string& name) {
  for (const AxisGroupEntry& entry : impl.axisGroups)
    if (entry.name == name) return &entry;
  return nullptr;
}

const AxisEntry& requireAxis(const Impl& impl, const std::string& name) {
  const AxisEntry* entry = findAxis(impl, name);
  if (entry == nullptr)
    throwRuntimeException(exception::ObjectNotFoundException(ObjectType::Axis, name), __FILE__, __LINE__);
  return *entry;
}

void requireGroup(const Impl& impl, const std::string& name) {
  if (findGroup(impl, name) == nullptr)
    throwRuntimeException(exception::ObjectNotFoundException(ObjectType::AxisGroup, name), __FILE__, __LINE__);
}

}  // namespace

// ---- set-up ---------------------------------------------------------------

bool ActinSetupModule::isSetUp() const { return impl_->isSceValid(); }

void ActinSetupModule::buildSystem(const configuration::IJointConf&, const kinematics::Links&,
                                   const std::string&) {
  MODEL_NOT_BUILT();
}

void ActinSetupModule::setupSystem(const configuration::IJointConf& joints, const kinematics::Links& links,
                                   const std::string& configurationFolder) {
  buildSystem(joints, links, configurationFolder);
}

void ActinSetupModule::setSystemTime(double seconds) {
  REQUIRE_VALID(impl_);
  EcManipulatorSystemState state = impl_->executiveModifier->executive().currentState();
  state.time = seconds;
  impl_->executiveModifier->setSystemState(state);
  impl_->systemState.time = seconds;
}

void ActinSetupModule::setupRobotModel(const configuration::IJointConf&) { MODEL_NOT_BUILT(); }

void ActinSetupModule::updateTcp(const math::Transform3d&) {
  REQUIRE_VALID(impl_);
  MODEL_NOT_BUILT();
}

void ActinSetupModule::updateLinkKinematics(const kinematics::Links&) {
  REQUIRE_VALID(impl_);
  MODEL_NOT_BUILT();
}

// ---- state ----------------------------------------------------------------

math::Vector6d ActinStateModule::getJointPositions() const {
  REQUIRE_VALID(impl_);
  math::Vector6d q;
  const auto& states = impl_->executiveModifier->systemState().positionStates;
  if (!states.empty())
    for (std::size_t i = 0; i < 6 && i < states[0].jointPositions.size(); ++i) q[i] = states[0].jointPositions[i];
  return q;
}

void ActinStateModule::setJointPositions(const math::Vector6d& q) {
  REQUIRE_VALID(impl_);
  const std::vector<double> joints(q.begin(), q.end());
  if (!impl_->executiveModifier->setPositionState(0, &joints, nullptr)) {
    impl_->valid = false;
    throwInternalException(exception::internal::PositionStateSetException(startup::kBaseFrameName), __FILE__,
                           __LINE__);
  }
}

bool ActinStateModule::isBelowFlange(const std::string&) const {
  REQUIRE_VALID(impl_);
  MODEL_NOT_BUILT();
}

// ---- frames ---------------------------------------------------------------

std::uint32_t ActinFramesModule::getMaxFrameCount() const { return static_cast<std::uint32_t>(kMaxFrameCount); }

std::uint32_t ActinFramesModule::getFreeFrameCount() const {
  REQUIRE_VALID(impl_);
  return static_cast<std::uint32_t>(kMaxFrameCount - impl_->frameNames.size());
}

bool ActinFramesModule::isFrame(const std::string& name) const {
  REQUIRE_VALID(impl_);
  if (name == startup::kWorldFrameName || name == startup::kBaseFrameName || name == startup::kFlangeFrameName ||
      name == startup::kTcpFrameName)
    return true;
  return std::find(impl_->frameNames.begin(), impl_->frameNames.end(), name) != impl_->frameNames.end();
}

void ActinFramesModule::addFrame(const math::Vector6d&, const std::string&, const math::Transform3d&,
                                 const std::string&) {
  REQUIRE_VALID(impl_);
  MODEL_NOT_BUILT();
}

void ActinFramesModule::deleteFrame(const math::Vector6d&, const std::string&) {
  REQUIRE_VALID(impl_);
  MODEL_NOT_BUILT();
}

void ActinFramesModule::deleteAllFrames() {
  REQUIRE_VALID(impl_);
  MODEL_NOT_BUILT();
}

void ActinFramesModule::moveFrame(const math::Vector6d&, const std::string&, const math::Transform3d&,
                                  const std::string&) {
  REQUIRE_VALID(impl_);
  MODEL_NOT_BUILT();
}

math::Transform3d ActinFramesModule::getPose(const math::Vector6d&, const std::string&, const std::string&,
                                             const std::string&) {
  REQUIRE_VALID(impl_);
  MODEL_NOT_BUILT();
}

math::Transform3d ActinFramesModule::getPose(const std::string&, const std::string&, const std::string&) {
  REQUIRE_VALID(impl_);
  MODEL_NOT_BUILT();
}

math::Transform3d ActinFramesModule::getPose(const math::Vector6d&, const std::string&, const std::string&) {
  REQUIRE_VALID(impl_);
  MODEL_NOT_BUILT();
}

math::Transform3d ActinFramesModule::getPose(const std::string&, const std::string&) {
  REQUIRE_VALID(impl_);
  MODEL_NOT_BUILT();
}

math::Transform3d ActinFramesModule::convertPose(const math::Transform3d&, const std::string&, const std::string&) {
  REQUIRE_VALID(impl_);
  MODEL_NOT_BUILT();
}

math::Transform3d ActinFramesModule::convertPose(const math::Vector6d&, const math::Transform3d&,
                                                 const std::string&, const std::string&) {
  REQUIRE_VALID(impl_);
  MODEL_NOT_BUILT();
}

void ActinFramesModule::attachFrame(const math::Vector6d&, const std::string&, const std::string&) {
  REQUIRE_VALID(impl_);
  MODEL_NOT_BUILT();
}

std::string ActinFramesModule::getParent(const std::string&) const {
  REQUIRE_VALID(impl_);
  MODEL_NOT_BUILT();
}

std::vector<std::string> ActinFramesModule::getChildren(const std::string&) const {
  REQUIRE_VALID(impl_);
  MODEL_NOT_BUILT();
}

bool ActinFramesModule::isAttachedBelow(const std::string&, const std::string&) const {
  REQUIRE_VALID(impl_);
  MODEL_NOT_BUILT();
}

std::uint32_t ActinFramesModule::getFrameCount() const {
  REQUIRE_VALID(impl_);
  return static_cast<std::uint32_t>(impl_->frameNames.size());
}

std::vector<std::string> ActinFramesModule::getFrameNames() const {
  REQUIRE_VALID(impl_);
  std::vector<std::string> names{startup::kWorldFrameName, startup::kBaseFrameName, startup::kFlangeFrameName,
                                 startup::kTcpFrameName};
  names.insert(names.end(), impl_->frameNames.begin(), impl_->frameNames.end());
  return names;
}

// ---- mass properties ------------------------------------------------------

void ActinMassPropsModule::setMassProperties(const std::string& frame, double mass,
                                             const math::Vector3d& centerOfMass, const math::Vector6d& inertia) {
  setMassProperties(frame, MassProperties{mass, centerOfMass, inertia});
}

void ActinMassPropsModule::setMassProperties(const std::string&, const MassProperties&) {
  REQUIRE_VALID(impl_);
  MODEL_NOT_BUILT();
}

MassProperties ActinMassPropsModule::getMassProperties(const std::string&) const {
  REQUIRE_VALID(impl_);
  MODEL_NOT_BUILT();
}

MassProperties ActinMassPropsModule::getAccumulatedMassProperties(const std::string&) const {
  REQUIRE_VALID(impl_);
  MODEL_NOT_BUILT();
}

// ---- axis groups ----------------------------------------------------------

bool ActinAxisGroupsModule::isAxisGroup(const std::string& name) const {
  REQUIRE_VALID(impl_);
  return findGroup(*impl_, name) != nullptr;
}

void ActinAxisGroupsModule::deleteAxisGroup(const std::string& group) {
  REQUIRE_VALID(impl_);
  requireGroup(*impl_, group);
  MODEL_NOT_BUILT();
}

void ActinAxisGroupsModule::deleteAllAxisGroups() {
  REQUIRE_VALID(impl_);
  if (!impl_->axisGroups.empty()) MODEL_NOT_BUILT();
}

bool ActinAxisGroupsModule::isAxis(const std::string& name) const {
  REQUIRE_VALID(impl_);
  return findAxis(*impl_, name) != nullptr;
}

std::uint32_t ActinAxisGroupsModule::getAxisCount() const {
  REQUIRE_VALID(impl_);
  return static_cast<std::uint32_t>(
      std::count_if(impl_->axes.begin(), impl_->axes.end(), [](const AxisEntry& e) { return e.inUse; }));
}

std::uint32_t ActinAxisGroupsModule::getGroupAxisCount(const std::string& group) const {
  return static_cast<std::uint32_t>(getAxisIndices(group).size());
}

const AxisLimits& ActinAxisGroupsModule::getAxisLimits(const std::string& axis) const {
  REQUIRE_VALID(impl_);
  const AxisEntry& entry = requireAxis(*impl_, axis);
  thread_local AxisLimits limits;
  limits = AxisLimits{entry.minPosition, entry.maxPosition, entry.maxVelocity, entry.maxAcceleration};
  return limits;
}

std::optional<AxisLimits> ActinAxisGroupsModule::getAxisLimitsAt(std::uint32_t axisIndex) const {
  REQUIRE_VALID(impl_);
  if (axisIndex >= kAxisCount || !impl_->axes[axisIndex].inUse) return std::nullopt;
  const AxisEntry& e = impl_->axes[axisIndex];
  return AxisLimits{e.minPosition, e.maxPosition, e.maxVelocity, e.maxAcceleration};
}

std::string ActinAxisGroupsModule::getAxisParentName(const std::string& axis) const {
  REQUIRE_VALID(impl_);
  requireAxis(*impl_, axis);
  MODEL_NOT_BUILT();
}

std::int32_t ActinAxisGroupsModule::getAxisType(const std::string& axis) const {
  REQUIRE_VALID(impl_);
  requireAxis(*impl_, axis);
  MODEL_NOT_BUILT();
}

std::string ActinAxisGroupsModule::getAxisGroupNameOfAxis(const std::string& axis) const {
  REQUIRE_VALID(impl_);
  return requireAxis(*impl_, axis).groupName;
}

double ActinAxisGroupsModule::getSystemStateTime() const {
  REQUIRE_VALID(impl_);
  return impl_->executiveModifier->systemState().time;
}

double ActinAxisGroupsModule::getControlTimeStep() const {
  REQUIRE_VALID(impl_);
  return impl_->executiveModifier->executive().positionControlSystem().timeStep;
}

std::uint32_t ActinAxisGroupsModule::getAxisGroupCount() const {
  REQUIRE_VALID(impl_);
  return static_cast<std::uint32_t>(impl_->axisGroups.size());
}

std::uint32_t ActinAxisGroupsModule::getFreeAxisGroupCount() const {
  return getMaxAxisGroupCount() - getAxisGroupCount();
}

std::uint32_t ActinAxisGroupsModule::getMaxAxisGroupCount() const {
  return static_cast<std::uint32_t>(kMaxAxisGroupCount);
}

std::vector<std::string> ActinAxisGroupsModule::getAxisGroupNames() const {
  REQUIRE_VALID(impl_);
  std::vector<std::string> names;
  for (const AxisGroupEntry& entry : impl_->axisGroups) names.push_back(entry.name);
  return names;
}

std::vector<std::string> ActinAxisGroupsModule::getAxisGroupsOfFrame(const std::string& frame) const {
  REQUIRE_VALID(impl_);
  if (frame == startup::kWorldFrameName) return getAxisGroupNames();
  return {};
}

std::vector<std::string> ActinAxisGroupsModule::getChildAxes(const std::string&) const {
  REQUIRE_VALID(impl_);
  MODEL_NOT_BUILT();
}

std::vector<std::uint32_t> ActinAxisGroupsModule::getAxisIndices(const std::string& group) const {
  REQUIRE_VALID(impl_);
  requireGroup(*impl_, group);
  std::vector<std::uint32_t> indices;
  for (std::uint32_t i = 0; i < kAxisCount; ++i)
    if (impl_->axes[i].inUse && impl_->axes[i].groupName == group) indices.push_back(i);
  return indices;
}

std::vector<std::string> ActinAxisGroupsModule::getAxisNames(const std::string& group) const {
  std::vector<std::string> names;
  for (std::uint32_t i : getAxisIndices(group)) names.push_back(impl_->axes[i].name);
  return names;
}

math::Transform3d ActinAxisGroupsModule::getPose(const std::string&, const std::string&) {
  REQUIRE_VALID(impl_);
  MODEL_NOT_BUILT();
}

std::uint32_t ActinAxisGroupsModule::getAxisIndex(const std::string& axis) const {
  REQUIRE_VALID(impl_);
  return static_cast<std::uint32_t>(&requireAxis(*impl_, axis) - impl_->axes.data());
}

std::string ActinAxisGroupsModule::getAxisName(std::uint32_t axisIndex) const {
  REQUIRE_VALID(impl_);
  if (axisIndex >= kAxisCount || !impl_->axes[axisIndex].inUse)
    throwRuntimeException(exception::ObjectNotFoundException(ObjectType::Axis, std::to_string(axisIndex)),
                          __FILE__, __LINE__);
  return impl_->axes[axisIndex].name;
}

bool ActinAxisGroupsModule::isAnyAxisLive() const {
  REQUIRE_VALID(impl_);
  MODEL_NOT_BUILT();
}

std::int32_t ActinAxisGroupsModule::getAxisPositionStatus(const std::string& axis) const {
  REQUIRE_VALID(impl_);
  return requireAxis(*impl_, axis).positionStatus;
}

void ActinAxisGroupsModule::unlockAxisGroup(const std::string& group, double) {
  REQUIRE_VALID(impl_);
  requireGroup(*impl_, group);
  MODEL_NOT_BUILT();
}

bool ActinAxisGroupsModule::isAxisGroupMoving(const std::string& group) const {
  REQUIRE_VALID(impl_);
  requireGroup(*impl_, group);
  MODEL_NOT_BUILT();
}

bool ActinAxisGroupsModule::isAnyAxisGroupMoving() const {
  REQUIRE_VALID(impl_);
  if (impl_->axisGroups.empty()) return false;
  MODEL_NOT_BUILT();
}

std::vector<double> ActinAxisGroupsModule::getGroupJointPositions(const std::string& group) const {
  REQUIRE_VALID(impl_);
  requireGroup(*impl_, group);
  MODEL_NOT_BUILT();
}

void ActinAxisGroupsModule::setTimeScale(double scale) {
  REQUIRE_VALID(impl_);
  impl_->timeScale = scale;
}

double ActinAxisGroupsModule::getExecutiveTimeScale() const {
  REQUIRE_VALID(impl_);
  MODEL_NOT_BUILT();
}

void ActinAxisGroupsModule::getAxisPositions(double positions[6]) const {
  REQUIRE_VALID(impl_);
  if (getAxisCount() == 0) {
    std::fill(positions, positions + 6, 0.0);
    return;
  }
  MODEL_NOT_BUILT();
}

std::uint32_t ActinAxisGroupsModule::getAxisVelocities(double velocities[6]) const {
  REQUIRE_VALID(impl_);
  if (getAxisCount() == 0) {
    std::fill(velocities, velocities + 6, 0.0);
    return 0;
  }
  MODEL_NOT_BUILT();
}

std::uint32_t ActinAxisGroupsModule::getAxisVelocitiesAndLimits(double velocities[6],
                                                                double maxVelocities[6]) const {
  REQUIRE_VALID(impl_);
  if (getAxisCount() == 0) {
    std::fill(velocities, velocities + 6, 0.0);
    std::fill(maxVelocities, maxVelocities + 6, 0.0);
    return 0;
  }
  MODEL_NOT_BUILT();
}

std::optional<std::string> ActinAxisGroupsModule::getCarryingAxis(const std::string&) const {
  REQUIRE_VALID(impl_);
  MODEL_NOT_BUILT();
}

math::Vector6d ActinAxisGroupsModule::getVelocityFromAxisMotion(const runtime::IComputedTarget&,
                                                                const std::string&, const std::string&, double) {
  REQUIRE_VALID(impl_);
  MODEL_NOT_BUILT();
}

std::optional<math::Vector3d> ActinAxisGroupsModule::getBaseAcceleration(const runtime::IComputedTarget&,
                                                                         double) {
  REQUIRE_VALID(impl_);
  MODEL_NOT_BUILT();
}

}  // namespace actin::modules
