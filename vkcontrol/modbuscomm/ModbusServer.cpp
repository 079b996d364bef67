#include "vkcontrol/modbuscomm/ModbusServer.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <thread>

#include "net/SocketException.h"
#include "utility/Log.h"
#include "utility/LogLimiter.h"
#include "utility/StopState.h"
#include "vkcontrol/modbuscomm/IModbusPortMap.h"
#include "vkcontrol/runtime/RuntimeEnvironmentServices.h"

namespace modbuscomm {

namespace {

constexpr std::int32_t kIncomplete = 0;

std::int32_t seconds(std::int32_t ms) { return ms / 1000; }
std::int32_t microseconds(std::int32_t ms) { return (ms % 1000) * 1000; }

// The lines of every connection's start and end and of failed accepts come
// at the rate peers connect: the first is logged, then one a second with a
// count. (Allocated once, they outlive every connection.)
utility::LogLimiter& openedLines() {
  static utility::LogLimiter* limiter = new utility::LogLimiter();
  return *limiter;
}
utility::LogLimiter& closedLines() {
  static utility::LogLimiter* limiter = new utility::LogLimiter();
  return *limiter;
}
utility::LogLimiter& peerClosedLines() {
  static utility::LogLimiter* limiter = new utility::LogLimiter();
  return *limiter;
}
utility::LogLimiter& receiveFailedLines() {
  static utility::LogLimiter* limiter = new utility::LogLimiter();
  return *limiter;
}
utility::LogLimiter& acceptLines() {
  static utility::LogLimiter* limiter = new utility::LogLimiter();
  return *limiter;
}

// How long the accept loop rests after running out of descriptors: the
// client stays in the listening queue, so the listener stays readable.
constexpr auto kAcceptBackoff = std::chrono::milliseconds(100);

}  // namespace

// ---- connection ---------------------------------------------------------------------------------

ModbusServerConnection::ModbusServerConnection(IModbusPortMap& map, std::unique_ptr<net::ServerSocket> socket,
                                               ModbusServerTimings timings, const std::atomic<bool>* stop)
    : map_(map),
      socket_(std::move(socket)),
      timings_(timings),
      stop_(stop),
      thread_(this, utility::PThread::SCHEDULER_FIFO, THREAD_PRIORITY, "ModbusConn", THREAD_STACK_BYTES) {}

ModbusServerConnection::~ModbusServerConnection() {
  // The owner joins the thread first; a connection whose thread never ran
  // just closes its socket.
  thread_.join();
}

bool ModbusServerConnection::stopRequested() const {
  return isShutdownRequested() || (stop_ != nullptr && stop_->load(std::memory_order_acquire));
}

void ModbusServerConnection::close() { socket_->getSocket().close(); }

void* ModbusServerConnection::run() {
  const std::string peer = socket_->getSocket().getIpAddress();
  utility::logLimited(openedLines(), utility::LOG_INFO,
                      "ModbusServerConnection: Modbus server connection opened with %s", peer.c_str());
  try {
    socket_->set_non_blocking(false);
  } catch (const std::exception&) {
    utility::log(utility::LOG_ERROR, "ModbusServerConnection: set_non_blocking failed!");
  }
  ModbusFrame request;
  ModbusFrame response;
  while (!stopRequested()) {
    const Receive result = receive(request);
    if (result == Receive::Error || (result == Receive::Request && request.protocolId != 0)) {
      utility::logLimited(peerClosedLines(), utility::LOG_INFO,
                          "ModbusServerConnection: Connection closed, recieve value is negative");
      close();
      break;
    }
    if (result == Receive::Idle) {
      if (++idleCount_ > timings_.idleLimit) {
        utility::log(utility::LOG_ERROR, "ModbusServerConnection: Exceeded timeout after Connection is closed ");
        close();
        break;
      }
      continue;
    }
    idleCount_ = 0;
    const int code = modbus_server::serveRequest(map_, request, response);
    if (code == 0) {
      sendResponse(response);
    } else {
      sendException(request, code);
    }
  }
  utility::logLimited(closedLines(), utility::LOG_INFO,
                      "ModbusServerConnection: Modbus server connection closed with %s", peer.c_str());
  finished_.store(true, std::memory_order_release);
  return nullptr;
}

ModbusServerConnection::Receive ModbusServerConnection::receive(ModbusFrame& frame) {
  frame = ModbusFrame{};
  std::uint8_t header[ModbusFrame::HEADER_SIZE];
  try {
    const std::int32_t ready =
        socket_->select(seconds(timings_.waitMilliseconds), microseconds(timings_.waitMilliseconds));
    if (ready == 0) return Receive::Idle;
    // The whole header must be waiting: fewer bytes are an error.
    if (socket_->recv_exact(header, sizeof header) == kIncomplete) {
      utility::log(utility::LOG_ERROR, "ModbusServerConnection: Incomplete frame recieved");
      return Receive::Error;
    }
  } catch (const std::exception& e) {
    // A peer that closes its end: one line per connection, bounded.
    utility::logLimited(receiveFailedLines(), utility::LOG_WARNING, "ModbusServerConnection: Exception was caught: %s",
                        e.what());
    return Receive::Error;
  }
  modbus_server::decodeHeader(header, frame);
  if (frame.length > ModbusFrame::MAX_LENGTH) {
    utility::log(utility::LOG_ERROR, "ModbusServerConnection: Message too big");
    return Receive::Error;
  }
  try {
    if (!readBody(frame.data, frame.announcedDataBytes())) {
      utility::log(utility::LOG_ERROR, "ModbusServerConnection: Incomplete frame recieved");
      return Receive::Error;
    }
  } catch (const std::exception& e) {
    utility::logLimited(receiveFailedLines(), utility::LOG_ERROR, "ModbusServerConnection: Exception was caught: %s",
                        e.what());
    return Receive::Error;
  }
  return Receive::Request;
}

bool ModbusServerConnection::readBody(std::uint8_t* buffer, std::size_t size) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timings_.waitMilliseconds);
  std::size_t got = 0;
  while (got < size) {
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    if (socket_->select(static_cast<std::int32_t>(left / 1000000), static_cast<std::int32_t>(left % 1000000)) == 0)
      return false;
    // Whatever part of the rest is waiting; a closed peer throws.
    const std::int32_t n = socket_->recv(buffer + got, size - got, 1);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  return true;
}

