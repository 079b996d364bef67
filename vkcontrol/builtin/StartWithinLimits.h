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
//
// peakOf is the same with more to it: the steps that end before `from` are
// stepped but not counted; from `fineFrom` on (a stop at the end of the
// move, shorter than the probe's steps, whose deceleration they would
// average away) the move is stepped in at most kFineSteps steps of at least
// one cycle; and with the joints' speed limits vMax it also finds the
// largest ratio of a joint's speed, at the end of a step, to its limit.
// Each with the end of the step it was found in.
struct AccelerationProbe {
  static constexpr double kCycle = 0.002;
  static constexpr int kMaxSteps = 48;
  static constexpr int kFineSteps = 4;
  static constexpr double kRampTime = 0.05;

  struct Peak {
    double ratio = 0.0;
    // The end of the probe step with the peak (s).
    double time = 0.0;
    double speedRatio = 0.0;
    double speedTime = 0.0;
  };

  template <class Step>
  static double peakRatio(const runtime::Setpoint& start, const math::Vector6d& aMax, double duration, Step&& step) {
    return peakOf(start, aMax, nullptr, duration, step, 0.0, duration).ratio;
  }

  template <class Step>
  static Peak peakOf(const runtime::Setpoint& start, const math::Vector6d& aMax, const math::Vector6d* vMax,
                     double duration, Step&& step, double from, double fineFrom) {
    Peak peak;
    if (!(duration > 0.0)) return peak;
    runtime::Setpoint sp = start;
    math::Vector6d last = start.speeds;
    math::Vector6d lastMean;
    const double coarse = duration / kMaxSteps > kCycle ? duration / kMaxSteps : kCycle;
    const double fineLength = (duration - fineFrom) / kFineSteps;
    const double fine = fineLength > kCycle ? fineLength : kCycle;
    double t = 0.0;
    bool first = true;
    while (t + 1e-12 < duration) {
      double h = coarse;
      if (t + 1e-12 >= fineFrom) {
        h = fine < coarse ? fine : coarse;
      } else if (t + h > fineFrom) {
        h = fineFrom - t;
      }
      const double dt = duration - t < h ? duration - t : h;
      step(dt, sp);
      // A last short step is measured as a full cycle's change.
      const double over = dt < kCycle ? kCycle : dt;
      const bool counted = t + dt >= from;
      for (unsigned j = 0; j < 6; ++j) {
        if (!(aMax[j] > 0.0)) continue;
        const double mean = (sp.speeds[j] - last[j]) / over;
        if (!std::isfinite(mean)) {
          const double inf = std::numeric_limits<double>::infinity();
          return Peak{inf, t + dt, inf, t + dt};
        }
        const double change = mean - lastMean[j];
        const bool ramp = !first && std::fabs(change) <= aMax[j] * over / kRampTime;
        const double a = std::fmax(std::fabs(mean), ramp ? std::fabs(mean + 0.5 * change) : 0.0);
        if (counted && a / aMax[j] > peak.ratio) {
          peak.ratio = a / aMax[j];
          peak.time = t + dt;
        }
        if (counted && vMax != nullptr && (*vMax)[j] > 0.0 && std::fabs(sp.speeds[j]) / (*vMax)[j] > peak.speedRatio) {
          peak.speedRatio = std::fabs(sp.speeds[j]) / (*vMax)[j];
          peak.speedTime = t + dt;
        }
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

// A tool move is planned so that no joint needs more than this fraction of
// its a_max along it (the rest is room for the time scale to
// fall, in a stop, a pause or at a limit, without a joint going beyond it).
inline constexpr double kPlannedAccelerationFraction = 0.9;
// A tool move that must not be slowed by the safety (movep) is planned so
// that no joint runs faster than this fraction of its speed limit (the
// safety's own limit lies a little below the joints').
inline constexpr double kPlannedSpeedFraction = 0.85;

// The stretch k >= 1 of a tool move's time that keeps every joint's
// acceleration within `fraction` of its a_max along the whole move (and,
// with speed limits vMax, every joint's speed within `speedFraction` of its
// limit), the move slowed to the acceleration a / k^2 and the speed v / k
// (beyond what its a and v ask). plan(k) plans the move so and returns its
// Span; step(dt, setpoint) steps the planned move; speedAt(t) is the
// planned path's speed at t.
//
// From rest the move takes k times as long, every joint's acceleration
// falls by 1 / k^2 and its speed by 1 / k: one correction fits it. From a
// moving start the path leaves at its start speed s0 whatever k is, and
// what the joints need for the path's speed falls by less: a point the
// move passes at the speed s it passes stretched at
// sqrt(s0^2 + (s^2 - s0^2) / k^2). The correction is the one that fits the
// peak's moment so, and the corrected plan is probed again; its peaks are
// returned (above 1 where even so a joint needs more than its a_max, or
// runs faster than its limit: the caller then brings the arm to rest first,
// or refuses). The probe leaves out the move's entry blend (before
// Span::from), whose speed no stretch changes: the start's look-ahead holds
// it, and the cycles just after it, to the limits (lookAheadHorizon); it
// steps a stop at the end of the move (from Span::stopFrom) finer. The move
// is left planned with the stretch returned.
struct MoveStretch {
  struct Span {
    double duration = 0.0;
    double from = 0.0;
    double stopFrom = std::numeric_limits<double>::infinity();
  };
  double k = 1.0;
  double peak = 0.0;
  double speedPeak = 0.0;

  // The cycles after the entry blend that the start's look-ahead checks too.
  static constexpr double kPastEntry = 0.02;
  // The look-ahead's horizon for a move whose entry blend ends at `from`.
  static double lookAheadHorizon(double from) {
    const double h = from + kPastEntry;
    return h < StartLookAhead::kHorizon ? h : StartLookAhead::kHorizon;
  }

  template <class Plan, class Step, class SpeedAt>
  static MoveStretch fit(const runtime::Setpoint& start, const math::Vector6d& aMax, double fraction,
                         const math::Vector6d* vMax, double speedFraction, double startSpeed, Plan&& plan, Step&& step,
                         SpeedAt&& speedAt) {
    const auto probe = [&](const Span& span) {
      return AccelerationProbe::peakOf(start, aMax, vMax, span.duration, step, span.from,
                                       span.stopFrom < span.duration ? span.stopFrom : span.duration);
    };
    const AccelerationProbe::Peak first = probe(plan(1.0));
    const bool slowAcceleration = first.ratio > fraction;
    const bool slowSpeed = first.speedRatio > speedFraction;
    if (!std::isfinite(first.ratio) || !(slowAcceleration || slowSpeed)) {
      plan(1.0);
      return MoveStretch{1.0, first.ratio, first.speedRatio};
    }
    // The stretch for one peak, found where the path runs at s: q falls by
    // 1 / k^2 for an acceleration (power 2), by 1 / k for a speed (power 1).
    const auto stretchFor = [&](double ratio, double bound, double at, double power) {
      double k = std::pow(ratio / bound, 1.0 / power);
      if (!(startSpeed > 0.0)) return k;
      const double s = speedAt(at);
      const double s2 = s * s;
      const double s02 = startSpeed * startSpeed;
      const double room = s2 * std::pow(bound / ratio, 2.0 / power) - s02;
      if (s2 > s02 && room > 0.0) k = std::fmax(k, std::sqrt((s2 - s02) / room));
      return k;
    };
    double k = 1.0;
    if (slowAcceleration) k = std::fmax(k, stretchFor(first.ratio, fraction, first.time, 2.0));
    if (slowSpeed) k = std::fmax(k, stretchFor(first.speedRatio, speedFraction, first.speedTime, 1.0));
    const Span span = plan(k);
    if (!(startSpeed > 0.0)) return MoveStretch{k, first.ratio / (k * k), first.speedRatio / k};
    const AccelerationProbe::Peak second = probe(span);
    plan(k);
    return MoveStretch{k, second.ratio, second.speedRatio};
  }
};

}  // namespace builtin
