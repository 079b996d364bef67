/*
 * Picks the blend distance for the two move kinds by testing their path lengths in a fixed order,
 * where the first matching case wins. The trajectory overload only reads the three lengths and
 * passes them to the numeric one.
 */
#include "vkcontrol/builtin/AxisGroupBlendDistances.h"

#include <algorithm>

#include "exceptions/ScriptExceptions.h"
#include "vkcontrol/trajectory/MovecTrajectory.h"

namespace builtin::axis_group {

namespace {
// A line at most this long after the entry blend counts as none.
constexpr double kNoLineAfterBlend = 1e-12;
// How closely the circle's entry part must match its line and first arc.
constexpr double kEntryPartTolerance = 1e-5;
}  // namespace

double movepArmBlendDistance(double entryBlendLength, double lineAfterBlendLength, double firstLineLength,
                             double entryDistance) {
  if (entryBlendLength > 0.0) {
    // With a blend of 0.04 and no line after it the result is 0.02; with a line of 0.1 after it,
    // 0.04.
    return lineAfterBlendLength <= kNoLineAfterBlend ? entryBlendLength / 2.0 : entryBlendLength;
  }
  if (firstLineLength > 0.0) return 2.0 * entryDistance;
  throw runtime_exception::unknownRuntimeErrorException("movep_with_axis_group: this is an unexpected state.");
}

double movecArmBlendDistance(double c, double d, double e, double entryDistance) {
  const double entryPart = d + e;
  // For c = 0.03, d = 0, e = 0.03 and an entry distance of 0.01 this gives max(0.02, 0.03) = 0.03.
  // It must precede the test of c alone, which would ignore the entry distance.
  if (c - kEntryPartTolerance < entryPart && entryPart < c + kEntryPartTolerance) {
    return std::max(2.0 * entryDistance, e);
  }
  if (c > 0.0) return c;
  if (e > 0.0) return 0.0;
  if (d > 0.0) return 2.0 * entryDistance;
  throw runtime_exception::unknownRuntimeErrorException("movec_with_axis_group: this is an unexpected state.");
}

double movecArmBlendDistance(const trajectory::MovecTrajectory& trajectory, double entryDistance) {
  return movecArmBlendDistance(trajectory.getFirstCompositeLength(), trajectory.getStraightLength(),
                               trajectory.getFirstArcLength(), entryDistance);
}

}  // namespace builtin::axis_group
