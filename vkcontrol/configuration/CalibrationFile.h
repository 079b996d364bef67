#pragma once
// The bound of the kinematic calibration's DH values, one for every way a
// correction arrives: "calibration.conf" (at start-up and on "dh load"),
// "dh set value" and "dh offset". It is a bound on the DH parameter the
// controller then runs with, the nominal value plus the correction, as the
// kinematic model computes it; so whatever one way takes, saved and loaded
// again, the others take as well.

#include <string>

namespace configuration {

class IDhConf;

// The parameter kinds of a DH correction, in the order of a DH parameter
// index (index % 4).
enum class DhParameter { d = 0, a = 1, alpha = 2, theta = 3 };

// The nominal value of the parameter of joint (0..5); theta has none (0).
double nominalDhValue(const IDhConf& nominal, DhParameter parameter, int joint);

// nominal + correction is finite and within DH_LENGTH_BOUND (a, d) or
// DH_ANGLE_BOUND (alpha, theta), either way.
bool isCorrectedDhWithinBounds(DhParameter parameter, double nominal, double correction);

// The shortest text that reads back as the same double ("5.0000001", not
// "5"), for the log lines that name a refused value.
std::string dhValueText(double value);

}  // namespace configuration
