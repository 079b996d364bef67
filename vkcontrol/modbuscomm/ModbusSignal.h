#pragma once
// modbuscomm::ModbusSignal: one named quantity that scripts keep in step with
// a remote Modbus TCP server: a block of discrete inputs, coils, input or
// holding registers of one slave, or a custom request. The signal holds its
// configuration, its last values, its output values, its polling schedule and
// its status, and decides once per control cycle whether a request is due.
// Its unit (ModbusUnit) owns it, drives it, sends its frames and hands it the
// responses carrying its transaction id.
//
// Time is counted in control cycles (500 Hz, 0.002 s per cycle).
//
// Status byte: 0 valid, 1-127 (and anything the server sends above) a Modbus
// exception code, 254 not answering, 255 no data.
//
// Every operation runs on the runtime machine's thread. The fields the status
// report reads from the client sender's thread are SharedFields.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vkcontrol/modbuscomm/SharedField.h"

namespace modbuscomm {

class ModbusUnit;

// Signal types; the names in comments are those of the script error texts.
namespace signal_type {
constexpr int DIGITAL_INPUT = 0;              // MODBUS_TYPE_DIGITAL_INPUT
constexpr int DIGITAL_OUTPUT = 1;             // MODBUS_TYPE_DIGITAL_OUTPUT
constexpr int REGISTER_INPUT = 2;
constexpr int REGISTER_OUTPUT = 3;            // MODBUS_TYPE_REGISTER_OUTPUT
constexpr int CUSTOM_COMMAND = 4;
constexpr int MULTIPLE_DIGITAL_OUTPUT = 15;   // MODBUS_TYPE_MULTIPLE_DIGITAL_OUTPUT
constexpr int MULTIPLE_REGISTER_OUTPUT = 16;  // MODBUS_TYPE_MULTIPLE_REGISTER_OUTPUT
constexpr int MULTIPLE_REGISTER_IO = 23;      // MODBUS_TYPE_MULTIPLE_REGISTER_IO

// Types 1, 3, 15, 16 and 23.
constexpr bool isOutputType(int type) {
  return type == DIGITAL_OUTPUT || type == REGISTER_OUTPUT || type == MULTIPLE_DIGITAL_OUTPUT ||
         type == MULTIPLE_REGISTER_OUTPUT || type == MULTIPLE_REGISTER_IO;
}
}  // namespace signal_type

// Status values with a meaning of their own.
namespace signal_status {
constexpr uint8_t kValid = 0;
constexpr uint8_t kNotAnswering = 254;
constexpr uint8_t kNoData = 255;
}  // namespace signal_status

// The status cell: the status byte, whether the last set changed it, and the
// signal's time since valid, which a status of 0 resets.
class SignalValue {
 public:
  SignalValue(uint8_t value, double& timeSinceValid) : value_(value), timeSinceValid_(timeSinceValid) {}
  SignalValue(const SignalValue&) = delete;
  SignalValue& operator=(const SignalValue&) = delete;

  void set(uint8_t value) {
    changed_ = value != value_.load();
    value_ = value;
    if (value == 0) timeSinceValid_ = 0.0;
  }
  bool equals(uint8_t value) const { return value_.load() == value; }
  bool differs(uint8_t value) const { return value_.load() != value; }
  uint8_t get() const { return value_.load(); }
  bool changed() const { return changed_; }

 private:
  SharedField<uint8_t> value_;
  bool changed_ = false;
  double& timeSinceValid_;
};

class ModbusSignal {
 public:
  // Largest request a signal builds (read/write multiple registers with 123
  // registers is 263 bytes).
  static constexpr std::size_t MAX_REQUEST_SIZE = 264;
  // A custom command whose frame would be longer is not sent.
  static constexpr std::size_t MAX_CUSTOM_FRAME_SIZE = 260;

  // Single-address signal: the address and the count serve reads and writes
  // (a count of 0 is taken as 1).
  ModbusSignal(ModbusUnit& unit, int slaveId, int address, int type, const std::string& name, uint8_t count);
  // Read/write signal (type 23).
  ModbusSignal(ModbusUnit& unit, int slaveId, int readAddress, uint8_t readCount, int writeAddress,
               uint8_t writeCount, const std::string& name);
  // Custom command signal (type 4), filled by setCustomCommand.
  ModbusSignal(ModbusUnit& unit, int type);
  virtual ~ModbusSignal();

  ModbusSignal(const ModbusSignal&) = delete;
  ModbusSignal& operator=(const ModbusSignal&) = delete;

  void setTransactionId(uint16_t id) { transactionId_ = id; }
  // Once per unit cycle, before the signal gets its turn: the clocks grow by
  // one period, the countdown falls by one.
  void tick();
  // Sends a request when one is due; true when one was sent.
  bool poll();
  // A complete response frame carrying this signal's transaction id.
  void handleResponse(const uint8_t* frame, std::size_t length);
  // 1-500 Hz periodic; 0 or -1 on request only.
  void setUpdateFrequency(int16_t frequency);
  // The next unit cycle sends a request.
  void requestUpdate();
  // A request n + 1 cycles from now.
  void rearm(int n);
  void markNoData();
  // Ignored (no write pending either) when n exceeds the write count.
  void setOutputBits(const uint8_t* bytes, std::size_t n);
  void setOutputRegisters(const int32_t* values, std::size_t n);
  void setCustomCommand(const std::string& name, int slaveId, int functionCode, const std::vector<int32_t>& data);
  void setWatchdog(double seconds) { watchdogTime_ = seconds; }
  void setRunStateChoice(uint8_t choice) { runStateChoice_ = choice; }

