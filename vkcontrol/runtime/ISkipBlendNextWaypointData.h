#pragma once
// runtime::ISkipBlendNextWaypointData: where the runtime environment keeps
// the motion data of the waypoint that follows a skip blend. A move builtin
// fills the record when it stores its move in the blend trajectory; the
// environment copies it into its own storage and hands out copies.
// Header-only.

#include "vkcontrol/runtime/TargetMotionInfo.h"

namespace runtime {

class ISkipBlendNextWaypointData {
 public:
  virtual ~ISkipBlendNextWaypointData() = default;
  virtual void setSkipBlendSegment(const TargetMotionSegment& segment) = 0;
  virtual TargetMotionSegment getSkipBlendSegment() const = 0;
};

}  // namespace runtime
