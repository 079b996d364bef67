#pragma once
// The unconstrained circular trajectory of the circular move that carries an
// external axis group along. It plans exactly as
// MovecTrajectoryUnconstrained, with two answers changed so that the tool's
// orientation settles in step with the axes:
//
// - getOrientationBlendTime is the whole orientation window (the base
//   spends half of it): the present rotation is carried on through the
//   whole blend into the circle;
// - getHalfDuration is 0, so that a move from rest takes the shortest
//   window the planner allows, min(D, 5e-8 / v) with D the duration of the
//   position motion, instead of half the move.

#include <type_traits>

#include "vkcontrol/trajectory/MovecTrajectory.h"

namespace trajectory {

class MovecTrajectoryUnconstrainedSync : public MovecTrajectoryUnconstrained {
 public:
  MovecTrajectoryUnconstrainedSync() = default;
  ~MovecTrajectoryUnconstrainedSync() override = default;

  double getOrientationBlendTime() const override;
  double getHalfDuration() const override;
};

static_assert(!std::is_copy_constructible_v<MovecTrajectoryUnconstrainedSync> &&
              !std::is_move_constructible_v<MovecTrajectoryUnconstrainedSync>);

}  // namespace trajectory
