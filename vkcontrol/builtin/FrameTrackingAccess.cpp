#include "vkcontrol/builtin/FrameTrackingAccess.h"

#include <typeinfo>

#include "exceptions/ScriptExceptions.h"
#include "vkcontrol/motion_control/OffsetProvider.h"
#include "vkcontrol/runtime/vm/RuntimeEnvironment.h"

namespace builtin {

namespace {

template <class Provider>
Provider& providerAt(runtime::IRuntimeEnvironment& env, int index) {
  motion_control::IOffsetProvider* provider = env.getOffsetProvider(index);
  auto* typed = dynamic_cast<Provider*>(provider);
  if (typed == nullptr) throw std::bad_cast();
  return *typed;
}

}  // namespace

bool isFrameTrackingEnabled(runtime::IRuntimeEnvironment& env) { return env.hasTrackedFrameName(); }

motion_control::frame_tracking::FrameTracker& getFrameTracker(runtime::IRuntimeEnvironment& env) {
  return providerAt<motion_control::frame_tracking::FrameTracker>(env, motion_control::FRAME_TRACKER_INDEX);
}

motion_control::PathOffsetTracker& getPathOffsetTracker(runtime::IRuntimeEnvironment& env) {
  return providerAt<motion_control::PathOffsetTracker>(env, motion_control::PATH_OFFSET_INDEX);
}

motion_control::frame_tracking::FrameState updateTrackedFrameState(
    runtime::IRuntimeEnvironment& env, motion_control::frame_tracking::TrackedFrameStateProvider& provider) {
  motion_control::IFrameTrackingDevice* device = env.findFrameTrackingDevice();
  if (device == nullptr) throw runtime_exception::unknownRuntimeErrorException("Frame tracking has no robot device");
  const runtime::IComputedTarget* target = env.getComputedTarget();
  if (target == nullptr) throw runtime_exception::unknownRuntimeErrorException("Frame tracking has no computed target");
  provider.update(*device, *target, env.getPathTimeScale());
  return provider.getState();
}

}  // namespace builtin
