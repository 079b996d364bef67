#pragma once
// trajectory::AxisGroupMoveControl: makes one external axis group move with
// the arm during a synchronised move. While a move runs, the axis setpoints
// are interpolated from the group's start setpoint to its target in
// proportion to the path distance the arm has covered, divided by the path
// distance the move covers, so the axes start and arrive with the arm
// whatever its speed profile. A move that follows a running one first blends
// the group (AxisGroupBlend) for as long as the arm's blend lasts. While the
// arm stops, the group coasts on the speeds it had, scaled every cycle by the
// arm's speed ratio.
//
// The control is a value: the synchronised moves take it over from the
// computed target's motion record and write it back every cycle. Copies are
// member by member; every assignment (from a temporary too) reuses the
// storage the target has (the blend's profile array included), so the
// per-cycle hand-over allocates nothing once the profile arrays have grown. Only the runtime thread uses
// it; nothing is locked. Failures throw the world model's internal
// exceptions directly (no log line).

#include <cstdint>
#include <iosfwd>
#include <string>

#include "vkcontrol/trajectory/AxisGroupBlend.h"

namespace trajectory {

// A straight line in axis space from start to end, sampled by the fraction
// covered.
class SetpointInterpolator {
 public:
  // Counts that differ throw the mismatched-setpoint exception (1001) before
  // anything is stored.
  void init(const AxisValues& start, const AxisValues& end);
  // start + fraction·(end − start), not clamped; `complete` when the
  // fraction is at least 1.
  const AxisValues& interpolate(double fraction, bool& complete);
  // The difference times the factor, in a vector of the result's count.
  AxisValues scaledDifference(double factor) const;

  const AxisValues& start() const { return start_; }
  const AxisValues& end() const { return end_; }
  const AxisValues& difference() const { return difference_; }
  void reset();

 private:
  AxisValues start_;
  AxisValues end_;
  AxisValues difference_;
  AxisValues result_;
};

class AxisGroupMoveControl {
 public:
  enum RunStatus : std::int32_t { Uninitialized = 0, FollowingPath = 1, Blending = 2, Stopping = 3, Ready = 4 };

  AxisGroupMoveControl() = default;
  AxisGroupMoveControl(const AxisGroupMoveControl&) = default;
  AxisGroupMoveControl(AxisGroupMoveControl&&) noexcept = default;
  AxisGroupMoveControl& operator=(const AxisGroupMoveControl&) = default;
  // Assigning a temporary copies as well: the target keeps its storage (a
  // move would hand it the temporary's, mostly none).
  AxisGroupMoveControl& operator=(AxisGroupMoveControl&& other) {
    return *this = static_cast<const AxisGroupMoveControl&>(other);
  }
  ~AxisGroupMoveControl() = default;

  // Ready at the start setpoint; the distances zero; next target, speeds and
  // accelerations resized to its count.
  void initialize(const AxisValues& startSetpoint, const std::string& groupName);
  void setReady() { runStatus_ = Ready; }
  // Follow the arm's path from the commanded setpoint to the target over the
  // cruise distance. Without keepBlend the blend is cleared.
  void startPath(const AxisValues& target, const BlendCruiseDistance& distance, bool keepBlend);
  // Blend from the current motion (through the previous target) into a path
  // to the target; the blend ends at blendEndTime on the new move's clock.
  // The fraction of the new axis path covered at the blend's end is derived
  // from the distances unless useGivenPercent is set.
  void startBlend(const AxisValues& target, const BlendCruiseDistance& distance, const AxisGroupPathVariant& path,
                  double blendEndTime, double percentCompleteAfterBlend, bool useGivenPercent);
  // The target of the second part of a combined path.
  void setNextTarget(const AxisValues& target) { nextTarget_ = target; }

  // One cycle: dt is the time the arm's move used, t0 the move's time before
  // the cycle. Returns the commanded setpoint.
  const AxisValues& step(double dt, double t0, const AxisGroupPathVariant& path);
  // One cycle while the arm stops: the speeds captured at the first call,
  // times the arm's speed ratio.
  const AxisValues& stepWithCapturedSpeed(double dt, double ratio);

  // Throws the not-initialised exception (1002) on a new control.
  RunStatus getRunStatus() const;
  bool isInitialized() const { return runStatus_ != Uninitialized; }
  bool isFollowingPath() const { return runStatus_ == FollowingPath; }
  bool isBlending() const { return runStatus_ == Blending; }
  bool isStopping() const { return runStatus_ == Stopping; }
  bool isReady() const { return runStatus_ == Ready; }
  bool isMoving() const { return runStatus_ == FollowingPath || runStatus_ == Blending; }

  const std::string& groupName() const { return groupName_; }
  const AxisValues& commandedSetpoint() const { return commandedSetpoint_; }
  const AxisValues& commandedSpeeds() const { return commandedSpeeds_; }
  const AxisValues& commandedAccelerations() const { return commandedAccelerations_; }
  const AxisValues& capturedSpeeds() const { return capturedSpeeds_; }
  bool hasCapturedSpeeds() const { return captured_; }
  const AxisValues& nextTarget() const { return nextTarget_; }
  const BlendCruiseDistance& pendingDistance() const { return pendingDistance_; }
  const BlendCruiseDistance& completionDistance() const { return completionDistance_; }
  const BlendCruiseDistance& currentDistance() const { return currentDistance_; }
  const SetpointInterpolator& interpolator() const { return interpolator_; }
  const AxisGroupBlend& blend() const { return blend_; }

  // A new (uninitialised) control again, keeping the storage it holds.
  void reset();

  // The arm path's measures; an unknown alternative throws
  // std::runtime_error "AxisGroupMoveControl::<name> non-exhaustive visitor!".
  static double getPathDist(double t0, double t1, const AxisGroupPathVariant& path);
  static double getPathVelocity(double t, const AxisGroupPathVariant& path);
  static double getPathAcceleration(double t, const AxisGroupPathVariant& path);
  static double getPathDuration(const AxisGroupPathVariant& path);

 private:
  void requireInitialized() const;
  void speedsAndAccelerationsAt(double t, const AxisGroupPathVariant& path);

  RunStatus runStatus_ = Uninitialized;
  AxisValues commandedSetpoint_;
  AxisValues commandedSpeeds_;
  AxisValues commandedAccelerations_;
  AxisValues capturedSpeeds_;
  bool captured_ = false;
  AxisValues nextTarget_;
  BlendCruiseDistance pendingDistance_;
  BlendCruiseDistance completionDistance_;
  BlendCruiseDistance currentDistance_;
  std::string groupName_;
  SetpointInterpolator interpolator_;
  AxisGroupBlend blend_;
};

// "AxisGroupMoveControl(runStatus=<n>, currentDistance=..., completionDistance=...,
// commandedSetpoint=[<p> <p> ])".
std::ostream& operator<<(std::ostream& os, const AxisGroupMoveControl& control);

}  // namespace trajectory
