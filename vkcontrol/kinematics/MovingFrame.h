#pragma once
// Motion seen from a moving frame: the base-frame twist of a point that moves
// in a frame which itself moves, the inverse of that, the integration of a
// pose over one step at a constant twist, and the joint speeds of a setpoint
// that was planned in a frame and is carried along with the frame's motion.
//
// Twists put the linear half first, then the angular half, both in base
// coordinates. None of these functions keeps state or allocates: they run in
// the control cycle.

#include "math/FixedVector.h"
#include "math/Q.h"
#include "math/Transform3d.h"
#include "vkcontrol/kinematics/Links.h"

namespace kinematics {

// The pose of a moving frame in the base and its twist (linear, angular).
// A plain record, so that the kinematics need not know the frame trackers;
// the trackers' frame state converts to it.
struct FrameMotion {
  math::Transform3d pose;
  math::Vector6d twist;
};

// The base twist of a point p (in the frame's coordinates) that moves at the
// local twist (in the frame's axes) inside a frame at pose (R, t) moving at
// twist (v_F, w_F):
//   linear  = v_F + R * v_local + w_F x (R * p)
//   angular = w_F + R * w_local
math::Vector6d speedFromMovingFrame(const math::Vector3d& point, const math::Vector6d& localTwist,
                                    const math::Transform3d& framePose, const math::Vector6d& frameTwist);

// The inverse of speedFromMovingFrame: the local twist, in the frame's axes,
// of the point whose base twist is twistInBase. Only the translation of
// pointPose is read: it is the point in the frame's coordinates.
math::Vector6d speedInMovingFrame(const math::Transform3d& framePose, const math::Vector6d& frameTwist,
                                  const math::Transform3d& pointPose, const math::Vector6d& twistInBase);

// The pose after dt seconds at a constant base twist: the rotation increment
// Rot(w * dt) goes on the base side, R' = Rot(w * dt) * R, and the
// translation moves by v * dt, t' = t + v * dt. At zero angular speed the
// increment is the identity and R' equals R.
math::Transform3d integratePoseWithSpeed(const math::Transform3d& pose, const math::Vector6d& twist, double dt);
inline math::Transform3d advanceTransform(const math::Transform3d& pose, const math::Vector6d& twist, double dt) {
  return integratePoseWithSpeed(pose, twist, dt);
}

// The joint speeds at newPositions of a setpoint that was planned at
// (oldPositions, oldSpeeds) in a frame and has been moved by the
// displacement pose A with the frame: the TCP twist
//   (v_F + w_F x (p_tcp(newPositions) - t_F), w_F) + A.R * J(old) * oldSpeeds
// solved back into joint speeds with the pseudo-inverse (tolerance 1e-8).
math::Vector6d addFrameMotionToJointSpeed(const math::Transform3d& tcp, const Links& links,
                                          const math::Q& newPositions, const math::Q& oldPositions,
                                          const math::Vector6d& oldSpeeds, const math::Transform3d& displacement,
                                          const FrameMotion& frame);
inline math::Vector6d movedSetpointJointSpeeds(const math::Transform3d& tcp, const Links& links,
                                               const math::Q& newPositions, const math::Q& oldPositions,
                                               const math::Vector6d& oldSpeeds, const math::Transform3d& displacement,
                                               const FrameMotion& frame) {
  return addFrameMotionToJointSpeed(tcp, links, newPositions, oldPositions, oldSpeeds, displacement, frame);
}

}  // namespace kinematics
