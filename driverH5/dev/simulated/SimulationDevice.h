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
#include "driverH5/dev/simulated/SimulatedArmDevice.h"
#include "driverH5/dev/simulated/SimulatedArmState.h"
#include "driverH5/dev/simulated/SimulatedIo.h"
#include "driverH5/dev/simulated/SimulatedModes.h"
#include "errorcodes/ErrorBase.h"

namespace configuration {
class IJointConf;
class IToolConf;
class RobotKinematicModel;
}  // namespace configuration
namespace safety {
class ISafetyCRC;
}

namespace dev {

class SimulationDevice : public simulation_dev::SimulatedArmDevice<AbstractRobotDevice> {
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
  void send(int commandMode) override;
  void receive() override;
  void powerOn() override {}
  void setBrakeFailurePowerOff() override {}
  void gotoPowerOff() override {}
  void resetProtectiveStop() override;
  void gotoIdle() override { robotMode_.set(ROBOT_MODE_IDLE); }
  void gotoRunning() override { robotMode_.set(ROBOT_MODE_RUNNING); }
  void gotoBackdrive() override { robotMode_.set(ROBOT_MODE_IDLE); }
  void gotoModeAfterEmergencyStop() override {}
  bool getFirmwareUpdateProgress(message::FirmwareUpdateMessage& out) override;

  math::Q getTargetJointPositions(int) override { return published(&simulation_dev::ArmState::sentQ); }
  math::Vector6d getTargetJointSpeeds(int) override { return published(&simulation_dev::ArmState::commandedQd); }
  math::Vector6d getJointSpeedsFromPositions() override { return published(&simulation_dev::ArmState::actualQd); }
  math::Vector6d getTargetJointAccelerations(int) override { return published(&simulation_dev::ArmState::commandedQdd); }
  math::Vector6d getTargetTcpPose(int) override { return published(&simulation_dev::ArmState::targetTcpPose); }
  math::Vector6d getActualTcpPose() override { return published(&simulation_dev::ArmState::actualTcpPose); }
  math::Vector6d getTargetTcpSpeed(int) override { return published(&simulation_dev::ArmState::targetTcpSpeed); }
  math::Vector6d getActualTcpSpeed() override { return published(&simulation_dev::ArmState::actualTcpSpeed); }
  math::Vector6d getTargetTcpAcceleration(int) override { return published(&simulation_dev::ArmState::targetTcpAcceleration); }
  math::Vector6d getActualTcpAcceleration() override { return published(&simulation_dev::ArmState::actualTcpAcceleration); }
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
  void zeroForceTorqueSensor() override;
  double getTcpPower() override { return 0.0; }
  math::Vector6d getCurrentWindow() override { return {}; }
  math::Vector6d getMinimumCurrents() override { return {}; }
  math::Vector6d getMaximumCurrents() override { return {}; }
  math::Vector3d getToolAccelerometerReading() override { return {}; }

  double getRobotPower() override { return 42.0; }
  // The count of completed send calls times the period.
  double getTime() override;
  // The count of completed send calls.
  uint64_t getTimestampUs() override { return published(&simulation_dev::ArmState::cycleCount); }
  bool isLinkRunning() override { return false; }

  IRobotMode& getRobotMode() override { return robotMode_; }
  int getReportedSafetyMode() override { return stopAccessor_.getSafetyMode(); }
  bool isReducedMode() override { return false; }
  int getModeAfterEmergencyStop() override { return ROBOT_MODE_POWER_OFF; }
  void enableExternalFtSensor(bool, bool) override {}
  void setExternalFtSensorParameters(double, const math::Vector3d&, const math::Vector3d&) override {}
  void setAccelerometerOverrideEnabled(bool) override {}
  impactdetection::ImpactDetectionHandler& getImpactDetectionHandler() override { return impactDetection_; }

  // Extension.
  bool canRestart() override { return false; }
  bool expectsValidSafetySetup() override { return false; }
  bool isSafetyInputFunctionAssigned() override { return false; }
  int32_t getSafetyChecksum() override { return 0; }
  bool isSimulatedInternally() override { return true; }
  bool isRealRobotConnected() override { return false; }
  bool isToolMissingOrIgnored() override { return toolMissingOrIgnored(joints_, tool_); }
  math::Vector6d getTargetTorques() override { return {}; }

  double getPeriod() const { return periodS_; }

 private:
  void resetRevolutionCounter(const RevolutionOffsets& revolutions) override;
  // The count of completed send calls.
  uint64_t messageTimestamp() override { return state_.cycleCount; }

  const configuration::IJointConf* joints_;
  const configuration::IToolConf* tool_;
  safety::ISafetyCRC* safetySetup_;
  double periodS_;
  SimulationRobotMode robotMode_{ROBOT_MODE_RUNNING};
  timespec cycleStart_{};
  impactdetection::ImpactDetectionHandler impactDetection_;
};

}  // namespace dev
