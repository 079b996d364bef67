#pragma once

namespace trajectory {

// The smallest non-negative root of a*x^2 + b*x + c = 0, tried in this order:
// with D = b^2 - 4ac, -1 when D < 0; else (-b + sqrt(D)) / (2a) when that is
// >= 0; else (-b - sqrt(D)) / (2a) when that is >= 0; else -1. With a = 0 the
// equation is linear: -c / b when that is finite and >= 0, else -1.
double smallestNonNegativeRoot(double a, double b, double c);

}  // namespace trajectory
