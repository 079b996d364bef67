#include "vkcontrol/trajectory/SmallestNonNegativeRoot.h"

#include <cmath>

namespace trajectory {

double smallestNonNegativeRoot(double a, double b, double c) {
  if (a == 0.0) {
    // Dividing by 2a would give infinite or NaN roots.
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
