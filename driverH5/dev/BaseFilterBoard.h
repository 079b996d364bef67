#pragma once
// dev::BaseFilterBoard: the controller's model of the base filter board in
// the robot's base (bus node 11), which reports a status message (type 9)
// and drives the base light.
//
// - parse (a reader thread) decodes one status message into the lock-free
//   exchange;
// - update (the link's read) takes the newest status, marks a RUNNING board
//   whose status is older than 5 ms NOT_RESPONDING, asks a booting board to
//   run (4) and sends the light command while the board runs;
// - one pending special command goes out at most every 5 ms.
//
// The light selection and the two light settings are set from other threads;
// each setting is one atomic word, so update never sends half of one.

#include <atomic>
#include <cstdint>

#include "driverH5/dev/IDeviceModeAccessor.h"
#include "driverH5/dev/ISpecialCommandDevice.h"
#include "driverH5/dev/RobotDeviceTypes.h"
#include "driverH5/lowlevelinterface/DataDataProvider.h"
#include "message/RobotDriverMessage.h"
#include "utility/LockFreeOneToAny.h"
#include "utility/MessageQueue2.h"
#include "utility/NonCopyable.h"
#include "vkcontrol/configuration/BoardMessageCheck.h"

namespace lowlevelinterface {
class BasicDataSender;
class DataSender;
class RobotDataData;
}  // namespace lowlevelinterface

namespace dev {

namespace safetymode {
class ISafetyStopModifier;
}

// The decoded content of one status message.
struct BaseFilterBoardStatus {
  int32_t mode = 0;
  uint8_t statusByte = 0;
  float value1 = 0.0f;
  float value2 = 0.0f;
  double receiveTime = 0.0;  // controller clock seconds at parse time
  uint64_t receiveTimeUs = 0;  // the same in microseconds
  float value3 = 0.0f;
  double values[6] = {};
  // Counts the messages parsed (from 1); the cycle takes a status once.
  uint32_t sequence = 0;
};

// One light setting: a value word and a byte.
struct BaseLightValue {
  int32_t value = 0;
  uint8_t byte = 0;

  bool operator==(const BaseLightValue&) const = default;
};

class BaseFilterBoard : public IDeviceModeAccessor,
                        public ISpecialCommandDevice,
                        public utility::NonCopyable,
                        public datadatareader::IDataDataSubscriber {
 public:
  static constexpr uint8_t kNode = 11;
  static constexpr uint32_t kStatusMessageType = 9;
  // Payload bytes 0 to 37 of the status message.
  static constexpr uint32_t kStatusPayloadSize = 38;
  static constexpr uint32_t kLightMessageType = 14;
  static constexpr uint8_t kLightDevice = 2;
  static constexpr double kCommandSpacingSeconds = 0.005;
  static constexpr double kStatusTimeoutSeconds = 0.005;
  // The same in whole microseconds of the controller clock, which the
  // comparisons use so that exactly 5 ms counts as passed.
  static constexpr uint64_t kCommandSpacingUs = 5000;
  static constexpr uint64_t kStatusTimeoutUs = 5000;
  static constexpr int32_t kRunCommand = 4;
  static constexpr int32_t kPowerOffCommand = 27;

  // Neither pointer is owned; the fault report may be set later.
  BaseFilterBoard(utility::MessageQueue2<message::RobotDriverMessage>* messageQueue,
                  safetymode::ISafetyStopModifier* faultReport);
  // Leaves the board message distribution first when still registered.
  ~BaseFilterBoard() override;

  void setFaultReport(safetymode::ISafetyStopModifier* faultReport) { faultReport_.store(faultReport); }

  // --- IDeviceModeAccessor ---------------------------------------------------
  int32_t getDeviceMode() const override { return mode_.load(); }

  // --- per cycle -------------------------------------------------------------
  void update(lowlevelinterface::BasicDataSender& sender);
  void powerOff() { setCommand(kPowerOffCommand); }
  // BASE_FILTER_BOARD_COMMUNICATION_FAILED to the fault report while
  // NOT_RESPONDING.
  void reportCommunicationFailure();
  // Modes UNDEFINED, NOT_RESPONDING, POWER_OFF, SELF_DIAGNOSTIC.
  bool isPoweredDown() const;

  // --- special command -------------------------------------------------------
  bool sendCommand(lowlevelinterface::DataSender& sender) override;
  void setCommand(int32_t command) override { pendingCommand_.store(command); }
  int32_t getPendingCommand() const { return pendingCommand_.load(); }

  // --- status message (reader threads) ---------------------------------------
  // From the board message distribution (type 9).
  void parse(lowlevelinterface::serdes::Package& package) override;
  // From the priority data reader (node 11, type 9).
  void parse(const lowlevelinterface::RobotDataData& message);
  void parse(const lowlevelinterface::RobotDataData* message) {
    if (message != nullptr) parse(*message);
  }

  // --- light -----------------------------------------------------------------
  // 0 off, 1 solid (setting 1), 2 the runtime's setting 2; any selection but
  // 1 and 2 also clears setting 1.
  void setLightSelection(int32_t selection);
  int32_t getLightSelection() const { return lightSelection_.load(); }
  void setLightSetting1(int32_t value, uint8_t byte);
  void setLightSetting2(int32_t value, uint8_t byte);
  BaseLightValue getLightSetting1() const { return unpack(lightSetting1_.load()); }
  BaseLightValue getLightSetting2() const { return unpack(lightSetting2_.load()); }
  // The setting the light command carries for the current selection: (0, 0)
  // for any selection but 1 and 2.
  BaseLightValue getSelectedLightSetting() const;
  // The same as the colour record of the device's base light operations.
  BaseLightSetting getLightColor() const;
  // The light command's 6-byte payload for the current selection.
  void buildLightPayload(uint8_t* out) const;

  // The status taken by the last update (the cycle's thread).
  const BaseFilterBoardStatus& getStatus() const { return status_; }

 private:
  static uint64_t pack(const BaseLightValue& v) {
    return static_cast<uint64_t>(static_cast<uint32_t>(v.value)) | (static_cast<uint64_t>(v.byte) << 32);
  }
  static BaseLightValue unpack(uint64_t word) {
    return BaseLightValue{static_cast<int32_t>(static_cast<uint32_t>(word)), static_cast<uint8_t>(word >> 32)};
  }
  void publish(const uint8_t* payload, uint32_t available);
  void sendLightCommand(lowlevelinterface::BasicDataSender& sender);

  std::atomic<int32_t> pendingCommand_{0};
  uint64_t lastCommandTimeUs_ = 0;
  BaseFilterBoardStatus status_;
  std::atomic<int32_t> mode_{0};
  std::atomic<int32_t> lightSelection_{2};
  std::atomic<uint64_t> lightSetting1_{0};
  std::atomic<uint64_t> lightSetting2_{0};
  utility::LockFreeOneToAny exchange_;
  uint32_t parsed_ = 0;  // the reader's thread only (one reader at a time)
  uint32_t taken_ = 0;   // the cycle's thread only
  std::atomic<safetymode::ISafetyStopModifier*> faultReport_;
  utility::MessageQueue2<message::RobotDriverMessage>* messageQueue_;
  configuration::LogRateLimiter shortMessageLog_;
};

}  // namespace dev
