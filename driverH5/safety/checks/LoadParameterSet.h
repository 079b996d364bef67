#pragma once
// safety::LoadParameterSet: one of the robot type's two load parameter sets
// between which the checks choose by the motion kind. A plain record copied
// whole. The load values bound the flange wrench by a force ellipsoid (the
// three force values divided by the divisor are its semi-axes) and a moment
// ellipsoid (the three torque values likewise); see LoadParameterTables.h.
// Each set also carries two torque models, which bound how far the joint
// torques of the next step may move from the present ones.

#include <array>
#include <variant>

#include "math/FixedVector.h"

namespace safety {

// A rate-bounded quantity: the next change of x is bounded by the limits L
// spread over n steps, with a magnitude floor m and ceiling M.
struct RateBoundModel {
  double steps = 1.0;
  math::Vector6d limits;
  math::Vector6d floors;
  math::Vector6d ceilings;
};

// Torque model alternatives. The rate-bounded one allows the change of the
// torques that rateBounds gives around the present torques; the windowed
// one in addition keeps the change within the limits spread over the steps
// (limitsToBounds); the payload-mass one bounds the torques themselves by
// +-(offset + perKilogram * payload mass).
struct RateBoundTorqueModel {
  RateBoundModel rate;
};
struct WindowedRateBoundTorqueModel {
  RateBoundModel rate;
};
struct PayloadMassTorqueModel {
  math::Vector6d offset;
  math::Vector6d perKilogram;
};

struct TorqueModel {
  std::variant<std::monostate, PayloadMassTorqueModel, RateBoundTorqueModel, WindowedRateBoundTorqueModel> model;
  bool enabled = false;
};

struct LoadParameterSet {
  // Dynamic torque margins per joint, as fractions of the torque limits.
  std::array<double, 6> margins{};
  // Three force values (N), then three torque values (Nm).
  std::array<double, 6> loadValues{};
  double divisor = 1.0;
  // A set whose flag is clear gives the default tables and no load source.
  bool valid = false;
  // The torque models of sources 50 and 51.
  TorqueModel firstTorqueModel;
  TorqueModel secondTorqueModel;
};

}  // namespace safety
