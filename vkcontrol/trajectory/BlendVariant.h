#pragma once
// The container of a move pair's blend: 1 SkipBlend,
// 2 PolynomialJointSpaceBlend, 3 CartCircularBlendTrajectory. The optimised
// blends take places 4 and 5 when they are added.

#include "vkcontrol/trajectory/BlendInterfaces.h"
#include "vkcontrol/trajectory/CartCircularBlendTrajectory.h"
#include "vkcontrol/trajectory/PolynomialJointSpaceBlend.h"
#include "vkcontrol/trajectory/SkipBlend.h"
#include "vkcontrol/trajectory/VariantContainer.h"

namespace trajectory {

using BlendVariant = container::VariantContainer<IBlend, SkipBlend, PolynomialJointSpaceBlend, CartCircularBlendTrajectory>;

}  // namespace trajectory
