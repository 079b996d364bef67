#pragma once
// builtin::ToolMoveRest: the rest of a tool move that ended on its blend
// radius while still moving (movep, movec) and that no motion takes over
// (the program sleeps, or ends). It plans the rest of the way to the move's
// target as a stop: from where the move ended, on the move's own path (a
// straight line, or for a circular move the arc that leaves the end point
// along the current motion and meets the target), the tool slowing with the
// move's acceleration to stand at the target, the current rotation kept for
// a quarter of the rest and then turned to the target's orientation so that
// it stops with the tool. Where that path is too short to stop on from the
// arm's speed (a short, fast move ending on a small radius), there is no
// rest of the way: the runtime brakes the arm along the speeds it has, as
// after any move that ends moving, and the arm stands past the target; no
// joint turns back to it. The move registers the rest with the computed
// target // (runtime::IMotionRest) and the runtime machine plays it, from the part of
// the hand-over cycle the move left unused on.
//
// Planned and played in the "RuntimeMachine" thread; nothing allocated.

#include "math/Transform3d.h"
#include "vkcontrol/kinematics/Links.h"
#include "vkcontrol/runtime/ConstantSpeedRest.h"
#include "vkcontrol/runtime/IMotionRest.h"
#include "vkcontrol/runtime/Setpoint.h"
#include "vkcontrol/trajectory/CombinedTrajectory.h"
#include "vkcontrol/trajectory/MotionRecords.h"
#include "vkcontrol/trajectory/PositionPath.h"
#include "vkcontrol/trajectory/RectProfile.h"
#include "vkcontrol/trajectory/RotationInterpolation.h"
#include "vkcontrol/trajectory/TargetStopProfile.h"

namespace configuration {
class IJointConf;
}

namespace builtin {

// Whether a tool move started at joint positions q with tool speed l0 (m/s)
// can turn, over a blend that leaves its corner `entry` (m) ahead along the
// motion and meets the new direction `entry` after it, from its current
// direction into `direction` within the joints' acceleration limits: the
// blend's arc, of radius entry / tan(theta / 2) for a turn by theta, needs
// the tool's acceleration |l0|^2 tan(theta / 2) / entry towards its centre,
// taken to the joints through the inverse Jacobian. True (too sharp) when
// some joint would need more than its limit, and for a turn straight back.
// Without a joint configuration nothing is too sharp.
bool blendTurnTooSharp(const configuration::IJointConf* jointConf, const math::Q& q, const math::Vector3d& l0,
                       const math::Vector3d& direction, double entry, const math::Transform3d& tcp,
                       const kinematics::CalibLinks& links);

class ToolMoveRest : public runtime::IMotionRest {
 public:
  // Plans the rest from `last` (the move's last setpoint; its target code is
  // kept for the rest's setpoints) to `target`. With `arc` the path is the
  // arc from the end point along the current motion to the target (a line
  // when the two nearly agree). False (and no rest) when the target is
  // reached already or no finite plan exists, and, with the joints'
  // acceleration limits `aMax`, when the rest's first cycles cannot go on
  // from the arm's speed within them (the runtime then brakes the arm
  // itself).
  bool plan(const runtime::Setpoint& last, const math::Transform3d& target, double a, double v, bool arc,
            double timeLeft, const math::Transform3d& tcp, const kinematics::CalibLinks& links,
            const math::Vector6d* aMax = nullptr);
  // plan() in two parts: prepare() plans the path, its profile and the turn
  // (false, and no rest, where plan() finds none before its look-ahead);
  // checkStart() then runs the look-ahead with the limits aMax (false, and
  // no rest, where the first cycles break them); commit() makes the
  // prepared rest the one to play. Nothing happens between the parts: the
  // rest is the one plan() gives, bit for bit.
  bool prepare(const runtime::Setpoint& last, const math::Transform3d& target, double a, double v, bool arc,
               const math::Transform3d& tcp, const kinematics::CalibLinks& links);
  bool checkStart(const math::Vector6d& aMax);
  void commit(double timeLeft);
  void clear() {
    elapsed_ = 0.0;
    duration_ = 0.0;
    cycleLeft_ = 0.0;
  }

