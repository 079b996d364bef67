#pragma once
// Blend-radius rules of the move builtins and the searches for the time at
// which the tool centre point (TCP) of a joint trajectory is a given
// Cartesian distance from its start or end point. Free functions, no state.

#include <utility>

#include "math/Transform3d.h"
#include "vkcontrol/kinematics/Links.h"
#include "vkcontrol/trajectory/Trajectory.h"

namespace trajectory {

// The time in [0, duration] at which the TCP is `distance` metres away from
// where it is at time 0. Bisection to 5e-5 m with at most 50 halvings; the
// last midpoint is returned when the tolerance is not met (a distance beyond
// the whole displacement converges towards the duration). Assumes that the
// distance from the start grows monotonically along the trajectory.
double timeAtTcpDistanceFromStart(const JointTrajectory& trajectory, double distance, const math::Transform3d& tcp,
                                  const kinematics::Links& links);
// The same, measured from the TCP at the end; converges towards 0 for a
// distance beyond the whole displacement.
double timeAtTcpDistanceFromEnd(const JointTrajectory& trajectory, double distance, const math::Transform3d& tcp,
                                const kinematics::Links& links);

// The radii of the blend into a move (previousRadius) and out of it
// (ownRadius), cut so that both fit on a move of the given length: the
// smaller one (at least 0.01, at most length / 2) is kept, the other is cut
// to the rest of the move. Returns (ownRadius', previousRadius').
std::pair<double, double> limitBlendRadii(double previousRadius, double ownRadius, double length);
inline std::pair<double, double> fitBlendRadii(double previousRadius, double ownRadius, double length) {
  return limitBlendRadii(previousRadius, ownRadius, length);
}

// The radius decision when a blend may continue from the previous move:
// incoming <= 0 gives (false, incoming); incoming > 0 with own > 0 gives
// (false, own); incoming > 0 with own <= 0 gives (true, incoming).
std::pair<bool, double> optionalPositive(double incoming, double own);

}  // namespace trajectory
