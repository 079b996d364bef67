#pragma once
// The containers of joint trajectories. The index of each alternative is
// fixed (code stores and tests alternatives by it); new alternatives are only
// ever appended.

#include "vkcontrol/trajectory/ProfileBasedJointTrajectory.h"
#include "vkcontrol/trajectory/RectTrajectory.h"
#include "vkcontrol/trajectory/TrapBlendTrajectory.h"
#include "vkcontrol/trajectory/TrapHalfTrajectory.h"
#include "vkcontrol/trajectory/TrapTrajectory.h"
#include "vkcontrol/trajectory/VariantContainer.h"

namespace trajectory {

// 1 RectTrajectory, 2 TrapBlendTrajectory, 3 TrapHalfTrajectory,
// 4 TrapTrajectory, 5 the jerk-limited and 6 the snap-limited profile-based
// joint trajectory.
using JointTrajectoryVariant =
    container::VariantContainer<JointTrajectory, RectTrajectory, TrapBlendTrajectory, TrapHalfTrajectory, TrapTrajectory,
                                ProfileBasedJointTrajectory<JerkLimitedProfile>,
                                ProfileBasedJointTrajectory<SnapLimitedProfile>>;

// 1 TrapTrajectory, 2 jerk-limited, 3 snap-limited profile-based.
using ThreePhaseJointTrajectoryVariant =
    container::VariantContainer<ThreePhaseJointTrajectory, TrapTrajectory, ProfileBasedJointTrajectory<JerkLimitedProfile>,
                                ProfileBasedJointTrajectory<SnapLimitedProfile>>;

}  // namespace trajectory
