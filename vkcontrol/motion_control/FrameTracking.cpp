/*
 * Supplies the pose and twist of a tracked frame and converts that motion into tool and joint
 * speeds. A provider holds either a world frame, whose twist comes from differencing successive
 * poses over device time, or an axis frame, whose twist the axis group reports; using it before
 * one is set throws. The setpoint provider builds on this to keep an actual and a nominal speed
 * side by side. The free functions evaluate the frame's velocity at the tool and add or remove it
 * through the arm's kinematics.
 */
#include "vkcontrol/motion_control/FrameTracking.h"

#include <cmath>

#include "exceptions/ScriptExceptions.h"
#include "math/Matrix.h"
#include "math/Quaternion.h"
#include "math/VectorFunctions.h"
#include "vkcontrol/actin/wrapper/IAxisGroup.h"
#include "vkcontrol/actin/wrapper/IWorldModelFrames.h"
#include "vkcontrol/kinematics/MovingFrame.h"
#include "vkcontrol/kinematics/Kinematics.h"

namespace motion_control::frame_tracking {

namespace {

math::Vector3d linearOf(const math::Vector6d& v) { return math::Vector3d(v[0], v[1], v[2]); }
math::Vector3d angularOf(const math::Vector6d& v) { return math::Vector3d(v[3], v[4], v[5]); }
math::Vector6d join(const math::Vector3d& a, const math::Vector3d& b) {
  return math::Vector6d(a[0], a[1], a[2], b[0], b[1], b[2]);
}

std::optional<std::string> groupCarrying(actin::interfaces::IAxisGroup& axes, const std::string& object) {
  const std::optional<std::string> axis = axes.getCarryingAxis(object);
  // An object that no axis carries has no group, which is an ordinary result and not an error.
  if (!axis) return std::nullopt;
  return axes.getAxisGroupNameOfAxis(*axis);
}

}  // namespace

void TrackedFrameStateProvider::update(IFrameTrackingDevice& device, const runtime::IComputedTarget& computedTarget,
                                       double scale) {
  if (WorldFrameState* world = std::get_if<WorldFrameState>(&frame_)) {
    const double now = device.getDeviceTime();
    const double d = now - world->lastTime;
    // Without elapsed time the last pose and twist stay valid, and the division by d below is
    // avoided. A NaN interval also ends here.
    if (!(d > 0.0)) return;
    const math::Transform3d next = device.getWorldModelFrames().getPose(world->frameName, "base");
    // This refers to the stored pose itself, so both differences must be computed before that pose
    // is overwritten below.
    const math::Transform3d& previous = world->state.pose;
    const math::Vector3d linear = (next.translation - previous.translation) * (1.0 / d);
    // next * previous^T is the turn since the last reading in base coordinates; its rotation
    // vector divided by the interval is the angular velocity. A turn of 0.01 rad in 0.002 s gives
    // 5 rad/s.
    const math::Vector3d angular =
        math::rotationMatrixToRotationVector(next.rotation * previous.rotation.transpose()) * (1.0 / d);
    world->state.twist = join(linear, angular);
    world->lastTime = now;
    world->state.pose = next;
    return;
  }
  if (AxisFrameState* axis = std::get_if<AxisFrameState>(&frame_)) {
    actin::interfaces::IAxisGroup& axes = device.getAxisGroup();
    axis->state.pose = axes.getPose(axis->frameName, "base");
    axis->state.twist = axes.getVelocityFromAxisMotion(computedTarget, axis->frameName, "base", scale);
    return;
  }
  throw std::bad_variant_access();
}

const FrameState& TrackedFrameStateProvider::getState() const {
  if (const WorldFrameState* world = std::get_if<WorldFrameState>(&frame_)) return world->state;
  if (const AxisFrameState* axis = std::get_if<AxisFrameState>(&frame_)) return axis->state;
  throw std::bad_variant_access();
}

void TrackedFrameStateProvider::setWorldFrame(const std::string& name, const math::Transform3d& pose,
                                              double lastTime) {
  // Emptying the variant first means that a failure while building the new state leaves no frame,
  // rather than the old one still being tracked.
  frame_ = std::monostate();
  frame_ = WorldFrameState(name, pose, lastTime);
}

void TrackedFrameStateProvider::setAxisFrame(const std::string& name) {
  frame_ = std::monostate();
  frame_ = AxisFrameState(name);
}

// Unlike getState, this tolerates a provider without a frame and returns an empty name.
std::string TrackedFrameStateProvider::getFrameName() const {
  if (const WorldFrameState* world = std::get_if<WorldFrameState>(&frame_)) return world->frameName;
  if (const AxisFrameState* axis = std::get_if<AxisFrameState>(&frame_)) return axis->frameName;
  return std::string();
}

void TrackedFrameStateSetpointProvider::update(IFrameTrackingDevice& device,
                                               const runtime::IComputedTarget& computedTarget, double timeScale) {
  // The base class is run at scale 1 so that an axis frame yields its full-speed twist; the time
  // scale is applied once, below.
  TrackedFrameStateProvider::update(device, computedTarget, 1.0);
  const FrameState& s = TrackedFrameStateProvider::getState();
  if (isAxisFrame()) {
    // The world model reports axis-driven motion at full speed.
    actual_ = FrameState{s.pose, s.twist * timeScale};
    nominal_ = s;
    return;
  }
  // Differenced poses already move at the current speed.
  actual_ = s;
  // The negated test refuses NaN as well as zero and negative scales. By then the actual state has
  // been stored, while the nominal one keeps its previous value.
  if (!(timeScale >= 1e-12))
    throw runtime_exception::unknownRuntimeErrorException("Encountered a division by zero or negative time scale.");
  // Dividing recovers the full-speed twist: a frame seen moving at 0.1 m/s with a time scale of
  // 0.5 has a nominal speed of 0.2 m/s.
  nominal_ = FrameState{s.pose, s.twist * (1.0 / timeScale)};
}

const FrameState& TrackedFrameStateSetpointProvider::getState() const {
  if (isValueless()) throw std::bad_variant_access();
  return actual_;
}

math::Vector6d frameVelocityAtPose(const math::Transform3d& pose, const FrameState& frame) {
  // The vector from the frame's origin to the pose, in base coordinates. It is the lever arm for
  // the rotational part: turning at 1 rad/s about z with r = (0.5, 0, 0) adds 0.5 m/s along y.
  const math::Vector3d r = frame.pose.rotation * (frame.pose.inverse() * pose).translation;
  const math::Vector3d omega = angularOf(frame.twist);
  return join(linearOf(frame.twist) + math::cross(omega, r), omega);
}

math::Vector6d relativeSpeed(const math::Transform3d& pose, const math::Vector6d& toolSpeed,
                             const FrameState& frame) {
  return toolSpeed - frameVelocityAtPose(pose, frame);
}

math::Vector6d frameFollowingJointSpeed(const math::Transform3d& tcp, const kinematics::Links& links,
                                        const math::Q& qPose, const math::Q& qJ, const FrameState& frame) {
  // qPose fixes the point at which the frame's velocity is evaluated, while qJ is the
  // configuration at which the velocity is inverted; callers may pass different ones.
  const math::Transform3d p = kinematics::forwardKinematics(qPose, tcp, links);
  return kinematics::inverseVelocity(qJ, frameVelocityAtPose(p, frame), tcp, links);
}

math::Vector6d frameFollowingJointSpeed(IPathOffsetEnvironment& environment, const math::Q& qPose,
                                        const math::Q& qJ, const FrameState& frame) {
  const kinematics::Links links = environment.getCalibratedLinks();
  return frameFollowingJointSpeed(environment.getTcpOffset(), links, qPose, qJ, frame);
}

math::Vector6d removeFrameMotionFromJointSpeed(IPathOffsetEnvironment& environment, const math::Q& q,
                                               const math::Vector6d& qd, const math::Q& qJ,
                                               const FrameState& frame) {
  const kinematics::Links links = environment.getCalibratedLinks();
  const math::Transform3d tcp = environment.getTcpOffset();
  // The subtraction is done in tool space, because frame motion is known there and not per joint.
  // The tool speed and the frame speed are both evaluated at q, so they refer to the same point;
  // only the inversion uses qJ.
  const math::Vector6d toolSpeed = kinematics::forwardVelocity(q, qd, tcp, links);
  const math::Vector6d frameSpeed = frameVelocityAtPose(kinematics::forwardKinematics(q, tcp, links), frame);
  return kinematics::inverseVelocity(qJ, toolSpeed - frameSpeed, tcp, links);
}

math::Vector6d addFrameMotionToJointSpeed(const math::Transform3d& tcp, const kinematics::Links& links,
                                          const math::Q& q, const math::Q& qRel, const math::Vector6d& qdRel,
                                          const math::Transform3d& displacement, const FrameState& frame) {
  // Repacks the frame state into the kinematics module's own type; the computation itself is done
  // there.
  return kinematics::addFrameMotionToJointSpeed(tcp, links, q, qRel, qdRel, displacement,
                                                kinematics::FrameMotion{frame.pose, frame.twist});
}

math::Vector6d frameFollowingJointSpeedWithPathOffset(IPathOffsetEnvironment& environment, const math::Q& qPose,
                                                      const math::Q& qJ, const FrameState& frame) {
  const kinematics::Links links = environment.getCalibratedLinks();
  const math::Transform3d tcp = environment.getTcpOffset();
  const math::Vector6d frameSpeed = frameVelocityAtPose(kinematics::forwardKinematics(qPose, tcp, links), frame);
  // The path offset must act on the Cartesian frame speed before the inversion, since it is not
  // defined on joint speeds.
  return kinematics::inverseVelocity(qJ, applyPathOffsetToSpeed(environment, frameSpeed), tcp, links);
}

FrameAxisGroupInfo frameAxisGroupInfo(IFrameTrackingEnvironment& environment, const std::string& frameName) {
  actin::interfaces::IAxisGroup& axes = environment.getFrameTrackingDevice().getAxisGroup();
  FrameAxisGroupInfo info;
  info.frameGroup = groupCarrying(axes, frameName);
  info.baseGroup = groupCarrying(axes, "base");
  // Compares optionals: two objects without a group count as equal, so a fixed frame with a fixed
  // base does not differ. If just one is carried, or the groups have different names, the frame
  // moves relative to the base through an axis.
  info.differ = info.frameGroup != info.baseGroup;
  return info;
}

}  // namespace motion_control::frame_tracking
