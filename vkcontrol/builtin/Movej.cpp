/*
 * Plans a joint-space move as one trajectory and samples it cycle by cycle, joined to its
 * neighbours by blends. Arguments are staged first and copied when the call starts. Planning then
 * resolves start and target, fits the blend radii, builds the trajectory, sets up a pending entry
 * blend and fixes the time at which the move leaves its own path. Each advance writes a setpoint
 * to the computed target. At the end, or on an abort, the rest of the trajectory may go to the
 * shared blend builder, where the next move finds it pending. While a frame is tracked, the
 * samples are carried along with it.
 */
#include "vkcontrol/builtin/Movej.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <locale>
#include <ostream>
#include <sstream>

#include "driverH5/dev/IRobotDevice.h"
#include "exceptions/ScriptExceptions.h"
#include "utility/Log.h"
#include "vkcontrol/builtin/FrameTrackingAccess.h"
#include "vkcontrol/builtin/MoveGoal.h"
#include "vkcontrol/configuration/IJointConf.h"
#include "vkcontrol/configuration/RobotKinematicModel.h"
#include "vkcontrol/kinematics/InverseKinematics.h"
#include "vkcontrol/kinematics/Kinematics.h"
#include "vkcontrol/runtime/IComputedTarget.h"
#include "vkcontrol/runtime/ISkipBlendNextWaypointData.h"
#include "vkcontrol/runtime/vm/RuntimeEnvironment.h"
#include "vkcontrol/runtime/vm/StructValue.h"
#include "vkcontrol/runtime/vm/Thread.h"
#include "vkcontrol/runtime/vm/Value.h"
#include "vkcontrol/runtime/vm/ValueStack.h"
#include "vkcontrol/runtime/vm/ValueTypes.h"
#include "vkcontrol/trajectory/BlendRadius.h"
#include "vkcontrol/trajectory/BlendSetpoint.h"
#include "vkcontrol/trajectory/BlendTrajectoryH5.h"
#include "vkcontrol/trajectory/JointTrajectorySegment.h"
#include "vkcontrol/trajectory/MoveLimits.h"

