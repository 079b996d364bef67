/*
 * Decides when one Modbus signal sends, judges the answers and keeps its values and status. In
 * each cycle tick advances the clocks before poll may send; a sent request clears ready_, and
 * handleResponse, requestUpdate or rearm sets it again. handleResponse picks its check by signal
 * type and writePending_, stores the values and ends in acceptResponse or rejectResponse. Output
 * setters only change stored state, which a later poll puts on the wire. Setting status_ to 0
 * restarts timeSinceValid_, the clock the watchdog test reads.
 */
#include "vkcontrol/modbuscomm/ModbusSignal.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <limits>

#include "driverH5/dev/DeviceConstants.h"
#include "utility/Log.h"
#include "vkcontrol/modbuscomm/ModbusUnit.h"

namespace modbuscomm {
namespace {

constexpr int kControlFrequency = dev::getControlFrequency();
constexpr double kControlPeriod = dev::getControlPeriod();

// Shared by every signal of the process; 16 bits wide.
std::atomic<uint16_t> g_stagger{0};

}  // namespace

uint16_t ModbusSignal::staggerCounter() { return g_stagger.load(std::memory_order_relaxed); }
void ModbusSignal::setStaggerCounterForTest(uint16_t value) { g_stagger.store(value, std::memory_order_relaxed); }
// Returns the value before the increment and wraps from 65535 to 0. Relaxed order is enough
// because no other data is published through the counter.
uint16_t ModbusSignal::nextStagger() { return g_stagger.fetch_add(1, std::memory_order_relaxed); }

ModbusSignal::ModbusSignal(ModbusUnit& unit, int slaveId, int address, int type, const std::string& name,
                           uint8_t count)
    : unit_(unit),
      name_(name),
      slaveId_(slaveId),
      readAddress_(address),
      writeAddress_(address),
      type_(type),
      readCount_(count == 0 ? 1 : count),
      writeCount_(count == 0 ? 1 : count),
      status_(signal_status::kNoData, timeSinceValid_) {
  reset();
}

ModbusSignal::ModbusSignal(ModbusUnit& unit, int slaveId, int readAddress, uint8_t readCount, int writeAddress,
                           uint8_t writeCount, const std::string& name)
    : unit_(unit),
      name_(name),
      slaveId_(slaveId),
      readAddress_(readAddress),
      writeAddress_(writeAddress),
      type_(signal_type::MULTIPLE_REGISTER_IO),
      readCount_(readCount == 0 ? 1 : readCount),
      writeCount_(writeCount == 0 ? 1 : writeCount),
      status_(signal_status::kNoData, timeSinceValid_) {
  reset();
}

ModbusSignal::ModbusSignal(ModbusUnit& unit, int type)
    : unit_(unit), type_(type), status_(signal_status::kNoData, timeSinceValid_) {
  reset();
}

ModbusSignal::~ModbusSignal() = default;

void ModbusSignal::reset() {
  // The cell starts at 255, so this set records no change.
  status_.set(signal_status::kNoData);
  timeSinceValid_ = 0.0;
  // Lies below any value timeSinceValid_ can take, so until setWatchdog is called a non-zero
  // status counts as an error at once.
  watchdogTime_ = -2.0;
  frequencyEstimate_ = -1.0;
  bitValues_.assign(readCount_, -1);
  registerValues_.assign(readCount_, -1);
  otherValues_.assign(1, -1);
  outputBits_.assign(writeCount_, false);
  outputRegisters_.assign(writeCount_, 0);
  ready_ = true;
  writePending_ = false;
  runStateChoice_ = 0;
  updateFrequency_ = 10;
  updateRequested_ = false;
  updated_ = false;
  responseTime_ = 0.0;
  timeSinceResponse_ = 0.0;
  timeSinceRequest_ = 0.0;
  mismatchCount_ = 0;
  mismatchLimit_ = 1;
  requestsSinceResponse_ = 0;
  neverAnsweredLimit_ = kControlFrequency / 10;
  customFunctionCode_ = 0;
  errorPending_ = false;
  errorText_.clear();
  sendErrors_ = 0;
  timeouts_ = 0;
  transactionId_ = 0;
  const int base = kControlFrequency / 10;
  // At 500 Hz the first request falls due after 50 to 99 cycles; a stagger of 7 gives 57. Signals
  // created together thus do not all send in the same cycle.
  countdown_ = static_cast<uint16_t>(base + nextStagger() % base);
  publishReportedValue();
}

void ModbusSignal::tick() {
  timeSinceRequest_ = timeSinceRequest_.load() + kControlPeriod;
  timeSinceResponse_ += kControlPeriod;
  timeSinceValid_ += kControlPeriod;
  if (countdown_ > 0) --countdown_;
}

bool ModbusSignal::poll() {
  if (updateFrequency_ == -1) {
    // An on-request signal that has had its answer stays quiet until a new request is asked for.
    if (!updateRequested_ && updated_) return false;
    if (countdown_ != 0 || !ready_) return false;
  } else {
    if (countdown_ != 0 || !ready_) return false;
    // The period restarts at sending, not at the answer: 10 Hz gives 50 cycles. If the answer
    // takes longer, the countdown waits at 0 and the next request goes out once ready_ is set.
    countdown_ = static_cast<uint16_t>(kControlFrequency / updateFrequency_);
  }

  timeSinceRequest_ = 0.0;
  uint8_t frame[MAX_REQUEST_SIZE];
  const std::size_t size = buildRequest(frame);
  bool sent = false;
  // A size of 0 means there is nothing to send, which is not counted as a send error.
  if (size != 0) {
    sent = unit_.send(frame, size);
    if (!sent) sendErrors_ = static_cast<uint16_t>(sendErrors_ + 1);
  }

  // Saturates: a unit unreachable for months must not overflow the count.
  if (requestsSinceResponse_ < std::numeric_limits<int>::max()) ++requestsSinceResponse_;
  const uint8_t status = status_.get();
  // The count already includes this attempt, sent or not. At 500 Hz a signal without data changes
  // to not answering on the 51st attempt without a response, one with a valid or exception status
  // on the fourth.
  if ((status == signal_status::kNoData && requestsSinceResponse_ > neverAnsweredLimit_) ||
      (status != signal_status::kNotAnswering && status != signal_status::kNoData && requestsSinceResponse_ > 3)) {
    status_.set(signal_status::kNotAnswering);
  }

  if (sent) {
    ready_ = false;
    return true;
  }
  // Tries again in the next cycle instead of after a full period. An on-request signal also needs
  // the request flag, or poll would skip it once it has been updated.
  countdown_ = 1;
  ready_ = true;
  if (updateFrequency_ < 0) updateRequested_ = true;
  return false;
}

void ModbusSignal::setUpdateFrequency(int16_t frequency) {
  if (frequency == updateFrequency_) return;
  // Every value below 1 selects polling on request (the script builtins
  // allow 0 and -1 only; other negative values would make the schedule's
  // division meaningless).
  updateFrequency_ = frequency < 1 ? int16_t{-1} : frequency;
  updated_ = false;
  if (updateFrequency_ == -1) {
    updateRequested_ = true;
    if (status_.equals(signal_status::kNotAnswering)) status_.set(signal_status::kNoData);
    countdown_ = 1;
    return;
  }
  // Never waits on a longer old countdown than the new period. For 25 Hz with 50 cycles left, c is
  // 20, and a stagger of 7 gives 27. When c is 0 the remainder would divide by zero, so the
  // request is simply due.
  const int c = std::min<int>(kControlFrequency / updateFrequency_, countdown_);
  const uint16_t stagger = nextStagger();
  countdown_ = c == 0 ? uint16_t{0} : static_cast<uint16_t>(c + stagger % c);
}

void ModbusSignal::requestUpdate() {
  // Stops waiting for an answer still under way. tick then takes the countdown from 1 to 0 just
  // before the next poll.
  ready_ = true;
  updateRequested_ = true;
  countdown_ = 1;
}

void ModbusSignal::rearm(int n) {
  ready_ = true;
  updateRequested_ = true;
  // tick runs before poll, so rearm(0) sends in the next cycle, like requestUpdate, and rearm(4)
  // in the fifth.
  countdown_ = static_cast<uint16_t>(n + 1);
}

void ModbusSignal::markNoData() {
  status_.set(signal_status::kNoData);
  // Inside set only a status of 0 restarts this clock, so it is done here to give the watchdog its
  // full time again.
  timeSinceValid_ = 0.0;
}

void ModbusSignal::setOutputBits(const uint8_t* bytes, std::size_t n) {
  // A shorter list changes only the first n outputs. Once writePending_ is set, handleResponse
  // expects answers to writes, and accepting one does not clear the flag.
  if (n > writeCount_) return;
  for (std::size_t i = 0; i < n; ++i) outputBits_[i] = bytes[i] != 0;
  writePending_ = true;
}

void ModbusSignal::setOutputRegisters(const int32_t* values, std::size_t n) {
  if (n > writeCount_) return;
  std::copy(values, values + n, outputRegisters_.begin());
  writePending_ = true;
}

void ModbusSignal::setCustomCommand(const std::string& name, int slaveId, int functionCode,
                                    const std::vector<int32_t>& data) {
  name_ = name;
  slaveId_ = slaveId;
  customFunctionCode_ = static_cast<int16_t>(functionCode);
  customData_.clear();
  customData_.reserve(data.size());
  // Keeps the low 16 bits of each value: -1 becomes 65535 and 65537 becomes 1.
  for (int32_t value : data) customData_.push_back(static_cast<uint16_t>(value));
}

// The reference is to the live vector, so a caller that needs a stable set of values must copy it
// before the next response.
const std::vector<int32_t>& ModbusSignal::getValues() const {
  switch (type_) {
    case signal_type::REGISTER_INPUT:
    case signal_type::REGISTER_OUTPUT:
    case signal_type::MULTIPLE_REGISTER_OUTPUT:
    case signal_type::MULTIPLE_REGISTER_IO:
      return registerValues_;
    case signal_type::DIGITAL_INPUT:
    case signal_type::DIGITAL_OUTPUT:
    case signal_type::MULTIPLE_DIGITAL_OUTPUT:
      return bitValues_;
    default:
      return otherValues_;
  }
}

void ModbusSignal::publishReportedValue() {
  const std::vector<int32_t>& values = getValues();
  // A shared copy spares the status report's thread from touching the vectors, which change on the
  // runtime thread.
  reportedValue_ = values.empty() ? -1 : values.front();
}

// The clock runs from the last valid answer or markNoData: with a watchdog of 0.5 s, a failing
// signal counts as an error only after more than 0.5 s.
bool ModbusSignal::hasPendingError() const { return status_.differs(0) && timeSinceValid_ > watchdogTime_; }

double ModbusSignal::timeSinceInvalid() const { return status_.differs(0) ? timeSinceValid_ : 0.0; }

std::string ModbusSignal::takeErrorText() {
  errorPending_ = false;
  return errorText_;
}

void ModbusSignal::handleResponse(const uint8_t* frame, std::size_t length) {
  requestsSinceResponse_ = 0;
  ready_ = true;
  updateRequested_ = false;
  updated_ = true;
  // In milliseconds, with one period added: an answer handled 4 ticks after sending gives (0.008 +
  // 0.002) * 1000 = 10.
  responseTime_ = (timeSinceRequest_.load() + kControlPeriod) * 1000.0;
  const double x = timeSinceResponse_;
  // Two responses in the same cycle leave x at 0, which must not be divided by. Otherwise the
  // estimate moves a fifth of the way to the new rate: from 10 Hz, a gap of 0.05 s gives 8 + 4 =
  // 12.
  if (x != 0.0) {
    const double estimate = frequencyEstimate_;
    frequencyEstimate_ = estimate == -1.0 ? 1.0 / x : 0.8 * estimate + 0.2 / x;
    timeSinceResponse_ = 0.0;
  }
  timeSinceRequest_ = 0.0;

  const uint8_t functionCode = length > 7 ? frame[7] : 0;
  if (functionCode > 128) {
    if (length > 8) {
      status_.set(frame[8]);
      // The error is raised only when the status changes, so a server repeating the same exception
      // does not raise it again. The stored values stay as they were.
      if (status_.changed()) {
        char numbers[64];
        std::snprintf(numbers, sizeof(numbers), ": Modbus exception %x for function code %x",
                      static_cast<unsigned>(frame[8]), static_cast<unsigned>(functionCode - 128));
        errorText_ = "Modbus signal \"" + name_ + numbers;
        errorPending_ = true;
      }
    }
    return;
  }

  const uint8_t readBytesBits = static_cast<uint8_t>((readCount_ + 7) / 8);
  // The cap of 123 keeps the byte count at 246 or less, within one byte. With a larger read count,
  // the registers past the 123rd are not updated.
  const std::size_t registerCount = std::min<std::size_t>(readCount_, 123);
  const uint8_t readBytesRegisters = static_cast<uint8_t>(2 * registerCount);
  switch (type_) {
    case signal_type::DIGITAL_INPUT:
      // The check comes before the store, so a refused frame leaves the old values in place.
      if (!checkReadResponse(frame, length, 2, readBytesBits)) return rejectResponse();
      storeBits(frame);
      return acceptResponse();
    case signal_type::REGISTER_INPUT:
      if (!checkReadResponse(frame, length, 4, readBytesRegisters)) return rejectResponse();
      storeRegisters(frame, registerCount);
      return acceptResponse();
    case signal_type::DIGITAL_OUTPUT:
    case signal_type::MULTIPLE_DIGITAL_OUTPUT:
      if (!writePending_) {
        if (!checkReadResponse(frame, length, 1, readBytesBits)) return rejectResponse();
        storeBits(frame);
        return acceptResponse();
      }
      if (type_ == signal_type::DIGITAL_OUTPUT && writeCount_ == 1) {
        uint8_t expected[MAX_REQUEST_SIZE];
        // A single write is answered by repeating the request, so the frame is compared with one
        // rebuilt from the current outputs, not with a stored copy.
        const std::size_t size = buildRequest(expected);
        if (length != 12 || size != 12 || !std::equal(frame, frame + 12, expected)) return rejectResponse();
        bitValues_[0] = (frame[10] == 0xFF && frame[11] == 0x00) ? 1 : 0;
        return acceptResponse();
      }
      if (!checkWriteEcho(frame, length, 15)) return rejectResponse();
      // The answer to function 15 carries only address and quantity, so the values are taken from
      // the outputs.
      for (std::size_t i = 0; i < bitValues_.size() && i < outputBits_.size(); ++i) {
        bitValues_[i] = outputBits_[i] ? 1 : 0;
      }
      return acceptResponse();
    case signal_type::REGISTER_OUTPUT:
    case signal_type::MULTIPLE_REGISTER_OUTPUT:
      if (!writePending_) {
        if (!checkReadResponse(frame, length, 3, readBytesRegisters)) return rejectResponse();
        storeRegisters(frame, registerCount);
        return acceptResponse();
      }
      if (type_ == signal_type::REGISTER_OUTPUT && writeCount_ == 1) {
        uint8_t expected[MAX_REQUEST_SIZE];
        const std::size_t size = buildRequest(expected);
        if (length != 12 || size != 12 || !std::equal(frame, frame + 12, expected)) return rejectResponse();
        registerValues_[0] = (frame[10] << 8) | frame[11];
        return acceptResponse();
      }
      if (!checkWriteEcho(frame, length, 16)) return rejectResponse();
      // The registers hold what went out: the low 16 bits of each value, so
      // that a read-back value stays in 0-65535 like a read one.
      for (std::size_t i = 0; i < registerValues_.size() && i < outputRegisters_.size(); ++i) {
        registerValues_[i] = outputRegisters_[i] & 0xFFFF;
      }
      return acceptResponse();
    case signal_type::MULTIPLE_REGISTER_IO:
      // Function 23 answers with the registers it read, so written values do not reach
      // registerValues_ by themselves.
      if (!checkReadResponse(frame, length, writePending_ ? 23 : 3, readBytesRegisters)) return rejectResponse();
      storeRegisters(frame, registerCount);
      return acceptResponse();
    default:
      return;  // no check: status and values stay
  }
}

void ModbusSignal::acceptResponse() {
  mismatchCount_ = 0;
  status_.set(signal_status::kValid);
  publishReportedValue();
}

void ModbusSignal::rejectResponse() {
  if (mismatchCount_ < std::numeric_limits<int>::max()) ++mismatchCount_;
  // With the limit of 1 set in reset, the first refused answer already gives no data.
  // timeSinceValid_ keeps running, so the watchdog counts on.
  if (mismatchCount_ >= mismatchLimit_) status_.set(signal_status::kNoData);
}

void ModbusSignal::storeBits(const uint8_t* frame) {
  // Values start at byte 9, after the 7-byte header, function code and byte count. Input 10 is bit
  // 2 of frame[10].
  for (std::size_t i = 0; i < readCount_; ++i) bitValues_[i] = (frame[9 + i / 8] >> (i % 8)) & 1;
}

void ModbusSignal::storeRegisters(const uint8_t* frame, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) registerValues_[i] = (frame[9 + 2 * i] << 8) | frame[10 + 2 * i];
}