  // Register values for types 2, 3, 16 and 23, bit values for 0, 1 and 15,
  // {-1} for every other type.
  const std::vector<int32_t>& getValues() const;
  // Status not 0 and invalid for longer than the watchdog time (without a
  // watchdog every non-zero status).
  bool hasPendingError() const;
  // Time since valid while the status is not 0, else 0.
  double timeSinceInvalid() const;
  // Clears the pending error and gives its text.
  std::string takeErrorText();

  // Run-state outputs (choice 0-5), called once per cycle by the controller.
  void outputWhenRunning();
  void outputWhenStopped();
  void outputWhenAborted();

  // Writes the request this signal sends now into frame (room for
  // MAX_REQUEST_SIZE bytes); its size, 0 when the signal sends nothing.
  std::size_t buildRequest(uint8_t* frame) const;

  // ---- reading -----------------------------------------------------------
  const std::string& getName() const { return name_; }
  int getSlaveId() const { return slaveId_; }
  int getReadAddress() const { return readAddress_; }
  int getWriteAddress() const { return writeAddress_; }
  int getType() const { return type_; }
  uint16_t getTransactionId() const { return transactionId_; }
  uint8_t getReadCount() const { return readCount_; }
  uint8_t getWriteCount() const { return writeCount_; }
  uint8_t getStatus() const { return status_.get(); }
  const SignalValue& status() const { return status_; }
  bool isWritePending() const { return writePending_; }
  bool isReady() const { return ready_; }
  bool isUpdated() const { return updated_; }
  bool isUpdateRequested() const { return updateRequested_; }
  int16_t getUpdateFrequency() const { return updateFrequency_; }
  uint16_t getCountdown() const { return countdown_; }
  double getWatchdogTime() const { return watchdogTime_; }
  double getTimeSinceValid() const { return timeSinceValid_; }
  double getTimeSinceRequest() const { return timeSinceRequest_; }
  double getTimeSinceResponse() const { return timeSinceResponse_; }
  double getResponseTime() const { return responseTime_; }
  double getFrequencyEstimate() const { return frequencyEstimate_; }
  uint16_t getSendErrors() const { return sendErrors_; }
  uint16_t getTimeouts() const { return timeouts_; }
  void countTimeout() { timeouts_ = static_cast<uint16_t>(timeouts_ + 1); }
  // For the unit's time-out check.
  void setStatus(uint8_t status) { status_.set(status); }
  int getMismatchCount() const { return mismatchCount_; }
  int getRequestsSinceResponse() const { return requestsSinceResponse_; }
  bool isErrorPending() const { return errorPending_; }
  const std::string& getErrorText() const { return errorText_; }
  uint8_t getRunStateChoice() const { return runStateChoice_; }
  int16_t getCustomFunctionCode() const { return customFunctionCode_; }
  const std::vector<uint16_t>& getCustomData() const { return customData_; }
  const std::vector<bool>& getOutputBits() const { return outputBits_; }
  const std::vector<int32_t>& getOutputRegisters() const { return outputRegisters_; }
  ModbusUnit& getUnit() const { return unit_; }
  // The first element of getValues, as the status report reads it.
  int32_t getReportedValue() const { return reportedValue_; }

  // The process-wide stagger counter that spreads first requests.
  static uint16_t staggerCounter();
  static void setStaggerCounterForTest(uint16_t value);

 private:
  void reset();
  // The stagger counter's value, then increments it.
  static uint16_t nextStagger();
  // Sets every output bit or register (types 1 and 3) to value; logs for
  // the other types. `when` names the run state in the log text.
  void applyRunStateOutput(int value, const char* when);
  void acceptResponse();
  void rejectResponse();
  // The read-response check; on acceptance the values are stored.
  bool checkReadResponse(const uint8_t* frame, std::size_t length, uint8_t functionCode, uint8_t byteCount) const;
  bool checkWriteEcho(const uint8_t* frame, std::size_t length, uint8_t functionCode) const;
  void storeBits(const uint8_t* frame);
  void storeRegisters(const uint8_t* frame, std::size_t count);
  void publishReportedValue();

  SharedField<uint16_t> sendErrors_{0};
  SharedField<uint16_t> timeouts_{0};
  SharedField<double> frequencyEstimate_{-1.0};
  double timeSinceValid_ = 0.0;
  double watchdogTime_ = -2.0;
  ModbusUnit& unit_;
  std::string name_;
  int slaveId_ = 0;
  int readAddress_ = 0;
  int writeAddress_ = 0;
  int type_ = 0;
  uint16_t transactionId_ = 0;
  bool writePending_ = false;
  std::vector<bool> outputBits_;
  std::vector<int32_t> bitValues_;
  std::vector<int32_t> outputRegisters_;
  std::vector<int32_t> registerValues_;
  std::vector<int32_t> otherValues_{-1};
  uint8_t runStateChoice_ = 0;
  uint8_t readCount_ = 1;
  uint8_t writeCount_ = 1;
  SignalValue status_;
  bool ready_ = true;
  int16_t updateFrequency_ = 10;
  uint16_t countdown_ = 0;
  SharedField<double> responseTime_{0.0};
  double timeSinceResponse_ = 0.0;
  int mismatchCount_ = 0;
  int mismatchLimit_ = 1;
  int requestsSinceResponse_ = 0;
  int neverAnsweredLimit_ = 50;
  int16_t customFunctionCode_ = 0;
  std::vector<uint16_t> customData_;
  bool errorPending_ = false;
  std::string errorText_;
  bool updateRequested_ = false;
  bool updated_ = false;
  SharedField<double> timeSinceRequest_{0.0};
  SharedField<int32_t> reportedValue_{-1};
};

}  // namespace modbuscomm
