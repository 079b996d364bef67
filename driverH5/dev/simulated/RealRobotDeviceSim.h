#pragma once
// simulation_dev::RealRobotDeviceSim: the simulated arm. It stands in for
// the arm's electronics when the controller runs simulated and is used
// through dev::IRobotDevice like the real arm.
//
// Every setpoint is reached exactly: send copies the commanded setpoint onto
// the joints, and receive computes the TCP values from them. receive also
// paces the controller: it advances the controller clock by one control
// period (2000 us) and sleeps out the rest of the wall-clock cycle period
// (CyclePacer; the period option, 2000 us by default). Robot-mode and
// safety-mode transitions take effect at once. The safety configuration's
// CRCs are checked by the simulated safety board (ConfigurationSerializerSim)
// on restart.
//
// Readings: the dynamics rows (the target joint torques among them) are
// those of the arm's dynamics for the reached state (payload included); the
// currents follow from them through each joint's gear ratio and torque
// constant, with the compliance checker's joint torque limits as the
// tolerance. The arm has no force/torque sensor (the null sensor): the joint
// torques and the TCP wrench are those of the force/torque model, updated by
// each receive from the simulated currents and joint state (the actual
// currents equal the target ones, so nothing is estimated), or the external
// force/torque input while it is on. The wrench a program declares, and its
// form in TCP axes, are the model's too. Each receive also feeds the tool contact
// detection. The robot power is the power model's estimate for the sent
// speeds and the joint torques of the dynamics (0 while the arm has no
// voltage).
//
// The trigger-plane question of each receive reads the safety setup's planes
// and spheres: it is asked only under a Setup::CycleGuard that owns the setup
// lock; in a cycle in which a reload holds the lock the last answer is kept.
//
// Threads: the setters, receive and send run on the cycle's thread. The
// joint, TCP and current values are published whole after each change
// (a sequence lock); the getters read that copy, so the client interfaces
// may read from their own threads. I/O, modes and flags are atomic words.
//
// Operations by slot where the name differs from what the simulated arm
// does (slot: operation = behaviour):
//   24, 25: isOperationalModeInputActive, isThreePositionEnablingPressed = true
//   28: getEnergyEaterPower = the charge current, 4.0
//   33: setEncoderCounterMode = 1 (accepted), nothing stored
//   34: setActualJointPositions = setTargetPositions (sent position), 1
//   35: setTarget = setJointSetpoint
//   36, 37: setTargetWithAcceleration(Direct) = setJointSetpointWithAcceleration
//   39, 40: setTargetWithTorques = setJointSetpointPositionSpeed
//   41: getLastCommand = getLastSetpoint
//   51, 53: resetProtectiveStop, resetFaultAndViolation = unlockProtectiveStop
//   54: gotoIdle = releaseBrakes (IDLE); 56: gotoBackdrive = stopAndIdle (IDLE)
//   57: gotoModeAfterEmergencyStop = returnToIdle (IDLE)
//   59: setPayloadListener = nothing
//   60: getFirmwareUpdateProgress = updateFirmware (complete at once, IDLE)
//   63: getJointStatusWord18 = joint position deviations (zeros)
//   65, 67: getJointStatusWord10, getJointSpeedsFromPositions = actual speeds
//   77-83: getJointDynamicsTerm1-5, getTargetMoment, Term7 = dynamics rows 1-7
//   89: getForceTorqueSensorWrench = zeros
//   92: getCurrentWindow = current tolerance
//   95: setRevolutionOffsets = setRevolutionCounters
//   97: shiftRevolutionOffsets = resetRevolutionCounter
//   104: getToolCommunicationStatus = the stored enabled value
//   112: isReducedModeInputActive = 0
//   126: getControllerTimer = cycle computation time, ms
//   127-129: teach pendant queries = 1, 0, false
//   130, 131: power-down queries = false
//   132: isLinkRunning = updateRobotMode = true; 133: isPresent = true
//   137: isReducedMode = isReducedByPosition
//   138: getModeAfterEmergencyStop = 5 (IDLE)
//   173: initialize = open, restart, 1
//   174: isSafetyConfirmationPending = mayConfirmSafety
//   177: shutdown = requestLowLevelShutdown
//   179: getMappedOperationalMode = getOperationalModeSelection
//   180: getSafetyVersionValue = 1
//   181: isSafetyIOEntry17Or19Configured = isThreePositionEnablingInputAssigned
//   188: getJointTorquesFromCurrents = the force/torque model's joint values
//   195: getToolReservedValue = the tool supply voltage, 0.0
//   216: getSafetyConfigurationValue11 = getReportedSafetyChecksum
//   218, 219: getRobotEnergy, getEnergyEaterEnergy = energy and charge totals
//   220, 221: integrateRobotEnergy, integrateEnergyEaterEnergy =
//             accumulateEnergy, accumulateCharge
//   222: detectToolContact = toolContactCommand, 0
//   230: fillSafetyModeMessageFromError; 231: formatErrorText (0, writes
//   nothing); 232: answers 0; 233: does nothing.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "driverH5/dev/ConfigurationSerializerSim.h"
#include "driverH5/dev/ForceTorqueTcpConf.h"
#include "driverH5/dev/ImpactDetectionHandler.h"
#include "driverH5/dev/RealRobotDevice.h"
#include "driverH5/dev/ToolContactDetection.h"
#include "driverH5/dev/simulated/CyclePacer.h"
#include "driverH5/dev/simulated/SimulatedArmDevice.h"
#include "driverH5/dev/simulated/SimulatedArmState.h"
#include "driverH5/dev/simulated/SimulatedCompliance.h"
#include "driverH5/dev/simulated/SimulatedIo.h"
#include "driverH5/dev/simulated/SimulatedModes.h"
#include "errorcodes/ErrorBase.h"
#include "vkcontrol/configuration/ParametersConfig.h"
#include "vkcontrol/kinematics/ForceTorque.h"
#include "vkcontrol/kinematics/Kinematics.h"
#include "vkcontrol/kinematics/RobotPower.h"

