#pragma once
// movep: the constant-speed tool move. The tool moves in a straight line to
// the target at a constant tool speed v; a chain of movep calls with a blend
// radius passes the intermediate targets on blends without slowing down.
//
//   - With r > 0 the move ends while still cruising, when the tool comes
//     within straight distance r of its target, and stores its target and
//     end time in the environment. A movep that starts in the same control
//     cycle takes that target as the corner and the current tool speed as
//     its start speed, and builds its path as a blend from the current
//     direction of motion into its own straight segment, symmetric about the
//     corner. A joint or linear move that ended with a pending blend hands
//     over through the blend builder instead.
//   - A move with r > 0 that no motion takes over (the program sleeps, or
//     ends) plans the rest of its way to its target as a stop: a straight
//     line from where it ended, on which the tool slows at a to stand at the
//     target, the orientation turning to the target's. It registers that
//     rest with the computed target, and the runtime machine plays it. The
//     check of the rest's first cycles against the joints' limits waits
//     until the runtime asks for the rest: a move that takes over in the
//     same cycle leaves it undone (see ToolMoveRest.h).
//   - A movep started while the arm moves with no blend announced warns
//     (blend radius too small) and blends over 1 mm. The warning keeps the
//     robot lock: the move runs on, and the runtime would otherwise clear the
//     lock under a running move. Where the joints cannot make that 1 mm turn
//     within their acceleration limits, a target behind the motion (more
//     than 120 degrees off it, at speed) is refused with movep_reversing
//     instead; a corner ahead or to the side is taken as a chain of moves
//     takes a corner its joints cannot turn: the arm first comes to rest on
//     the stop steps and the move is planned again from there.
//   - The whole move is stepped ahead at its start: where a joint would
//     need more than 0.9 of its a_max, or run faster than 0.85 of its speed
//     limit (a large turn of the tool on a short path, and the turn's stop
//     at the end of it), the move is slowed, its acceleration to a / k^2
//     and its speed to v / k, beyond what its a and v ask; from a moving
//     start the entry blend keeps the speed the arm has. From rest, and from
//     a moving start whose tool does not turn, the move is stepped ahead
//     only where its turn can ask much of the joints.
//   - A start from a moving state looks ahead over its entry blend and the
//     cycles after it: they must go on from the arm's speed within every
//     joint's acceleration limit. Where they cannot (or even the slowed
//     move needs more than a_max), out of the 1 mm blend towards a target
//     behind the motion the move is refused (movep_reversing); otherwise
//     (taking over from a blended move at a corner the joints cannot turn at
//     that speed, or out of the 1 mm blend to a corner ahead or to the side)
//     the arm first comes to rest on the stop steps and the move is planned
//     again from there. The 1 mm
//     blend's turn is judged by its arc's acceleration, s^2 tan(theta / 2)
//     / 1 mm for a turn by theta at the tool speed s.
//   - An entered blend whose entry distance is longer than this move's own
//     segment leaves the blend at the target (no line back to it).
//   - A pausing or stopping program slows the move itself; that is not a
//     safety limit and does not fail the move.
//   - The move refuses to be slowed by the safety limiter: any cycle in
//     which the trajectory limiter limits throws trajectory_is_scaled.
//   - a and v must be finite and above 3 * 2^-52 (else
//     move_argument_error), checked when popped, before the call takes
//     the robot.
//
// One object serves every script thread of a program: a call's arguments
// are staged when popped and taken over only once that call holds the
// robot; the call's state is reset at its start.
//
// A cycle scaled below 1e-9 s does not step the combined trajectory (its
// acceleration difference would divide by almost nothing); the time is kept
// and stepped with the next cycle.

#include <cstdint>
#include <iosfwd>
#include <string>

#include "math/FixedVector.h"
#include "math/Q.h"
#include "math/Transform3d.h"
#include "vkcontrol/builtin/BuiltinNames.h"
#include "vkcontrol/builtin/MoveBuiltin.h"
#include "vkcontrol/builtin/ToolMoveRest.h"
#include "vkcontrol/kinematics/Links.h"
#include "vkcontrol/runtime/TargetMotionInfo.h"
#include "vkcontrol/trajectory/CombinedTrajectory.h"
#include "vkcontrol/trajectory/MotionRecords.h"
#include "vkcontrol/trajectory/PositionPath.h"
#include "vkcontrol/trajectory/RectProfile.h"
#include "vkcontrol/trajectory/RotationInterpolation.h"
#include "vkcontrol/trajectory/TargetStopProfile.h"
#include "vkcontrol/trajectory/TargetVelProfile.h"

