#pragma once
// The shared core of a world model (actin::ActinWrapper::Impl): the kit
// executive, the bookkeeping of named frames, axis groups and the six axis
// entries, the valid flag, the external-axes bus and the five modules that
// answer the wrapper's interfaces.

#include <array>
#include <memory>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/actin/EcSystem.h"
#include "vkcontrol/actin/modules/ActinModules.h"
#include "vkcontrol/actin/wrapper/ActinWrapper.h"

namespace runtime {
class Thread;
}

namespace actin {

// One of the six shared axis entries.
struct AxisEntry {
  bool inUse = false;
  std::string name;
  std::string groupName;
  // 0 undefined, 1 pending, anything else known.
  std::int32_t positionStatus = kAxisPositionUndefined;
  double minPosition = -1e300;
  double maxPosition = 1e300;
  double maxVelocity = 0.0;
  double maxAcceleration = 0.0;
};

// The bookkeeping of one axis group that a copy of the model carries over;
// the motion state of a group starts afresh in a copy.
struct AxisGroupEntry {
  std::string name;
  const runtime::Thread* owner = nullptr;
  double stopRampTime = 0.0;
};

inline constexpr std::size_t kMaxFrameCount = 50;
inline constexpr std::size_t kMaxAxisGroupCount = 6;
inline constexpr std::size_t kAxisCount = 6;

class ActinWrapper::Impl {
 public:
  Impl();
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl();

  // The model is present and no internal error invalidated it.
  bool isSceValid() const;
  // Raises InvalidSceException unless isSceValid.
  void requireValid(const char* file, int line) const;
  // Deep copy of the other core's model.
  void copyFrom(const Impl& other);
  bool operator==(const Impl& other) const;

  // The kit executive, owned through its modifier; absent until the model
  // is built.
  std::unique_ptr<EcSystemControlExecutiveModifier> executiveModifier;
  EcManipulatorSystemState systemState;
  double timeScale = 1.0;
  std::vector<std::string> frameNames;
  std::vector<AxisGroupEntry> axisGroups;
  std::array<AxisEntry, kAxisCount> axes{};
  bool valid = false;
  ExternalAxesBus externalAxesBus;

  modules::ActinSetupModule setupModule;
  modules::ActinStateModule stateModule;
  modules::ActinFramesModule framesModule;
  modules::ActinAxisGroupsModule axisGroupsModule;
  modules::ActinMassPropsModule massPropsModule;
};

}  // namespace actin
