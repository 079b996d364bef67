#pragma once
// modbuscomm::ModbusClientSocket: the TCP connection from the controller to
// one remote Modbus TCP server. A thin non-blocking IPv4 socket that never
// throws: every operation returns a result and records the last error number
// of its connect, send and receive side, from which the unit derives the
// connection status that scripts and clients see. The unit owns one socket
// at a time and replaces it on every connection attempt.
//
// Every call returns at once: the socket is non-blocking, reads and sends
// also pass MSG_DONTWAIT, and host names are looked up through the unit's
// HostLookup off the control thread (a lookup that is still running counts
// as a connect in progress, EINPROGRESS).

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace modbuscomm {

class HostLookup;

class ModbusClientSocket {
 public:
  // Resolver failures are stored as their code plus this.
  static constexpr int RESOLVER_ERROR_BASE = 10000;

  ModbusClientSocket();
  virtual ~ModbusClientSocket();  // closes an open descriptor

  ModbusClientSocket(const ModbusClientSocket&) = delete;
  ModbusClientSocket& operator=(const ModbusClientSocket&) = delete;

  // IPv4 stream socket with SO_REUSEADDR, TCP_NODELAY and O_NONBLOCK; true
  // only when all four steps succeed. A created socket clears the connect
  // error.
  bool create();
  // -1 at once without a descriptor (errors untouched). Otherwise resolves
  // host and port (through lookup when given, else on this thread) and
  // connects: 0 on success, else the error number (stored as connect
  // error), 10000 + the resolver's code when resolution failed, and
  // EINPROGRESS while the lookup runs (the connect error then stays 10000 +
  // the code of the last failed lookup of the name, if any). Called again
  // on the same socket once the lookup is done, it connects.
  int connect(const std::string& host, uint16_t port, HostLookup* lookup = nullptr);
  // One send with MSG_NOSIGNAL; true only when every byte went out. A
  // failed send stores its error number; a partial send gives false with
  // send error 0.
  bool send(const uint8_t* bytes, std::size_t length);
  // True when a byte is waiting. Would-block counts as no error; a closed
  // peer gives false with receive error 0.
  bool peek();
  // One recv; its result. A failure is logged and stored.
  int recv(uint8_t* buffer, std::size_t size);
  // Reads and discards what is waiting, 64 bytes at a time; the result of
  // the last read (0 or less). -1 without a descriptor.
  int drain();
  // 0, or the error number after logging.
  int set_non_blocking(bool flag);
  bool set_tcp_no_delay(bool flag);
  bool isOpen() const { return descriptor_ != -1; }
  // connect() waits for a host-name lookup and has not connected yet.
  bool isAwaitingLookup() const { return awaitingLookup_; }
  // The close result; -1 when already closed.
  int close();
  void getErrors(int* receiveError, int* sendError, int* connectError) const;
  // A connection that cannot be tried at all (the address names no valid
  // port) is recorded as this connect error.
  void recordConnectError(int error) { connectError_ = error; }

  int getDescriptor() const { return descriptor_; }
  const sockaddr_in& getRemoteAddress() const { return remoteAddress_; }

 private:
  int descriptor_ = -1;
  sockaddr_in remoteAddress_{};
  int receiveError_ = 0;
  int sendError_ = 0;
  int connectError_ = 0;
  // connect() is waiting for a host-name lookup and has not connected yet.
  bool awaitingLookup_ = false;
};

}  // namespace modbuscomm
