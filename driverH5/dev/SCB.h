#pragma once
// dev::SCB: the controller's model of the safety control board in the
// control box. Its two safety processors, A and B, each send status
// messages; the board's FPGA offers a status and a configuration register
// space.
//
// - parse (priority message reader's thread) decodes one processor status
//   message and publishes it through that processor's lock-free exchange;
// - update (the link's cycle) takes the newest records, combines the two
//   processors into one board mode and the safety signals of ISCBSafety,
//   reads the advanced-input registers and runs the fan control, the
//   energy-eater check and the temperature check;
// - prepareOutputs and sendCommandMessage turn the requested outputs into
//   the board's command message;
// - one pending special command goes out at most every 0.01 s.
//
// Setters are called from other threads; the requested values are atomics
// that the next prepareOutputs picks up.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "driverH5/dev/IDataScopeSerializer.h"
#include "driverH5/dev/ISCBSafety.h"
#include "driverH5/dev/ISpecialCommandDevice.h"
#include "driverH5/dev/SCBFanControlFilter.h"
#include "driverH5/dev/ScbSafetyStatus.h"
#include "message/RobotDriverMessage.h"
#include "vkcontrol/configuration/BoardMessageCheck.h"
#include "utility/LockFreeOneToAny.h"
#include "utility/MessageQueue2.h"
#include "utility/NonCopyable.h"

namespace configuration {
class IFanControlConf;
class ILinkConf;
class IToolConf;
class PayloadData;
}  // namespace configuration

namespace lowlevelinterface {
class BasicDataSender;
class DataSender;
class RobotDataData;
namespace charinterface {
class RegisterReader;
class RegisterWriter;
}  // namespace charinterface
}  // namespace lowlevelinterface

namespace safety {
class SafetyIOConfiguration;
}
namespace datascope {
class IDataScope;
}