namespace configuration {
class IConfigConf;
class IDhConf;
class IGeometryConf;
class IJointConf;
class ILastConf;
class ILinkConf;
class IToolConf;
class JointModel;
class RobotKinematicModel;
}  // namespace configuration
namespace safety {
class Setup;
}

namespace simulation_dev {

// What the simulated arm is built from. Nothing is owned; everything
// outlives the device. compliance and jointModel may be null.
struct SimulatedArmInputs {
  configuration::RobotKinematicModel* kinematicModel = nullptr;
  configuration::IJointConf* joints = nullptr;
  const configuration::IToolConf* tool = nullptr;
  configuration::ILastConf* lastConf = nullptr;
  configuration::ILinkConf* link = nullptr;
  const configuration::IConfigConf* config = nullptr;
  const configuration::IDhConf* dh = nullptr;
  const configuration::IGeometryConf* geometry = nullptr;
  safety::Setup* safetySetup = nullptr;
  ISimulatedCompliance* compliance = nullptr;
  configuration::JointModel* jointModel = nullptr;
  configuration::WristInertiaFloor wristInertiaFloor;
  // The impact detection's block: six offsets, then six gains.
  std::array<double, 12> impactDetection{};
  // The first byte of the robot configuration package: the low byte of the
  // configured robot type, as the checksum in "safety.conf" was computed.
  uint8_t robotTypeByte = 0;
  // The wall-clock period of a cycle, microseconds.
  uint32_t cyclePeriodUs = 2000;
  // The robot power model's record (copied at construction); an unknown
  // algorithm is logged once and the robot power then reads 0.
  kinematics::PowerCalculationParameters powerModel;
};

// The inputs from one object that is all the configuration interfaces (the
// controller's Configuration).
template <class Conf>
SimulatedArmInputs simulatedArmInputsFrom(Conf& conf, configuration::RobotKinematicModel& model,
                                          safety::Setup& setup) {
  SimulatedArmInputs in;
  in.kinematicModel = &model;
  in.joints = &conf;
  in.tool = &conf;
  in.lastConf = &conf;
  in.link = &conf;
  in.config = &conf;
  in.dh = &conf;
  in.geometry = &conf;
  in.safetySetup = &setup;
  in.wristInertiaFloor = conf.getParametersConfig().wristInertiaFloor;
  in.robotTypeByte = static_cast<uint8_t>(conf.getRobotType() & 0xFF);
  return in;
}

class RealRobotDeviceSim : public SimulatedArmDevice<dev::RealRobotDevice> {
 public:
  // Joint modes of the joint-mode map.
  static constexpr int kJointModeRunning = 253;
  static constexpr int kJointModePowerOff = 239;

