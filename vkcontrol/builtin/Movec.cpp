#include "vkcontrol/builtin/Movec.h"

#include <cmath>
#include <limits>
#include <ostream>
#include <sstream>
#include <stdexcept>

#include "driverH5/dev/IRobotDevice.h"
#include "errorcodes/ErrorCodes.h"
#include "exceptions/ScriptExceptions.h"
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
#include "vkcontrol/runtime/vm/RuntimeEnvironment.h"
#include "vkcontrol/runtime/vm/StructValue.h"
#include "vkcontrol/runtime/vm/Value.h"
#include "vkcontrol/runtime/vm/ValueStack.h"
#include "vkcontrol/runtime/vm/ValueTypes.h"
#include "vkcontrol/trajectory/BlendTrajectoryH5.h"
#include "vkcontrol/trajectory/TargetStopProfile.h"

namespace builtin {

namespace rex = runtime_exception;
using math::Transform3d;
using math::Vector3d;
using math::Vector6d;

namespace {

// Below this time step the combined trajectory is not stepped (its
// accelerations are differenced over the step).
constexpr double kSmallestStep = 1e-9;

using BlendWarning = errorcodes::ERROR_ARG<errorcodes::BLEND_WARNINGS, 171u, void>;
constexpr std::uint32_t kWaypointSkipped = 0;
constexpr std::uint32_t kBlendRadiusTooSmall = 1;

// The direction in which the circle through start, via and end leaves the
// start towards the via point (not normalised): inverted about the start,
// the circle becomes the line through the images of via and end, and the
// arc's start runs along it from the end's image to the via's.
Vector3d arcStartTangent(const Vector3d& start, const Vector3d& via, const Vector3d& end) {
  const Vector3d v = via - start;
  const Vector3d e = end - start;
  const double vv = math::dot(v, v);
  const double ee = math::dot(e, e);
  if (!(vv > 0.0) || !(ee > 0.0)) return vv > 0.0 ? v : e;
  return v / vv - e / ee;
}

}  // namespace

movec::movec(const configuration::IJointConf* jointConf, const configuration::IToolConf* toolConf)
    : builtin_with_frame_tracking<move>(MotionDescriptor{1, kMotionId, 6}, jointConf, toolConf) {
  name = builtinName(ID);
  requiredArgumentCount = 2;
  optionalArgumentCount = 4;
  argumentNames = {"pose_via", "pose_to", "a", "v", "r", "mode"};
}

void movec::pushDefaultArguments(runtime::ValueStack& heap) {
  if (toolConf_ == nullptr) throw rex::unknownRuntimeErrorException(name + " has no tool configuration");
  heap.pushFloat(toolConf_->getDefaultToolAcceleration());
  heap.pushFloat(toolConf_->getDefaultToolSpeed());
  heap.pushFloat(0.0);
  heap.pushInt(0);
}

void movec::popTarget(runtime::ValueStack& stack, bool via, Arguments& s) {
  const char* typeError = via ? "unknown value type on the stack(2)" : "unknown value type on the stack(1)";
  if (stack.empty()) throw rex::moveArgumentTypeException(name, typeError);
  MoveGoal g;
  popMoveGoal(stack, name, typeError, g, via ? "pose_via" : "pose_to");
  if (via) {
    s.viaKind = g.kind;
    s.viaJointPositions = g.jointTarget;
    // Only the via point's position is used.
    s.viaPosition = Vector3d(g.pose[0], g.pose[1], g.pose[2]);
    s.viaGoalName = g.goalName;
    s.viaFrameName = g.frameName;
  } else {
    s.kind = g.kind;
    s.jointTarget = g.jointTarget;
    s.pose = g.pose;
    s.goalName = g.goalName;
    s.frameName = g.frameName;
  }
}

void movec::popArguments(runtime::ValueStack& stack) {
  // Everything goes into the staged arguments: this thread may not hold the
  // robot, and the running move's targets must stay as they are.
  Arguments s = staged_;
  s.goalName.clear();
  s.frameName.clear();
  s.viaGoalName.clear();
  s.viaFrameName.clear();
  s.mode = stack.popInt();
  if (s.mode != UNCONSTRAINED && s.mode != FIXED) throw rex::invalidRotationModeException(s.mode);
  s.r = stack.popFloat();
  s.v = stack.popFloat();
  s.a = stack.popFloat();
  checkNumberArgument(s.a, name, "a");
  checkNumberArgument(s.v, name, "v");
  checkNumberArgument(s.r, name, "r");
  popTarget(stack, false, s);
  popTarget(stack, true, s);
  checkTargets(s);
  staged_ = s;
}

void movec::setArguments(const Vector6d& viaPose, const Vector6d& endPose, double a, double v, double r,
                         const std::string& viaFrame, const std::string& endFrame, std::int32_t mode) {
  if (mode != UNCONSTRAINED && mode != FIXED) throw rex::invalidRotationModeException(mode);
  Arguments& s = staged_;
  s.viaPosition = Vector3d(viaPose[0], viaPose[1], viaPose[2]);
  s.pose = endPose;
  s.kind = POSE_TARGET;
  s.viaKind = POSE_TARGET;
  s.goalName.clear();
  s.viaGoalName.clear();
  s.frameName = endFrame;
  s.viaFrameName = viaFrame;
  s.a = a;
  s.v = v;
  s.r = r;
  s.mode = mode;
}

void movec::checkTargets(const Arguments& s) const {
  checkGoalName(s.kind, s.goalName);
  checkReferenceFrame(s.kind, s.frameName);
  checkGoalName(s.viaKind, s.viaGoalName);
  checkReferenceFrame(s.viaKind, s.viaFrameName);
}

trajectory::MovecTrajectory* movec::selectTrajectory(std::int32_t mode) {
  if (mode == UNCONSTRAINED) return &unconstrainedTrajectory_;
  return &fixedTrajectory_;
}

trajectory::BaseCombinedTrajectory* movec::getCombinedTrajectory() const {
  return trajectory_ == nullptr ? nullptr : trajectory_->getCombinedTrajectory();
}

void movec::resolveViaPoint() {
  if (args_.viaKind == POSE_TARGET) {
    const Vector6d p = poseToBase(Vector6d(args_.viaPosition[0], args_.viaPosition[1], args_.viaPosition[2], 0, 0, 0),
                                  args_.viaFrameName);
    args_.viaPosition = Vector3d(p[0], p[1], p[2]);
  } else if (args_.viaKind == NAMED_TARGET) {
    const Vector6d p = poseToBase(Vector6d(), args_.viaGoalName);
    args_.viaPosition = Vector3d(p[0], p[1], p[2]);
  }
}

void movec::init(bool& finished) {
  startBase(finished);
  startAtCallTime();
  // This call holds the robot now: its arguments become the move's, and
  // nothing of an earlier call stays.
  args_ = staged_;
  trajectory_ = nullptr;
  stoppingFirst_ = false;
  // The rest the previous call of this builtin handed to the runtime stays:
  // a call that fails in its start (or finishes there) leaves it to be
  // played. The end of this call plans it afresh.
  blendEntryDistance_ = 0.0;
  duration_ = 0.0;
  targetKind_ = args_.kind;
  targetJointPositions_ = args_.jointTarget;
  targetPose_ = args_.kind == NAMED_TARGET ? Vector6d() : args_.pose;
  goalName_ = args_.goalName;
  referenceFrameName_ = args_.frameName;
  frameStateProvider_.reset();
  previousFrameSpeed_ = Vector6d();
  previousFrameSpeedScaled_ = Vector6d();
  trackedState_ = FrameState{};
  try {
    plan(finished);
  } catch (...) {
    trajectory_ = nullptr;
    giveBlendBack();
    handBackTrackingAfterFailure();
    throw;
  }
}

bool movec::restart() {
  // The arm stands now: the move starts again from this setpoint.
  bool finished = false;
  stoppingFirst_ = false;
  startBase(finished);
  trajectory_ = nullptr;
  blendEntryDistance_ = 0.0;
  duration_ = 0.0;
  rest_.clear();
  try {
    plan(finished);
  } catch (...) {
    trajectory_ = nullptr;
    giveBlendBack();
    handBackTrackingAfterFailure();
    throw;
  }
  return finished;
}

void movec::pushWarning(const errorcodes::ErrorBase& warning, bool lowPriority) {
  runtime::IRuntimeMessageQueue* queue = env().getMessageQueue();
  if (lowPriority) {
    pushLowPriorityMotionWarning(queue, warning);
    return;
  }
  if (!pushMotionWarning(queue, warning)) {
    utility::log(utility::LOG_ERROR, "%s", "Failed to push movec blend warning as the queue was full.");
  }
}

void movec::finishAtOnce(bool& finished) {
  finished = true;
  unlockRobotAfterMotion(runtime::continue_motion::KEEP_BLEND);
  const runtime::TargetMotionSegment info = makeMotionInfo();
  target().getMotionInfo().firstSegment() = info;
  target().getMotionInfo().secondSegment() = runtime::TargetMotionSegment();
  if (frameTracked()) writeCurrentSetpoint(kMotionId, info);
}

void movec::plan(bool& finished) {
  runtime::IRuntimeEnvironment& e = env();
  runtime::IComputedTarget& ct = target();
  ct.setSkipBlend(false);

  // 3. A frame tracked by the tracker: the move takes it over.
  motion_control::frame_tracking::FrameTracker* tracker = findFrameTracker();
  if (tracker != nullptr && tracker->isTracking()) {
    if (tracker->isFollowing() && e.isMoveContinuationCurrent()) {
      e.setMoveContinuationPose(
          (tracker->trackedFrameTransform() * Transform3d(e.getMoveContinuationPose())).toPose());
    }
    setpoint_ = trackedStartSetpoint();
  }
  // 4. The frame's state (identity and zero without tracking).
  trackedState_ = frameTracked() ? trackedFrameState() : FrameState{};
  const Transform3d Tinv = trackedState_.pose.inverse();
  const bool tracked = frameTracked();

  // 5. and 6. Both points in the base frame.
  if (args_.kind == POSE_TARGET) {
    targetPose_ = poseToBase(args_.pose, args_.frameName);
    referenceFrameName_ = "base";
  } else if (args_.kind == NAMED_TARGET) {
    targetPose_ = poseToBase(Vector6d(), args_.goalName);
    referenceFrameName_ = "base";
  }
  // A restart after the stop keeps the points as resolved at the start.
  if (!isRestartPending()) resolveViaPoint();

  // 7. A single-stepping thread ends every move at its end point.
  if (e.isSingleStepMode()) args_.r = 0.0;

  // 8. Kinematics.
  const configuration::RobotKinematicModel* model = e.getKinematicModel();
  if (model == nullptr) throw rex::unknownRuntimeErrorException(name + " called without kinematic model");
  links_ = model->getCalibratedLinks();
  tcp_ = e.getTcpOffset();
  startTransform_ = kinematics::forwardKinematics(setpoint_.positions, tcp_, links_);
  if (tracked) startTransform_ = Tinv * startTransform_;
  if (args_.kind == JOINT_TARGET) {
    targetTransform_ = kinematics::forwardKinematics(args_.jointTarget, tcp_, links_);
    targetPose_ = targetTransform_.toPose();
  } else {
    targetTransform_ = Transform3d(targetPose_);
  }
  if (tracked) targetTransform_ = Tinv * targetTransform_;
  if (args_.viaKind == JOINT_TARGET) {
    args_.viaPosition = kinematics::forwardKinematicsPosition(args_.viaJointPositions, tcp_, links_);
  }
  if (tracked) args_.viaPosition = Tinv * args_.viaPosition;

  // 9. Too short, or a blend radius beyond the whole move.
  const Vector3d& startPosition = startTransform_.translation;
  const Vector3d& endPosition = targetTransform_.translation;
  const double d = (startPosition - endPosition).norm();
  if (d < kShortestMove || args_.r > d) {
    finishAtOnce(finished);
    return;
  }

  // 10. The tool's start speed.
  Vector6d twist = kinematics::forwardVelocity(setpoint_.positions, setpoint_.speeds, tcp_, links_);
  if (tracked) twist = kinematics::speedInMovingFrame(trackedState_.pose, trackedState_.twist, startTransform_, twist);
  const Vector3d linear(twist[0], twist[1], twist[2]);
  const double speed = linear.norm();

  // 11. How the arc is entered.
  trajectory::BlendTrajectoryH5& blend = blendBuilder();
  bool cornerChecks = false;
  bool haveCorner = false;
  Transform3d corner = startTransform_;
  if (e.isMoveContinuationCurrent()) {
    corner = Transform3d(e.getMoveContinuationPose());
    if (tracked) {
      const runtime::MoveContinuationFrame stored = e.getMoveContinuationFrame();
      corner = (stored.valid ? stored.frame.inverse() : Tinv) * corner;
    }
    haveCorner = true;
  } else if (blend.isBlendPending()) {
    if (!tracked) {
      corner = kinematics::forwardKinematics(blend.waypointJointAngles(), tcp_, links_);
    } else {
      if (!blend.waypointIsPose()) throw rex::frameTrackingUnsupportedBlendEntryException(name);
      corner = blend.waypointTransform();
    }
    takePreparedBlend();
    haveCorner = true;
  }
  if (haveCorner) {
    if (speed < kMovingSpeed) {
      corner = startTransform_;
    } else {
      cornerChecks = true;
    }
  } else if (speed >= kMovingSpeed && !tracked && name == builtinName(ID) &&
             blendTurnTooSharp(jointConf_, setpoint_.positions, linear,
                               arcStartTangent(startPosition, args_.viaPosition, endPosition), kDefaultBlendEntry,
                               tcp_, links_)) {
    // Moving, nothing to blend from, and the arc starts in a direction the
    // 1 mm blend cannot turn to within the joints' acceleration limits (it
    // starts behind the motion, at speed). The arm first comes to rest on
    // the stop steps of a move started in motion, and the move is planned
    // again from there.
    stoppingFirst_ = true;
    startedInMotion_ = true;
    ct.getMotionInfo().firstSegment() = makeMotionInfo();
    return;
  } else if (speed >= kMovingSpeed) {
    // Moving, but nothing to blend from: a corner 1 mm ahead.
    corner = startTransform_;
    corner.translation = startPosition + linear * (kDefaultBlendEntry / speed);
    blendEntryDistance_ = kDefaultBlendEntry;
    pushWarning(BlendWarning(kBlendRadiusTooSmall), true);
  }
  if (cornerChecks) {
    if (args_.r > (corner.translation - endPosition).norm()) {
      pushWarning(BlendWarning(kWaypointSkipped), false);
      finishAtOnce(finished);
      return;
    }
    blendEntryDistance_ = (startPosition - corner.translation).norm();
    if (blendEntryDistance_ < kSmallestBlendEntry) throw rex::blendRadiusTooSmallException(name);
  }
  corner_ = corner;

  // 12. and 13. The trajectory through the corner, the via and the end
  // point. a and v go in as given; the speed profile handles what is not
  // positive. A profile that refuses its arguments outright is reported as
  // the script's error, not as an error of the controller.
  trajectory::MovecTrajectory* chosen = selectTrajectory(args_.mode);
  arcStretch_ = 1.0;
  // Without a blend out the move comes to rest at its end point.
  const bool toRest = endsAtRest();
  chosen->setStopAtEnd(toRest);
  try {
    chosen->init(setpoint_, corner, startTransform_, targetTransform_, args_.viaPosition, twist, blendEntryDistance_,
                 args_.a, args_.v);
  } catch (const std::out_of_range& ex) {
    std::string text = name;
    text += ": ";
    text += ex.what();
    throw rex::unknownRuntimeErrorException(text);
  }
  trajectory_ = chosen;

  // The arc is taken at the tool's acceleration a and speed v, but the
  // joints turn the tool round the circle too: on a tight arc at speed that
  // asks them for more acceleration than they have (about v^2 / radius at
  // the tool), and the time scale could only slow it once it is too late (a
  // joint braking at its limit brakes harder still while the scale falls),
  // nor leave a stop room to brake within the limits. The whole arc is
  // stepped ahead; where a joint needs more than kArcAccelerationFraction of
  // its a_max the move is slowed, its acceleration to a / k^2 and its speed
  // to v / k (MoveStretch), from rest and from a moving start alike.
  //
  // From a moving state the arc's first cycles must also go on from the
  // speed the arm has within every joint's acceleration limit (a blend out
  // of a blended move's speed, or the 1 mm blend, may ask more: a tight
  // turn, or a fast rotation of the tool to turn round). Where they cannot,
  // or where even the slowed arc asks a joint for more than its a_max (a
  // start too fast for the tight part ahead), the arm first comes to rest
  // on the stop steps and the move is planned again from there, as where
  // the 1 mm blend cannot turn.
  if (!tracked && jointConf_ != nullptr && name == builtinName(ID)) {
    const Vector6d aMax = jointConf_->getJointAccelerationLimits();
    const bool moving = !setpoint_.speeds.isZero();
    const double radius = toRest ? 0.0 : args_.r;
    const auto planArc = [&](double k) {
      chosen->init(setpoint_, corner, startTransform_, targetTransform_, args_.viaPosition, twist, blendEntryDistance_,
                   args_.a / (k * k), args_.v / k);
      MoveStretch::Span span;
      span.duration = chosen->endTime(radius);
      // The blend in from the present motion runs at the speed the arm has.
      if (moving) span.from = chosen->getPathSpeedProfile().getTimeFromPos(chosen->getFirstCompositeLength());
      // A move that ends at rest stops with its path's stop.
      const auto* stop = dynamic_cast<const trajectory::TargetStopProfile*>(&chosen->getPathSpeedProfile());
      if (toRest && stop != nullptr) span.stopFrom = stop->getStopStartTime();
      return span;
    };
    // The probe and the look-ahead step the arc a hundred times within this
    // cycle: with the direct joint solve (the cycles that move the arm keep
    // the pseudo-inverse; see BaseCombinedTrajectory::JointSolve).
    const auto step = [&](double dt, runtime::Setpoint& sp) {
      trajectory::BaseCombinedTrajectory* combined = chosen->getCombinedTrajectory();
      if (combined == nullptr) return;
      const trajectory::LookAheadSolve solve(combined);
      combined->step(dt, sp, tcp_, links_);
    };
    const double pathLength = chosen->getActivePath() != nullptr ? chosen->getActivePath()->getLength() : 0.0;
    const StretchedPathSpeed stretched(chosen->stopsAtEnd(), pathLength, args_.a, speed, args_.v);
    const auto pathSpeed = [&](double k, double t) { return stretched(k, t); };
    const MoveStretch fit =
        MoveStretch::fit(setpoint_, aMax, kArcAccelerationFraction, nullptr, 1.0, moving, planArc, step, pathSpeed);
    arcStretch_ = fit.k;
    if (moving) {
      if (!(fit.peak <= 1.0 && fit.startWithin)) {
        trajectory_ = nullptr;
        arcStretch_ = 1.0;
        stoppingFirst_ = true;
        startedInMotion_ = true;
        ct.getMotionInfo().firstSegment() = makeMotionInfo();
        return;
      }
    }
  }

  // 14. The fixed mode's end orientation is the one it reaches.
  if (args_.mode == FIXED) {
    targetPose_ = fixedTrajectory_.endPose();
    if (tracked) targetPose_ = (trackedState_.pose * Transform3d(targetPose_)).toPose();
  }
  // 15. to 17.
  duration_ = trajectory_->endTime(toRest ? 0.0 : args_.r);
  ct.getMotionInfo().firstSegment() = makeMotionInfo();
  ct.getMotionInfo().secondSegment() = runtime::TargetMotionSegment();
  e.setMoveContinuationPose(targetPose_);

  // 18.
  if (!tracked) {
    e.setMoveContinuationFrame(runtime::MoveContinuationFrame{Transform3d(), false});
    return;
  }
  e.setMoveContinuationFrame(runtime::MoveContinuationFrame{trackedState_.pose, true});
  setpoint_.targetCode = kMotionId;
  setpoint_.originDetail = {};
  setpoint_.modified = true;
  ct.update(setpoint_, makeMotionInfo());
}

double movec::advance(double dt, bool& finished) {
  runtime::IRuntimeEnvironment& e = env();
  runtime::IComputedTarget& ct = target();
  double preludeTime = 0.0;
  if (stopFirst(StopFirst::WHEN_PLANNED, dt, nullptr, finished, preludeTime)) return preludeTime;
  // 1.
  double used = dt;
  if (elapsedTime_ + dt > duration_) {
    finished = true;
    used = duration_ - elapsedTime_;
  }
  // 2.
  const runtime::Setpoint previous = ct.getSetpoint();
  setpoint_.positions = previous.positions;
  setpoint_.speeds = previous.speeds;
  setpoint_.accelerations = previous.accelerations;
  setpoint_.index = -1;
  // 3.
  if (trajectory_ != nullptr && args_.mode == UNCONSTRAINED && trajectory_->isInFirstOrientationSegment()) {
    ct.setBlendMotionId(kBlendMotionId);
  } else {
    ct.setBlendMotionId(-1);
  }
  // 4.
  const bool tracked = frameTracked();
  trackedState_ = tracked ? trackedFrameState() : FrameState{};
  // 5. A (nearly) empty step leaves the setpoint where it is: the
  // trajectory differences its accelerations over the step.
  const configuration::RobotKinematicModel* model = e.getKinematicModel();
  if (model == nullptr) throw rex::unknownRuntimeErrorException(name + " called without kinematic model");
  links_ = model->getCalibratedLinks();
  tcp_ = e.getTcpOffset();
  trajectory::BaseCombinedTrajectory* combined = getCombinedTrajectory();
  if (combined != nullptr && used > kSmallestStep) {
    combined->stepTracked(used, setpoint_, tcp_, links_, trackedState_.pose, trackedState_.twist);
  }
  // 6.
  setpoint_.targetCode = kMotionId;
  setpoint_.originDetail = {};
  setpoint_.modified = true;
  ct.update(setpoint_, makeMotionInfo());
  // 7.
  elapsedTime_ += used;
  // 8.
  if (finished) {
    dev::IRobotDevice* device = e.getRobotDevice();
    if (device != nullptr) e.setMoveContinuationTime(device->getTime());
    unlockRobotAfterMotion(runtime::continue_motion::KEEP_BLEND);
    if (tracked) {
      const runtime::MoveContinuationFrame stored = e.getMoveContinuationFrame();
      if (!stored.valid) {
        std::string text = "The ";
        text += name;
        text += " command encountered corrupted process tracked frame data.";
        throw rex::unknownRuntimeErrorException(text);
      }
      e.setMoveContinuationPose(
          (trackedState_.pose * stored.frame.inverse() * Transform3d(targetPose_)).toPose());
      e.setMoveContinuationFrame(runtime::MoveContinuationFrame{trackedState_.pose, true});
      writeTrackedSetpoint(trackedState_, previous, used, makeMotionInfo());
    } else if (!endsAtRest() && name == builtinName(ID)) {
      // A blended end: the rest of the arc, for the runtime to play when no
      // motion takes over. Where the arc left is too short to stop on from
      // the arm's speed the joints go to the end point's joints within their
      // limits; where there is no rest at all, the part of the cycle the
      // move left is played at its end speed, and the runtime brakes from
      // there (see ToolMoveRest.h).
      const Vector6d aMax = jointConf_ != nullptr ? jointConf_->getJointAccelerationLimits() : Vector6d();
      const Vector6d vMax = jointConf_ != nullptr ? jointConf_->getJointSpeedLimits() : Vector6d();
      runtime::IMotionRest* rest =
          rest_.handOver(setpoint_, Transform3d(targetPose_), args_.a / (arcStretch_ * arcStretch_),
                         args_.v / arcStretch_, true, dt - used, tcp_, links_,
                         jointConf_ != nullptr ? &aMax : nullptr, jointConf_ != nullptr ? &vMax : nullptr);
      if (rest != nullptr) ct.setMotionRest(rest);
    }
  }
  // 9.
  storeFrameSpeeds(setpoint_.positions, trackedState_);
  return used;
}

runtime::TargetMotionSegment movec::makeMotionInfo() const {
  runtime::TargetMotionSegment segment;
  if (frameTracked()) {
    segment.setPoseTarget((trackedState_.pose * targetTransform_).toPose());
  } else {
    segment.setPoseTarget(targetPose_);
  }
  segment.motionType = motionDescriptor_.type;
  segment.frame = environment() != nullptr ? environment()->getTcpOffset() : Transform3d();
  segment.motionTag = target().getBlendMotionId();
  return segment;
}

void movec::print(std::ostream& out) const {
  out << "movec(";
  if (args_.kind == JOINT_TARGET) {
    out << args_.jointTarget;
  } else {
    const std::ios_base::fmtflags flags = out.flags();
    out << std::showpoint << "[";
    for (unsigned j = 0; j < 6; ++j) out << (j > 0 ? ", " : "") << targetPose_[j];
    out << "]";
    out.flags(flags);
  }
  out << ", a=" << args_.a << ", v=" << args_.v;
  if (args_.r > 0.0) out << ", r=" << args_.r;
  out << ")";
}

}  // namespace builtin
