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

#include <cstdint>

#include "math/FixedVector.h"
#include "math/Q.h"
#include "math/Transform3d.h"
#include "vkcontrol/kinematics/Links.h"
#include "vkcontrol/trajectory/JointSetpoint.h"

namespace trajectory {

// The inverse kinematics that solves the moved pose: the joint positions for
// target near qnear, with the solver's status (0 success, 2 singularity,
// other values failures).
using BlendInverseKinematics = math::Q (*)(const math::Transform3d& target, const math::Q& qnear,
                                           const math::Transform3d& tcp, const kinematics::Links& links,
                                           int32_t& status);
// The arm's solver with the blends' settings (near solutions accepted,
// tolerances 1e-10, at most 15 iterations).
math::Q blendInverseKinematics(const math::Transform3d& target, const math::Q& qnear, const math::Transform3d& tcp,
                               const kinematics::Links& links, int32_t& status);

// `solve` is the arm's solver except in tests, which hand in one that
// reports the status they need.
JointSetpoint blendSetpointFromPose(const JointSetpoint& setpoint, const math::Transform3d& tcp,
                                    const kinematics::Links& links, const math::Transform3d& frame,
                                    const math::Vector6d& frameSpeed, const math::Transform3d& startFrameInverse,
                                    BlendInverseKinematics solve = blendInverseKinematics);

}  // namespace trajectory
