#include "vkcontrol/builtin/Movep.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ios>
#include <limits>
#include <ostream>
#include <sstream>

#include "driverH5/dev/IRobotDevice.h"
#include "driverH5/safety/checks/ComplianceH5.h"
#include "errorcodes/ErrorCodes.h"
#include "exceptions/ScriptExceptions.h"
#include "math/Constants.h"
#include "math/Quaternion.h"
#include "math/VectorFunctions.h"
#include "message/RobotDriverMessage.h"
#include "utility/Log.h"
#include "vkcontrol/builtin/MotionWarnings.h"
#include "vkcontrol/builtin/MoveGoal.h"
#include "vkcontrol/builtin/StartWithinLimits.h"
#include "vkcontrol/configuration/IJointConf.h"
#include "vkcontrol/configuration/IToolConf.h"
#include "vkcontrol/configuration/RobotKinematicModel.h"
#include "vkcontrol/kinematics/Kinematics.h"
#include "vkcontrol/kinematics/MovingFrame.h"
#include "vkcontrol/motion_control/FrameTracker.h"
#include "vkcontrol/runtime/IComputedTarget.h"
#include "vkcontrol/runtime/RunStateIds.h"
#include "vkcontrol/runtime/vm/ProgramPlayerBase.h"
#include "vkcontrol/runtime/vm/RuntimeEnvironment.h"
#include "vkcontrol/runtime/vm/StructValue.h"
#include "vkcontrol/runtime/vm/Thread.h"
#include "vkcontrol/runtime/vm/Value.h"
#include "vkcontrol/runtime/vm/ValueStack.h"
#include "vkcontrol/runtime/vm/ValueTypes.h"
#include "vkcontrol/trajectory/BlendTrajectoryH5.h"
#include "vkcontrol/trajectory/MoveLimits.h"

