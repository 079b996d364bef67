#pragma once
// dev::SimulationDevice: the light simulated arm that exists beside the
// device that drives the arm. The runtime directs the program's setpoints
// to it when the robot is switched to simulation; short-lived ones run a
// motion in private to read back the positions it reaches.
//
// It integrates the setpoints it is given into joint and TCP state at the
// next receive, keeps the I/O arrays (SimulatedIo), robot and safety
// modes, and answers the rest with fixed values. No pacing, no controller
// clock, no dynamics, no safety board: its clock is its count of completed
// send calls (getTimestampUs) times its period P (getTime). Speeds are
// differentiated with the control period 0.002 s whatever P is.
//
// Robot mode starts RUNNING; the power operations do nothing. Safety mode:
// NORMAL, PROTECTIVE_STOP after protectiveStop, FAULT after fault, NORMAL
// after resetProtectiveStop; it never enters REDUCED.
//
// Threads: as the simulated arm, the state is published whole after each
// change and the getters read that copy.

#include <array>
#include <cstdint>

#include "driverH5/dev/AbstractRobotDevice.h"
#include "driverH5/dev/ImpactDetectionHandler.h"
#include "driverH5/dev/simulated/SimulatedArmState.h"
#include "driverH5/dev/simulated/SimulatedIo.h"
#include "driverH5/dev/simulated/SimulatedModes.h"
#include "errorcodes/ErrorBase.h"
#include "vkcontrol/configuration/SeqLock.h"

namespace configuration {
class IJointConf;
class IToolConf;
class RobotKinematicModel;
}  // namespace configuration
namespace safety {
class ISafetyCRC;
}

namespace dev {

class SimulationDevice : public simulation_dev::SimulatedIoDevice<AbstractRobotDevice> {
 public:
  // joints and tool answer isToolMissingOrIgnored (null: nothing missing);
  // safetySetup (may be null) gives the joints whose revolutions may be
  // reset.
  SimulationDevice(configuration::RobotKinematicModel* kinematicModel, const configuration::IJointConf* joints,
                   const configuration::IToolConf* tool, const std::array<double, 12>& impactDetection,
                   safety::ISafetyCRC* safetySetup, double periodS);
  ~SimulationDevice() override;

  bool isOperationalModeInputActive() override { return false; }
  bool isThreePositionEnablingPressed() override { return false; }
  double getEnergyEaterPower() override { return 0.0; }
  int setEncoderCounterMode(uint32_t, uint32_t, uint32_t, uint32_t) override { return 0; }

  int setActualJointPositions(const math::Q& positions) override;
  void setTarget(const runtime::Setpoint& command) override;
  void setTargetWithAcceleration(const runtime::Setpoint& command) override;
  void setTargetWithAccelerationDirect(const runtime::Setpoint& command) override { setTargetWithAcceleration(command); }
  void setTargetSpeeds(const runtime::Setpoint& command) override;
  void setTargetWithTorques(const runtime::Setpoint& command, const math::Vector6d& torques) override;
  void setTargetWithTorques(const runtime::Setpoint& command, const math::Vector6d& torques, bool) override {
    setTargetWithTorques(command, torques);
  }
  runtime::Setpoint getLastCommand() override { return published().lastSetpoint; }
  void send(int commandMode) override;
  void receive() override;
  void powerOn() override {}
  void setBrakeFailurePowerOff() override {}
  void gotoPowerOff() override {}
  void protectiveStop(int code, int subCode) override;
  void protectiveStop(const errorcodes::ErrorBase& error) override;
  void resetProtectiveStop() override;
  void fault(uint8_t source, int code, int subCode) override;
  void resetFaultAndViolation() override { resetProtectiveStop(); }
  void gotoIdle() override { robotMode_.set(ROBOT_MODE_IDLE); }
  void gotoRunning() override { robotMode_.set(ROBOT_MODE_RUNNING); }
  void gotoBackdrive() override { robotMode_.set(ROBOT_MODE_IDLE); }
  void gotoModeAfterEmergencyStop() override {}
  bool getMessage(message::RobotDriverMessage& out) override;
  void setPayloadListener(IPayloadListener*) override {}
  bool getFirmwareUpdateProgress(message::FirmwareUpdateMessage& out) override;

