#pragma once
// The container of the two segments of a blend: 1 JointTrajectorySegment,
// 2 CartTrajectorySegment.

#include "vkcontrol/trajectory/CartTrajectorySegment.h"
#include "vkcontrol/trajectory/JointTrajectorySegment.h"
#include "vkcontrol/trajectory/VariantContainer.h"

namespace trajectory {

using TrajectorySegmentVariant = container::VariantContainer<Trajectory, JointTrajectorySegment, CartTrajectorySegment>;

}  // namespace trajectory
