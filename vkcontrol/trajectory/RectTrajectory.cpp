#include "vkcontrol/trajectory/RectTrajectory.h"

#include <ostream>

#include "vkcontrol/trajectory/PrintVector.h"

namespace trajectory {

using math::Vector6d;

RectTrajectory::RectTrajectory(const Vector6d& start, const Vector6d& end, double speed) { init(start, end, speed); }

void RectTrajectory::init(const Vector6d& start, const Vector6d& end, double speed) {
  const double D = largestDisplacement(start, end);
  qStart = start;
  qddStart = Vector6d();
  if (D == 0.0) {
    qdStart = Vector6d();
    t1 = t2 = t3 = 0.0;
    return;
  }
  t1 = t2 = t3 = D / speed;
  qdStart = (end - start) / t3;
}

Vector6d RectTrajectory::getPos(double t) const { return qStart + qdStart * t; }

std::ostream& RectTrajectory::printOn(std::ostream& os) const {
  detail::printVectorLine(os, "qStart", qStart);
  detail::printVectorLine(os, "qdStart", qdStart);
  detail::printVectorLine(os, "qddStart", qddStart);
  os << "t1 = " << t1 << '\n';
  os << "t2 = " << t2 << '\n';
  os << "t3 = " << t3 << '\n';
  return os;
}

}  // namespace trajectory
