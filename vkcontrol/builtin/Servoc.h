#pragma once
// servoc: streams tool targets in Cartesian space. Each call moves the tool
// from the pose of the current setpoint to the target (a pose, or joint
// positions taken through the forward kinematics): in a straight line, or,
// when the tool already moves in another direction, on an arc that leaves
// the start along the current motion. The speed goes from the current tool
// speed towards v with acceleration a and does not brake at the end; the
// orientation first continues the current rotation and cross-fades into the
// turn towards the target orientation.
//
// With a blend radius r > 0 the call ends when the tool is r from its
// target, so that the next servoc takes over while the arm still moves; a
// target closer than r is skipped with a warning on the low-priority message
// queue. Every call releases the robot with continue state 0; in its last
// cycle it stores the end time so that a following planned Cartesian move
// can blend from this target.
//
// a, v and r are not refused: the speed profile decides what a zero or
// negative a makes (a negative a counts by its magnitude; with no
// acceleration the profile has no ramp and the call ends in its first
// cycle; a distance it cannot cover forwards raises std::out_of_range from
// the start).
//
// A call started while the tool moves away from its target (the target
// behind the motion) first brakes the arm to rest as well, instead of an arc
// that loops round. A call started from a moving state whose first cycles
// the joints cannot
// follow within their acceleration limits (a blended move's speed into a
// tight arc, or a fast rotation of the tool the call must turn round)
// first brakes the arm to rest in joint space, all joints together at
// most 0.9 of their limits, and is then planned again from there.
//
// A call that ends inside a cycle leaves the rest of that cycle to the
// runtime machine (runtime::ConstantSpeedRest): played at the end speed when
// no motion follows in the cycle, so the last step is a whole cycle's. A
// call that ends on its blend radius while moving leaves the rest of its way
// instead (ToolMoveRest, on its line or arc, braking with a to stand at the
// target): the runtime plays it when no motion takes over, so that a
// program whose last servoc is blended ends at that target. Where that way
// is too short to stop on (or the rest's first cycles break the joints'
// limits), the runtime brakes the arm along its speeds instead, and it
// stands past the target (or short of it), never turning back to it.
//
// A cycle scaled below 1e-9 s does not step the trajectory (its speed
// difference would be divided by almost nothing); the time is kept and
// stepped with the next cycle, so the motion stays on its timeline.

#include <cstdint>
#include <iosfwd>

#include "math/FixedVector.h"
#include "math/Q.h"
#include "vkcontrol/builtin/BuiltinNames.h"
#include "vkcontrol/builtin/ServoBuiltin.h"
#include "vkcontrol/builtin/ToolMoveRest.h"
#include "vkcontrol/trajectory/CombinedTrajectory.h"
#include "vkcontrol/trajectory/MotionRecords.h"
#include "vkcontrol/trajectory/PositionPath.h"
#include "vkcontrol/trajectory/RectProfile.h"
#include "vkcontrol/trajectory/RotationInterpolation.h"
#include "vkcontrol/trajectory/TargetVelProfile.h"

namespace builtin {

// The arguments of one servoc call, as popped.
struct ServocArguments {
  math::Q targetJoints;
  math::Vector6d targetPose;
  bool targetIsJoints = true;
  double a = 0.0;
  double v = 0.0;
  double r = 0.0;
};

class servoc : public servo {
 public:
  static constexpr std::int32_t ID = builtinId("servoc");
  static constexpr std::int32_t MOTION_ID = 16;
  // A target this close to the start finishes the call at once.
  static constexpr double kAtTargetDistance = 1e-4;
  // Below this tool speed the start counts as at rest.
  static constexpr double kRestSpeed = 0.001;
  // A moving start goes straight when its motion points at the target
  // within this angle (rad); otherwise on the arc.
  static constexpr double kStraightAngle = 1e-5;
  // A start that cannot go on from the arm's speed first brakes at this
  // part of the joints' acceleration limits.
  static constexpr double kBrakeFraction = 0.9;
  // Below this angular speed the start orientation is not continued.
  static constexpr double kSmallestAngularSpeed = 0.01;
  // A call from rest turns the tool with at most this part of the smallest
  // joint acceleration limit (the rest is left for the Jacobian's spread of
  // the turn over the joints and for the path's own acceleration).
  static constexpr double kTurnFromRestFraction = 0.5;
  // A call started in motion is looked ahead over its whole motion up to
  // this time (s): a short call's arc out of the current motion can ask the
  // most of the joints near its end, where the path slows on its curve.
  static constexpr double kLookAheadHorizon = 0.3;
  static constexpr double kSmallestStep = 1e-9;

  servoc(const configuration::IJointConf* jointConf, const configuration::IToolConf* toolConf);
  ~servoc() override = default;
  servoc(const servoc&) = delete;
  servoc& operator=(const servoc&) = delete;

  void pushDefaultArguments(runtime::ValueStack& heap) override;
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;
  void print(std::ostream& out) const override;
  double advance(double dt, bool& finished) override;

  const ServocArguments& getArguments() const { return args_; }
  bool isOnArc() const { return path_ == &circularPath_; }
  bool wasSkipped() const { return skipped_; }
  // The call brakes the arm to rest before it plans again (see above).
  bool isStoppingFirst() const { return stoppingFirst_; }
  double getMotionEnd() const { return motionEnd_; }
  const trajectory::HybridBlendTrajectory& getTrajectory() const { return trajectory_; }
  const trajectory::PathMotionRecord& getPositionMotion() const { return positionMotion_; }
  const trajectory::RotationInterpolation& getFirstRotation() const { return firstRotation_; }

 private:
  // Plans the call from the builtin's setpoint (the start, or the rest the
  // arm was braked to).
  void plan(bool& finished);
  // One braking cycle of s; true once the arm rests.
  bool brakeStep(double s);

  bool stoppingFirst_ = false;
  bool restartPending_ = false;
  ServocArguments staged_;
  ServocArguments args_;
  double motionEnd_ = 0.0;
  bool skipped_ = false;
  double pendingTime_ = 0.0;
  trajectory::CircularPositionPath circularPath_;
  trajectory::LinePositionPath linePath_;
  const trajectory::PositionPath* path_ = &linePath_;
  trajectory::TargetVelProfile speedProfile_;
  trajectory::PathMotionRecord positionMotion_;
  trajectory::RotationInterpolation firstRotation_;
  trajectory::RotationInterpolation secondRotation_;
  trajectory::RectProfile firstRotationProfile_{0.0, 0.0, 0.0, true};
  trajectory::RectProfile secondRotationProfile_{0.0, 0.0, 0.0, true};
  trajectory::RotationMotionRecord firstRotationMotion_;
  trajectory::RotationMotionRecord secondRotationMotion_;
  trajectory::HybridBlendTrajectory trajectory_;
  // The rest of a blended call's way to its target, or the rest of the
  // end's cycle at the end speed (see advance).
  ToolRestHandOver rest_;
};

}  // namespace builtin
