#pragma once
// The one-cycle stop steps of the arm: the joint-space stop (every joint
// decelerates along a straight line in joint space, bounded by the torque
// the joints may use) and the tool-space stop (the tool's linear and angular
// speed run down together along the current Cartesian direction, each cycle's
// pose solved by numerical inverse kinematics).
//
// The stop builtins call them once a cycle; the runtime's program stop and
// the braking handler of motion control reach them through
// motion_control::IStopSteps (StopSteps below), with their own deceleration
// and torque factor.
//
// The previous setpoint's speeds must be real joint speeds (rad/s, the
// safety scale already applied). A result has index -1, motion id 0 and its
// modified flag clear; the caller stamps it. Everything runs inside the
// control cycle: nothing is allocated and nothing blocks.

#include "math/FixedVector.h"
#include "math/Transform3d.h"
#include "vkcontrol/builtin/MoveBuiltin.h"
#include "vkcontrol/kinematics/Links.h"
#include "vkcontrol/motion_control/FrameTracking.h"
#include "vkcontrol/motion_control/StopSteps.h"
#include "vkcontrol/runtime/Setpoint.h"
#include "vkcontrol/trajectory/MoveLimits.h"
#include "vkcontrol/trajectory/TargetLinearVelProfile.h"

namespace dev {
class IRobotDevice;
}
namespace runtime {
class IComputedTarget;
class IRuntimeEnvironment;
}
namespace safety {
class ComplianceH5;
}

