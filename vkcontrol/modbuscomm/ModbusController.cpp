/*
 * Keeps Modbus units in a map by address and signals inside their units, so that finding a signal
 * by name walks the units in address order. Adding, deleting and reporting take the mutex, while
 * lookups, output writes, status queries and the cycle read the same map without it, on the thread
 * that also makes the changes. Error texts move from the units into one list, which is refilled
 * only once it has been emptied. The status report is written straight into the caller's buffer as
 * big-endian fields, first the signals, then a block of unit records that is added only as a
 * whole.
 */
#include "vkcontrol/modbuscomm/ModbusController.h"

#include <atomic>
#include <cstring>

#include "exceptions/ScriptExceptions.h"
#include "math/CheckedConversion.h"
#include "utility/Log.h"

namespace modbuscomm {
namespace {

// The signal count of the last overflow warning; 0 after a complete report.
std::atomic<uint32_t> g_lastReportedCount{0};

// High byte first, so 0x1234 is stored as 0x12, 0x34 whatever the byte order of the machine.
// Writing single bytes also means that the target needs no alignment.
void put16(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>((value >> 8) & 0xFF);
  at[1] = static_cast<uint8_t>(value & 0xFF);
}

void put32(uint8_t* at, uint32_t value) {
  put16(at, value >> 16);
  put16(at + 2, value & 0xFFFF);
}

// The low 16 bits of a value truncated toward zero; a value that is not a
// number gives 0 and values beyond 64 bits saturate.
uint32_t low16(double value) {
  // The detour through 64-bit integers keeps negative values defined: -1.7 is truncated to -1 and
  // gives 0xFFFF, and 70000.0 gives 4464.
  return static_cast<uint32_t>(static_cast<uint64_t>(math::truncateSaturated<int64_t>(value, 0)) & 0xFFFF);
}

// The frequency estimate in tenths of a hertz, 0xFFFF when not in 0-6553.4.
uint32_t frequencyField(double hertz) {
  // Written as a negated range test so that a NaN, for which both comparisons are false, ends up
  // here too.
  if (!(hertz >= 0.0 && hertz <= 6553.4)) return 0xFFFF;
  // The limit of 6553.4 keeps the result at 65534 or less, so 0xFFFF can't be mistaken for a real
  // frequency. An estimate of 50.0 gives 500.
  return low16(hertz * 10.0);
}

// A signal entry: name length, name, first value, response time, time since
// request, status, send errors, time-outs, frequency.
std::size_t writeSignalEntry(uint8_t* at, const ModbusSignal& signal) {
  // The caller must have made sure that the whole entry fits, as no size is checked here.
  const std::string& name = signal.getName();
  put16(at, static_cast<uint32_t>(name.size()));
  std::memcpy(at + 2, name.data(), name.size());
  uint8_t* p = at + 2 + name.size();
  put16(p, static_cast<uint32_t>(signal.getReportedValue()));
  put16(p + 2, low16(signal.getResponseTime()));
  put16(p + 4, low16(signal.getTimeSinceRequest() * 1000.0));
  // This single byte puts the fields after it at odd offsets from p, which the bytewise put16
  // allows.
  p[6] = signal.getStatus();
  put16(p + 7, signal.getSendErrors());
  put16(p + 9, signal.getTimeouts());
  put16(p + 11, frequencyField(signal.getFrequencyEstimate()));
  // Two bytes of name length, the name and 13 bytes of fields; a name of 10 characters makes an
  // entry of 25 bytes. The fit test in buildSignalStatus uses the same 15 and must change together
  // with this layout.
  return name.size() + 15;
}

// Compares in the 16-bit form in which the signal holds its data, so a requested -1 equals a
// stored 65535. Without the cast such a command would never be recognised as already present.
bool sameCustomData(const std::vector<uint16_t>& stored, const std::vector<int32_t>& data) {
  if (stored.size() != data.size()) return false;
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (stored[i] != static_cast<uint16_t>(data[i])) return false;
  }
  return true;
}

}  // namespace

ModbusController::ModbusController() : ModbusController(std::make_shared<SystemHostResolver>()) {}

ModbusController::ModbusController(std::shared_ptr<IHostResolver> resolver)
    : lookups_(std::make_unique<HostLookupService>(std::move(resolver), kHostLookupThreadName)) {}

