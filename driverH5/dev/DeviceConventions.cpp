/*
 * Small shared rules for the robot device: argument checks that log or throw, the layout of the
 * output bits, a bounds-checked flag table, the safety mode as reported outside, and force, power
 * and energy sums. Apart from the flag table, nothing here keeps state.
 */
#include "driverH5/dev/DeviceConventions.h"

#include <cmath>
#include <stdexcept>

#include "driverH5/dev/DeviceConstants.h"
#include "utility/Log.h"

namespace dev {
namespace conventions {

void checkTargetType(int targetType) {
  if (targetType != 0 && targetType != 1) throw std::invalid_argument(kInvalidTargetTypeText);
}

void logInvalidPort(const char* operation, unsigned port) {
  utility::log(utility::LOG_ERROR, "RealRobotDeviceH5::%s: Invalid portNo was specified (%u).", operation, port);
}

void logInvalidJointCount(const char* operation, int index) {
  utility::log(utility::LOG_ERROR, "RealRobotDeviceH5::%s: Invalid number of joints was specified (%d).",
               operation, index);
}

bool checkJointIndex(const char* operation, int joint) {
  if (joint >= 0 && joint < 6) return true;
  utility::log(utility::LOG_ERROR, "RealRobotDeviceH5::%s: Invalid joint index was specified (%d).", operation,
               joint);
  return false;
}

// Writes each port with its own call, so a zero bit switches its output off. Standard ports start
// at bit 0, configurable ones at 8 and tool ones at 16: 0x010201 sets standard 0, configurable 1
// and tool 0.
void setDigitalOutputBitsThrough(IRobotDevice& device, uint32_t bits) {
  for (unsigned port = 0; port < portCount(Port::StandardDigital); ++port)
    device.setStandardDigitalOutput(port, ((bits >> port) & 1u) != 0);
  for (unsigned port = 0; port < portCount(Port::ConfigurableDigital); ++port)
    device.setConfigurableDigitalOutput(port, ((bits >> (8 + port)) & 1u) != 0);
  for (unsigned port = 0; port < portCount(Port::ToolDigital); ++port)
    device.setToolDigitalOutput(port, ((bits >> (16 + port)) & 1u) != 0);
}

void FlagTable::set(int index, int32_t value) {
  if (index < 0 || index >= kSize) {
    utility::log(utility::LOG_ERROR, "RealRobotDeviceH5::%s: Invalid flag index was specified (%d).", "setFlag",
                 index);
    return;
  }
  flags_[static_cast<size_t>(index)].store(value);
}

// A bad index gives 0, which a caller cannot tell from a flag that holds 0.
int32_t FlagTable::get(int index) const {
  if (index < 0 || index >= kSize) {
    utility::log(utility::LOG_ERROR, "RealRobotDeviceH5::%s: Invalid flag index was specified (%d).", "getFlag",
                 index);
    return 0;
  }
  return flags_[static_cast<size_t>(index)].load();
}

int reportedSafetyMode(int safetyMode) {
  // Bits 12, 13, 14, 16, 18, 19, 22 and 23.
  constexpr uint32_t kReportedAsSafeguardStop = 0xCD7000u;
  // The range test must precede the shift, as shifting by a negative or too large count is
  // undefined. Mode 13 is reported as 5, while 15 and 24 pass unchanged.
  if (safetyMode >= 0 && safetyMode < 24 && ((kReportedAsSafeguardStop >> safetyMode) & 1u) != 0) return 5;
  return safetyMode;
}

// Uses the first three components only: 3, 4 and 0 give 5.
double tcpForceScalar(const math::Vector6d& wrench) {
  return std::sqrt(wrench[0] * wrench[0] + wrench[1] * wrench[1] + wrench[2] * wrench[2]);
}

// Products keep their sign, so joints can cancel: 10 * 1 and 5 * -2 sum to 0.
double tcpPower(const math::Vector6d& torques, const math::Vector6d& speeds) {
  double sum = 0.0;
  for (size_t joint = 0; joint < 6; ++joint) sum += torques[joint] * speeds[joint];
  return sum;
}

double robotPower(float voltage, float current) { return static_cast<double>(voltage * current); }

// Energy of one control cycle: at 1800 W, 0.002 s gives 0.001 Wh.
double cycleEnergyWh(double powerW) { return getControlPeriod() / 3600.0 * powerW; }

}  // namespace conventions

}  // namespace dev
