/*
 * Plans a joint move and a linear move whose speed, accelerations and jerks are derived from two
 * script fractions instead of being given as absolute values. Arguments are first written to
 * staged_, by the value stack or by the setters, and init decides what becomes of them. If the
 * calling thread may take the robot and the staged goal is already reached, init copies them to
 * args_ and finishes on the spot; otherwise it passes control to startCall of the base class. The
 * remaining overrides supply the limits, their checks and the profile, and they read args_ and the
 * members derived from it, not staged_.
 */
#include "vkcontrol/builtin/OptiMove.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "driverH5/dev/IRobotDevice.h"
#include "exceptions/ScriptExceptions.h"
#include "vkcontrol/builtin/MoveGoal.h"
#include "vkcontrol/configuration/IJointConf.h"
#include "vkcontrol/configuration/RobotKinematicModel.h"
#include "vkcontrol/kinematics/InverseKinematics.h"
#include "vkcontrol/kinematics/Kinematics.h"
#include "vkcontrol/motion_control/FrameTracker.h"
#include "vkcontrol/runtime/IComputedTarget.h"
#include "vkcontrol/runtime/vm/RuntimeEnvironment.h"
#include "vkcontrol/runtime/vm/ValueStack.h"
#include "vkcontrol/trajectory/BlendRadius.h"
#include "vkcontrol/trajectory/BlendTrajectoryH5.h"
#include "vkcontrol/trajectory/JerkLimitedProfile.h"
#include "vkcontrol/trajectory/MoveLimits.h"