ModbusController::~ModbusController() {
  // Signals are deleted while their units still exist, because a signal refers to its unit. The
  // units go next, still ahead of lookups_, whose raw pointer each of them was given; lookups_ is
  // declared before units_ and is therefore destroyed after it.
  for (auto& [address, unit] : units_) unit->deleteAllSignals();
  units_.clear();
  errorTexts_.clear();
}

// Atomic and outside any controller, so it can be read from any thread without the mutex.
uint32_t ModbusController::lastReportedOverflowCount() { return g_lastReportedCount.load(); }

ModbusUnit& ModbusController::ensureUnit(const std::string& address) {
  utility::AutoLock lock(mutex_);
  return ensureUnitLocked(address);
}

ModbusUnit& ModbusController::ensureUnitLocked(const std::string& address) {
  auto it = units_.find(address);
  if (it != units_.end()) return *it->second;
  auto unit = std::make_unique<ModbusUnit>(address, lookups_.get());
  // Starts the first connection attempt before the unit enters the map, so a unit found there has
  // already been told to connect.
  unit->reconnect();
  return *units_.emplace(address, std::move(unit)).first->second;
}

bool ModbusController::addSignal(const std::string& address, int slaveId, int signalAddress, int type,
                                 bool sequential, const std::string& name, uint8_t count) {
  utility::AutoLock lock(mutex_);
  ModbusUnit& unit = ensureUnitLocked(address);
  // Takes effect even when the signal turns out to be unchanged, so the latest definition decides
  // the setting for the whole unit.
  unit.setSequential(sequential);
  // Without this, repeating a definition with count 0 would compare 0 with the stored 1, and the
  // signal would be replaced and lose its values each time.
  const uint8_t k = count == 0 ? uint8_t{1} : count;  // as the signal stores it
  if (ModbusSignal* existing = findSignal(name)) {
    if (existing->getSlaveId() == slaveId && existing->getReadAddress() == signalAddress &&
        existing->getWriteAddress() == signalAddress && existing->getType() == type &&
        existing->getReadCount() == k && existing->getWriteCount() == k &&
        existing->getUnit().getAddress() == address) {
      return true;
    }
    // Reached when the name exists with any other property, possibly in another unit. Only the
    // signal is removed and no unit is erased from the map, so the reference `unit` stays valid.
    existing->getUnit().removeSignal(name);
  }
  return unit.addSignal(std::make_unique<ModbusSignal>(unit, slaveId, signalAddress, type, name, count));
}

bool ModbusController::addReadWriteSignal(const std::string& address, int slaveId, int readAddress,
                                          int writeAddress, bool sequential, const std::string& name,
                                          uint8_t readCount, uint8_t writeCount) {
  utility::AutoLock lock(mutex_);
  ModbusUnit& unit = ensureUnitLocked(address);
  unit.setSequential(sequential);
  const uint8_t kr = readCount == 0 ? uint8_t{1} : readCount;
  const uint8_t kw = writeCount == 0 ? uint8_t{1} : writeCount;
  // Same replacement rule as in addSignal, but the read and write sides are compared separately,
  // and the type must be the read/write one.
  if (ModbusSignal* existing = findSignal(name)) {
    if (existing->getSlaveId() == slaveId && existing->getReadAddress() == readAddress &&
        existing->getWriteAddress() == writeAddress && existing->getType() == signal_type::MULTIPLE_REGISTER_IO &&
        existing->getReadCount() == kr && existing->getWriteCount() == kw &&
        existing->getUnit().getAddress() == address) {
      return true;
    }
    existing->getUnit().removeSignal(name);
  }
  return unit.addSignal(
      std::make_unique<ModbusSignal>(unit, slaveId, readAddress, readCount, writeAddress, writeCount, name));
}

bool ModbusController::sendCustomCommand(const std::string& address, int slaveId, int functionCode,
                                         const std::vector<int32_t>& data) {
  utility::AutoLock lock(mutex_);
  // Tested before a unit is ensured, so repeating a command creates neither a unit nor a
  // connection.
  if (customCommandExists(address, slaveId, functionCode, data)) return true;
  std::string name = "customName";
  // Takes the first free name across all units: with "customName" and "customName1" in use, the
  // new command becomes "customName2". A number becomes free again once its signal is deleted.
  for (unsigned i = 1; isSignalNameUsed(name); ++i) name = "customName" + std::to_string(i);
  ModbusUnit& unit = ensureUnitLocked(address);
  auto signal = std::make_unique<ModbusSignal>(unit, signal_type::CUSTOM_COMMAND);
  signal->setCustomCommand(name, slaveId, functionCode, data);
  return unit.addSignal(std::move(signal));
}

