#pragma once
// modbuscomm::ModbusServer: the controller's Modbus TCP server (port 502 on
// every local address). Its thread ("ModbusServer", started by the
// controller's start-up) runs one event loop that accepts the clients and
// serves every connection: a ModbusServerConnection gathers a client's
// bytes, serves each whole request on the register map the runtime
// environment holds, and answers it before it serves the next. A connection
// costs no thread, so any number of clients may be connected.
//
// No client holds up another: the loop never waits for a client's socket.
// A response the socket does not take at once is kept (whole) by its
// connection, which takes no further request of that client until the
// response has gone out: the loop watches the socket for room meanwhile and
// serves every other connection. Each client's stream stays in step: a
// response goes out whole or the connection closes.
//
// A connection is closed on a framing error, an oversized request, a
// protocol identifier other than 0, a client that goes away, a request whose
// rest does not come within one wait (2 s), or 11 idle waits in a row (about
// 22 s without a request), or a response of which nothing more went out for
// sendStallMilliseconds (10 s: the client does not read, or reads so slowly
// that its socket takes nothing for that long). The lines these
// closes log are bounded (the
// first, then one a second with the count). The server's thread ends when
// the process stop state (or requestStop) is set, within 100 ms, and closes
// every connection before it returns.
//
// Without the right to bind port 502 the server prints three lines to
// standard output, has no socket, and its thread ends at once.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "net/EventLoop.h"

#include "net/ServerSocket.h"
#include "utility/PThread.h"
#include "vkcontrol/modbuscomm/ModbusServerFrames.h"

namespace runtime {
class IRuntimeEnvironmentServices;
}

namespace modbuscomm {

class IModbusPortMap;

// The waits of the server and its connections. The defaults are the
// controller's; tests shorten them.
struct ModbusServerTimings {
  // The wait for the listening socket, for a request and for the rest of a
  // request whose header arrived.
  std::int32_t waitMilliseconds = 2000;
  // A connection closes when this many idle waits in a row are exceeded.
  std::int32_t idleLimit = 10;
  // A connection closes when nothing of a response it holds went out for
  // this long.
  std::int32_t sendStallMilliseconds = 10000;
};

class ModbusServerConnection {
 public:
  // Takes the socket over (non-blocking from here on).
  ModbusServerConnection(IModbusPortMap& map, std::unique_ptr<net::ServerSocket> socket,
                         ModbusServerTimings timings = {});
  virtual ~ModbusServerConnection();

  ModbusServerConnection(const ModbusServerConnection&) = delete;
  ModbusServerConnection& operator=(const ModbusServerConnection&) = delete;

  int fd() { return socket_->getSocket().getFd(); }
  // What the connection waits for next.
  enum class Next { READ, WRITE, CLOSE };
  // The socket is readable or has room: sends what is left of a response,
  // reads what waits and serves every whole request in it, as far as each
  // response goes out.
  Next onReady();
  // The idle, partial-request and send waits; false once the connection is
  // to close.
  bool onTick(std::chrono::steady_clock::time_point now);

  // Queues the response's bytes and sends what the socket takes.
  virtual void sendResponse(const ModbusFrame& frame);
  // The exception response for codes 1-6, 10 and 11; any other code is
  // logged and nothing is sent.
  virtual void sendException(const ModbusFrame& request, int code);
  // A response is waiting for room in the socket.
  bool isSending() const { return outSent_ < outLength_; }

 private:
  // Serves the whole requests buffered while no response waits; false on a
  // framing error or a failed send.
  bool serveBuffered();
  void queue(const std::uint8_t* bytes, std::size_t n);
  // Sends what the socket takes of the waiting response; false when the
  // connection failed.
  bool flush();

  IModbusPortMap& map_;
  std::unique_ptr<net::ServerSocket> socket_;
  ModbusServerTimings timings_;
  std::string peer_;
  std::uint8_t buffer_[ModbusFrame::HEADER_SIZE + ModbusFrame::MAX_LENGTH] = {};
  std::size_t filled_ = 0;
  // The last request (the accept at first), and when the request in the
  // buffer began arriving.
  std::chrono::steady_clock::time_point lastRequest_;
  std::chrono::steady_clock::time_point partialSince_;
  // The response waiting for room (at most one: no request is served while
  // it waits), and when a byte of it last went out.
  std::uint8_t out_[ModbusFrame::MAX_WIRE_SIZE] = {};
  std::size_t outLength_ = 0;
  std::size_t outSent_ = 0;
  bool sendFailed_ = false;
  std::chrono::steady_clock::time_point outProgress_;
};

class ModbusServer : public utility::Runnable {
 public:
  static constexpr std::uint16_t PORT = 502;
  static constexpr std::int32_t THREAD_STACK_BYTES = 0x100000;

  // Opens the listening socket on `port` (tests pass 0 for a free port) for
  // the register map of the environment. Failures leave the server without
  // a socket.
  explicit ModbusServer(runtime::IRuntimeEnvironmentServices& environment, std::uint16_t port = PORT,
                        ModbusServerTimings timings = {});
  ~ModbusServer() override;

  ModbusServer(const ModbusServer&) = delete;
  ModbusServer& operator=(const ModbusServer&) = delete;

  // The server thread's body; returns once the stop state is set and every
  // connection has ended.
  void* run() override;
  // Ends run like the process stop state, for this server only.
  void requestStop();

  bool hasSocket() const { return listener_ != nullptr; }
  // The bound port (0 without a socket).
  std::uint16_t getLocalPort() const { return listener_ ? listener_->getLocalPort() : 0; }
  // Connections accepted so far.
  std::uint32_t getConnectionCount() const { return connectionCount_.load(std::memory_order_relaxed); }

 private:
  bool stopRequested() const;
  // Accepts one client; false when there was none or descriptors (or kernel
  // memory) ran out, which `outOfDescriptors` tells.
  bool acceptOne(bool& outOfDescriptors);
  void onListener();
  void close(ModbusServerConnection* connection);
  void tick();

  IModbusPortMap* map_ = nullptr;
  ModbusServerTimings timings_;
  std::unique_ptr<net::ServerSocket> listener_;
  std::unique_ptr<net::EventLoop> loop_;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint32_t> connectionCount_{0};
  std::unordered_map<ModbusServerConnection*, std::unique_ptr<ModbusServerConnection>> connections_;
  // Until when the listener rests after running out of descriptors.
  bool acceptPaused_ = false;
  std::chrono::steady_clock::time_point acceptPausedUntil_{};
};

}  // namespace modbuscomm
