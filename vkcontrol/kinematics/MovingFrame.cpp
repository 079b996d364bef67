/*
 * Converts twists between the base and a frame that is itself moving, steps a pose forward by a
 * twist, and turns a frame's motion into joint speeds. The two conversions undo each other: one
 * rotates the local motion by R and adds what the frame's own motion gives the point, the other
 * subtracts that part and rotates back with the transpose. The joint-speed function adds the same
 * kind of carried motion to a planned twist and solves the sum through inverse velocity
 * kinematics.
 */
#include "vkcontrol/kinematics/MovingFrame.h"

#include "math/Matrix.h"
#include "math/VectorFunctions.h"
#include "vkcontrol/kinematics/Kinematics.h"

namespace kinematics {

namespace {

math::Vector6d join(const math::Vector3d& linear, const math::Vector3d& angular) {
  return math::Vector6d(linear[0], linear[1], linear[2], angular[0], angular[1], angular[2]);
}

}  // namespace

math::Vector6d speedFromMovingFrame(const math::Vector3d& point, const math::Vector6d& localTwist,
                                    const math::Transform3d& framePose, const math::Vector6d& frameTwist) {
  const math::Rotation3d& R = framePose.rotation;
  const math::Vector3d frameLinear = frameTwist.getTranslation();
  const math::Vector3d frameAngular = frameTwist.getRotation();
  // R * point turns the lever arm into base axes before the cross product. With R the identity, a
  // frame turning at 1 rad/s about z and a point at (0.5, 0, 0), the turning alone adds (0, 0.5,
  // 0).
  const math::Vector3d linear =
      frameLinear + R * localTwist.getTranslation() + math::cross(frameAngular, R * point);
  const math::Vector3d angular = frameAngular + R * localTwist.getRotation();
  return join(linear, angular);
}

math::Vector6d speedInMovingFrame(const math::Transform3d& framePose, const math::Vector6d& frameTwist,
                                  const math::Transform3d& pointPose, const math::Vector6d& twistInBase) {
  const math::Rotation3d& R = framePose.rotation;
  const math::Rotation3d Rt = R.transpose();
  const math::Vector3d frameLinear = frameTwist.getTranslation();
  const math::Vector3d frameAngular = frameTwist.getRotation();
  const math::Vector3d carried = frameLinear + math::cross(frameAngular, R * pointPose.translation);
  // The carried velocity is in base axes, so it has to come off before Rt turns the remainder into
  // the frame's axes.
  const math::Vector3d linear = Rt * (twistInBase.getTranslation() - carried);
  const math::Vector3d angular = Rt * (twistInBase.getRotation() - frameAngular);
  return join(linear, angular);
}

math::Transform3d integratePoseWithSpeed(const math::Transform3d& pose, const math::Vector6d& twist, double dt) {
  const math::Rotation3d increment = math::rotationVectorToMatrix(twist.getRotation() * dt);
  return math::Transform3d(increment * pose.rotation, pose.translation + twist.getTranslation() * dt);
}

math::Vector6d addFrameMotionToJointSpeed(const math::Transform3d& tcp, const Links& links,
                                          const math::Q& newPositions, const math::Q& oldPositions,
                                          const math::Vector6d& oldSpeeds, const math::Transform3d& displacement,
                                          const FrameMotion& frame) {
  const math::Vector3d frameAngular = frame.twist.getRotation();
  const math::Vector3d lever = forwardKinematicsPosition(newPositions, tcp, links) - frame.pose.translation;
  const math::Vector6d carried = join(frame.twist.getTranslation() + math::cross(frameAngular, lever), frameAngular);
  // The old speeds go with the old positions, where they were planned; the displacement's
  // translation plays no part, since only directions change.
  const math::Vector6d planned =
      math::rotateVector6(displacement.rotation, forwardVelocity(oldPositions, oldSpeeds, tcp, links));
  return inverseVelocity(newPositions, carried + planned, tcp, links);
}

}  // namespace kinematics
