/*
 * Copies the present values of every device interface into one ArmSnapshot, a group at a time,
 * through getters alone, so a capture sends the arm no command. No lock is taken here: the values
 * form one consistent cycle only if no new read changes the devices while the function runs.
 */
#include "armconsole/arm/ArmSnapshot.h"

namespace logger {
namespace arm {

// Writes into the caller's object in place. The fields cycle and jointSizes are not touched, so
// they keep what the caller put there. A field added to ArmSnapshot also needs a line here, or it
// keeps its earlier value.
void captureSnapshot(const ArmDevices& d, ArmSnapshot& out) {
  out.robotMode = d.robotMode.getMode();
  out.powered = d.robotMode.isPowered();
  out.safetyMode = d.safetyMode.getSafetyMode();

  SafetyBoardSnapshot& scb = out.safetyBoard;
  scb.statusValue = d.safetyBoard.getStatusValue();
  scb.modeA = d.safetyBoard.getSCBModeA();
  scb.modeB = d.safetyBoard.getSCBModeB();
  scb.inputVoltage = d.safetyBoard.getInputVoltage();
  scb.temperature = d.safetyBoard.getTemperature();
  scb.robotVoltage = d.safetyBoard.getRobotVoltage();
  scb.robotCurrent = d.safetyBoard.getRobotCurrent();

  TeachPendantSnapshot& tp = out.teachPendant;
  tp.mode = d.teachPendant.getMode();
  tp.kind = d.teachPendant.getKind();
  tp.emergencyStopPressed = d.teachPendant.isEmergencyStopPressed();
  tp.freedrivePressed = d.teachPendant.isFreedrivePressed();
  tp.enablingDeviceActive = d.teachPendant.isEnablingDeviceActive();
  tp.temperature = d.teachPendant.getTemperature();

  JointsSnapshot& j = out.joints;
  j.modes = d.joints.getJointModes();
  // Positions and velocities must name the same target type, or the snapshot would pair the
  // positions of one target set with the velocities of another.
  j.targetPositions = d.joints.getTargetPositions(0);
  j.targetVelocities = d.joints.getTargetVelocities(0);
  j.actualPositions = d.joints.getActualPositions();
  j.actualSpeeds = d.joints.getActualSpeeds();
  j.actualCurrents = d.joints.getActualCurrents();
  j.targetCurrents = d.joints.getTargetCurrents();
  j.motorTemperatures = d.joints.getMotorTemperatures();

  ToolSnapshot& t = out.tool;
  t.deviceMode = d.tool.getDeviceMode();
  t.deviceModeA = d.tool.getDeviceModeA();
  t.deviceModeB = d.tool.getDeviceModeB();
  t.voltage = d.tool.getToolVoltage();
  t.current = d.tool.getToolCurrent();
  t.temperature = d.tool.getTemperature();
  t.coreTemperature = d.tool.getCoreTemperature();
  // The bound equals the size of the std::array<..., 2> members of ToolSnapshot. Their operator[]
  // does no range check, so a larger bound would write past them.
  for (int i = 0; i < 2; ++i) {
    t.digitalInputs[i] = d.tool.getDigitalInput(i);
    t.digitalOutputs[i] = d.tool.getDigitalOutput(i);
    t.digitalOutputModes[i] = d.tool.getDigitalOutputMode(i);
    t.analogInputs[i] = d.tool.getAnalogInput(i);
    t.analogInputDomains[i] = d.tool.getAnalogInputDomain(i);
  }
  // Kept as the int32_t the interface returns, not reduced to a bool.
  t.communicationEnabled = d.tool.isCommunicationInterfaceEnabled();
  t.serialSettings = d.tool.getSerialSettings();
  t.accelerometer = d.tool.getAccelerometer();

  ImmiSnapshot& m = out.immi;
  m.deviceModeA = d.immi.getDeviceModeA();
  m.deviceModeB = d.immi.getDeviceModeB();
  m.inputA = d.immi.getInputA();
  m.inputB = d.immi.getInputB();
  m.emergencyStopActive = d.immi.isEmergencyStopActive();
  m.safeguardStopActive = d.immi.isSafeguardStopActive();

  out.baseFilterBoard.deviceMode = d.baseFilterBoard.getDeviceMode();
  out.baseFilterBoard.lightColor = d.baseFilterBoard.getLightColor();
  out.baseFilterBoard.status = d.baseFilterBoard.getStatus();

  out.cableExtenderNear = d.cableExtenders.getNearStatus();
  out.cableExtenderFar = d.cableExtenders.getFarStatus();
}

}  // namespace arm
}  // namespace logger
