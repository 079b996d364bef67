#pragma once
// What the math tests share: the special doubles and the text of an
// expected exception.

#include <limits>
#include <string>

#include "math/Constants.h"
#include "testsupport/TestEnvironment.h"

namespace mathtest {

inline constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double INF = std::numeric_limits<double>::infinity();
using math::PI;
using math::TWO_PI;

// The what() text of the E that f throws; "<no exception>" when f returns.
template <class E, class F>
std::string thrown(F f) {
    return vktest::thrownText<E>(f);
}

}  // namespace mathtest