namespace builtin {

// Whether the safety's trajectory limiter limited the motion this cycle.
class IMotionLimiting {
 public:
  virtual ~IMotionLimiting() = default;
  virtual bool isLimiting() = 0;
};

struct MovepArguments {
  TargetKind kind = POSE_TARGET;
  math::Q jointTarget;
  math::Vector6d pose;
  std::string goalName;
  std::string frameName;
  double a = 0.0;
  double v = 0.0;
  double r = 0.0;
};

class movep : public builtin_with_frame_tracking<move> {
 public:
  static constexpr std::int32_t ID = builtinId("movep");
  static constexpr std::int32_t MOTION_ID = 12;
  static constexpr std::int32_t MOTION_TYPE = 5;
  // Stamped as the blend motion id while the entry blend plays.
  static constexpr std::int32_t BLEND_MOTION_ID = 76;
  // Instructions charged to the thread by a move that ends in its start.
  static constexpr std::uint32_t kFinishedAtStartInstructions = 15;
  static constexpr double kAtTargetDistance = 1e-4;
  static constexpr double kMovingSpeed = 0.001;
  static constexpr double kUnannouncedBlend = 0.001;
  static constexpr double kSmallestEntry = 5e-8;
  static constexpr double kStraightAngle = 1e-5;
  // A target further than this off the motion (rad, 120 degrees) lies
  // behind it: a start from motion without a blend refuses it as a reversal
  // where the 1 mm blend cannot turn to it.
  static constexpr double kBehindAngle = 2.0943951023931953;
  // The share of each joint's acceleration limit the hand-over of the
  // tool's rotation out of a moving start may take.
  static constexpr double kTakeOverShare = 0.5;
  static constexpr double kSmallestAngularSpeed = 0.01;
  // A move from rest turns the tool with at most this part of the smallest
  // joint acceleration limit (the rest is left for the Jacobian's spread of
  // the turn over the joints and for the path's own acceleration).
  static constexpr double kTurnFromRestFraction = 0.5;
  // A move from rest whose tool turn asks the joints (by its rough
  // estimate) for less than this share of their acceleration and speed
  // limits is not stepped ahead at its start.
  static constexpr double kProbedTurnShare = 0.25;
  static constexpr double kSmallestStep = 1e-9;

  movep(const configuration::IJointConf* jointConf, const configuration::IToolConf* toolConf);
  ~movep() override = default;
  movep(const movep&) = delete;
  movep& operator=(const movep&) = delete;

  void pushDefaultArguments(runtime::ValueStack& heap) override;
  void popArguments(runtime::ValueStack& stack) override;
  void init(bool& finished) override;
  void print(std::ostream& out) const override;
  double advance(double dt, bool& finished) override;

  // The arguments set without the value stack (a pose in the named
  // reference frame); checked as popped ones are.
  void setArguments(const math::Vector6d& pose, double a, double v, double r, const std::string& referenceFrameName);

  trajectory::CombinedTrajectory& getCombinedTrajectory() { return combined_; }
  const trajectory::CombinedTrajectory& getCombinedTrajectory() const { return combined_; }
  // The stretch k of the move's time the start chose (acceleration a / k^2,
  // speed v / k); 1 where it runs as asked.
  double getStretch() const { return stretch_; }
  double getBlendEntryDistance() const { return blendEntryDistance_; }
  double getOrientationEntryTime() const { return orientationEntryTime_; }
  bool isActivePathComposite() const { return activePath_ == &secondComposite_ || activePath_ == &firstComposite_; }
  const trajectory::PathMotionRecord& getPositionMotion() const { return positionMotion_; }
  const MovepArguments& getArguments() const { return args_; }
  double getBlendRadius() const { return r_; }
  runtime::TargetMotionSegment makeMotionInfo() const;

