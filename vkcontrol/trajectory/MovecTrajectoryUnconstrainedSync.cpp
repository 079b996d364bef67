/*
 * Answers with twice the base's orientation blend time, and with zero for its half duration.
 */
#include "vkcontrol/trajectory/MovecTrajectoryUnconstrainedSync.h"

namespace trajectory {

double MovecTrajectoryUnconstrainedSync::getOrientationBlendTime() const { return blendInTime_; }

double MovecTrajectoryUnconstrainedSync::getHalfDuration() const { return 0.0; }

}  // namespace trajectory
