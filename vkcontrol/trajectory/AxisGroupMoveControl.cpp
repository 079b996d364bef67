/*
 * Moves an external axis group from cycle to cycle, with the straight-line interpolation and the
 * path measures this rests on. startPath or startBlend sets the distances and the status; step
 * then sums the arm's path distance and turns the share covered into a setpoint, or takes the
 * setpoint from the blend by time alone. When a blend ends, step puts the parked cruise distance
 * in force and goes on along the path. The speeds are derived last in a cycle, and the next blend
 * or stop starts from them. initialize has to come first, or these calls throw.
 */
#include "vkcontrol/trajectory/AxisGroupMoveControl.h"

#include <cmath>
#include <ostream>
#include <stdexcept>

#include "math/Transform3d.h"
#include "math/VectorFunctions.h"
#include "vkcontrol/actin/exceptions/ActinExceptions.h"
#include "vkcontrol/trajectory/AxisGroupTrajectoryHelpers.h"
#include "vkcontrol/trajectory/MotionRecords.h"

namespace trajectory {

namespace {

// Three times the double machine epsilon: a speed ratio at or below it ends
// the coasting stop.
constexpr double kStoppedRatio = 6.661338147750939e-16;

}  // namespace

// ---- the interpolator ------------------------------------------------------------

void SetpointInterpolator::init(const AxisValues& start, const AxisValues& end) {
  if (start.size() != end.size())
    throw actin::exception::internal::AxisGroupMoveControlMisMatchedSetpointSizeException();
  const AxisValues from = start;  // either may be one of this interpolator's own
  // Stored before start_, because end may refer to start_, which the next line overwrites.
  end_ = end;
  start_ = from;
  const std::size_t n = start_.size();
  result_.resize(n);
  difference_.resize(n);
  for (std::size_t i = 0; i < n; ++i) difference_[i] = end_[i] - start_[i];
}

// Going from 0.1 to 0.5, a fraction of 0.25 gives 0.1 + 0.25 · 0.4 = 0.2. The returned reference
// is to the interpolator's own buffer, which the next call overwrites.
const AxisValues& SetpointInterpolator::interpolate(double fraction, bool& complete) {
  for (std::size_t i = 0; i < result_.size(); ++i) result_[i] = start_[i] + fraction * difference_[i];
  complete = fraction >= 1.0;
  return result_;
}

// The position is start + fraction · difference, so the difference times the rate of the fraction
// gives the axis speeds, and times the rate of that rate the accelerations.
AxisValues SetpointInterpolator::scaledDifference(double factor) const {
  AxisValues out;
  out.resize(result_.size());
  for (std::size_t i = 0; i < difference_.size() && i < out.size(); ++i) out[i] = difference_[i] * factor;
  return out;
}

void SetpointInterpolator::reset() {
  start_.clear();
  end_.clear();
  difference_.clear();
  result_.clear();
}

// ---- the path measures --------------------------------------------------------------

double AxisGroupMoveControl::getPathDist(double t0, double t1, const AxisGroupPathVariant& path) {
  switch (path.index()) {
    case AxisGroupPathVariant::CARTESIAN:
      return path.cartesian().getPathDist(t0, t1);
    case AxisGroupPathVariant::JOINT:
      return path.joint().getPathDist(t0, t1);
    // The profile already measures distance along the path, so two of its positions are
    // subtracted.
    case AxisGroupPathVariant::PROFILE: {
      const VelocityProfile* profile = path.profile().motionProfile();
      return profile->getPos(t1) - profile->getPos(t0);
    }
    case AxisGroupPathVariant::COMBINED:
      return path.combined().getPathDist(t0, t1);
    default:
      throw std::runtime_error("AxisGroupMoveControl::getPathDist non-exhaustive visitor!");
  }
}

double AxisGroupMoveControl::getPathVelocity(double t, const AxisGroupPathVariant& path) {
  switch (path.index()) {
    case AxisGroupPathVariant::CARTESIAN:
      return path.cartesian().getPathVelocity(t);
    case AxisGroupPathVariant::JOINT:
      return path.joint().getPathVelocity(t);
    case AxisGroupPathVariant::PROFILE:
      return path.profile().motionProfile()->getVel(t);
    case AxisGroupPathVariant::COMBINED:
      return path.combined().getPathVelocity(t);
    default:
      throw std::runtime_error("AxisGroupMoveControl::getPathVelocity non-exhaustive visitor!");
  }
}

double AxisGroupMoveControl::getPathAcceleration(double t, const AxisGroupPathVariant& path) {
  switch (path.index()) {
    case AxisGroupPathVariant::CARTESIAN:
      return path.cartesian().getPathAcceleration(t);
    case AxisGroupPathVariant::JOINT:
      return path.joint().getPathAcceleration(t);
    case AxisGroupPathVariant::PROFILE:
      return path.profile().motionProfile()->getAcc(t);
    case AxisGroupPathVariant::COMBINED:
      return path.combined().getPathAcceleration(t);
    default:
      throw std::runtime_error("AxisGroupMoveControl::getPathAcceleration non-exhaustive visitor!");
  }
}

double AxisGroupMoveControl::getPathDuration(const AxisGroupPathVariant& path) {
  switch (path.index()) {
    case AxisGroupPathVariant::CARTESIAN:
      return path.cartesian().getDuration();
    case AxisGroupPathVariant::JOINT:
      return path.joint().getPathDuration();
    case AxisGroupPathVariant::PROFILE:
      return path.profile().motionProfile()->getDuration();
    // This duration changes during the move: it is the first segment's until the combined path
    // leaves its blend, and includes the following trajectory after that.
    case AxisGroupPathVariant::COMBINED:
      return path.combined().getPathDuration();
    default:
      throw std::runtime_error("AxisGroupMoveControl::getPathDuration non-exhaustive visitor!");
  }
}

// ---- the control ------------------------------------------------------------------------

void AxisGroupMoveControl::requireInitialized() const {
  if (runStatus_ == Uninitialized) throw actin::exception::internal::AxisGroupMoveControlNotInitializedException();
}

AxisGroupMoveControl::RunStatus AxisGroupMoveControl::getRunStatus() const {
  requireInitialized();
  return runStatus_;
}

// The start setpoint fixes the axis count: startPath rejects a target of another count, and the
// next target must match it too when step switches to it.
void AxisGroupMoveControl::initialize(const AxisValues& startSetpoint, const std::string& groupName) {
  const std::size_t n = startSetpoint.size();
  commandedSetpoint_ = startSetpoint;
  completionDistance_ = {};
  currentDistance_ = {};
  pendingDistance_ = {};
  runStatus_ = Ready;
  nextTarget_.resize(n);
  commandedSpeeds_.resize(n);
  commandedAccelerations_.resize(n);
  groupName_ = groupName;
}

void AxisGroupMoveControl::startPath(const AxisValues& target, const BlendCruiseDistance& distance, bool keepBlend) {
  requireInitialized();
  // Checked before any member changes, so a rejected target leaves the running motion as it was.
  if (target.size() != commandedSetpoint_.size())
    throw actin::exception::internal::AxisGroupMoveControlMisMatchedSetpointSizeException();
  completionDistance_ = distance;
  currentDistance_ = {};
  pendingDistance_ = {};
  if (!keepBlend) blend_.clear();
  // The line starts at the commanded setpoint, so a group caught between two targets goes on from
  // where it stands, without a jump.
  interpolator_.init(commandedSetpoint_, target);
  runStatus_ = FollowingPath;
}

void AxisGroupMoveControl::startBlend(const AxisValues& target, const BlendCruiseDistance& distance,
                                      const AxisGroupPathVariant& path, double blendEndTime,
                                      double percentCompleteAfterBlend, bool useGivenPercent) {
  requireInitialized();
  // The end of the motion being left; copied, the blend overwrites its own.
  const AxisValues previousTarget = runStatus_ == Blending        ? blend_.target()
                                    : runStatus_ == FollowingPath ? interpolator_.end()
                                                                  : commandedSetpoint_;
  if (useGivenPercent) {
    if (!blend_.init(commandedSetpoint_, commandedSpeeds_, previousTarget, target, distance, blendEndTime, path,
                     percentCompleteAfterBlend)) {
      // No path after the blend: the group follows the move directly.
      startPath(target, distance, false);
      return;
    }
  } else {
    // The derived fraction counts half of the blend: a blend of 0.2 and a cruise of 0.4 give 0.1 /
    // 0.5 = 0.2.
    blend_.start(commandedSetpoint_, commandedSpeeds_, previousTarget, target, distance, blendEndTime, path);
  }
  // The cruise part is parked until step sees the blend end. These members change only after the
  // blend has accepted its input, so an exception from it leaves the distances and the status
  // untouched.
  pendingDistance_ = {0.0, distance.cruise};
  completionDistance_ = {distance.blend, 0.0};
  currentDistance_ = {};
  runStatus_ = Blending;
}

// Successive calls have to cover adjoining intervals from t0 to t0 + dt. The covered distance is
// summed over them, and a gap or an overlap would shift the axes against the arm.
const AxisValues& AxisGroupMoveControl::step(double dt, double t0, const AxisGroupPathVariant& path) {
  requireInitialized();
  // A time step that is not positive (or NaN) changes nothing.
  if (runStatus_ == Ready || !(dt > 0.0)) return commandedSetpoint_;
  const double t1 = t0 + dt;
  if (runStatus_ == Blending) {
    bool ended = false;
    commandedSetpoint_ = blend_.advance(dt, t0, ended);
    if (ended) {
      // The blend leaves the group partway to its target. The rest is a new line from here to that
      // target, measured over the cruise distance alone, so the count starts again at zero.
      completionDistance_ = pendingDistance_;
      currentDistance_ = {};
      pendingDistance_ = {};
      interpolator_.init(commandedSetpoint_, blend_.target());
      runStatus_ = FollowingPath;
    }
  } else if (runStatus_ == FollowingPath) {
    // With a completion distance of 0.5, 0.1 covered before and 0.025 in this cycle, the fraction
    // is 0.125 / 0.5 = 0.25.
    currentDistance_.cruise += getPathDist(t0, t1, path);
    // A move that covers no path distance is complete at once.
    const double fraction =
        completionDistance_.cruise == 0.0 ? 1.0 : currentDistance_.cruise / completionDistance_.cruise;
    bool complete = false;
    commandedSetpoint_ = interpolator_.interpolate(fraction, complete);
    if (complete) {
      // leaveBlend answers true once. The first completion of a combined path therefore starts its
      // second part, and the next completion makes the group Ready.
      if (path.index() == AxisGroupPathVariant::COMBINED && path.combined().leaveBlend()) {
        // Read after leaveBlend, since until then getNextPathLength gives the length of the first
        // segment.
        completionDistance_ = {0.0, path.combined().getNextPathLength()};
        currentDistance_ = {};
        pendingDistance_ = {};
        blend_.clear();
        interpolator_.init(commandedSetpoint_, nextTarget_);
      } else {
        runStatus_ = Ready;
      }
    }
  }
  // Comes after the switches above, so the speeds use the distance and the line of the part now in
  // force.
  speedsAndAccelerationsAt(t1, path);
  return commandedSetpoint_;
}

void AxisGroupMoveControl::speedsAndAccelerationsAt(double t, const AxisGroupPathVariant& path) {
  // Tests the blend's duration and not the run status: a blend kept by startPath supplies the
  // speeds until its end, although the positions already follow the path.
  if (blend_.duration() > t) {
    commandedSpeeds_ = blend_.speedsAt(t);
    commandedAccelerations_ = blend_.accelerationsAt(t);
    return;
  }
  const double cruise = completionDistance_.cruise;
  if (cruise == 0.0) {
    // No path distance to be slaved to: the axes stand.
    commandedSpeeds_ = interpolator_.scaledDifference(0.0);
    commandedAccelerations_ = interpolator_.scaledDifference(0.0);
    return;
  }
  // The path speed over the cruise distance is the rate of the fraction. With a path speed of
  // 0.25, a cruise of 0.5 and an axis difference of 0.2, the axis speed is 0.2 · 0.5 = 0.1.
  commandedSpeeds_ = interpolator_.scaledDifference(getPathVelocity(t, path) / cruise);
  commandedAccelerations_ = interpolator_.scaledDifference(getPathAcceleration(t, path) / cruise);
}

const AxisValues& AxisGroupMoveControl::stepWithCapturedSpeed(double dt, double ratio) {
  requireInitialized();
  if (runStatus_ == Ready) return commandedSetpoint_;
  // The loop below overwrites commandedSpeeds_. Scaling those again each cycle would compound the
  // ratios: two cycles at 0.5 would leave a quarter of the speed instead of half.
  if (!captured_) {
    capturedSpeeds_ = commandedSpeeds_;
    captured_ = true;
  }
  for (std::size_t i = 0; i < commandedSpeeds_.size(); ++i) {
    if (i >= capturedSpeeds_.size()) throw std::length_error("Exceed the FixedVector length");
    commandedSpeeds_[i] = capturedSpeeds_[i] * ratio;
    // A captured speed of 0.2 at ratio 0.5 moves the axis by 0.1 · dt, so 0.0002 for a dt of
    // 0.002.
    commandedSetpoint_[i] += commandedSpeeds_[i] * dt;
  }
  // Dropping the capture lets the next stop take its speeds afresh. The absolute value makes a
  // tiny negative ratio count as stopped too.
  if (std::fabs(ratio) <= kStoppedRatio) {
    captured_ = false;
    runStatus_ = Ready;
  } else {
    runStatus_ = Stopping;
  }
  return commandedSetpoint_;
}

void AxisGroupMoveControl::reset() {
  runStatus_ = Uninitialized;
  commandedSetpoint_.clear();
  commandedSpeeds_.clear();
  commandedAccelerations_.clear();
  capturedSpeeds_.clear();
  captured_ = false;
  nextTarget_.clear();
  pendingDistance_ = {};
  completionDistance_ = {};
  currentDistance_ = {};
  groupName_.clear();
  interpolator_.reset();
  blend_.reset();
}

std::ostream& operator<<(std::ostream& os, const AxisGroupMoveControl& control) {
  // getRunStatus throws on an uninitialised control, so isInitialized is asked first and such a
  // control can be printed as well.
  const AxisGroupMoveControl::RunStatus status =
      control.isInitialized() ? control.getRunStatus() : AxisGroupMoveControl::Uninitialized;
  os << "AxisGroupMoveControl(runStatus=" << static_cast<std::int32_t>(status)
     << ", currentDistance=" << control.currentDistance() << ", completionDistance=" << control.completionDistance()
     << ", commandedSetpoint=[";
  for (double p : control.commandedSetpoint()) os << p << ' ';
  return os << "])";
}

}  // namespace trajectory
