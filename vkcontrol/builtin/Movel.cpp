/*
 * Drives the tool along a straight line between two poses: movel_base resolves the goal, plans and
 * steps the line, and movel adds the script arguments and the velocity profile. Arguments are
 * collected in staged_ and become args_ once startCall holds the robot; plan then derives the
 * working values from args_, so a restart can plan again from the same request. Each cycle goes
 * through advanceTrajectory, which steps first the entry blend, if there is one, and then the own
 * line, and writes the result to the computed target. A move with a blend radius ends before its
 * goal and leaves the rest of the line in the shared blend builder, from which the next move
 * enters. When a frame is tracked, the line is kept in that frame's coordinates and the frame's
 * motion is added while stepping.
 */
#include "vkcontrol/builtin/Movel.h"

#include <algorithm>
#include <cmath>
#include <ios>
#include <limits>
#include <ostream>
#include <sstream>

#include "driverH5/dev/IRobotDevice.h"
#include "driverH5/safety/checks/SameBits.h"
#include "exceptions/ScriptExceptions.h"
#include "utility/Log.h"
#include "vkcontrol/builtin/MoveGoal.h"
#include "vkcontrol/configuration/IJointConf.h"
#include "vkcontrol/configuration/IToolConf.h"
#include "vkcontrol/configuration/RobotKinematicModel.h"
#include "vkcontrol/kinematics/InverseKinematics.h"
#include "vkcontrol/kinematics/Kinematics.h"
#include "vkcontrol/motion_control/FrameTracker.h"
#include "vkcontrol/runtime/IComputedTarget.h"
#include "vkcontrol/runtime/ISkipBlendNextWaypointData.h"
#include "vkcontrol/runtime/vm/RuntimeEnvironment.h"
#include "vkcontrol/runtime/vm/StructValue.h"
#include "vkcontrol/runtime/vm/Thread.h"
#include "vkcontrol/runtime/vm/Value.h"
#include "vkcontrol/runtime/vm/ValueStack.h"
#include "vkcontrol/runtime/vm/ValueTypes.h"
#include "vkcontrol/trajectory/BlendRadius.h"
#include "vkcontrol/trajectory/CartTrajectorySegment.h"
#include "vkcontrol/trajectory/CartesianTrajectoryVariant.h"
#include "vkcontrol/trajectory/MoveLimits.h"

