#pragma once
// What the motion builtins reach of frame tracking through the runtime
// environment: whether a frame is tracked, the frame tracker and the path
// offset tracker among the trajectory offsetter's providers, and one
// cycle's update of a tracked-frame state. They keep no state and run on the
// runtime thread inside a builtin's start or step.

#include "vkcontrol/motion_control/FrameTracker.h"
#include "vkcontrol/motion_control/FrameTracking.h"
#include "vkcontrol/motion_control/PathOffsetTracker.h"

namespace runtime {
class IRuntimeEnvironment;
}

namespace builtin {

// True while the environment's tracked-frame name is not empty.
bool isFrameTrackingEnabled(runtime::IRuntimeEnvironment& env);

// The offset provider of the frame tracker's place (3) and of the path
// offset's place (2). A place that is empty or holds a provider of another
// class raises std::bad_cast; neither creates a provider.
motion_control::frame_tracking::FrameTracker& getFrameTracker(runtime::IRuntimeEnvironment& env);
motion_control::PathOffsetTracker& getPathOffsetTracker(runtime::IRuntimeEnvironment& env);

// Advances the provider by one cycle with the environment's frame-tracking
// device, the cycle's computed target and the cycle's safety time scale
// (the compliance result's scale the environment keeps for the path), and
// returns a copy of its state. An environment without device or computed
// target raises unknown_runtime_error and changes nothing.
motion_control::frame_tracking::FrameState updateTrackedFrameState(
    runtime::IRuntimeEnvironment& env, motion_control::frame_tracking::TrackedFrameStateProvider& provider);

}  // namespace builtin
