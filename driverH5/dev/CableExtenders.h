#pragma once
// dev::CableExtenders: the two modules of a robot cable extender, the near
// module at the control box (node 9) and the far module at the arm
// (node 10).
//
// - parse (the data reader's thread) decodes a module's status message
//   (type 15) into that module's lock-free exchange;
// - parseSpecialCommand (the data reader's thread) takes the detected cable
//   type from the reply to special command 91;
// - update (the link's read) takes the newest statuses, marks a silent
//   module NOT_RESPONDING after 5 ms and asks a booting module to run (4);
// - getDeviceMode combines both modules into one mode for the safety stops;
// - checkCableType compares the detected cable type with the configured one.

#include <atomic>
#include <cstdint>

#include "driverH5/dev/IDeviceModeAccessor.h"
#include "driverH5/dev/ISpecialCommandDevice.h"
#include "driverH5/lowlevelinterface/DataDataProvider.h"
#include "driverH5/lowlevelinterface/SpecialCommandProvider.h"
#include "message/RobotDriverMessage.h"
#include "utility/LockFreeOneToAny.h"
#include "utility/MessageQueue2.h"
#include "vkcontrol/configuration/BoardMessageCheck.h"

namespace configuration {
class ICableExtenderConf;
}

namespace lowlevelinterface {
class DataSender;
}

namespace dev {

namespace safetymode {
class ISafetyStopModifier;
}

class CableExtenders : public IDeviceModeAccessor,
                       public SpecialCommandSubscriber,
                       public ISpecialCommandDevice,
                       public datadatareader::IDataDataSubscriber {
 public:
  static constexpr uint8_t kNearNode = 9;
  static constexpr uint8_t kFarNode = 10;
  static constexpr uint32_t kStatusMessageType = 15;
  // Mode byte and four floats.
  static constexpr uint32_t kStatusPayloadSize = 17;
  static constexpr uint8_t kCableTypeCommand = 91;
  // The cable type word after the command code.
  static constexpr uint32_t kCableTypeReplySize = 4;
  static constexpr double kCommandSpacingSeconds = 0.005;
  static constexpr double kStatusTimeoutSeconds = 0.005;
  // The same in whole microseconds of the controller clock, which the
  // comparisons use so that exactly 5 ms counts as passed.
  static constexpr uint64_t kCommandSpacingUs = 5000;
  static constexpr uint64_t kStatusTimeoutUs = 5000;
  static constexpr int32_t kRunCommand = 4;
  static constexpr int32_t kPowerOffCommand = 27;

  // What the controller keeps of one module.
  struct Module {
    explicit Module(const char* moduleName, uint8_t moduleNode);

    std::atomic<int32_t> mode{0};
    std::atomic<float> values[4] = {};
    uint64_t receiveTimeUs = 0;
    utility::LockFreeOneToAny exchange;
    std::atomic<int32_t> pendingCommand{0};
    uint64_t lastCommandTimeUs = 0;
    std::atomic<int32_t> cableType{-1};
    std::atomic<bool> mismatchWarned{false};
    std::atomic<bool> present{false};
    const char* name;
    uint8_t node;
    uint32_t parsed = 0;  // the reader's thread only
    uint32_t taken = 0;   // the cycle's thread only
  };

  // The status of a module as the console shows it: the mode and the four
  // values of its last status message, in message order.
  struct ModuleStatus {
    uint32_t mode = 0;
    float energyEaterOnRatio = 0.0f;  // 0 to 1
    float supplyVoltage = 0.0f;       // V
    float houseTemperature = 0.0f;    // deg C
    float energyEaterTemperature = 0.0f;  // deg C
  };

  // Neither argument is owned; the safety mode handler raises the
  // communication faults and may be set later.
  CableExtenders(const configuration::ICableExtenderConf& configuration,
                 safetymode::ISafetyStopModifier* safetyModeHandler);
  // Leaves the board message distribution (the special-command provider is
  // left by its own base).
  ~CableExtenders() override;

  void setSafetyModeHandler(safetymode::ISafetyStopModifier* handler) { safetyModeHandler_.store(handler); }

  // --- IDeviceModeAccessor ---------------------------------------------------
  // The pair's mode: critical fault, fault, not responding, self diagnostic,
  // booting, running, in this order of precedence; else 0.
  int32_t getDeviceMode() const override;
  static int32_t combineModes(int32_t nearMode, int32_t farMode);

  // --- messages (the data reader's thread) -----------------------------------
  // A status message of type 15; messages shorter than 17 payload bytes and
  // from other nodes are dropped.
  void parse(lowlevelinterface::serdes::Package& package) override;
  // The reply to command 91: the cable type as a 32-bit word after the code.
  void parseSpecialCommand(lowlevelinterface::serdes::Message& message, uint8_t id) override;

  // --- per cycle -------------------------------------------------------------
  void update();
  bool sendCommand(lowlevelinterface::DataSender& sender) override;
  // Sets the command in both modules.
  void setCommand(int32_t command) override;
  void powerOff() { setCommand(kPowerOffCommand); }
  void requestCableType(lowlevelinterface::DataSender& sender);
  bool isCableTypeKnown() const;
  bool isPresent() const { return near_.present.load() || far_.present.load(); }
  void clearPresence();
  void resetCableTypes();
  void resetMode();
  // CABLE_EXTENDER_COMMUNICATION_FAILED for each NOT_RESPONDING module.
  void checkCommunication();
  // The same, by the name the arm board set uses.
  void reportCommunicationFailure() { checkCommunication(); }
  void checkCableType(safetymode::ISafetyStopModifier& stopModifier,
                      utility::MessageQueue2<message::RobotDriverMessage>& driverMessages);

  // --- modules ---------------------------------------------------------------
  const Module& getNear() const { return near_; }
  const Module& getFar() const { return far_; }
  ModuleStatus getNearStatus() const { return statusOf(near_); }
  ModuleStatus getFarStatus() const { return statusOf(far_); }

 private:
  static ModuleStatus statusOf(const Module& module);
  void updateModule(Module& module);
  bool sendModuleCommand(Module& module, lowlevelinterface::DataSender& sender, uint64_t nowUs);

  const configuration::ICableExtenderConf& configuration_;
  std::atomic<safetymode::ISafetyStopModifier*> safetyModeHandler_;
  Module near_;
  Module far_;
  configuration::LogRateLimiter shortMessageLog_;
};

}  // namespace dev
