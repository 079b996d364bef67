#pragma once
// A safety plane in the form the checks use: unit normal and offset along it.

#include <cmath>
#include <ostream>

#include "driverH5/safety/RawSafetyLimits.h"

namespace safety {

struct LimitPlane {
  double nx = 0.0;
  double ny = 0.0;
  double nz = 0.0;
  double offset = 0.0;  // metres along the normal

  bool hasZeroNormal() const { return nx == 0.0 && ny == 0.0 && nz == 0.0; }

  // Normal = the first three coefficients divided by their Euclidean norm
  // (left as read when the norm is exactly 0); offset = the fourth,
  // unchanged. A raw plane with fewer than four coefficients gives zeros for
  // the missing ones.
  static LimitPlane fromRaw(const RawLimitPlane& raw) {
    const auto& c = raw.coefficients;
    const auto at = [&c](std::size_t i) { return i < c.size() ? static_cast<double>(c[i]) : 0.0; };
    LimitPlane p{at(0), at(1), at(2), at(3)};
    const double norm = std::sqrt(p.nx * p.nx + p.ny * p.ny + p.nz * p.nz);
    if (norm != 0.0) {
      p.nx /= norm;
      p.ny /= norm;
      p.nz /= norm;
    }
    return p;
  }
};

inline std::ostream& operator<<(std::ostream& os, const LimitPlane& p) {
  return os << "[" << p.nx << ", " << p.ny << ", " << p.nz << ", " << p.offset << "]";
}

}  // namespace safety
