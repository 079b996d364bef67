#pragma once
// The part the two simulated devices (the simulated arm and the light
// simulation device) have in common, over `Base` (the device class each
// derives from): the published joint and TCP state, the safety-stop state,
// the pending driver message, TCP, payload and applied wrench, the
// revolution offsets, and the fixed answers of the boards a simulation
// does not have.
//
// Threads: the setters run on the cycle's thread and publish the state
// whole after each change (a sequence lock); the getters read that copy.

#include <cstdint>
#include <cstring>
#include <string>

#include "driverH5/dev/AbstractRobotDevice.h"
#include "driverH5/dev/simulated/SimulatedArmState.h"
#include "driverH5/dev/simulated/SimulatedIo.h"
#include "driverH5/dev/simulated/SimulatedModes.h"
#include "driverH5/safety/checks/SameBits.h"
#include "errorcodes/ErrorBase.h"
#include "message/RobotDriverMessage.h"
#include "utility/Log.h"
#include "vkcontrol/configuration/IJointConf.h"
#include "vkcontrol/configuration/IToolConf.h"
#include "vkcontrol/configuration/RobotKinematicModel.h"
#include "vkcontrol/configuration/SeqLock.h"
#include "vkcontrol/kinematics/Kinematics.h"

namespace simulation_dev {

template <class Base>
class SimulatedArmDevice : public SimulatedIoDevice<Base> {
 public:
  // ---- Joint and TCP values ----
  runtime::Setpoint getLastCommand() override { return published(&ArmState::lastSetpoint); }
  math::Q getActualJointPositions() override { return published(&ArmState::actualQ); }
  math::Vector6d getJointStatusWord18() override { return {}; }
  math::Vector6d getJointStatusWord10() override { return published(&ArmState::actualQd); }
  math::Vector6d getActualJointSpeeds() override { return published(&ArmState::actualQd); }
  math::Vector6d getActualJointAccelerations() override { return published(&ArmState::derivedQdd); }
  math::Vector6d getActualTcpPoseUncalibrated() override { return published(&ArmState::nominalTcpPose); }
  math::Vector6d getEstimatedTcpWrench() override { return {}; }
  math::Vector6d getForceTorqueSensorWrench() override { return {}; }
  math::Vector6d getJointTemperatures() override { return simulatedJointTemperatures(); }
  math::Vector6d getGearTorsions() override { return {}; }
  double getToolOutputCurrent() override { return 0.0; }

  // ---- TCP, payload and the applied wrench ----
  void setTcp(const math::Transform3d& tcp) override {
    // The controller hands the active TCP on in every cycle: the same one
    // again leaves nothing new to publish.
    if (!safety::sameBits(state_.tcp, tcp)) {
      state_.tcp = tcp;
      publish();
    }
    // A wrench given in the base frame turns with the new TCP.
    setTcpWrench(state_.givenTcpWrench, state_.tcpWrenchInBase);
  }
  math::Transform3d getTcp() override { return published(&ArmState::tcp); }
  void setPayload(const configuration::PayloadData& payload) override {
    state_.payloadMass = payload.getMass();
    state_.payloadCog = payload.getCenterOfGravity();
    state_.payloadInertia = payload.getInertia();
    publish();
  }
  configuration::PayloadData getPayloadData() override {
    const auto [mass, cog, inertia] =
        publishedMembers(&ArmState::payloadMass, &ArmState::payloadCog, &ArmState::payloadInertia);
    return configuration::PayloadData(mass, cog, inertia);
  }
  double getPayloadMass() override { return published(&ArmState::payloadMass); }
  math::Vector3d getPayloadCog() override { return published(&ArmState::payloadCog); }
  math::Vector6d getPayloadInertia() override { return published(&ArmState::payloadInertia); }
  // A wrench in the base frame is turned into the TCP frame at the sent
  // position.
  void setTcpWrench(const math::Vector6d& wrench, bool inBaseFrame) override {
    math::Vector6d applied = wrench;
    if (inBaseFrame) {
      const math::Transform3d pose =
          kinematics::forwardKinematics(state_.sentQ, state_.tcp, kinematicModel_->getCalibratedLinks());
      applied = math::rotateVector6(pose.rotation.transpose(), wrench);
    }
    // Published only when something changed: an unchanged state would be
    // published as it already is.
    if (safety::sameBits(state_.givenTcpWrench, wrench) && state_.tcpWrenchInBase == inBaseFrame &&
        safety::sameBits(state_.appliedTcpWrench, applied))
      return;
    state_.givenTcpWrench = wrench;
    state_.tcpWrenchInBase = inBaseFrame;
    state_.appliedTcpWrench = applied;
    publish();
  }
  math::Vector6d getAppliedTcpWrench() override { return published(&ArmState::appliedTcpWrench); }