namespace dev {

namespace safetymode {
class ISafetyStopModifier;
class ISafetyStopAccessor;
}  // namespace safetymode

// What the pre-rebooter reads of the board.
class ISCBToPreRebooter {
 public:
  virtual ~ISCBToPreRebooter() = default;
  virtual int32_t getScbMode() const = 0;
  virtual float getRobotVoltage() const = 0;
};

// The decoded content of one processor's latest status message.
struct ScbProcessorRecord {
  int32_t mainState = 0;
  int32_t limitState = 0;
  int32_t robotState = 0;
  int32_t safetyState = 0;
  // Processor A: value3 is the control-box temperature (deg C), value1 the
  // I/O current.
  float value0 = 0, value1 = 0, value2 = 0, value3 = 0;
  // Processor B.
  float mainVoltage = 0, robotCurrent = 0, robotVoltage = 0;
  uint16_t digitalInputs = 0;
  uint8_t reserved = 0;
  // Processor B.
  float analogInput0 = 0, analogInput1 = 0;
  // Processor A: bit 0 power-down message queue full, bit 1 power-down
  // command queue full.
  uint8_t queueFlags = 0;
  bool reducedModeIndicated = false;
  int32_t operationalMode = 0;
  uint8_t emergencyStopBits = 0;
  uint8_t safeguardStopBits = 0;
  uint8_t threePositionEnablingStopBits = 0;
  uint8_t planeBits = 0;
  // Counts the messages parsed for this processor (from 1); the cycle takes
  // a record only once.
  uint32_t sequence = 0;
};

// Main state names of processor codes 0-7 ("UNKNOWN", "INITIALIZING", ...);
// outside "ERROR, unknown processor_state_t".
const char* scbMainStateToString(int32_t state);
// "SCB_MODE_DISCONNECTED" ...; outside 0-14 "ERROR, unknown SCBMode".
const char* scbModeToString(int32_t mode);
// Limit states 0-5; outside "Undefined_SafetyModeLimit".
const char* scbLimitStateToString(int32_t state);
// Robot states 0-10; outside "Undefined_RobotState".
const char* scbRobotStateToString(int32_t state);
// Safety states 0-15; outside "Undefined_EmbeddedSafetyState".
const char* scbSafetyStateToString(int32_t state);
// The SCB mode from processor A's and B's main state codes.
int32_t combineScbMode(int32_t mainStateA, int32_t mainStateB);

class SCB : public utility::NonCopyable,
            public ISpecialCommandDevice,
            public ISCBSafety,
            public datascope::IDataScopeSerializer,
            public ISCBToPreRebooter {
 public:
  static constexpr int32_t kDataScopeId = 94;
  static constexpr uint32_t kStatusMessageType = 3;
  static constexpr uint32_t kStatusPayloadSize = 39;
  static constexpr uint32_t kStatusVersion = 3;
  static constexpr uint32_t kCommandMessageType = 2;
  static constexpr uint32_t kCommandPayloadSize = 70;
  static constexpr double kCommandSpacingSeconds = 0.01;
  static constexpr uint32_t kAdvancedInputsOffset = 16;
  static constexpr uint32_t kFanSpeedOffset = 48;

  // The safety mode handler is reached through its two interfaces, to raise
  // faults; either may be set later (setSafetyModeHandler), since the
  // handler itself is built from this board.
  SCB(const configuration::IFanControlConf& fanConfiguration,
      utility::MessageQueue2<message::RobotDriverMessage>* messageQueue,
      safetymode::ISafetyStopModifier* stopModifier = nullptr,
      const safetymode::ISafetyStopAccessor* stopAccessor = nullptr);
  ~SCB() override;

  void setSafetyModeHandler(safetymode::ISafetyStopModifier* stopModifier,
                            const safetymode::ISafetyStopAccessor* stopAccessor);

  // --- special command ---------------------------------------------------
  bool sendCommand(lowlevelinterface::DataSender& sender) override;
  void setCommand(int32_t command) override { pendingCommand_.store(command); }
  int32_t getPendingCommand() const { return pendingCommand_.load(); }

  // --- ISCBSafety --------------------------------------------------------
  int32_t getOperationalMode() const override { return operationalMode_.load(); }
  bool isOperationalModeInputActive() const override { return safetyInputFlags_[0].load(); }
  bool isThreePositionEnablingInputActive() const override { return safetyInputFlags_[2].load(); }
  int32_t getLimitState() const override { return limitState_.load(); }
  std::array<bool, 3> getSafetyInputFlags() const override;
  std::array<bool, 3> getFaultFlags() const override;
  uint8_t getEmergencyStopFlags() const override { return emergencyStopFlags_.load(); }
  uint8_t getSafeguardStopFlags() const override { return safeguardStopFlags_.load(); }
  uint8_t getThreePositionEnablingStopFlags() const override {
    return threePositionEnablingStopFlags_.load();
  }

  // --- data scope ----------------------------------------------------------
  // advancedInputs words 0-5 (24 bytes), 0 when capacity is below 24.
  size_t serialize(uint8_t* buffer, size_t capacity) const override;
  int32_t getId() const override { return kDataScopeId; }
  // Adds the fan control filter, then the board itself, to the data scope
  // (the link, when it opens).
  void addDataScopeSerializers(datascope::IDataScope& scope);

  // --- per cycle -----------------------------------------------------------
  // Decodes one processor status message (null, short, wrong-version and
  // unknown-source messages are logged and dropped).
  void parse(const lowlevelinterface::RobotDataData* record);
  void update(lowlevelinterface::charinterface::RegisterReader& statusRegisters,
              const safety::SafetyIOConfiguration& io);
  void prepareOutputs();
  bool sendCommandMessage(lowlevelinterface::BasicDataSender& prioritySender,
                          const configuration::ILinkConf& link, const configuration::IToolConf& tool,
                          const configuration::PayloadData& payload, const ScbSafetyStatus& status);
  // The command message payload (70 bytes) that sendCommandMessage sends;
  // takes and advances the command counter.
  void buildCommandPayload(uint8_t* out, const configuration::ILinkConf& link,
                           const configuration::IToolConf& tool,
                           const configuration::PayloadData& payload, const ScbSafetyStatus& status);
  // The fan register, on the 101st call and every 101st call after it.
  bool writeFanSpeed(lowlevelinterface::charinterface::RegisterWriter& configRegisters);

  // --- board state ---------------------------------------------------------
  int32_t getScbMode() const override { return scbMode_.load(); }
  int32_t getSCBModeA() const { return mainStateA_.load(); }
  int32_t getSCBModeB() const { return mainStateB_.load(); }
  int32_t getStatusValue() const { return robotState_.load(); }
  int32_t getSafetyState() const { return safetyState_.load(); }
  bool isInBrakeFailure() const;
  bool isReadyForPowerOff() const;
  // A processor reports the arm powered or its power up under way (robot
  // state booting, idle, brake release, running, backdrive, ready for power
  // off or parking).
  bool isArmPowerUpOrOn() const;
  bool isReducedModeIndicated() const { return reducedModeIndicated_.load(); }
  bool isPlaneTriggered(unsigned plane) const;
  void resetSCBMode();
  void clearStates();
  bool isPowerDownMessageQueueFull() const { return powerDownMessageQueueFull_.load(); }
  bool isPowerDownCommandQueueFull() const { return powerDownCommandQueueFull_.load(); }

  float getControlBoxTemperature() const { return temperature_.load(); }
  float getIOCurrent() const { return ioCurrent_.load(); }
  float getMainVoltage() const { return mainVoltage_.load(); }
  float getRobotCurrent() const { return robotCurrent_.load(); }
  float getRobotVoltage() const override { return robotVoltage_.load(); }
  float getEnergyEaterPower() const { return energyEaterPower_.load(); }

  // --- inputs and outputs --------------------------------------------------
  void setStandardDigitalOutput(unsigned port, bool level);
  void setConfigurableDigitalOutput(unsigned port, bool level);
  void setStandardAnalogOutput(unsigned port, double fraction);
  void setStandardAnalogOutputMode(unsigned port, int32_t mode);
  void setStandardAnalogInputMode(unsigned port, int32_t mode);
  void setOperationalMode(int32_t mode) { requestedOperationalMode_.store(mode); }
  int32_t getRequestedOperationalMode() const { return requestedOperationalMode_.load(); }

  std::array<float, 2> getAnalogInputValues() const;
  std::array<int32_t, 2> getAnalogInputDomain() const;
  std::array<float, 2> getAnalogOutputSI() const;
  std::array<int32_t, 2> getAnalogOutputDomain() const;
  std::array<float, 2> getAnalogOutputFraction() const;
  uint32_t getStandardDigitalInputs() const { return standardDigitalInputs_.load(); }
  uint32_t getStandardDigitalOutputs() const { return standardDigitalOutputs_.load(); }
  uint32_t getStandardDigitalOutputsRequested() const { return standardDigitalOutputsRequested_.load(); }
  uint32_t getConfigurableDigitalInputs() const { return configurableDigitalInputs_.load(); }
  uint32_t getConfigurableDigitalOutputs() const { return configurableDigitalOutputs_.load(); }
  uint32_t getConfigurableDigitalOutputsRequested() const {
    return configurableDigitalOutputsRequested_.load();
  }

  // --- encoders ------------------------------------------------------------
  uint32_t getEncoderCount(unsigned index) const;
  bool setEncoderCounterMode(unsigned index, unsigned mode, unsigned inputA, unsigned inputB,
                             lowlevelinterface::charinterface::RegisterWriter& configRegisters);

  // --- fan, energy eater, temperature ------------------------------------
  void validateEnergyEaterType();
  void checkControlBoxTemperature();
  const SCBFanControlFilter& getFanControlFilter() const { return fanFilter_; }
  SCBFanControlFilter& getFanControlFilter() { return fanFilter_; }
  float getStopTemperature() const { return stopTemperature_; }
  float getWarningTemperature() const { return warningTemperature_; }
  bool isEnergyEaterCheckArmed() const { return energyEaterCheckArmed_; }

  // The record of processor A (false) or B (true) as of the last update;
  // for the cycle's thread.
  ScbProcessorRecord getProcessorRecord(bool processorB) const;

 private:
  void takeRecord(utility::LockFreeOneToAny& exchange, ScbProcessorRecord& record, uint32_t& lastSequence,
                  const char* name);
  void queueDriverMessage(const errorcodes::ErrorBase& error, int32_t reportLevel);
  bool isFaultActive() const;

  utility::MessageQueue2<message::RobotDriverMessage>* messageQueue_;
  // Short status messages can arrive at bus rate: their drop line is
  // rate-limited like the other board receivers' lines.
  configuration::LogRateLimiter shortStatusLog_;
  std::atomic<safetymode::ISafetyStopModifier*> stopModifier_;
  std::atomic<const safetymode::ISafetyStopAccessor*> stopAccessor_;
  ScbProcessorRecord recordA_;
  int32_t previousMainStateA_ = 0;
  double lastCommandTime_ = 0.0;
  utility::LockFreeOneToAny exchangeA_;
  utility::LockFreeOneToAny exchangeB_;
  uint32_t parsedA_ = 0, parsedB_ = 0;  // parse's thread only
  uint32_t takenA_ = 0, takenB_ = 0;    // the cycle's thread only
  std::atomic<int32_t> scbMode_{0};
  std::atomic<int32_t> mainStateA_{0};
  std::atomic<int32_t> mainStateB_{0};
  std::atomic<bool> reducedModeIndicated_{false};
  std::atomic<int32_t> operationalMode_{0};
  std::atomic<uint8_t> emergencyStopFlags_{0};
  std::atomic<uint8_t> safeguardStopFlags_{0};
  std::atomic<uint8_t> threePositionEnablingStopFlags_{0};
  std::atomic<uint8_t> planeBits_{0};
  std::atomic<int32_t> limitState_{0};
  std::atomic<int32_t> robotState_{0};
  std::atomic<int32_t> safetyState_{0};
  std::atomic<int32_t> robotStateA_{0};
  std::atomic<int32_t> pendingCommand_{0};
  uint8_t commandCounter_ = 0;
  std::array<std::atomic<float>, 2> analogInputValues_{};
  std::array<std::atomic<int32_t>, 2> analogInputDomain_{};
  std::array<std::atomic<int32_t>, 2> analogInputModeRequested_{};
  std::array<std::atomic<float>, 2> analogOutputFraction_{};
  std::array<std::atomic<float>, 2> analogOutputSI_{};
  std::array<std::atomic<int32_t>, 2> analogOutputDomain_{};
  std::array<std::atomic<float>, 2> analogOutputFractionRequested_{};
  std::array<std::atomic<int32_t>, 2> analogOutputModeRequested_{};
  std::atomic<uint32_t> standardDigitalInputs_{0};
  std::atomic<uint32_t> standardDigitalOutputs_{0};
  std::atomic<uint32_t> standardDigitalOutputsRequested_{0};
  std::atomic<uint32_t> configurableDigitalInputs_{0};
  std::atomic<uint32_t> configurableDigitalOutputs_{0};
  std::atomic<uint32_t> configurableDigitalOutputsRequested_{0};
  std::atomic<bool> powerDownMessageQueueFull_{false};
  std::atomic<bool> powerDownCommandQueueFull_{false};
  ScbProcessorRecord recordB_;
  std::array<std::atomic<bool>, 3> safetyInputFlags_{};
  std::array<std::atomic<bool>, 3> faultFlags_{};
  std::atomic<int32_t> requestedOperationalMode_{0};
  std::array<std::atomic<uint32_t>, 8> advancedInputs_{};
  std::atomic<float> temperature_{0}, ioCurrent_{0}, mainVoltage_{0}, robotCurrent_{0},
      robotVoltage_{0}, energyEaterPower_{0};

  SCBFanControlFilter fanFilter_;
  const configuration::IFanControlConf& fanConfiguration_;
  uint32_t fanWriteCounter_ = 0;
  float stopTemperature_ = 85.0f;
  float warningTemperature_ = 80.0f;
  bool temperatureWarningArmed_ = true;
  bool energyEaterCheckArmed_ = false;
};

}  // namespace dev
