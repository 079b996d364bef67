/*
 * Runs the exchange with one server as a sequence of steps per cycle, in which responses find
 * their signal by transaction id. Two maps describe the same signals: the one by name owns them,
 * the one by id holds plain pointers, so both must change together. currentTransactionId_ marks
 * the request on its way; in sequential mode nothing is polled until a response, a timeout or a
 * removal sets it back to 0. A partly received frame stays in framer_ from one cycle to the next
 * and is dropped whenever the stream is drained or the socket replaced. Failed sends drive the
 * reconnection, and socket errors are copied before the socket can be replaced.
 */
#include "vkcontrol/modbuscomm/ModbusUnit.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "utility/Log.h"
#include "vkcontrol/motion_control/AddressText.h"

namespace modbuscomm {

ModbusUnit::ModbusUnit(const std::string& address, HostLookupService* lookups) : address_(address), lookup_(lookups) {}

ModbusUnit::~ModbusUnit() { deleteAllSignals(); }

// Searches upwards from the id handed out last and goes from 65535 back to 10, so a freed id is
// normally not reused at once. With the initial value of 10 the first signal gets 11.
uint16_t ModbusUnit::nextTransactionId() {
  // Ids 0-9 are never used; 10 to 65535 are 65526 ids.
  constexpr std::size_t kIds = 65536 - FIRST_TRANSACTION_ID;
  // Without this test the loop below would never end once every id is taken.
  if (signalsById_.size() >= kIds) return 0;
  uint16_t id = lastTransactionId_;
  do {
    id = id == 65535 ? FIRST_TRANSACTION_ID : static_cast<uint16_t>(id + 1);
  } while (signalsById_.count(id) != 0);
  lastTransactionId_ = id;
  return id;
}

bool ModbusUnit::addSignal(std::unique_ptr<ModbusSignal> signal) {
  if (signal == nullptr) return false;
  const uint16_t id = nextTransactionId();
  if (id == 0) return false;
  signal->setTransactionId(id);
  // The id has been drawn by now, so a duplicate name uses one up although nothing is added.
  if (signalsByName_.count(signal->getName()) != 0) return false;
  // The pointer stays valid after the move below, because only the ownership changes hands and not
  // the object.
  ModbusSignal* raw = signal.get();
  signalsById_.emplace(id, raw);
  signalsByName_.emplace(raw->getName(), std::move(signal));
  return true;
}

void ModbusUnit::removeSignal(const std::string& name) {
  auto it = signalsByName_.find(name);
  if (it == signalsByName_.end()) return;
  const uint16_t id = it->second->getTransactionId();
  // checkTimeouts only visits signals that still exist, so an unanswered request of a removed
  // signal would otherwise keep the turn and hold up sequential sending.
  if (currentTransactionId_ == id) currentTransactionId_ = 0;
  signalsById_.erase(id);
  signalsByName_.erase(it);
}

void ModbusUnit::deleteAllSignals() {
  // The plain pointers go before the objects they point to.
  signalsById_.clear();
  signalsByName_.clear();
  currentTransactionId_ = 0;
}

ModbusSignal* ModbusUnit::findSignal(const std::string& name) const {
  auto it = signalsByName_.find(name);
  return it == signalsByName_.end() ? nullptr : it->second.get();
}

// Returns false even when the reconnection it starts succeeds at once: these bytes are not sent
// again here. A unit without a socket takes the same path, which is how the first connection comes
// about.
bool ModbusUnit::send(const uint8_t* bytes, std::size_t length) {
  const bool sent = socket_ != nullptr && socket_->send(bytes, length);
  mirrorSocketErrors();
  if (!sent) reconnect();
  return sent;
}

// Responses are read before the timeouts are checked, so an answer already waiting on the socket
// still counts. Sending comes last and can use a turn freed in the same cycle.
void ModbusUnit::cycle() {
  if (signalsByName_.empty()) return;
  completeLookup();
  receive();
  checkTimeouts();
  sendCycle();
}

void ModbusUnit::receive() {
  if (socket_ == nullptr) return;
  for (;;) {
    const bool waiting = socket_->peek();
    mirrorSocketErrors();
    if (!waiting) return;
    // Noted before the read, because add() below may move the framer on from header to body.
    const bool inHeader = !framer_.headerComplete();
    const int n = socket_->recv(framer_.writePosition(), framer_.wanted());
    mirrorSocketErrors();
    if (n < 0) {
      // A separate load and store is enough, as only one thread writes the counter.
      receiveErrors_ = receiveErrors_ + 1;
      utility::log(utility::LOG_INFO, "%s", inHeader ? "ModbusUnit::Header read error" : "ModbusUnit::PDU read error");
      drainSocket();
      return;
    }
    if (n == 0) return;  // the peer closed; the next send notices
    const ModbusResponseFramer::Step step = framer_.add(static_cast<std::size_t>(n));
    // After a bad header the start of the next frame is unknown, so everything waiting is thrown
    // away.
    if (step == ModbusResponseFramer::Step::InvalidHeader) {
      receiveErrors_ = receiveErrors_ + 1;
      utility::log(utility::LOG_INFO, "ModbusUnit::Header invalid. PDU=%d", static_cast<int>(framer_.lengthField()));
      drainSocket();
      return;
    }
    if (step == ModbusResponseFramer::Step::Complete) {
      dispatchFrame(framer_.frame(), framer_.frameLength());
      framer_.clear();
    }
  }
}

void ModbusUnit::dispatchFrame(const uint8_t* frame, std::size_t length) {
  if (length < 2) return;
  // The id is big-endian: bytes 01 2C are id 300.
  const uint16_t id = static_cast<uint16_t>((frame[0] << 8) | frame[1]);
  if (id == 0) return;
  auto it = signalsById_.find(id);
  if (it == signalsById_.end()) {
    receiveErrors_ = receiveErrors_ + 1;
    utility::log(utility::LOG_INFO, "ModbusUnit::No signal for transaction id=%d", static_cast<int>(id));
  } else {
    ModbusSignal& signal = *it->second;
    ++answersReceived_;
    signal.handleResponse(frame, length);
    if (signal.isErrorPending()) errorTexts_.push_back(signal.takeErrorText());
  }
  // Done for unknown ids too, so the turn is released whether or not a signal took the frame.
  if (currentTransactionId_ == id) currentTransactionId_ = 0;
}

void ModbusUnit::checkTimeouts() {
  if (signalsById_.empty()) return;
  const double watchdog = signalsById_.begin()->second->getWatchdogTime();
  // One limit serves all signals and comes from the signal with the lowest id: a watchdog time of
  // 5 gives 2, 0.5 stays 0.5 and -3 gives 3.
  const double timeout = std::fabs(std::min(watchdog, 2.0));
  for (auto& [id, signal] : signalsById_) {
    if (signal->getTimeSinceRequest() <= timeout) continue;
    // A frequency of 0 or below -1 matches neither branch, so such a signal is left alone here.
    const int16_t frequency = signal->getUpdateFrequency();
    if (frequency > 0) {
      // Only a request still outstanding is given up: a signal that is
      // ready (answered, or already re-armed and waiting for its turn) has
      // nothing to time out, and re-arming it again every cycle would keep
      // pushing its request back.
      if (!signal->isReady()) {
        // An exception code (1-127) stays; it is re-armed all the same so
        // that the signal goes on polling.
        if (static_cast<int8_t>(signal->getStatus()) <= 0) {
          signal->setStatus(signal_status::kNotAnswering);
        }
        signal->rearm(rand_r(&jitterSeed_) % 10);
        signal->countTimeout();
      }
      if (currentTransactionId_ == id) currentTransactionId_ = 0;
    } else if (frequency == -1) {
      // On request: an outstanding request is given up whether or not the
      // signal was answered before (a lost repeat would leave it waiting
      // for ever); the status stays.
      if (!signal->isReady()) {
        signal->rearm(rand_r(&jitterSeed_) % 10);
        signal->countTimeout();
      }
      if (currentTransactionId_ == id) currentTransactionId_ = 0;
    }
  }
}

void ModbusUnit::sendCycle() {
  const std::size_t count = signalsById_.size();
  std::size_t position = 0;
  for (auto it = signalsById_.begin(); it != signalsById_.end(); ++it, ++position) {
    ModbusSignal& signal = *it->second;
    signal.tick();
    if (!sequential_) {
      if (signal.poll()) currentTransactionId_ = signal.getTransactionId();
    } else if (currentTransactionId_ == 0) {
      // The modulo brings the turn back into range after the last signal or after removals. With 3
      // signals and turn 1, position 0 is passed over and position 1 polls, leaving turn 2. If
      // that poll sent nothing, position 2 polls in the same cycle and leaves 3, which is 0 in the
      // next one.
      const uint32_t c = static_cast<uint32_t>(turnPosition_ % count);
      if (c == position) {
        turnPosition_ = static_cast<uint32_t>(position + 1);
        if (signal.poll()) currentTransactionId_ = signal.getTransactionId();
      } else {
        turnPosition_ = c;
      }
    }
    if (signal.isErrorPending()) errorTexts_.push_back(signal.takeErrorText());
  }
}

// Called once per failed send, so the countdown counts failed sends: with 2 signals it starts at
// (2 + 1) * 150 = 450, and the 450th failure makes the attempt.
void ModbusUnit::reconnect() {
  --reconnectCountdown_;
  if (reconnectCountdown_ > 0) return;

  socket_ = std::make_unique<ModbusClientSocket>();
  connectionAttempts_ = connectionAttempts_ + 1;
  // The rest of a frame begun on the old connection must not be joined to bytes of the new one.
  framer_.clear();

  const bool created = socket_->create();
  mirrorSocketErrors();
  if (created && connectSocket()) return;
  // connectSocket returns on an unusable port before copying the errors, and the report below
  // prints the copied number.
  mirrorSocketErrors();
  reportConnectionFailure();
  reconnectCountdown_ = reconnectWaitCycles();
}

int ModbusUnit::reconnectWaitCycles() const {
  return static_cast<int>((signalsByName_.size() + 1) * RECONNECT_CYCLES);
}

bool ModbusUnit::connectSocket() {
  std::string host = address_;
  std::optional<uint16_t> port = DEFAULT_PORT;
  const std::size_t colon = address_.find(':');
  if (colon != std::string::npos) {
    // Splits at the first colon: "plc:1502" gives host "plc" and port 1502.
    host = address_.substr(0, colon);
    port = net::parsePort(std::string_view(address_).substr(colon + 1));
  }
  if (!port) {
    // Refused by the script builtins before it gets here; never tried.
    socket_->recordConnectError(EINVAL);
    return false;
  }
  const int result = socket_->connect(host, *port, &lookup_);
  mirrorSocketErrors();
  if (result == 0 || result == EISCONN) {
    connectionErrorReported_ = false;
    return true;
  }
  if (result == EALREADY || result == EINPROGRESS) {
    // A host-name lookup still running is no sign yet that the server
    // can be reached, so it leaves the failure report of this streak
    // as it is.
    if (!lookup_.isPending()) connectionErrorReported_ = false;
    // A connect under way counts as success, and the full wait keeps failing sends from replacing
    // the socket before it can finish.
    reconnectCountdown_ = reconnectWaitCycles();
    return true;
  }
  return false;
}

void ModbusUnit::completeLookup() {
  // The socket of the last attempt waits for its host's address: it
  // connects in the cycle the lookup finishes, not only at the next
  // attempt, which may be hundreds of failed sends away.
  if (socket_ == nullptr || !socket_->isAwaitingLookup() || !lookup_.isDone()) return;
  // Connects the socket that is already there, so connectionAttempts_ does not rise.
  if (connectSocket()) return;
  mirrorSocketErrors();
  reportConnectionFailure();
  reconnectCountdown_ = reconnectWaitCycles();
}

void ModbusUnit::reportConnectionFailure() {
  // One report per streak of failures; connectSocket clears the flag once a connection stands or
  // is under way.
  if (connectionErrorReported_) return;
  connectionErrorReported_ = true;
  std::string text = "Modbus unit: No connection to server at " + address_ +
                     ", last error=" + std::to_string(connectError_.load());
  utility::log(utility::LOG_INFO, "%s", text.c_str());
  errorTexts_.push_back(std::move(text));
}

void ModbusUnit::mirrorSocketErrors() {
  if (socket_ == nullptr) return;
  int receive = 0;
  int send = 0;
  int connect = 0;
  socket_->getErrors(&receive, &send, &connect);
  receiveError_ = receive;
  sendError_ = send;
  connectError_ = connect;
}

int ModbusUnit::connectionStatus() const {
  // Copied once so that the value tested is also the value returned, even if the other thread
  // stores a new one in between.
  const int c = connectError_;
  if (c != 0 && c != EISCONN && c != EALREADY && c != EINPROGRESS) return c;
  const int r = receiveError_;
  if (r != 0 && r != EAGAIN) return r;
  return sendError_;
}

void ModbusUnit::resetSignals() {
  reconnectCountdown_ = 1;
  for (auto& [name, signal] : signalsByName_) signal->markNoData();
}

bool ModbusUnit::collectSignalErrors() {
  // While texts are waiting the signals are not asked; theirs are fetched once popErrorText has
  // emptied the list.
  if (!errorTexts_.empty()) return true;
  bool moved = false;
  for (auto& [id, signal] : signalsById_) {
    if (signal->isErrorPending()) {
      errorTexts_.push_back(signal->takeErrorText());
      moved = true;
    }
  }
  return moved;
}

std::string ModbusUnit::popErrorText() {
  if (errorTexts_.empty()) return {};
  std::string text = std::move(errorTexts_.back());
  errorTexts_.pop_back();
  return text;
}

int ModbusUnit::writeStatus(uint8_t* buffer, std::size_t size) const {
  if (size < static_cast<std::size_t>(STATUS_ENTRY_SIZE)) return -1;
  auto put16 = [](uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>((value >> 8) & 0xFF);
    at[1] = static_cast<uint8_t>(value & 0xFF);
  };
  put16(buffer, STATUS_ENTRY_SIZE);
  std::memset(buffer + 2, 0, 16);
  // An address of 16 characters or more fills the field with no terminating zero; a longer one is
  // cut.
  std::memcpy(buffer + 2, address_.data(), std::min<std::size_t>(address_.size(), 16));
  // Only the low 16 bits are reported, so 65537 attempts show as 1.
  put16(buffer + 18, connectionAttempts_);
  put16(buffer + 20, receiveErrors_);
  put16(buffer + 22, static_cast<uint32_t>(connectionStatus()));
  return STATUS_ENTRY_SIZE;
}

void ModbusUnit::drainSocket() {
  // Dropping the partial frame together with the waiting bytes makes the next byte received the
  // start of a header.
  framer_.clear();
  if (socket_ != nullptr) (void)socket_->drain();
}

}  // namespace modbuscomm
