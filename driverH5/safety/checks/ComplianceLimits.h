#pragma once
// safety::ComplianceLimits: the dynamic load limits of the compliance checker
// that planners read before a motion starts (the blend builder keeps a copy):
// per-joint torque factors, the flange load ellipsoid and the limits of the
// joint moments about the joint frames' x and y axes. A plain record, read
// only by its users.
//
// safety::FlangeLoadLimit is the checker's optional tool wrench limit, which
// planners reach through a pointer.

#include <optional>
#include <variant>

#include "driverH5/safety/checks/LoadParameterSet.h"
#include "driverH5/safety/checks/TorqueOverloadCalculatorH5.h"
#include "math/FixedVector.h"

namespace safety {

// Symmetric bounds of the x moments: upper_j = clamp((L_j - |S_j|) / divisor,
// minimum_j, maximum_j), lower_j = -upper_j, applied only with a payload
// heavier than the threshold where the planner says so.
struct SymmetricMomentLimits {
  double divisor = 1.0;
  math::Vector6d limits;
  math::Vector6d minimumBounds;
  math::Vector6d maximumBounds;
  double payloadMassThreshold = 0.0;
};

// Rate-bounded moments (rateBounds around the present moments), each axis
// optional.
struct RateMomentLimits {
  std::optional<RateBoundModel> x;
  std::optional<RateBoundModel> y;
};

// Plain bounds (limitsToBounds) tightened by the rate bounds.
struct PlainAndRateMomentLimits {
  RateBoundModel xPlain;
  std::optional<RateBoundModel> xRate;
  RateBoundModel yPlain;
  std::optional<RateBoundModel> yRate;
};

using JointMomentLimits = std::variant<std::monostate, SymmetricMomentLimits, RateMomentLimits, PlainAndRateMomentLimits>;

struct ComplianceLimits {
  math::Vector6d torqueFactors{1.0, 1.0, 1.0, 1.0, 1.0, 1.0};
  // The six radii (three forces, three moments) and the divisor of the
  // flange load ellipsoid, and whether it is checked.
  LoadParameterSet ellipsoidLimit;
  bool ellipsoidEnabled = false;
  JointMomentLimits jointMomentLimits;
};

using FlangeLoadLimit = std::optional<ToolWrenchLimit>;

}  // namespace safety
