/*
 * Prints vectors as bracketed text, with one shared helper behind both toString and the templated
 * stream operator.
 */
#include "math/FixedVector.h"

#include <ostream>
#include <sstream>

namespace math {

namespace {

template <std::size_t N>
void writeElements(std::ostream& os, const FixedVector<N>& v) {
    // Only the flags are saved because showpoint is all that changes; the caller's precision still
    // applies.
    const std::ios_base::fmtflags saved = os.flags();
    os.setf(std::ios_base::showpoint);
    os << '[' << v[0];
    for (std::size_t i = 1; i < N; ++i) os << ", " << v[i];
    os << ']';
    os.flags(saved);
}

}  // namespace

template <std::size_t N>
std::string FixedVector<N>::toString() const {
    // A fresh stream has precision 6, so 1.0 gives "1.00000".
    std::ostringstream os;
    writeElements(os, *this);
    return os.str();
}

template <std::size_t N>
std::ostream& operator<<(std::ostream& os, const FixedVector<N>& v) {
    writeElements(os, v);
    return os;
}

template class FixedVector<2>;
template class FixedVector<3>;
template class FixedVector<6>;

// No instance for two elements: the plain overload below wins for them, so Vector2d(1, 2) streams
// as "[1, 2]" by default.
template std::ostream& operator<<(std::ostream&, const FixedVector<3>&);
template std::ostream& operator<<(std::ostream&, const FixedVector<6>&);

// Two-element vectors print with the stream's current format, without
// showpoint.
std::ostream& operator<<(std::ostream& os, const Vector2d& v) {
    os << '[' << v[0] << ", " << v[1] << ']';
    return os;
}

}  // namespace math