bool ModbusController::deleteSignal(const std::string& name) {
  utility::AutoLock lock(mutex_);
  for (auto it = units_.begin(); it != units_.end(); ++it) {
    ModbusUnit& unit = *it->second;
    if (unit.findSignal(name) == nullptr) continue;
    unit.removeSignal(name);
    // Erasing invalidates the iterator, which is harmless only because the loop is left right
    // after it. As names are unique across units, no later unit needs to be searched.
    if (unit.signalCount() == 0) units_.erase(it);
    break;
  }
  return true;
}

ModbusSignal* ModbusController::findSignal(const std::string& name) const {
  for (const auto& [address, unit] : units_) {
    if (ModbusSignal* signal = unit->findSignal(name)) return signal;
  }
  return nullptr;
}

bool ModbusController::customCommandExists(const std::string& address, int slaveId, int functionCode,
                                           const std::vector<int32_t>& data) const {
  auto it = units_.find(address);
  if (it == units_.end()) return false;
  // The function code is compared after narrowing to 16 bits and the data through sameCustomData,
  // so both sides are in the form the signal stores.
  for (const auto& [name, signal] : it->second->signalsByName()) {
    // Only custom commands: an ordinary signal has function code 0 and no
    // data too, and must not stand for a command.
    if (signal->getType() == signal_type::CUSTOM_COMMAND && signal->getSlaveId() == slaveId &&
        signal->getCustomFunctionCode() == static_cast<int16_t>(functionCode) &&
        sameCustomData(signal->getCustomData(), data)) {
      return true;
    }
  }
  return false;
}

int ModbusController::signalCount(const std::string& address) const {
  auto it = units_.find(address);
  return it == units_.end() ? 0 : static_cast<int>(it->second->signalCount());
}

bool ModbusController::setOutputBits(ModbusSignal* signal, const uint8_t* bytes, std::size_t n) {
  if (signal == nullptr) return false;
  const int type = signal->getType();
  if (type != signal_type::DIGITAL_OUTPUT && type != signal_type::MULTIPLE_DIGITAL_OUTPUT) return false;
  signal->setOutputBits(bytes, n);
  // With an update frequency of -1 the new values are followed by an explicit update request;
  // signals with another frequency get none from here.
  if (signal->getUpdateFrequency() == -1) signal->requestUpdate();
  return true;
}

bool ModbusController::setOutputRegisters(ModbusSignal* signal, const int32_t* values, std::size_t n) {
  if (signal == nullptr) return false;
  const int type = signal->getType();
  if (type != signal_type::REGISTER_OUTPUT && type != signal_type::MULTIPLE_REGISTER_OUTPUT &&
      type != signal_type::MULTIPLE_REGISTER_IO) {
    return false;
  }
  signal->setOutputRegisters(values, n);
  if (signal->getUpdateFrequency() == -1) signal->requestUpdate();
  return true;
}

int ModbusController::getSignalStatus(const std::string& name, int kind) const {
  const ModbusSignal* signal = findSignal(name);
  if (signal == nullptr) throw runtime_exception::modbusSignalDeletedException(name);
  // The signed view turns the status bytes 254 and 255 into -2 and -1, which the next line reports
  // as 0. In fact every byte from 128 up is treated that way.
  const int8_t status = static_cast<int8_t>(signal->getStatus());
  const int s = status < 0 ? 0 : status;
  const int connection = signal->getUnit().connectionStatus();
  const int c = connection < 0 ? 0 : connection;
  switch (kind) {
    case 0:
      // Status 2 with connection status 1 gives 65538. Both parts were raised to at least 0 above,
      // so a negative connection status can't disturb the status part.
      return s + c * 65536;
    case 1:
      return s;
    case 2:
      return c;
    default:
      return 0;
  }
}

ModbusUnit& ModbusController::getUnit(const std::string& address) const {
  if (address.empty()) throw runtime_exception::modbusConnectionIdInvalidException(address);
  auto it = units_.find(address);
  if (it == units_.end()) throw runtime_exception::modbusConnectionNotExistException(address);
  return *it->second;
}