namespace builtin {

namespace rex = runtime_exception;
using math::Vector6d;
using trajectory::JointOrPoseVector;

namespace {

// The refusal of a move whose a or v is not positive. A call without a or v
// takes the configured default: where that is the value refused, the error
// names it, since the fault is then in "vkcontrol.conf", not in the call.
// The payload stays the catalogue's; only the message gains the note.
rex::moveArgumentErrorException refusedMoveArguments(const std::string& name,
                                                     const configuration::IJointConf* jointConf, double aStart,
                                                     double aEnd, double v) {
  rex::moveArgumentErrorException error(name);
  if (jointConf == nullptr) return error;
  const double eps = trajectory::kPositiveMoveLimit;
  const double aDefault = jointConf->getDefaultJointAcceleration();
  const double vDefault = jointConf->getDefaultJointSpeed();
  std::string named;
  const auto note = [&named](const char* key, double value) {
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text << (named.empty() ? "the configured " : " and ") << key << " is " << value;
    named += text.str();
  };
  // A default is named only if it is itself refused and equals the value in use. With a configured
  // acceleration of 0 and a call without a, aStart is 0 and the note appears. A call that passes
  // that same number explicitly gets the note too, as the two cannot be told apart here.
  if (!(aDefault > eps) && (aStart == aDefault || aEnd == aDefault)) note("a_joint_default", aDefault);
  if (!(vDefault > eps) && v == vDefault) note("v_joint_default", vDefault);
  if (named.empty()) return error;
  // Assigning through the base reference replaces the message and position, yet the object
  // returned keeps its derived type, so handlers for moveArgumentErrorException still match.
  runtime::RuntimeException& base = error;
  base = runtime::RuntimeException(error.getPayload(), std::string(error.what()) + " (" + named + ")",
                                   error.getLine(), error.getColumn());
  return error;
}

constexpr double kIkTolerance = 1e-10;
constexpr int kIkIterations = 15;
// The bisection of a blend handed over while stopping.
constexpr int kStopBisections = 10;
constexpr double kStopBisectionTolerance = 0.001;
// The skip blend's motion id.
constexpr std::int32_t kSkipBlendMotionId = 79;
// Below this time step no acceleration is differenced from speeds.
constexpr double kSmallestDifferencingStep = 1e-9;

// Starting from 0 makes this ignore a NaN entry, because std::max keeps its first argument when
// the comparison is unordered.
double largestAbs(const Vector6d& v) {
  double m = 0.0;
  for (double x : v) m = std::max(m, std::fabs(x));
  return m;
}

// Signed, unlike largestAbs: a vector with no positive entry gives 0.
double largestOf(const Vector6d& v) {
  double m = 0.0;
  for (double x : v) m = std::max(m, x);
  return m;
}

// Reports failure through status only, so the caller decides whether an unsolved result is an
// error or still usable.
math::Q solveIk(const math::Transform3d& target, const math::Q& qNear, const math::Transform3d& tcp,
                const kinematics::Links& links, std::int32_t& status) {
  return kinematics::inverseKinematics(target, qNear, tcp, links, status, true, nullptr, nullptr, kIkTolerance,
                                       kIkTolerance, kIkIterations);
}

}  // namespace

// ---- movej_base ----------------------------------------------------------------

movej_base::movej_base(const configuration::IJointConf* jointConf, const configuration::IToolConf* toolConf,
                       const JointMoveParameters& parameters)
    : builtin_with_frame_tracking<move>(MotionDescriptor{0, 0, 0}, jointConf, toolConf), parameters_(parameters) {
  // Without a joint configuration both limit arrays keep their initial values. The planning steps
  // that need the configuration check for it themselves.
  if (jointConf_ != nullptr) {
    const Vector6d torques = jointConf_->getJointTorqueLimits();
    const Vector6d accelerations = jointConf_->getJointAccelerationLimits();
    for (unsigned j = 0; j < 6; ++j) {
      torqueLimits_[j] = torques[j] / parameters_.torqueDivisors[j];
      // The jerk that takes a joint from zero to its acceleration limit in kJerkAccelerationTime.
      jerkLimitsPerJoint_[j] = accelerations[j] / kJerkAccelerationTime;
    }
  }
}

void movej_base::popGoal(runtime::ValueStack& stack) {
  // Everything goes into the staged arguments: this thread may not hold the
  // robot, and the running move's target must stay as it is.
  JointMoveArguments& s = staged_;
  // The staged object is reused from call to call, so names left by an earlier goal must go before
  // the new one is read.
  s.goalName.clear();
  s.frameName.clear();
  if (stack.empty()) throw rex::moveArgumentTypeException("movej", "None");
  popMoveGoal(stack, "movej", nullptr, s, "goal", &name);
  checkGoalName(s.kind, s.goalName);
  checkReferenceFrame(s.kind, s.frameName);
}

// Shared entry of the joint moves. The descriptor is chosen before the base start, and the staged
// arguments are copied only after that start, because until then they might replace those of a
// move still running.
void movej_base::startCall(bool& finished) {
  chooseDescriptor();
  startBase(finished);
  // This call holds the robot now: its arguments become the move's, and
  // nothing of an earlier call stays.
  args_ = staged_;
  // With this flag cleared, planning converts the target to the base frame afresh instead of
  // reusing the conversion of an earlier start.
  restartPending_ = false;
  blendInTime_ = 0.0;
  blendEntry_ = false;
  blendExitPlanned_ = false;
  alreadyAtTarget_ = false;
  trajectory_.reset();
  jerkLimits_ = JerkLimits();
  targetKind_ = args_.kind;
  targetJointPositions_ = args_.kind == JOINT_TARGET ? args_.jointTarget : math::Q();
  targetPose_ = args_.pose;
  goalName_ = args_.goalName;
  referenceFrameName_ = args_.frameName;
  frameStateProvider_.reset();
  // A failed plan must not leave this move in charge of the tracked frame, so tracking is handed
  // back before the error goes on to the caller.
  try {
    plan(finished);
  } catch (...) {
    handBackTrackingAfterFailure();
    throw;
  }
}

// Plans again from args_, not from the staged arguments, which another script thread may have
// filled in the meantime. Returns true when the new plan is finished at once, for example because
// the arm is already at the target.
bool movej_base::restart() {
  bool finished = false;
  chooseDescriptor();
  startBase(finished);
  plan(finished);
  return finished;
}

// Works out everything the advance needs. The order matters: the radii need the resolved start and
// target, the trajectory needs the fitted exit radius, and the blend times need the finished
// trajectory.
void movej_base::plan(bool& finished) {
  runtime::IRuntimeEnvironment& e = env();
  blendInTime_ = 0.0;
  blendEntry_ = false;
  blendExitPlanned_ = false;
  // Limits, accelerations and radii are read from args_ again because planning overwrites the
  // working copies. A restart would otherwise plan from values that were already reduced.
  aStart_ = aEnd_ = args_.a;
  v_ = args_.v;
  t_ = args_.t;
  tGiven_ = args_.tGiven;
  r_ = rUsed_ = args_.r;
  if (args_.kind == JOINT_TARGET) targetJointPositions_ = args_.jointTarget;

  const configuration::RobotKinematicModel* model = e.getKinematicModel();
  if (model == nullptr) throw rex::unknownRuntimeErrorException(name + " called without kinematic model");
  links_ = model->getCalibratedLinks();
  tcp_ = e.getTcpOffset();

  alreadyAtTarget_ = false;
  // In single step mode the move gives up its blend out and runs to its end point.
  if (e.isSingleStepMode()) r_ = rUsed_ = 0.0;
  checkArguments();
  resolveStartAndTarget();
  target().getMotionInfo().firstSegment() = makeMotionInfo();
  if (alreadyAtTarget_) {
    finishAtTarget(finished);
    return;
  }

  trajectory::BlendTrajectoryH5& blend = blendBuilder();
  // The straight-line distance of the tool between the start corner and the target, not the length
  // of the path that the joint motion traces.
  const double d = (startTransform_.translation - targetTransform_.translation).norm();
  const double p = blendEntry_ ? blend.getBlendRadius() : 0.0;
  // Version 2 shrinks the radii to fit the distance and goes on. Version 1 refuses radii that
  // overlap and skips the move.
  if (motionDescriptor_.version == 2) {
    const auto fitted = trajectory::fitBlendRadii(p, rUsed_, d);
    rUsed_ = fitted.first;
    blend.setBlendRadius(fitted.second);
  } else {
    // The first matching case wins. With d = 0.10, p = 0.03 and a radius of 0.08, each radius fits
    // alone but their sum of 0.11 does not, which gives 6.
    std::uint32_t overlap = 0;
    if (d < p) {
      overlap = 4;
    } else if (d < rUsed_) {
      overlap = 5;
    } else if (d < rUsed_ + p) {
      overlap = 6;
    }
    if (overlap != 0) {
      // The overlap is reported and the move ends here, before any trajectory is built, so nothing
      // below may rely on one for this case.
      reportBlendOverlap(errorcodes::ERROR_ARG<errorcodes::BLEND_WARNINGS, 171u, void>(overlap));
      finished = true;
      if (frameTracked()) writeCurrentSetpoint(motionDescriptor_.id, makeMotionInfo());
      target().setSkipBlend(false);
      return;
    }
  }

  // A given time in version 1 replaces speed and accelerations by those of a trapezoid fitted to t
  // over the largest joint displacement. The profile's acceleration at its end is negative while
  // aEnd_ is a magnitude, hence the sign change.
  if (tGiven_ && t_ > 0.0 && motionDescriptor_.version == 1) {
    const double D = trajectory::largestDisplacement(trajectoryStart_.toVector(), targetJointPositions_.toVector());
    const trajectory::TrapProfile fit(D, v_, aStart_, aEnd_, t_, true);
    v_ = fit.getCruiseVel();
    aStart_ = fit.getAcc(0.0);
    aEnd_ = -fit.getAcc(fit.getDuration());
  }

  buildTrajectory();

  if (blendEntry_) {
    const trajectory::ThreePhaseJointTrajectory& traj = own();
    // The own trajectory's time at which the tool has moved one blend radius away from the corner.
    // The blend replaces the trajectory up to this time, and the advance joins it here.
    blendInTime_ = trajectory::timeAtTcpDistanceFromStart(traj, blend.getBlendRadius(), tcp_, links_);
    const double a0 = largestStartAcceleration();
    // An entry that falls into the deceleration phase passes the cruise velocity on, not the speed
    // that is already dropping.
    const Vector6d velocity =
        blendInTime_ < traj.getDecelerationStartTime() ? traj.getVel(blendInTime_) : traj.getCruiseVel();
    // Zero stands for no prescribed time, both here and in the hand-over at the end of a move.
    const double timeGiven = (tGiven_ && t_ != 0.0) ? blendInTime_ : 0.0;
    const trajectory::JointTrajectorySegment entry(ownAsJointVariant(), 0.0, blendInTime_);
    blend.setupEntry(entry, motionDescriptor_.version, JointOrPoseVector::joints(traj.getPos(blendInTime_)),
                     JointOrPoseVector::joints(traj.getVel(blendInTime_)),
                     JointOrPoseVector::joints(traj.getAcc(blendInTime_)), JointOrPoseVector::joints(velocity), a0,
                     timeGiven, target().getSkipBlend());
    // The skip flag applies to one blend only, so it is cleared once the setup has read it.
    target().setSkipBlend(false);
    if (frameTracked()) blend.setTrackedFrameState(trackedState_.pose);
    // This move has taken the blend over. Left pending, it would be taken as an entry again by the
    // next plan.
    blend.clearBlendPending();
    IMoveCompliance& c = compliance();
    blend.buildBlend(target().getSetpoint(), c.safetyLimits(), c.flangeLoadLimit());
  }

  // A radius larger than the whole distance plans no blend out, and the move then runs to the end
  // of its trajectory.
  if (rUsed_ > 0.0 && rUsed_ <= d) {
    blendExitPlanned_ = true;
    finalTime_ = trajectory::timeAtTcpDistanceFromEnd(own(), rUsed_, tcp_, links_);
    // Logged only; the planned time is kept and the move goes on.
    if (finalTime_ > own().getDuration()) {
      utility::log(utility::LOG_ERROR, "movej: t_final = %f, traj->getDuration() = %f", finalTime_,
                   own().getDuration());
    }
  } else {
    blendExitPlanned_ = false;
    finalTime_ = own().getDuration();
  }
  duration_ = finalTime_;

  if (frameTracked()) {
    setpoint_.targetCode = motionDescriptor_.id;
    setpoint_.originDetail = {};
    setpoint_.modified = true;
    target().update(setpoint_, makeMotionInfo());
    if (!blendEntry_) {
      // Moving along with the frame is not moving: only the motion relative
      // to the frame needs the stop before the start.
      FrameState scaled = trackedState_;
      scaled.twist *= currentTimeScale();
      startedInMotion_ = speedsRelativeToFrame(setpoint_, scaled).norm() > kStartedInMotionSpeed;
    }
  }
}

// Fills in the start, the target as both joint positions and tool pose, and the point where the
// trajectory begins. That point is the corner of a pending blend if there is one, otherwise the
// arm's present position.
void movej_base::resolveStartAndTarget() {
  runtime::IRuntimeEnvironment& e = env();
  motion_control::frame_tracking::FrameTracker* tracker = findFrameTracker();
  if (tracker != nullptr && tracker->isTracking()) {
    // A blend pending while the tracker follows a frame cannot be entered by this move, so it is
    // refused before any start state is taken.
    if (tracker->isFollowing() && blendBuilder().isBlendPending()) {
      throw rex::frameTrackingUnsupportedBlendEntryException(name);
    }
    setpoint_ = trackedStartSetpoint();
    trackedState_ = trackedFrameState();
    frameAtStartInverse_ = trackedState_.pose.inverse();
  } else {
    const runtime::Setpoint& sp = target().getSetpoint();
    setpoint_.positions = sp.positions;
    setpoint_.speeds = sp.speeds;
    setpoint_.accelerations = sp.accelerations;
    // No trajectory phase belongs to this setpoint yet; sampling the own trajectory puts the phase
    // here.
    setpoint_.index = -1;
    if (frameTracked() && frameStateProvider_.has_value()) {
      // The start that a restart runs again while this move carries the
      // frame: the plan starts in the frame as it is now, so that the
      // carried setpoints continue from the standstill.
      trackedState_ = trackedFrameState();
      frameAtStartInverse_ = trackedState_.pose.inverse();
    } else {
      trackedState_ = FrameState{};
      frameAtStartInverse_ = math::Transform3d();
    }
  }
  startJointPositions_ = setpoint_.positions;
  startJointSpeeds_ = setpoint_.speeds;

  // A restart keeps the base-frame target of the first start. Converting again would apply the
  // reference frame a second time, since the pose and frame name are overwritten with the
  // converted ones below.
  if (!restartPending_) {
    if (targetKind_ == POSE_TARGET) {
      targetPoseInBase_ = poseToBase(targetPose_, referenceFrameName_);
      targetFrameInBase_ = "base";
    } else if (targetKind_ == NAMED_TARGET) {
      // A named goal is the pose of the frame with that name, obtained by converting a default
      // pose given in it.
      targetPoseInBase_ = poseToBase(Vector6d(), goalName_);
      targetFrameInBase_ = "base";
    } else {
      targetPoseInBase_ = targetPose_;
      targetFrameInBase_ = referenceFrameName_;
    }
  }

  dev::IRobotDevice* device = e.getRobotDevice();
  switch (targetKind_) {
    case JOINT_TARGET:
      // Joint targets need the tool pose as well, because radii and distances are measured at the
      // tool centre point.
      targetTransform_ = kinematics::forwardKinematics(targetJointPositions_, tcp_, links_);
      targetPose_ = targetTransform_.toPose();
      break;
    case POSE_TARGET:
    case NAMED_TARGET: {
      targetPose_ = targetPoseInBase_;
      referenceFrameName_ = targetFrameInBase_;
      targetTransform_ = math::Transform3d(targetPose_);
      // The seed decides which of several arm configurations the solver returns. The device's
      // target positions are preferred, with the start setpoint as fallback when there is no
      // device.
      const math::Q near = device != nullptr ? device->getTargetJointPositions(0) : startJointPositions_;
      std::int32_t status = 0;
      const math::Q q = solveIk(targetTransform_, near, tcp_, links_, status);
      // A singularity is singled out first so that it raises its own error; any other status but
      // success counts as failed convergence.
      if (status == kinematics::IK_SINGULARITY) throw rex::invKinSingularityException();
      if (status != kinematics::IK_SUCCESS) throw rex::invKinConvergenceException("movej");
      targetJointPositions_ = q;
      break;
    }
    default:
      throw rex::unknownRuntimeErrorException("Unhandled goal_type provided.");
  }

  trajectory::BlendTrajectoryH5& blend = blendBuilder();
  if (blend.isBlendPending()) {
    blendEntry_ = true;
    if (blend.waypointIsPose()) {
      const math::Q near = device != nullptr ? device->getTargetJointPositions(0) : startJointPositions_;
      // A waypoint handed over under frame tracking is relative to the
      // frame; the frame's pose now puts it into the base frame.
      blend.solveWaypointFromPose(trackedState_.pose, near);
      trajectoryStart_ = blend.waypointJointAngles();
    } else if (blend.getFirstSegment().index() == 2) {
      // The same tool pose is solved again near the previous setpoint, so the trajectory starts
      // from the joint solution closest to where the arm is.
      const math::Q waypoint = blend.waypointJointAngles();
      const math::Transform3d pose = kinematics::forwardKinematics(waypoint, tcp_, links_);
      std::int32_t status = 0;
      // The status is not examined: a failed solve keeps the nearest joint
      // positions the solver found, as the waypoint itself was reachable.
      trajectoryStart_ = solveIk(pose, target().getPreviousSetpoint().positions, tcp_, links_, status);
    } else {
      trajectoryStart_ = blend.waypointJointAngles();
    }
  } else {
    blendEntry_ = false;
    trajectoryStart_ = startJointPositions_;
  }
  startTransform_ = kinematics::forwardKinematics(trajectoryStart_, tcp_, links_);
  // Compared from the trajectory's start, not from the arm: with a blend pending, a target equal
  // to the corner counts as reached although the arm is still short of it.
  alreadyAtTarget_ = trajectoryStart_.isClose(
      targetJointPositions_, motionDescriptor_.version == 1 ? kAtTargetToleranceV1 : kAtTargetTolerance);
}

// Ends a move without motion while keeping a blend alive for the next one. The builder gets the
// radius chosen from the incoming one and this move's own. The skip flag can only be raised here,
// never lowered.
void movej_base::finishAtTarget(bool& finished) {
  trajectory::BlendTrajectoryH5& blend = blendBuilder();
  const double incoming = blendEntry_ ? blend.getBlendRadius() : 0.0;
  const auto pair = trajectory::optionalPositive(incoming, rUsed_);
  blend.setBlendRadius(pair.second);
  target().setSkipBlend(pair.first ? true : target().getSkipBlend());
  elapsedTime_ = 0.0;
  finished = true;
  // KEEP_BLEND leaves the pending blend in place, so the next move can still enter it.
  unlockRobotAfterMotion(runtime::continue_motion::KEEP_BLEND);
  chargeInstructionCount();
  if (frameTracked()) writeCurrentSetpoint(motionDescriptor_.id, makeMotionInfo());
}

// A move that ends where it starts takes no motion time, so it is charged in instructions instead.
// Without an environment or a current thread nothing is charged and the result is null.
runtime::Thread* movej_base::chargeInstructionCount() {
  runtime::Thread* thread = environment() == nullptr ? nullptr : environment()->getCurrentThread();
  if (thread != nullptr) thread->addInstructions(kFinishedAtStartInstructions);
  return thread;
}

runtime::TargetMotionSegment movej_base::makeMotionInfo() const {
  runtime::IComputedTarget& ct = target();
  // During the first segment of a skip blend the segment reported is the one stored for the
  // skipped waypoint, if there is such data. Otherwise the move's own target is reported.
  if (setpoint_.targetCode == kSkipBlendMotionId && elapsedTime_ != 0.0) {
    const trajectory::BlendVariant& held = ct.getBlendBuilder().getBlend();
    if (held.holds<trajectory::SkipBlend>() && held.getAs<trajectory::SkipBlend>().isInFirstSegment()) {
      runtime::ISkipBlendNextWaypointData* next = env().getSkipBlendNextWaypointData();
      if (next != nullptr) return next->getSkipBlendSegment();
    }
  }
  runtime::TargetMotionSegment segment;
  if (frameTracked()) {
    // The target carried with the frame: where it is in the base frame now.
    segment.setPoseTarget((trackedState_.pose * frameAtStartInverse_ * targetTransform_).toPose());
  } else {
    segment.target = targetJointPositions_;
    segment.kind = runtime::TargetMotionSegment::JOINT_TARGET;
  }
  segment.motionType = motionDescriptor_.type;
  segment.frame = tcp_;
  segment.motionTag = ct.getBlendMotionId();
  return segment;
}

// Copies the planned trajectory into the variant type that blend segments take. If none of the
// three kinds is held, the result stays as constructed.
trajectory::JointTrajectoryVariant movej_base::ownAsJointVariant() const {
  trajectory::JointTrajectoryVariant v;
  if (trajectory_.holds<trajectory::TrapTrajectory>()) {
    v = trajectory_.getAs<trajectory::TrapTrajectory>();
  } else if (trajectory_.holds<trajectory::JerkLimitedJointTrajectory>()) {
    v = trajectory_.getAs<trajectory::JerkLimitedJointTrajectory>();
  } else if (trajectory_.holds<trajectory::SnapLimitedJointTrajectory>()) {
    v = trajectory_.getAs<trajectory::SnapLimitedJointTrajectory>();
  }
  return v;
}

double movej_base::largestStartAcceleration() const { return largestAbs(own().getAcc(0.0)); }

double movej_base::advance(double dt, bool& finished) {
  const double used = advanceTrajectory(dt, finished, false);
  // Stored after the step, so that the step itself still differences against the frame speeds of
  // the cycle before.
  storeFrameSpeeds(setpoint_.positions, trackedState_);
  return used;
}

// Turns the joint speeds into a tool speed, takes the frame's motion out of it and maps the rest
// back to joint speeds at the same positions.
math::Vector6d movej_base::speedsRelativeToFrame(const runtime::Setpoint& sp, const FrameState& frame) const {
  const math::Vector6d toolSpeed = kinematics::forwardVelocity(sp.positions, sp.speeds, tcp_, links_);
  const math::Vector6d relative =
      motion_control::frame_tracking::relativeSpeed(kinematics::forwardKinematics(sp.positions, tcp_, links_),
                                                    toolSpeed, frame);
  return kinematics::inverseVelocity(sp.positions, relative, tcp_, links_);
}

// Carries the sampled setpoint along with the frame. The planned accelerations do not contain the
// frame's motion, so they are differenced from the carried speeds: a rise of 0.004 over a step of
// 0.002 gives 2.
void movej_base::trackedSetpoint(double dt) {
  const runtime::Setpoint tracked = trajectory::blendSetpointFromPose(setpoint_, tcp_, links_, trackedState_.pose,
                                                                      trackedState_.twist, frameAtStartInverse_);
  const runtime::Setpoint& previous = target().getPreviousSetpoint();
  setpoint_.positions = tracked.positions;
  // A vanishing step keeps the planned accelerations rather than dividing
  // by (almost) zero.
  if (dt > kSmallestDifferencingStep) setpoint_.accelerations = (tracked.speeds - previous.speeds) / dt;
  setpoint_.speeds = tracked.speeds;
}

// Takes the last step of an aborted move. Trajectory time runs slower than real time by the time
// scale: with 0.002 available at scale 0.5 the trajectory steps 0.001, and 0.001 / 0.5 = 0.002 is
// returned as used. At scale zero the division is avoided by a step of no length, and all the
// available time counts as used.
double movej_base::stepAborting(double available, bool& finished) {
  const double scale = currentTimeScale();
  if (!(scale > 0.0)) {
    advanceTrajectory(0.0, finished, true);
    return available;
  }
  return advanceTrajectory(available * scale, finished, true) / scale;
}

// Takes the trajectory's own time, which differs from the elapsed time after an entry blend.
void movej_base::sampleOwn(double t) {
  const trajectory::ThreePhaseJointTrajectory& traj = own();
  setpoint_.positions = math::Q(traj.getPos(t));
  setpoint_.speeds = traj.getVel(t);
  setpoint_.accelerations = traj.getAcc(t);
  setpoint_.index = traj.getPhase(t);
}

void movej_base::stopStepWritten() { target().getMotionInfo().firstSegment() = makeMotionInfo(); }

// One step of the move: the stop of a start in motion first, then the entry blend, then the own
// trajectory, and at the end the hand-over. Returns the time really used, which is shorter than dt
// in the cycle where the move ends.
double movej_base::advanceTrajectory(double dt, bool& finished, bool stopping) {
  runtime::IComputedTarget& ct = target();
  const bool tracked = frameTracked();
  trackedState_ = tracked ? trackedFrameState() : FrameState{};
  double preludeTime = 0.0;
  if (stopFirst(StopFirst::WHEN_STARTED_IN_MOTION, dt, tracked ? &trackedState_ : nullptr, finished, preludeTime)) {
    return preludeTime;
  }
  // The move can be over without a step of its own, in which case no time is used and no
  // trajectory is sampled.
  if (finished) {
    unlockRobotAfterMotion(runtime::continue_motion::KEEP_BLEND);
    ct.getMotionInfo().firstSegment() = makeMotionInfo();
    if (frameTracked()) writeCurrentSetpoint(motionDescriptor_.id, makeMotionInfo());
    return 0.0;
  }
  // The setpoint the computed target held when this cycle began.
  const runtime::Setpoint current = ct.getSetpoint();
  // The blend step below receives this setpoint, so it starts from what the target holds and not
  // from this move's last sample.
  setpoint_.positions = current.positions;
  setpoint_.speeds = current.speeds;
  setpoint_.accelerations = current.accelerations;
  setpoint_.index = -1;
  setpoint_.marked = false;
  setpoint_.targetCode = motionDescriptor_.id;
  setpoint_.originDetail = {};

  const double tNew = elapsedTime_ + dt;
  if (blendEntry_) {
    trajectory::BlendTrajectoryH5& blend = blendBuilder();
    const double B = blend.getDuration();
    // The blend lasts B but replaces only the first blendInTime_ of the trajectory, so the end
    // shifts by the difference. With finalTime_ = 2.0, blendInTime_ = 0.3 and B = 0.5 the move
    // ends at an elapsed time of 2.2.
    const double ownEnd = finalTime_ - blendInTime_ + B;
    if (ownEnd <= tNew) {
      ct.setBlendMotionId(-1);
      // Cut to the time left before the end, measured while elapsedTime_ still counts the blend.
      // The next assignment switches it to the trajectory's own time, so the two must stay in this
      // order.
      dt = ownEnd - elapsedTime_;
      elapsedTime_ = finalTime_;
      sampleOwn(finalTime_);
      if (frameTracked()) trackedSetpoint(dt);
      finished = true;
    } else {
      elapsedTime_ = tNew;
      if (tNew <= B) {
        dt = frameTracked() ? blend.stepTracked(dt, setpoint_, tcp_, links_, trackedState_.pose, trackedState_.twist)
                            : blend.step(dt, setpoint_, tcp_, links_);
        ct.setBlendMotionId(setpoint_.targetCode);
      } else {
        // Elapsed time converted to the trajectory's own: with B = 0.5 and blendInTime_ = 0.3, an
        // elapsed 1.0 samples it at 0.8.
        sampleOwn(tNew - (B - blendInTime_));
        if (frameTracked()) trackedSetpoint(dt);
        if (stopping) finished = true;
      }
    }
  } else {
    if (tNew < finalTime_) {
      elapsedTime_ = tNew;
    } else {
      // The last step ends exactly at finalTime_, and the caller gets the unused remainder back
      // through the return value.
      dt = finalTime_ - elapsedTime_;
      elapsedTime_ = finalTime_;
      finished = true;
    }
    sampleOwn(elapsedTime_);
    if (frameTracked()) trackedSetpoint(dt);
  }
  setpoint_.modified = true;

  // An abort ends the move wherever it is. If a blend out was planned, one is set up from the
  // present point so that a following motion can still take over.
  if (stopping) {
    finished = true;
    if (blendExitPlanned_) handOverBlendWhileStopping(dt);
  } else if (finished && blendExitPlanned_) {
    handOverBlendAtFinal(dt);
  }
  ct.update(setpoint_, makeMotionInfo());
  // The robot is released only after the last setpoint has been written.
  if (finished) {
    unlockRobotAfterMotion(runtime::continue_motion::KEEP_BLEND);
    // The last setpoint hands the frame back to the tracker, without the
    // frame's motion in its speeds (the tracker adds it from now on).
    if (frameTracked()) writeTrackedSetpoint(trackedState_, current, dt, makeMotionInfo());
  }
  return dt;
}

// Sets up the regular blend out, towards the move's target. An exit that still lies in the
// acceleration phase passes the cruise velocity on, as the speed reached by then is lower.
void movej_base::handOverBlendAtFinal(double dt) {
  const trajectory::ThreePhaseJointTrajectory& traj = own();
  const Vector6d velocity =
      finalTime_ <= traj.getAccelerationEndTime() ? traj.getCruiseVel() : traj.getVel(finalTime_);
  handOverBlend(velocity, largestStartAcceleration(), elapsedTime_, t_, tGiven_, finalTime_, targetJointPositions_,
                r_, dt);
}

// Sets up a blend out from the present point of an aborted move. The real target may be far beyond
// the blend radius, so bisection looks for a point on the remaining trajectory about rUsed_ away
// from the tool and uses it as the waypoint.
void movej_base::handOverBlendWhileStopping(double dt) {
  const trajectory::ThreePhaseJointTrajectory& traj = own();
  const Vector6d velocity =
      traj.getAccelerationEndTime() >= finalTime_ ? traj.getCruiseVel() : traj.getVel(elapsedTime_);
  const double a0 = largestStartAcceleration();
  // The entry flag, not t_in > 0: a blend with radius 0 enters at t_in = 0
  // and still shifts the own trajectory by the blend's duration.
  const double offset = blendEntry_ ? blendBuilder().getDuration() - blendInTime_ : 0.0;
  const double tNow = elapsedTime_ - offset;
  const math::Vector3d pNow = kinematics::forwardKinematicsPosition(traj.getPos(tNow), tcp_, links_);
  double lo = elapsedTime_;
  double hi = traj.getDuration();
  double mid = lo;
  math::Q q(traj.getPos(tNow));
  double dist = 0.0;
  for (int i = 0; i < kStopBisections; ++i) {
    mid = lo + (hi - lo) * 0.5;
    q = math::Q(traj.getPos(mid - offset));
    dist = (kinematics::forwardKinematicsPosition(q, tcp_, links_) - pNow).norm();
    // Too near means the point must lie later on the trajectory, otherwise earlier. This relies on
    // the distance from the present position growing along the rest of the path.
    if (rUsed_ > dist) {
      lo = mid;
    } else {
      hi = mid;
    }
    // Ends the search once the distance is within 0.001 of the radius. Ten halvings narrow a
    // bracket of 1 s to about 1 ms, so the search is short in any case.
    if (i + 1 < kStopBisections && std::fabs(dist - rUsed_) <= kStopBisectionTolerance) break;
  }
  // The distance found is passed as the radius, not rUsed_, so that radius and waypoint agree even
  // where the search ended without meeting the tolerance.
  handOverBlend(velocity, a0, tNow, mid, true, tNow, q, dist, dt);
}

// Fills the shared blend builder with the rest of this trajectory from tb on, the motion state
// there and the waypoint to round. The next move finds it pending and builds its entry from it.
void movej_base::handOverBlend(const Vector6d& velocity, double a0, double elapsed, double t, bool tGiven, double tb,
                               const math::Q& targetQ, double radius, double dt) {
  const trajectory::ThreePhaseJointTrajectory& traj = own();
  const double timeLeft = (tGiven && t != 0.0) ? t - elapsed : 0.0;
  const trajectory::JointTrajectorySegment rest(ownAsJointVariant(), tb, traj.getDuration());
  trajectory::BlendTrajectoryH5& blend = blendBuilder();
  Vector6d position = traj.getPos(tb);
  Vector6d speed = traj.getVel(tb);
  Vector6d acceleration = traj.getAcc(tb);
  const bool tracked = frameTracked();
  trajectory::BlendWaypoint waypoint(targetQ);
  if (tracked) {
    // The waypoint is kept relative to the frame (as it was at this move's
    // start), so that the next move finds it where the frame has gone.
    waypoint = frameAtStartInverse_ * kinematics::forwardKinematics(targetQ, tcp_, links_);
    // The blend starts from the carried setpoint, with its motion relative
    // to the frame.
    position = setpoint_.positions.toVector();
    speed = speedsRelativeToFrame(setpoint_, trackedState_);
    if (dt > kSmallestDifferencingStep) {
      // Both speeds are taken relative to the frame before differencing; otherwise a change in the
      // frame's own speed would look like an acceleration of the move.
      acceleration = (speed - (target().getPreviousSetpoint().speeds - previousFrameSpeed_)) / dt;
    } else {
      acceleration = Vector6d();
    }
  }
  blend.setupExit(rest, motionDescriptor_.version, JointOrPoseVector::joints(position),
                  JointOrPoseVector::joints(speed), JointOrPoseVector::joints(acceleration),
                  JointOrPoseVector::joints(velocity), a0, timeLeft, waypoint, makeMotionInfo(), radius);
  if (tracked) blend.setTrackedFrameState(trackedState_.pose);
  blend.setLinks(links_);
  blend.setTcpOffset(tcp_);
  blend.setBlendRadius(radius);
  // Set after all the other data, since this flag is what makes a following move use them.
  blend.setBlendPending(true);
}

// Shows the working values, which planning may have reduced, so they can differ from the arguments
// of the call. Time and radius appear only when positive.
void movej_base::print(std::ostream& out) const {
  out << "movej(" << targetJointPositions_ << ", aStart=" << aStart_ << ", aEnd=" << aEnd_ << ", v=" << v_;
  if (tGiven_ && t_ > 0.0) out << ", t=" << t_;
  if (r_ > 0.0) out << ", r=" << r_;
  out << ")";
}

// ---- movej -----------------------------------------------------------------------

movej::movej(const configuration::IJointConf* jointConf, const configuration::IToolConf* toolConf,
             const JointMoveParameters& parameters)
    : movej_base(jointConf, toolConf, parameters) {
  name = builtinName(ID);
  requiredArgumentCount = 1;
  optionalArgumentCount = 4;
  // Names in call order; the defaults are pushed in this order and the arguments popped in
  // reverse.
  argumentNames = {"goal", "a", "v", "t", "r"};
}

void movej::pushDefaultArguments(runtime::ValueStack& heap) {
  if (jointConf_ == nullptr) throw rex::unknownRuntimeErrorException(name + " has no joint configuration");
  heap.pushFloat(jointConf_->getDefaultJointAcceleration());
  heap.pushFloat(jointConf_->getDefaultJointSpeed());
  // A time of zero means none is prescribed, and a radius of zero means no blend out.
  heap.pushFloat(0.0);
  heap.pushFloat(0.0);
}

void movej::popArguments(runtime::ValueStack& stack) {
  JointMoveArguments& s = staged_;
  s.r = stack.popFloat();
  s.t = stack.popFloat();
  // Set for each call because t is always on the stack; whether a time was really asked for is
  // decided by t being positive.
  s.tGiven = true;
  s.v = stack.popFloat();
  s.a = stack.popFloat();
  checkMoveNumbers(name, s.a, s.v, s.t, s.r);
  popGoal(stack);
}

void movej::init(bool& finished) { startCall(finished); }

// Only stages the values: they take effect when the next call starts, and planning checks them
// then.
void movej::setJointTarget(const math::Q& q, double a, double v, double t, double r) {
  JointMoveArguments& s = staged_;
  s.kind = JOINT_TARGET;
  s.jointTarget = q;
  s.a = a;
  s.v = v;
  s.t = t;
  s.tGiven = true;
  s.r = r;
  s.goalName.clear();
  s.frameName.clear();
}

void movej::setNamedGoal(const std::string& goalName, double a, double v, double t, double r) {
  JointMoveArguments& s = staged_;
  // The joint target of an earlier call may remain staged, which does no harm because it is read
  // for joint targets only.
  s.kind = NAMED_TARGET;
  s.goalName = goalName;
  s.a = a;
  s.v = v;
  s.t = t;
  s.tGiven = true;
  s.r = r;
  s.frameName.clear();
}

// The version chosen here decides between a trapezoidal and a jerk-limited trajectory, and between
// refusing and shrinking overlapping blend radii.
void movej::chooseDescriptor() {
  motionDescriptor_ = env().getMotionVersion() == 1 ? MotionDescriptor{1, 9, 1} : MotionDescriptor{2, 67, 7};
}

void movej::checkArguments() const {
  const double eps = trajectory::kPositiveMoveLimit;
  // An unordered t passes, as the time check is "not negative".
  const bool valid = v_ > eps && aStart_ > eps && aEnd_ > eps && tGiven_ && !(t_ < 0.0);
  if (!valid) throw refusedMoveArguments(name, jointConf_, aStart_, aEnd_, v_);
}

// Finds speed, accelerations and jerks that the joints can follow along the shared path, then
// slows them all if a longer time is asked for. Also updates v_, aStart_ and aEnd_, so the working
// values match the plan.
movej_base::JerkLimits movej::jerkLimitedLimits(double distance, const Vector6d& direction) {
  const Vector6d start = trajectoryStart_.toVector();
  const Vector6d goal = targetJointPositions_.toVector();
  const double speedCap = trajectory::maxSynchronizedSpeed(start, goal, jointConf_->getPlanningSpeedLimits(), 1.0);

  IMoveCompliance& c = compliance();
  trajectory::IMoveLimitCompliance* limits = c.moveLimits();
  dev::IRobotDevice* device = env().getRobotDevice();
  trajectory::AccelerationPair caps;
  if (limits != nullptr && device != nullptr) {
    caps = trajectory::jointMoveAccelerations(trajectoryStart_, targetJointPositions_, rUsed_, 1.0, *limits, *device,
                                              blendBuilder(), *jointConf_);
  } else {
    // Without torque evaluation the configured acceleration limit holds.
    const double a = largestOf(jointConf_->getJointAccelerationLimits());
    caps = {a, a};
  }
  // With a time given, a and v of the call are disregarded: the move is first laid out as fast as
  // the limits allow and then stretched to t.
  if (tGiven_ && t_ > 0.0) {
    aStart_ = caps.startAcceleration;
    aEnd_ = caps.endAcceleration;
    v_ = speedCap;
  } else {
    v_ = std::min(v_, speedCap);
    aStart_ = std::min(aStart_, caps.startAcceleration);
    aEnd_ = std::min(aEnd_, caps.endAcceleration);
  }

  JerkLimits l{v_, aStart_, aEnd_, 0.0, 0.0};
  if (limits != nullptr) {
    const trajectory::AccelerationPair jerks = trajectory::jointMoveJerks(
        startJointPositions_, trajectoryStart_, targetJointPositions_, aStart_, aEnd_, torqueLimits_,
        jerkLimitsPerJoint_, parameters_.floor, 1.0, *limits, env().getPayload(), Vector6d());
    l.jStart = jerks.startAcceleration;
    l.jEnd = jerks.endAcceleration;
  } else {
    // The jerk bound of the joints alone.
    double m = 0.0;
    // The largest share of its jerk limit that a joint needs per unit of jerk along the path, so 1
    // / m is the highest path jerk that all joints can follow.
    for (unsigned j = 0; j < 6; ++j) m = std::max(m, std::fabs(direction[j]) / jerkLimitsPerJoint_[j]);
    // The ramp lasts at least the floor. With a = 2 and a floor of 0.05, m = 0.01 gives 2 / 0.05 =
    // 40, limited by the floor, while m = 0.1 gives 2 / 0.2 = 10, which is 1 / m.
    l.jStart = aStart_ / std::max(parameters_.floor, aStart_ * m);
    l.jEnd = aEnd_ / std::max(parameters_.floor, aEnd_ * m);
  }

  // Values that are not finite and positive skip the stretch and reach the limit check in
  // buildTrajectory unchanged.
  if (tGiven_ && t_ > 0.0 && std::isfinite(l.jStart) && std::isfinite(l.jEnd) && l.jStart > 0.0 &&
      l.jEnd > 0.0 && l.v > 0.0 && l.aStart > 0.0 && l.aEnd > 0.0) {
    const trajectory::JerkLimitedProfile probe(distance, l.v, l.aStart, l.aEnd, l.jStart, l.jEnd);
    const double T = probe.getDuration();
    // The time can only lengthen the move. If t is shorter than the fastest profile, the move
    // takes T.
    if (T < t_) {
      // Stretching time by 1 / k keeps the path and scales each derivative by one more power of k.
      // For T = 2 and t = 4, k is 0.5: speed halves, acceleration falls to a quarter and jerk to
      // an eighth.
      const double k = T / t_;
      l.v *= k;
      l.aStart *= k * k;
      l.aEnd *= k * k;
      l.jStart *= k * k * k;
      l.jEnd *= k * k * k;
      v_ = l.v;
      aStart_ = l.aStart;
      aEnd_ = l.aEnd;
    }
  }
  return l;
}

void movej::buildTrajectory() {
  const Vector6d start = trajectoryStart_.toVector();
  const Vector6d goal = targetJointPositions_.toVector();
  if (motionDescriptor_.version == 1) {
    trajectory::TrapTrajectory trap;
    trap.plan(start, goal, aStart_, aEnd_, v_);
    trajectory_ = trap;
    return;
  }
  // Must come before the limits are worked out, as that step uses the configuration without
  // checking it.
  if (jointConf_ == nullptr) throw rex::unknownRuntimeErrorException(name + " has no joint configuration");
  // All joints share one scalar profile along a fixed direction, so they start and stop together.
  const auto [direction, D] = trajectory::JerkLimitedJointTrajectory::directionAndDistance(start, goal);
  jerkLimits_ = jerkLimitedLimits(D, direction);
  // Checked before the profile is built from these values.
  trajectory::JointMoveLimits::check(jerkLimits_.v, jerkLimits_.aStart, jerkLimits_.aEnd, jerkLimits_.jStart,
                                     jerkLimits_.jEnd, name);
  const trajectory::JerkLimitedProfile profile(D, jerkLimits_.v, jerkLimits_.aStart, jerkLimits_.aEnd,
                                               jerkLimits_.jStart, jerkLimits_.jEnd);
  trajectory_ = trajectory::JerkLimitedJointTrajectory(start, direction, profile);
}

}  // namespace builtin