namespace builtin {

namespace rex = runtime_exception;
using math::Vector6d;
using trajectory::JointOrPoseVector;

namespace {

// Given for both tolerance arguments of the two inverse kinematics calls in this file, the goal
// solve in resolveStartAndTarget and the waypoint solve in solveWaypointStatus.
constexpr double kIkTolerance = 1e-10;
constexpr int kIkIterations = 15;
// The bisection of a blend handed over while stopping.
constexpr int kStopBisections = 10;
// Compared with a difference of two tool distances, so it is in the length unit of the poses. The
// search stops at this tolerance or after kStopBisections halvings, which leave 1/1024 of the
// first interval.
constexpr double kStopBisectionTolerance = 0.001;
// The skip blend's motion id.
constexpr std::int32_t kSkipBlendMotionId = 79;
// Below this time step no acceleration is differenced from speeds.
constexpr double kSmallestDifferencingStep = 1e-9;
// The tool speed of the probe that finds the shortest time of a line.
constexpr double kTimeProbeSpeed = 3.0;

// The first three components of a pose rate are linear and the last three angular. Their norms are
// kept apart because the blend receives one speed for each kind.
double linearNorm(const Vector6d& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }
double angularNorm(const Vector6d& v) { return std::sqrt(v[3] * v[3] + v[4] * v[4] + v[5] * v[5]); }

math::Vector3d positionOf(const Vector6d& pose) { return math::Vector3d(pose[0], pose[1], pose[2]); }

}  // namespace

// ---- movel_base ------------------------------------------------------------------

movel_base::movel_base(const configuration::IJointConf* jointConf, const configuration::IToolConf* toolConf,
                       const JointMoveParameters& parameters)
    : builtin_with_frame_tracking<move>(MotionDescriptor{0, 0, 0}, jointConf, toolConf), parameters_(parameters) {
  // A null configuration leaves the limit members as they are here. It is refused later, when
  // lineSpeedCap needs the joint limits.
  if (jointConf_ != nullptr) {
    const Vector6d torques = jointConf_->getJointTorqueLimits();
    const Vector6d accelerations = jointConf_->getJointAccelerationLimits();
    for (unsigned j = 0; j < 6; ++j) {
      torqueLimits_[j] = torques[j] / parameters_.torqueDivisors[j];
      // The jerk at which a joint reaches its acceleration limit within kJerkAccelerationTime,
      // starting from zero acceleration.
      jerkLimitsPerJoint_[j] = accelerations[j] / kJerkAccelerationTime;
    }
  }
}

// Writes to the staged arguments alone, so a running move does not notice it; startCall takes them
// over. The time counts as given even when it is 0, and the planning code reads a t of 0 as no
// time requested.
void movel_base::setArguments(const Vector6d& values, double a, double v, double t, double r, bool joint,
                              const std::string& referenceFrame) {
  LineMoveArguments& s = staged_;
  if (joint) {
    s.kind = JOINT_TARGET;
    s.jointTarget = math::Q(values);
    s.frameName.clear();
  } else {
    s.kind = POSE_TARGET;
    s.pose = values;
    s.frameName = referenceFrame;
  }
  s.a = a;
  s.v = v;
  s.t = t;
  s.tGiven = true;
  s.r = r;
  s.goalName.clear();
}

void movel_base::setArguments(const std::string& goalName, double a, double v, double t, double r) {
  LineMoveArguments& s = staged_;
  s.kind = NAMED_TARGET;
  s.goalName = goalName;
  s.a = a;
  s.v = v;
  s.t = t;
  s.tGiven = true;
  s.r = r;
  s.frameName.clear();
}

void movel_base::popGoal(runtime::ValueStack& stack) {
  // Everything goes into the staged arguments: this thread may not hold the
  // robot, and the running move's target must stay as it is.
  LineMoveArguments& s = staged_;
  // The staged arguments outlive a call, so names left from an earlier goal are cleared before the
  // new goal is read.
  s.goalName.clear();
  s.frameName.clear();
  if (stack.empty()) throw rex::moveArgumentTypeException("movel", "unknown value type on the stack");
  popMoveGoal(stack, "movel", "unknown value type on the stack", s, "goal", &name);
  // The kind is known only after the pop, and both checks use it together with the name that
  // belongs to it.
  checkGoalName(s.kind, s.goalName);
  checkReferenceFrame(s.kind, s.frameName);
}

// Starts a new call. The descriptor is chosen first, then startBase runs, and only then do the
// staged arguments replace those of the previous move. The members set here hold the goal as
// requested; plan replaces some of them with resolved values.
void movel_base::startCall(bool& finished) {
  chooseDescriptor();
  startBase(finished);
  // This call holds the robot now: its arguments become the move's, and
  // nothing of an earlier call stays.
  args_ = staged_;
  hasStarted_ = true;
  restartPending_ = false;
  blendInTime_ = 0.0;
  blendEntry_ = false;
  blendExitPlanned_ = false;
  zeroLength_ = false;
  trajectory_.reset();
  linePath_.reset();
  stepper_.reset();
  jStart_ = jEnd_ = 0.0;
  targetJointsValid_ = true;
  targetKind_ = args_.kind;
  targetJointPositions_ = args_.kind == JOINT_TARGET ? args_.jointTarget : math::Q();
  targetPose_ = args_.pose;
  goalName_ = args_.goalName;
  referenceFrameName_ = args_.frameName;
  frameStateProvider_.reset();
  // startBase has already run by now, so an error in planning must give frame tracking back before
  // it travels on to the caller.
  try {
    plan(finished);
  } catch (...) {
    handBackTrackingAfterFailure();
    throw;
  }
}

// Plans the same call again from the present setpoint. Neither args_ nor the resolved goal is
// taken from staged_, which may by now hold the arguments of another call. The result is true when
// the new plan already ends the move, as for a zero-length line.
bool movel_base::restart() {
  bool finished = false;
  chooseDescriptor();
  startBase(finished);
  plan(finished);
  return finished;
}

// Turns args_ into a trajectory, its entry blend and its final time. The order matters: geometry
// comes first, since the profile needs the length; then the profile, since the blends need times
// on it; then the entry blend; and last the final time, which depends on the fitted outgoing
// radius.
void movel_base::plan(bool& finished) {
  runtime::IRuntimeEnvironment& e = env();
  waypointPrefetch_.valid = false;
  blendInTime_ = 0.0;
  blendEntry_ = false;
  blendExitPlanned_ = false;
  zeroLength_ = false;
  // The requested values are read again at each plan, because buildVelocityProfile overwrites
  // speed and accelerations with the limited ones. Without this a restart would limit values that
  // were already limited.
  aStart_ = aEnd_ = args_.a;
  v_ = args_.v;
  t_ = args_.t;
  tGiven_ = args_.tGiven;
  r_ = rUsed_ = args_.r;
  targetJointsValid_ = true;
  if (args_.kind == JOINT_TARGET) targetJointPositions_ = args_.jointTarget;

  const configuration::RobotKinematicModel* model = e.getKinematicModel();
  if (model == nullptr) throw rex::unknownRuntimeErrorException(name + " called without kinematic model");
  if (toolConf_ == nullptr) throw rex::unknownRuntimeErrorException(name + " has no tool configuration");
  links_ = model->getCalibratedLinks();
  tcp_ = e.getTcpOffset();

  // With radius 0 no exit blend is planned, so in single-step mode the line runs to its goal.
  if (e.isSingleStepMode()) r_ = rUsed_ = 0.0;
  // Speed and accelerations are tested before the geometry is resolved, the time only after the
  // zero-length exit. A line that ends where it starts therefore finishes without checkArguments
  // ever looking at t.
  checkLimits();
  resolveStartAndTarget();
  if (zeroLength_) {
    finishZeroLength(finished);
    return;
  }
  prepareLimits();
  runtime::IComputedTarget& ct = target();
  ct.getMotionInfo().firstSegment() = makeMotionInfo();
  checkArguments();

  const trajectory::LinePath& path = linePath_.value();
  const double L = path.getLength();
  const trajectory::CartesianProfileVariant profile = buildVelocityProfile(L);
  trajectory_.emplace(path, profile, toolConf_);
  stepper_.reset();

  // Blend radii are compared with D, the path length divided by the parameter rate at the path's
  // end. With L = 0.6 and a rate of 2, D is 0.3. A rate close to zero would make the quotient
  // explode, so L itself is used then.
  const double k = path.getParameterRate(1.0);
  const double D = std::fabs(k) <= kSmallestParameterRate ? L : L / k;
  effectiveLength_ = D;

  trajectory::BlendTrajectoryH5& blend = blendBuilder();
  const double rIn = blendEntry_ ? blend.getBlendRadius() : 0.0;
  // Version 1 does not shrink radii that do not fit; it reports the overlap and ends the move
  // undriven. The code tells which radius is too long: 11 the incoming, 12 the outgoing, 13 only
  // both together. With D = 0.10, an incoming 0.06 and an outgoing 0.05 each fit alone, but their
  // sum 0.11 gives 13.
  if (motionDescriptor_.version == 1) {
    std::uint32_t overlap = 0;
    if (D < rIn) {
      overlap = 11;
    } else if (D < rUsed_) {
      overlap = 12;
    } else if (D < rIn + rUsed_) {
      overlap = 13;
    }
    if (overlap != 0) {
      reportBlendOverlap(errorcodes::ERROR_ARG<errorcodes::BLEND_WARNINGS, 171u, void>(overlap));
      finished = true;
      if (frameTracked()) writeCurrentSetpoint(motionDescriptor_.id, makeMotionInfo());
      ct.setSkipBlend(false);
      return;
    }
  } else {
    // Other versions adjust both radii to the line instead. Everything below must use the adjusted
    // values: blendInTime_ is measured from the blend's radius and the final time from rUsed_.
    const auto fitted = trajectory::fitBlendRadii(rIn, rUsed_, D);
    rUsed_ = fitted.first;
    blend.setBlendRadius(fitted.second);
  }

  const trajectory::ProfileBasedCartesianTrajectory& traj = own();
  if (blendEntry_ && blend.isBlendPending()) {
    // The time on the own line at which it has covered the incoming radius. The blend replaces the
    // line up to this point, and stepping resumes on the line from here.
    blendInTime_ = trajectory::timeFromPathLength(traj, blend.getBlendRadius());
    const double t2 = ownProfile().getDecelerationStart();
    // The speed is sampled no later than the start of deceleration. With deceleration starting at
    // 0.8 and the blend ending at 1.0, the rate at 0.8 is taken, so the blend is not given the
    // speed of a line that is already slowing down.
    const Vector6d rate = traj.getVel(std::min(t2, blendInTime_));
    const double vLinear = linearNorm(rate);
    const double vAngular = angularNorm(rate);
    const double tHint = (tGiven_ && t_ != 0.0) ? blendInTime_ : 0.0;
    const trajectory::CartTrajectorySegment entry(trajectory::CartesianTrajectoryVariant(traj), 0.0, blendInTime_);
    // The skip flag is read here and reset just below, so the two must not change places. The
    // state at blendInTime_ is where the blend has to join the line.
    blend.setupEntry(entry, motionDescriptor_.version, JointOrPoseVector::pose(traj.getPose(blendInTime_)),
                     JointOrPoseVector::pose(traj.getVel(blendInTime_)),
                     JointOrPoseVector::pose(traj.getAcc(blendInTime_)),
                     JointOrPoseVector::pose(Vector6d(vLinear, vLinear, vLinear, vAngular, vAngular, vAngular)),
                     aStart_, tHint, ct.getSkipBlend());
    // Must come after buildVelocityProfile, because lineAccelerationCaps still asks whether a
    // blend is pending. From here on blendEntry_ alone records that this move entered blended.
    blend.clearBlendPending();
    ct.setSkipBlend(false);
    if (frameTracked()) blend.setTrackedFrameState(trackedState_.pose);
    IMoveCompliance& c = compliance();
    blend.buildBlend(setpoint_, c.safetyLimits(), c.flangeLoadLimit());
  }

  // Without a usable radius the whole line is driven. Otherwise the move ends at the time when
  // rUsed_ of path is left, and the remainder goes to the exit blend.
  if (rUsed_ <= 0.0 || D < rUsed_) {
    blendExitPlanned_ = false;
    finalTime_ = traj.getDuration();
  } else {
    blendExitPlanned_ = true;
    finalTime_ = trajectory::timeFromPathLengthToEnd(traj, rUsed_);
    if (traj.getDuration() < finalTime_) {
      utility::log(utility::LOG_ERROR, "movel: t_final = %f, traj.getDuration() = %f", finalTime_,
                   traj.getDuration());
    }
  }
  duration_ = finalTime_;

  if (frameTracked()) {
    setpoint_.targetCode = motionDescriptor_.id;
    setpoint_.originDetail = {};
    setpoint_.modified = true;
    ct.update(setpoint_, makeMotionInfo());
    if (!blendEntry_) {
      // Moving along with the frame is not moving: only the motion relative
      // to the frame needs the stop before the start.
      FrameState scaled = trackedState_;
      // The time scale is applied to a copy; trackedState_ keeps the unscaled twist for the
      // steppers.
      scaled.twist *= currentTimeScale();
      const Vector6d following = frameFollowingSpeed(setpoint_.positions, scaled);
      startedInMotion_ = (setpoint_.speeds - following).norm() > kStartedInMotionSpeed;
    }
  }
}

// Finds the start and goal transforms and builds the line between them. Both are computed in base
// coordinates and, under tracking, carried into the tracked frame by its inverse pose, so that the
// line stays straight relative to the moving frame.
void movel_base::resolveStartAndTarget() {
  motion_control::frame_tracking::FrameTracker* tracker = findFrameTracker();
  if (tracker != nullptr && tracker->isTracking()) {
    setpoint_ = trackedStartSetpoint();
  } else {
    const runtime::Setpoint& sp = target().getSetpoint();
    setpoint_.positions = sp.positions;
    setpoint_.speeds = sp.speeds;
    setpoint_.accelerations = sp.accelerations;
    setpoint_.index = -1;
  }
  startJointPositions_ = setpoint_.positions;
  startJointSpeeds_ = setpoint_.speeds;
  const bool tracked = frameTracked();
  trackedState_ = tracked ? trackedFrameState() : FrameState{};
  const math::Transform3d F = trackedState_.pose.inverse();

  // The goal is converted to base coordinates once per call. While a restart is pending the stored
  // result is kept, so a reference frame that has changed since the first start does not move the
  // goal.
  if (!restartPending_) {
    if (targetKind_ == POSE_TARGET) {
      targetPoseInBase_ = poseToBase(targetPose_, referenceFrameName_);
      targetFrameInBase_ = "base";
    } else if (targetKind_ == NAMED_TARGET) {
      // A named goal is a frame itself, so the default pose expressed in that frame gives the
      // target.
      targetPoseInBase_ = poseToBase(Vector6d(), goalName_);
      targetFrameInBase_ = "base";
    } else {
      targetPoseInBase_ = targetPose_;
      targetFrameInBase_ = referenceFrameName_;
    }
  }

  math::Transform3d S = kinematics::forwardKinematics(startJointPositions_, tcp_, links_);
  if (tracked) S = F * S;

  math::Transform3d T;
  switch (targetKind_) {
    case JOINT_TARGET:
      T = kinematics::forwardKinematics(targetJointPositions_, tcp_, links_);
      targetPose_ = T.toPose();
      targetJointsValid_ = true;
      break;
    case POSE_TARGET:
    case NAMED_TARGET: {
      // The resolved goal replaces the requested one together with its frame name, as the two
      // belong to each other. After the start, print therefore shows the base pose and the frame
      // "base" for a pose goal.
      targetPose_ = targetPoseInBase_;
      referenceFrameName_ = targetFrameInBase_;
      T = math::Transform3d(targetPose_);
      std::int32_t status = 0;
      // The line needs only the pose: a target the solver cannot reach is
      // marked and the line is still driven.
      const math::Q q = kinematics::inverseKinematics(T, startJointPositions_, tcp_, links_, status, false, nullptr,
                                                      nullptr, kIkTolerance, kIkTolerance, kIkIterations, &ikMemo_);
      targetJointPositions_ = q;
      // The flag goes along with the joint positions to the limit calculations, which are told by
      // it whether the solution counts.
      targetJointsValid_ = status == kinematics::IK_SUCCESS;
      break;
    }
    default:
      throw rex::unknownRuntimeErrorException("Unhandled goal_type provided.");
  }
  if (tracked) T = F * T;

  // With a blend pending, the line starts at the waypoint the previous move was heading for, not
  // at the present setpoint, so the programmed corner is kept. This comes after the goal's inverse
  // kinematics, which takes the setpoint's joints as its seed.
  trajectory::BlendTrajectoryH5& blend = blendBuilder();
  if (blend.isBlendPending()) {
    blendEntry_ = true;
    if (tracked) {
      // Under tracking the previous move stores its waypoint as a transform already in frame
      // coordinates. It is used as it stands, without the inverse frame pose applied above; joint
      // angles could not stand for a point in a moving frame and are refused.
      if (!blend.waypointIsPose()) throw rex::frameTrackingUnsupportedBlendEntryException(name);
      S = blend.waypointTransform();
    } else {
      startJointPositions_ = blend.waypointJointAngles();
      S = kinematics::forwardKinematics(startJointPositions_, tcp_, links_);
    }
  } else {
    blendEntry_ = false;
  }
  startTransform_ = S;
  targetTransform_ = T;
  linePath_.emplace(S, T, toolConf_->getEqRadius(), minimumTranslation());
  zeroLength_ = linePath_->getLength() == 0.0;
}

// Ends a move whose goal is its start, without building a trajectory. The blend radii are combined
// and handed on, and the skip flag can be set here but not cleared. The pending flag is left
// alone, so a blend waiting for this move stays pending.
void movel_base::finishZeroLength(bool& finished) {
  trajectory::BlendTrajectoryH5& blend = blendBuilder();
  runtime::IComputedTarget& ct = target();
  const double incoming = blendEntry_ ? blend.getBlendRadius() : 0.0;
  const auto pair = trajectory::optionalPositive(incoming, rUsed_);
  blend.setBlendRadius(pair.second);
  ct.setSkipBlend(pair.first ? true : ct.getSkipBlend());
  elapsedTime_ = 0.0;
  finished = true;
  unlockRobotAfterMotion(runtime::continue_motion::KEEP_BLEND);
  chargeInstructionCount();
  if (frameTracked()) writeCurrentSetpoint(motionDescriptor_.id, makeMotionInfo());
  ct.getMotionInfo().firstSegment() = makeMotionInfo();
}

// Answers in advance whether the staged goal would give a zero-length line, with the same geometry
// as resolveStartAndTarget but without changing the plan. When a frame is tracked, or environment,
// tool or model is missing, the answer is false, and the normal start has to decide.
bool movel_base::stagedLineIsZeroLength() const {
  if (environment() == nullptr || toolConf_ == nullptr) return false;
  runtime::IRuntimeEnvironment& e = env();
  const motion_control::frame_tracking::FrameTracker* tracker = findFrameTracker();
  if (e.hasTrackedFrameName() || (tracker != nullptr && tracker->isTracking())) return false;
  const configuration::RobotKinematicModel* model = e.getKinematicModel();
  if (model == nullptr) return false;
  const kinematics::CalibLinks links = model->getCalibratedLinks();
  const math::Transform3d tcp = e.getTcpOffset();
  const trajectory::BlendTrajectoryH5& blend = blendBuilder();
  // As in resolveStartAndTarget, a pending blend moves the start to its waypoint.
  const math::Q start = blend.isBlendPending() ? blend.waypointJointAngles() : target().getSetpoint().positions;
  const math::Transform3d S = kinematics::forwardKinematics(start, tcp, links);
  math::Transform3d T;
  switch (staged_.kind) {
    case JOINT_TARGET:
      T = kinematics::forwardKinematics(staged_.jointTarget, tcp, links);
      break;
    case POSE_TARGET:
      T = math::Transform3d(poseToBase(staged_.pose, staged_.frameName));
      break;
    case NAMED_TARGET:
      T = math::Transform3d(poseToBase(Vector6d(), staged_.goalName));
      break;
    default:
      return false;
  }
  return trajectory::LinePath(S, T, toolConf_->getEqRadius(), minimumTranslation()).getLength() == 0.0;
}

void movel_base::finishStagedZeroLength(bool& finished) {
  // Nothing of a running move is touched: only the blend radius hand-on,
  // the skip flag and the charge, as for a move that ends in its start.
  trajectory::BlendTrajectoryH5& blend = blendBuilder();
  runtime::IComputedTarget& ct = target();
  // Asks the blend builder directly, because blendEntry_ describes the last planned move and not
  // the staged one.
  const double incoming = blend.isBlendPending() ? blend.getBlendRadius() : 0.0;
  const auto pair = trajectory::optionalPositive(incoming, staged_.r);
  blend.setBlendRadius(pair.second);
  ct.setSkipBlend(pair.first ? true : ct.getSkipBlend());
  finished = true;
  chargeInstructionCount();
}

// Charges the current thread for a move that needed no motion. Without an environment or a thread
// nothing is charged and null is returned.
runtime::Thread* movel_base::chargeInstructionCount() {
  runtime::Thread* thread = environment() == nullptr ? nullptr : environment()->getCurrentThread();
  if (thread != nullptr) thread->addInstructions(kFinishedAtStartInstructions);
  return thread;
}

runtime::TargetMotionSegment movel_base::makeMotionInfo() const {
  runtime::IComputedTarget& ct = target();
  // During the first segment of a skip blend the motion is reported as the segment held for the
  // next waypoint. Without that data, or at elapsed time 0, the segment of this move is built
  // instead.
  if (setpoint_.targetCode == kSkipBlendMotionId && elapsedTime_ != 0.0) {
    const trajectory::BlendVariant& held = ct.getBlendBuilder().getBlend();
    if (held.holds<trajectory::SkipBlend>() && held.getAs<trajectory::SkipBlend>().isInFirstSegment()) {
      runtime::ISkipBlendNextWaypointData* next = env().getSkipBlendNextWaypointData();
      if (next != nullptr) return next->getSkipBlendSegment();
    }
  }
  runtime::TargetMotionSegment segment;
  if (targetKind_ == JOINT_TARGET) {
    segment.target = targetJointPositions_;
    segment.kind = runtime::TargetMotionSegment::JOINT_TARGET;
  } else if (frameTracked()) {
    // The target carried into the frame as it is now.
    segment.setPoseTarget((trackedState_.pose * targetTransform_).toPose());
  } else {
    segment.setPoseTarget(targetPose_);
  }
  segment.motionType = motionDescriptor_.type;
  segment.frame = tcp_;
  // The tag is read from the computed target, so advanceTrajectory has to set the blend motion id
  // before it calls this function for the update.
  segment.motionTag = ct.getBlendMotionId();
  return segment;
}

const trajectory::ThreePhaseVelocityProfile& movel_base::ownProfile() const {
  return *own().getProfile().getBase();
}

double movel_base::advance(double dt, bool& finished) {
  const double used = advanceTrajectory(dt, finished, false);
  // Stored after the step, because a hand-over within the step still compares with the frame speed
  // of the previous cycle.
  storeFrameSpeeds(setpoint_.positions, trackedState_);
  return used;
}

// Converts between real time and trajectory time. At scale 0.5 an available 0.002 s advances the
// line by 0.001 s, and dividing by the scale reports 0.002 s as used.
double movel_base::stepAborting(double available, bool& finished) {
  const double scale = currentTimeScale();
  // The negated test also catches a scale that is not a number. A zero step still lets the stop
  // and its hand-over happen, and all the time is reported as used, since dividing by the scale is
  // impossible.
  if (!(scale > 0.0)) {
    advanceTrajectory(0.0, finished, true);
    return available;
  }
  return advanceTrajectory(available * scale, finished, true) / scale;
}

void movel_base::stepOwn(double dt, double tOld) {
  // The stepper is created at the first step on the own line, which after an entry blend comes
  // later than the start of the move. It then begins at tOld with the joint state the last cycle
  // left behind, so it continues where the blend ended. plan resets it, since it points into the
  // trajectory that plan replaces.
  if (stepper_.index() == 0) {
    const trajectory::CartesianTrajectory* traj = &own();
    if (motionDescriptor_.version == 2) {
      stepper_.emplace<trajectory::InverseKinematicsCartesianTrajectoryStepper>(traj, tOld, startJointSpeeds_);
    } else {
      const math::Rotation3d kp(kPositionGain, 0.0, 0.0, 0.0, kPositionGain, 0.0, 0.0, 0.0, kPositionGain);
      const math::Rotation3d ko(kOrientationGain, 0.0, 0.0, 0.0, kOrientationGain, 0.0, 0.0, 0.0,
                                kOrientationGain);
      stepper_.emplace<trajectory::CLIK>(traj, tOld, startJointPositions_, startJointSpeeds_, kp, ko);
    }
  }
  // The steppers difference their speeds over dt: a vanishing step (a
  // nearly halted safety scale, or the last sliver of the line) keeps the
  // cycle's setpoint and its accelerations instead of dividing by (almost)
  // zero. The stepper's clock then lags by less than that step.
  if (!(dt > kSmallestDifferencingStep)) return;
  trajectory::CartesianTrajectoryStepper& stepper = stepper_.get();
  if (frameTracked()) {
    stepper.stepInMovingFrame(dt, setpoint_, tcp_, links_, trackedState_.pose, trackedState_.twist);
  } else {
    stepper.step(dt, setpoint_, tcp_, links_);
  }
}

void movel_base::stopStepWritten() { target().getMotionInfo().firstSegment() = makeMotionInfo(); }

// Advances the move by at most dt of trajectory time and returns the time really used, which is
// shorter when the move ends within the cycle. Braking before the start has priority. When
// stopping, the move finishes after this step on the own line and hands over from there.
double movel_base::advanceTrajectory(double dt, bool& finished, bool stopping) {
  runtime::IComputedTarget& ct = target();
  const bool tracked = frameTracked();
  trackedState_ = tracked ? trackedFrameState() : FrameState{};
  double preludeTime = 0.0;
  if (stopFirst(StopFirst::WHEN_STARTED_IN_MOTION, dt, tracked ? &trackedState_ : nullptr, finished, preludeTime)) {
    return preludeTime;
  }
  if (finished) {
    // A move that ended in its start.
    unlockRobotAfterMotion(runtime::continue_motion::KEEP_BLEND);
    ct.getMotionInfo().firstSegment() = makeMotionInfo();
    if (frameTracked()) writeCurrentSetpoint(motionDescriptor_.id, makeMotionInfo());
    return 0.0;
  }
  // The setpoint the computed target held when this cycle began.
  const runtime::Setpoint current = ct.getSetpoint();
  // The copy named current is needed to the end of the function: ct.update replaces the setpoint
  // in the target, and writeTrackedSetpoint still wants the one from before.
  setpoint_.positions = current.positions;
  setpoint_.speeds = current.speeds;
  setpoint_.accelerations = current.accelerations;
  setpoint_.index = -1;
  setpoint_.marked = false;
  setpoint_.targetCode = motionDescriptor_.id;
  setpoint_.originDetail = {};
  setpoint_.modified = true;

  if (blendEntry_) {
    trajectory::BlendTrajectoryH5& blend = blendBuilder();
    const double R = blend.getDuration();
    // The total time with the entry blend, whose duration R takes the place of the first
    // blendInTime_ of the line. With a final time of 1.00, blendInTime_ 0.06 and R 0.10, the move
    // lasts 1.04.
    const double E = finalTime_ - blendInTime_ + R;
    if (elapsedTime_ + dt > E) {
      ct.setBlendMotionId(-1);
      dt = E - elapsedTime_;
      blend.setBlendRadius(0.0);
      finished = true;
    }
    const double tNew = elapsedTime_ + dt;
    if (R >= tNew) {
      // A vanishing step holds the blend's setpoint (see stepOwn).
      const double used = !(dt > kSmallestDifferencingStep) ? dt
                          : frameTracked() ? blend.stepTracked(dt, setpoint_, tcp_, links_, trackedState_.pose,
                                                               trackedState_.twist)
                                           : blend.step(dt, setpoint_, tcp_, links_);
      elapsedTime_ += used;
      dt = used;
      ct.setBlendMotionId(setpoint_.targetCode);
    } else {
      // Shifts the move's clock to that of the own line. With R = 0.10 and blendInTime_ = 0.06 the
      // line lags by 0.04, so an elapsed time of 0.12 is 0.08 on the line. A step that crosses the
      // end of the blend is taken wholly on the line.
      stepOwn(dt, elapsedTime_ - (R - blendInTime_));
      elapsedTime_ = tNew;
      // A stop request ends the move here but not in the blend branch above, so an entry blend is
      // carried on until a step falls on the own line.
      if (stopping) finished = true;
    }
  } else {
    double tNew = elapsedTime_ + dt;
    // Landing exactly on the final time does not finish the move. With an elapsed and final time
    // of 1.0, the next cycle cuts its step to 0, leaves the setpoint as it is and finishes then.
    if (tNew > finalTime_) {
      finished = true;
      dt = finalTime_ - elapsedTime_;
      tNew = finalTime_;
    }
    stepOwn(dt, elapsedTime_);
    elapsedTime_ = tNew;
    if (stopping) finished = true;
  }
  setpoint_.modified = true;

  if (finished) {
    // The hand-over must run before ct.update, as it differences the new speeds against a setpoint
    // the target still holds from an earlier cycle.
    if (blendExitPlanned_) {
      if (stopping) {
        handOverBlendWhileStopping(dt);
      } else {
        handOverBlendAtFinal(dt);
      }
    } else {
      // Clears the radius so that no leftover value from an earlier blend reaches the next move.
      blendBuilder().setBlendRadius(0.0);
    }
  } else {
    // Not updated in the finishing cycle: the waypoint solve there is seeded with the positions of
    // the cycle before, the same ones prefetchFinalCycle used.
    startJointPositions_ = setpoint_.positions;
    startJointSpeeds_ = setpoint_.speeds;
    if (!stopping) prefetchFinalCycle(dt);
  }
  ct.update(setpoint_, makeMotionInfo());
  if (finished) {
    unlockRobotAfterMotion(runtime::continue_motion::KEEP_BLEND);
    // The last setpoint hands the frame back to the tracker, without the
    // frame's motion in its speeds (the tracker adds it from now on).
    if (frameTracked()) writeTrackedSetpoint(trackedState_, current, dt, makeMotionInfo());
  }
  return dt;
}

// Reports failure through the status instead of throwing, so the solve can run ahead of time
// without raising an error before the hand-over really needs the result.
math::Q movel_base::solveWaypointStatus(const math::Transform3d& pose, const math::Q& qNear,
                                        std::int32_t& status) const {
  status = 0;
  return kinematics::inverseKinematics(pose, qNear, tcp_, links_, status, true, nullptr, nullptr, kIkTolerance,
                                       kIkTolerance, kIkIterations, &ikMemo_);
}

namespace {

// A singular pose gets its own error; any other unsuccessful status counts as missing convergence.
void throwOnWaypointFailure(std::int32_t status) {
  if (status == kinematics::IK_SINGULARITY) throw rex::invKinSingularityException();
  if (status != kinematics::IK_SUCCESS) throw rex::invKinConvergenceException("movel");
}

}  // namespace

math::Q movel_base::solveWaypoint(const math::Transform3d& pose, const math::Q& qNear) const {
  std::int32_t status = 0;
  const math::Q q = solveWaypointStatus(pose, qNear, status);
  throwOnWaypointFailure(status);
  return q;
}

// Moves work of the last cycle into the one before it, to even out the load. It assumes that the
// next step is as long as this one. If that proves wrong, handOverWaypoint notices a changed seed
// and solves again.
void movel_base::prefetchFinalCycle(double dt) {
  if (frameTracked() || !(dt > 0.0)) return;
  const double R = blendEntry_ ? blendBuilder().getDuration() : 0.0;
  // The same end time and the same strict comparison as in advanceTrajectory; the two must stay in
  // step, or the wrong cycle is prepared.
  const double end = blendEntry_ ? finalTime_ - blendInTime_ + R : finalTime_;
  if (!(elapsedTime_ + dt > end)) return;
  // The last step on the own line, of the length advanceTrajectory gives it
  // (a last step inside the entry blend is the blend's own).
  const double last = end - elapsedTime_;
  const bool onOwnLine = !blendEntry_ || !(R >= elapsedTime_ + last);
  if (onOwnLine && last > kSmallestDifferencingStep &&
      stepper_.holds<trajectory::InverseKinematicsCartesianTrajectoryStepper>()) {
    stepper_.getAs<trajectory::InverseKinematicsCartesianTrajectoryStepper>().prepareStep(last, setpoint_, tcp_,
                                                                                         links_);
  }
  // Only the plain hand-over at the final time solves the target from the
  // last step's positions; the target, the tool and the links stay as the
  // plan set them until the move ends.
  if (blendExitPlanned_ && targetKind_ != JOINT_TARGET) handOverWaypoint();
}

// Returns the goal's joint solution for the present seed, from the store when possible. The seed
// must agree bit for bit, so a stored result equals what a fresh solve would start from. The goal
// is not compared, which is why plan clears the valid flag.
const movel_base::WaypointPrefetch& movel_base::handOverWaypoint() {
  WaypointPrefetch& p = waypointPrefetch_;
  if (!p.valid || !safety::sameBits(p.seed, startJointPositions_)) {
    p.seed = startJointPositions_;
    p.solution = solveWaypointStatus(math::Transform3d(targetPose_), startJointPositions_, p.status);
    p.valid = true;
  }
  return p;
}

// The speeds given to the exit blend, sampled no earlier than the end of acceleration. If
// acceleration ends at 0.3 and the move at 0.2, the rate at 0.3 is taken. This mirrors the choice
// plan makes for the entry blend.
void movel_base::handOverSpeeds(double& vLinear, double& vAngular) const {
  const double t1 = ownProfile().getAccelerationEnd();
  const Vector6d rate = own().getVel(std::max(t1, finalTime_));
  vLinear = linearNorm(rate);
  vAngular = angularNorm(rate);
}

// Hands over at the planned final time. The waypoint is the goal itself: a transform in frame
// coordinates under tracking, otherwise joint angles, which a joint goal already has and the other
// goals get from inverse kinematics. A failed solve, held back since the prefetch, is thrown here.
void movel_base::handOverBlendAtFinal(double dt) {
  trajectory::BlendWaypoint waypoint;
  if (frameTracked()) {
    waypoint = targetTransform_;
  } else {
    if (targetKind_ != JOINT_TARGET) {
      const WaypointPrefetch& p = handOverWaypoint();
      throwOnWaypointFailure(p.status);
      targetJointPositions_ = p.solution;
    }
    waypoint = targetJointPositions_;
  }
  double vLinear = 0.0;
  double vAngular = 0.0;
  handOverSpeeds(vLinear, vAngular);
  handOverBlend(vLinear, vAngular, aEnd_, elapsedTime_, t_, tGiven_, finalTime_, waypoint, r_, dt);
}

// A stop leaves the line before its planned end, so the goal may be too far away for a blend. A
// nearer waypoint is sought instead: the point ahead on the line whose distance from the present
// position is the blend radius.
void movel_base::handOverBlendWhileStopping(double dt) {
  const trajectory::ProfileBasedCartesianTrajectory& traj = own();
  double vLinear = 0.0;
  double vAngular = 0.0;
  handOverSpeeds(vLinear, vAngular);
  // The entry flag, not t_in > 0: a blend entered with radius 0 starts at
  // t_in = 0 and still shifts the own line by the blend's duration.
  const double offset = blendEntry_ ? blendBuilder().getDuration() - blendInTime_ : 0.0;
  const double tNow = elapsedTime_ - offset;
  const double A = linearNorm(traj.getAcc(0.0));
  const math::Vector3d pNow = positionOf(traj.getPose(tNow));
  // Bisects time, relying on the distance growing along a straight line. With radius 0.05, a
  // remaining time of 1 and a steady speed of 0.2, the first middle 0.5 gives 0.10, which is too
  // far, and the second, 0.25, gives 0.05 and ends the search. If less line than the radius is
  // left, the middle closes in on the end of the line.
  double lo = tNow;
  double hi = traj.getDuration();
  double mid = lo;
  double dist = 0.0;
  for (int i = 0; i < kStopBisections; ++i) {
    mid = lo + (hi - lo) * 0.5;
    dist = (positionOf(traj.getPose(mid)) - pNow).norm();
    if (std::fabs(dist - rUsed_) <= kStopBisectionTolerance) break;
    if (dist < rUsed_) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  const math::Transform3d pose(traj.getPose(mid));
  trajectory::BlendWaypoint waypoint;
  if (frameTracked()) {
    waypoint = pose;
  } else {
    // A joint goal seeds the solve with its own angles; for other goals the joints of the last
    // cycle serve as the seed.
    waypoint = solveWaypoint(pose, targetKind_ == JOINT_TARGET ? targetJointPositions_ : startJointPositions_);
  }
  // Passing mid as the time and tNow as the elapsed time makes the time left in handOverBlend the
  // span mid - tNow. All times here are on the own line's clock.
  handOverBlend(vLinear, vAngular, A, tNow, mid, true, tNow, waypoint, dist, dt);
}

// Fills the shared blend builder with what the next move needs: the rest of the line from tb, the
// state at tb, the speeds, the waypoint and the radius. A t of 0 leaves no time target.
void movel_base::handOverBlend(double vLinear, double vAngular, double acceleration, double elapsed, double t,
                               bool tGiven, double tb, const trajectory::BlendWaypoint& waypoint, double radius,
                               double dt) {
  const trajectory::ProfileBasedCartesianTrajectory& traj = own();
  const double timeLeft = (tGiven && t != 0.0) ? t - elapsed : 0.0;
  const trajectory::CartTrajectorySegment rest(trajectory::CartesianTrajectoryVariant(traj), tb,
                                               traj.getDuration());
  trajectory::BlendTrajectoryH5& blend = blendBuilder();
  blend.setupExit(rest, motionDescriptor_.version, JointOrPoseVector::pose(traj.getPose(tb)),
                  JointOrPoseVector::pose(traj.getVel(tb)), JointOrPoseVector::pose(traj.getAcc(tb)),
                  JointOrPoseVector::pose(Vector6d(vLinear, vLinear, vLinear, vAngular, vAngular, vAngular)),
                  acceleration, timeLeft, waypoint, makeMotionInfo(), radius);
  if (frameTracked()) {
    // The blend works relative to the tracked frame, so the frame's share is taken out of the
    // joint speeds. The same is done for the previous cycle before the two are differenced;
    // otherwise the frame's own motion would appear as joint acceleration.
    const Vector6d following = frameFollowingSpeed(setpoint_.positions, trackedState_);
    const Vector6d relative = setpoint_.speeds - following;
    Vector6d rate;
    // A vanishing step keeps the rate at zero rather than dividing by
    // (almost) zero.
    if (dt > kSmallestDifferencingStep) {
      rate = (relative - (target().getPreviousSetpoint().speeds - previousFrameSpeed_)) / dt;
    }
    blend.setTrackedJointMotion(relative, rate);
    blend.setTrackedFrameState(trackedState_.pose);
  }
  blend.setLinks(links_);
  blend.setTcpOffset(tcp_);
  blend.setBlendRadius(radius);
  // Set once all the data is in place. The next move looks at this flag to decide whether it
  // enters through the blend.
  blend.setBlendPending(true);
}

void movel_base::print(std::ostream& out) const {
  // Before the first start the popped arguments are shown.
  const bool started = hasStarted_;
  const TargetKind kind = started ? targetKind_ : staged_.kind;
  out << "movel(";
  if (kind == JOINT_TARGET) {
    out << (started ? targetJointPositions_ : staged_.jointTarget);
  } else if (kind == NAMED_TARGET) {
    out << (started ? goalName_ : staged_.goalName);
  } else {
    const Vector6d& p = started ? targetPose_ : staged_.pose;
    // showpoint would otherwise stay set on the caller's stream and change how later numbers
    // print.
    const std::ios::fmtflags flags = out.flags();
    out << std::showpoint << "[" << p[0] << ", " << p[1] << ", " << p[2] << ", " << p[3] << ", " << p[4] << ", "
        << p[5] << "]";
    out.flags(flags);
  }
  const double aStart = started ? aStart_ : staged_.a;
  const double aEnd = started ? aEnd_ : staged_.a;
  const double v = started ? v_ : staged_.v;
  const bool tGiven = started ? tGiven_ : staged_.tGiven;
  const double t = started ? t_ : staged_.t;
  const double r = started ? r_ : staged_.r;
  out << ", aStart=" << aStart << ", aEnd=" << aEnd << ", v=" << v;
  if (tGiven && t > 0.0) out << ", t=" << t;
  if (r > 0.0) out << ", r=" << r;
  out << ", ref_frame=" << (started ? referenceFrameName_ : staged_.frameName) << ")";
}

// The accelerations the torque limits allow at both ends of the line. Without limits or a robot
// device the caps are infinite, so a minimum with them leaves the requested values unchanged. It
// has to run while an incoming blend is still pending.
trajectory::AccelerationPair movel_base::lineAccelerationCaps(double factor) {
  IMoveCompliance& c = compliance();
  trajectory::IMoveLimitCompliance* limits = c.moveLimits();
  dev::IRobotDevice* device = env().getRobotDevice();
  if (limits == nullptr || device == nullptr) {
    const double none = std::numeric_limits<double>::infinity();
    return {none, none};
  }
  return trajectory::lineMoveAccelerations(linePath_.value(), *toolConf_, blendBuilder().isBlendPending(),
                                           rUsed_ > 0.0, startJointPositions_, *device, links_, *limits, factor,
                                           targetJointsValid_, targetJointPositions_, &jacobianMemo_);
}

double movel_base::lineSpeedCap(double aStart, double aEnd, double factor) {
  if (jointConf_ == nullptr) throw rex::unknownRuntimeErrorException(name + " has no joint configuration");
  dev::IRobotDevice* device = env().getRobotDevice();
  // The tool transform of the device is preferred, and the one taken at planning serves when there
  // is no device.
  const math::Transform3d tcp = device != nullptr ? device->getTcp() : tcp_;
  return trajectory::lineMoveSpeed(linePath_.value(), aStart, aEnd, factor, *jointConf_, *toolConf_, tcp, links_,
                                   startJointPositions_, targetJointPositions_, targetJointsValid_, &ikMemo_,
                                   &jacobianMemo_);
}

// Returns jerks in a pair whose fields are named for accelerations: the start jerk and the end
// jerk. They depend on speed and accelerations, so those must be settled first.
trajectory::AccelerationPair movel_base::lineJerks(double v, double aStart, double aEnd) {
  IMoveCompliance& c = compliance();
  trajectory::IMoveLimitCompliance* limits = c.moveLimits();
  runtime::IRuntimeEnvironment& e = env();
  dev::IRobotDevice* device = e.getRobotDevice();
  if (limits == nullptr) {
    // Without torque evaluation: the acceleration is reached in one ramp.
    return {aStart / kJerkAccelerationTime, aEnd / kJerkAccelerationTime};
  }
  // Without a device the limit calculation gets a default wrench in place of the measured one.
  const Vector6d wrench = device != nullptr ? device->getAppliedTcpWrench() : Vector6d();
  return trajectory::lineMoveJerks(linePath_.value(), v, aStart, aEnd, *toolConf_, tcp_, links_,
                                   startJointPositions_, targetJointPositions_, *limits, e.getPayload(), wrench,
                                   torqueLimits_, jerkLimitsPerJoint_, parameters_.floor, e.getJerkGainScaling(),
                                   targetJointsValid_, &jacobianMemo_);
}

// ---- movel -------------------------------------------------------------------------

movel::movel(const configuration::IJointConf* jointConf, const configuration::IToolConf* toolConf,
             const JointMoveParameters& parameters)
    : movel_base(jointConf, toolConf, parameters) {
  name = builtinName(ID);
  requiredArgumentCount = 1;
  optionalArgumentCount = 4;
  argumentNames = {"goal", "a", "v", "t", "r"};
}

// Pushed in the order a, v, t, r, matching argumentNames. The two zeros mean no requested time and
// no blend.
void movel::pushDefaultArguments(runtime::ValueStack& heap) {
  if (toolConf_ == nullptr) throw rex::unknownRuntimeErrorException(name + " has no tool configuration");
  heap.pushFloat(toolConf_->getDefaultToolAcceleration());
  heap.pushFloat(toolConf_->getDefaultToolSpeed());
  heap.pushFloat(0.0);
  heap.pushFloat(0.0);
}

void movel::popArguments(runtime::ValueStack& stack) {
  LineMoveArguments& s = staged_;
  // The stack gives the arguments back in reverse, so r comes first and the goal last. The numbers
  // are checked before the goal is popped, so bad numbers are reported before a bad goal.
  s.r = stack.popFloat();
  s.t = stack.popFloat();
  s.tGiven = true;
  s.v = stack.popFloat();
  s.a = stack.popFloat();
  checkMoveNumbers(name, s.a, s.v, s.t, s.r);
  popGoal(stack);
}

void movel::init(bool& finished) { startCall(finished); }

void movel::chooseDescriptor() {
  // The version decides more than the ids: version 1 takes the trapezoidal profile, the CLIK
  // stepper and the overlap error, while any other runtime setting gives version 2 with the
  // jerk-limited profile and fitted radii.
  motionDescriptor_ = env().getMotionVersion() == 1 ? MotionDescriptor{1, 11, 3} : MotionDescriptor{2, 68, 8};
}

void movel::checkLimits() const {
  const double eps = trajectory::kPositiveMoveLimit;
  // The limits must be strictly above eps. A value that is not a number fails these comparisons
  // and is refused as well.
  const bool valid = v_ > eps && aStart_ > eps && aEnd_ > eps && !(elapsedTime_ < 0.0);
  if (!valid) throw rex::moveArgumentErrorException(name);
}

void movel::checkArguments() const {
  const double eps = trajectory::kPositiveMoveLimit;
  // An unordered t passes, as the time check is "not negative".
  const bool valid = v_ > eps && aStart_ > eps && aEnd_ > eps && tGiven_ && !(t_ < 0.0);
  if (!valid) throw rex::moveArgumentErrorException(name);
}

// Builds the profile for the path length. Version 1 uses the requested values directly and fits a
// non-zero t; version 2 first limits them and tests the result before building the profile.
trajectory::CartesianProfileVariant movel::buildVelocityProfile(double length) {
  trajectory::CartesianProfileVariant profile;
  if (motionDescriptor_.version == 1) {
    const bool fit = tGiven_ && t_ != 0.0;
    profile = trajectory::TrapProfile(length, v_, aStart_, aEnd_, fit ? t_ : 0.0, fit);
    return profile;
  }
  const JerkLimits l = jerkLimitedLimits(length);
  trajectory::JointMoveLimits::check(l.v, l.aStart, l.aEnd, l.jStart, l.jEnd, name);
  // The limited values are written back, so the entry blend, the hand-over and print work with
  // what is really driven. The request itself survives in args_.
  v_ = l.v;
  aStart_ = l.aStart;
  aEnd_ = l.aEnd;
  jStart_ = l.jStart;
  jEnd_ = l.jEnd;
  profile = trajectory::JerkLimitedProfile(length, l.v, l.aStart, l.aEnd, l.jStart, l.jEnd);
  return profile;
}

// Each step builds on the one before: the speed cap needs the final accelerations, and the jerks
// need both. A positive t takes another way, in which the requested speed plays no part.
movel::JerkLimits movel::jerkLimitedLimits(double length) {
  if (tGiven_ && t_ > 0.0) return jerkLimitedLimitsForTime(length);
  JerkLimits l;
  const trajectory::AccelerationPair caps = lineAccelerationCaps(1.0);
  l.aStart = std::min(aStart_, caps.startAcceleration);
  l.aEnd = std::min(aEnd_, caps.endAcceleration);
  l.v = std::min(v_, lineSpeedCap(l.aStart, l.aEnd));
  const trajectory::AccelerationPair jerks = lineJerks(l.v, l.aStart, l.aEnd);
  l.jStart = jerks.startAcceleration;
  l.jEnd = jerks.endAcceleration;
  return l;
}

// Finds the fastest permitted line with a probe profile and stretches it to the requested time. A
// t no longer than the probe's duration cannot be met, and the line then runs in its shortest
// time.
movel::JerkLimits movel::jerkLimitedLimitsForTime(double length) {
  JerkLimits l;
  const trajectory::AccelerationPair caps = lineAccelerationCaps(1.0);
  l.aStart = caps.startAcceleration;
  l.aEnd = caps.endAcceleration;
  if (!std::isfinite(l.aStart) || !std::isfinite(l.aEnd)) {
    // Without torque evaluation there is no cap: the popped a bounds the
    // shortest line.
    l.aStart = aStart_;
    l.aEnd = aEnd_;
  }
  const trajectory::AccelerationPair jerks = lineJerks(kTimeProbeSpeed, l.aStart, l.aEnd);
  l.jStart = jerks.startAcceleration;
  l.jEnd = jerks.endAcceleration;
  trajectory::JointMoveLimits::check(kTimeProbeSpeed, l.aStart, l.aEnd, l.jStart, l.jEnd, name);
  const trajectory::JerkLimitedProfile probe(length, kTimeProbeSpeed, l.aStart, l.aEnd, l.jStart, l.jEnd);
  const double T = probe.getDuration();
  // The speed the probe really settles on, which can be below the probe speed on a short line. It
  // replaces kTimeProbeSpeed as the speed to be scaled.
  l.v = probe.getCruiseVel();
  if (t_ > T) {
    // Stretching time by 1/k scales speed by k, acceleration by its square and jerk by its cube,
    // and the distance stays the same. With T = 1 and t = 2, k is 0.5: half the speed, a quarter
    // of the acceleration and an eighth of the jerk.
    const double k = T / t_;
    l.v *= k;
    l.aStart *= k * k;
    l.aEnd *= k * k;
    l.jStart *= k * k * k;
    l.jEnd *= k * k * k;
  }
  return l;
}

}  // namespace builtin