void ModbusSignal::applyRunStateOutput(int value, const char* when) {
  writePending_ = true;
  if (type_ == signal_type::DIGITAL_OUTPUT) {
    // A value of -1 leaves the outputs alone, but the pending write still sends them as they are.
    if (value >= 0) outputBits_.assign(outputBits_.size(), value != 0);
  } else if (type_ == signal_type::REGISTER_OUTPUT) {
    if (value >= 0) outputRegisters_.assign(outputRegisters_.size(), value);
  } else {
    utility::log(utility::LOG_ERROR,
                 "Error handling runstate dependent output when %s. Modbus type %i is not a known output type.", when,
                 type_);
  }
  // Without this, poll would hold back an on-request signal that already had its answer.
  if (updateFrequency_ == -1) updated_ = false;
}

// In the tables below -1 means "acts, but changes no value".
void ModbusSignal::outputWhenRunning() {
  if (runStateChoice_ == 3 || runStateChoice_ == 5) applyRunStateOutput(1, "running");
}

void ModbusSignal::outputWhenStopped() {
  // Indexed by choice; entry 0 is never read because choice 0 does nothing. Choice 2 gives 1, and
  // choice 4 sends the present value again.
  static constexpr int kValue[6] = {0, 0, 1, 0, -1, 1};
  if (runStateChoice_ >= 1 && runStateChoice_ <= 5) applyRunStateOutput(kValue[runStateChoice_], "stopped");
}

void ModbusSignal::outputWhenAborted() {
  // Differs from the stopped table for choices 4 and 5, which give 0 here.
  static constexpr int kValue[6] = {0, 0, 1, 0, 0, 0};
  if (runStateChoice_ >= 1 && runStateChoice_ <= 5) applyRunStateOutput(kValue[runStateChoice_], "aborted");
}

}  // namespace modbuscomm
