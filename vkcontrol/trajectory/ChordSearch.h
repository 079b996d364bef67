#pragma once
// Chord searches on a position path: the path parameter at which the
// straight-line distance from the path's start (or end) point equals a given
// value, found by bisection over [0, length]. They never fail: after 51
// halvings they return the last midpoint, also when no parameter gives that
// distance.

namespace trajectory {

class PositionPath;

double pathParameterAtChordFromStart(const PositionPath& path, double distance);
double pathParameterAtChordFromEnd(const PositionPath& path, double distance);

}  // namespace trajectory
