#pragma once
// modbuscomm::ModbusServer: the controller's Modbus TCP server (port 502 on
// every local address). Its thread ("ModbusServer", started by the
// controller's start-up) accepts clients; every client gets a
// ModbusServerConnection with a thread of its own ("ModbusConn") that reads
// one request at a time, serves it on the register map the runtime
// environment holds, and answers before it reads the next.
//
// A connection is closed on a framing error, an oversized request, a
// protocol identifier other than 0, a client that goes away, or 11 idle
// waits in a row (about 22 s without a request). The server's thread ends
// when the process stop state (or requestStop) is set, at most one wait
// (2 s) later; before it returns it closes and joins every connection, so
// that no connection thread outlives the map it serves.
//
// Without the right to bind port 502 the server prints three lines to
// standard output, has no socket, and its thread ends at once.

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>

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
};

class ModbusServerConnection : public utility::Runnable {
 public:
  static constexpr std::int32_t THREAD_PRIORITY = 60;
  static constexpr std::int32_t THREAD_STACK_BYTES = 0x100000;

  // Takes the socket over; the thread object is created, not started.
  ModbusServerConnection(IModbusPortMap& map, std::unique_ptr<net::ServerSocket> socket,
                         ModbusServerTimings timings = {}, const std::atomic<bool>* stop = nullptr);
  ~ModbusServerConnection() override;

  ModbusServerConnection(const ModbusServerConnection&) = delete;
  ModbusServerConnection& operator=(const ModbusServerConnection&) = delete;

  void start() { thread_.start(); }
  void join() { thread_.join(); }
  bool isFinished() const { return finished_.load(std::memory_order_acquire); }

  // The thread's body: serves the client until the connection closes.
  void* run() override;

  // Writes the response's bytes; a failure is logged and the response lost.
  virtual void sendResponse(const ModbusFrame& frame);
  // The exception response for codes 1-6, 10 and 11; any other code is
  // logged and nothing is sent.
  virtual void sendException(const ModbusFrame& request, int code);

 private:
  enum class Receive { Request, Idle, Error };
  Receive receive(ModbusFrame& frame);
  // Reads `size` bytes, waiting at most one wait for more to arrive each
  // time; false on a time-out or a closed socket.
  bool readBody(std::uint8_t* buffer, std::size_t size);
  bool stopRequested() const;
  void close();

  IModbusPortMap& map_;
  std::unique_ptr<net::ServerSocket> socket_;
  ModbusServerTimings timings_;
  const std::atomic<bool>* stop_;
  std::int32_t idleCount_ = 0;
  std::atomic<bool> finished_{false};
  utility::PThread thread_;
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
  void requestStop() { stop_.store(true, std::memory_order_release); }

  bool hasSocket() const { return listener_ != nullptr; }
  // The bound port (0 without a socket).
  std::uint16_t getLocalPort() const { return listener_ ? listener_->getLocalPort() : 0; }
  // Connections accepted so far.
  std::uint32_t getConnectionCount() const { return connectionCount_.load(std::memory_order_relaxed); }

 private:
  bool stopRequested() const;
  // Accepts one client; false when descriptors (or kernel memory) ran out,
  // so that the loop rests before it tries again.
  bool acceptOne();
  void reapFinished();

  IModbusPortMap* map_ = nullptr;
  ModbusServerTimings timings_;
  std::unique_ptr<net::ServerSocket> listener_;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint32_t> connectionCount_{0};
  std::list<std::unique_ptr<ModbusServerConnection>> connections_;
};

}  // namespace modbuscomm
