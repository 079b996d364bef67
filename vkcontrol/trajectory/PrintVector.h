#pragma once
// The vector form of the trajectories' printOn: "[" then the six elements
// separated by ", " then "]", the elements written with showpoint; the
// stream's flags are restored afterwards.

#include <ostream>

#include "math/Vector6d.h"

namespace trajectory::detail {

inline std::ostream& printVector(std::ostream& os, const math::Vector6d& v) {
  const std::ios_base::fmtflags saved = os.flags();
  os.setf(std::ios_base::showpoint);
  os << '[';
  for (unsigned i = 0; i < 6; ++i) {
    if (i > 0) os << ", ";
    os << v[i];
  }
  os << ']';
  os.flags(saved);
  return os;
}

// "name = " followed by the vector and a line feed.
inline std::ostream& printVectorLine(std::ostream& os, const char* name, const math::Vector6d& v) {
  os << name << " = ";
  printVector(os, v);
  return os << '\n';
}

}  // namespace trajectory::detail
