#include "vkcontrol/trajectory/BlendSetpoint.h"

#include "exceptions/ScriptExceptions.h"
#include "vkcontrol/kinematics/InverseKinematics.h"
#include "vkcontrol/kinematics/Kinematics.h"
#include "vkcontrol/trajectory/MovingFrame.h"

namespace trajectory {

JointSetpoint blendSetpointFromPose(const JointSetpoint& setpoint, const math::Transform3d& tcp,
                                    const kinematics::Links& links, const math::Transform3d& frame,
                                    const math::Vector6d& frameSpeed, const math::Transform3d& startFrameInverse) {
  const math::Transform3d tool = kinematics::forwardKinematics(setpoint.positions, tcp, links);
  // The tool pose and velocity in the frame's coordinates at the start.
  const math::Transform3d local = startFrameInverse * tool;
  const math::Transform3d target = frame * local;
  int32_t status = 0;
  const math::Q q = kinematics::inverseKinematics(target, setpoint.positions, tcp, links, status, true, nullptr,
                                                  nullptr, 1e-10, 1e-10, 15);
  if (status == kinematics::IK_SINGULARITY) throw runtime_exception::invKinSingularityException();
  if (status != kinematics::IK_SUCCESS)
    throw runtime_exception::invKinConvergenceException("blend trajectory cannot find inverse kinematics solution");
  const math::Vector6d toolSpeed = kinematics::forwardVelocity(setpoint.positions, setpoint.speeds, tcp, links);
  const math::Vector6d localSpeed = math::rotateVector6(startFrameInverse.rotation, toolSpeed);
  const math::Vector6d world = kinematics::speedFromMovingFrame(local.translation, localSpeed, frame, frameSpeed);
  JointSetpoint r = setpoint;
  r.positions = q;
  r.speeds = kinematics::inverseVelocity(q, world, tcp, links);
  return r;
}

}  // namespace trajectory
