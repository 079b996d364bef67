#pragma once
// The point form of the paths' printOn: "[" then the three coordinates
// separated by ", " then "]", in the stream's default number format; the
// stream's flags are restored afterwards.

#include <ostream>

#include "math/FixedVector.h"

namespace trajectory::detail {

inline std::ostream& printPoint(std::ostream& os, const math::Vector3d& p) {
  const std::ios_base::fmtflags saved = os.flags();
  os << '[' << p[0] << ", " << p[1] << ", " << p[2] << ']';
  os.flags(saved);
  return os;
}

}  // namespace trajectory::detail