  // Half the orientation entry time; half the position motion's duration.
  virtual double orientationBlendDuration() const { return orientationEntryTime_ / 2.0; }
  virtual double defaultOrientationEntryTime() const { return positionMotion_.profileDuration() / 2.0; }

  // The rest handed over at the last blended end (see above).
  const ToolRestHandOver& getRestHandOver() const { return rest_; }

  // The limiter seam; null returns to the environment's checker.
  void setMotionLimiting(IMotionLimiting* limiting) { limitingOverride_ = limiting; }

 protected:
  // How long the first orientation segment of a start from motion must last
  // to change the rotation rate `omega` (rad/s, base frame) to the mean rate
  // from R0 to RT over the path's time Dp within kTakeOverShare of the
  // joints' acceleration limits; at most Dp / 2.
  double rotationTakeOverTime(const math::Vector3d& omega, const math::Rotation3d& R0, const math::Rotation3d& RT,
                              double Dp) const;
  // Whether a turn of the tool from rest by `angle` (rad) while the path
  // runs for Dp (s), stopping within stopTime (s; 0: no stop at the end),
  // can ask any joint for more than kProbedTurnShare of its acceleration
  // limit aMax or its speed limit vMax (the joints turn the tool about as
  // fast as it turns).
  static bool turnAsksMuch(const math::Vector6d& aMax, const math::Vector6d& vMax, double angle, double Dp,
                           double stopTime);

  // After the stop before a hand-over the joints cannot follow (see above):
  // the move planned again from rest.
  bool restart() override;

  // The six path pieces back to empty: every piece the next start does not
  // build then reports length 0 (for the variants that read their lengths).
  void resetPathPieces() {
    firstCircle_ = trajectory::CircularPositionPath();
    secondCircle_ = trajectory::CircularPositionPath();
    firstLine_ = trajectory::LinePositionPath();
    secondLine_ = trajectory::LinePositionPath();
    firstComposite_ = trajectory::CompositePositionPath();
    secondComposite_ = trajectory::CompositePositionPath();
  }
  // The lengths of the entry blend (the first composite piece), of the line
  // after it (the second line piece) and of the first line piece.
  double firstCompositeLength() const { return firstComposite_.getLength(); }
  double secondLineLength() const { return secondLine_.getLength(); }
  double firstLineLength() const { return firstLine_.getLength(); }
  // The position path the trajectory follows.
  const trajectory::PositionPath& activePath() const { return *activePath_; }

 private:
  void checkStaged(const MovepArguments& s) const;
  bool limiting();
  void finishInStart(bool& finished, bool charge);
  void pushWarningKeepingLock(const errorcodes::ErrorBase& warning);
  void handOverRest(double timeLeft);

  MovepArguments staged_;
  MovepArguments args_;
  double r_ = 0.0;
  double blendEntryDistance_ = 0.0;
  double orientationEntryTime_ = 0.0;
  double pendingTime_ = 0.0;
  bool tracked_ = false;
  FrameState trackedState_;
  math::Transform3d tcp_;
  kinematics::CalibLinks links_;

  trajectory::CircularPositionPath firstCircle_;
  trajectory::CircularPositionPath secondCircle_;
  trajectory::LinePositionPath firstLine_;
  trajectory::LinePositionPath secondLine_;
  trajectory::CompositePositionPath firstComposite_;
  trajectory::CompositePositionPath secondComposite_;
  const trajectory::PositionPath* activePath_ = &firstLine_;
  // The stretch k of the move's time (its acceleration a / k^2, its speed
  // v / k); 1 where the move runs as asked.
  double stretch_ = 1.0;
  trajectory::TargetVelProfile velProfile_;
  trajectory::TargetStopProfile stopProfile_;
  trajectory::PathMotionRecord positionMotion_;
  trajectory::RotationInterpolation firstRotation_;
  trajectory::RectProfile firstRotationProfile_{0.0, 0.0, 0.0, true};
  trajectory::RotationMotionRecord firstRotationMotion_;
  trajectory::CombinedTrajectory combined_;

  // The rest to the target handed over at a blended end, or where there is
  // none the rest of the end's cycle at the end speed.
  ToolRestHandOver rest_;

  IMotionLimiting* limitingOverride_ = nullptr;
};

}  // namespace builtin