  explicit RealRobotDeviceSim(const SimulatedArmInputs& inputs, CyclePacer::Clock& clock = CyclePacer::systemClock());
  ~RealRobotDeviceSim() override;

  // ---- I/O status ----
  bool isOperationalModeInputActive() override { return true; }
  bool isThreePositionEnablingPressed() override { return true; }
  double getEnergyEaterPower() override { return 4.0; }
  int setEncoderCounterMode(uint32_t, uint32_t, uint32_t, uint32_t) override { return 1; }

  // ---- Setpoints and the cycle ----
  int setActualJointPositions(const math::Q& positions) override;
  void setTarget(const runtime::Setpoint& command) override;
  void setTargetWithAcceleration(const runtime::Setpoint& command) override;
  void setTargetWithAccelerationDirect(const runtime::Setpoint& command) override;
  void setTargetSpeeds(const runtime::Setpoint& command) override;
  void setTargetWithTorques(const runtime::Setpoint& command, const math::Vector6d& torques) override;
  void setTargetWithTorques(const runtime::Setpoint& command, const math::Vector6d& torques, bool bit7) override;
  void send(int commandMode) override;
  void receive() override;

  // ---- Power and robot mode ----
  void powerOn() override;
  // The six joints' offset data reports (raw offset and self-test CRCs, all
  // 0), sent on every power-on.
  void reportJointOffsetData();
  static constexpr uint8_t kJointOffsetType = 193;
  static constexpr uint8_t kJointOffsetWords = 4;
  void setBrakeFailurePowerOff() override;
  void gotoPowerOff() override;
  void zeroAllJoints() override;
  void zeroJoint(int joint) override;
  void gotoIdle() override { robotMode_.set(dev::ROBOT_MODE_IDLE); }
  void gotoRunning() override { robotMode_.set(dev::ROBOT_MODE_RUNNING); }
  void gotoBackdrive() override { robotMode_.set(dev::ROBOT_MODE_IDLE); }
  void gotoModeAfterEmergencyStop() override { gotoIdle(); }
  bool getFirmwareUpdateProgress(message::FirmwareUpdateMessage& out) override;

  // ---- Safety and driver messages ----
  void resetProtectiveStop() override;

  // ---- Joint and TCP values ----
  math::Q getTargetJointPositions(int targetType) override;
  math::Vector6d getTargetJointSpeeds(int targetType) override;
  math::Vector6d getJointSpeedsFromPositions() override { return getActualJointSpeeds(); }
  math::Vector6d getTargetJointAccelerations(int targetType) override;
  math::Vector6d getTargetTcpPose(int targetType) override;
  math::Vector6d getActualTcpPose() override { return published(&ArmState::reportedTcpPose); }
  math::Vector6d getTargetTcpSpeed(int targetType) override;
  math::Vector6d getActualTcpSpeed() override { return published(&ArmState::reportedTcpSpeed); }
  math::Vector6d getTargetTcpAcceleration(int targetType) override;
  math::Vector6d getActualTcpAcceleration() override { return published(&ArmState::reportedTcpAcceleration); }
  math::Vector6d getJointDynamicsTerm1() override { return published(&ArmState::dynamicsRows)[0]; }
  math::Vector6d getJointDynamicsTerm2() override { return published(&ArmState::dynamicsRows)[1]; }
  math::Vector6d getJointDynamicsTerm3() override { return published(&ArmState::dynamicsRows)[2]; }
  math::Vector6d getJointDynamicsTerm4() override { return published(&ArmState::dynamicsRows)[3]; }
  math::Vector6d getJointDynamicsTerm5() override { return published(&ArmState::dynamicsRows)[4]; }
  math::Vector6d getTargetMoment() override { return published(&ArmState::dynamicsRows)[5]; }
  math::Vector6d getJointDynamicsTerm7() override { return published(&ArmState::dynamicsRows)[6]; }
  math::Vector6d getJointTorques() override { return forceTorque_->getJointTorques(); }
  double getTcpForceScalar() override { return dev::conventions::tcpForceScalar(getTcpWrench()); }
  math::Vector6d getTcpWrench() override { return getTcpWrench(true); }
  math::Vector6d getTcpWrench(bool payloadCompensation) override;
  math::Vector6d getEstimatedTcpWrench() override { return forceTorque_->getEstimatedTcpWrench(); }
  void zeroForceTorqueSensor() override;
  double getTcpPower() override;
  math::Vector6d getCurrentWindow() override { return published(&ArmState::currentTolerance); }
  math::Vector6d getMinimumCurrents() override { return published(&ArmState::minimumCurrents); }
  math::Vector6d getMaximumCurrents() override { return published(&ArmState::maximumCurrents); }
  math::Vector3d getToolAccelerometerReading() override { return published(&ArmState::accelerometerReading); }

