/*
 * Answers whether a safety input or output function is configured by looking at the two table
 * entries that belong to it. The plane outputs take one entry from each of two groups, the
 * operational mode input compares the numbers itself, and the other queries pass two neighbouring
 * indexes to pairConfigured(). resetEntries() puts a range of the same table back to default
 * entries.
 */
#include "driverH5/safety/SafetyIOConfiguration.h"

namespace safety {

bool SafetyIOConfiguration::isSafeguardStopResetInputConfigured() const {
  return pairConfigured(io::SAFEGUARD_STOP_RESET_INPUT, io::SAFEGUARD_STOP_RESET_INPUT + 1);
}
bool SafetyIOConfiguration::isAutomaticModeSafeguardStopInputConfigured() const {
  return pairConfigured(io::AUTOMATIC_MODE_SAFEGUARD_STOP_INPUT,
                        io::AUTOMATIC_MODE_SAFEGUARD_STOP_INPUT + 1);
}
bool SafetyIOConfiguration::isAutomaticModeSafeguardStopResetInputConfigured() const {
  return pairConfigured(io::AUTOMATIC_MODE_SAFEGUARD_STOP_RESET_INPUT,
                        io::AUTOMATIC_MODE_SAFEGUARD_STOP_RESET_INPUT + 1);
}
bool SafetyIOConfiguration::isThreePositionEnablingInputConfigured() const {
  return pairConfigured(io::THREE_POSITION_ENABLING_INPUT, io::THREE_POSITION_ENABLING_INPUT + 1);
}
bool SafetyIOConfiguration::isOperationalModeInputConfigured() const {
  // Both numbers must be at most 8: 3 and 8 give true, 3 and 9 give false.
  return entries[io::OPERATIONAL_MODE_INPUT].number <= 8 &&
         entries[io::OPERATIONAL_MODE_INPUT + 1].number <= 8;
}
bool SafetyIOConfiguration::isSafeHomeOutputConfigured() const {
  return pairConfigured(io::SAFE_HOME_OUTPUT, io::SAFE_HOME_OUTPUT + 1);
}
bool SafetyIOConfiguration::isSystemEmergencyStopOutputConfigured() const {
  return pairConfigured(io::SYSTEM_EMERGENCY_STOP_OUTPUT, io::SYSTEM_EMERGENCY_STOP_OUTPUT + 1);
}
bool SafetyIOConfiguration::isReducedModeOutputConfigured() const {
  return pairConfigured(io::REDUCED_MODE_OUTPUT, io::REDUCED_MODE_OUTPUT + 1);
}
bool SafetyIOConfiguration::isRobotNotStoppingOutputConfigured() const {
  return pairConfigured(io::ROBOT_NOT_STOPPING_OUTPUT, io::ROBOT_NOT_STOPPING_OUTPUT + 1);
}
bool SafetyIOConfiguration::isRobotMovingOutputConfigured() const {
  return pairConfigured(io::ROBOT_MOVING_OUTPUT, io::ROBOT_MOVING_OUTPUT + 1);
}
bool SafetyIOConfiguration::isNotReducedModeOutputConfigured() const {
  return pairConfigured(io::NOT_REDUCED_MODE_OUTPUT, io::NOT_REDUCED_MODE_OUTPUT + 1);
}
bool SafetyIOConfiguration::isPlaneOutputConfigured(uint8_t plane) const {
  // Plane 3 reads PLANE_OUTPUT_A + 3 and PLANE_OUTPUT_B + 3. An index above 7 is answered before
  // it is added, as it would leave the eight entries of a group.
  if (plane >= 8) return false;
  return pairConfigured(io::PLANE_OUTPUT_A + plane, io::PLANE_OUTPUT_B + plane);
}
bool SafetyIOConfiguration::isThreePositionEnablingOutputConfigured() const {
  return pairConfigured(io::THREE_POSITION_ENABLING_OUTPUT,
                        io::THREE_POSITION_ENABLING_OUTPUT + 1);
}
bool SafetyIOConfiguration::isNotThreePositionEnablingOutputConfigured() const {
  return pairConfigured(io::NOT_THREE_POSITION_ENABLING_OUTPUT,
                        io::NOT_THREE_POSITION_ENABLING_OUTPUT + 1);
}

void SafetyIOConfiguration::resetEntries(std::size_t first, std::size_t last) {
  // Both ends are included: first 4 and last 5 reset two entries. A last beyond the table stops at
  // its end, and a first above last changes nothing.
  for (std::size_t i = first; i <= last && i < entries.size(); ++i) entries[i] = SafetyIOEntry();
}

}  // namespace safety
