#include "driverH5/safety/checks/Interval.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace safety {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

[[noreturn]] void throwOrder() {
  throw std::invalid_argument("Interval construction failed, lower must be smaller than upper.");
}

}  // namespace

Interval::Interval() = default;

Interval::Interval(const Bounds& bounds, int32_t reason) { init(bounds[0], bounds[1], reason, -1, reason, -1); }

Interval::Interval(const Bounds& bounds, int32_t lowerReason, int32_t lowerIndex, int32_t upperReason,
                   int32_t upperIndex) {
  init(bounds[0], bounds[1], lowerReason, lowerIndex, upperReason, upperIndex);
}

Interval::Interval(double lower, double upper, int32_t reason) {
  if (lower > upper) throwOrder();
  init(lower, upper, reason, -1, reason, -1);
}

Interval::Interval(double lower, double upper, int32_t lowerReason, int32_t lowerIndex, int32_t upperReason,
                   int32_t upperIndex) {
  if (lower > upper) throwOrder();
  init(lower, upper, lowerReason, lowerIndex, upperReason, upperIndex);
}

Interval Interval::empty(int32_t reason) { return Interval(Bounds{kNaN, kNaN}, reason); }

void Interval::init(double lower, double upper, int32_t lowerReason, int32_t lowerIndex, int32_t upperReason,
                    int32_t upperIndex) {
  lowerReason_ = lowerReason;
  lowerIndex_ = lowerIndex;
  upperReason_ = upperReason;
  upperIndex_ = upperIndex;
  if (std::isnan(lower) || std::isnan(upper) || lower > 1.0 || upper < 0.0) {
    lower_ = kNaN;
    upper_ = kNaN;
    return;
  }
  if (lower < 0.0) lower = 0.0;
  if (upper > 1.0) upper = 1.0;
  if (lower > upper) throwOrder();
  lower_ = lower;
  upper_ = upper;
  if (lower_ == 0.0) {
    lowerReason_ = 1;
    lowerIndex_ = -1;
  }
  if (upper_ == 1.0) {
    upperReason_ = 1;
    upperIndex_ = -1;
  }
}

bool Interval::isValid() const { return !std::isnan(lower_) && !std::isnan(upper_); }

bool Interval::overlaps(const Interval& other) const {
  return isValid() && other.isValid() && lower_ <= other.upper_ && upper_ >= other.lower_;
}

Interval Interval::intersect(const Interval& other) const {
  if (!overlaps(other)) {
    return Interval(Bounds{kNaN, kNaN}, lowerReason_, lowerIndex_, upperReason_, upperIndex_);
  }
  const bool lowerFromThis = lower_ >= other.lower_;
  const bool upperFromThis = upper_ <= other.upper_;
  const Interval& lo = lowerFromThis ? *this : other;
  const Interval& hi = upperFromThis ? *this : other;
  return Interval(Bounds{lo.lower_, hi.upper_}, lo.lowerReason_, lo.lowerIndex_, hi.upperReason_, hi.upperIndex_);
}

Interval Interval::tagged(int32_t reason) const { return Interval(Bounds{lower_, upper_}, reason); }

}  // namespace safety