  // ---- Tool, controller and other settings ----
  double getRobotPower() override;
  double getTime() override;
  uint64_t getTimestampUs() override;
  bool isLinkRunning() override { return true; }

  // ---- Modes and safety ----
  dev::IRobotMode& getRobotMode() override { return robotMode_; }
  int getReportedSafetyMode() override;
  bool isReducedMode() override { return published(&ArmState::reducedByPosition); }
  int getModeAfterEmergencyStop() override { return dev::ROBOT_MODE_IDLE; }
  void enableExternalFtSensor(bool enable, bool externalMode) override;
  void setExternalFtSensorParameters(double mass, const math::Vector3d& offset,
                                     const math::Vector3d& centerOfGravity) override;
  void setAccelerometerOverrideEnabled(bool enabled) override;
  dev::impactdetection::ImpactDetectionHandler& getImpactDetectionHandler() override { return impactDetection_; }

  // ---- The arm's link life cycle and board values ----
  bool open() override { return true; }
  int initialize() override;
  bool isSafetyConfirmationPending() override;
  void restart() override;
  void close() override {}
  void shutdown() override;
  int getOperationalMode() override { return io().getOperationalMode(); }
  int getMappedOperationalMode() override;
  int getSafetyVersionValue() override { return 1; }
  bool isSafetyIOEntry17Or19Configured() override;
  bool isTeachPendantThreePositionEnablingType() override { return false; }
  int getScbSafetyState() override { return 0; }
  void flushForShutdown() override {}
  void setOperationalMode(int mode) override { io().setOperationalMode(mode); }
  math::Vector6d getTargetCurrents() override { return published(&ArmState::targetCurrents); }
  math::Vector6d getActualCurrents() override { return published(&ArmState::actualCurrents); }
  math::Vector6d getJointTorquesFromCurrents() override { return forceTorque_->getJointTorquesFromCurrents(); }
  int getJointMode(int joint) override;
  math::Vector6d getJointControlOutput() override { return {}; }
  math::Vector6d getJointVoltages() override { return {}; }
  bool isToolAccelerometerUnavailable() override { return false; }
  dev::IForceTorqueSensor& getForceTorqueSensor() override { return sensor_; }
  const dev::IForceTorqueSensor& getForceTorqueSensor() const override { return sensor_; }
  double getToolReservedValue() override { return 0.0; }
  int getToolMode() override { return kJointModeRunning; }
  double getToolTemperature() override { return 0.0; }
  void runForceTorqueCompensationCommand(const std::string& command) override;
  double getIOCurrent() override { return 0.0; }
  double getRobotCurrent() override;
  double getRobotVoltage() override { return published(&ArmState::robotVoltage); }
  double getMainVoltage() override { return 48.0; }
  bool isForcedRunning() override { return false; }
  void setTcpForceTorqueInput(const math::Vector6d& wrench) override;
  void setAccelerometerOverride(const math::Vector3d& acceleration) override;
  double getEuromap24VVoltage() override { return 0.0; }
  double getEuromap24VCurrent() override { return 0.0; }
  int getJointExtraValue(int, int, int16_t&) override { return 0; }
  uint8_t getActiveCommandMode() override { return 0; }
  int getScbPendingCommand() override { return 0; }
  int resetTpUsb() override;
  bool useDedicatedCore() override { return false; }
  int getDedicatedCore() override { return 0; }
  void requestPowerOffToFlashJointIds() override {}
  bool getSafetyModeMessage(message::SafetyModeMessage& message) override;
  int getSafetyConfigurationValue11() override;
  void setBaseLightSetting2(const dev::BaseLightSetting&) override {}
  double getRobotEnergy() override { return published(&ArmState::energyTotal); }
  double getEnergyEaterEnergy() override { return published(&ArmState::chargeTotal); }
  void integrateRobotEnergy() override;
  void integrateEnergyEaterEnergy() override;
  int detectToolContact(const math::Vector3d&, double, bool) override { return 0; }
  kinematics::Dynamics& getDynamics() override;
  void reportCommunicationFailures() override {}
  void setFirmwareFolder(const std::string&) override {}
  int setRobotSerialNumber(const std::string&) override { return 0; }
  int setConfigCertificate(uint8_t, const std::string&) override { return 0; }
  int deleteBootloaderCertificate(uint8_t) override { return 0; }
  int clearFailedBrake(int) override { return 0; }