void ModbusServerConnection::sendResponse(const ModbusFrame& frame) {
  std::uint8_t bytes[ModbusFrame::MAX_WIRE_SIZE];
  const std::size_t n = modbus_server::encodeResponse(frame, bytes);
  try {
    socket_->sendall(bytes, n);
  } catch (const net::SocketException& e) {
    utility::log(utility::LOG_ERROR, "ModbusServerConnection: Exception was caught: %s", e.what());
  }
}

void ModbusServerConnection::sendException(const ModbusFrame& request, int code) {
  std::uint8_t bytes[ModbusFrame::MAX_WIRE_SIZE];
  const std::size_t n = modbus_server::encodeException(request, code, bytes);
  if (n == 0) {
    utility::log(utility::LOG_INFO, "ModbusServerConnection: Unknown modbus exception type: %d", code);
    return;
  }
  try {
    socket_->sendall(bytes, n);
  } catch (const net::SocketException& e) {
    utility::log(utility::LOG_ERROR, "ModbusServerConnection: Exception was caught: %s", e.what());
  }
}

// ---- server -------------------------------------------------------------------------------------

ModbusServer::ModbusServer(runtime::IRuntimeEnvironmentServices& environment, std::uint16_t port,
                           ModbusServerTimings timings)
    : map_(environment.getModbusPortMap()), timings_(timings) {
  if (map_ == nullptr) {
    utility::log(utility::LOG_ERROR, "ModbusServer: the runtime environment has no Modbus register map");
    return;
  }
  try {
    listener_ = std::make_unique<net::ServerSocket>(true, "ModbusServerSocket", port, 0u);
  } catch (const net::SocketException& e) {
    listener_.reset();
    std::printf("Exception was caught in creating ModbusServer: %s\n", e.what());
    std::printf("You need root privileges to open a Modbus server at port 502\n");
    std::printf("Perhaps use: \"sudo setcap cap_net_bind_service+ep ./VkControl\"\n");
    std::fflush(stdout);
  }
}

ModbusServer::~ModbusServer() {
  // run() joins its connections before it returns; a server whose run
  // never ended (or never ran) stops and joins them here.
  requestStop();
  connections_.clear();
}

bool ModbusServer::stopRequested() const { return isShutdownRequested() || stop_.load(std::memory_order_acquire); }

void* ModbusServer::run() {
  if (!listener_) return nullptr;
  while (!stopRequested()) {
    reapFinished();
    std::int32_t ready = 0;
    try {
      ready = listener_->select(seconds(timings_.waitMilliseconds), microseconds(timings_.waitMilliseconds));
    } catch (const std::exception& e) {
      utility::logLimited(acceptLines(), utility::LOG_ERROR, "Modbus server accept: Exception was caught: %s",
                          e.what());
    }
    if (ready <= 0 || stopRequested()) continue;
    if (acceptOne()) continue;
    // Out of descriptors: rest, seeing a stop at once.
    const auto until = std::chrono::steady_clock::now() + kAcceptBackoff;
    while (!stopRequested() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Every connection notices the stop at its next wait and ends.
  for (auto& connection : connections_) connection->join();
  connections_.clear();
  return nullptr;
}

bool ModbusServer::acceptOne() {
  const std::uint32_t number = connectionCount_.load(std::memory_order_relaxed);
  // The client's socket logs nothing itself: its connection's start and end
  // are logged (bounded) by the connection.
  auto client = std::make_unique<net::ServerSocket>(false, "ModbusServerClientSocket #" + std::to_string(number));
  if (!listener_->getSocket().accept(client->getSocket())) {
    const int error = errno;
    return !(error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM);
  }
  try {
    client->getSocket().copyConnectionInfo(listener_->getSocket());
    client->getSocket().setTcpNoDelay(true);
  } catch (const std::exception& e) {
    utility::logLimited(acceptLines(), utility::LOG_ERROR, "Modbus server accept: Exception was caught: %s", e.what());
    return true;
  }
  auto connection = std::make_unique<ModbusServerConnection>(*map_, std::move(client), timings_, &stop_);
  // Counted before its thread runs, so that the count never lags behind a
  // served request.
  connectionCount_.fetch_add(1, std::memory_order_relaxed);
  try {
    connection->start();
  } catch (const std::exception& e) {
    connectionCount_.fetch_sub(1, std::memory_order_relaxed);
    utility::logLimited(acceptLines(), utility::LOG_ERROR,
                        "Exception was caught in creating Modbus connection thread: %s", e.what());
    return true;
  }
  connections_.push_back(std::move(connection));
  return true;
}

void ModbusServer::reapFinished() {
  for (auto it = connections_.begin(); it != connections_.end();) {
    if ((*it)->isFinished()) {
      (*it)->join();
      it = connections_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace modbuscomm