  math::Q getTargetJointPositions(int) override { return published().sentQ; }
  math::Q getActualJointPositions() override { return published().actualQ; }
  math::Vector6d getJointStatusWord18() override { return {}; }
  math::Vector6d getTargetJointSpeeds(int) override { return published().commandedQd; }
  math::Vector6d getJointStatusWord10() override { return published().actualQd; }
  math::Vector6d getActualJointSpeeds() override { return published().actualQd; }
  math::Vector6d getJointSpeedsFromPositions() override { return published().actualQd; }
  math::Vector6d getTargetJointAccelerations(int) override { return published().commandedQdd; }
  math::Vector6d getActualJointAccelerations() override { return published().derivedQdd; }
  math::Vector6d getTargetTcpPose(int) override { return published().targetTcpPose; }
  math::Vector6d getActualTcpPose() override { return published().actualTcpPose; }
  math::Vector6d getActualTcpPoseUncalibrated() override { return published().nominalTcpPose; }
  math::Vector6d getTargetTcpSpeed(int) override { return published().targetTcpSpeed; }
  math::Vector6d getActualTcpSpeed() override { return published().actualTcpSpeed; }
  math::Vector6d getTargetTcpAcceleration(int) override { return published().targetTcpAcceleration; }
  math::Vector6d getActualTcpAcceleration() override { return published().actualTcpAcceleration; }
  math::Vector6d getJointDynamicsTerm1() override { return {}; }
  math::Vector6d getJointDynamicsTerm2() override { return {}; }
  math::Vector6d getJointDynamicsTerm3() override { return {}; }
  math::Vector6d getJointDynamicsTerm4() override { return {}; }
  math::Vector6d getJointDynamicsTerm5() override { return {}; }
  math::Vector6d getTargetMoment() override { return {}; }
  math::Vector6d getJointDynamicsTerm7() override { return {}; }
  math::Vector6d getJointTorques() override { return {}; }
  double getTcpForceScalar() override { return 0.0; }
  math::Vector6d getTcpWrench() override { return {}; }
  math::Vector6d getTcpWrench(bool) override { return {}; }
  math::Vector6d getEstimatedTcpWrench() override { return {}; }
  math::Vector6d getForceTorqueSensorWrench() override { return {}; }
  void zeroForceTorqueSensor() override;
  double getTcpPower() override { return 0.0; }
  math::Vector6d getCurrentWindow() override { return {}; }
  math::Vector6d getMinimumCurrents() override { return {}; }
  math::Vector6d getMaximumCurrents() override { return {}; }
  void setRevolutionOffsets(const RevolutionOffsets& revolutions) override;
  RevolutionOffsets getRevolutionOffsets() override;
  void shiftRevolutionOffsets(const RevolutionOffsets& revolutions) override;
  void clearRevolutionOffsets() override;
  math::Vector6d getJointTemperatures() override { return simulation_dev::simulatedJointTemperatures(); }
  math::Vector6d getGearTorsions() override { return {}; }
  double getToolOutputCurrent() override { return 0.0; }
  math::Vector3d getToolAccelerometerReading() override { return {}; }

  double getControllerTemperature() override { return 24.0; }
  int isReducedModeInputActive() override { return 0; }
  double getRobotPower() override { return 42.0; }
  void setTcp(const math::Transform3d& tcp) override;
  math::Transform3d getTcp() override { return published().tcp; }
  void setPayload(const configuration::PayloadData& payload) override;
  configuration::PayloadData getPayloadData() override;
  double getPayloadMass() override { return published().payloadMass; }
  math::Vector3d getPayloadCog() override { return published().payloadCog; }
  math::Vector6d getPayloadInertia() override { return published().payloadInertia; }
  void setTcpWrench(const math::Vector6d& wrench, bool inBaseFrame) override;
  math::Vector6d getAppliedTcpWrench() override { return published().appliedTcpWrench; }
  // The count of completed send calls times the period.
  double getTime() override;
  // The count of completed send calls.
  uint64_t getTimestampUs() override { return published().cycleCount; }
  double getControllerTimer() override { return published().cycleComputationMs; }
  int getTeachPendantInputType() override { return 1; }
  int getTeachPendantButtonState() override { return 0; }
  bool getTeachPendantSerialNumber(std::string&) override { return false; }
  bool isPowerDownMessageQueueFull() override { return false; }
  bool isPowerDownCommandQueueFull() override { return false; }
  bool isLinkRunning() override { return false; }
  bool isPresent() override { return true; }

