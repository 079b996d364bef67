#pragma once
// Joint-position access used by the limit sets and readers: angles stored as
// given (no wrapping), revolution counters separately.

#include <cstdint>

#include "math/Q.h"

namespace safety::qaccess {

inline void setJoint(math::Q& q, std::size_t j, double angle, int32_t revs) {
  q.angles[j] = angle;
  q.revolutions[j] = revs;
}
inline double angle(const math::Q& q, std::size_t j) { return q.angles[j]; }
inline int32_t revolutions(const math::Q& q, std::size_t j) { return q.revolutions[j]; }
inline double totalAngle(const math::Q& q, std::size_t j) {
  return q.getTotalAngle(static_cast<unsigned>(j));
}

}  // namespace safety::qaccess
