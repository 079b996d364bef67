#include "vkcontrol/trajectory/ProfiledPositionPath.h"

#include <cmath>
#include <ostream>

#include "vkcontrol/trajectory/PrintPoint.h"

namespace trajectory {

double ProfiledPositionPath::timeAtDistanceFromStart(double d) const {
  const math::Vector3d p0 = getPosition(0.0);
  double lo = 0.0, hi = getDuration(), mid = 0.0;
  for (int i = 0; i < 51; ++i) {
    mid = 0.5 * (lo + hi);
    const double dist = (getPosition(mid) - p0).norm();
    if (std::fabs(d - dist) <= 1e-7) break;
    if (dist > d)
      hi = mid;
    else
      lo = mid;
  }
  return mid;
}

double ProfiledPositionPath::timeAtDistanceFromEnd(double d) const {
  const double duration = getDuration();
  const math::Vector3d pe = getPosition(duration);
  double lo = 0.0, hi = duration, mid = 0.0;
  for (int i = 0; i < 51; ++i) {
    mid = 0.5 * (lo + hi);
    const double dist = (getPosition(mid) - pe).norm();
    if (std::fabs(d - dist) <= 1e-7) break;
    if (dist > d)
      lo = mid;
    else
      hi = mid;
  }
  return mid;
}

std::ostream& ProfiledPositionPath::printOn(std::ostream& os) const {
  const std::ios_base::fmtflags saved = os.flags();
  os << std::showpoint;
  detail::printPoint(os << std::showpoint, getPosition(0.0));
  os << std::showpoint << " -> ";
  detail::printPoint(os << std::showpoint, getPosition(getDuration()));
  os << '\n';
  os.flags(saved);
  return os;
}

}  // namespace trajectory
