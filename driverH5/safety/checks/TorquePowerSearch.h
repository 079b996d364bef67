#pragma once
// The torque and power search of the trajectory limiter: each limit gives an
// interval of time scales in [0, 1] (safety::Interval, bounds tagged with the
// reason that set them); the intervals are combined in a fixed order, an
// interval that cannot be met is ignored and recorded in the reason bits,
// and the combined interval then bounds the result of the speed-like limits.
//
// The bits name the ignored limits: 1 the tool wrench interval (13), 2 the
// torque band (60), 4 the 1 % band (56), 8 and 16 the torque models (50, 51),
// 32 the load interval (63), 64 power (4), 128 acceleration (3), 256 the held
// result (54), 1024 the external axes (15). For 13 and 63 these are the
// reverse of ComplianceResult::addReason's bits; both are kept as they are
// exported.
//
// Pure functions of their arguments; nothing allocates.

#include <array>
#include <cstdint>

#include "driverH5/safety/checks/ComplianceResult.h"
#include "driverH5/safety/checks/Interval.h"
#include "driverH5/safety/checks/QuadraticBand.h"
#include "driverH5/safety/checks/TorqueOverloadCalculatorH5.h"
#include "math/FixedVector.h"

namespace safety {

namespace ignoredBit {
inline constexpr uint32_t kToolWrench = 1;
inline constexpr uint32_t kTorqueBand = 2;
inline constexpr uint32_t kOnePercentBand = 4;
inline constexpr uint32_t kFirstTorqueModel = 8;
inline constexpr uint32_t kSecondTorqueModel = 16;
inline constexpr uint32_t kLoad = 32;
inline constexpr uint32_t kPower = 64;
inline constexpr uint32_t kAcceleration = 128;
inline constexpr uint32_t kHeld = 256;
inline constexpr uint32_t kExternalAxes = 1024;
}  // namespace ignoredBit

// The intervals of one cycle; an interval that was not computed is the
// untagged [0, 1].
struct TorquePowerIntervals {
  Interval acceleration;     // I3, reason 3
  Interval power;            // I4, reason 4
  Interval configuredPower;  // the configured power limit, reason 4
  Interval externalAxes;     // I15, reason 15
  Interval torqueBand;       // I2, reason 2
  Interval onePercentBand;   // I56
  Interval firstModel;       // I50
  Interval secondModel;      // I51
  Interval toolWrench;       // I13
  Interval load;             // I63
};

struct CombinedInterval {
  Interval interval;
  uint32_t ignoredBits = 0;
};

// The scales s at which the mechanical power of the target,
// sum |tau_i(s) (u_i + s qd_i)| with tau(s) = T0 + s T1 + s^2 T2, stays
// within `limit`, from the scale `from` up: [from, s*] tagged 4 up to the
// first scale that exceeds it (the untagged [0, 1] from 0 when none does);
// empty when the power at `from` exceeds it already, or when the limit is
// not a number. A limit of 0 or below sets none. With `step` (the fall of
// one cycle's fastest decrease) s* is also no higher than the scale from
// which the next cycle's fastest decrease stays within the limit, its power
// taken to grow with the speed as the decrease's to `from` does.
Interval configuredPowerInterval(double limit, const math::Vector6d& qd, const math::Vector6d& u,
                                 const QuadraticBand6& torques, double from = 0.0, double step = 0.0);
// The mechanical power sum |tau_i(s) (u_i + s qd_i)| of the target at s.
double mechanicalPower(double s, const math::Vector6d& qd, const math::Vector6d& u, const QuadraticBand6& torques);

// Scales at which |qd_i s + u_i - w_i| <= aMax_i dt for every joint with
// |qd_i| >= 1e-6 (qd scalable, u unscalable, w the last commanded speeds),
// tagged 3; the untagged [0, 1] when the joints admit no common scale.
Interval accelerationInterval(const math::Vector6d& qd, const math::Vector6d& u, const math::Vector6d& w,
                              const math::Vector6d& aMax, double dt);

// The power interval inside the acceleration interval: [0, 1] when the power
// at its upper end is within the limit; else [0, s*] tagged 4, s* the
// largest scale whose power is within the limit. power limitMet false when
// even the least power exceeds the limit by more than 0.1 %.
struct PowerInterval {
  Interval interval;
  bool limitMet = true;
};
PowerInterval powerInterval(const Interval& acceleration, CalculatePowerOverloadSearchableFunction& f);

// While the arm is protectively stopped, the scales at which the external
// axes (speeds p at the scale s, accelerations acc, speed limits vMax) slow
// down with the arm: [0, t] tagged 15; [0, 1] when no axis moves. An axis
// without a speed limit (0) does not enter the speed ratio.
Interval externalAxisInterval(const std::array<double, 6>& p, const std::array<double, 6>& acc,
                              const std::array<double, 6>& vMax, unsigned count, double s, double dt);

// The torque band of the search: [-L, L], and unless the arm is in a safety
// stop the band T +- margin L around the present torques T (those of the
// last commanded positions and speeds without acceleration) inside it; with
// derating, the limit of a joint falls linearly from L at a quarter of its
// maximum speed vMax to 0.9 L at three quarters (w the last commanded
// speeds).
Bounds6 torqueBandBounds(const math::Vector6d& limits, const math::Vector6d& presentTorques,
                         const std::array<double, 6>& margins, bool stopActive, bool derating,
                         const math::Vector6d& w, const math::Vector6d& vMax);
// I2: the scales at which T0 + s T1 + s^2 T2 stays in the band, tagged 2.
Interval torqueBandInterval(const QuadraticBand6& torques, const Bounds6& band);

// s: the current scale, to which a torque band that cannot be met pins R.
CombinedInterval combineIntervals(const TorquePowerIntervals& in, double s);

// The search's result from the combined interval B, the scaled result p of
// the speed-like limits and the held result h: p itself when the reset rule
// holds and B would raise it; else the smaller of p and h brought into B
// (raising to B's lower end only when the held result allows it). The result
// keeps p's error code and takes the collected bits.
ComplianceResult selectTorquePowerResult(const CombinedInterval& b, const ComplianceResult& p,
                                         const ComplianceResult& h, bool resetFlag);

}  // namespace safety