  bool stepRest(double dt, runtime::Setpoint& out) override;
  bool hasRest() const override { return elapsed_ < duration_; }
  double takeHandOverTimeLeft() override {
    const double left = cycleLeft_;
    cycleLeft_ = 0.0;
    return left;
  }

 private:
  trajectory::LinePositionPath line_;
  trajectory::CircularPositionPath circle_;
  trajectory::TargetStopProfile profile_;
  trajectory::PathMotionRecord motion_;
  trajectory::RotationInterpolation rotation_;
  trajectory::RectProfile rotationProfile_{0.0, 0.0, 0.0, true};
  trajectory::RotationMotionRecord rotationMotion_;
  trajectory::CombinedTrajectory combined_;
  runtime::Setpoint setpoint_;
  math::Transform3d tcp_;
  kinematics::CalibLinks links_;
  double elapsed_ = 0.0;
  double duration_ = 0.0;
  double cycleLeft_ = 0.0;
  // What prepare() planned, for checkStart() and commit().
  math::Rotation3d targetRotation_;
  bool stopOrientation_ = false;
  double stopDuration_ = 0.0;
  double preparedDuration_ = 0.0;
};

// The rest a tool move hands over at its blended end (movep, movec,
// servoc), with what it falls back on where that rest cannot be played.
// Most blended ends are taken over by the next move in the same cycle,
// whose write makes the computed target forget the rest: the costly part
// of the plan (the tool rest's look-ahead over its first cycles) is
// therefore left until the runtime resolves the rest
// (runtime::IMotionRest::resolve), and a rest that is taken over is never
// planned. What is planned at the hand-over (the tool rest's path and
// profiles, whose errors are the move's) and what is left are planned from
// copies of the move's end state, in the same order as all at once: the
// rest resolves to what the move would have registered then,
//   - the tool rest (ToolMoveRest::plan), where it plans;
//   - else the part of the hand-over cycle the move left, at its end speed
//     (runtime::ConstantSpeedRest), where there is such a part;
//   - else none (null: the runtime then does what it does without a rest).
//
// "RuntimeMachine" thread only; nothing allocated.
class ToolRestHandOver : public runtime::IMotionRest {
 public:
  // The hand-over of a rest to `target` (the arguments as for
  // ToolMoveRest::plan; vMax is not read: where the tool rest cannot
  // start, the runtime brakes the arm along its speeds).
  // Returns what the move registers with the computed target: this
  // hand-over while part of the plan is left, else the rest it resolves to.
  runtime::IMotionRest* handOver(const runtime::Setpoint& last, const math::Transform3d& target, double a, double v,
                                 bool arc, double timeLeft, const math::Transform3d& tcp,
                                 const kinematics::CalibLinks& links, const math::Vector6d* aMax,
                                 const math::Vector6d* vMax = nullptr);
  // The hand-over of a move that leaves no rest of its way: only the part
  // of the cycle it left, at its end speed (or null).
  runtime::IMotionRest* handOverCycle(const runtime::Setpoint& last, double timeLeft);
  // Nothing left to plan, and no tool rest.
  void clear();
  // Part of the plan is still to be done.
  bool isPending() const { return pending_; }

  runtime::IMotionRest* resolve() override;
  // Played through what the hand-over resolves to.
  bool stepRest(double dt, runtime::Setpoint& out) override;
  bool hasRest() const override;
  double takeHandOverTimeLeft() override;

 private:
  runtime::IMotionRest* fallBack();

  ToolMoveRest rest_;
  runtime::ConstantSpeedRest cycleRest_;
  bool pending_ = false;
  // Left to do: the tool rest's look-ahead (its path and profiles are
  // planned).
  bool checkStart_ = false;
  runtime::IMotionRest* resolved_ = nullptr;
  runtime::Setpoint last_;
  math::Transform3d target_;
  math::Transform3d tcp_;
  kinematics::CalibLinks links_;
  math::Vector6d aMax_;
  double timeLeft_ = 0.0;
};

}  // namespace builtin
