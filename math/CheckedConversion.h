#pragma once
// The one conversion of a floating-point value from outside (the bus, a
// client, a file) into an integer: every input gives a defined result, where
// a plain cast of a value that is not a number or lies outside the integer's
// range is undefined behaviour.

#include <concepts>
#include <limits>
#include <optional>

namespace math {

// The value truncated toward zero into Int. Values at or beyond the ends of
// Int's range (infinities included) give the nearer end; a value that is not
// a number gives `ifNaN`, which the caller chooses as the safe answer of its
// use (for a reading checked against an upper limit, the largest value).
template <std::integral Int, std::floating_point Float>
constexpr Int truncateSaturated(Float value, Int ifNaN) noexcept {
  if (value != value) return ifNaN;
  constexpr Int lowest = std::numeric_limits<Int>::min();
  constexpr Int highest = std::numeric_limits<Int>::max();
  // The lowest value of a two's-complement or unsigned type is exact in any
  // floating-point type; the highest may round up to the next power of two,
  // which is out of range too, so both compare without losing a valid value.
  if (value <= static_cast<Float>(lowest)) return lowest;
  if (value >= static_cast<Float>(highest)) return highest;
  return static_cast<Int>(value);
}

// A reading compared against an upper limit: a value that is not a number
// (or any non-finite value) cannot show that the limit holds, so it reads as
// +infinity, which fails every finite upper limit.
template <std::floating_point Float>
constexpr Float upperLimitReading(Float value) noexcept {
  constexpr Float kInfinity = std::numeric_limits<Float>::infinity();
  return value - value == Float{0} ? value : kInfinity;
}

// A fraction of an output's range from outside (an analog output set from
// a client): a value that is not finite is refused, a finite one is clamped
// into [0, 1], so that a narrower type holds it exactly and it never scales
// beyond the output's range.
template <std::floating_point Float>
constexpr std::optional<Float> outputFraction(Float value) noexcept {
  if (value - value != Float{0}) return std::nullopt;
  if (value < Float{0}) return Float{0};
  if (value > Float{1}) return Float{1};
  return value;
}

}  // namespace math