  // ---- Revolution offsets (changed by resetRevolutionCounter) ----
  void setRevolutionOffsets(const dev::RevolutionOffsets& revolutions) override {
    dev::RevolutionOffsets delta{};
    for (unsigned j = 0; j < 6; ++j) delta[j] = revolutions[j] - state_.revolutionOffset.revolutions[j];
    resetRevolutionCounter(delta);
  }
  dev::RevolutionOffsets getRevolutionOffsets() override {
    const ArmState s = published();
    dev::RevolutionOffsets offsets{};
    for (unsigned j = 0; j < 6; ++j) offsets[j] = s.revolutionOffset.revolutions[j];
    return offsets;
  }
  void shiftRevolutionOffsets(const dev::RevolutionOffsets& revolutions) override {
    resetRevolutionCounter(revolutions);
  }
  void clearRevolutionOffsets() override {
    state_.revolutionOffset = math::Q();
    publish();
  }
  void resetRevolutionCounters(const dev::RevolutionOffsets& revolutions) override {
    shiftRevolutionOffsets(revolutions);
  }

  // ---- Stops and the driver message ----
  void protectiveStop(int code, int subCode) override {
    protectiveStop(errorcodes::ErrorBase(static_cast<uint32_t>(code), static_cast<uint32_t>(subCode)));
  }
  void protectiveStop(const errorcodes::ErrorBase& error) override {
    setPendingMessage(error);
    stopAccessor_.setSafetyMode(dev::SAFETY_MODE_PROTECTIVE_STOP);
    utility::log(utility::LOG_WARNING, "Protective stop. Error code: C%dA%d", static_cast<int>(error.getCode()),
                 static_cast<int>(error.getSubCode()));
  }
  // A second fault while in FAULT changes nothing.
  void fault(uint8_t, int code, int subCode) override {
    if (stopAccessor_.getSafetyMode() == dev::SAFETY_MODE_FAULT) return;
    stopAccessor_.setSafetyMode(dev::SAFETY_MODE_FAULT);
    setPendingMessage(errorcodes::ErrorBase(static_cast<uint32_t>(code), static_cast<uint32_t>(subCode)));
  }
  void resetFaultAndViolation() override { this->resetProtectiveStop(); }
  // The pending message once, then false until the next stop or fault.
  bool getMessage(message::RobotDriverMessage& out) override {
    if (!messagePending_) return false;
    out.setError(messageError_, messageTimestampUs_, messageSource_, kStopReportLevel);
    messagePending_ = false;
    return true;
  }
  int getSafetyMode() override { return stopAccessor_.getSafetyMode(); }
  dev::safetymode::ISafetyStopAccessor& getSafetyStopAccessor() override { return stopAccessor_; }

