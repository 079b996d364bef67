#pragma once
// The container of a move pair's blend: 1 SkipBlend,
// 2 PolynomialJointSpaceBlend, 3 CartCircularBlendTrajectory,
// 4 ZoreZazuJointSpaceBlend, 5 ZoreZazuCartesianBlend (0 empty).

#include "vkcontrol/trajectory/BlendInterfaces.h"
#include "vkcontrol/trajectory/CartCircularBlendTrajectory.h"
#include "vkcontrol/trajectory/PolynomialJointSpaceBlend.h"
#include "vkcontrol/trajectory/SkipBlend.h"
#include "vkcontrol/trajectory/VariantContainer.h"
#include "vkcontrol/trajectory/ZoreZazuCartesianBlend.h"
#include "vkcontrol/trajectory/ZoreZazuJointSpaceBlend.h"

namespace trajectory {

using BlendVariant = container::VariantContainer<IBlend, SkipBlend, PolynomialJointSpaceBlend, CartCircularBlendTrajectory,
                                                 ZoreZazuJointSpaceBlend, ZoreZazuCartesianBlend>;

}  // namespace trajectory
