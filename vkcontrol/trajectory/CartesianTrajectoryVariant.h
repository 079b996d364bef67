#pragma once
// The container of Cartesian trajectories. Its one alternative, the
// profile-based Cartesian trajectory, is listed here when it is built; until
// then the container can only be empty.

#include "vkcontrol/trajectory/Trajectory.h"
#include "vkcontrol/trajectory/VariantContainer.h"

namespace trajectory {

using CartesianTrajectoryVariant = container::VariantContainer<CartesianTrajectory>;

}  // namespace trajectory
