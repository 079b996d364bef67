/*
 * Gives the command execution code one interface to act on, so that it needs no knowledge of the
 * machine's parts. An object holds two references and no state of its own, which makes it cheap to
 * build for a single command and discard afterwards.
 */
#pragma once
// runtime::MachineCommandTarget: the control commands' operations on the
// runtime machine, the arm it was built with, its environment and the
// services the controller gives the commands (DH parameter handler,
// freedrive, safety set-up, joint configuration). A missing service makes
// its operations do nothing.

#include "vkcontrol/runtime/ControlCommandExecution.h"
#include "vkcontrol/runtime/ControlCommandTarget.h"

namespace runtime {

// A declaration is enough here because the class only keeps a reference; the source file includes
// the full type.
class RuntimeMachine;

class MachineCommandTarget final : public IControlCommandTarget {
 public:
  // Nothing is copied: the machine and the services must both outlive the target, so a temporary
  // set of services must not be passed.
  MachineCommandTarget(RuntimeMachine& machine, const ControlCommandServices& services)
      : machine_(machine), services_(services) {}

  void raiseProgramRequest(std::uint8_t request) override;
  void pauseProgram() override;
  void addBreakPoint(std::int32_t id, const std::string& label) override;
  void removeBreakPoint(std::int32_t id, const std::string& label) override;
  void clearBreakPoints() override;
  void requestStep() override;
  std::int32_t getArmRobotMode() override;
  bool isArmPowered() override;
  bool isBrakeFailure() override;
  // Modes without a matching request are ignored.
  void targetRobotMode(std::int32_t mode) override;
  void setBrakeFailurePowerOff() override;
  void prepareShutdown() override;
  void zeroAllJoints() override;
  void zeroJoint(std::int32_t joint) override;
  std::array<std::int32_t, 6> getJointOffsets() override;
  void setJointOffsets(const std::array<std::int32_t, 6>& offsets) override;
  // False also when there is no parameter handler.
  bool isDhPending() override;
  void requestDhLoad() override;
  std::string requestDhSave() override;
  void setDhStatus(std::int32_t status) override;
  void setDhJointChecksum(std::int32_t joint, std::int32_t checksum) override;
  void setDhValue(std::int32_t index, double value) override;
  void setDhOffset(std::int32_t index, double value) override;
  void setRealRobotRequested(bool real) override;
  void setTargetSpeedFraction(double fraction) override;
  void setSpeedLimit(double limit) override;
  void setTeachEnabled(bool enabled) override;
  void setFreedriveCommandRequest(std::int32_t request) override;
  bool isLockAxesBlocking() override;
  void requestLockAxes(bool enabled, const std::array<bool, 6>& freeAxes, bool toolFrame,
                       const std::array<double, 6>& framePose) override;
  void unlockProtectiveStop() override;
  // Meant to be asked before restartSafetyBoard, which does not check it again.
  bool canRestartSafetyBoard() override;
  void restartSafetyBoard() override;
  void raiseFault(std::uint8_t source, std::int32_t code, std::int32_t subCode) override;
  void confirmUserSafetyParameters() override;
  void setOperationalMode(std::int32_t mode) override;
  bool hasProgram() override;
  // Returns the reason as text, or an empty string when the start is not held.
  std::string programStartHold() override;
  std::uint64_t replyTimestamp() override;
  void pushReply(const message::ReplyMessage& reply) override;
  void uploadForceTorqueCalibration(const std::string& path) override;
  void uploadForceTorqueCompensation(const std::string& path) override;
  void verifyForceTorqueCalibration(const std::string& path) override;
  void setFirmwareFolder(const std::string& folder) override;
  void writeMotorConstants(const std::string& path) override;
  void setRobotArmSerial(const std::string& serial) override;
  void resetTeachPendantUsb() override;
  void clearFailedBrake(std::int32_t joint) override;
  void deleteBootloaderCertificate(std::uint8_t node) override;
  void setBootloaderCertificate(std::uint8_t node, const std::string& path) override;
  void requestQuit() override;

 private:
  RuntimeMachine& machine_;
  // Read anew at each call. Its pointers may be null, so a method that uses one must test it
  // first, as the existing ones do.
  const ControlCommandServices& services_;
};

}  // namespace runtime
