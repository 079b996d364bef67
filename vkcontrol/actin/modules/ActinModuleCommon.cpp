#include "vkcontrol/actin/modules/ActinModuleCommon.h"

#include "vkcontrol/actin/modules/ActinExceptions.h"

namespace actin {

ActinWrapper::Impl::Impl()
    : setupModule(this),
      stateModule(this),
      framesModule(this),
      axisGroupsModule(this, &externalAxesBus),
      massPropsModule(this) {
  frameNames.reserve(kMaxFrameCount);
  axisGroups.reserve(kMaxAxisGroupCount);
}

ActinWrapper::Impl::~Impl() = default;

bool ActinWrapper::Impl::isSceValid() const { return executiveModifier != nullptr && valid; }

void ActinWrapper::Impl::requireValid(const char* file, int line) const {
  if (!isSceValid()) throwInternalException(exception::internal::InvalidSceException(), file, line);
}

void ActinWrapper::Impl::copyFrom(const Impl& other) {
  systemState = other.systemState;
  timeScale = other.timeScale;
  frameNames = other.frameNames;
  axisGroups.clear();
  for (const AxisGroupEntry& entry : other.axisGroups) {
    AxisGroupEntry copy;
    copy.name = entry.name;
    copy.owner = entry.owner;
    copy.stopRampTime = entry.stopRampTime;
    axisGroups.push_back(copy);
  }
  axes = other.axes;
  valid = other.valid;
  if (!other.executiveModifier) return;
  // The target's kit system becomes equal to the source's: an executive the
  // target already has stays in place and takes over the source's
  // manipulators, states, controllers and attachments.
  if (!executiveModifier) {
    executiveModifier = other.executiveModifier->clone();
  } else {
    executiveModifier->executive() = EcSystemControlExecutive(other.executiveModifier->executive(), 2);
    executiveModifier->setSystemState(other.executiveModifier->systemState());
  }
}

bool ActinWrapper::Impl::operator==(const Impl& other) const {
  if (!(timeScale == other.timeScale)) return false;
  if (frameNames != other.frameNames) return false;
  if (axisGroups.size() != other.axisGroups.size()) return false;
  for (std::size_t i = 0; i < axisGroups.size(); ++i)
    if (axisGroups[i].name != other.axisGroups[i].name || axisGroups[i].owner != other.axisGroups[i].owner)
      return false;
  for (std::size_t i = 0; i < axes.size(); ++i) {
    const AxisEntry& a = axes[i];
    const AxisEntry& b = other.axes[i];
    if (a.inUse != b.inUse || a.name != b.name || a.groupName != b.groupName || a.minPosition != b.minPosition ||
        a.maxPosition != b.maxPosition || a.maxVelocity != b.maxVelocity || a.maxAcceleration != b.maxAcceleration)
      return false;
  }
  if (valid != other.valid) return false;
  if (!executiveModifier || !other.executiveModifier) return !executiveModifier && !other.executiveModifier;
  return executiveModifier->executive() == other.executiveModifier->executive();
}

}  // namespace actin