  IRobotMode& getRobotMode() override { return robotMode_; }
  int getSafetyMode() override { return stopAccessor_.getSafetyMode(); }
  int getReportedSafetyMode() override { return stopAccessor_.getSafetyMode(); }
  bool isReducedMode() override { return false; }
  int getModeAfterEmergencyStop() override { return ROBOT_MODE_POWER_OFF; }
  void setJointParameter(int, int, double) override {}
  void enableExternalFtSensor(bool, bool) override {}
  void setExternalFtSensorParameters(double, const math::Vector3d&, const math::Vector3d&) override {}
  void setAccelerometerOverrideEnabled(bool) override {}
  void setBaseLightSelection(int) override {}
  void setBaseLightSetting1(const BaseLightSetting&) override {}
  bool isIdleRequired() override { return false; }
  impactdetection::ImpactDetectionHandler& getImpactDetectionHandler() override { return impactDetection_; }
  safetymode::ISafetyStopAccessor& getSafetyStopAccessor() override { return stopAccessor_; }

  // Extension.
  bool isPowerOnRequested() override { return false; }
  bool isPowerDownRequested() override { return false; }
  bool isPowerDownCommanded() override { return false; }
  void handleDropFromRunning() override {}
  bool canRestart() override { return false; }
  void beginRestart() override {}
  bool expectsValidSafetySetup() override { return false; }
  bool isSafetyInputFunctionAssigned() override { return false; }
  int32_t getSafetyChecksum() override { return 0; }
  bool isSimulatedInternally() override { return true; }
  bool isRealRobotConnected() override { return false; }
  bool isToolMissingOrIgnored() override;
  void setDirectTorqueCommand(const runtime::Setpoint& command, const math::Vector6d& torques, bool) override {
    setTargetWithTorques(command, torques);
  }
  void setForceModeCommand(const runtime::Setpoint& command, const math::Vector6d& torques) override {
    setTargetWithTorques(command, torques);
  }
  void setForceModeCommandFollowing(const runtime::Setpoint& command, const math::Vector6d& torques) override {
    setTargetWithTorques(command, torques);
  }
  math::Vector6d getTargetTorques() override { return {}; }
  void setHighHoldingTorque(bool) override {}
  void resetRevolutionCounters(const RevolutionOffsets& revolutions) override { shiftRevolutionOffsets(revolutions); }
  math::Vector6d getExternalJointTorques() override { return {}; }
  math::Vector6d getSecondaryJointSpeeds() override { return getActualJointSpeeds(); }
  math::Vector6d getJointCorrection() override { return {}; }
  double getToolSupplyVoltage() override { return 0.0; }
  double getEuromapVoltage() override { return 0.0; }
  double getEuromapCurrent() override { return 0.0; }
  bool isFreedriveButtonPressed() override { return false; }
  uint8_t getTeachPendantState() override { return 0; }
  void setStatusLight(const StatusLight&) override {}
  void setTcpName(const std::string&) override {}
  void setFtResetCallback(motion_control::IFTResetCallback*) override {}

  double getPeriod() const { return periodS_; }

 private:
  simulation_dev::ArmState published() const { return published_.load(); }
  void publish() { published_.store(state_); }
  void resetRevolutionCounter(const RevolutionOffsets& revolutions);
  void setPendingMessage(const errorcodes::ErrorBase& error);

  configuration::RobotKinematicModel* kinematicModel_;
  const configuration::IJointConf* joints_;
  const configuration::IToolConf* tool_;
  safety::ISafetyCRC* safetySetup_;
  double periodS_;
  SimulationRobotMode robotMode_{ROBOT_MODE_RUNNING};
  simulation_dev::ArmState state_;
  configuration::SeqLock<simulation_dev::ArmState> published_;
  timespec cycleStart_{};
  impactdetection::ImpactDetectionHandler impactDetection_;
  SimulationSafetyStopAccessor stopAccessor_;
  bool messagePending_ = false;
  uint64_t messageTimestamp_ = 0;
  errorcodes::ErrorBase messageError_;
};

}  // namespace dev