namespace builtin {

namespace rex = runtime_exception;
using math::Vector3d;
using math::Vector6d;

namespace {

Vector3d linearPart(const Vector6d& v) { return Vector3d(v[0], v[1], v[2]); }
Vector3d angularPart(const Vector6d& v) { return Vector3d(v[3], v[4], v[5]); }

}  // namespace

movep::movep(const configuration::IJointConf* jointConf, const configuration::IToolConf* toolConf)
    : builtin_with_frame_tracking<move>(MotionDescriptor{1, MOTION_ID, MOTION_TYPE}, jointConf, toolConf) {
  name = builtinName(ID);
  requiredArgumentCount = 1;
  optionalArgumentCount = 3;
  argumentNames = {"goal", "a", "v", "r"};
}

void movep::pushDefaultArguments(runtime::ValueStack& heap) {
  if (toolConf_ == nullptr) throw rex::unknownRuntimeErrorException(name + " has no tool configuration");
  heap.pushFloat(toolConf_->getDefaultToolAcceleration());
  heap.pushFloat(toolConf_->getDefaultToolSpeed());
  heap.pushFloat(0.0);
}

void movep::popArguments(runtime::ValueStack& stack) {
  // Everything goes into the staged arguments: this thread may not hold the
  // robot, and the running move's target must stay as it is.
  MovepArguments s;
  s.r = stack.popFloat();
  s.v = stack.popFloat();
  s.a = stack.popFloat();
  checkNumberArgument(s.a, name, "a");
  checkNumberArgument(s.v, name, "v");
  checkNumberArgument(s.r, name, "r");
  if (stack.empty()) throw rex::moveArgumentTypeException(name, "unknown value type on the stack");
  popMoveGoal(stack, name, "unknown value type on the stack", s);
  checkStaged(s);
  staged_ = s;
}

void movep::setArguments(const Vector6d& pose, double a, double v, double r, const std::string& referenceFrameName) {
  MovepArguments s;
  s.kind = POSE_TARGET;
  s.pose = pose;
  s.a = a;
  s.v = v;
  s.r = r;
  checkNumberArgument(s.a, name, "a");
  checkNumberArgument(s.v, name, "v");
  checkNumberArgument(s.r, name, "r");
  s.frameName = referenceFrameName;
  checkStaged(s);
  staged_ = s;
}

void movep::checkStaged(const MovepArguments& s) const {
  checkGoalName(s.kind, s.goalName);
  checkReferenceFrame(s.kind, s.frameName);
  // a and v finite and positive: a zero, negative or undefined value would
  // plan a move that never ends (or is not a number) with the robot held.
  trajectory::checkPositiveMoveLimits(s.v, s.a, s.a, s.a, s.a, name);
}

void movep::print(std::ostream& out) const {
  out << "movep(";
  switch (targetKind_) {
    case JOINT_TARGET:
      out << targetJointPositions_;
      break;
    case POSE_TARGET: {
      const std::ios_base::fmtflags flags = out.flags();
      out << std::showpoint << "p[";
      for (unsigned i = 0; i < 6; ++i) out << (i == 0 ? "" : ", ") << targetPose_[i];
      out << "]";
      out.flags(flags);
      break;
    }
    case NAMED_TARGET:
      out << goalName_;
      break;
  }
  out << ", a=" << args_.a << ", v=" << args_.v;
  if (r_ > 0.0) out << ", r=" << r_;
  out << ", ref_frame=" << referenceFrameName_ << ")";
}

bool movep::limiting() {
  if (limitingOverride_ != nullptr) return limitingOverride_->isLimiting();
  const safety::ComplianceH5* checker = environment() == nullptr ? nullptr : environment()->getComplianceChecker();
  if (checker == nullptr || !checker->isLimiting()) return false;
  // A program that pauses or stops slows its moves down to rest itself (the
  // limiter bounds how fast that deceleration may go): that is the pause the
  // user asked for, not a safety limit the move must refuse.
  const auto* player = dynamic_cast<const runtime::ProgramPlayerBase*>(environment()->getProgramPlayer());
  if (player != nullptr) {
    const std::int32_t state = player->currentStateId();
    if (state == runtime::run_state::PAUSING || state == runtime::run_state::STOPPING) return false;
  }
  return true;
}

runtime::TargetMotionSegment movep::makeMotionInfo() const {
  runtime::TargetMotionSegment segment;
  const math::Transform3d goal = tracked_ ? trackedState_.pose * targetTransform_ : math::Transform3d(targetPose_);
  segment.setPoseTarget(goal.toPose());
  segment.motionType = MOTION_TYPE;
  segment.frame = tcp_;
  segment.motionTag = target().getBlendMotionId();
  return segment;
}

void movep::pushWarningKeepingLock(const errorcodes::ErrorBase& warning) {
  if (!pushMotionWarning(env().getMessageQueue(), warning)) {
    utility::log(utility::LOG_ERROR, "%s", "Failed to push blend overlap message as queue was full.");
  }
}

void movep::finishInStart(bool& finished, bool charge) {
  finished = true;
  unlockRobotAfterMotion(runtime::continue_motion::KEEP_BLEND);
  if (charge) {
    runtime::Thread* thread = env().getCurrentThread();
    if (thread != nullptr) thread->addInstructions(kFinishedAtStartInstructions);
  }
  if (tracked_) writeCurrentSetpoint(MOTION_ID, makeMotionInfo());
}

void movep::init(bool& finished) {
  startBase(finished);
  // This call holds the robot now: its arguments become the move's, and
  // nothing of an earlier call stays.
  args_ = staged_;
  restartPending_ = false;
  stoppingFirst_ = false;
  blendEntryDistance_ = 0.0;
  orientationEntryTime_ = 0.0;
  pendingTime_ = 0.0;
  duration_ = 0.0;
  activePath_ = &firstLine_;
  frameStateProvider_.reset();
  targetKind_ = args_.kind;
  targetJointPositions_ = args_.kind == JOINT_TARGET ? args_.jointTarget : math::Q();
  targetPose_ = args_.pose;
  goalName_ = args_.goalName;
  referenceFrameName_ = args_.frameName;
  r_ = args_.r;
  // The rest the previous call of this builtin handed to the runtime stays
  // as it is: a call that fails in its start (or finishes there) leaves it
  // to be played. The end of this call plans it afresh.

  runtime::IRuntimeEnvironment& e = env();
  const configuration::RobotKinematicModel* model = e.getKinematicModel();
  if (model == nullptr) throw rex::unknownRuntimeErrorException(name + " called without kinematic model");
  links_ = model->getCalibratedLinks();
  tcp_ = e.getTcpOffset();
  runtime::IComputedTarget& ct = target();
  ct.setSkipBlend(false);

  try {
    motion_control::frame_tracking::FrameTracker* tracker = findFrameTracker();
    if (tracker != nullptr && tracker->isTracking()) {
      if (tracker->isFollowing() && e.isStoredMoveEndNow()) {
        e.setStoredMoveTargetPose(
            (tracker->trackedFrameTransform() * math::Transform3d(e.getStoredMoveTargetPose())).toPose());
      }
      setpoint_ = trackedStartSetpoint();
    }
    tracked_ = frameTracked();
    trackedState_ = tracked_ ? trackedFrameState() : FrameState{};
    const math::Transform3d Finv = trackedState_.pose.inverse();

    if (targetKind_ == POSE_TARGET) {
      targetPose_ = poseToBase(targetPose_, referenceFrameName_);
      referenceFrameName_ = "base";
    } else if (targetKind_ == NAMED_TARGET) {
      targetPose_ = poseToBase(Vector6d(), goalName_);
      referenceFrameName_ = "base";
    }
    if (e.isSingleStepMode()) r_ = 0.0;

    startJointPositions_ = setpoint_.positions;
    startJointSpeeds_ = setpoint_.speeds;
    startTransform_ = kinematics::forwardKinematics(startJointPositions_, tcp_, links_);
    if (tracked_) startTransform_ = Finv * startTransform_;
    if (targetKind_ == JOINT_TARGET) {
      const math::Transform3d fk = kinematics::forwardKinematics(targetJointPositions_, tcp_, links_);
      targetPose_ = fk.toPose();
    }
    targetTransform_ = math::Transform3d(targetPose_);
    if (tracked_) targetTransform_ = Finv * targetTransform_;
    const Vector3d p0 = startTransform_.translation;
    const math::Rotation3d& R0 = startTransform_.rotation;
    const Vector3d pT = targetTransform_.translation;
    const math::Rotation3d& RT = targetTransform_.rotation;

    ct.getMotionInfo().firstSegment() = makeMotionInfo();

    const double d = (pT - p0).norm();
    if (d < kAtTargetDistance || d < r_) {
      finishInStart(finished, true);
      return;
    }

    Vector6d w0 = kinematics::forwardVelocity(startJointPositions_, startJointSpeeds_, tcp_, links_);
    if (tracked_) {
      w0 = kinematics::speedInMovingFrame(trackedState_.pose, trackedState_.twist,
                                          kinematics::forwardKinematics(startJointPositions_, tcp_, links_), w0);
    }
    const Vector3d l0 = linearPart(w0);
    const double s0 = l0.norm();
    const Vector3d omega = angularPart(w0);
    // Straight back along the motion (the angle within kStraightAngle of
    // pi): no arc of any radius turns the tool round in the blend, at any
    // speed. Refused as a reversal before any path is built.
    const bool reversing = s0 >= kMovingSpeed && math::angleBetween(l0, pT - p0) > math::PI - kStraightAngle;
    // A target behind the motion (more than kBehindAngle off it: the way to
    // it runs back along the motion by more than half its length): the tool
    // would have to reverse its speed along the way it moves.
    const bool behind = s0 >= kMovingSpeed && math::angleBetween(l0, pT - p0) > kBehindAngle;

    // The corner of the blend this move enters, and the entry distance.
    Vector3d c = p0;
    double entry = 0.0;
    bool entryTests = false;
    bool unannounced = false;
    trajectory::BlendTrajectoryH5& blend = blendBuilder();
    if (e.isStoredMoveEndNow()) {
      c = math::Transform3d(e.getStoredMoveTargetPose()).translation;
      if (tracked_) {
        const runtime::MoveContinuationFrame stored = e.getStoredTrackedFrame();
        const math::Transform3d inverse = stored.valid ? stored.frame.inverse() : Finv;
        c = (inverse * math::Transform3d(math::Transform3d().rotation, c)).translation;
      }
      entryTests = s0 >= kMovingSpeed;
    } else if (blend.isBlendPending()) {
      if (tracked_) {
        if (!blend.waypointIsPose()) throw rex::frameTrackingUnsupportedBlendEntryException(name);
        c = blend.waypointTransform().translation;
      } else {
        c = kinematics::forwardKinematicsPosition(blend.waypointJointAngles(), tcp_, links_);
      }
      takePreparedBlend();
      entryTests = s0 >= kMovingSpeed;
    } else if (s0 >= kMovingSpeed) {
      // Moving without an announced blend towards a target the 1 mm blend
      // cannot turn to within the joints' acceleration limits. A target
      // behind the motion, at speed, is refused as one that would have to
      // reverse: the program stops and the arm brakes from where it is. A
      // corner ahead or to the side is taken as a chain of moves takes a
      // corner its joints cannot turn at speed: the arm first comes to rest
      // on the stop steps and the move is planned again from there.
      if (reversing) throw rex::movepReversingException();
      if (blendTurnTooSharp(jointConf_, startJointPositions_, l0, pT - (p0 + l0 * (kUnannouncedBlend / s0)),
                            kUnannouncedBlend, tcp_, links_)) {
        if (behind) throw rex::movepReversingException();
        stoppingFirst_ = true;
        startedInMotion_ = true;
        return;
      }
      // Moving without an announced blend: a 1 mm blend out of the current
      // motion, with a warning. The lock stays with this running move.
      entry = kUnannouncedBlend;
      unannounced = true;
      c = p0 + l0 * (kUnannouncedBlend / s0);
      pushWarningKeepingLock(errorcodes::BLEND_WARNINGS::MOVE_P_BLEND_RADIUS_TOO_SMALL_ERROR());
    }
    if (entryTests) {
      const double m = (pT - c).norm();
      if (m < kAtTargetDistance) {
        finishInStart(finished, false);
        return;
      }
      if (m < r_) {
        reportBlendOverlap(errorcodes::BLEND_WARNINGS::MOVE_P_WAYPOINT_SKIPPED_DUE_TO_BLEND());
        finished = true;
        if (tracked_) writeCurrentSetpoint(MOTION_ID, makeMotionInfo());
        return;
      }
      entry = (p0 - c).norm();
      if (entry < kSmallestEntry) throw rex::blendRadiusTooSmallException(name);
    }
    blendEntryDistance_ = entry;

    e.setStoredMoveTargetPose(targetPose_);
    e.setStoredTrackedFrame(runtime::MoveContinuationFrame{trackedState_.pose, tracked_});

    // The path: one line, or the entry blend followed by a line.
    const Vector3d toTarget = pT - p0;
    if (entry != 0.0 && reversing) throw rex::movepReversingException();
    if (entry == 0.0 || math::isAngleBelow(l0, toTarget, kStraightAngle)) {
      firstLine_.init(p0, pT);
      activePath_ = &firstLine_;
    } else {
      const double m = (pT - c).norm();
      const Vector3d uT = (pT - c) / m;
      // The blend leaves at the entry distance past the corner, but never
      // beyond the target: a line from there back to the target would turn
      // the tool round (an entry longer than this move's segment, as a long
      // blend of a joint move hands over).
      const bool exitAtTarget = !(entry < m);
      const Vector3d x = exitAtTarget ? pT : c + uT * entry;
      const Vector3d u0 = l0 / l0.norm();
      try {
        trajectory::buildBlendedCompositePath(p0, u0, x, uT, firstCircle_, secondCircle_, firstLine_,
                                              firstComposite_);
      } catch (const rex::zeroRadiusInCircularPathException&) {
        throw rex::movepReversingException();
      }
      if (exitAtTarget) {
        secondLine_ = trajectory::LinePositionPath();
        activePath_ = &firstComposite_;
      } else {
        secondLine_.init(x, pT);
        secondComposite_.setParts(&firstComposite_, &secondLine_);
        activePath_ = &secondComposite_;
      }
    }

    const double L = activePath_->getLength();
    // The way the entry blend takes along the path (none on a single line).
    const double entryLength = activePath_ == &firstLine_ ? 0.0 : firstComposite_.getLength();
    const trajectory::VelocityProfile& pathSpeed =
        r_ > 0.0 ? static_cast<const trajectory::VelocityProfile&>(velProfile_) : stopProfile_;
    const auto planPath = [&](double a, double v) {
      if (r_ > 0.0) {
        velProfile_.init(L, a, s0, v, 0.0);
        positionMotion_.init(activePath_, &velProfile_);
      } else {
        stopProfile_.init(L, a, s0, v);
        positionMotion_.init(activePath_, &stopProfile_);
      }
    };
    // The move at the acceleration a / k^2 and the speed v / k: the path's
    // speed, the orientation and the combined trajectory; its duration and
    // the end of its entry blend.
    const auto planMotion = [&](double k) {
      planPath(args_.a / (k * k), args_.v / k);
      const double Dp = positionMotion_.profileDuration();
      if (entry != 0.0) {
        const double left = (pT - c).norm() - entry;
        orientationEntryTime_ = left > 0.0 ? positionMotion_.timeAtDistanceFromEnd(left) : Dp;
      } else {
        orientationEntryTime_ = defaultOrientationEntryTime();
      }

      // First orientation segment: the current rotation kept for t1.
      double rate = omega.norm();
      if (rate < kSmallestAngularSpeed) rate = 0.0;
      Vector3d axis = R0.transpose() * omega;
      const double n = axis.norm();
      axis = n > 0.0 ? axis / n : Vector3d();
      double t1 = orientationBlendDuration();
      if (!tracked_ && jointConf_ != nullptr && name == builtinName(ID) && !startJointSpeeds_.isZero()) {
        // From motion the tool's rotation is handed over from the rate it
        // has to the rate towards the target orientation within the first
        // segment. Behind a short blend (a cycle or two) that change would
        // ask far more of the wrist than it has: the segment lasts at least
        // as long as the change takes within the joints' acceleration
        // limits.
        t1 = std::max(t1, rotationTakeOverTime(omega, R0, RT, Dp));
      }
      const math::Rotation3d R1 = rate == 0.0 ? R0 : R0 * trajectory::axisAngleMatrix(axis, rate * t1);
      firstRotation_.init(R0, R1);
      firstRotationProfile_ = trajectory::RectProfile(firstRotation_.getAngle(), 0.0, t1, true);
      firstRotationMotion_.init(&firstRotation_, &firstRotationProfile_);

      bool stopOrientation = false;
      double stopDuration = 0.0;
      if (!(r_ > 0.0)) {
        const double phi2 = math::rotationMatrixToRotationVector(R1.transpose() * RT).norm();
        if (!(phi2 / Dp < kSmallestAngularSpeed)) {
          stopOrientation = true;
          stopDuration = stopProfile_.getDuration() - stopProfile_.getStopStartTime();
        }
      }
      combined_.init(&positionMotion_, &firstRotationMotion_, RT, stopOrientation, stopDuration, setpoint_);
      // A small turn of a move that ends at rest keeps in step with the
      // path instead of at a constant rate, so it too is at rest at the end.
      if (!(r_ > 0.0) && !stopOrientation) combined_.followPathSpeed(&stopProfile_);
      duration_ = r_ > 0.0 ? positionMotion_.timeAtDistanceFromEnd(r_) : Dp;
      MoveStretch::Span span;
      span.duration = duration_;
      if (entryLength > 0.0) span.from = pathSpeed.getTimeFromPos(entryLength);
      if (!(r_ > 0.0)) span.stopFrom = stopProfile_.getStopStartTime();
      return span;
    };

    stretch_ = 1.0;
    if (!tracked_ && jointConf_ != nullptr && startJointSpeeds_.isZero()) {
      // From rest the whole turn to the target orientation is made while
      // the path runs: over the first quarter of the path's time the rate
      // rises from zero to about twice the mean rate (angle / Dp), an angular
      // acceleration of about 8 angle / Dp^2. A large turn on a short path
      // would ask more of the joints than they have. The move is slowed
      // then: its acceleration by 1 / k^2 and its speed by 1 / k stretch the
      // path's time by k, and the turn's acceleration falls by 1 / k^2.
      planPath(args_.a, args_.v);
      const double Dp = positionMotion_.profileDuration();
      if (Dp > 0.0) {
        const double angle = math::rotationMatrixToRotationVector(R0.transpose() * RT).norm();
        stretch_ =
            turnFromRestStretch(jointConf_->getJointAccelerationLimits(), angle, Dp, 8.0, kTurnFromRestFraction);
      }
    }
    if (!tracked_ && jointConf_ != nullptr && name == builtinName(ID)) {
      // The whole move is stepped ahead: where a joint would need more than
      // kPlannedAccelerationFraction of its a_max, or run faster than
      // kPlannedSpeedFraction of its speed limit (a large turn of the tool
      // on a short path, from rest or out of a moving start; its stop at
      // the end of the path), the move is slowed further, beyond what its a
      // and v ask (MoveStretch): movep refuses to be slowed by the safety,
      // so it must not run into its limits. movep keeps the speed it starts
      // with: the entry blend out of it is not slowed, the start's
      // look-ahead holds it to the limits (in the same pass). Stepping the
      // whole move costs much of a control cycle: from rest it is left out
      // where the tool's turn cannot ask much of the joints (turnAsksMuch).
      const Vector6d aMax = jointConf_->getJointAccelerationLimits();
      const Vector6d vMax = jointConf_->getJointSpeedLimits();
      const bool moving = !startJointSpeeds_.isZero();
      const double base = stretch_;
      // The probe and the look-ahead step the move many times within this
      // cycle: with the direct joint solve (the cycles that move the arm
      // keep the pseudo-inverse; see BaseCombinedTrajectory::JointSolve).
      const auto step = [&](double dt, runtime::Setpoint& sp) {
        const trajectory::LookAheadSolve solve(&combined_);
        combined_.step(dt, sp, tcp_, links_);
      };
      MoveStretch fit;
      const MoveStretch::Span planned = planMotion(base);
      const double angle = math::rotationMatrixToRotationVector(R0.transpose() * RT).norm();
      const double stopTime = r_ > 0.0 ? 0.0 : stopProfile_.getDuration() - stopProfile_.getStopStartTime();
      // A moving start whose tool does not turn (its rotation rate below
      // kSmallestAngularSpeed, the first orientation segment then starts
      // from rest) asks the joints, past its entry blend and the cycles
      // after it, what a move from rest asks; those first cycles the start's
      // look-ahead steps exactly. The whole move is probed, as from rest,
      // only where its turn can ask much of the joints.
      const bool turning = moving && !(omega.norm() < kSmallestAngularSpeed);
      if (turning || turnAsksMuch(aMax, vMax, angle, positionMotion_.profileDuration(), stopTime)) {
        const StretchedPathSpeed stretched(!(r_ > 0.0), L, args_.a / (base * base), s0, args_.v / base);
        fit = MoveStretch::fit(
            setpoint_, aMax, kPlannedAccelerationFraction, &vMax, kPlannedSpeedFraction, moving,
            [&](double k) { return planMotion(base * k); }, step, [&](double k, double t) { return stretched(k, t); });
      } else if (moving) {
        StartLookAhead look(setpoint_, aMax);
        fit.startWithin = look.run(planned.duration, step, MoveStretch::lookAheadHorizon(planned.from));
        // The look-ahead leaves the move stepped.
        planMotion(base);
      }
      stretch_ = base * fit.k;
      // From a moving state the move's first cycles must go on from the
      // speed the arm has within every joint's acceleration limit: a blend
      // out of the previous move's speed that the joints cannot turn (a
      // tight corner at speed) is refused as the 1 mm blend is, and so is a
      // start too fast for the slowed move ahead.
      if (moving) {
        if (!(fit.peak <= 1.0 && fit.startWithin)) {
          // Out of its own 1 mm blend towards a target behind the motion the
          // move is refused as one that would have to reverse. Otherwise
          // (taking over from a blended move, or a corner ahead or to the
          // side) the arm first comes to rest on the stop steps, from the
          // part of the cycle the motion left, and the move is planned again
          // from there.
          if (unannounced && behind) throw rex::movepReversingException();
          stretch_ = 1.0;
          stoppingFirst_ = true;
          startedInMotion_ = true;
          return;
        }
      }
    } else {
      planMotion(stretch_);
    }

    if (tracked_) {
      setpoint_.targetCode = MOTION_ID;
      setpoint_.originDetail = {};
      setpoint_.modified = true;
      ct.update(setpoint_, makeMotionInfo());
    }
  } catch (...) {
    giveBlendBack();
    handBackTrackingAfterFailure();
    throw;
  }
}

bool movep::turnAsksMuch(const Vector6d& aMax, const Vector6d& vMax, double angle, double Dp, double stopTime) {
  if (!(Dp > 0.0)) return false;
  double a = aMax[0];
  double v = vMax[0];
  for (unsigned j = 1; j < 6; ++j) {
    a = std::min(a, aMax[j]);
    v = std::min(v, vMax[j]);
  }
  // The turn rises to about twice its mean rate over the first quarter of
  // the path's time (8 angle / Dp^2) and, where the move ends at rest,
  // stops within the path's stop.
  const double fastest = 2.0 * angle / Dp;
  double acceleration = 8.0 * angle / (Dp * Dp);
  if (stopTime > 0.0) acceleration = std::max(acceleration, fastest / stopTime);
  // A value that is not a number asks for the probe.
  return !(acceleration <= kProbedTurnShare * a) || !(fastest <= kProbedTurnShare * v);
}

double movep::rotationTakeOverTime(const Vector3d& omega, const math::Rotation3d& R0, const math::Rotation3d& RT,
                                   double Dp) const {
  if (!(Dp > 0.0)) return 0.0;
  // The mean rate towards the target orientation over the move, in the
  // base frame, and the change from the present rate to it as joint speeds.
  const Vector3d mean = R0 * math::rotationMatrixToRotationVector(R0.transpose() * RT) * (1.0 / Dp);
  const Vector3d change = mean - omega;
  const Vector6d dq = kinematics::inverseVelocity(startJointPositions_,
                                                  Vector6d(0.0, 0.0, 0.0, change[0], change[1], change[2]), tcp_, links_);
  const Vector6d aMax = jointConf_->getJointAccelerationLimits();
  double t = 0.0;
  for (unsigned j = 0; j < 6; ++j) {
    if (!(aMax[j] > 0.0)) continue;
    t = std::max(t, std::fabs(dq[j]) / (kTakeOverShare * aMax[j]));
  }
  // The path's own turn and speed change take the rest of the joints'
  // acceleration; a take-over longer than half the path would leave the
  // turn to the target no time (the start's look-ahead then refuses it).
  if (!std::isfinite(t)) return Dp / 2.0;
  return std::min(t, Dp / 2.0);
}

bool movep::restart() {
  // The arm rests now: the move starts again from this setpoint.
  bool finished = false;
  init(finished);
  return finished;
}

double movep::advance(double dt, bool& finished) {
  double preludeTime = 0.0;
  if (stopFirst(StopFirst::WHEN_PLANNED, dt, nullptr, finished, preludeTime)) return preludeTime;
  if (limiting()) throw rex::trajectoryIsScaledException(name);
  runtime::IRuntimeEnvironment& e = env();
  runtime::IComputedTarget& ct = target();
  const runtime::Setpoint& current = ct.getSetpoint();
  setpoint_.positions = current.positions;
  setpoint_.speeds = current.speeds;
  setpoint_.accelerations = current.accelerations;
  setpoint_.index = -1;
  const runtime::Setpoint previous = setpoint_;
  const double given = dt;
  if (duration_ < elapsedTime_ + dt) {
    finished = true;
    dt = duration_ - elapsedTime_;
  }
  if (dt < 0.0) dt = 0.0;
  ct.setBlendMotionId(combined_.isBlending() ? BLEND_MOTION_ID : -1);
  trackedState_ = tracked_ ? trackedFrameState() : FrameState{};

  // A step too short to difference speeds over waits for the next one.
  pendingTime_ += dt;
  if (pendingTime_ >= kSmallestStep) {
    if (tracked_) {
      combined_.stepTracked(pendingTime_, setpoint_, tcp_, links_, trackedState_.pose, trackedState_.twist);
    } else {
      combined_.step(pendingTime_, setpoint_, tcp_, links_);
    }
    pendingTime_ = 0.0;
  }
  setpoint_.targetCode = MOTION_ID;
  setpoint_.originDetail = {};
  setpoint_.modified = true;
  const runtime::TargetMotionSegment info = makeMotionInfo();
  ct.update(setpoint_, info);
  elapsedTime_ += dt;

  if (finished) {
    dev::IRobotDevice* device = e.getRobotDevice();
    if (device != nullptr) e.setStoredMoveEndTime(device->getTime());
    unlockRobotAfterMotion(runtime::continue_motion::KEEP_BLEND);
    if (tracked_) {
      const runtime::MoveContinuationFrame stored = e.getStoredTrackedFrame();
      if (!stored.valid) {
        throw rex::unknownRuntimeErrorException("The " + name +
                                                " command encountered corrupted process tracked frame data.");
      }
      e.setStoredMoveTargetPose(
          (trackedState_.pose * stored.frame.inverse() * math::Transform3d(targetPose_)).toPose());
      e.setStoredTrackedFrame(runtime::MoveContinuationFrame{trackedState_.pose, true});
      writeTrackedSetpoint(trackedState_, previous, dt, info);
    } else if (r_ > 0.0 && name == builtinName(ID)) {
      handOverRest(given - dt);
    }
  }
  storeFrameSpeeds(setpoint_.positions, trackedState_);
  return dt;
}

void movep::handOverRest(double timeLeft) {
  // The rest to the target, or where there is none the part of the cycle
  // the move left, played at its end speed (a whole cycle's step), from
  // where the runtime brakes. Its start check is left until no motion has
  // taken over (see ToolMoveRest.h).
  const Vector6d aMax = jointConf_ != nullptr ? jointConf_->getJointAccelerationLimits() : Vector6d();
  runtime::IMotionRest* rest =
      rest_.handOver(setpoint_, targetTransform_, args_.a / (stretch_ * stretch_), args_.v / stretch_, false,
                     timeLeft, tcp_, links_, jointConf_ != nullptr ? &aMax : nullptr);
  if (rest != nullptr) target().setMotionRest(rest);
}

}  // namespace builtin
