#pragma once
// dev::IRobotDeviceExtension: the device operations that the runtime
// machine, the builtins and the client interfaces call beyond those of
// dev::IRobotDevice, whose order of operations is closed. Every device
// implements both interfaces; a caller holding a dev::IRobotDevice reaches
// these through dev::extensionOf.

#include <cstdint>
#include <string>

#include "driverH5/dev/RobotDeviceTypes.h"
#include "driverH5/dev/StatusLightPattern.h"
#include "math/FixedVector.h"
#include "vkcontrol/runtime/Setpoint.h"

namespace motion_control {
class IFTResetCallback;
}

namespace dev {

class IRobotDevice;

class IRobotDeviceExtension {
 public:
  virtual ~IRobotDeviceExtension() = default;

  // ---- Robot mode and power -----------------------------------------------
  // A request to power the arm on (never on the simulated arm).
  virtual bool isPowerOnRequested() = 0;
  // The two power-down flags of the safety control board.
  virtual bool isPowerDownRequested() = 0;
  virtual bool isPowerDownCommanded() = 0;
  // A bus to the arm that was lost and joined again is still being powered
  // off: the arm runs only after that ends (false where no bus is).
  virtual bool isPoweringOffAfterRejoin() { return false; }
  // The arm left RUNNING without being told to.
  virtual void handleDropFromRunning() = 0;
  // Whether the safety control board may be restarted, and its restart
  // (the safety-stop state is reset first).
  virtual bool canRestart() = 0;
  virtual void beginRestart() = 0;

  // ---- Safety set-up ------------------------------------------------------
  virtual bool expectsValidSafetySetup() = 0;
  // The safety configuration assigns an input to one of the two safety
  // input functions that the client interfaces show.
  virtual bool isSafetyInputFunctionAssigned() = 0;
  // The checksum of the safety configuration part with key 11; 0 without it.
  virtual int32_t getSafetyChecksum() = 0;

  // ---- Device kind and connection -----------------------------------------
  // The device computes the arm's motion itself (no arm behind it).
  virtual bool isSimulatedInternally() = 0;
  // The arm's low-level link is up.
  virtual bool isRealRobotConnected() = 0;
  // A joint's configuration is missing or the tool is to be ignored.
  virtual bool isToolMissingOrIgnored() = 0;
  // No device of this system lacks the mounting check.
  virtual bool mountingCheckUnavailable() { return false; }
  // The arm's joints are simulated: they report offset data as the arm's
  // joints do, but hold no calibration copy and never change, so the
  // calibration check only records their checksums.
  virtual bool hasSimulatedJoints() { return false; }

  // ---- Joint commands -----------------------------------------------------
  // The cycle's command with joint torques applied directly.
  virtual void setDirectTorqueCommand(const runtime::Setpoint& command, const math::Vector6d& torques,
                                      bool frictionCompensation) = 0;
  // Force mode: the second form follows the setpoint.
  virtual void setForceModeCommand(const runtime::Setpoint& command, const math::Vector6d& torques) = 0;
  virtual void setForceModeCommandFollowing(const runtime::Setpoint& command,
                                            const math::Vector6d& torques) = 0;
  // The six target joint torques of this cycle's command, Nm.
  virtual math::Vector6d getTargetTorques() = 0;
  // Sets the high-holding-torque flag of all six joint commands.
  virtual void setHighHoldingTorque(bool enabled) = 0;
  // Removes whole turns from the joint positions of the joints whose
  // configuration allows it, and tells the joints their new offsets.
  virtual void resetRevolutionCounters(const RevolutionOffsets& offsets) = 0;

  // ---- Readings -----------------------------------------------------------
  virtual math::Vector6d getExternalJointTorques() = 0;
  // A second vector of actual joint speeds, used by constrained freedrive.
  virtual math::Vector6d getSecondaryJointSpeeds() = 0;
  // The arm's joint correction; zero while the correction is off.
  virtual math::Vector6d getJointCorrection() = 0;
  // The tool's measured supply voltage, V (the setting is getToolVoltage).
  virtual double getToolSupplyVoltage() = 0;
  virtual double getEuromapVoltage() = 0;
  virtual double getEuromapCurrent() = 0;
  virtual bool isFreedriveButtonPressed() = 0;
  virtual uint8_t getTeachPendantState() = 0;

  // ---- Settings -----------------------------------------------------------
  // The status light of this cycle.
  virtual void setStatusLight(const StatusLight& light) = 0;
  // The TCP's name (at most 1023 characters are kept).
  virtual void setTcpName(const std::string& name) = 0;
  // No device of this system uses an offset of the external tool
  // acceleration.
  virtual void setExternalToolAccelerationOffset(const math::Vector3d& offset) { (void)offset; }
  // The torque controller's reset of the freedrive filters (not owned).
  virtual void setFtResetCallback(motion_control::IFTResetCallback* callback) = 0;
};

// The extension of a device. Every device of this system has one; a device
// without it is a programming error (std::logic_error).
IRobotDeviceExtension& extensionOf(IRobotDevice& device);

}  // namespace dev