  // ---- Boards a simulation does not have ----
  double getControllerTemperature() override { return 24.0; }
  int isReducedModeInputActive() override { return 0; }
  double getControllerTimer() override { return published(&ArmState::cycleComputationMs); }
  int getTeachPendantInputType() override { return 1; }
  int getTeachPendantButtonState() override { return 0; }
  bool getTeachPendantSerialNumber(std::string&) override { return false; }
  // A simulation stands for an arm with its teach pendant connected.
  uint8_t getTeachPendantState() override { return 1; }
  bool isFreedriveButtonPressed() override { return false; }
  bool isPowerDownMessageQueueFull() override { return false; }
  bool isPowerDownCommandQueueFull() override { return false; }
  bool isPresent() override { return true; }
  void setPayloadListener(dev::IPayloadListener*) override {}
  void setJointParameter(int, int, double) override {}
  void setBaseLightSelection(int) override {}
  void setBaseLightSetting1(const dev::BaseLightSetting&) override {}
  void setStatusLight(const dev::StatusLight&) override {}
  bool isIdleRequired() override { return false; }
  bool isPowerOnRequested() override { return false; }
  bool isPowerDownRequested() override { return false; }
  bool isPowerDownCommanded() override { return false; }
  void handleDropFromRunning() override {}
  void beginRestart() override {}
  void setHighHoldingTorque(bool) override {}
  void setTcpName(const std::string&) override {}
  void setFtResetCallback(motion_control::IFTResetCallback*) override {}
  math::Vector6d getExternalJointTorques() override { return {}; }
  math::Vector6d getSecondaryJointSpeeds() override { return getActualJointSpeeds(); }
  math::Vector6d getJointCorrection() override { return {}; }
  double getToolSupplyVoltage() override { return 0.0; }
  double getEuromapVoltage() override { return 0.0; }
  double getEuromapCurrent() override { return 0.0; }
  // Direct torque and force-mode commands are followed as position commands.
  void setDirectTorqueCommand(const runtime::Setpoint& command, const math::Vector6d& torques, bool) override {
    this->setTargetWithTorques(command, torques);
  }
  void setForceModeCommand(const runtime::Setpoint& command, const math::Vector6d& torques) override {
    this->setTargetWithTorques(command, torques);
  }
  void setForceModeCommandFollowing(const runtime::Setpoint& command, const math::Vector6d& torques) override {
    this->setTargetWithTorques(command, torques);
  }

 protected:
  static constexpr int32_t kStopReportLevel = 2;

  // kinematicModel is not owned and outlives the device; messageSource is
  // the source code of the driver messages.
  SimulatedArmDevice(configuration::RobotKinematicModel* kinematicModel, int8_t messageSource)
      : kinematicModel_(kinematicModel), messageSource_(messageSource) {}

  // The copy other threads read.
  ArmState published() const { return published_.load(); }
  // One member of that copy (the getters of single values read no more).
  template <class M>
  M published(M ArmState::*member) const {
    return published_.loadMember(member);
  }
  // Several members of that copy, read together.
  template <class... M>
  std::tuple<M...> publishedMembers(M ArmState::*... members) const {
    return published_.loadMembers(members...);
  }
  void publish() { published_.store(state_); }
  // Shifts the revolution counts of the joints that may be reset.
  virtual void resetRevolutionCounter(const dev::RevolutionOffsets& revolutions) = 0;
  // The time stamp of a driver message raised now.
  virtual uint64_t messageTimestamp() = 0;

  void setPendingMessage(const errorcodes::ErrorBase& error) {
    messagePending_ = true;
    messageTimestampUs_ = messageTimestamp();
    messageError_ = error;
  }

  // A joint missing from the configuration counts as a missing tool; so
  // does a configuration that says to ignore a missing tool.
  static bool toolMissingOrIgnored(const configuration::IJointConf* joints, const configuration::IToolConf* tool) {
    if (joints != nullptr)
      for (int j = 0; j < 6; ++j) {
        const ::JointParameters* joint = joints->getJoint(j);
        if (joint == nullptr || joint->size == -1) return true;
      }
    return tool != nullptr && tool->getIgnoreMissingTool() != 0;
  }

  // The cycle thread's state.
  ArmState state_;
  dev::SimulationSafetyStopAccessor stopAccessor_;
  // The pending driver message: set by protectiveStop and fault, taken by
  // getMessage. Written and read on the cycle's thread.
  bool messagePending_ = false;
  uint64_t messageTimestampUs_ = 0;
  errorcodes::ErrorBase messageError_;
  configuration::RobotKinematicModel* kinematicModel_;

 private:
  configuration::SeqLock<ArmState> published_;
  int8_t messageSource_;
};

}  // namespace simulation_dev
