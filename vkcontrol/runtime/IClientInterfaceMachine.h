#pragma once
// runtime::IClientInterfaceMachine: what the client interfaces (the client
// TCP server, its line receivers and the state stream sender) need of the
// runtime machine. The runtime machine implements it; tests use a fake.
// Header-only, so that the client interfaces do not link the runtime
// machine.

#include <array>
#include <cstdint>

#include "vkcontrol/runtime/RuntimeMachineInterfaces.h"
// RuntimeMachineInterfaces.h hands programs over by value.
#include "vkcontrol/runtime/vm/Program.h"

namespace dev {
class IRobotDevice;
class RealRobotDevice;
}  // namespace dev
namespace message {
class MessageQueue;
class RuntimeMessageQueue;
}  // namespace message
namespace modbuscomm {
class IModbusStatusReport;
}

namespace runtime {

class ControlCommand;

class IClientInterfaceMachine {
 public:
  virtual ~IClientInterfaceMachine() = default;

  // The arm the controller drives (the real arm, or the simulated arm when
  // the controller runs simulated); the clock of the robot messages.
  virtual dev::IRobotDevice* getRobotDevice() = 0;
  // The same device seen as a whole arm (board values, currents, energy);
  // null when the robot device is no whole arm.
  virtual dev::RealRobotDevice* getRealRobotDevice() = 0;
  // The robot device, or the shadow simulated device while the user
  // simulates.
  virtual dev::IRobotDevice* getActiveDevice() = 0;

  // The receivers' hand-over of programs.
  virtual IProgramHandler& getProgramHandler() = 0;
  // Runs a parsed control command on the machine (command.execute(machine)).
  virtual void execute(ControlCommand& command) = 0;

  // The runtime's robot-message rings; the sender drains them.
  virtual message::RuntimeMessageQueue& getRuntimeMessageQueue() = 0;
  // The runtime environment's own message ring and the VADA hub's message
  // ring; null when absent.
  virtual message::MessageQueue* getEnvironmentMessageQueue() = 0;
  virtual message::MessageQueue* getRtDataMessageQueue() = 0;
  // The Modbus client's report for the information package; null gives the
  // empty report.
  virtual modbuscomm::IModbusStatusReport* getModbusStatusReport() = 0;

  // State stream values (each one consistent value of its source).
  virtual std::int32_t getRunState() = 0;          // the run-state ids of the program player
  virtual std::int32_t getControlMode() = 0;       // as the runtime environment reports it
  virtual double getSpeedScaling() = 0;
  virtual double getTargetSpeedFraction() = 0;      // the safety compliance checker's
  virtual double getTargetSpeedFractionLimit() = 0;
  virtual std::uint8_t getSpeedLimitHandlerState() = 0;
  virtual bool isFreedriveButtonEnabled() = 0;
  virtual bool isFreedriveIOEnabled() = 0;
  virtual bool isForceModeActive() = 0;
  // The force-mode compliance controller's singularity severity and type.
  virtual std::uint8_t getSingularitySeverity() = 0;
  virtual std::uint8_t getSingularityType() = 0;
  // The runtime environment's payload: mass, centre of gravity, inertia.
  struct Payload {
    double mass = 0.0;
    std::array<double, 3> cog{};
    std::array<double, 6> inertia{};
    bool operator==(const Payload&) const = default;
  };
  virtual Payload getPayload() = 0;
  // The kinematics calibration record as it is now: its status, the joint
  // checksums it stores and the checksums the joints report (the second
  // set). False when the controller keeps no record; the stream then sends
  // the configured values.
  struct CalibrationInfo {
    std::uint32_t status = 0;
    std::array<std::uint32_t, 6> checksums{};
    std::array<std::uint32_t, 6> secondChecksums{};
  };
  virtual bool getCalibrationInfo(CalibrationInfo&) { return false; }
  // The links of the kinematic model as they are now (the calibrated set:
  // theta offset, a, d, alpha of each joint). False when there is no model;
  // the stream then sends the configured values.
  struct KinematicLinks {
    std::array<double, 6> theta{};
    std::array<double, 6> a{};
    std::array<double, 6> d{};
    std::array<double, 6> alpha{};
  };
  virtual bool getKinematicLinks(KinematicLinks&) { return false; }
};

}  // namespace runtime
