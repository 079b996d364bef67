#pragma once
// modbuscomm::ModbusUnit: the client side of one remote Modbus TCP server,
// named by the address text a script gave ("host" or "host:port", port 502
// by default). It owns the signals defined on that server, one client socket
// and the frame being received. Once per control cycle it reads and hands on
// the responses that arrived, gives up requests that were not answered in
// time and offers each signal its turn to send. A failed send starts a
// reconnection whose delay grows with the number of signals. It gathers the
// error texts of its signals and of its own connection failures for the
// controller.
//
// Threads: everything runs on the runtime machine's thread. The status
// report (ModbusController::buildSignalStatus) reads the address, the
// counters and the connection status from the client sender's thread under
// the controller's mutex; those are SharedFields, and the three socket error
// numbers are copied into the unit after every socket call, so the report
// never touches the socket, which a reconnection replaces at any time.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "vkcontrol/modbuscomm/HostLookup.h"
#include "vkcontrol/modbuscomm/ModbusClientSocket.h"
#include "vkcontrol/modbuscomm/ModbusResponseFramer.h"
#include "vkcontrol/modbuscomm/ModbusSignal.h"
#include "vkcontrol/modbuscomm/SharedField.h"

namespace modbuscomm {

class ModbusUnit {
 public:
  static constexpr uint16_t DEFAULT_PORT = 502;
  static constexpr int STATUS_ENTRY_SIZE = 24;
  // Cycles to wait per signal (plus one) before the next connection attempt.
  static constexpr int RECONNECT_CYCLES = 150;
  static constexpr uint16_t FIRST_TRANSACTION_ID = 10;

  using SignalsByName = std::map<std::string, std::unique_ptr<ModbusSignal>>;
  using SignalsById = std::map<uint16_t, ModbusSignal*>;

  // lookups: where host names are resolved off this thread; without it they
  // are resolved on the caller's thread.
  explicit ModbusUnit(const std::string& address, HostLookupService* lookups = nullptr);
  virtual ~ModbusUnit();

  ModbusUnit(const ModbusUnit&) = delete;
  ModbusUnit& operator=(const ModbusUnit&) = delete;

  // Gives the signal the next transaction id and takes it over; false (and
  // the signal is dropped) when its name is taken or no id is free.
  virtual bool addSignal(std::unique_ptr<ModbusSignal> signal);
  // Destroys the signal of that name, if any.
  virtual void removeSignal(const std::string& name);
  // The socket's send; a failed send starts a reconnection.
  virtual bool send(const uint8_t* bytes, std::size_t length);

  void setSequential(bool sequential) { sequential_ = sequential; }
  // completeLookup, receive, checkTimeouts, sendCycle; nothing without
  // signals.
  void cycle();
  void receive();
  void checkTimeouts();
  void sendCycle();
  // Counts down, then replaces the socket and connects anew.
  void reconnect();
  // When the socket waits for a host-name lookup that has finished:
  // connects it (or reports the failed lookup) at once.
  void completeLookup();
  // The connect error unless 0/106/114/115, else the receive error unless
  // 0/11, else the send error; 0 before the first attempt.
  int connectionStatus() const;
  // Every signal no data; the next reconnect makes an attempt at once.
  void resetSignals();
  bool collectSignalErrors();
  // Removes and gives the newest error text; empty when none.
  std::string popErrorText();
  void deleteAllSignals();
  // The unit's 24-byte entry of the status report; -1 when size < 24.
  int writeStatus(uint8_t* buffer, std::size_t size) const;
  void drainSocket();
  // Handles one complete response frame: the signal of its transaction id
  // takes it (a frame of id 0 is dropped, one without a signal counted).
  void dispatchFrame(const uint8_t* frame, std::size_t length);

  // ---- reading -----------------------------------------------------------
  const std::string& getAddress() const { return address_; }
  ModbusSignal* findSignal(const std::string& name) const;
  std::size_t signalCount() const { return signalsByName_.size(); }
  const SignalsByName& signalsByName() const { return signalsByName_; }
  const SignalsById& signalsById() const { return signalsById_; }
  const std::vector<std::string>& errorTexts() const { return errorTexts_; }
  bool isSequential() const { return sequential_; }
  uint16_t getLastTransactionId() const { return lastTransactionId_; }
  uint16_t getCurrentTransactionId() const { return currentTransactionId_; }
  int getReconnectCountdown() const { return reconnectCountdown_; }
  uint32_t getReceiveErrors() const { return receiveErrors_; }
  uint32_t getConnectionAttempts() const { return connectionAttempts_; }
  // Responses to a signal of this unit (answers and exception answers
  // alike) since the unit was made; wraps at 2^32.
  uint32_t getAnswersReceived() const { return answersReceived_; }
  bool isConnectionErrorReported() const { return connectionErrorReported_; }
  const ModbusClientSocket* getSocket() const { return socket_.get(); }
  const ModbusResponseFramer& framer() const { return framer_; }
  // The socket errors as last copied: receive, send, connect.
  int receiveError() const { return receiveError_; }
  int sendError() const { return sendError_; }
  int connectError() const { return connectError_; }

  void setLastTransactionIdForTest(uint16_t id) { lastTransactionId_ = id; }

 private:
  // Copies the socket's error numbers into the unit's fields.
  void mirrorSocketErrors();
  void reportConnectionFailure();
  // Splits the address and connects the socket; true when connected or
  // under way (a connect in progress sets the reconnect countdown).
  bool connectSocket();
  int reconnectWaitCycles() const;
  // The next free transaction id; 0 when all are taken.
  uint16_t nextTransactionId();

  const std::string address_;
  SignalsByName signalsByName_;
  SignalsById signalsById_;
  uint16_t lastTransactionId_ = FIRST_TRANSACTION_ID;
  std::vector<std::string> errorTexts_;
  std::unique_ptr<ModbusClientSocket> socket_;
  int reconnectCountdown_ = 1;
  unsigned int jitterSeed_ = 0x600DF00Du;
  SharedField<uint32_t> receiveErrors_{0};
  SharedField<uint32_t> connectionAttempts_{0};
  uint32_t answersReceived_ = 0;
  ModbusResponseFramer framer_;
  uint16_t currentTransactionId_ = 0;
  uint32_t turnPosition_ = 0;
  bool sequential_ = false;
  bool connectionErrorReported_ = false;
  HostLookup lookup_;
  SharedField<int> receiveError_{0};
  SharedField<int> sendError_{0};
  SharedField<int> connectError_{0};
};

}  // namespace modbuscomm