namespace builtin {

// The control period the stops integrate with, whatever the safety scale.
inline constexpr double kStopPeriod = 0.002;
// A speed at or below this counts as zero.
inline constexpr double kStandstillSpeed = 1e-50;
// Joint speeds relative to a tracked frame below this norm count as rest.
inline constexpr double kRestRelativeToFrame = 1e-5;

// The fraction of a whole stop step that a stop starting now takes in this
// cycle: the part of the cycle after the computed target's last write. With
// no write in the cycle yet (the stop follows a sleep while the arm moves)
// the whole period; after a motion that ended inside the cycle, the rest of
// the cycle from the time that motion used, estimated from its step along
// the fastest joint. A sleep between that motion and the stop does not hold
// the arm. Never less than the `given` time (motion time) asks for.
double stopStepFraction(const runtime::IComputedTarget& target, double given, double scale);

// The part of a stop step that a cycle's remaining time allows: `full` is
// the step of a whole period from `from`; a fraction below 1 (a call that
// starts inside a cycle another motion has partly used) keeps the step's
// deceleration and advances only that part of the period, so the cycle
// carries one period of motion in all. Not finished then: the stop goes on
// in the next cycle. A fraction of 1 or more (or not a number) is the full
// step.
runtime::Setpoint partOfStopStep(const runtime::Setpoint& from, const runtime::Setpoint& full, double fraction,
                                 bool& finished);

// The real speeds a stop starts from, held to what the arm may run. A stop
// that starts inside a cycle goes on from the step a motion made in that
// cycle, whose speeds the checker has not yet held within the joint speed
// limits in force (it would have scaled them down together). They come
// down together, by the one factor that takes every joint within the
// greater of its limit and the speed the arm was given last cycle (a joint
// descending into a stricter limit set keeps its descent). A limit of 0 or
// less is none.
math::Vector6d stopStartSpeeds(const math::Vector6d& speeds, const math::Vector6d& commanded,
                               const math::Vector6d& limits);
// The same with the device's last command and the checker's limits in
// force; without a device or a checker, the speeds as they are.
math::Vector6d stopStartSpeeds(runtime::IRuntimeEnvironment& env, const math::Vector6d& speeds);

// The command the device got last cycle is not the stop's record but the
// compliance checker's own (a position limit's stop continued the arm from
// the device's target): true, with that command in `sent`. The arm moves as
// that command says, so a stop goes on from its positions and speeds, not
// from its record (it would speed the arm up again). A record written in
// this cycle is not sent yet: false.
bool replacedByTheChecker(dev::IRobotDevice& device, const runtime::IComputedTarget& target,
                          runtime::Setpoint& sent);

// Where the device's last command went out re-timed (the checker moves a
// motion's positions back or on along its speeds, by up to a period, so
// that they agree with the time scale), the step from the record it went
// out for to that command; zeros elsewhere (a command as written, a stop's
// own, a continuation of the checker, a record the command is no re-timing
// of). A stop that goes on in real time starts where the arm was sent, not
// from the record: that lead dropped at once would step the arm ahead of
// its speed.
math::Vector6d retimedCommandOffset(dev::IRobotDevice& device, const runtime::IComputedTarget& target);
// The same for a stop that goes on from `from` (the computed target's record
// now, or a record made from it in this cycle): nothing where `from` already
// holds the command's positions (a program's start set the computed target
// to the device's target in this cycle): the lead is in it already.
math::Vector6d retimedCommandOffset(dev::IRobotDevice& device, const runtime::IComputedTarget& target,
                                    const runtime::Setpoint& from);

// The speeds a stop starts from, no joint faster than the arm was sent in
// the same direction, where the last command went out for the record the
// cycle began with (a motion's; a stop's own record goes on as it is). The
// record's motion-time speeds at the last cycle's scale run ahead of what
// went out while the scale falls (the slider running down), and a motion
// that ended inside this cycle may have stepped its speed up since: the
// stop would speed the arm up in its first cycle.
math::Vector6d noFasterThanSent(dev::IRobotDevice& device, const runtime::IComputedTarget& target,
                                const math::Vector6d& speeds);

// The program pauses or stops: its time scale runs down to 0, and every
// motion must have brought the arm to rest by then.
bool programSlowsToRest(runtime::IRuntimeEnvironment& env);

// Target codes of the stop builtins while the program pauses or stops: the
// stop then goes on in motion time, its speeds scaled by the time scale like
// a move's, so that it follows the program's stop to rest.
inline constexpr std::int32_t kScaledJointStopCode = 23;
inline constexpr std::int32_t kScaledToolStopCode = 20;

// ---- speed profiles ----------------------------------------------------------------

// The six-axis speed ramp as the speed builtins use it: without a ramp time
// (a zero acceleration, or in the tool form only the acceleration of the
// part that does not change) the axes keep their start speeds. The profile
// itself switches to the targets at once then, an unbounded acceleration.
void initJointSpeedProfile(trajectory::TargetLinearVelProfile& profile, double a, const math::Vector6d& start,
                           const math::Vector6d& target);
void initToolSpeedProfile(trajectory::TargetLinearVelProfile& profile, double a, double aRot,
                          const math::Vector6d& start, const math::Vector6d& target);

// ---- joint-space stop -----------------------------------------------------------

// The decelerations of one cycle: the fastest joint decelerates at |a|, the
// others in proportion so that all stop together; scaled by factor / ratio
// when the torque overload ratio of that motion exceeds the factor. Without
// a torque evaluation (null) the deceleration is not limited by torques.
// While a safety stop is in force the stop brakes at 5 |a|, but that factor
// takes no joint beyond its acceleration limit (accelerationLimits, rad/s^2;
// 0 or less: none): the fastest joint at min(5 |a|, max(|a|, the
// deceleration that keeps every joint within its limit)). Under a position
// limit's stop the program's stop takes over after this cycle and follows
// the checker's stop ramp, which ends within the position stop's time; the
// harder of the two wins, up to the joints' limits.
math::Vector6d jointStopDeceleration(dev::IRobotDevice& device, trajectory::IMoveLimitCompliance* torques,
                                     const runtime::Setpoint& previous, double a, double factor,
                                     const math::Vector6d& accelerationLimits = math::Vector6d());
// The same with the checker's torques and its joints' acceleration limits.
math::Vector6d jointStopDeceleration(dev::IRobotDevice& device, safety::ComplianceH5& compliance,
                                     const runtime::Setpoint& previous, double a, double factor);
// The joints' acceleration limits of the environment's checker; zeros (no
// limit) without one.
math::Vector6d jointAccelerationLimits(runtime::IRuntimeEnvironment& env);

// One cycle of the joint-space stop. finished is set on the cycle the arm
// comes to rest (or when it already rests): that setpoint keeps the previous
// positions with zero speed.
runtime::Setpoint jointStopSetpoint(dev::IRobotDevice& device, trajectory::IMoveLimitCompliance* torques,
                                    const runtime::Setpoint& previous, double a, double factor, bool& finished,
                                    const math::Vector6d& accelerationLimits = math::Vector6d());
runtime::Setpoint jointStopSetpoint(dev::IRobotDevice& device, safety::ComplianceH5& compliance,
                                    const runtime::Setpoint& previous, double a, double factor, bool& finished);

// ---- tool-space stop --------------------------------------------------------------

// What the tool-space stop reads of the controller in a cycle.
struct LinearStopContext {
  dev::IRobotDevice* device = nullptr;
  // The torque evaluation; null: the decelerations are never lowered.
  trajectory::IMoveLimitCompliance* torques = nullptr;
  // The current safety time scale.
  double scale = 1.0;
  math::Transform3d tcp;
  kinematics::Links links;
  // A frame is tracked by the running motion (the environment's tracked
  // frame name is set).
  bool frameTrackingEnabled = false;
  // The joints' speed limits (rad/s); a limit of 0 or less: none.
  math::Vector6d jointSpeedLimits;
  // The joints' acceleration limits (rad/s^2) of such a joint-space stop.
  math::Vector6d jointAccelerationLimits;
  // The caller's record of a stop gone over to joint space (the fastest
  // joint's deceleration, 0 while the stop is in tool space); null: every
  // cycle tries the tool space first.
  double* jointStop = nullptr;
};

// The context as the environment offers it: its device, its compliance
// checker (scale and torques, the joint speed limits in force and the
// joints' acceleration limits; scale 1 and no limits without one),
// kinematic model and TCP.
// Throws runtime_exception::unknownRuntimeErrorException without a
// kinematic model.
LinearStopContext linearStopContext(runtime::IRuntimeEnvironment& env);

// One attempt of the tool-space stop with the decelerations a and aRot:
// the candidate setpoint one control period ahead. When the ramp would end
// within the period, the caller's decelerations (decelerationA/B) are
// lowered so that it lasts about a period, for this and the later cycles.
// Inverse kinematics failing: the log line and
// runtime_exception::singularityException("stopl unable to generate valid
// setpoint").
runtime::Setpoint linearStopCandidate(const LinearStopContext& context, const runtime::Setpoint& previous,
                                      double& decelerationA, double& decelerationB, double a, double aRot,
                                      const motion_control::frame_tracking::FrameState& frame, bool tracked);

// One cycle of the tool-space stop: the candidate with the decelerations as
// they are, then up to three retries with lower ones while the torque
// overload ratio exceeds the factor; a fourth failure logs and throws
// runtime_exception::singularityException("stopl unable to generate valid
// setpoint"). Untracked, a candidate that would run a joint above its speed
// limit, no slower than it ran (the tool's straight path near a singular
// pose asks ever faster joints as the tool slows; a joint the previous cycle
// left at or above its limit counts too), is replaced by a joint-space stop
// step that brakes at the joints' acceleration limits (also during a safety
// stop): the joints slow down along their current speeds, none faster than
// before, and with context.jointStop given the stop goes on so to its end.
// finished is set at rest (relative to the tracked frame when tracked).
runtime::Setpoint linearStopSetpoint(const LinearStopContext& context, const runtime::Setpoint& previous,
                                     double& a, double& aRot, double factor,
                                     const motion_control::frame_tracking::FrameState& frame, bool tracked,
                                     bool& finished);
runtime::Setpoint linearStopSetpoint(runtime::IRuntimeEnvironment& env, const runtime::Setpoint& previous, double& a,
                                     double& aRot, double factor,
                                     const motion_control::frame_tracking::FrameState& frame, bool tracked,
                                     bool& finished);

// Joint speeds relative to a frame: the speeds minus those that make the
// tool follow the frame.
math::Vector6d jointSpeedRelativeToFrame(const math::Transform3d& tcp, const kinematics::Links& links,
                                         const math::Q& q, const math::Vector6d& qd,
                                         const motion_control::frame_tracking::FrameState& frame);

// ---- the stop steps of the braking code ----------------------------------------------

// motion_control::IStopSteps over the two stops, bound to the environment:
// decelerateStopStep is the joint-space stop, torqueLimitedStopStep the
// tool-space stop (first limit linear, second angular deceleration). The
// results carry index -1; the callers stamp their own motion id. Without a
// robot device the joint stop falls back to a plain deceleration along the
// speed vector; a failing tool-space stop falls back to the joint stop, so
// that the braking code always gets a setpoint.
class StopSteps final : public motion_control::IStopSteps {
 public:
  explicit StopSteps(runtime::IRuntimeEnvironment& env) : env_(&env) {}
  // Unbound: both stops are the plain deceleration until bind gives it an
  // environment.
  StopSteps() = default;
  void bind(runtime::IRuntimeEnvironment* env) { env_ = env; }
  runtime::IRuntimeEnvironment* environment() const { return env_; }

  trajectory::JointSetpoint decelerateStopStep(const trajectory::JointSetpoint& setpoint, double deceleration,
                                               double factor, bool& standstill) override;
  trajectory::JointSetpoint torqueLimitedStopStep(const trajectory::JointSetpoint& setpoint, double firstLimit,
                                                  double secondLimit, double factor,
                                                  const motion_control::TorqueStopInputs* inputs,
                                                  bool& standstill) override;

  // The torque evaluation instead of the environment's checker (tests);
  // null returns to the checker.
  void setTorqueEvaluation(trajectory::IMoveLimitCompliance* torques) { torquesOverride_ = torques; }

 private:
  trajectory::IMoveLimitCompliance* torques();

  runtime::IRuntimeEnvironment* env_ = nullptr;
  trajectory::IMoveLimitCompliance* torquesOverride_ = nullptr;
  CheckerMoveCompliance checker_;
};

}  // namespace builtin
