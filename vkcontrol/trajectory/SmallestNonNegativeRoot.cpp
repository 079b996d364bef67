#include "vkcontrol/trajectory/SmallestNonNegativeRoot.h"

#include <cmath>

namespace trajectory {

double smallestNonNegativeRoot(double a, double b, double c) {
  if (a == 0.0) {
    // A linear equation: the blend profiles ask for the time of a phase or
    // bump without acceleration (a cruise). The two-root formula would divide
    // by 0 here and give -1 or an infinite root, so a negative or infinite
    // duration.
    const double linear = -c / b;
    return (std::isfinite(linear) && linear >= 0.0) ? linear : -1.0;
  }
  const double D = b * b - 4.0 * a * c;
  if (D < 0.0) return -1.0;
  const double root = std::sqrt(D);
  const double first = (-b + root) / (2.0 * a);
  if (first >= 0.0) return first;
  const double second = (-b - root) / (2.0 * a);
  if (second >= 0.0) return second;
  return -1.0;
}

}  // namespace trajectory
