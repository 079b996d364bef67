/*
 * Finds the time at which the tool of a joint trajectory is a given straight-line distance from
 * its start or end point, and cuts the radii of neighbouring blends to fit a move. The two time
 * searches share one bisection and differ only in the reference end. Each probe runs the forward
 * kinematics again, so the cost grows with the number of halvings.
 */
#include "vkcontrol/trajectory/BlendRadius.h"

#include <algorithm>
#include <cmath>

#include "math/Q.h"
#include "vkcontrol/kinematics/Kinematics.h"

namespace trajectory {

namespace {

constexpr double kTolerance = 5e-5;
constexpr int kMaxHalvings = 50;

math::Vector3d tcpAt(const JointTrajectory& trajectory, double t, const math::Transform3d& tcp,
                     const kinematics::Links& links) {
  const math::Q q(trajectory.getPos(t));
  return kinematics::forwardKinematicsPosition(q, tcp, links);
}

// fromStart: the reference is the TCP at 0 and the distance grows with t;
// otherwise the reference is the TCP at the end and the distance shrinks.
double search(const JointTrajectory& trajectory, double distance, const math::Transform3d& tcp,
              const kinematics::Links& links, bool fromStart) {
  const double T = trajectory.getDuration();
  const double refTime = fromStart ? 0.0 : T;
  const double farTime = fromStart ? T : 0.0;
  const math::Vector3d ref = tcpAt(trajectory, refTime, tcp, links);
  auto error = [&](double t) { return math::distance(ref, tcpAt(trajectory, t, tcp, links)) - distance; };
  // The error at the reference is minus the distance, so a distance of up to 5e-5 is met there
  // without a search.
  if (std::fabs(error(refTime)) <= kTolerance) return refTime;
  if (std::fabs(error(farTime)) <= kTolerance) return farTime;
  double lo = 0.0;
  double hi = T;
  double mid = 0.5 * (lo + hi);
  // Fifty halvings shrink a 10 s bracket to about 1e-14 s, so the loop ends even for a distance
  // that is not reached.
  for (int i = 0; i < kMaxHalvings; ++i) {
    mid = 0.5 * (lo + hi);
    const double e = error(mid);
    if (std::fabs(e) <= kTolerance) return mid;
    // Too far from the reference: move towards it.
    if ((e > 0.0) == fromStart)
      hi = mid;
    else
      lo = mid;
  }
  return mid;
}

}  // namespace

double timeAtTcpDistanceFromStart(const JointTrajectory& trajectory, double distance, const math::Transform3d& tcp,
                                  const kinematics::Links& links) {
  return search(trajectory, distance, tcp, links, true);
}

double timeAtTcpDistanceFromEnd(const JointTrajectory& trajectory, double distance, const math::Transform3d& tcp,
                                const kinematics::Links& links) {
  return search(trajectory, distance, tcp, links, false);
}

std::pair<double, double> limitBlendRadii(double previousRadius, double ownRadius, double length) {
  // With radii of 0.2 before and 0.1 after on a length of 0.25, m is 0.1 and the rest 0.15; the
  // result (0.1, 0.15) just fills the move.
  double m = std::min(ownRadius, previousRadius);
  m = std::max(m, 0.01);
  m = std::min(m, length / 2.0);
  const double rest = length - m;
  return {std::min(rest, ownRadius), std::min(previousRadius, rest)};
}

std::pair<bool, double> optionalPositive(double incoming, double own) {
  if (incoming <= 0.0) return {false, incoming};
  if (own > 0.0) return {false, own};
  return {true, incoming};
}

}  // namespace trajectory
