#pragma once
// trajectory::blendSetpointFromPose: carries a joint setpoint planned in a
// frame along with that frame's displacement since the plan began. The tool
// pose of the setpoint is moved by frame * startFrameInverse and solved back
// into joints near the setpoint (tolerances 1e-10, at most 15 iterations,
// near solutions accepted); the joint speeds are those of the setpoint's tool
// velocity carried by the moving frame. Status 2 throws
// runtime_exception::invKinSingularityException, any other failure
// runtime_exception::invKinConvergenceException ("blend trajectory cannot
// find inverse kinematics solution"). The other fields are left as they were.

#include "math/FixedVector.h"
#include "math/Transform3d.h"
#include "vkcontrol/kinematics/Links.h"
#include "vkcontrol/trajectory/JointSetpoint.h"

namespace trajectory {

JointSetpoint blendSetpointFromPose(const JointSetpoint& setpoint, const math::Transform3d& tcp,
                                    const kinematics::Links& links, const math::Transform3d& frame,
                                    const math::Vector6d& frameSpeed, const math::Transform3d& startFrameInverse);

}  // namespace trajectory
