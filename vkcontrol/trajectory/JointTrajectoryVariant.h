#pragma once
// The containers of joint trajectories. The index of each alternative is
// fixed (code stores and tests alternatives by it); new alternatives are only
// ever appended. The profile-based joint trajectories over the jerk-limited
// and the snap-limited profile follow as alternatives 5 and 6 of
// JointTrajectoryVariant and 2 and 3 of ThreePhaseJointTrajectoryVariant.

#include "vkcontrol/trajectory/RectTrajectory.h"
#include "vkcontrol/trajectory/TrapBlendTrajectory.h"
#include "vkcontrol/trajectory/TrapHalfTrajectory.h"
#include "vkcontrol/trajectory/TrapTrajectory.h"
#include "vkcontrol/trajectory/VariantContainer.h"

namespace trajectory {

// 1 RectTrajectory, 2 TrapBlendTrajectory, 3 TrapHalfTrajectory,
// 4 TrapTrajectory.
using JointTrajectoryVariant =
    container::VariantContainer<JointTrajectory, RectTrajectory, TrapBlendTrajectory, TrapHalfTrajectory, TrapTrajectory>;

// 1 TrapTrajectory.
using ThreePhaseJointTrajectoryVariant = container::VariantContainer<ThreePhaseJointTrajectory, TrapTrajectory>;

}  // namespace trajectory