namespace builtin {

namespace rex = runtime_exception;
using math::Vector6d;

namespace {

constexpr double kIkTolerance = 1e-10;
constexpr int kIkIterations = 15;

// The text of a fraction as the number-to-text conversion of a double
// writes it.
std::string fractionText(double value) {
  // The longest finite double needs 309 digits before the point, so with a sign, the point and six
  // decimals the text takes 317 characters plus the terminator.
  char text[400];
  std::snprintf(text, sizeof text, "%f", value);
  return text;
}

// Both comparisons are false for NaN, so it is no fraction; 0 is excluded and exactly 1 is
// included.
bool isFraction(double x) { return x > 0.0 && x <= 1.0; }

// The calling thread may take the robot: nobody holds it, or it does.
bool mayHoldRobot(runtime::IRuntimeEnvironment& e) {
  runtime::Thread* holder = e.getRobotLockHolder();
  return holder == nullptr || holder == e.getCurrentThread();
}

// The finish of a limit-scaled call whose goal is its start: the blend
// radius is handed on (a pending blend continues with its own radius when
// this call has none, which asks for a skip blend), nothing else changes.
void finishWithoutMotion(runtime::IComputedTarget& ct, double ownRadius, bool& finished) {
  trajectory::BlendTrajectoryH5& blend = ct.getBlendBuilder();
  const double incoming = blend.isBlendPending() ? blend.getBlendRadius() : 0.0;
  const auto pair = trajectory::optionalPositive(incoming, ownRadius);
  blend.setBlendRadius(pair.second);
  // The flag is only ever raised here: when no skip is asked for, a value set earlier is kept.
  ct.setSkipBlend(pair.first ? true : ct.getSkipBlend());
  finished = true;
}

// The search starts at 0, so the result is never negative.
double largestOf(const Vector6d& v) {
  double m = 0.0;
  for (double x : v) m = std::max(m, x);
  return m;
}

}  // namespace

// With both fractions out of range only "a" is reported: 0 and 2 give an error about "a" with the
// text 0.000000.
void checkLimitFractions(const std::string& function, double accelerationFraction, double speedFraction) {
  if (!isFraction(accelerationFraction)) {
    throw rex::zorezazuInvalidArgumentValueException(function, "a", fractionText(accelerationFraction));
  }
  if (!isFraction(speedFraction)) {
    throw rex::zorezazuInvalidArgumentValueException(function, "v", fractionText(speedFraction));
  }
}

// ---- optimovej ---------------------------------------------------------------------

optimovej::optimovej(const configuration::IJointConf* jointConf, const configuration::IToolConf* toolConf,
                     const JointMoveParameters& parameters)
    : movej_base(jointConf, toolConf, parameters) {
  name = builtinName(ID);
  requiredArgumentCount = 1;
  optionalArgumentCount = 3;
  argumentNames = {"goal", "a", "v", "r"};
}

// Pushed in the order a, v, r, because popArguments takes them off in reverse; r has to be on top.
void optimovej::pushDefaultArguments(runtime::ValueStack& heap) {
  heap.pushFloat(kDefaultLimitFraction);
  heap.pushFloat(kDefaultLimitFraction);
  heap.pushFloat(0.0);
}

void optimovej::popArguments(runtime::ValueStack& stack) {
  JointMoveArguments& s = staged_;
  s.r = stack.popFloat();
  checkNumberArgument(s.r, name, "r");
  // This call has no time argument, so the time fields shared with the other joint moves are set
  // to "not given" in each way of staging the arguments.
  s.t = 0.0;
  s.tGiven = false;
  s.v = stack.popFloat();
  s.a = stack.popFloat();
  popGoal(stack);
}

void optimovej::setJointTarget(const math::Q& q, double a, double v, double r) {
  JointMoveArguments& s = staged_;
  s.kind = JOINT_TARGET;
  s.jointTarget = q;
  s.a = a;
  s.v = v;
  s.t = 0.0;
  s.tGiven = false;
  s.r = r;
  s.goalName.clear();
  s.frameName.clear();
}

void optimovej::setNamedGoal(const std::string& frameName, double a, double v, double r) {
  JointMoveArguments& s = staged_;
  s.kind = NAMED_TARGET;
  s.goalName = frameName;
  s.a = a;
  s.v = v;
  s.t = 0.0;
  s.tGiven = false;
  s.r = r;
  s.frameName.clear();
}

void optimovej::chooseDescriptor() { motionDescriptor_ = MotionDescriptor{2, 65, 2}; }

// Here the fractions themselves are checked, on args_. In optimovel the method of the same name
// checks the derived limits, and checkLimits does this job.
void optimovej::checkArguments() const { checkLimitFractions(name, args_.a, args_.v); }

bool optimovej::stagedAtTarget() const {
  runtime::IRuntimeEnvironment& e = env();
  const motion_control::frame_tracking::FrameTracker* tracker = findFrameTracker();
  if (e.hasTrackedFrameName() || (tracker != nullptr && tracker->isTracking())) return false;
  const configuration::RobotKinematicModel* model = e.getKinematicModel();
  if (model == nullptr) return false;
  const trajectory::BlendTrajectoryH5& blend = blendBuilder();
  // The start is where this move would begin: the waypoint of a pending blend, or else the current
  // setpoint. A waypoint held as a pose offers no joint positions to compare, so that case is left
  // to the ordinary start.
  math::Q start;
  if (blend.isBlendPending()) {
    if (blend.waypointIsPose() || blend.getFirstSegment().index() == 2) return false;
    start = blend.waypointJointAngles();
  } else {
    start = target().getSetpoint().positions;
  }
  math::Q goal;
  if (staged_.kind == JOINT_TARGET) {
    goal = staged_.jointTarget;
  } else {
    // A named goal is the origin of its frame, hence the zero pose expressed in goalName.
    const Vector6d pose = staged_.kind == POSE_TARGET ? poseToBase(staged_.pose, staged_.frameName)
                                                      : poseToBase(Vector6d(), staged_.goalName);
    dev::IRobotDevice* device = e.getRobotDevice();
    const math::Q near = device != nullptr ? device->getTargetJointPositions(0) : start;
    std::int32_t status = 0;
    goal = kinematics::inverseKinematics(math::Transform3d(pose), near, e.getTcpOffset(),
                                         model->getCalibratedLinks(), status, true, nullptr, nullptr, kIkTolerance,
                                         kIkTolerance, kIkIterations);
    // Not an error at this point: false sends init on to startCall.
    if (status != kinematics::IK_SUCCESS) return false;
  }
  return start.isClose(goal, kAtTargetTolerance);
}

void optimovej::init(bool& finished) {
  // The order matters: env() is used only once an environment is known to exist, and the goal is
  // examined only if the lock would not refuse this thread.
  if (environment() != nullptr && mayHoldRobot(env()) && stagedAtTarget()) {
    // Taken over even though nothing moves, so that the fraction getters report this call and not
    // the one before it.
    args_ = staged_;
    finishWithoutMotion(target(), args_.r, finished);
    chargeInstructionCount();
    return;
  }
  startCall(finished);
}

// Works in a fixed order, as each step feeds the next: accelerations, then speed, then jerks from
// both accelerations, then the profile. The start, the target, rUsed_ and the joint jerk limits
// must be set before the call.
void optimovej::buildTrajectory() {
  if (jointConf_ == nullptr) throw rex::unknownRuntimeErrorException(name + " has no joint configuration");
  const Vector6d start = trajectoryStart_.toVector();
  const Vector6d goal = targetJointPositions_.toVector();
  const double aFraction = args_.a;
  const double vFraction = args_.v;

  Vector6d speedLimits = jointConf_->getJointSpeedLimits();
  // The margin comes off before the speed fraction is applied, so it is not scaled along with it:
  // a limit of 3.0 enters the planning as 2.8 whatever the fraction.
  for (double& s : speedLimits) s -= kOptimoveSpeedMargin;

  IMoveCompliance& c = compliance();
  trajectory::IMoveLimitCompliance* limits = c.moveLimits();
  dev::IRobotDevice* device = env().getRobotDevice();
  trajectory::BlendTrajectoryH5& blend = blendBuilder();
  trajectory::AccelerationPair accelerations;
  if (limits != nullptr && device != nullptr) {
    accelerations = trajectory::jointMoveAccelerations(trajectoryStart_, targetJointPositions_, rUsed_, aFraction,
                                                       *limits, *device, blend, *jointConf_);
  } else {
    // Without torque evaluation the configured limit times the fraction,
    // with the same cap at an end inside a blend.
    const double a = largestOf(jointConf_->getJointAccelerationLimits());
    // With a largest limit of 40, a fraction of 0.9 and a cap of 0.71, an end inside a blend gets
    // 28.4 and an open end 36. A fraction of 0.3 is below the cap and gives 12 at both. A pending
    // blend decides for the start, this move's own radius for the end.
    const double capped = std::min(aFraction, trajectory::kBlendFactorCap);
    accelerations.startAcceleration = a * (blend.isBlendPending() ? capped : aFraction);
    accelerations.endAcceleration = a * (rUsed_ > 0.0 ? capped : aFraction);
  }
  aStart_ = accelerations.startAcceleration;
  aEnd_ = accelerations.endAcceleration;
  v_ = trajectory::maxSynchronizedSpeed(start, goal, speedLimits, vFraction);

  const auto [direction, D] = trajectory::JerkLimitedJointTrajectory::directionAndDistance(start, goal);
  JerkLimits l{v_, aStart_, aEnd_, 0.0, 0.0};
  if (limits != nullptr) {
    // The pair type is reused to carry jerks. Unlike the accelerations above, this branch needs no
    // device, so configured accelerations can be combined with jerks from the compliance limits.
    const trajectory::AccelerationPair jerks = trajectory::jointMoveJerks(
        startJointPositions_, trajectoryStart_, targetJointPositions_, aStart_, aEnd_, torqueLimits_,
        jerkLimitsPerJoint_, parameters_.floor, 1.0, *limits, env().getPayload(), Vector6d());
    l.jStart = jerks.startAcceleration;
    l.jEnd = jerks.endAcceleration;
  } else {
    // The jerk bound of the joints alone.
    double m = 0.0;
    // A path jerk J gives joint j the jerk |direction[j]| * J, so 1 / m is the largest path jerk
    // that keeps the joints within their limits.
    for (unsigned j = 0; j < 6; ++j) m = std::max(m, std::fabs(direction[j]) / jerkLimitsPerJoint_[j]);
    // The divisor is the time the acceleration takes to build up, never less than the floor. With
    // a = 10, m = 0.002 and a floor of 0.05, a * m is 0.02, so the floor wins and the jerk is 200
    // instead of 500.
    l.jStart = aStart_ / std::max(parameters_.floor, aStart_ * m);
    l.jEnd = aEnd_ / std::max(parameters_.floor, aEnd_ * m);
  }
  jerkLimits_ = l;
  // Checked before the profile is built from the same five values.
  trajectory::JointMoveLimits::check(l.v, l.aStart, l.aEnd, l.jStart, l.jEnd, name);
  // The profile runs over the scalar distance D; direction turns it back into six joint positions.
  const trajectory::JerkLimitedProfile profile(D, l.v, l.aStart, l.aEnd, l.jStart, l.jEnd);
  trajectory_ = trajectory::JerkLimitedJointTrajectory(start, direction, profile);
}

// ---- optimovel ---------------------------------------------------------------------

optimovel::optimovel(const configuration::IJointConf* jointConf, const configuration::IToolConf* toolConf,
                     const JointMoveParameters& parameters)
    : movel_base(jointConf, toolConf, parameters) {
  name = builtinName(ID);
  requiredArgumentCount = 1;
  optionalArgumentCount = 3;
  argumentNames = {"goal", "a", "v", "r"};
}

void optimovel::pushDefaultArguments(runtime::ValueStack& heap) {
  heap.pushFloat(kDefaultLimitFraction);
  heap.pushFloat(kDefaultLimitFraction);
  heap.pushFloat(0.0);
}

// Taken off the stack from the last argument to the first, with the goal at the bottom. Only
// staged_ is written.
void optimovel::popArguments(runtime::ValueStack& stack) {
  LineMoveArguments& s = staged_;
  s.r = stack.popFloat();
  checkNumberArgument(s.r, name, "r");
  s.t = 0.0;
  s.tGiven = false;
  s.v = stack.popFloat();
  s.a = stack.popFloat();
  popGoal(stack);
}

void optimovel::setArguments(const Target& goal, double a, double v, double r,
                             const std::string& referenceFrameName) {
  LineMoveArguments& s = staged_;
  if (goal.index() == 0) {
    s.kind = JOINT_TARGET;
    s.jointTarget = std::get<0>(goal);
    // A reference frame has a meaning for a pose only, so the one passed with a joint target is
    // dropped.
    s.frameName.clear();
  } else {
    s.kind = POSE_TARGET;
    s.pose = std::get<1>(goal);
    s.frameName = referenceFrameName;
  }
  s.a = a;
  s.v = v;
  s.t = 0.0;
  s.tGiven = false;
  s.r = r;
  s.goalName.clear();
}

void optimovel::setNamedGoal(const std::string& frameName, double a, double v, double r) {
  LineMoveArguments& s = staged_;
  s.kind = NAMED_TARGET;
  s.goalName = frameName;
  s.a = a;
  s.v = v;
  s.t = 0.0;
  s.tGiven = false;
  s.r = r;
  s.frameName.clear();
}

void optimovel::init(bool& finished) {
  if (environment() != nullptr && mayHoldRobot(env())) {
    // Unlike in optimovej::init, the descriptor is set before the test, so it is also in place
    // when the call finishes without motion. If another thread holds the robot, it is not touched
    // here.
    chooseDescriptor();
    if (stagedLineIsZeroLength()) {
      args_ = staged_;
      finishWithoutMotion(target(), args_.r, finished);
      chargeInstructionCount();
      return;
    }
  }
  startCall(finished);
}

void optimovel::chooseDescriptor() { motionDescriptor_ = MotionDescriptor{2, 66, 4}; }

void optimovel::checkLimits() const { checkLimitFractions(name, args_.a, args_.v); }

// The speed cap depends on both accelerations and the jerks depend on all three, so the order is
// fixed. The results stay in members for checkArguments and buildVelocityProfile, which must run
// after this.
void optimovel::prepareLimits() {
  trajectory::AccelerationPair caps = lineAccelerationCaps(args_.a);
  // One cap that is not finite is enough to replace both, so the two ends never mix a torque-based
  // value with a probe-based one.
  if (!std::isfinite(caps.startAcceleration) || !std::isfinite(caps.endAcceleration)) {
    // Without torque evaluation: the path probe's acceleration times the
    // fraction, with the same cap at an end inside a blend.
    const double capped = std::min(args_.a, trajectory::kBlendFactorCap);
    caps.startAcceleration = trajectory::kPathProbeAcceleration * (blendBuilder().isBlendPending() ? capped : args_.a);
    caps.endAcceleration = trajectory::kPathProbeAcceleration * (rUsed_ > 0.0 ? capped : args_.a);
  }
  aStart_ = caps.startAcceleration;
  aEnd_ = caps.endAcceleration;
  v_ = lineSpeedCap(aStart_, aEnd_, args_.v);
  const trajectory::AccelerationPair jerks = lineJerks(v_, aStart_, aEnd_);
  jStart_ = jerks.startAcceleration;
  jEnd_ = jerks.endAcceleration;
}

// Judges the derived limits, not the script's fractions, and so is meaningful only after
// prepareLimits.
void optimovel::checkArguments() const {
  trajectory::JointMoveLimits::check(v_, aStart_, aEnd_, jStart_, jEnd_, name);
}

// Only the length comes from the caller; the limits are those prepareLimits stored last.
trajectory::CartesianProfileVariant optimovel::buildVelocityProfile(double length) {
  trajectory::CartesianProfileVariant profile;
  profile = trajectory::JerkLimitedProfile(length, v_, aStart_, aEnd_, jStart_, jEnd_);
  return profile;
}

}  // namespace builtin
