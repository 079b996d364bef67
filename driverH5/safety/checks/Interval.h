#pragma once
// safety::Interval: an interval of time scales inside [0, 1], each bound
// tagged with the limit (reason code, index) that set it. A NaN bound makes
// the interval empty (both bounds NaN). An end of [0, 1] is never attributed
// to a limit: a lower bound of exactly 0 and an upper bound of exactly 1
// carry the tag (1, -1), which is also the tag of an untagged interval.

#include <array>
#include <cstdint>

namespace safety {

class Interval {
 public:
  using Bounds = std::array<double, 2>;  // {lower, upper}

  // [0, 1], untagged.
  Interval();
  // Bounds given as a pair: an empty interval when a bound is NaN, lower > 1
  // or upper < 0; otherwise clamped to [0, 1], std::invalid_argument when
  // lower > upper after clamping.
  Interval(const Bounds& bounds, int32_t reason);
  Interval(const Bounds& bounds, int32_t lowerReason, int32_t lowerIndex, int32_t upperReason, int32_t upperIndex);
  // Two doubles: std::invalid_argument at once when lower > upper, then as
  // above.
  Interval(double lower, double upper, int32_t reason);
  Interval(double lower, double upper, int32_t lowerReason, int32_t lowerIndex, int32_t upperReason,
           int32_t upperIndex);

  static Interval empty(int32_t reason);

  bool isValid() const;
  double getLower() const { return lower_; }
  double getUpper() const { return upper_; }
  int32_t getLowerReason() const { return lowerReason_; }
  int32_t getLowerIndex() const { return lowerIndex_; }
  int32_t getUpperReason() const { return upperReason_; }
  int32_t getUpperIndex() const { return upperIndex_; }

  // Both valid, this.lower <= other.upper and this.upper >= other.lower.
  bool overlaps(const Interval& other) const;
  // [max of the lowers, min of the uppers], each bound with the tag of the
  // interval it came from (this one's on equal bounds); empty (with this
  // interval's tags) when they do not overlap.
  Interval intersect(const Interval& other) const;
  // The same bounds, both tagged (reason, -1) except at 0 and 1.
  Interval tagged(int32_t reason) const;

 private:
  void init(double lower, double upper, int32_t lowerReason, int32_t lowerIndex, int32_t upperReason,
            int32_t upperIndex);

  double lower_ = 0.0;
  double upper_ = 1.0;
  int32_t lowerReason_ = 1;
  int32_t lowerIndex_ = -1;
  int32_t upperReason_ = 1;
  int32_t upperIndex_ = -1;
};

}  // namespace safety