  // ---- The simulated arm's own operations ----
  // setFromError with the stored timestamp, source 253, the mode and the
  // stored error.
  virtual void fillSafetyModeMessageFromError(message::SafetyModeMessage& message, int mode);
  // Writes nothing; 0.
  virtual int formatErrorText(char* buffer, std::size_t size, const message::RobotDriverMessage& message);
  virtual int reservedOperation232() { return 0; }
  virtual void reservedOperation233() {}

  // ---- Extension ----
  bool canRestart() override { return true; }
  bool expectsValidSafetySetup() override { return true; }
  bool isSafetyInputFunctionAssigned() override { return isSafetyIOEntry17Or19Configured(); }
  int32_t getSafetyChecksum() override { return getSafetyConfigurationValue11(); }
  bool isSimulatedInternally() override { return false; }
  bool hasSimulatedJoints() override { return true; }
  bool isRealRobotConnected() override { return true; }
  bool isToolMissingOrIgnored() override { return toolMissingOrIgnored(in_.joints, in_.tool); }
  math::Vector6d getTargetTorques() override { return published(&ArmState::dynamicsRows)[5]; }

  // Stores the transform, then updates the force/torque model as receive
  // does.
  void setTcp(const math::Transform3d& tcp) override;
  // The declared wrench goes to the force/torque model, which answers the
  // applied wrench (a wrench in base axes follows each receive).
  void setTcpWrench(const math::Vector6d& wrench, bool inBaseFrame) override;
  math::Vector6d getAppliedTcpWrench() override { return forceTorque_->getAppliedTcpWrench(); }

  // The simulated safety board (for the start-up and tests).
  ConfigurationSerializerSim& getSafetyBoard() { return *safetyBoard_; }
  // The force/torque model and the tool contact detection (for tests).
  const kinematics::ForceTorque& getForceTorque() const { return *forceTorque_; }
  const dev::toolcontactdetection::ToolContactDetection& getToolContactDetection() const { return toolContact_; }
  uint32_t getCyclePeriodUs() const { return pacer_.getPeriodUs(); }

 private:
  void resetRevolutionCounter(const dev::RevolutionOffsets& revolutions) override;
  // The controller clock.
  uint64_t messageTimestamp() override;
  void storeSetpoint(const runtime::Setpoint& command);
  // The TCP values of the commanded and the actual joint state; returns the
  // actual one's (its Jacobian and flange serve the rest of the receive).
  kinematics::TcpMotion computeTcpValues(const kinematics::CalibLinks& links);
  void applySafetyModeByPosition();
  void updateAccelerometer();
  void updateAccelerometer(const math::Transform3d& actualFlange);
  void updateForceTorque();
  void feedToolContactDetection();

  SimulatedArmInputs in_;

  dev::impactdetection::ImpactDetectionHandler impactDetection_;
  dev::SimulationRobotModeWithROSPublisher robotMode_{dev::ROBOT_MODE_RUNNING};


  std::unique_ptr<ConfigurationSerializerSim> safetyBoard_;
  CyclePacer pacer_;
  timespec cycleStart_{};
  std::unique_ptr<kinematics::Dynamics> dynamics_;
  // The joint models of the currents' conversion when none is given.
  std::unique_ptr<configuration::JointModel> ownJointModel_;
  // The device's TCP and payload as the force/torque model's TCP interface.
  dev::DeviceTcpConf<RealRobotDeviceSim> tcpConf_{*this};
  std::unique_ptr<kinematics::ForceTorque> forceTorque_;
  dev::NullForceTorqueSensor sensor_;
  // Window 128 samples, history 500 (the control frequency).
  dev::toolcontactdetection::ToolContactDetection toolContact_{128, 500};
  bool powerModelKnown_ = true;
  std::array<double, 6> torqueConstants_{};
  std::array<double, 6> gearRatios_{};
};

}  // namespace simulation_dev
