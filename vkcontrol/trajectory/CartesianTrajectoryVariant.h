#pragma once
// The container of Cartesian trajectories: 1 ProfileBasedCartesianTrajectory.

#include "vkcontrol/trajectory/ProfileBasedCartesianTrajectory.h"
#include "vkcontrol/trajectory/Trajectory.h"
#include "vkcontrol/trajectory/VariantContainer.h"

namespace trajectory {

using CartesianTrajectoryVariant = container::VariantContainer<CartesianTrajectory, ProfileBasedCartesianTrajectory>;

}  // namespace trajectory
