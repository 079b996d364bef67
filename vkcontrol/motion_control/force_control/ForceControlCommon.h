#pragma once
// Small pieces the force-control components share: the control period, the
// codes they write into the cycle's setpoint, the active device of the
// runtime environment, and the Cartesian helpers of the force-mode step.

#include <cstdint>

#include "math/FixedVector.h"
#include "math/Matrix.h"
#include "math/Transform3d.h"
#include "vkcontrol/runtime/Setpoint.h"

namespace dev {
class IRobotDevice;
}
namespace runtime {
class IRuntimeEnvironmentServices;
}

namespace motion_control {

// The control period, s.
double forceControlPeriod();

// Target codes of the setpoints the controllers produce.
constexpr std::int32_t FORCE_MODE_CODE = 26;
constexpr std::int32_t FREEDRIVE_CODE = 27;
constexpr std::int32_t JOINT_TORQUE_MODE_CODE = 28;
constexpr std::int32_t DIRECT_TORQUE_CODE = 29;
// Source codes (the second number after the target code).
constexpr std::int32_t OFFSET_APPLIED_SOURCE = 36;
constexpr std::int32_t OFFSET_EXTRAPOLATED_SOURCE = 37;
constexpr std::int32_t CONTROL_MODE_CHANGE_SOURCE = 62;

// The setpoint is the controller's: its target code, the three numbers after
// it 0, the valid flag set.
inline void markSetpoint(runtime::Setpoint& setpoint, std::int32_t targetCode) {
  setpoint.targetCode = targetCode;
  setpoint.originDetail = {0, 0, 0};
  setpoint.modified = true;
}

// The source code with 0 after it and the valid flag; the target code and
// the number before the source code stay.
inline void markSource(runtime::Setpoint& setpoint, std::int32_t source) {
  setpoint.originDetail[1] = source;
  setpoint.originDetail[2] = 0;
  setpoint.modified = true;
}

// The environment's active device; a runtime error of the program when the
// environment has none (a force-control step cannot run without an arm).
dev::IRobotDevice& requireActiveDevice(runtime::IRuntimeEnvironmentServices& environment, const char* who);

// (R v_lin, R v_ang).
math::Vector6d rotateTwist(const math::Rotation3d& r, const math::Vector6d& v);
// The rotation vector of a rotation matrix.
math::Vector3d rotationVectorOf(const math::Rotation3d& r);
// Shortens a three-vector by the band along its own direction, never below
// zero length.
math::Vector3d shortenBy(const math::Vector3d& v, double band);

}  // namespace motion_control
