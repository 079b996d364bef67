#pragma once
// runtime::IControlCommandTarget: what the control commands operate on. The
// command table (ControlCommandExecution.h) decides what a command does and
// what it refuses; this interface carries out the single steps on the
// runtime machine, its devices and handlers. The controller's form is
// MachineCommandTarget over the runtime machine; tests use a recording
// double.
//
// Device operations act on the arm the controller was built with, never on
// the device that is active for programs.

#include <array>
#include <cstdint>
#include <string>

namespace message {
class ReplyMessage;
}

namespace runtime {

class IControlCommandTarget {
 public:
  virtual ~IControlCommandTarget() = default;

  // ---- program player and break points ------------------------------------------------
  virtual void raiseProgramRequest(std::uint8_t request) = 0;
  // Pause of kind 0 (the plain pause).
  virtual void pauseProgram() = 0;
  virtual void addBreakPoint(std::int32_t id, const std::string& label) = 0;
  virtual void removeBreakPoint(std::int32_t id, const std::string& label) = 0;
  virtual void clearBreakPoints() = 0;
  virtual void requestStep() = 0;

  // ---- robot mode and power -------------------------------------------------------------
  // The arm's robot mode.
  virtual std::int32_t getArmRobotMode() = 0;
  virtual bool isArmPowered() = 0;
  virtual bool isBrakeFailure() = 0;
  // Target robot modes: idle (power on), running (brake release), power
  // off, powering off (power down for shutdown).
  virtual void targetRobotMode(std::int32_t mode) = 0;
  virtual void setBrakeFailurePowerOff() = 0;
  virtual void prepareShutdown() = 0;

  // ---- joints -----------------------------------------------------------------------------
  virtual void zeroAllJoints() = 0;
  virtual void zeroJoint(std::int32_t joint) = 0;
  virtual std::array<std::int32_t, 6> getJointOffsets() = 0;
  virtual void setJointOffsets(const std::array<std::int32_t, 6>& offsets) = 0;

  // ---- the DH parameter handler ------------------------------------------------------------
  virtual bool isDhPending() = 0;
  virtual void requestDhLoad() = 0;
  // What the save's sender is told: empty when the file was written (or the
  // calibration is held in memory only), else why it was not.
  virtual std::string requestDhSave() = 0;
  virtual void setDhStatus(std::int32_t status) = 0;
  virtual void setDhJointChecksum(std::int32_t joint, std::int32_t checksum) = 0;
  virtual void setDhValue(std::int32_t index, double value) = 0;
  virtual void setDhOffset(std::int32_t index, double value) = 0;

  // ---- speed and device choice -------------------------------------------------------------
  virtual void setRealRobotRequested(bool real) = 0;
  virtual void setTargetSpeedFraction(double fraction) = 0;
  virtual void setSpeedLimit(double limit) = 0;

  // ---- freedrive ---------------------------------------------------------------------------------
  virtual void setTeachEnabled(bool enabled) = 0;
  virtual void setFreedriveCommandRequest(std::int32_t request) = 0;
  // The lock-axes parameters refuse new settings while blocking.
  virtual bool isLockAxesBlocking() = 0;
  // `freeAxes[i]` true: axis i is free.
  virtual void requestLockAxes(bool enabled, const std::array<bool, 6>& freeAxes, bool toolFrame,
                               const std::array<double, 6>& framePose) = 0;

  // ---- safety ---------------------------------------------------------------------------------------
  virtual void unlockProtectiveStop() = 0;
  virtual bool canRestartSafetyBoard() = 0;
  // The runtime machine's re-initialisation request, then the device's
  // restart.
  virtual void restartSafetyBoard() = 0;
  virtual void raiseFault(std::uint8_t source, std::int32_t code, std::int32_t subCode) = 0;
  virtual void confirmUserSafetyParameters() = 0;
  virtual void setOperationalMode(std::int32_t mode) = 0;

  // ---- replies to a script's requests -----------------------------------------------------------
  virtual bool hasProgram() = 0;
  // Why a start of the program would be held now (the arm does not run, the
  // safety mode holds programs); empty when a start would be applied.
  virtual std::string programStartHold() = 0;
  // The environment's cycle count.
  virtual std::uint64_t replyTimestamp() = 0;
  virtual void pushReply(const message::ReplyMessage& reply) = 0;

  // ---- files and boards ----------------------------------------------------------------------------
  virtual void uploadForceTorqueCalibration(const std::string& path) = 0;
  virtual void uploadForceTorqueCompensation(const std::string& path) = 0;
  virtual void verifyForceTorqueCalibration(const std::string& path) = 0;
  virtual void setFirmwareFolder(const std::string& folder) = 0;
  virtual void writeMotorConstants(const std::string& path) = 0;
  virtual void setRobotArmSerial(const std::string& serial) = 0;
  virtual void resetTeachPendantUsb() = 0;
  virtual void clearFailedBrake(std::int32_t joint) = 0;
  virtual void deleteBootloaderCertificate(std::uint8_t node) = 0;
  virtual void setBootloaderCertificate(std::uint8_t node, const std::string& path) = 0;

  // ---- the process ---------------------------------------------------------------------------------
  virtual void requestQuit() = 0;
};

}  // namespace runtime
