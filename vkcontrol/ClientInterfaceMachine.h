#pragma once
// The runtime machine as the client interfaces see it: the devices, the
// program hand-over, control commands, the message rings and the values of
// the state stream. Also the listener of the runtime message queue, which
// hands every pushed message to the runtime's pause-on-error-code handler.

#include <atomic>

#include "message/RuntimeMessageQueue.h"
#include "vkcontrol/runtime/IClientInterfaceMachine.h"

namespace configuration {
class ICalibrationConf;
}
namespace runtime {
class ErrorCodeMessageHandler;
class RuntimeMachine;
}  // namespace runtime

// Forwards each pushed message to the pause-on-error-code handler once one
// is attached (the handler belongs to the runtime machine, which is built
// after the queue).
class PauseOnErrorCodeListener : public message::IMessageListener {
 public:
  void attach(runtime::ErrorCodeMessageHandler* handler) { handler_.store(handler); }
  void messagePushed(const message::Message& message) override;

 private:
  std::atomic<runtime::ErrorCodeMessageHandler*> handler_{nullptr};
};

class ClientInterfaceMachine : public runtime::IClientInterfaceMachine {
 public:
  // calibration: the kinematics calibration record; may be null.
  ClientInterfaceMachine(runtime::RuntimeMachine& machine, message::RuntimeMessageQueue& queue,
                         configuration::ICalibrationConf* calibration = nullptr)
      : machine_(machine), queue_(queue), calibration_(calibration) {}

  dev::IRobotDevice* getRobotDevice() override;
  dev::RealRobotDevice* getRealRobotDevice() override;
  dev::IRobotDevice* getActiveDevice() override;
  runtime::IProgramHandler& getProgramHandler() override;
  void execute(runtime::ControlCommand& command) override;
  message::RuntimeMessageQueue& getRuntimeMessageQueue() override { return queue_; }
  // The runtime environment keeps no ring of its own: its messages go into
  // the runtime's rings.
  message::MessageQueue* getEnvironmentMessageQueue() override { return nullptr; }
  // The real-time data hub's ring (the VADA clients' text messages).
  message::MessageQueue* getRtDataMessageQueue() override;
  // The runtime machine's Modbus client.
  modbuscomm::IModbusStatusReport* getModbusStatusReport() override;
  std::int32_t getRunState() override;
  std::int32_t getControlMode() override;
  double getSpeedScaling() override;
  double getTargetSpeedFraction() override;
  double getTargetSpeedFractionLimit() override;
  std::uint8_t getSpeedLimitHandlerState() override;
  bool isFreedriveButtonEnabled() override;
  bool isFreedriveIOEnabled() override;
  // The force-mode controller's state as the real-time data hub took it in
  // the last cycle.
  bool isForceModeActive() override;
  std::uint8_t getSingularitySeverity() override;
  std::uint8_t getSingularityType() override;
  Payload getPayload() override;
  bool getCalibrationInfo(CalibrationInfo& info) override;
  bool getKinematicLinks(KinematicLinks& links) override;

 private:
  runtime::RuntimeMachine& machine_;
  message::RuntimeMessageQueue& queue_;
  configuration::ICalibrationConf* calibration_;
};