void ModbusController::resetConnection(const std::string& address) {
  // A working connection is made again too (a peer that stopped answering
  // on a connection that reports no error is a reason to reset it), as is a
  // failing one: the signals get no data until the new connection answers.
  ModbusUnit& unit = getUnit(address);
  unit.resetSignals();
  unit.reconnect();
}

void ModbusController::cycle() {
  for (auto& [address, unit] : units_) unit->cycle();
}

bool ModbusController::collectErrors() {
  // While texts wait, the units aren't asked and keep their own. With one text taken per cycle,
  // three gathered texts are handed out over three cycles before the next round of gathering.
  if (!errorTexts_.empty()) return true;
  bool appended = false;
  for (auto& [address, unit] : units_) {
    while (unit->collectSignalErrors()) {
      errorTexts_.push_back(unit->popErrorText());
      appended = true;
    }
  }
  return appended;
}

bool ModbusController::popErrorText(std::string& text) {
  if (errorTexts_.empty()) return false;
  // Taken from the back, so texts gathered as A, B, C come out as C, B, A.
  text = std::move(errorTexts_.back());
  errorTexts_.pop_back();
  return true;
}

void ModbusController::applyRunStateOutputs(std::vector<std::string>& names, bool notRunning, bool abortA,
                                            bool abortB) {
  for (auto it = names.begin(); it != names.end();) {
    ModbusSignal* signal = findSignal(*it);
    if (signal == nullptr || !signal_type::isOutputType(signal->getType())) {
      // erase returns the element after the removed one, so the loop continues without the
      // increment at its end; incrementing here too would skip a name.
      it = names.erase(it);
      continue;
    }
    // Running is tested first, so the abort flags count only while the program isn't running.
    if (!notRunning) {
      signal->outputWhenRunning();
    } else if (abortA || abortB) {
      signal->outputWhenAborted();
    } else {
      signal->outputWhenStopped();
    }
    ++it;
  }
}

int ModbusController::buildSignalStatus(uint8_t* buffer, int capacity) {
  if (buffer == nullptr || capacity < 4) return 0;
  const std::size_t room = static_cast<std::size_t>(capacity);
  uint32_t count = 0;
  std::size_t result = 0;
  {
    utility::AutoLock lock(mutex_);
    if (units_.empty()) {
      // With no units the report is just a signal count of 0, and clearing the stored count lets
      // the next overflow be logged again.
      put32(buffer, 0);
      g_lastReportedCount = 0;
      return 4;
    }
    std::size_t n = 4;
    for (const auto& [address, unit] : units_) {
      for (const auto& [name, signal] : unit->signalsByName()) {
        // The entry has to end before the last byte of the buffer: one that would fill it exactly
        // is refused too.
        if (name.size() + n + 15 >= room) {
          const std::size_t signals = unit->signalCount();
          // The report is built many times a second, so the warning is repeated only when the
          // count differs from the one last logged. The count is that of the unit whose entry
          // didn't fit, not of all units.
          if (signals != g_lastReportedCount.load()) {
            utility::log(utility::LOG_WARNING,
                         "Modbus signal status message buffer overflow at %d bytes, consider changing buffer size, "
                         "number of signals: %zu",
                         static_cast<int>(n), signals);
          }
          g_lastReportedCount = static_cast<uint32_t>(signals);
          return 4;
        }
        n += writeSignalEntry(buffer + n, *signal);
        ++count;
      }
    }
    result = n;
    if (n + 2 < room) {
      put16(buffer + n, static_cast<uint32_t>(units_.size()));
      std::size_t at = n + 2;
      bool allFit = true;
      for (const auto& [address, unit] : units_) {
        const int written = unit->writeStatus(buffer + at, room - at);
        if (written < 0) {
          // One unit that doesn't fit drops the whole unit block: result stays at the end of the
          // signal entries, and bytes already written behind it lie outside the returned length.
          allFit = false;
          break;
        }
        at += static_cast<std::size_t>(written);
      }
      if (allFit) result = at;
    }
  }
  // The count is known only after the loop, which is why the entries start at offset 4. Nothing
  // shared is read here, so the mutex is already released.
  put32(buffer, count);
  g_lastReportedCount = 0;
  return static_cast<int>(result);
}

}  // namespace modbuscomm
