#pragma once
// The base-frame speed of a tool point whose motion is given in a moving
// frame: linear = frame linear speed + R * local linear speed
// + frame angular speed x (R * point); angular = frame angular speed
// + R * local angular speed, R the rotation of the frame pose.

#include "math/FixedVector.h"
#include "math/Transform3d.h"
#include "math/VectorFunctions.h"

namespace kinematics {

inline math::Vector6d speedFromMovingFrame(const math::Vector3d& point, const math::Vector6d& speed,
                                           const math::Transform3d& framePose, const math::Vector6d& frameSpeed) {
  const math::Rotation3d& R = framePose.rotation;
  const math::Vector3d lin = R * math::Vector3d(speed[0], speed[1], speed[2]);
  const math::Vector3d ang = R * math::Vector3d(speed[3], speed[4], speed[5]);
  const math::Vector3d frameLin(frameSpeed[0], frameSpeed[1], frameSpeed[2]);
  const math::Vector3d frameAng(frameSpeed[3], frameSpeed[4], frameSpeed[5]);
  const math::Vector3d v = frameLin + lin + math::cross(frameAng, R * point);
  const math::Vector3d w = frameAng + ang;
  return math::Vector6d(v[0], v[1], v[2], w[0], w[1], w[2]);
}

}  // namespace kinematics
