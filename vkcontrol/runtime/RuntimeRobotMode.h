#pragma once
// runtime::RuntimeRobotMode drives the arm towards the robot mode the
// runtime machine wants (the target mode: powering on aims at idle,
// releasing the brakes at running), one step per control cycle: it pauses
// the program while the arm is not running, holds the setpoint at the actual
// position while the arm idles, sends the device the command that takes it
// one step closer to the target and reports firmware-update progress.
//
// runtime::robotmode::RobotModeChangePublisher tells its subscribers when
// the arm's public robot mode reaches idle or running.
//
// Both run on the "RuntimeMachine" thread only.

#include <cstdint>
#include <vector>

#include "driverH5/dev/RobotDeviceTypes.h"
#include "message/FirmwareUpdateMessage.h"
#include "vkcontrol/runtime/RobotModeChange.h"

namespace configuration {
class ICalibrationConf;
class IDhConf;
class IJointConf;
class IReadWriteCalibrationConf;
class RobotKinematicModel;
}  // namespace configuration
namespace dev {
class RealRobotDevice;
}

namespace runtime {

class IComputedTarget;
class IPauseCallback;
class IProtectiveStop;
class IRobotModeFacilitator;
class IRuntimeMessageQueue;

// The robot modes and their names in the log.
namespace robot_mode {
constexpr std::int32_t NO_CONTROLLER = -1;
constexpr std::int32_t DISCONNECTED = 0;
constexpr std::int32_t CONFIRM_SAFETY = 1;
constexpr std::int32_t BOOTING = 2;
constexpr std::int32_t POWER_OFF = 3;
constexpr std::int32_t POWER_ON = 4;
constexpr std::int32_t IDLE = 5;
constexpr std::int32_t BACKDRIVE = 6;
constexpr std::int32_t RUNNING = 7;
constexpr std::int32_t UPDATING_FIRMWARE = 8;
constexpr std::int32_t POWERING_OFF = 9;
constexpr std::int32_t ARM_BOOTING = 10;
constexpr std::int32_t ARM_UPDATING = 11;
}  // namespace robot_mode

// "ROBOT_MODE_IDLE" and so on; "Undefined_RobotMode" for any other value.
const char* robotModeName(std::int32_t mode);

// The runtime machine's joint offsets as the robot mode hands them to the
// device on the way to running.
class IJointOffsetComponent {
 public:
  virtual ~IJointOffsetComponent() = default;
  // 0 when nothing is pending.
  virtual std::int32_t getPendingState() = 0;
  // The revolution offsets for the device.
  virtual dev::RevolutionOffsets getJointOffsets() = 0;
  virtual void reset(std::int32_t value) = 0;
  virtual void confirm(std::int32_t value) = 0;
};

// A component told when the brakes are released: the one called right
// before the release (with 0), and the two called right after it (with 1:
// the torque controller, then the component the environment hands out as
// its runtime component).
class IBrakeReleaseListener {
 public:
  virtual ~IBrakeReleaseListener() = default;
  virtual void onBrakeRelease(std::int32_t value) = 0;
};

class IRuntimeRobotMode {
 public:
  virtual ~IRuntimeRobotMode() = default;
  // The per-cycle step; the kinematic model goes on to the robot-mode
  // observer.
  virtual void update(configuration::RobotKinematicModel& model) = 0;
  virtual std::int32_t getTargetMode() const = 0;
  virtual void setTargetMode(const std::int32_t& mode) = 0;
};

// What the robot mode is built with; nothing is owned. Only the device is
// required; a missing part is skipped where it would be used.
struct RuntimeRobotModeParts {
  dev::RealRobotDevice* device = nullptr;
  IComputedTarget* computedTarget = nullptr;
  IBrakeReleaseListener* torqueController = nullptr;
  IBrakeReleaseListener* runtimeComponent = nullptr;
  IRuntimeMessageQueue* messageQueue = nullptr;
  IProtectiveStop* protectiveStop = nullptr;
  IRobotModeFacilitator* facilitator = nullptr;
  // Called with 0 right before the brakes are released.
  IBrakeReleaseListener* preReleaseComponent = nullptr;
  // The robot-mode observer: the calibration check, told the arm's public
  // mode every cycle with the three configuration views below.
  configuration::IReadWriteCalibrationConf* observer = nullptr;
  IPauseCallback* programPlayer = nullptr;
  IJointOffsetComponent* jointOffsets = nullptr;
  configuration::ICalibrationConf* calibration = nullptr;
  const configuration::IDhConf* dh = nullptr;
  const configuration::IJointConf* joints = nullptr;
};

class RuntimeRobotMode : public IRuntimeRobotMode {
 public:
  // Target code of the hold at the actual position while the arm idles.
  static constexpr std::int32_t IDLE_HOLD_CODE = 57;
  // The error raised when the arm reaches power on while joint offsets are
  // still pending.
  static constexpr std::uint32_t PENDING_OFFSETS_ERROR = 160;

  explicit RuntimeRobotMode(const RuntimeRobotModeParts& parts);
  ~RuntimeRobotMode() override;

  void update(configuration::RobotKinematicModel& model) override;
  std::int32_t getTargetMode() const override { return targetMode_; }
  // Stores the target; from a loss of the arm's bus until the arm joined
  // again reports itself powered down, a powered target (a power on or a
  // brake release) is dropped instead and the clients are told in the next
  // update.
  void setTargetMode(const std::int32_t& mode) override;

  bool isFirmwareUpdatePending() const { return firmwareUpdatePending_; }

 private:
  void pauseProgram();
  void act(std::int32_t rawMode, std::int32_t publicMode);
  void towardsIdle(std::int32_t rawMode, std::int32_t publicMode);
  void towardsRunning(std::int32_t rawMode, std::int32_t publicMode);
  static bool isPoweredMode(std::int32_t mode);
  void reportDroppedRequest();

  std::int32_t targetMode_ = 0;
  std::int32_t loggedTargetMode_ = 0;
  std::int32_t lastArmMode_ = 0;
  bool offsetsSent_ = false;
  bool firmwareUpdatePending_ = false;
  // From a loss of the arm's bus until the arm joined again is powered down.
  bool busReturning_ = false;
  // A request dropped meanwhile (5 power on, 7 brake release), 0 for none.
  std::int32_t droppedRequest_ = 0;
  message::FirmwareUpdateMessage firmwareMessage_;
  RuntimeRobotModeParts parts_;
};

namespace robotmode {

class IRobotModeChangePublisher {
 public:
  virtual ~IRobotModeChangePublisher() = default;
  virtual void publish(const int& mode) = 0;
  virtual void registerSubscriber(IRobotModeChangeSubscriber* subscriber) = 0;
};

class RobotModeChangePublisher : public IRobotModeChangePublisher, public IRobotModeChangeRegisterCallback {
 public:
  static constexpr std::size_t RESERVED_SUBSCRIBERS = 50;

  // Starts with the robot mode given (the device's mode at construction).
  explicit RobotModeChangePublisher(int initialMode);
  ~RobotModeChangePublisher() override;

  // A change to 5 tells every subscriber robotModeChangedToIdle, a change
  // to 7 robotModeChangedToRunning, with the mode before; any change is
  // remembered.
  void publish(const int& mode) override;
  // A null subscriber throws std::logic_error; a second registration of
  // the same one is logged and ignored. There is no unregistration.
  void registerSubscriber(IRobotModeChangeSubscriber* subscriber) override;

  int lastMode() const { return lastMode_; }

 private:
  std::vector<IRobotModeChangeSubscriber*> subscribers_;
  int lastMode_;
};

}  // namespace robotmode

}  // namespace runtime
