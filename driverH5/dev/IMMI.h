#pragma once
// dev::IMMI: the controller's model of the board that connects the arm's
// controller to an injection moulding machine: 21 Euromap inputs, 16 Euromap
// outputs, a 24 V supply and an emergency-stop and a safeguard-stop channel.
// The board's two safety processors, A and B, report separately.
//
// - parse (priority data reader's thread) merges one processor's status
//   message into the reader's own record and publishes the whole record
//   through the lock-free exchange, so a published record always carries the
//   latest report of both processors;
// - update (the link's read) takes the newest record, derives the stop
//   inputs and drives the board from booting (42) and idle (4) to running;
// - sendOutputs (the link's send) sends the output message every cycle;
// - one pending special command goes out at most every 0.01 s.

#include <array>
#include <atomic>
#include <cstdint>

#include "driverH5/dev/ISpecialCommandDevice.h"
#include "utility/LockFreeOneToAny.h"
#include "utility/NonCopyable.h"
#include "vkcontrol/configuration/BoardMessageCheck.h"

namespace lowlevelinterface {
class BasicDataSender;
class DataSender;
class RobotDataData;
}  // namespace lowlevelinterface

namespace safety {
class ISafetyCRC;
}

namespace dev {

// The IMMI board's two stop channels, as the safety stops read them.
class IIMMISafety {
 public:
  virtual ~IIMMISafety() = default;
  virtual bool isEmergencyStopped() const = 0;
  virtual bool isSafeguardStopped() const = 0;
};

// Both processors' latest reports merged.
struct IMMIStatus {
  bool inputs[21] = {};
  uint32_t statusWordA = 0;
  uint32_t statusWordB = 0;
  int32_t deviceModeA = 1;  // NOT_RESPONDING until the first report
  int32_t deviceModeB = 1;
  float supplyVoltage = 0.0f;
  float supplyCurrent = 0.0f;
  // Counts the messages merged (from 1); the cycle takes a record once.
  uint32_t sequence = 0;
};

class IMMI : public utility::NonCopyable, public ISpecialCommandDevice, public IIMMISafety {
 public:
  static constexpr uint8_t kNode = 14;
  static constexpr uint32_t kStatusMessageType = 12;
  static constexpr uint32_t kProcessorADevice = 2;
  static constexpr uint32_t kProcessorBDevice = 4;
  // Processor A: mode, status word, supply voltage and current.
  static constexpr uint32_t kProcessorAPayloadSize = 13;
  // Processor B: mode and status word.
  static constexpr uint32_t kProcessorBPayloadSize = 5;
  static constexpr uint32_t kOutputMessageType = 11;
  static constexpr uint32_t kOutputPayloadSize = 5;
  static constexpr double kCommandSpacingSeconds = 0.01;
  // The same in whole microseconds of the controller clock, which the
  // comparison uses so that exactly 10 ms counts as passed.
  static constexpr uint64_t kCommandSpacingUs = 10000;
  static constexpr int32_t kLeaveBootCommand = 42;
  static constexpr int32_t kRunCommand = 4;
  static constexpr unsigned kInputCount = 21;
  static constexpr unsigned kOutputCount = 16;

  // The set-up's Euromap setting decides whether an IMMI is in use (0: no)
  // and whether both processors' status words count (1 and 3).
  explicit IMMI(const safety::ISafetyCRC& setup);
  ~IMMI() override;

  // --- status (priority data reader's thread) --------------------------------
  // Type 12 from node 14: device 2 is processor A, device 4 processor B,
  // other devices are ignored. A message shorter than its processor's
  // layout is logged and dropped.
  void parse(const lowlevelinterface::RobotDataData& message);
  void parse(const lowlevelinterface::RobotDataData* message) {
    if (message != nullptr) parse(*message);
  }

  // --- per cycle -------------------------------------------------------------
  void update();
  void setRobotEmergencyStopped(bool stopped) { robotEmergencyStopped_.store(stopped); }
  // The output message (type 11 to node 14, device 6).
  bool sendOutputs(lowlevelinterface::BasicDataSender& prioritySender);
  // The output word of the next output message.
  uint32_t buildOutputWord() const;

  // --- special command -------------------------------------------------------
  void setCommand(int32_t command) override { pendingCommand_.store(command); }
  bool sendCommand(lowlevelinterface::DataSender& sender) override;
  // The same to another device of node 14 (the IMMI FPGA rebooter uses 1).
  bool sendCommandToDevice(lowlevelinterface::DataSender& sender, uint8_t device);
  int32_t getPendingCommand() const { return pendingCommand_.load(); }

  // --- IIMMISafety -----------------------------------------------------------
  // False while no IMMI is in use; otherwise input 17 (emergency stop) and
  // input 18 (safeguard stop).
  bool isEmergencyStopped() const override;
  bool isSafeguardStopped() const override;

  // --- Euromap access --------------------------------------------------------
  bool getInput(unsigned bit) const;
  uint32_t getInputBits() const;
  bool getOutput(unsigned bit) const;
  void setOutput(unsigned bit, bool level);
  uint32_t getOutputBits() const { return outputs_.load(); }
  float getSupplyVoltage() const { return supplyVoltage_.load(); }
  float getSupplyCurrent() const { return supplyCurrent_.load(); }
  int32_t getDeviceModeA() const { return deviceModeA_.load(); }
  int32_t getDeviceModeB() const { return deviceModeB_.load(); }
  uint32_t getInputA() const { return statusWordA_.load(); }
  uint32_t getInputB() const { return statusWordB_.load(); }
  bool isEmergencyStopActive() const { return isEmergencyStopped(); }
  bool isSafeguardStopActive() const { return isSafeguardStopped(); }
  uint8_t getMessageCounter() const { return messageCounter_; }

  // The record of the last update (the cycle's thread).
  const IMMIStatus& getCurrent() const { return current_; }

 private:
  bool isInUse() const;
  bool combinesProcessors() const;
  bool sendTo(lowlevelinterface::DataSender& sender, uint8_t device);

  utility::LockFreeOneToAny exchange_;
  IMMIStatus merged_;  // the reader's thread only
  IMMIStatus current_;
  const safety::ISafetyCRC& setup_;
  std::atomic<int32_t> pendingCommand_{0};
  uint64_t lastCommandTimeUs_ = 0;
  std::atomic<uint32_t> outputs_{0};
  std::atomic<bool> robotEmergencyStopped_{false};
  uint8_t messageCounter_ = 0;
  // What other threads read of the current record.
  std::atomic<uint32_t> inputs_{0};
  std::atomic<uint32_t> statusWordA_{0};
  std::atomic<uint32_t> statusWordB_{0};
  std::atomic<int32_t> deviceModeA_{1};
  std::atomic<int32_t> deviceModeB_{1};
  std::atomic<float> supplyVoltage_{0.0f};
  std::atomic<float> supplyCurrent_{0.0f};
  configuration::LogRateLimiter shortMessageLog_;
};

}  // namespace dev
