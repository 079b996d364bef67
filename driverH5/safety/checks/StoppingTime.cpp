/*
 * Counts zero, negative and sub-microsecond times as immediate and supplies one shared value for
 * no predicted stop.
 */
#include "driverH5/safety/checks/StoppingTime.h"

#include <cmath>

namespace safety {

bool StoppingTime::isImmediate() const { return time_ <= 0.0 || std::fabs(time_) < 1e-6; }

const StoppingTime& noStoppingTime() {
  static const StoppingTime value(kNoStoppingTimeSeconds, -1);
  return value;
}

}  // namespace safety
