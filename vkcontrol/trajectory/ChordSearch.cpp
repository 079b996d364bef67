/*
 * Both searches halve a bracket of path parameters and rely on the distance to the fixed end point
 * changing in one direction along the path; otherwise they settle on one crossing of possibly
 * several.
 */
#include "vkcontrol/trajectory/ChordSearch.h"

#include <cmath>

#include "vkcontrol/trajectory/PositionPath.h"

namespace trajectory {

namespace {
constexpr int kMaxHalvings = 51;
// Bounds the error in distance, not in the path parameter.
constexpr double kTolerance = 1e-7;
}  // namespace

double pathParameterAtChordFromStart(const PositionPath& path, double x) {
  const math::Vector3d P = path.getPosition(0.0);
  double lo = 0.0, hi = path.getLength(), s = 0.0;
  for (int i = 0; i < kMaxHalvings; ++i) {
    s = (lo + hi) / 2.0;
    const double e = (path.getPosition(s) - P).norm();
    // A distance beyond the path's reach drives s towards the length.
    if (x < e)
      hi = s;
    else
      lo = s;
    if (std::fabs(x - e) <= kTolerance) break;
  }
  return s;
}

double pathParameterAtChordFromEnd(const PositionPath& path, double x) {
  const double L = path.getLength();
  const math::Vector3d P = path.getPosition(L);
  double lo = 0.0, hi = L, s = 0.0;
  for (int i = 0; i < kMaxHalvings; ++i) {
    s = (lo + hi) / 2.0;
    const double e = (path.getPosition(s) - P).norm();
    // Mirrored, since distance to the end shrinks as s grows: on a straight path of length 1 with
    // x = 0.25, s goes 0.5, then 0.75.
    if (e > x)
      lo = s;
    else
      hi = s;
    if (std::fabs(x - e) <= kTolerance) break;
  }
  return s;
}

}  // namespace trajectory
