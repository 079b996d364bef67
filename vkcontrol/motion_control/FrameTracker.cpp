/*
 * Computes, once per cycle, the offset and speeds that make a commanded tool pose follow a tracked
 * frame. Starting to track stores the initial frame pose and its inverse and chooses how the frame
 * state is obtained; each update then refreshes that state, forms the displacement from the
 * initial pose and applies it to the command. An active path offset is evaluated last, on the
 * already displaced pose. The environment must be set before tracking starts, since both the start
 * and the updates read devices through it.
 */
#include "vkcontrol/motion_control/FrameTracker.h"

#include <cmath>
#include <stdexcept>

#include "errorcodes/ErrorArg.h"
#include "errorcodes/ErrorCodes.h"
#include "exceptions/ScriptExceptions.h"
#include "math/Matrix.h"
#include "math/Quaternion.h"
#include "vkcontrol/actin/wrapper/IWorldModelFrames.h"
#include "vkcontrol/motion_control/PathOffsetTracker.h"

namespace motion_control::frame_tracking {

namespace {

using FrameTrackingError = errorcodes::ERROR_ARG<errorcodes::FRAME_TRACKING_DELTA_TOO_HIGH, 222u, void>;

math::Vector3d linearOf(const math::Vector6d& v) { return math::Vector3d(v[0], v[1], v[2]); }
math::Vector3d angularOf(const math::Vector6d& v) { return math::Vector3d(v[3], v[4], v[5]); }
math::Vector6d join(const math::Vector3d& a, const math::Vector3d& b) {
  return math::Vector6d(a[0], a[1], a[2], b[0], b[1], b[2]);
}

}  // namespace

void FrameTracker::reset() {
  enabled_ = false;
  updated_ = false;
  movingFrame_ = false;
  frameName_.clear();
  trackedToolPose_ = math::Transform3d();
}

errorcodes::ErrorBase FrameTracker::getLimitError(int limit) const {
  switch (limit) {
    case LIMIT_NONE:
      return errorcodes::ErrorBase();
    case LIMIT_JOINT_SPEED:
    case LIMIT_TOOL_SPEED:
    case LIMIT_MOMENTUM:
      return FrameTrackingError(static_cast<uint32_t>(tracksMovingFrame() ? limit + 3 : limit));
    default:
      throw std::runtime_error("Can't find Error Code");
  }
}

runtime::RuntimeException FrameTracker::makeOverloadException() const {
  if (tracksMovingFrame()) return runtime_exception::frameTrackingWithAxisMaxOverloadException();
  return runtime_exception::frameTrackingMaxOverloadException();
}

// The initial inverse goes on the right, so the result acts on poses in base coordinates and is
// the identity while the frame is still where tracking began.
math::Transform3d FrameTracker::getFrameDisplacement() const { return frame_ * inverseInitialFrame_; }

void FrameTracker::trackFrame(const std::string& name, double t0) {
  const math::Transform3d initial =
      environment_->getFrameTrackingDevice().getWorldModelFrames().getPose(name, "base");
  setTrackedFrame(name, initial, t0, nullptr);
}

bool FrameTracker::setTrackedFrame(const std::string& name, const math::Transform3d& initialPose, double t0,
                                   const TrackedFrameStateProvider* source) {
  frameName_ = name;
  initialFrame_ = initialPose;
  inverseInitialFrame_ = initialPose.inverse();
  frame_ = initialPose;
  frameTwist_ = math::Vector6d();
  const PathOffsetTracker& pathOffset = pathOffsetTrackerOf(*environment_);
  // An active path offset overrides the caller's time step, so that both providers begin with the
  // same one.
  if (pathOffset.isEnabled() && pathOffset.hasValidOffsetType()) t0 = pathOffset.getTimeStep();
  timeStep_ = t0;
  movingFrame_ = frameAxisGroupInfo(*environment_, name).differ;
  if (source != nullptr) {
    // Copying the source keeps its last pose and time, so the first velocity difference continues
    // from them instead of starting afresh.
    provider_ = *source;
  } else if (movingFrame_) {
    provider_.setAxisFrame(name);
  } else {
    // The last time is set one step back so that an update at this same device time still has a
    // positive interval. At device time 10.000 with a step of 0.002 it is 9.998, and the first
    // difference divides by 0.002.
    provider_.setWorldFrame(name, initialPose, environment_->getFrameTrackingDevice().getDeviceTime() - timeStep_);
  }
  enabled_ = true;
  updated_ = false;
  return true;
}

OffsetUpdate FrameTracker::update(const math::Transform3d& pose, const math::Vector6d& speed, double scale,
                                  bool scaled) {
  if (!enabled_) return OffsetUpdate{math::Transform3d(), math::Vector6d(), pose, speed};
  // The step given at the start serves the first update only; later ones use the fixed control
  // period.
  if (updated_) timeStep_ = OFFSET_CONTROL_PERIOD;

  provider_.update(environment_->getFrameTrackingDevice(), environment_->getComputedTarget(), scale);
  const FrameState& s = provider_.getState();
  // The scale was already handed to the provider for an axis-driven frame, so its state is taken
  // as it is. Scaling here as well would slow the frame twice.
  if (tracksMovingFrame() || !scaled) {
    frame_ = s.pose;
    frameTwist_ = s.twist;
  } else {
    // Advance the previous frame pose by one time step at the scaled twist.
    const math::Vector3d v = linearOf(s.twist) * scale;
    const math::Vector3d w = angularOf(s.twist) * scale;
    frame_.translation = frame_.translation + v * timeStep_;
    // Below this rate the rotation is left unchanged, avoiding a rotation axis taken from a vector
    // of almost no length.
    if (w.norm() > 1e-10) {
      math::Quaternion step;
      step.fromRotationVector(w * timeStep_);
      math::Quaternion current;
      current.fromRotationVector(math::rotationMatrixToRotationVector(frame_.rotation));
      // The step multiplies from the left because the angular velocity is expressed in base
      // coordinates, not in the frame's own.
      frame_.rotation = (step * current).toRotationMatrix();
    }
    frameTwist_ = join(v, w);
  }

  const math::Transform3d d = getFrameDisplacement();
  const math::Transform3d moved = d * pose;
  trackedToolPose_ = moved;
  // The offset is expressed in the tool's coordinates: pose * offset gives the moved pose.
  math::Transform3d offset = pose.inverse() * moved;
  // The lever arm is measured at the moved pose, where the tool really is, not at the commanded
  // one.
  math::Vector6d offsetVelocity = frameVelocityAtPose(moved, FrameState{frame_, frameTwist_});
  // The commanded speed turns with the frame, so a move along the frame's x axis stays along it
  // after the frame has rotated.
  math::Vector6d toolSpeed = math::rotateVector6(d.rotation, speed);

  PathOffsetTracker& pathOffset = pathOffsetTrackerOf(*environment_);
  if (pathOffset.isEnabled() && pathOffset.hasValidOffsetType()) {
    const math::Vector6d total = offsetVelocity + toolSpeed;
    const OffsetUpdate onTop = pathOffset.update(moved, total, scale, scaled);
    const math::Transform3d y(pathOffset.getPathOffset(PathOffsetTracker::BASE));
    // Appending on the right keeps the chain intact: pose * offset * onTop.offset equals moved *
    // onTop.offset.
    offset = offset * onTop.offset;
    offsetVelocity = pathOffset.applyToSpeed(offsetVelocity);
    const math::Vector3d angular = y.rotation * angularOf(toolSpeed);
    toolSpeed = join(linearOf(toolSpeed), angular);
  }
  updated_ = true;
  // The pose handed back is the commanded one; the displacement is carried only by the offset.
  return OffsetUpdate{offset, offsetVelocity, pose, toolSpeed};
}

math::Transform3d poseTimesInverseInitialFrame(const FrameTracker& tracker, const math::Transform3d& pose) {
  return pose * tracker.getInverseInitialFramePose();
}

}  // namespace motion_control::frame_tracking
