#pragma once
// Whether a tool move planned from a moving state can start there within
// each joint's acceleration limit a_max. The move's trajectory is stepped
// ahead, cycle by cycle over its first part, on a scratch setpoint; every
// step must change each joint's speed by at most a_max T and move it by at
// most a_max T^2 / 2 beyond the speed it had, or be a step with its new
// speed to 1e-6 rad (the first step measured from the speed the arm has
// now). The caller initialises its trajectory again
// afterwards: the look-ahead leaves it stepped.
//
// A start from a blended move's speed can ask more: the tool's speed and
// direction are kept, but the orientation's cross-fade, a tight arc out of
// the current direction or a line a little off it needs accelerations the
// joints do not have. The moves then fall back on what they do where a
// blend cannot be made (movep refuses, movec and servoc first bring the arm
// to rest).
//
// Runs in the "RuntimeMachine" thread at a move's start; nothing allocates.

#include <cmath>
#include <limits>

#include "math/FixedVector.h"
#include "vkcontrol/runtime/Setpoint.h"

namespace builtin {

// A tool move from rest turns its tool while its path runs, with an angular
// acceleration of about `factor` angle / T^2 for a turn by `angle` (rad) over
// the path's time T (s). The stretch k >= 1 of the path's time that keeps
// that acceleration within `fraction` of the smallest of the joints'
// acceleration limits aMax: a move slowed to acceleration a / k^2 and speed
// v / k takes k times as long, and its turn's acceleration falls by 1 / k^2.
// 1 where the turn fits already (or T is not positive).
double turnFromRestStretch(const math::Vector6d& aMax, double angle, double T, double factor, double fraction);

// The largest ratio, over the joints and the moments of a move stepped by
// `step(dt, setpoint)` from `start` over `duration`, of a joint's
// acceleration to its a_max: above 1 the move itself asks a joint for more
// acceleration than it has. The move is stepped in at most kMaxSteps equal
// steps of at least one cycle (this runs within one control cycle); a
// joint's acceleration is the mean over a step, carried on by half a step
// where it ramps (it changes from the step before by no more than an
// acceleration ramped to a_max in kRampTime does): the mean over a step is
// the acceleration in its middle, and the ramp goes on to its end. 0 for a
// move without steps; infinite where a speed is not a number. The caller
// initialises its trajectory again afterwards: this leaves it stepped.
struct AccelerationProbe {
  static constexpr double kCycle = 0.002;
  static constexpr int kMaxSteps = 48;
  static constexpr double kRampTime = 0.05;

  template <class Step>
  static double peakRatio(const runtime::Setpoint& start, const math::Vector6d& aMax, double duration, Step&& step) {
    if (!(duration > 0.0)) return 0.0;
    runtime::Setpoint sp = start;
    math::Vector6d last = start.speeds;
    math::Vector6d lastMean;
    const double h = duration / kMaxSteps > kCycle ? duration / kMaxSteps : kCycle;
    double peak = 0.0;
    double t = 0.0;
    bool first = true;
    while (t + 1e-12 < duration) {
      const double dt = duration - t < h ? duration - t : h;
      step(dt, sp);
      // A last short step is measured as a full cycle's change.
      const double over = dt < kCycle ? kCycle : dt;
      for (unsigned j = 0; j < 6; ++j) {
        if (!(aMax[j] > 0.0)) continue;
        const double mean = (sp.speeds[j] - last[j]) / over;
        if (!std::isfinite(mean)) return std::numeric_limits<double>::infinity();
        const double change = mean - lastMean[j];
        const bool ramp = !first && std::fabs(change) <= aMax[j] * h / kRampTime;
        const double a = std::fmax(std::fabs(mean), ramp ? std::fabs(mean + 0.5 * change) : 0.0);
        peak = std::fmax(peak, a / aMax[j]);
        lastMean[j] = mean;
      }
      first = false;
      last = sp.speeds;
      t += dt;
    }
    return peak;
  }
};

class StartLookAhead {
 public:
  // The look-ahead's cycle and how far it looks (s).
  static constexpr double kCycle = 0.002;
  static constexpr double kHorizon = 0.1;

  StartLookAhead(const runtime::Setpoint& start, const math::Vector6d& aMax) : last_(start), aMax_(aMax) {}

  // Steps `step(dt, setpoint)` over the horizon (or the move's duration,
  // when shorter); true when every cycle is within the limits.
  template <class Step>
  bool run(double duration, Step&& step, double horizon = kHorizon) {
    runtime::Setpoint sp = last_;
    double t = 0.0;
    const double end = duration < horizon ? duration : horizon;
    while (t + 1e-12 < end) {
      const double dt = end - t < kCycle ? end - t : kCycle;
      step(dt, sp);
      if (!accept(sp, dt)) return false;
      t += dt;
    }
    return true;
  }

 private:
  // One step of dt into `next` (positions and speeds): false when a joint
  // breaks its limit, or is not a number.
  bool accept(const runtime::Setpoint& next, double dt);

  runtime::Setpoint last_;
  math::Vector6d aMax_;
};

}  // namespace builtin
