/*
 * Passes the console's device calls on to the driver objects, changing names, types and struct
 * layouts where the two sides differ. The adapters hold a reference and no values of their own, so
 * a getter returns what the driver gives at the moment of the call. RealArm takes the joints,
 * tool, base filter board and cable extenders from the RobotArm and the other devices from its
 * remaining arguments. Its devices() then bundles the adapters into the ArmDevices that
 * captureSnapshot reads.
 */
#include "armconsole/arm/DeviceAdapters.h"

#include "driverH5/dev/BaseFilterBoard.h"
#include "driverH5/dev/CableExtenders.h"
#include "driverH5/dev/IMMI.h"
#include "driverH5/dev/IRobotMode.h"
#include "driverH5/dev/Joints.h"
#include "driverH5/dev/LLInterface.h"
#include "driverH5/dev/RobotArm.h"
#include "driverH5/dev/SCB.h"
#include "driverH5/dev/SafetyModeHandler.h"
#include "driverH5/lowlevelinterface/CommunicationControl.h"
#include "driverH5/dev/TP.h"
#include "driverH5/dev/Tool.h"

namespace logger {
namespace arm {

// ---- link --------------------------------------------------------------------
bool LinkAdapter::open() { return link_.open(); }
void LinkAdapter::read() { link_.read(); }
// Asks the link for its folder on each call instead of keeping a copy, so there is no second
// folder value to update when setFolder is used. The check itself is made on that folder by the
// Xillybus helper, while isBusLost below asks the link.
bool LinkAdapter::isBusPresent() { return lowlevelinterface::XillybusDev::xillybusDeviceReady(link_.getBusFolder(), false); }
bool LinkAdapter::isBusLost() { return link_.isBusLost(); }
void LinkAdapter::send(int32_t commandCycle) { link_.send(commandCycle); }
void LinkAdapter::close() { link_.close(); }
void LinkAdapter::stopBlockAndFlush() { link_.stopBlockAndFlush(); }
void LinkAdapter::restart() { link_.restart(); }
void LinkAdapter::setFolder(const std::string& folder) { link_.setFolder(folder); }
void LinkAdapter::resetStates() { link_.resetStates(); }
void LinkAdapter::gotoPowerOff() { link_.gotoPowerOff(); }
void LinkAdapter::zeroAllJoints() { link_.zeroAllJoints(); }
void LinkAdapter::setBrakeFailurePowerOff(bool value) { link_.setBrakeFailurePowerOff(value); }
void LinkAdapter::resetTpUsb() { link_.resetTpUsb(); }
void LinkAdapter::requestAppInfo() { link_.requestAppInfo(); }
void LinkAdapter::rebootBoards() { link_.rebootBoards(); }
void LinkAdapter::sendSpecialCommand81() { link_.sendSpecialCommand81(); }
void LinkAdapter::sendSpecialCommand88() { link_.sendSpecialCommand88(); }
// Unlike the two special commands above, this one hands the link's bool result back to the caller.
bool LinkAdapter::sendSpecialCommand83(int8_t node, uint8_t argument) {
  return link_.sendSpecialCommand83(node, argument);
}
// Looks up one boot node by its position in the list, fetching the list anew on each call. An
// index is therefore only meaningful for the list as it stands now, and may name another node once
// the list changes.
std::shared_ptr<bootloader::IBootNodeData> LinkAdapter::getBootEntry(uint8_t index) {
  // The boot system's entries in the order it lists them (not its slots).
  const bootloader::BootNodeList nodes = link_.getBootNodes();
  // The index is unsigned, so the upper bound is the only one to test. With three nodes, 0 to 2
  // give an entry and 3 gives nullptr, as does every index when the list is empty; callers must
  // test the pointer. The returned shared_ptr keeps the entry alive after the local list is
  // destroyed.
  return index < nodes.size() ? nodes[index] : nullptr;
}
// The link itself implements the provider interface, so the reference stays valid as long as the
// link does and does not depend on this adapter's lifetime.
bootloader::IBootloaderStatusProvider& LinkAdapter::getBootStatusProvider() { return link_; }

// ---- joints ------------------------------------------------------------------
Modes JointsAdapter::getJointModes() const { return joints_.getJointModes(); }
// The type goes to the driver as given, here and in getTargetVelocities. captureSnapshot asks for
// type 0 in both.
math::Q JointsAdapter::getTargetPositions(int type) const { return joints_.getTargetPositions(type); }
Array6 JointsAdapter::getTargetVelocities(int type) const { return joints_.getTargetVelocities(type); }
math::Q JointsAdapter::getActualPositions() const { return joints_.getActualPositions(); }
Array6 JointsAdapter::getActualSpeeds() const { return joints_.getActualSpeeds(); }
Array6 JointsAdapter::getActualCurrents() const { return joints_.getActualCurrents(); }
Array6 JointsAdapter::getTargetCurrents() const { return joints_.getTargetCurrents(); }
Array6 JointsAdapter::getMotorTemperatures() const { return joints_.getJointTemperatures(); }
void JointsAdapter::setTargetSpeeds(const Array6& speeds, bool newTarget) { joints_.setTargetSpeeds(speeds, newTarget); }
// The joint index is passed on as given, here and in the three goto calls below, so its valid
// range is the one the driver defines.
void JointsAdapter::setZeroCommand(int joint, int32_t code) { joints_.setZeroCommand(joint, code); }
void JointsAdapter::gotoRunning(int joint) { joints_.gotoRunning(joint); }
void JointsAdapter::gotoBackdrive(int joint) { joints_.gotoBackdrive(joint); }
void JointsAdapter::gotoIdle(int joint) { joints_.gotoIdle(joint); }

// ---- teach pendant -----------------------------------------------------------
int32_t TeachPendantAdapter::getMode() const { return tp_.getMode(); }
int32_t TeachPendantAdapter::getKind() const { return tp_.getKind(); }
// The driver numbers its status flags without naming them. This line and the next two tie each
// number to a meaning, so a change in the flag order has to be followed here.
bool TeachPendantAdapter::isEmergencyStopPressed() const { return tp_.getStatusFlag0(); }
bool TeachPendantAdapter::isFreedrivePressed() const { return tp_.getStatusFlag1(); }
bool TeachPendantAdapter::isEnablingDeviceActive() const { return tp_.getStatusFlag2(); }
float TeachPendantAdapter::getTemperature() const { return tp_.getStatusFloat(); }
void TeachPendantAdapter::toggleResetTest() { tp_.toggleResetTest(); }

// ---- safety control board ----------------------------------------------------
int32_t SafetyBoardAdapter::getStatusValue() const { return scb_.getStatusValue(); }
int32_t SafetyBoardAdapter::getSCBModeA() const { return scb_.getSCBModeA(); }
int32_t SafetyBoardAdapter::getSCBModeB() const { return scb_.getSCBModeB(); }
float SafetyBoardAdapter::getInputVoltage() const { return scb_.getMainVoltage(); }
float SafetyBoardAdapter::getTemperature() const { return scb_.getControlBoxTemperature(); }
float SafetyBoardAdapter::getRobotVoltage() const { return scb_.getRobotVoltage(); }
float SafetyBoardAdapter::getRobotCurrent() const { return scb_.getRobotCurrent(); }
// Standard and configurable outputs go to separate driver calls, each with its own port argument:
// port 0 here is not the port 0 of the function below.
void SafetyBoardAdapter::setStandardDigitalOutput(unsigned port, bool level) {
  scb_.setStandardDigitalOutput(port, level);
}
void SafetyBoardAdapter::setConfigurableDigitalOutput(unsigned port, bool level) {
  scb_.setConfigurableDigitalOutput(port, level);
}

// ---- tool --------------------------------------------------------------------
int32_t ToolAdapter::getDeviceMode() const { return tool_.getDeviceMode(); }
int32_t ToolAdapter::getDeviceModeA() const { return tool_.getDeviceModeA(); }
int32_t ToolAdapter::getDeviceModeB() const { return tool_.getDeviceModeB(); }
double ToolAdapter::getToolVoltage() const { return tool_.getToolOutputVoltage(); }
double ToolAdapter::getToolCurrent() const { return tool_.getToolCurrent(); }
double ToolAdapter::getTemperature() const { return tool_.getTemperature(); }
// A constant, not a reading: captureSnapshot stores 0.0 in coreTemperature on every cycle,
// whatever the tool's real state.
double ToolAdapter::getCoreTemperature() const { return 0.0; }
// The driver call returns a result, but this method returns void, so the result is dropped; the
// cast marks that as intended. A caller gets no sign from this call of whether the voltage was
// accepted.
void ToolAdapter::setToolVoltage(double volts) { (void)tool_.setToolVoltage(volts); }
bool ToolAdapter::getDigitalInput(int index) const { return tool_.getDigitalInput(index); }
bool ToolAdapter::getDigitalOutput(int index) const { return tool_.getDigitalOutput(index); }
void ToolAdapter::setDigitalOutput(int index, bool level) { tool_.setDigitalOutput(index, level); }
int32_t ToolAdapter::getDigitalOutputMode(int index) const { return tool_.getDigitalOutputMode(index); }
void ToolAdapter::setDigitalOutputMode(int index, int32_t mode) { tool_.setDigitalOutputMode(index, mode); }
double ToolAdapter::getAnalogInput(int index) const { return tool_.getAnalogInput(index); }
int32_t ToolAdapter::getAnalogInputDomain(int index) const { return tool_.getAnalogInputDomain(index); }
void ToolAdapter::setAnalogInputDomain(int index, int32_t domain) { tool_.setAnalogInputDomain(index, domain); }
// Hands back the driver's communication status as a number despite the yes-or-no name, so callers
// should not assume that it is limited to 0 and 1.
int32_t ToolAdapter::isCommunicationInterfaceEnabled() const { return tool_.getCommunicationStatus(); }
void ToolAdapter::setCommunicationInterfaceEnabled(int32_t enabled) { tool_.setCommunicationEnabled(enabled); }
// Copies the driver's settings field by field into the console's struct, whose baud rate, parity
// and stop bits are unsigned. Ordinary values pass unchanged, for example 115200, but a negative
// one would wrap: -1 comes out as 4294967295.
SerialSettings ToolAdapter::getSerialSettings() const {
  const dev::ToolCommunicationSettings s = tool_.getSerialSettings();
  SerialSettings out;
  out.baudRate = static_cast<uint32_t>(s.baudRate);
  out.parity = static_cast<uint32_t>(s.parity);
  out.stopBits = static_cast<uint32_t>(s.stopBits);
  out.rxIdleChars = s.rxIdleChars;
  out.txIdleChars = s.txIdleChars;
  return out;
}
// The reverse of getSerialSettings, with the casts turned round. All five fields are sent
// together, so to change just one, read the current settings, edit that field and write the whole
// struct back. A field added to the struct must be copied in both functions, or it is lost on the
// way.
void ToolAdapter::setSerialSettings(const SerialSettings& settings) {
  dev::ToolCommunicationSettings s;
  s.baudRate = static_cast<int32_t>(settings.baudRate);
  s.parity = static_cast<int32_t>(settings.parity);
  s.stopBits = static_cast<int32_t>(settings.stopBits);
  s.rxIdleChars = settings.rxIdleChars;
  s.txIdleChars = settings.txIdleChars;
  tool_.setSerialSettings(s);
}
std::array<double, 3> ToolAdapter::getAccelerometer() const { return tool_.getToolAccelerometerReading(); }

// ---- IMMI, base filter board, cable extenders ---------------------------------
int32_t ImmiAdapter::getDeviceModeA() const { return immi_.getDeviceModeA(); }
int32_t ImmiAdapter::getDeviceModeB() const { return immi_.getDeviceModeB(); }
uint32_t ImmiAdapter::getInputA() const { return immi_.getInputA(); }
uint32_t ImmiAdapter::getInputB() const { return immi_.getInputB(); }
bool ImmiAdapter::isEmergencyStopActive() const { return immi_.isEmergencyStopActive(); }
bool ImmiAdapter::isSafeguardStopActive() const { return immi_.isSafeguardStopActive(); }

int32_t BaseFilterBoardAdapter::getDeviceMode() const { return board_.getDeviceMode(); }
LightColor BaseFilterBoardAdapter::getLightColor() const {
  const dev::BaseLightSetting s = board_.getLightColor();
  // Filled by position: the colour goes to LightColor's first member and the extra value to its
  // second, so the order of its members matters here.
  return LightColor{s.colour, s.extra};
}
BaseFilterBoardStatus BaseFilterBoardAdapter::getStatus() const {
  // Only a reference to the board's status; the values are copied into a separate struct, so the
  // result does not change when the board's status does.
  const dev::BaseFilterBoardStatus& s = board_.getStatus();
  BaseFilterBoardStatus out;
  out.lightRingLength = s.statusByte;
  out.temperature = s.value1;
  out.lightRingCurrent = s.value2;
  // Comes from its own driver call, not from the status struct read above.
  out.lightMode = board_.getLightSelection();
  return out;
}

namespace {
// Shared by the near and far module, so both are converted alike. The values are matched by
// position, so the order must follow CableModuleStatus: mode, on-ratio, supply voltage, house
// temperature, energy eater temperature. Swapping two members of the same type there would still
// compile and silently mix up the readings.
CableModuleStatus toModuleStatus(const dev::CableExtenders::ModuleStatus& s) {
  return CableModuleStatus{s.mode, s.energyEaterOnRatio, s.supplyVoltage, s.houseTemperature,
                           s.energyEaterTemperature};
}
}  // namespace

CableModuleStatus CableExtendersAdapter::getNearStatus() const { return toModuleStatus(extenders_.getNearStatus()); }
CableModuleStatus CableExtendersAdapter::getFarStatus() const { return toModuleStatus(extenders_.getFarStatus()); }

// ---- robot mode, safety mode ---------------------------------------------------
int32_t RobotModeAdapter::getMode() const { return mode_.getInternalMode(); }
bool RobotModeAdapter::isPowered() const { return mode_.isPoweredOnOrArmActive(); }

int32_t SafetyModeAdapter::getSafetyMode() const { return handler_.getSafetyMode(); }
void SafetyModeAdapter::resetProtectiveStop() { handler_.resetProtectiveStop(); }
void SafetyModeAdapter::resetFaultAndViolation() { handler_.resetFaultAndViolation(); }

// ---- all of them ----------------------------------------------------------------
RealArm::RealArm(dev::LLInterface& link, dev::RobotArm& arm, dev::SCB& scb, dev::TP& teachPendant, dev::IMMI& immi,
                 const dev::IRobotMode& robotMode, dev::safetymode::SafetyModeHandler& safetyMode)
    : link_(link),
      joints_(arm.getJoints()),
      teachPendant_(teachPendant),
      safetyBoard_(scb),
      tool_(arm.getTool()),
      immi_(immi),
      baseFilterBoard_(arm.getBaseFilterBoard()),
      cableExtenders_(arm.getCableExtenders()),
      robotMode_(robotMode),
      safetyMode_(safetyMode) {}

// The bundle refers to the adapters inside this object, so the RealArm must outlive every
// ArmDevices it hands out. The arguments follow the member order of ArmDevices.
ArmDevices RealArm::devices() {
  return ArmDevices{link_, joints_, teachPendant_, safetyBoard_, tool_, immi_, baseFilterBoard_, cableExtenders_,
                    robotMode_, safetyMode_};
}

}  // namespace arm
}  // namespace logger
