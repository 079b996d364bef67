#pragma once
// movec: moves the tool centre point along a circular arc from where the
// arm is, through a via point, to an end point, at tool speed v and tool
// acceleration a; with r > 0 it hands over to the next motion when the tool
// is r from the end point. mode 0 leads the orientation from the start to
// the end pose's orientation (unconstrained); mode 1 keeps it fixed relative
// to the arc.
//
// The arc, its speed profile and the orientation come from the circular
// move trajectories (trajectory::MovecTrajectoryUnconstrained and
// MovecTrajectoryFixed): the builtin resolves both points into the base
// frame, decides how the arc is entered from the previous motion (a blend
// corner C: the end of the move before when it ended this cycle, a pending
// blend of the computed target, a point 1 mm ahead along the present motion,
// or the start itself), plans the trajectory through C, the via point and
// the end point, and steps its combined trajectory once a cycle. At its end
// it leaves its target pose and end time for the next move to blend from.
//
// An arc whose joints would need more than their acceleration limits (a
// tight arc at speed) is slowed, from rest and from a moving start alike,
// beyond what its a and v ask. A moving start whose arc begins in a
// direction the 1 mm blend cannot turn to within the joints' acceleration
// limits, or that is too fast for the arc even slowed, first brings the arm
// to rest on the stop steps of a move started in motion, then plans the arc
// from there.
// A blended end that no motion takes over (the program sleeps or ends)
// plays the rest of the arc to the end point as a stop (ToolMoveRest).
//
// Warnings do not stop the program: a waypoint skipped because the blend
// radius exceeds the distance from the corner to the end point goes to the
// runtime message queue (a full queue is logged); a moving start without
// anything to blend from goes to the low-priority queue.
//
// One object serves every script thread of a program: a call's arguments
// are staged when popped and become the move's only once that call holds
// the robot; the call's state is reset at that point.

#include <cstdint>
#include <iosfwd>
#include <string>

#include "math/FixedVector.h"
#include "math/Q.h"
#include "math/Transform3d.h"
#include "vkcontrol/builtin/BuiltinNames.h"
#include "vkcontrol/builtin/MoveBuiltin.h"
#include "vkcontrol/builtin/StartWithinLimits.h"
#include "vkcontrol/builtin/ToolMoveRest.h"
#include "vkcontrol/runtime/TargetMotionInfo.h"
#include "vkcontrol/trajectory/MovecTrajectory.h"

namespace builtin {

class movec : public builtin_with_frame_tracking<move> {
 public:
  static constexpr std::int32_t ID = builtinId("movec");
  enum RotationMode : std::int32_t { UNCONSTRAINED = 0, FIXED = 1 };
  // The blend motion id while the unconstrained orientation still blends.
  static constexpr std::int32_t kBlendMotionId = 77;
  static constexpr std::int32_t kMotionId = 7;
  // An end point closer than this to the start is no move.
  static constexpr double kShortestMove = 1e-4;
  // The tool speed from which a start counts as moving.
  static constexpr double kMovingSpeed = 0.001;
  // The blend-in distance of a moving start without a corner.
  static constexpr double kDefaultBlendEntry = 0.001;
  static constexpr double kSmallestBlendEntry = 5e-8;
  // Every joint's acceleration along the arc is kept within this fraction
  // of its a_max (the rest is room for the time scale to fall, in a stop, a
  // pause or at a limit, without a joint going beyond it).
  static constexpr double kArcAccelerationFraction = kPlannedAccelerationFraction;

  // The arguments of one call, as popped.
  struct Arguments {
    TargetKind kind = POSE_TARGET;
    math::Q jointTarget;
    math::Vector6d pose;
    std::string goalName;
    std::string frameName;
    TargetKind viaKind = POSE_TARGET;
    math::Q viaJointPositions;
    math::Vector3d viaPosition;
    std::string viaGoalName;
    std::string viaFrameName = "base";
    double a = 0.0;
    double v = 0.0;
    double r = 0.0;
    std::int32_t mode = 0;
  };

  movec(const configuration::IJointConf* jointConf, const configuration::IToolConf* toolConf);
  ~movec() override = default;

  void pushDefaultArguments(runtime::ValueStack& heap) override;
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;
  void print(std::ostream& out) const override;
  double advance(double dt, bool& finished) override;

  // For callers inside the program: the via pose (its position only), the
  // end pose, a, v, r, the two reference frames and the mode; no checks of
  // the frames. A mode other than 0 or 1 is refused.
  void setArguments(const math::Vector6d& viaPose, const math::Vector6d& endPose, double a, double v, double r,
                    const std::string& viaFrame, const std::string& endFrame, std::int32_t mode);

  double getBlendEntryDistance() const { return blendEntryDistance_; }
  // The stretch k of the arc's time the start chose (acceleration a / k^2,
  // speed v / k); 1 where it runs as asked.
  double getStretch() const { return arcStretch_; }
  // The combined trajectory the advance steps; null before the first plan.
  trajectory::BaseCombinedTrajectory* getCombinedTrajectory() const;
  runtime::TargetMotionSegment makeMotionInfo() const;
  // The trajectory the last start chose (null before).
  const trajectory::MovecTrajectory* getTrajectory() const { return trajectory_; }
  const Arguments& getArguments() const { return args_; }
  const Arguments& getStagedArguments() const { return staged_; }
  const math::Vector6d& getTargetPose() const { return targetPose_; }
  const math::Transform3d& getBlendCorner() const { return corner_; }
  const math::Vector3d& getViaPosition() const { return args_.viaPosition; }

 protected:
  virtual void checkTargets(const Arguments& args) const;
  virtual trajectory::MovecTrajectory* selectTrajectory(std::int32_t mode);
  // True when the move has no blend out: it then comes to rest at its end
  // point and finishes there.
  virtual bool endsAtRest() const { return !(args_.r > 0.0); }
  // The via point in the base frame.
  void resolveViaPoint();
  // Plans the move again from rest after the stop of a start in motion
  // whose arc began behind the motion.
  bool restart() override;

 private:
  void popTarget(runtime::ValueStack& stack, bool via, Arguments& s);
  void plan(bool& finished);
  void finishAtOnce(bool& finished);
  void pushWarning(const errorcodes::ErrorBase& warning, bool lowPriority);

  Arguments staged_;
  Arguments args_;
  double blendEntryDistance_ = 0.0;
  // The stretch k of the arc's time (its acceleration a / k^2, its speed
  // v / k); 1 where the arc was planned as asked.
  double arcStretch_ = 1.0;
  trajectory::MovecTrajectoryUnconstrained unconstrainedTrajectory_;
  trajectory::MovecTrajectoryFixed fixedTrajectory_;
  trajectory::MovecTrajectory* trajectory_ = nullptr;
  // The rest of the arc to the end point, played when no motion follows a
  // blended end, or where no rest is planned the rest of the end's cycle at
  // the end speed (see ToolMoveRest.h).
  ToolRestHandOver rest_;
  FrameState trackedState_;
  math::Transform3d corner_;
  math::Transform3d tcp_;
  kinematics::CalibLinks links_;
};

}  // namespace builtin
