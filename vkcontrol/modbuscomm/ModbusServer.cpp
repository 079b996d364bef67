/*
 * Answers Modbus TCP requests of many clients from one thread. The event loop calls the listener's
 * handler to accept clients and each client's handler to run onReady, whose result decides whether
 * the socket is watched for reading, watched for room, or closed. Received bytes gather in the
 * connection's buffer, whole requests are cut from it and served on the shared register map, and
 * each answer passes through a buffer for one response. While that buffer is not empty, later
 * requests wait. A periodic tick applies the time limits, wakes a resting listener and notices a
 * stop.
 */
#include "vkcontrol/modbuscomm/ModbusServer.h"

#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "net/SocketException.h"
#include "utility/Log.h"
#include "utility/LogLimiter.h"
#include "utility/StopState.h"
#include "vkcontrol/modbuscomm/IModbusPortMap.h"
#include "vkcontrol/runtime/RuntimeEnvironmentServices.h"

namespace modbuscomm {

namespace {

// The lines that peers cause (a connection's start and end, its faults, a
// failed accept) come at any rate: the first is logged, then one a second
// with a count. (Allocated once, they outlive every connection.)
enum : int {
  // These values index the array in lines(), whose size of 11 must grow with the list.
  OPENED, CLOSED, PEER_CLOSED, RECEIVE_FAILED, ACCEPT, TOO_BIG, INCOMPLETE, TIMEOUT, SEND_FAILED, UNKNOWN, SEND_STALLED
};
utility::LogLimiter& lines(int which) {
  static utility::LogLimiter* limiters = new utility::LogLimiter[11]();
  return limiters[which];
}

// How long the listener rests after running out of descriptors: the client
// stays in the listening queue, so the listener stays readable.
constexpr auto kAcceptBackoff = std::chrono::milliseconds(100);
// The period of the idle and partial-request checks.
constexpr auto kTick = std::chrono::milliseconds(50);

}  // namespace

// ---- connection ---------------------------------------------------------------------------------

ModbusServerConnection::ModbusServerConnection(IModbusPortMap& map, std::unique_ptr<net::ServerSocket> socket,
                                               ModbusServerTimings timings)
    : map_(map), socket_(std::move(socket)), timings_(timings), lastRequest_(std::chrono::steady_clock::now()) {
  // Kept as text, because the closing lines still name the peer when the connection is going away.
  peer_ = socket_->getSocket().getIpAddress();
  try {
    socket_->set_non_blocking(true);
  } catch (const std::exception&) {
    utility::log(utility::LOG_ERROR, "ModbusServerConnection: set_non_blocking failed!");
  }
  utility::logLimited(lines(OPENED), utility::LOG_INFO,
                      "ModbusServerConnection: Modbus server connection opened with %s", peer_.c_str());
}

ModbusServerConnection::~ModbusServerConnection() {
  utility::logLimited(lines(CLOSED), utility::LOG_INFO,
                      "ModbusServerConnection: Modbus server connection closed with %s", peer_.c_str());
  socket_->getSocket().close();
}

ModbusServerConnection::Next ModbusServerConnection::onReady() {
  // What is left of a response goes first; until it has gone, no request of
  // this client is taken (the client waits alone).
  if (isSending() && !flush()) return Next::CLOSE;
  if (isSending()) return Next::WRITE;
  // Requests that arrived behind a waiting response may already be whole. They are served before
  // the read, since the client may send nothing more until it has their answers.
  if (filled_ > 0 && !serveBuffered()) return Next::CLOSE;
  if (isSending()) return Next::WRITE;
  for (;;) {
    std::int32_t n = 0;
    try {
      // Whatever part of the buffer's room waits; a closed peer throws.
      n = socket_->recv(buffer_ + filled_, sizeof buffer_ - filled_, 1);
    } catch (const std::exception& e) {
      // A stream that ends inside a header is logged as an incomplete frame, any other end with
      // the exception's text. The closing line follows in both cases.
      if (filled_ > 0 && filled_ < ModbusFrame::HEADER_SIZE) {
        utility::logLimited(lines(INCOMPLETE), utility::LOG_ERROR, "ModbusServerConnection: Incomplete frame recieved");
      } else {
        utility::logLimited(lines(RECEIVE_FAILED), utility::LOG_WARNING,
                            "ModbusServerConnection: Exception was caught: %s", e.what());
      }
      utility::logLimited(lines(PEER_CLOSED), utility::LOG_INFO,
                          "ModbusServerConnection: Connection closed, recieve value is negative");
      return Next::CLOSE;
    }
    if (n <= 0) return Next::READ;
    // Set only when the buffer was empty, so a client that sends single bytes cannot extend its
    // limit: with a first byte at 0 s and another at 1.9 s, the default limit still ends at 2 s.
    if (filled_ == 0) partialSince_ = std::chrono::steady_clock::now();
    filled_ += static_cast<std::size_t>(n);
    if (!serveBuffered()) return Next::CLOSE;
    if (isSending()) return Next::WRITE;
  }
}

// Copies the bytes, since the callers build them in a local array that is gone before a later
// flush. The send methods return nothing, so a failure travels in sendFailed_, which serveBuffered
// checks after each request.
void ModbusServerConnection::queue(const std::uint8_t* bytes, std::size_t n) {
  // Only called with no response waiting (serveBuffered stops while one
  // does), so one response always fits.
  if (isSending() || n > sizeof out_) {
    sendFailed_ = true;
    return;
  }
  std::memcpy(out_, bytes, n);
  outLength_ = n;
  outSent_ = 0;
  // Starts the stall limit afresh for this response.
  outProgress_ = std::chrono::steady_clock::now();
  if (!flush()) sendFailed_ = true;
}

// True means the connection still works, not that the response has gone: a full socket also gives
// true, and callers ask isSending() to tell the two apart.
bool ModbusServerConnection::flush() {
  while (isSending()) {
    // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising SIGPIPE,
    // which by default ends the process. MSG_DONTWAIT keeps the loop's thread from blocking here.
    const ssize_t n =
        ::send(fd(), out_ + outSent_, outLength_ - outSent_, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      // A partial send is normal: if the socket takes 5 of 12 bytes, the next call offers the
      // other 7.
      outSent_ += static_cast<std::size_t>(n);
      outProgress_ = std::chrono::steady_clock::now();
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n < 0 && errno == EINTR) continue;
    utility::logLimited(lines(SEND_FAILED), utility::LOG_ERROR,
                        "ModbusServerConnection: a response could not be sent (%s); connection closed",
                        n < 0 ? std::strerror(errno) : "nothing taken");
    return false;
  }
  outLength_ = 0;
  outSent_ = 0;
  return true;
}

// Walks the buffer with an offset and moves the rest to the front once, at the end. With two
// 12-byte requests and 6 bytes of a third, the offset ends at 24 and 6 bytes stay. If the first
// response has to wait, the walk stops at 12 and 18 bytes stay for the next onReady.
bool ModbusServerConnection::serveBuffered() {
  std::size_t offset = 0;
  ModbusFrame request;
  ModbusFrame response;
  while (filled_ - offset >= ModbusFrame::HEADER_SIZE && !isSending()) {
    request = ModbusFrame{};
    modbus_server::decodeHeader(buffer_ + offset, request);
    // Both header checks come before the announced length is used to wait or to copy. After a bad
    // header the start of the next request is unknown, so the connection ends instead of skipping
    // ahead.
    if (request.length > ModbusFrame::MAX_LENGTH) {
      utility::logLimited(lines(TOO_BIG), utility::LOG_ERROR, "ModbusServerConnection: Message too big");
      return false;
    }
    if (request.protocolId != 0) {
      utility::logLimited(lines(PEER_CLOSED), utility::LOG_INFO,
                          "ModbusServerConnection: Connection closed, recieve value is negative");
      return false;
    }
    const std::size_t body = request.announcedDataBytes();
    // The offset still points at this header, which is decoded again when more bytes have come.
    if (filled_ - offset < ModbusFrame::HEADER_SIZE + body) break;
    std::memcpy(request.data, buffer_ + offset + ModbusFrame::HEADER_SIZE, body);
    offset += ModbusFrame::HEADER_SIZE + body;
    lastRequest_ = std::chrono::steady_clock::now();
    const int code = modbus_server::serveRequest(map_, request, response);
    if (code == 0) {
      sendResponse(response);
    } else {
      sendException(request, code);
    }
    if (sendFailed_) return false;
  }
  // Nothing was taken, so partialSince_ keeps the time at which the partial request began.
  if (offset == 0) return true;
  std::memmove(buffer_, buffer_ + offset, filled_ - offset);
  filled_ -= offset;
  // The rest of a request that began arriving now.
  if (filled_ > 0) partialSince_ = std::chrono::steady_clock::now();
  return true;
}

bool ModbusServerConnection::onTick(std::chrono::steady_clock::time_point now) {
  if (isSending()) {
    // The requests behind a waiting response are not taken: only the send
    // is timed, from the last byte the socket took. A client that reads
    // slowly can still reach it: its kernel reopens the window only once
    // enough of its buffer is free, so the text says what was measured.
    if (now - outProgress_ < std::chrono::milliseconds(timings_.sendStallMilliseconds)) return true;
    utility::logLimited(lines(SEND_STALLED), utility::LOG_ERROR,
                        "ModbusServerConnection: no byte of a response to the client %s went out for %d ms (it reads "
                        "too slowly or not at all); connection closed",
                        peer_.c_str(), static_cast<int>(timings_.sendStallMilliseconds));
    return false;
  }
  const auto wait = std::chrono::milliseconds(timings_.waitMilliseconds);
  // The partial-request and idle limits exclude each other through filled_: one needs bytes in the
  // buffer, the other an empty one.
  if (filled_ > 0 && now - partialSince_ >= wait) {
    utility::logLimited(lines(INCOMPLETE), utility::LOG_ERROR, "ModbusServerConnection: Incomplete frame recieved");
    return false;
  }
  // More idle waits in a row than the limit: closed.
  if (filled_ == 0 && now - lastRequest_ >= wait * (timings_.idleLimit + 1)) {
    utility::logLimited(lines(TIMEOUT), utility::LOG_ERROR,
                        "ModbusServerConnection: Exceeded timeout after Connection is closed ");
    return false;
  }
  return true;
}

void ModbusServerConnection::sendResponse(const ModbusFrame& frame) {
  std::uint8_t bytes[ModbusFrame::MAX_WIRE_SIZE];
  const std::size_t n = modbus_server::encodeResponse(frame, bytes);
  queue(bytes, n);
}

void ModbusServerConnection::sendException(const ModbusFrame& request, int code) {
  std::uint8_t bytes[ModbusFrame::MAX_WIRE_SIZE];
  const std::size_t n = modbus_server::encodeException(request, code, bytes);
  // The request counts as consumed and the connection stays open, because sendFailed_ is not set.
  if (n == 0) {
    utility::logLimited(lines(UNKNOWN), utility::LOG_INFO, "ModbusServerConnection: Unknown modbus exception type: %d",
                        code);
    return;
  }
  queue(bytes, n);
}

// ---- server -------------------------------------------------------------------------------------

ModbusServer::ModbusServer(runtime::IRuntimeEnvironmentServices& environment, std::uint16_t port,
                           ModbusServerTimings timings)
    : map_(environment.getModbusPortMap()), timings_(timings) {
  // Without a map, or without a listener below, listener_ stays null and run() returns at once.
  if (map_ == nullptr) {
    utility::log(utility::LOG_ERROR, "ModbusServer: the runtime environment has no Modbus register map");
    return;
  }
  try {
    listener_ = std::make_unique<net::ServerSocket>(true, "ModbusServerSocket", port, 0u);
    listener_->set_non_blocking(true);
  } catch (const net::SocketException& e) {
    listener_.reset();
    std::printf("Exception was caught in creating ModbusServer: %s\n", e.what());
    std::printf("You need root privileges to open a Modbus server at port 502\n");
    std::printf("Perhaps use: \"sudo setcap cap_net_bind_service+ep ./VkControl\"\n");
    std::fflush(stdout);
    return;
  }
  loop_ = std::make_unique<net::EventLoop>();
  loop_->add(listener_->getSocket().getFd(), [this] { onListener(); });
  loop_->setTick(std::chrono::duration_cast<std::chrono::milliseconds>(kTick), [this] { tick(); });
}

// The stop request does not wait for the server's thread. run() must have returned before
// destruction, since connections_ has no lock.
ModbusServer::~ModbusServer() {
  requestStop();
  connections_.clear();
}

void ModbusServer::requestStop() {
  // Set before the loop is told, so that a thread that has not yet entered the loop finds the flag
  // in run().
  stop_.store(true, std::memory_order_release);
  if (loop_) loop_->requestStop();
}

bool ModbusServer::stopRequested() const { return isShutdownRequested() || stop_.load(std::memory_order_acquire); }

void* ModbusServer::run() {
  if (!listener_) return nullptr;
  utility::runBelowControlCycle();
  if (!stopRequested()) loop_->run();
  // Each descriptor leaves the loop while still open; clearing the map then destroys the
  // connections, which closes their sockets.
  for (auto& entry : connections_) loop_->remove(entry.first->fd());
  connections_.clear();
  return nullptr;
}

void ModbusServer::onListener() {
  bool outOfDescriptors = false;
  // At most 16 clients are accepted per call, so that a burst of them does not hold up the open
  // connections. Those left keep the listener readable after the rearm.
  for (int i = 0; i < 16 && acceptOne(outOfDescriptors);) ++i;
  if (outOfDescriptors) {
    // Rest, then the tick watches the listener again.
    acceptPaused_ = true;
    // The listener is not rearmed here, as it would report ready again at once. The first tick
    // after the 100 ms rearms it.
    acceptPausedUntil_ = std::chrono::steady_clock::now() + kAcceptBackoff;
    return;
  }
  loop_->rearm(listener_->getSocket().getFd());
}

bool ModbusServer::acceptOne(bool& outOfDescriptors) {
  const std::uint32_t number = connectionCount_.load(std::memory_order_relaxed);
  // The client's socket logs nothing itself: its connection's start and end
  // are logged (bounded) by the connection.
  auto client = std::make_unique<net::ServerSocket>(false, "ModbusServerClientSocket #" + std::to_string(number));
  if (!listener_->getSocket().accept(client->getSocket())) {
    // Saved at once, before another call can overwrite errno.
    const int error = errno;
    outOfDescriptors = error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
    return false;
  }
  try {
    client->getSocket().copyConnectionInfo(listener_->getSocket());
    // Sends a small response at once instead of holding it back for an earlier packet's
    // acknowledgement.
    client->getSocket().setTcpNoDelay(true);
  } catch (const std::exception& e) {
    utility::logLimited(lines(ACCEPT), utility::LOG_ERROR, "Modbus server accept: Exception was caught: %s", e.what());
    // Only this client is dropped, its socket going with the local pointer; true lets the caller
    // try the next one.
    return true;
  }
  auto connection = std::make_unique<ModbusServerConnection>(*map_, std::move(client), timings_);
  // The handler keeps this plain pointer while connections_ owns the object, so the two must be
  // dropped together, as close() does.
  ModbusServerConnection* raw = connection.get();
  connectionCount_.fetch_add(1, std::memory_order_relaxed);
  connections_.emplace(raw, std::move(connection));
  if (!loop_->add(raw->fd(), [this, raw] {
        switch (raw->onReady()) {
          case ModbusServerConnection::Next::READ:
            loop_->rearm(raw->fd());
            break;
          case ModbusServerConnection::Next::WRITE:
            loop_->rearmForWrite(raw->fd());
            break;
          case ModbusServerConnection::Next::CLOSE:
            // Destroys the connection, so raw must not be used after this call.
            close(raw);
            break;
        }
      })) {
    // A connection the loop does not watch would never be served.
    close(raw);
  }
  return true;
}

void ModbusServer::close(ModbusServerConnection* connection) {
  // Comes before the erase, which destroys the connection and closes its descriptor; the system
  // may then give the same number to a new client.
  loop_->remove(connection->fd());
  connections_.erase(connection);
}

void ModbusServer::tick() {
  const auto now = std::chrono::steady_clock::now();
  if (acceptPaused_ && now >= acceptPausedUntil_) {
    acceptPaused_ = false;
    loop_->rearm(listener_->getSocket().getFd());
  }
  // Gathered first, because close() erases from connections_ and would invalidate the iterator of
  // the loop over it.
  std::vector<ModbusServerConnection*> closing;
  for (auto& entry : connections_) {
    if (!entry.first->onTick(now)) closing.push_back(entry.first);
  }
  for (ModbusServerConnection* connection : closing) close(connection);
  // Brings a process-wide stop, which does not itself call this loop, to the loop within about one
  // tick.
  if (stopRequested()) loop_->requestStop();
}

}  // namespace modbuscomm
