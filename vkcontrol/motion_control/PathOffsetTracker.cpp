/*
 * Turns a path offset given in a chosen reference frame into a filtered offset and velocity for
 * the TCP in each control cycle. setPathOffset() stores the offset in its own frame's coordinates;
 * update() rotates it to base axes, filters it, derives the velocity and expresses the result in
 * TCP axes. What update() leaves behind is read by getPathOffset(), applyToSpeed() and the free
 * functions at the end, which find the tracker through the environment. enable() clears this
 * state, so an offset has to be set after it, and an active update() needs the environment to be
 * set.
 */
#include "vkcontrol/motion_control/PathOffsetTracker.h"

#include <cmath>
#include <stdexcept>
#include <typeinfo>

#include "errorcodes/ErrorArg.h"
#include "errorcodes/ErrorCodes.h"
#include "exceptions/ScriptExceptions.h"
#include "math/Quaternion.h"
#include "math/VectorFunctions.h"
#include "utility/Log.h"
#include "vkcontrol/actin/wrapper/IActinState.h"
#include "vkcontrol/actin/wrapper/IWorldModelFrames.h"
#include "vkcontrol/kinematics/Kinematics.h"

namespace motion_control {

namespace {

using PathOffsetError = errorcodes::ERROR_ARG<errorcodes::PATH_OFFSET_DELTA_TOO_HIGH, 219u, void>;

math::Vector3d linearOf(const math::Vector6d& v) { return math::Vector3d(v[0], v[1], v[2]); }
math::Vector3d angularOf(const math::Vector6d& v) { return math::Vector3d(v[3], v[4], v[5]); }
math::Vector6d join(const math::Vector3d& a, const math::Vector3d& b) {
  return math::Vector6d(a[0], a[1], a[2], b[0], b[1], b[2]);
}
// Compares each component, not the length. A NaN component makes the result false, so such a
// vector does not count as negligible.
bool isNegligible(const math::Vector3d& v, double tolerance) {
  return std::fabs(v[0]) <= tolerance && std::fabs(v[1]) <= tolerance && std::fabs(v[2]) <= tolerance;
}
math::Quaternion quaternionOf(const math::Vector3d& rotationVector) {
  math::Quaternion q;
  q.fromRotationVector(rotationVector);
  return q;
}
math::Transform3d translationTo(const math::Vector3d& p) {
  return math::Transform3d(math::Rotation3d::identity(), p);
}

// Being noreturn, it can end a branch of a function that has to return a value.
[[noreturn]] void illegalType(const char* function) {
  utility::log(utility::LOG_ERROR, "PathOffsetTracker::%s Illegal Path Offset Type", function);
  throw runtime_exception::pathOffsetInvalidOffsetTypeException();
}

}  // namespace

// The filter coefficient, the maximum offsets and the environment are left as they are.
void PathOffsetTracker::reset() {
  rawOffset_ = math::Vector6d();
  targetOffset_ = math::Vector6d();
  filteredOffset_ = math::Vector6d();
  // Cleared as well, so that no stale rotation reaches applyToSpeed or the
  // next scaled update.
  appliedOffset_ = math::Vector6d();
  type_ = NONE;
  tcpPose_ = math::Transform3d();
  tcpSpeed_ = math::Vector6d();
  motionDirection_ = math::Vector3d();
  offsetInTcp_ = math::Vector6d();
  offsetVelocity_ = math::Vector6d();
  frameName_.clear();
  enabled_ = false;
}

void PathOffsetTracker::enable() {
  // reset() also clears enabled_, so the flag has to be set after it.
  reset();
  enabled_ = true;
}

// Only the pointer is stored, so the environment must outlive its use here; null detaches the
// tracker.
void PathOffsetTracker::setEnvironment(IPathOffsetEnvironment* environment) {
  environment_ = environment;
  hasEnvironment_ = environment != nullptr;
}

void PathOffsetTracker::setAlphaFilter(double alpha) {
  // With 0 the filtered offset stays where it is, with 1 it takes the target in one cycle. The
  // negated test refuses NaN.
  if (!(alpha >= 0.0 && alpha <= 1.0)) throw runtime_exception::pathOffsetInvalidFilterSettingsException();
  alpha_ = alpha;
}

// The values are not checked here. A negative maximum makes setPathOffset() refuse every offset,
// and 0 admits only a zero one. An offset already stored is not tested again.
void PathOffsetTracker::setMaxOffset(double position, double orientation) {
  maxPositionOffset_ = position;
  maxOrientationOffset_ = orientation;
}

errorcodes::ErrorBase PathOffsetTracker::getLimitError(int limit) const {
  switch (limit) {
    case LIMIT_NONE:
      return errorcodes::ErrorBase();
    case LIMIT_JOINT_SPEED:
    case LIMIT_TOOL_SPEED:
    case LIMIT_MOMENTUM:
      // The violated limit's number travels as the argument of the error.
      return PathOffsetError(static_cast<uint32_t>(limit));
    default:
      throw std::runtime_error("Can't find Error Code");
  }
}

runtime::RuntimeException PathOffsetTracker::makeOverloadException() const {
  return runtime_exception::pathOffsetMaxOverloadException();
}

bool PathOffsetTracker::isMotionFrameUndefined(int32_t type) const {
  // The other types do not depend on the direction of motion and are never undefined.
  return type == MOTION && isNegligible(motionDirection_, 1e-6);
}

// All checks come before the first assignment, so a refused call leaves the previous offset in
// force.
void PathOffsetTracker::setPathOffset(const math::Vector6d& offset, int32_t type, const std::string& frameName) {
  if (!isValidOffsetType(type)) illegalType("setPathOffset");
  // Accepted only when the lengths are at most the maxima: a NaN offset or
  // a NaN maximum fails closed.
  if (!(linearOf(offset).norm() <= maxPositionOffset_)) {
    utility::log(utility::LOG_ERROR, "PathOffsetTracker: Maximum position offset exceeded");
    throw runtime_exception::pathOffsetMaxPositionOffsetException();
  }
  if (!(angularOf(offset).norm() <= maxOrientationOffset_)) {
    utility::log(utility::LOG_ERROR, "PathOffsetTracker: Maximum orientation offset exceeded");
    throw runtime_exception::pathOffsetMaxOrientationOffsetException();
  }
  if (type != NAMED_FRAME && frameName != "base") throw runtime_exception::referenceCoordinateSystemInvalidException();
  if (type == TOOL_POINT) {
    // About the TCP point: P^-1 * O^-1 * P with P the translation to the TCP.
    const math::Transform3d p = translationTo(tcpPose_.translation);
    // The TCP position is the one stored at the time of this call, so later motion does not change
    // the result. With the TCP at (1, 0, 0), a quarter turn about z becomes the translation (-1,
    // -1, 0) with a turn of -90 degrees.
    const math::Vector6d converted = (p.inverse() * math::Transform3d(offset).inverse() * p).toPose();
    rawOffset_ = converted;
    targetOffset_ = converted;
    type_ = BASE;
    return;
  }
  // Kept unrotated, because the frame may turn while the offset stands; update() rotates it anew
  // each cycle. targetOffset_, which getPathOffset() reads, follows only then.
  rawOffset_ = offset;
  type_ = type;
  if (type == NAMED_FRAME) frameName_ = frameName;
}

// The columns of the result are the frame's axes in base coordinates, so it takes offset
// coordinates to base. update() applies it as it is, getPathOffset() applies its transpose.
math::Rotation3d PathOffsetTracker::getRotationBaseToRaw(int32_t type) const {
  switch (type) {
    case BASE:
      return math::Rotation3d::identity();
    case TOOL:
      return tcpPose_.rotation;
    case MOTION:
      return getMotionFrame();
    case NAMED_FRAME: {
      // A named frame offset can be set and read before the tracker is
      // attached; without the world model there is no frame to read.
      if (environment_ == nullptr) throw runtime_exception::pathOffsetNotEnabledException();
      actin::interfaces::IWorldModelFrames& frames = environment_->getWorldModelFrames();
      if (environment_->getActinState().isBelowFlange(frameName_))
        return frames.getPose(environment_->getJointPositions(), frameName_, "base").rotation;
      return frames.getPose(frameName_, "base").rotation;
    }
    // TOOL_POINT would end here too. setPathOffset() stores it as BASE and getPathOffset() handles
    // it before asking for a rotation.
    default:
      illegalType("getRotationBaseToRaw");
  }
}

// x follows the motion, y is the TCP z-axis cross x, and z completes a right-handed frame on the
// TCP z side. For motion along (1, 0, 0) with the TCP z-axis at (0, 0, -1), y is (0, -1, 0) and z
// is (0, 0, -1).
math::Rotation3d PathOffsetTracker::getMotionFrame() const {
  if (isMotionFrameUndefined(MOTION)) return math::Rotation3d::identity();
  const math::Vector3d x = motionDirection_.normalized();
  const math::Vector3d zTcp(tcpPose_.rotation(0, 2), tcpPose_.rotation(1, 2), tcpPose_.rotation(2, 2));
  const math::Vector3d s = math::cross(zTcp, x);
  // With the two axes parallel the cross product vanishes and no y direction can be derived from
  // it.
  if (isNegligible(s, 1e-6)) {
    utility::log(utility::LOG_ERROR, "PathOffsetTracker: Motion axis parallel to TCP z-axis");
    throw runtime_exception::pathOffsetMotionAxesParallelException();
  }
  const math::Vector3d y = s.normalized();
  const math::Vector3d z = math::cross(x, y).normalized();
  return math::Rotation3d(x[0], y[0], z[0], x[1], y[1], z[1], x[2], y[2], z[2]);
}

// Gives the direction relative to the tracked frame, if there is one. A TCP moving at exactly the
// frame's velocity yields zero, and update() then keeps the last direction. It reads tcpPose_, so
// update() stores the new pose first.
math::Vector3d PathOffsetTracker::motionDirectionOf(const math::Vector6d& speed) const {
  math::Vector3d d = linearOf(speed);
  IOffsetProvider* frameTracker = environment_->getOffsetProvider(FRAME_TRACKER_INDEX);
  const bool tracking =
      (frameTracker != nullptr && frameTracker->tracksMovingFrame()) || !environment_->getMotionFrameName().empty();
  if (tracking) {
    math::Transform3d framePose;
    math::Vector6d frameTwist;
    environment_->getTrackedFrameMotion(framePose, frameTwist);
    const math::Vector3d r = tcpPose_.translation - framePose.translation;
    // The cross product is the velocity that the frame's rotation gives to a point at the TCP,
    // with r as the lever arm.
    d = d * environment_->getSafetyTimeScale() - linearOf(frameTwist) - math::cross(angularOf(frameTwist), r);
  }
  return d;
}

OffsetUpdate PathOffsetTracker::update(const math::Transform3d& pose, const math::Vector6d& speed, double scale,
                                       bool scaled) {
  // An inactive tracker ignores the arguments and repeats its last stored results.
  if (!isActive()) return OffsetUpdate{math::Transform3d(offsetInTcp_), offsetVelocity_, tcpPose_, tcpSpeed_};
  tcpPose_ = pose;
  tcpSpeed_ = speed;
  if (!hasValidOffsetType()) {
    offsetInTcp_ = math::Vector6d();
    offsetVelocity_ = math::Vector6d();
    return OffsetUpdate{math::Transform3d(), offsetVelocity_, tcpPose_, tcpSpeed_};
  }

  const math::Vector3d d = motionDirectionOf(speed);
  // The last direction is kept through a standstill, so the motion frame does not collapse when
  // the program pauses.
  if (!isNegligible(d, 1e-6)) motionDirection_ = d;

  if (isMotionFrameUndefined(type_)) {
    // Before any motion a MOTION offset has no axes, so the filter is steered towards zero.
    targetOffset_ = math::Vector6d();
  } else {
    const math::Rotation3d r = getRotationBaseToRaw(type_);
    targetOffset_ = math::rotateVector6(r, rawOffset_);
  }

  const double dt = OFFSET_CONTROL_PERIOD;
  const math::Vector6d previous = filteredOffset_;
  // First-order low-pass: with alpha 0.25 and a target of 0.1 m, a start at 0 gives 0.025 m, then
  // 0.04375 m.
  const math::Vector3d translation = linearOf(previous) * (1.0 - alpha_) + linearOf(targetOffset_) * alpha_;
  const math::Quaternion qPrevious = quaternionOf(angularOf(previous));
  // Rotation vectors do not blend linearly in general, so the orientation is interpolated between
  // quaternions with the same coefficient.
  const math::Quaternion qFiltered = math::Quaternion::slerp(qPrevious, quaternionOf(angularOf(targetOffset_)), alpha_);
  filteredOffset_ = join(translation, math::rotationVectorFromQuaternion(qFiltered));

  const math::Rotation3d rFiltered = qFiltered.toRotationMatrix();
  const math::Rotation3d rPrevious = qPrevious.toRotationMatrix();
  // New rotation times the inverse of the old one is the step in base axes, matching the base-axis
  // translation. A translation step of 0.001 m over 0.002 s gives 0.5 m/s.
  const math::Vector3d rotationStep = math::rotationMatrixToRotationVector(rFiltered * rPrevious.transpose());
  offsetVelocity_ = join((translation - linearOf(previous)) * (1.0 / dt), rotationStep * (1.0 / dt));

  // Under time scaling the applied offset is integrated from the scaled velocity, while the filter
  // itself advances unscaled. At scale 0.5 a filter step of 1 mm moves the applied offset by 0.5
  // mm.
  if (scaled) {
    offsetVelocity_ = offsetVelocity_ * scale;
    const math::Vector3d v = linearOf(offsetVelocity_);
    const math::Vector3d w = angularOf(offsetVelocity_);
    const math::Vector3d appliedTranslation = linearOf(appliedOffset_) + v * dt;
    math::Vector3d appliedRotation = angularOf(appliedOffset_);
    if (w.norm() > 1e-10) {
      // The step multiplies from the left because w is in base axes.
      const math::Rotation3d advanced =
          math::rotationVectorToMatrix(w * dt) * math::rotationVectorToMatrix(appliedRotation);
      appliedRotation = math::rotationMatrixToRotationVector(advanced);
    }
    appliedOffset_ = join(appliedTranslation, appliedRotation);
  } else {
    appliedOffset_ = filteredOffset_;
  }

  const math::Rotation3d toTcp = tcpPose_.rotation.transpose();
  // In TCP axes the offset can be multiplied onto the pose from the right: the pose's rotation
  // turns it back, so the TCP shifts by the base-axis translation.
  offsetInTcp_ = math::rotateVector6(toTcp, appliedOffset_);

  // Only the angular part turns with the offset. The offset's own velocity is returned separately
  // and is not added to this speed.
  const math::Vector3d angular = math::rotationVectorToMatrix(angularOf(appliedOffset_)) * angularOf(speed);
  tcpSpeed_ = join(linearOf(speed), angular);
  return OffsetUpdate{math::Transform3d(offsetInTcp_), offsetVelocity_, tcpPose_, tcpSpeed_};
}

// Reads the target, not the filtered offset, in the frame asked for, which may differ from the one
// it was set in. Having no valid offset type set throws, whereas an invalid requested type only
// logs a warning and yields zero.
math::Vector6d PathOffsetTracker::getPathOffset(int32_t type) {
  if (!hasValidOffsetType()) illegalType("getPathOffset");
  if (!isValidOffsetType(type)) {
    utility::log(utility::LOG_WARNING, "PathOffsetTracker::%s Illegal Path Offset Type", "getPathOffset");
    return math::Vector6d();
  }
  if (type == TOOL_POINT) {
    const math::Transform3d p = translationTo(tcpPose_.translation);
    // Undoes the conversion in setPathOffset(); the given offset comes back exactly only while the
    // TCP position is the same as then.
    return (p * math::Transform3d(targetOffset_).inverse() * p.inverse()).toPose();
  }
  if (isMotionFrameUndefined(type)) return math::Vector6d();
  return math::rotateVector6(getRotationBaseToRaw(type).transpose(), targetOffset_);
}

// Unlike the speed that update() returns, this sum includes the offset's velocity.
math::Vector6d PathOffsetTracker::applyToSpeed(const math::Vector6d& speed) const {
  const math::Vector3d angular = math::rotationVectorToMatrix(angularOf(appliedOffset_)) * angularOf(speed);
  return join(linearOf(offsetVelocity_) + linearOf(speed), angularOf(offsetVelocity_) + angular);
}

PathOffsetTracker& pathOffsetTrackerOf(IPathOffsetEnvironment& environment) {
  IOffsetProvider* provider = environment.getOffsetProvider(PATH_OFFSET_INDEX);
  // A missing provider raises the same exception type as the reference cast below does for a
  // provider of another class.
  if (provider == nullptr) throw std::bad_cast();
  return dynamic_cast<PathOffsetTracker&>(*provider);
}

math::Vector6d applyPathOffsetToSpeed(IPathOffsetEnvironment& environment, const math::Vector6d& speed) {
  PathOffsetTracker& tracker = pathOffsetTrackerOf(environment);
  return tracker.isEnabled() ? tracker.applyToSpeed(speed) : speed;
}

math::Vector6d getPathOffsetJointSpeeds(IPathOffsetEnvironment& environment, const math::Q& q) {
  PathOffsetTracker& tracker = pathOffsetTrackerOf(environment);
  // A disabled tracker contributes zero velocity. The result covers the offset motion alone,
  // without the programmed speed.
  const math::Vector6d velocity = tracker.isEnabled() ? tracker.getOffsetVelocity() : math::Vector6d();
  return kinematics::inverseVelocity(q, velocity, environment.getTcpOffset(), environment.getCalibratedLinks());
}

}  // namespace motion_control
