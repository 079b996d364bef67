/*
 * Moves a planned joint setpoint along with a frame by going from joints to the tool pose,
 * shifting that pose and solving back to joints. The solver is passed in as a function, and its
 * status decides between a result and an exception.
 */
#include "vkcontrol/trajectory/BlendSetpoint.h"

#include "exceptions/ScriptExceptions.h"
#include "vkcontrol/kinematics/InverseKinematics.h"
#include "vkcontrol/kinematics/Kinematics.h"
#include "vkcontrol/trajectory/MovingFrame.h"

namespace trajectory {

math::Q blendInverseKinematics(const math::Transform3d& target, const math::Q& qnear, const math::Transform3d& tcp,
                               const kinematics::Links& links, int32_t& status) {
  return kinematics::inverseKinematics(target, qnear, tcp, links, status, true, nullptr, nullptr, 1e-10, 1e-10, 15);
}

JointSetpoint blendSetpointFromPose(const JointSetpoint& setpoint, const math::Transform3d& tcp,
                                    const kinematics::Links& links, const math::Transform3d& frame,
                                    const math::Vector6d& frameSpeed, const math::Transform3d& startFrameInverse,
                                    BlendInverseKinematics solve) {
  const math::Transform3d tool = kinematics::forwardKinematics(setpoint.positions, tcp, links);
  // The tool pose and velocity in the frame's coordinates at the start.
  const math::Transform3d local = startFrameInverse * tool;
  // Equals frame * startFrameInverse * tool, so a frame that has not moved since the start gives
  // back the same tool pose.
  const math::Transform3d target = frame * local;
  int32_t status = 0;
  // Seeding with the planned positions keeps the solution near the setpoint.
  const math::Q q = solve(target, setpoint.positions, tcp, links, status);
  if (status == kinematics::IK_SINGULARITY) throw runtime_exception::invKinSingularityException();
  if (status != kinematics::IK_SUCCESS)
    throw runtime_exception::invKinConvergenceException("blend trajectory cannot find inverse kinematics solution");
  JointSetpoint r = setpoint;
  r.positions = q;
  // Needs the solved positions as well as the planned ones, so it has to follow the status checks.
  r.speeds = kinematics::movedSetpointJointSpeeds(tcp, links, q, setpoint.positions, setpoint.speeds,
                                                  frame * startFrameInverse, {frame, frameSpeed});
  return r;
}

}  // namespace trajectory
