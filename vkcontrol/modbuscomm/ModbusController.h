#pragma once
// modbuscomm::ModbusController: the entry point of the Modbus client. One
// controller lives in the runtime environment for the whole run; the Modbus
// script builtins, the runtime machine's cycle and the client sender reach it
// there. It keeps the units by address text, creates units and signals when
// scripts define them, finds signals by name, forwards output values,
// answers status queries, runs every unit once per control cycle, funnels
// the error texts of units and signals to the clients, applies the
// run-state dependent outputs and writes the signal status report.
//
// Once per control cycle the runtime machine calls, in this order:
//   applyRunStateOutputs(list, notRunning, abortA, abortB);
//   cycle();
//   if (collectErrors()) popErrorText(textMessage);  // then pushes it
// so at most one error text reaches the clients per cycle.
//
// Threads: the runtime machine's thread does everything but the report,
// which the client sender's thread writes (ten times a second). The mutex
// guards the creation and destruction of units and signals against the
// report; addSignal, addReadWriteSignal, sendCustomCommand and deleteSignal
// hold it for their whole run. Host names of units are looked up on a worker
// thread of the controller, never on the control thread.
//
// Signal names are unique across all units: defining a name again replaces
// the old signal wherever it was.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "utility/Mutex.h"
#include "vkcontrol/modbuscomm/HostLookup.h"
#include "vkcontrol/modbuscomm/IModbusStatusReport.h"
#include "vkcontrol/modbuscomm/ModbusSignal.h"
#include "vkcontrol/modbuscomm/ModbusUnit.h"

namespace modbuscomm {

class ModbusController : public IModbusStatusReport {
 public:
  // The room the Modbus information package gives the report.
  static constexpr int STATUS_REPORT_CAPACITY = 1411;
  static constexpr std::size_t MAX_TEXT_LENGTH = 255;

  using Units = std::map<std::string, std::unique_ptr<ModbusUnit>>;

  // Host names through the system's resolver.
  ModbusController();
  // Host names through the given resolver (on the lookup thread).
  explicit ModbusController(std::shared_ptr<IHostResolver> resolver);
  ~ModbusController() override;

  ModbusController(const ModbusController&) = delete;
  ModbusController& operator=(const ModbusController&) = delete;

  // A single-address signal; an identical definition keeps the existing
  // signal (values, status, schedule) and returns true.
  bool addSignal(const std::string& address, int slaveId, int signalAddress, int type, bool sequential,
                 const std::string& name, uint8_t count);
  // A read/write signal (type 23).
  bool addReadWriteSignal(const std::string& address, int slaveId, int readAddress, int writeAddress,
                          bool sequential, const std::string& name, uint8_t readCount, uint8_t writeCount);
  // A custom command, named "customName", "customName1", ...; true at once
  // when the same command already runs.
  bool sendCustomCommand(const std::string& address, int slaveId, int functionCode,
                         const std::vector<int32_t>& data);
  // Always true; the unit goes (and closes its connection) with its last
  // signal.
  bool deleteSignal(const std::string& name);
  ModbusSignal* findSignal(const std::string& name) const;
  bool isSignalNameUsed(const std::string& name) const { return findSignal(name) != nullptr; }
  bool customCommandExists(const std::string& address, int slaveId, int functionCode,
                           const std::vector<int32_t>& data) const;
  int signalCount(const std::string& address) const;
  // False for no signal or another type than 1 and 15 (1 and 15, 3, 16 and
  // 23 for registers); true otherwise, also when the values did not fit.
  bool setOutputBits(ModbusSignal* signal, const uint8_t* bytes, std::size_t n);
  bool setOutputRegisters(ModbusSignal* signal, const int32_t* values, std::size_t n);
  // Kind 1 the status (0 for 254 and 255), 2 the connection status, 0 both
  // (status + connection status × 65536), other kinds 0. Throws
  // runtime_exception::modbusSignalDeletedException for an unknown name.
  int getSignalStatus(const std::string& name, int kind) const;
  // Throws runtime_exception::modbusConnectionIdInvalidException for an
  // empty address, modbusConnectionNotExistException for one without unit.
  ModbusUnit& getUnit(const std::string& address) const;
  // The unit's connection is made again, whether it works or reports an
  // error: its signals get no data (255) and it closes its socket and makes
  // a new connection attempt at once.
  void resetConnection(const std::string& address);
  // Every unit's cycle, in address order.
  void cycle();
  // Gathers the units' texts; true when a text waits.
  bool collectErrors();
  // Removes the newest waiting text into text; false when none waits.
  bool popErrorText(std::string& text);
  // The same into a text message (message::TextMessage, or any type with
  // setText), cut to 255 characters; nothing when no text waits.
  template <class TextMessage>
  void popErrorText(TextMessage& message) {
    std::string text;
    if (popErrorText(text)) message.setText(text.substr(0, MAX_TEXT_LENGTH).c_str());
  }
  // For each listed signal of an output type: the running, aborted or
  // stopped output of its run-state choice. Names without such a signal
  // are removed from the list.
  void applyRunStateOutputs(std::vector<std::string>& names, bool notRunning, bool abortA, bool abortB);
  int buildSignalStatus(uint8_t* buffer, int capacity) override;
  // The unit of the address, created (with its first connection attempt)
  // when there is none. Takes the mutex.
  ModbusUnit& ensureUnit(const std::string& address);

  const Units& units() const { return units_; }
  const std::vector<std::string>& errorTexts() const { return errorTexts_; }
  HostLookupService& lookups() { return *lookups_; }

  // The signal count of the last overflow warning (process-wide).
  static uint32_t lastReportedOverflowCount();

 private:
  // ensureUnit for callers that hold the mutex.
  ModbusUnit& ensureUnitLocked(const std::string& address);

  std::unique_ptr<HostLookupService> lookups_;
  Units units_;
  std::vector<std::string> errorTexts_;
  utility::Mutex mutex_{"modbuscomm::ModbusController::ModbusController()"};
};

}  // namespace modbuscomm
