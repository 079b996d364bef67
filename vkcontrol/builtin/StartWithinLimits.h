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

#include <array>
#include <cmath>
#include <limits>

#include "math/FixedVector.h"
#include "vkcontrol/runtime/Setpoint.h"
#include "vkcontrol/trajectory/TargetStopProfile.h"
#include "vkcontrol/trajectory/TargetVelProfile.h"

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
// one cycle; with the joints' speed limits vMax it also finds the largest
// ratio of a joint's speed, at the end of a step, to its limit; each with
// the end of the step it was found in. With `steps` it also keeps every
// counted step's largest ratios and its end.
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
  // One probe step's largest acceleration and speed ratios, at its end.
  struct StepPeak {
    double ratio = 0.0;
    double speedRatio = 0.0;
    double time = 0.0;
  };
  struct Steps {
    // The coarse steps, the one cut at fineFrom and the fine ones.
    std::array<StepPeak, kMaxSteps + kFineSteps + 4> step{};
    int count = 0;
  };

  template <class Step>
  static double peakRatio(const runtime::Setpoint& start, const math::Vector6d& aMax, double duration, Step&& step) {
    return peakOf(start, aMax, nullptr, duration, step, 0.0, duration).ratio;
  }

  template <class Step>
  static Peak peakOf(const runtime::Setpoint& start, const math::Vector6d& aMax, const math::Vector6d* vMax,
                     double duration, Step&& step, double from, double fineFrom, Steps* steps = nullptr) {
    Peak peak;
    if (steps != nullptr) steps->count = 0;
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
      StepPeak here{0.0, 0.0, t + dt};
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
        here.ratio = std::fmax(here.ratio, a / aMax[j]);
        if (vMax != nullptr && (*vMax)[j] > 0.0) {
          here.speedRatio = std::fmax(here.speedRatio, std::fabs(sp.speeds[j]) / (*vMax)[j]);
        }
        lastMean[j] = mean;
      }
      if (counted) {
        if (here.ratio > peak.ratio) {
          peak.ratio = here.ratio;
          peak.time = here.time;
        }
        if (here.speedRatio > peak.speedRatio) {
          peak.speedRatio = here.speedRatio;
          peak.speedTime = here.time;
        }
        if (steps != nullptr && steps->count < static_cast<int>(steps->step.size())) {
          steps->step[static_cast<std::size_t>(steps->count++)] = here;
        }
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

// The speed, on a path of length L whose speed goes from s0 towards v at
// the acceleration a (coming to rest at L with stopAtEnd, else cruising to
// it), in the move slowed by k (a / k^2, v / k), at the point of the path
// the move as asked reaches at the time t (MoveStretch's pathSpeed for the
// tool moves' profiles).
double stretchedPathSpeed(bool stopAtEnd, double L, double a, double s0, double v, double k, double t);

// stretchedPathSpeed for one path asked many times (MoveStretch's fit asks
// it at every step of its bisections): the profile as asked is planned once
// and the point it reaches at the last time asked kept; every answer (and
// every error) is, bit for bit, stretchedPathSpeed's.
class StretchedPathSpeed {
 public:
  StretchedPathSpeed(bool stopAtEnd, double L, double a, double s0, double v);
  double operator()(double k, double t) const;

 private:
  bool stopAtEnd_;
  double L_;
  double a_;
  double s0_;
  double v_;
  mutable trajectory::TargetStopProfile stopAsked_;
  mutable trajectory::TargetVelProfile velAsked_;
  mutable bool planned_ = false;
  mutable double lastTime_ = std::numeric_limits<double>::quiet_NaN();
  mutable double lastPosition_ = 0.0;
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
// Span; step(dt, setpoint) steps the planned move; pathSpeed(k, t) is the
// path's speed, in the move stretched by k, where the move as asked (k = 1)
// is at the time t.
//
// The move as asked is probed once (this runs within one control cycle).
// From rest a stretch by k makes it take k times as long, every joint's
// acceleration falls by 1 / k^2 and its speed by 1 / k. From a moving start
// the path leaves at its start speed whatever k is, and what the joints
// need for the path's speed s falls by less: with the stretched path's
// speed s' at the same point of the path, an acceleration falls by
// (s' / s)^2 and a speed by s' / s (the path's own acceleration falls by
// 1 / k^2, no less). Every probe step above its bound is fitted so, at its
// own point of the path (a point near the start, where the path runs at
// about its start speed, falls the least), and the stretch is the largest
// of theirs; the peaks it leaves are returned (above 1 where no stretch
// brings a joint within its a_max or its speed limit, a start too fast for
// the move ahead: the caller then brings the arm to rest first, or
// refuses). The probe leaves out the move's entry blend (before
// Span::from), whose speed no stretch changes: from a moving start the
// start's look-ahead holds it, and the cycles just after it, to the limits
// (lookAheadHorizon; startWithin); it steps a stop at the end of the move
// (from Span::stopFrom) finer. The move is left planned with the stretch
// returned.
struct MoveStretch {
  struct Span {
    double duration = 0.0;
    double from = 0.0;
    double stopFrom = std::numeric_limits<double>::infinity();
  };
  double k = 1.0;
  double peak = 0.0;
  double speedPeak = 0.0;
  // From a moving start: the start's look-ahead (over the entry blend and
  // the cycles after it) of the move as it runs finds every cycle within
  // the joints' acceleration limits.
  bool startWithin = true;

  // The cycles after the entry blend that the start's look-ahead checks too.
  static constexpr double kPastEntry = 0.02;
  // The largest stretch looked for, beyond the one from rest.
  static constexpr double kLargestStretch = 16.0;
  static constexpr int kBisections = 30;

  // The look-ahead's horizon for a move whose entry blend ends at `from`.
  static double lookAheadHorizon(double from) {
    const double h = from + kPastEntry;
    return h < StartLookAhead::kHorizon ? h : StartLookAhead::kHorizon;
  }

  template <class Plan, class Step, class PathSpeed>
  static MoveStretch fit(const runtime::Setpoint& start, const math::Vector6d& aMax, double fraction,
                         const math::Vector6d* vMax, double speedFraction, bool moving, Plan&& plan, Step&& step,
                         PathSpeed&& pathSpeed) {
    const Span span = plan(1.0);
    AccelerationProbe::Steps steps;
    const AccelerationProbe::Peak first =
        AccelerationProbe::peakOf(start, aMax, vMax, span.duration, step, span.from,
                                  span.stopFrom < span.duration ? span.stopFrom : span.duration, &steps);
    // The start's look-ahead of the move as it runs, left planned.
    const auto lookAhead = [&](double k, const Span& planned) {
      bool within = true;
      if (moving) {
        StartLookAhead look(start, aMax);
        within = look.run(planned.duration, step, lookAheadHorizon(planned.from));
        plan(k);
      }
      return within;
    };
    if (!std::isfinite(first.ratio) || !(first.ratio > fraction || first.speedRatio > speedFraction)) {
      const bool within = lookAhead(1.0, plan(1.0));
      return MoveStretch{1.0, first.ratio, first.speedRatio, within};
    }
    // How much a step's ratio falls with the stretch k: `power` 2 for an
    // acceleration, 1 for a speed; s is the path's speed at the step as
    // asked.
    const auto fall = [&](double k, double at, double s, double power) {
      if (!moving || !(s > 0.0)) return std::pow(1.0 / k, power);
      return std::pow(std::fmax(pathSpeed(k, at) / s, 1.0 / k), power);
    };
    // The smallest stretch from `least` on that brings one step's ratio
    // within its bound.
    const auto stretchFor = [&](double least, double ratio, double bound, double at, double s, double power) {
      const auto fits = [&](double k) { return ratio * fall(k, at, s, power) <= bound; };
      const double fromRest = std::pow(ratio / bound, 1.0 / power);
      double lo = std::fmax(least, fromRest);
      if (fits(lo)) return lo;
      const double most = kLargestStretch * fromRest;
      double hi = lo;
      while (!fits(hi)) {
        if (hi >= most) return std::fmax(most, least);
        lo = hi;
        hi = std::fmin(2.0 * hi, most);
      }
      for (int i = 0; i < kBisections; ++i) {
        const double mid = 0.5 * (lo + hi);
        (fits(mid) ? hi : lo) = mid;
      }
      return hi;
    };
    double k = 1.0;
    MoveStretch result{1.0, 0.0, 0.0, true};
    for (int pass = 0; pass < 2; ++pass) {
      // The first pass finds the stretch (a step that fits the stretch so
      // far costs one look); the second the peaks it leaves.
      for (int i = 0; i < steps.count; ++i) {
        const AccelerationProbe::StepPeak& p = steps.step[static_cast<std::size_t>(i)];
        const double s = moving ? pathSpeed(1.0, p.time) : 0.0;
        if (pass == 0) {
          if (p.ratio > fraction && p.ratio * fall(k, p.time, s, 2.0) > fraction) {
            k = stretchFor(k, p.ratio, fraction, p.time, s, 2.0);
          }
          if (p.speedRatio > speedFraction && p.speedRatio * fall(k, p.time, s, 1.0) > speedFraction) {
            k = stretchFor(k, p.speedRatio, speedFraction, p.time, s, 1.0);
          }
        } else {
          result.peak = std::fmax(result.peak, p.ratio * fall(k, p.time, s, 2.0));
          result.speedPeak = std::fmax(result.speedPeak, p.speedRatio * fall(k, p.time, s, 1.0));
        }
      }
    }
    result.k = k;
    result.startWithin = lookAhead(k, plan(k));
    return result;
  }
};

}  // namespace builtin
